/*
 * Turns atom arrangements, fitted models and unit cells into a VisualScene, and turns that scene
 * into depth-sorted items to paint. The scene builders store vertices relative to centre_cart,
 * join them by hull or bond edges, and set the toggles and the scale. For each frame, rotate_scene
 * turns copies of the vertices by the scene's three angles, and build_depth_list makes sorted
 * items that refer back to the scene by index. Vertex order is therefore shared state: edges and
 * deviation pairs hold positions in the vertex lists. The drag, wheel and toggle functions change
 * only the scene and the preferences.
 */
#include "ui/visual_scene.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <string>

#include "arrangements/coordination.h"
#include "crystal/structure.h"
#include "fitting/atom_arrangement.h"
#include "fitting/model_fit.h"
#include "geometry/number_format.h"
#include "hull_voronoi/convex_hull.h"
#include "hull_voronoi/delaunay.h"
#include "hull_voronoi/voronoi_polyhedron.h"
#include "models/precursor.h"
#include "record/settings.h"

namespace kv::ui {

namespace {

struct ColourGroup {
    Rgb colour;
    std::vector<std::string_view> elements;
};

// Built once, on the first call, and shared afterwards. The keys are views of string literals,
// which live as long as the program, so the map owns no text; a key made from a temporary string
// would dangle.
const std::map<std::string_view, Rgb, std::less<>>& element_colours() {
    static const std::map<std::string_view, Rgb, std::less<>> table = [] {
        const std::vector<ColourGroup> groups{
            {0xffffdd, {"Cen", "Lig"}},
            {0xaaaaaa, {"Mol", "Na"}},
            {0xdd6666, {"Vor"}},
            {0xffffff, {"Cell"}},
            {0xeeeeff, {"H"}},
            {0xffeeee, {"D"}},
            {0xeeffee, {"T"}},
            {0xbbbbbb, {"Li", "Ca", "In", "Zn"}},
            {0xaa99aa, {"K"}},
            {0xaaaa99, {"Rb", "Sr"}},
            {0xaaaa88, {"Cs"}},
            {0x999988, {"Fr", "Cd"}},
            {0xbbbbcc, {"Be", "Al"}},
            {0xcccccc, {"Mg", "Zr"}},
            {0x666655, {"Ba"}},
            {0x555544, {"Ra"}},
            {0x666622, {"B"}},
            {0x333333, {"C"}},
            {0x77dd55, {"N"}},
            {0xff4444, {"O"}},
            {0xbbdd88, {"F"}},
            {0x22dddd, {"Si"}},
            {0xbb2288, {"P"}},
            {0xffdd77, {"S"}},
            {0xcceeaa, {"Cl"}},
            {0x779988, {"Ga"}},
            {0x119999, {"Ge"}},
            {0x557755, {"As"}},
            {0xbb9955, {"Se"}},
            {0x996644, {"Br"}},
            {0xaabbbb, {"Sn"}},
            {0x885566, {"Sb"}},
            {0x9922bb, {"I"}},
            {0x888888, {"Tl"}},
            {0x556666, {"Pb"}},
            {0x556655, {"Bi"}},
            {0x77cc77, {"Cr"}},
            {0x993399, {"Mn"}},
            {0xbb9988, {"Fe"}},
            {0x9999dd, {"Co"}},
            {0x77bb99, {"Ni"}},
            {0xeeaa99, {"Cu"}},
            {0x99ff99,
             {"At", "Am", "Cm", "Bk", "Cf", "Es", "Fm", "Md", "No", "Lr", "Rf", "Db", "Sg", "Bh",
              "Hs", "Mt", "Ds", "Rg", "Cn"}},
            {0xeeeeee, {"He", "Ne", "Ar", "Kr", "Xe"}},
            {0x99bb99, {"Rn"}},
            {0x999999, {"Sc", "Y",  "La", "Ce", "Pr", "Nd", "Pm", "Sm", "Eu", "Gd", "Tb",
                        "Dy", "Ho", "Er", "Tm", "Yb", "Lu", "Hf", "Nb", "Ta", "Mo", "W"}},
            {0x99cc99, {"Ac", "Th", "Pa", "U", "Tc"}},
            {0x99aaaa, {"Np"}},
            {0xbb9999, {"Pu"}},
            {0xbbbbdd, {"Ti"}},
            {0xccaaaa, {"V"}},
            {0xccccdd, {"Re", "Ru", "Os", "Rh", "Ir", "Pd", "Pt"}},
            {0xdddddd, {"Ag", "Hg"}},
            {0xeecc33, {"Au"}},
        };
        std::map<std::string_view, Rgb, std::less<>> t;
        // emplace keeps the first entry for a key, so an element listed in two groups would take
        // the colour of the earlier one.
        for (const ColourGroup& g : groups)
            for (std::string_view e : g.elements) t.emplace(e, g.colour);
        return t;
    }();
    return table;
}

std::string fract_text(const Vec& cart, const Mat& matrix_to_fract) {
    return rounded_vec_string(coordinate_transformation(cart, matrix_to_fract), 4);
}

// Inverts by cross products: each product of two rows, divided by the determinant, becomes a
// column of the result. For a diagonal matrix 2, 4, 5 the first product is (20, 0, 0) and the
// determinant 40, which gives 0.5 in the first place. A determinant of exactly zero yields the
// identity instead of a division by zero.
Mat invert_matrix(const Mat& m) {
    const Vec c0 = cross(m[1], m[2]), c1 = cross(m[2], m[0]), c2 = cross(m[0], m[1]);
    const double det = dot(m[0], c0);
    if (det == 0.0) return {{{1.0, 0.0, 0.0}, {0.0, 1.0, 0.0}, {0.0, 0.0, 1.0}}};
    return {{{c0[0] / det, c1[0] / det, c2[0] / det},
             {c0[1] / det, c1[1] / det, c2[1] / det},
             {c0[2] / det, c1[2] / det, c2[2] / det}}};
}

Vec to_cart(const Vec& fract, const Mat& matrix_to_cart) {
    return multiply_matrix(fract, matrix_to_cart);
}

// Directions only: the image of each fractional unit vector is normalised, so cell lengths are
// lost. An image of zero length cannot be normalised and is replaced by the plain unit vector.
std::array<Vec, 3> get_cell_axes(const Mat& matrix_to_cart) {
    std::array<Vec, 3> axes{};
    for (int k = 0; k < 3; ++k) {
        Vec e{0.0, 0.0, 0.0};
        e[k] = 1.0;
        const Vec image = to_cart(e, matrix_to_cart);
        axes[k] = get_length(image) > 0.0 ? unit(image) : e;
    }
    return axes;
}

// The distance is multiplied by 100 before rounding, so 0.1234 in coordinate units is labelled
// from 12.34.
std::string distance_label(const Vec& a, const Vec& b) {
    return rounded_string(100.0 * get_distance(a, b), 1);
}

// Divides the scale by the largest distance from the scene's origin. With the farthest vertex at
// 2.5 a factor s becomes s / 2.5, and project then puts that vertex at most s times the shorter
// canvas side from the middle. Voronoi vertices are not counted, so they may reach further out. A
// lone real vertex without a model leaves the scale alone.
void set_scale(VisualScene& scene) {
    if (scene.real.size() <= 1 && scene.model.size() == 0) return;
    double largest = 0.0;
    for (const Vec& v : scene.real.vecs) largest = std::max(largest, get_length(v));
    for (const Vec& v : scene.model.vecs) largest = std::max(largest, get_length(v));
    if (largest > 0.0) scene.scale_factor /= largest;
}

void set_on(VisualScene& scene, Toggle t, bool on) {
    scene.toggle(t) = on ? ToggleState::On : ToggleState::Off;
}

// Everything starts as Absent, which switch_toggle refuses to change. A scene builder has to call
// this first and then set each further toggle its scene offers, since a later call would wipe
// them.
void start_toggles(VisualScene& scene, const VisualPreferences& prefs) {
    scene.toggles.fill(ToggleState::Absent);
    for (Toggle t : {Toggle::Labels, Toggle::Coords, Toggle::Axes}) set_on(scene, t, prefs[t]);
}

// Edges of the hull, or none and a message when the hull cannot be built.
std::vector<Edge> hull_edges_or_none(VisualScene& scene, const std::vector<Vec>& vecs) {
    // Building a hull can throw on unsuitable points. Catching here keeps the rest of the scene
    // usable: the vertices stay, the edge list is empty and the message tells why.
    try {
        return get_hull_edges(vecs);
    } catch (const std::exception& e) {
        scene.message = std::string("No edges drawn: ") + e.what();
        scene.message_is_error = true;
        return {};
    }
}

// The vectors plus shift are positions in the scene. The fractional text needs the absolute
// position, so centre_cart is added back, and both centre_cart and matrix_to_fract must be set
// before the call. Labels count from 1: the vertex at index 0 is X1.
void add_voronoi_vertices(VisualScene& scene, const std::vector<Vec>& vecs, const Vec& shift) {
    for (size_t i = 0; i < vecs.size(); ++i) {
        const Vec v = add_vec(vecs[i], shift);
        scene.voronoi.add(v, "X" + std::to_string(i + 1),
                          fract_text(add_vec(scene.centre_cart, v), scene.matrix_to_fract),
                          VORONOI_VERTEX_COLOUR);
    }
}

struct ModelFlags {
    bool atom_centered = false;
    bool mol_exclusive = false;
};

// A fit without a precursor object counts as neither atom-centred nor mol-exclusive, so the
// callers need no null check of their own for the flags.
ModelFlags get_model_flags(const ModelFit& fit) {
    if (!fit.precursor_object) return {};
    return {fit.precursor_object->info.atom_centered, fit.precursor_object->info.mol_exclusive};
}

}  // namespace

Rgb get_element_colour(std::string_view element) {
    const auto& table = element_colours();
    const auto it = table.find(element);
    return it == table.end() ? UNKNOWN_ELEMENT_COLOUR : it->second;
}

// The matrix is the product Rz(g) * Ry(b) * Rx(a) as written for column vectors. All angles zero
// give the identity; a = b = 0 and g = 90 degrees give the rows (0, -1, 0), (1, 0, 0), (0, 0, 1).
Mat get_view_rotation(double a, double b, double g) {
    const double ca = std::cos(a), sa = std::sin(a), cb = std::cos(b), sb = std::sin(b);
    const double cg = std::cos(g), sg = std::sin(g);
    return {{{cb * cg, sa * sb * cg - ca * sg, ca * sb * cg + sa * sg},
             {cb * sg, sa * sb * sg + ca * cg, ca * sb * sg - sa * cg},
             {-sb, sa * cb, ca * cb}}};
}

// A parallel projection: z has no influence on the position, only on the painting order. The
// shorter side sets the unit, so shapes keep their proportions in any window. On 800 x 600 with a
// factor of 0.4, p is 240 and x = 1, y = 0 lands at (640, 300). y is not flipped, so positive y
// points down on the canvas.
ScreenPoint project(const Vec& v, double width, double height, double scale_factor) {
    const double p = scale_factor * std::min(width, height);
    return {width / 2.0 + p * v[0], height / 2.0 + p * v[1]};
}

// The angle depends on the share of the canvas crossed, not on pixels: 400 of 800 pixels sideways
// add 1.5 radians to beta. The angles may grow without bound because only their sines and cosines
// are used. A canvas without area is ignored to avoid dividing by zero.
void apply_left_drag(VisualScene& scene, double dx, double dy, double width, double height) {
    if (width <= 0.0 || height <= 0.0) return;
    scene.beta += 3.0 * dx / width;
    scene.alpha -= 3.0 * dy / height;
}

// Both directions add up, so moving right or down turns one way, and right and up by equal amounts
// cancel. On 800 x 600 a move of (70, 70) adds 6 * 140 / 1400 = 0.6 radians.
void apply_right_drag(VisualScene& scene, double dx, double dy, double width, double height) {
    if (width + height <= 0.0) return;
    scene.gamma += 6.0 * (dx + dy) / (width + height);
}

// Zooming is multiplicative: a delta of 120 gives a factor of 1.1 and -120 divides by it, so
// opposite turns cancel and a positive scale stays positive.
void apply_wheel(VisualScene& scene, double delta) {
    scene.scale_factor *= std::pow(1.1, delta / 120.0);
}

// Compares all pairs i < j among the vertices that have a radius; surplus entries in the longer
// list are ignored. Reaching MAX_BONDS discards everything found so far, so a caller gets either
// the complete list or an empty one with too_many set.
std::vector<Edge> get_bonds(const std::vector<Vec>& vecs, const std::vector<double>& radii,
                            bool& too_many) {
    too_many = false;
    std::vector<Edge> bonds;
    const size_t n = std::min(vecs.size(), radii.size());
    for (size_t i = 0; i < n; ++i)
        for (size_t j = i + 1; j < n; ++j) {
            const double limit = radii[i] + radii[j];
            // The negated form matters: a NaN radius makes the comparison false, so the pair is
            // skipped. create_arrangement_scene relies on this for atoms without a known radius.
            // Written as a test for >=, it would bond such atoms to everything.
            if (!(get_distance(vecs[i], vecs[j]) < limit)) continue;
            bonds.emplace_back(static_cast<int>(i), static_cast<int>(j));
            if (bonds.size() >= MAX_BONDS) {
                too_many = true;
                return {};
            }
        }
    return bonds;
}

// Fewer than three points give no edges and no error. Failures of the hull itself are passed on,
// which is why the scene builders go through hull_edges_or_none.
std::vector<Edge> get_hull_edges(const std::vector<Vec>& vecs) {
    if (vecs.size() < 3) return {};
    return ConvexHull(vecs).get_edges();
}

namespace {

// Bonds, or none with the red message when there are too many.
std::vector<Edge> bonds_or_none(VisualScene& scene, const std::vector<Vec>& vecs,
                                const std::vector<double>& radii) {
    bool too_many = false;
    std::vector<Edge> bonds = get_bonds(vecs, radii, too_many);
    if (too_many) {
        scene.message = TOO_MANY_BONDS;
        scene.message_is_error = true;
    }
    return bonds;
}

// The arrangement's atoms about `centre`, with names, element colours and fractional texts.
void add_atoms(VisualScene& scene, const std::vector<ArrangementAtom>& atoms) {
    // The stored position is relative to the centre while the text comes from the absolute
    // position, so centre_cart must already have its final value.
    for (const ArrangementAtom& a : atoms)
        scene.real.add(diff(a.vec_cart, scene.centre_cart), a.name,
                       fract_text(a.vec_cart, scene.matrix_to_fract),
                       get_element_colour(a.element));
}

// Three vertices are named A1, A2, A3 for a mol-exclusive model, Z, L1, L2 when the first is the
// centre, and L1, L2, L3 otherwise. The first case wins when both flags are set.
std::vector<std::string> model_labels(size_t n, bool mol_exclusive, bool first_is_centre) {
    std::vector<std::string> labels;
    for (size_t i = 0; i < n; ++i) {
        if (mol_exclusive)
            labels.push_back("A" + std::to_string(i + 1));
        else if (first_is_centre)
            labels.push_back(i == 0 ? "Z" : "L" + std::to_string(i));
        else
            labels.push_back("L" + std::to_string(i + 1));
    }
    return labels;
}

// Bonds between prototype vertices closer than 1.1 times their smallest distance.
std::vector<Edge> get_prototype_bonds(const std::vector<Vec>& vecs, int offset) {
    double smallest = INF;
    for (size_t i = 0; i < vecs.size(); ++i)
        for (size_t j = i + 1; j < vecs.size(); ++j)
            smallest = std::min(smallest, get_distance(vecs[i], vecs[j]));
    // With fewer than two vertices no distance was measured, and an infinite radius would be
    // meaningless.
    if (!(smallest < INF)) return {};
    // Two equal radii of 0.55 make the limit 1.1 times the smallest distance. For a square of side
    // 2 the limit is 2.2: the sides become bonds, the diagonals of 2.83 do not.
    std::vector<double> radii(vecs.size(), 0.55 * smallest);
    bool too_many = false;
    std::vector<Edge> bonds = get_bonds(vecs, radii, too_many);
    // The pairs count from the first prototype vertex; the offset moves them to where those
    // vertices begin in the scene's model list.
    for (Edge& e : bonds) {
        e.first += offset;
        e.second += offset;
    }
    return bonds;
}

// Atom-centred and mol-exclusive models take their edges from distances within the prototype, the
// others from the hull of the model vertices. The belts are joined in order and the resulting
// indices are used on scene.model, so both must list the vertices in the same order.
void set_model_edges(VisualScene& scene, const ModelPrecursor* precursor, bool atom_centered,
                     bool mol_exclusive, int offset) {
    if ((atom_centered || mol_exclusive) && precursor) {
        std::vector<Vec> flat;
        for (const auto& belt : precursor->prototype)
            flat.insert(flat.end(), belt.begin(), belt.end());
        scene.model_edges = get_prototype_bonds(flat, offset);
    } else {
        scene.model_edges = hull_edges_or_none(scene, scene.model.vecs);
    }
}

// Model vertices and deviation pairs of a fitted atom arrangement.
void add_fitted_model(VisualScene& scene, const AtomArrangement& arrangement, const ModelFit& fit,
                      const Value& dict_input, bool central_shown,
                      std::vector<int>& atoms_in_model_order) {
    const ModelFlags flags = get_model_flags(fit);
    // Tells whether the central atoms took part in the fit. If so, map_belts counts from the first
    // atom of the arrangement; otherwise it counts from the first atom after the central ones, and
    // offset makes up the difference. With one central atom left out, an entry of 2 means atom 3.
    const bool central_assigned =
        flags.atom_centered || (arrangement.kind == ArrangementType::Molecule &&
                                get_flag(dict_input, "fit_includes_central_atoms"));
    const std::vector<ArrangementAtom>& atoms = arrangement.atom_data;
    const int offset = central_assigned ? 0 : arrangement.n_central_atoms;
    // A central atom outside the fit gets its own pair: the real atom against the model's centre
    // at the origin. The pair is entered as {0, 0}, so this has to happen while both vertex lists
    // are still empty.
    if (central_shown && !central_assigned && !arrangement.central_data.empty()) {
        const ArrangementAtom& c = arrangement.central_data.front();
        const Vec r = arrangement.vec_from_centroid_to_central_atom;
        scene.real.add(r, c.name, fract_text(c.vec_cart, scene.matrix_to_fract),
                       get_element_colour(c.element));
        scene.model.add({0.0, 0.0, 0.0}, "",
                        rounded_vec_string(arrangement.coordinates_fitted_centroid_fract, 4),
                        MODEL_VERTEX_COLOUR);
        scene.deviations.push_back({0, 0, distance_label(r, {0.0, 0.0, 0.0})});
        atoms_in_model_order.push_back(0);
    }
    const size_t n = std::min(fit.belts_model.size(), fit.belts_real.size());
    for (size_t i = 0; i < n; ++i) {
        const Vec& m = fit.belts_model[i];
        const Vec& r = fit.belts_real[i];
        // A missing or out-of-range mapping still draws the vertex, with a blank atom for its name
        // and element, and records -1 so that no radius is looked up for it later.
        const int k = i < fit.map_belts.size() ? fit.map_belts[i] + offset : -1;
        const bool known = k >= 0 && k < static_cast<int>(atoms.size());
        const ArrangementAtom blank{};
        const ArrangementAtom& a = known ? atoms[static_cast<size_t>(k)] : blank;
        scene.real.add(r, a.name, fract_text(add_vec(scene.centre_cart, r), scene.matrix_to_fract),
                       get_element_colour(a.element));
        scene.model.add(m, "", fract_text(add_vec(scene.centre_cart, m), scene.matrix_to_fract),
                        MODEL_VERTEX_COLOUR);
        // Real and model vertices are added in step, so one index serves both sides of the pair.
        // Adding to only one list in this function would break every later pair.
        const int index = static_cast<int>(scene.model.size()) - 1;
        scene.deviations.push_back({index, index, distance_label(r, m)});
        atoms_in_model_order.push_back(known ? k : -1);
    }
}

// Model vertices of a Voronoi arrangement paired with the Voronoi vertices the fit used.
void add_voronoi_fit(VisualScene& scene, const AtomArrangement& arrangement, const ModelFit& fit,
                     bool central_shown) {
    scene.deviations_to_voronoi = true;
    if (central_shown) {
        const Vec r = arrangement.vec_from_centroid_to_central_atom;
        scene.voronoi.add(r, "Z", fract_text(add_vec(scene.centre_cart, r), scene.matrix_to_fract),
                          VORONOI_VERTEX_COLOUR);
        scene.model.add({0.0, 0.0, 0.0}, "",
                        rounded_vec_string(arrangement.coordinates_fitted_centroid_fract, 4),
                        MODEL_VERTEX_COLOUR);
        // Pairs the centre entries just added, so both lists must have been empty on entry.
        scene.deviations.push_back({0, 0, distance_label(r, {0.0, 0.0, 0.0})});
    }
    const size_t n = std::min(fit.belts_model.size(), fit.belts_real.size());
    for (size_t i = 0; i < n; ++i) {
        const Vec& m = fit.belts_model[i];
        const Vec& r = fit.belts_real[i];
        const int k = i < fit.map_belts.size() ? fit.map_belts[i] : -1;
        // The number comes from the mapping and not from the loop, so a vertex keeps the label it
        // has in the arrangement's own list: an entry of 4 is shown as X5 wherever it stands in
        // the fit.
        scene.voronoi.add(r, "X" + std::to_string(k + 1),
                          fract_text(add_vec(scene.centre_cart, r), scene.matrix_to_fract),
                          VORONOI_VERTEX_COLOUR);
        scene.model.add(m, "", fract_text(add_vec(scene.centre_cart, m), scene.matrix_to_fract),
                        MODEL_VERTEX_COLOUR);
        const int index = static_cast<int>(scene.model.size()) - 1;
        // The first index points into scene.voronoi here, not scene.real; deviations_to_voronoi
        // tells build_depth_list which list to read.
        scene.deviations.push_back(
            {static_cast<int>(scene.voronoi.size()) - 1, index, distance_label(r, m)});
    }
    scene.voronoi_edges = hull_edges_or_none(scene, scene.voronoi.vecs);
}

}  // namespace

// The order of steps matters. The matrix and centre come first because stored positions and texts
// derive from them, then the vertices, then the edges that index them, and the scale last because
// it measures the finished lists. A null fit, or one with an infinite delta, gives a picture
// without a model.
VisualScene create_arrangement_scene(const AtomArrangement& arrangement, const ModelFit* fit,
                                     const Value& dict_input, const VisualPreferences& prefs,
                                     const std::vector<double>& radii) {
    VisualScene scene;
    start_toggles(scene, prefs);
    const bool with_model = fit && fit->delta < INF;
    const bool voronoi_type = arrangement.kind == ArrangementType::Voronoi;
    scene.view = with_model ? (voronoi_type ? ViewKind::VoronoiWithModel : ViewKind::AtomsWithModel)
                            : ViewKind::Arrangement;
    scene.matrix_to_fract = arrangement.source.matrix_to_fract;
    // The axes need the fractional-to-Cartesian matrix, which is obtained here by inverting the
    // opposite one.
    scene.cell_axes = get_cell_axes(invert_matrix(arrangement.source.matrix_to_fract));
    const bool central_shown = arrangement.central_atoms_are_fitted;
    set_on(scene, Toggle::Atoms, with_model ? prefs[Toggle::Atoms] : true);

    // A Voronoi arrangement without a model is centred on its central atom; every other picture is
    // centred on the fitted centroid, which is also the origin of the model vertices.
    const bool centre_on_atom = voronoi_type && !with_model && !arrangement.central_data.empty();
    scene.centre_cart = centre_on_atom ? arrangement.central_data.front().vec_cart
                                       : arrangement.coordinates_fitted_centroid_cart;
    const bool all_atoms = central_shown;
    // The central atoms stand at the front of atom_data, so skipping as many entries as
    // central_data holds leaves them out of the picture.
    const size_t first = all_atoms ? 0 : arrangement.central_data.size();
    const std::vector<ArrangementAtom> shown(
        arrangement.atom_data.begin() + static_cast<long>(first), arrangement.atom_data.end());
    std::vector<int> atom_order;  // arrangement index of each real vertex, for radii
    if (with_model && !voronoi_type) {
        add_fitted_model(scene, arrangement, *fit, dict_input, central_shown, atom_order);
        set_on(scene, Toggle::Deviations, prefs[Toggle::Deviations]);
        scene.model_axis = fit->model_axis;
    } else {
        add_atoms(scene, shown);
        // Keeps atom_order parallel to scene.real, with indices into the full arrangement: when
        // one central atom is skipped, the first entry is 1.
        for (size_t i = 0; i < shown.size(); ++i) atom_order.push_back(static_cast<int>(first + i));
        if (with_model) {
            set_on(scene, Toggle::Voronoi, true);
            set_on(scene, Toggle::Deviations, prefs[Toggle::Deviations]);
            scene.model_axis = fit->model_axis;
            add_voronoi_fit(scene, arrangement, *fit, central_shown);
        }
    }
    // Runs only if the fit has not already supplied Voronoi vertices. For a Voronoi arrangement
    // they are used as they stand; for other kinds the vector from centroid to central atom moves
    // them into the centroid-based scene. There the toggle is offered but starts off.
    if (scene.voronoi.size() == 0 && !arrangement.voronoi_vertices_around_central_atom.empty()) {
        const Vec shift =
            voronoi_type ? Vec{0.0, 0.0, 0.0} : arrangement.vec_from_centroid_to_central_atom;
        add_voronoi_vertices(scene, arrangement.voronoi_vertices_around_central_atom, shift);
        scene.voronoi_edges = hull_edges_or_none(scene, scene.voronoi.vecs);
        set_on(scene, Toggle::Voronoi, voronoi_type);
    }

    // A molecule without central atoms is drawn with bonds, everything else with its hull. The
    // radii come in arrangement order and are rearranged to match the real vertices; an atom with
    // no mapping or no radius gets NaN and so forms no bond.
    if (arrangement.kind == ArrangementType::Molecule && arrangement.n_central_atoms == 0) {
        std::vector<double> ordered_radii;
        for (int k : atom_order)
            ordered_radii.push_back(k >= 0 && static_cast<size_t>(k) < radii.size()
                                        ? radii[static_cast<size_t>(k)]
                                        : NAN);
        scene.real_edges = bonds_or_none(scene, scene.real.vecs, ordered_radii);
    } else {
        scene.real_edges = hull_edges_or_none(scene, scene.real.vecs);
    }

    // Model vertices are added only when with_model holds, so fit is not null inside this block.
    if (scene.model.size() > 0) {
        const ModelFlags flags = get_model_flags(*fit);
        const bool first_is_centre = central_shown || flags.atom_centered;
        const auto labels = model_labels(scene.model.size(), flags.mol_exclusive, first_is_centre);
        scene.model.labels = labels;
        set_model_edges(scene, fit->precursor_object, flags.atom_centered, flags.mol_exclusive,
                        central_shown && !flags.atom_centered ? 1 : 0);
        set_on(scene, Toggle::Model, true);
        set_on(scene, Toggle::ModelAxis, prefs[Toggle::ModelAxis]);
    }
    set_scale(scene);
    return scene;
}

VisualScene create_cell_scene(const CellPicture& cell, const VisualPreferences& prefs) {
    VisualScene scene;
    scene.view = ViewKind::UnitCell;
    start_toggles(scene, prefs);
    set_on(scene, Toggle::Atoms, true);
    // Offered but off, because the diagram is built only when the user first switches it on; until
    // then the provider is merely stored.
    set_on(scene, Toggle::Voronoi, false);
    scene.matrix_to_fract = invert_matrix(cell.matrix_to_cart);
    scene.centre_cart = to_cart({0.5, 0.5, 0.5}, cell.matrix_to_cart);
    scene.cell_axes = get_cell_axes(cell.matrix_to_cart);
    scene.voronoi_provider = cell.voronoi;
    for (const CellAtom& a : cell.atoms)
        scene.real.add(diff(to_cart(a.vec_fract, cell.matrix_to_cart), scene.centre_cart), a.name,
                       rounded_vec_string(a.vec_fract, 4), get_element_colour(a.element));
    // The last eight vertices must be the cell's corners. The table numbers them from 1, and c is
    // the index of the first: with 20 vertices c is 12, and {4, 8} joins vertices 15 and 19. Each
    // edge links numbers that, less one, differ in a single binary digit, so the corners have to
    // be listed in that counting order.
    if (scene.real.size() >= 8) {
        const int c = static_cast<int>(scene.real.size()) - 8;
        static constexpr std::array<Edge, 12> CELL_EDGES{{{1, 2},
                                                          {1, 3},
                                                          {1, 5},
                                                          {2, 4},
                                                          {2, 6},
                                                          {3, 4},
                                                          {3, 7},
                                                          {4, 8},
                                                          {5, 6},
                                                          {5, 7},
                                                          {6, 8},
                                                          {7, 8}}};
        for (const Edge& e : CELL_EDGES)
            scene.real_edges.emplace_back(c + e.first - 1, c + e.second - 1);
    }
    set_scale(scene);
    // Must follow set_scale, which fits the farthest vertex; the cell is then drawn half as large
    // again.
    scene.scale_factor *= 1.5;
    return scene;
}

namespace {

// Reach of the atoms around a unit cell that its Voronoi diagram is built from, in Angstrom,
// and the most cell translations made to cover it.
constexpr double CELL_VORONOI_REACH = 5.5;
constexpr int MAX_CELL_VORONOI_BUFFER = 4;

}  // namespace

VoronoiPicture get_voronoi_picture_around_cell(const Structure& structure) {
    const double size = structure.smallest_cell_size;
    const int buffer = size > 0.0
                           ? std::clamp(static_cast<int>(std::ceil(CELL_VORONOI_REACH / size)), 1,
                                        MAX_CELL_VORONOI_BUFFER)
                           : 1;
    const Supercell supercell = create_supercell(structure, structure.dict_molecule, buffer);
    std::vector<AtomPtr> atoms =
        get_atoms_in_buffered_cell(structure, supercell.atoms, CELL_VORONOI_REACH);
    const VoronoiDiagram diagram(atoms);
    auto [vertices, edges] = diagram.get_voronoi_vertices_and_edges_around_cell();
    return VoronoiPicture{std::move(vertices), std::move(edges)};
}

// Does nothing once vertices exist, so switching the toggle off and on does not rebuild the
// diagram. After a failure or an empty result the list is still empty, and the next switching on
// tries again.
void ensure_cell_voronoi(VisualScene& scene) {
    if (scene.view != ViewKind::UnitCell || scene.voronoi.size() > 0) return;
    if (!scene.voronoi_provider) {
        scene.message = "No Voronoi diagram is available for this cell.";
        scene.message_is_error = true;
        return;
    }
    try {
        VoronoiPicture picture = scene.voronoi_provider();
        std::vector<Vec> vecs;
        for (const Vec& v : picture.vertices) vecs.push_back(diff(v, scene.centre_cart));
        add_voronoi_vertices(scene, vecs, {0.0, 0.0, 0.0});
        // Edges with an index outside the vertex list are dropped, since build_depth_list uses the
        // indices without checking them.
        for (const Edge& e : picture.edges)
            if (e.first >= 0 && e.second >= 0 && static_cast<size_t>(e.first) < vecs.size() &&
                static_cast<size_t>(e.second) < vecs.size())
                scene.voronoi_edges.push_back(e);
    } catch (const std::exception& e) {
        // The exception may come after some vertices were added. Clearing both lists leaves no
        // half-built diagram and lets a later call start afresh.
        scene.voronoi = {};
        scene.voronoi_edges.clear();
        scene.message = std::string("The Voronoi diagram could not be built: ") + e.what();
        scene.message_is_error = true;
    }
}

void switch_toggle(VisualScene& scene, Toggle t, VisualPreferences& prefs) {
    if (scene.toggle(t) == ToggleState::Absent) return;
    const bool on = !scene.is_on(t);
    set_on(scene, t, on);
    // The choice is remembered for later viewers only if the scene holds both real and model
    // vertices, or for labels and the model axis. Hiding the atoms of a plain arrangement thus
    // leaves the preference as it was.
    if (scene.holds_real_and_model() || t == Toggle::Labels || t == Toggle::ModelAxis)
        prefs[t] = on;
    // Labels and coordinates exclude each other: switching one on switches the other off, in the
    // preferences too, whatever kind of scene this is.
    if (on && (t == Toggle::Labels || t == Toggle::Coords)) {
        const Toggle other = t == Toggle::Labels ? Toggle::Coords : Toggle::Labels;
        if (scene.toggle(other) != ToggleState::Absent) set_on(scene, other, false);
        prefs[other] = false;
    }
    if (on && t == Toggle::Voronoi) ensure_cell_voronoi(scene);
}

// The scene itself is not altered; each frame starts again from the unrotated vectors, so rounding
// errors do not build up. Order and length of the lists are kept, which lets the scene's edges,
// labels and pairs be used with the rotated vertices.
RotatedScene rotate_scene(const VisualScene& scene) {
    const Mat r = get_view_rotation(scene.alpha, scene.beta, scene.gamma);
    RotatedScene out;
    const auto rotate_all = [&r](const std::vector<Vec>& in, std::vector<Vec>& dst) {
        dst.resize(in.size());
        for (size_t i = 0; i < in.size(); ++i) dst[i] = multiply_matrix(in[i], r);
    };
    rotate_all(scene.real.vecs, out.real);
    rotate_all(scene.model.vecs, out.model);
    rotate_all(scene.voronoi.vecs, out.voronoi);
    out.model_axis = multiply_matrix(scene.model_axis, r);
    for (int k = 0; k < 3; ++k) out.cell_axes[k] = multiply_matrix(scene.cell_axes[k], r);
    return out;
}

std::vector<DepthItem> build_depth_list(const VisualScene& scene, const RotatedScene& frame) {
    std::vector<DepthItem> items;
    items.reserve(frame.real.size() + scene.real_edges.size() + frame.model.size() +
                  scene.model_edges.size() + 2 * scene.voronoi_edges.size() +
                  scene.deviations.size() + 9);
    // An edge takes the depth of its farther end, less a small offset, so it is painted before the
    // discs at both ends and they cover it. Ends at 0.2 and 0.5 with an offset of 0.00002 give
    // 0.19998.
    const auto edge_key = [](const std::vector<Vec>& v, const Edge& e, double offset) {
        return std::min(v[static_cast<size_t>(e.first)][2], v[static_cast<size_t>(e.second)][2]) -
               offset;
    };
    const bool cell = scene.view == ViewKind::UnitCell;
    if (!frame.real.empty() && scene.is_on(Toggle::Atoms)) {
        // In a cell the last eight vertices are corners and not atoms, so they get no disc; the
        // minimum keeps the unsigned subtraction from wrapping when there are fewer than eight.
        const size_t n_discs =
            cell ? frame.real.size() - std::min<size_t>(8, frame.real.size()) : frame.real.size();
        for (size_t i = 0; i < n_discs; ++i)
            items.push_back({frame.real[i][2], ItemKind::AtomDisc, static_cast<int>(i)});
        for (size_t i = 0; i < scene.real_edges.size(); ++i)
            items.push_back({edge_key(frame.real, scene.real_edges[i], 0.00002), ItemKind::RealEdge,
                             static_cast<int>(i)});
        if (cell)
            for (size_t i = n_discs; i < frame.real.size(); ++i)
                items.push_back(
                    {frame.real[i][2] - 0.00005, ItemKind::CellCorner, static_cast<int>(i)});
    }
    if (!frame.model.empty() && scene.is_on(Toggle::Model)) {
        // The small offsets settle the order at equal depth: corners are painted first, then
        // deviations, model edges, other edges, model discs, and last the atom and Voronoi discs.
        // A model vertex exactly on its atom is therefore covered by it.
        for (size_t i = 0; i < frame.model.size(); ++i)
            items.push_back(
                {frame.model[i][2] - 0.00001, ItemKind::ModelDisc, static_cast<int>(i)});
        if (scene.is_on(Toggle::ModelAxis))
            items.push_back({0.01 * frame.model_axis[2], ItemKind::ModelAxis, 0});
        for (size_t i = 0; i < scene.model_edges.size(); ++i)
            items.push_back({edge_key(frame.model, scene.model_edges[i], 0.00003),
                             ItemKind::ModelEdge, static_cast<int>(i)});
    }
    if (!frame.voronoi.empty() && scene.is_on(Toggle::Voronoi)) {
        for (size_t i = 0; i < scene.voronoi_edges.size(); ++i)
            items.push_back({edge_key(frame.voronoi, scene.voronoi_edges[i], 0.00002),
                             ItemKind::VoronoiEdge, static_cast<int>(i)});
        for (size_t i = 0; i < frame.voronoi.size(); ++i)
            items.push_back({frame.voronoi[i][2], ItemKind::VoronoiDisc, static_cast<int>(i)});
    }
    // Deviations do not depend on the Atoms or Voronoi toggle, so they can be shown with those
    // vertices hidden. The partner list must be the one the pairs were made for, as their indices
    // are used unchecked.
    const bool pairs_exist =
        scene.deviations_to_voronoi ? !frame.voronoi.empty() : !frame.real.empty();
    if (pairs_exist && !frame.model.empty() && scene.is_on(Toggle::Deviations)) {
        const std::vector<Vec>& partner = scene.deviations_to_voronoi ? frame.voronoi : frame.real;
        for (size_t i = 0; i < scene.deviations.size(); ++i) {
            const DeviationPair& d = scene.deviations[i];
            const double z = std::min(partner[static_cast<size_t>(d.real)][2],
                                      frame.model[static_cast<size_t>(d.model)][2]);
            items.push_back({z - 0.00004, ItemKind::Deviation, static_cast<int>(i)});
        }
    }
    // Ascending keys put the smallest z first, at the back. The sort is stable, so items with
    // equal keys keep the order in which they were added and do not swap from frame to frame.
    std::stable_sort(items.begin(), items.end(),
                     [](const DepthItem& a, const DepthItem& b) { return a.key < b.key; });
    return items;
}

}  // namespace kv::ui

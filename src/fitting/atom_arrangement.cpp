/*
 * Turns a set of atoms, or the Voronoi vertices about a central atom, into centred vectors and
 * fits the matching library models to them. The constructor derives the vectors, frame, axes,
 * generic shape measures and list of candidate models, and mirrors the vectors when their frame is
 * left-handed. Running the models then takes each through a viability check, an assignment of
 * atoms to belts, short trial fits, a full optimisation of the winner and a reflection back into
 * the atoms' own space. Child models read the fits stored earlier for their parents, so the order
 * in which models run matters. The vectors, unit vectors, frame and axes belong to one space at a
 * time and are exchanged together, and the scan caches are keyed by space for that reason.
 */
#include "fitting/atom_arrangement.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>
#include <stdexcept>

#include "crystal/criteria.h"
#include "fitting/arrangement_frame.h"
#include "fitting/global_pairing.h"
#include "geometry/number_format.h"
#include "hull_voronoi/convex_hull.h"
#include "models/precursor.h"
#include "record/settings.h"
#include "record/warnings.h"

namespace kv {

namespace {

// Generic measures each shape type is checked against.
enum class ShapeCheck { Linear, Planar, SphericalCentered };

// A shape that is not listed gets an empty list and so passes the viability check whatever the
// arrangement looks like. A Regular shape has to be both flat and evenly distant from its centre.
std::vector<ShapeCheck> get_shape_checks(ShapeType shape) {
    switch (shape) {
        case ShapeType::Spherical:
            return {ShapeCheck::SphericalCentered};
        case ShapeType::Regular:
            return {ShapeCheck::Planar, ShapeCheck::SphericalCentered};
        case ShapeType::Planar:
        case ShapeType::PlanarStar:
            return {ShapeCheck::Planar};
        case ShapeType::Linear:
            return {ShapeCheck::Linear};
        default:
            return {};
    }
}

// The special axis a shape type is assigned along, if any.
std::optional<SpecialAxis> get_special_axis(ShapeType shape) {
    switch (shape) {
        case ShapeType::Linear:
        case ShapeType::Prolate:
            return SpecialAxis::Longest;
        case ShapeType::Planar:
        case ShapeType::Oblate:
            return SpecialAxis::Shortest;
        // PlanarStar and Regular are checked for flatness but have no special axis, so their belts
        // come from a parent or from the scan instead.
        default:
            return std::nullopt;
    }
}

// Sum of values added smallest first, so that it does not depend on the order of the atoms.
double get_ordered_sum(std::vector<double> values) {
    // Floating-point addition depends on its order. The values arrive as a copy, so sorting here
    // leaves the caller's list, and its pairing with the vectors, as it was.
    std::sort(values.begin(), values.end());
    double sum = 0.0;
    for (double v : values) sum += v;
    return sum;
}

// Mean of positions summed in coordinate order, independent of the order of the atoms.
Vec get_ordered_centroid(std::vector<Vec> positions) {
    if (positions.empty()) return {0.0, 0.0, 0.0};
    std::sort(positions.begin(), positions.end());
    Vec sum{0.0, 0.0, 0.0};
    for (const Vec& p : positions) sum = add_vec(sum, p);
    return scale(sum, 1.0 / static_cast<double>(positions.size()));
}

// An atom exactly on the centroid has no direction. It keeps its place in the list as a zero
// vector, so that indices still agree with the vectors.
Vec get_unit_or_zero(const Vec& v) {
    return get_squared_length(v) > 0.0 ? unit(v) : Vec{0.0, 0.0, 0.0};
}

std::vector<std::string> get_elements(std::span<const ArrangementAtom> atoms) {
    std::vector<std::string> elements;
    for (const ArrangementAtom& a : atoms) elements.push_back(a.element);
    return elements;
}

}  // namespace

// Central atoms must come first in `atoms`, with `n_central` telling how many there are. The input
// dictionary is kept by pointer and has to outlive the arrangement. The central and ligand spans
// look into atom_data, so atoms must not be added to or removed from it afterwards.
AtomArrangement::AtomArrangement(ArrangementSource source_, std::vector<ArrangementAtom> atoms,
                                 int n_central, ArrangementType kind_, const Value& dict_input_,
                                 Value& dict_warnings_, const SelectedLibrary& library,
                                 std::vector<Vec> voronoi_vertices)
    : source(std::move(source_)),
      dict_input(&dict_input_),
      atom_data(std::move(atoms)),
      n_central_atoms(n_central),
      kind(kind_),
      voronoi_vertices_around_central_atom(std::move(voronoi_vertices)) {
    // Clamps the split to the atoms present: with n_central 3 and two atoms, nc is 2 and the
    // ligand span is empty, and a negative number gives no central atoms.
    const size_t nc = std::min(static_cast<size_t>(std::max(n_central_atoms, 0)), atom_data.size());
    central_data = std::span<const ArrangementAtom>(atom_data).first(nc);
    ligand_data = std::span<const ArrangementAtom>(atom_data).subspan(nc);
    fits_include_central_atoms = get_flag(dict_input_, "fit_includes_central_atoms");
    delta_max = get_number(dict_input_, "delta_max");
    variable_tax = get_number(dict_input_, "variable_tax");
    custom_axis_optimizable = get_flag(dict_input_, "custom_axis_optimizable");
    skip_redundant_models = get_flag(dict_input_, "skip_redundant_models");

    // The spans and the fits_include_central_atoms flag have to be set before this call, because
    // get_fitted_positions reads them.
    size_t n_central_fitted = 0;
    const std::vector<Vec> raw = get_fitted_positions(n_central_fitted);
    central_atoms_are_fitted = n_central_fitted > 0;
    const Vec raw_centroid = get_ordered_centroid(raw);
    coordinates_fitted_centroid_cart = raw_centroid;
    // Voronoi vertices are given relative to the central atom, so its position is added to bring
    // the centroid back to crystal coordinates. The fitted vectors below still use raw_centroid,
    // which is in the same coordinates as raw.
    if (kind == ArrangementType::Voronoi && nc > 0)
        coordinates_fitted_centroid_cart = add_vec(raw_centroid, central_data[0].vec_cart);
    coordinates_fitted_centroid_fract =
        coordinate_transformation(coordinates_fitted_centroid_cart, source.matrix_to_fract);
    // Only a single central atom gives this vector a meaning; with none or several it keeps its
    // initial value.
    if (nc == 1)
        vec_from_centroid_to_central_atom =
            diff(central_data[0].vec_cart, coordinates_fitted_centroid_cart);

    for (const Vec& p : raw) vecs_to_fit.push_back(diff(p, raw_centroid));
    n_atoms_to_fit = static_cast<int>(vecs_to_fit.size());
    // These two flags spare copies of equal lists. Without fitted central atoms the assigned
    // vectors are the fitted ones and vecs_to_assign stays empty; when fits leave central atoms
    // out, no correction is needed and the uncorrected list stays empty too. The getters used
    // below read the flags, so they are set first.
    assigns_fitted = n_central_fitted == 0;
    uncorrected_as_assigned = !fits_include_central_atoms;
    if (!assigns_fitted)
        vecs_to_assign.assign(vecs_to_fit.begin() + static_cast<long>(n_central_fitted),
                              vecs_to_fit.end());
    n_atoms_to_assign = static_cast<int>(get_vecs_to_assign().size());
    // Takes back the pull of a fitted central atom on the centroid. With the central atom at 0 and
    // ligands at 3, 3 and 6 along a line, the centroid is 3 and the ligand vectors are 0, 0 and 3.
    // The central atom lies at -3, the correction is -3 / 3 = -1, and the ligands become -1, -1
    // and 2, which sum to zero. The lower bound of 1 keeps the division defined when there is
    // nothing to assign.
    vec_to_correct_centering =
        scale(vec_from_centroid_to_central_atom, 1.0 / std::max(n_atoms_to_assign, 1));
    if (!uncorrected_as_assigned)
        for (const Vec& v : get_vecs_to_assign())
            vecs_to_assign_uncorrected.push_back(add_vec(v, vec_to_correct_centering));

    // The composition counts atoms even when Voronoi vertices are fitted, and includes the central
    // atoms only if they take part in the fit.
    const std::span<const ArrangementAtom> composed =
        central_atoms_are_fitted ? std::span<const ArrangementAtom>(atom_data) : ligand_data;
    if (!composed.empty()) composition = get_composition(get_elements(composed));
    if (nc == 1) central_atom_name = central_data[0].name;
    identifier = central_atom_name + "_" + composition;

    if (!vecs_to_fit.empty()) {
        frame = get_arrangement_frame(vecs_to_fit);
        eigenvectors = get_oriented_axes(vecs_to_fit, frame);
        // A negative triple product means a left-handed frame: axes x, y and -z give -1.
        // Reflecting such an arrangement through the plane normal to the third axis lets both
        // mirror images of a shape be fitted in the same space. A custom axis is given in the
        // atoms' own space, so arrangements that have one are left alone.
        if (dot(cross(frame[0], frame[1]), frame[2]) < 0.0 && !has_custom_axis()) {
            // Both the flag and the normal have to be set before the loop, since mirror_for_fit
            // returns its argument unchanged while space_mirrored is false. The normal is a copy
            // because the frame is computed anew below.
            fitted_mirrored = space_mirrored = true;
            mirror_normal = frame[2];
            // The atoms' own space is made again when a fit needs it.
            for (std::vector<Vec>* vs :
                 {&vecs_to_fit, &vecs_to_assign, &vecs_to_assign_uncorrected})
                for (Vec& v : *vs) v = mirror_for_fit(v);
            vec_to_correct_centering = mirror_for_fit(vec_to_correct_centering);
            frame = get_arrangement_frame(vecs_to_fit);
            eigenvectors = get_oriented_axes(vecs_to_fit, frame);
        }
    } else
        eigenvectors = {Vec{1.0, 0.0, 0.0}, Vec{0.0, 1.0, 0.0}, Vec{0.0, 0.0, 1.0}};
    // The order matters: measure_shape needs the axes, build_hull reads delta_planar and the
    // identifier, and refresh_view comes last because it copies the results, including the sum of
    // squares that measure_shape sets.
    measure_shape();
    build_hull(dict_warnings_);
    list_matching_blueprints(library);
    refresh_view();
}

// The view points at the two vector lists but holds copies of everything else, so it goes stale
// when a copied member changes. Call this after any such change, as the constructor and swap_space
// do.
void AtomArrangement::refresh_view() {
    view.vecs_to_fit = &vecs_to_fit;
    view.vecs_to_assign_uncorrected = &get_vecs_to_assign_uncorrected();
    view.assigns_all_for_molecule = kind == ArrangementType::Molecule && fits_include_central_atoms;
    view.frame = frame;
    view.eigenvectors = eigenvectors;
    view.custom_axis = source.custom_axis;
    view.custom_axis_optimizable = custom_axis_optimizable;
    view.central_atoms_are_fitted = central_atoms_are_fitted;
    view.n_central_atoms = n_central_atoms;
    view.n_atoms_to_fit = n_atoms_to_fit;
    view.n_atoms_to_assign = n_atoms_to_assign;
    view.vec_from_centroid_to_central_atom = vec_from_centroid_to_central_atom;
    view.vec_to_correct_centering = vec_to_correct_centering;
    view.total_squared_distances_from_centroid = total_squared_distances_from_centroid;
    view.variable_tax = variable_tax;
}

// Returns positions that are not yet centred, central atoms first, and reports how many of them
// are central. Callers cut that many off the front to get the vectors to assign. The order must
// stay the same from call to call, because fits refer to atoms by index.
std::vector<Vec> AtomArrangement::get_fitted_positions(size_t& n_central_fitted) const {
    // Voronoi vertices about the central atom, or the atoms themselves.
    std::vector<Vec> raw;
    n_central_fitted = 0;
    if (kind == ArrangementType::Voronoi) {
        if (fits_include_central_atoms) {
            // The central atom is the origin of the vertices' coordinates.
            raw.push_back({0.0, 0.0, 0.0});
            n_central_fitted = 1;
        }
        raw.insert(raw.end(), voronoi_vertices_around_central_atom.begin(),
                   voronoi_vertices_around_central_atom.end());
    } else {
        const size_t nc = central_data.size();
        // The count stays 0 when central atoms are asked for but there are none, so the fitted and
        // the assigned vectors are then one list.
        const bool with_central = nc > 0 && fits_include_central_atoms;
        for (const ArrangementAtom& a :
             with_central ? std::span<const ArrangementAtom>(atom_data) : ligand_data)
            raw.push_back(a.vec_cart);
        n_central_fitted = with_central ? nc : 0;
    }
    return raw;
}

// Repeats the constructor's derivation from the stored positions, without the reflection. This
// works because the atoms, the vertices and vec_from_centroid_to_central_atom are never mirrored
// themselves. Changes to how the constructor derives its vectors have to be made here as well, or
// the two spaces stop being mirror images.
AtomArrangement::FitSpace AtomArrangement::make_own_space() const {
    FitSpace own;
    size_t n_central_fitted = 0;
    const std::vector<Vec> raw = get_fitted_positions(n_central_fitted);
    const Vec raw_centroid = get_ordered_centroid(raw);
    for (const Vec& p : raw) own.vecs_to_fit.push_back(diff(p, raw_centroid));
    if (!assigns_fitted)
        own.vecs_to_assign.assign(own.vecs_to_fit.begin() + static_cast<long>(n_central_fitted),
                                  own.vecs_to_fit.end());
    const std::vector<Vec>& assigned = assigns_fitted ? own.vecs_to_fit : own.vecs_to_assign;
    own.vec_to_correct_centering =
        scale(vec_from_centroid_to_central_atom, 1.0 / std::max(n_atoms_to_assign, 1));
    if (!uncorrected_as_assigned)
        for (const Vec& v : assigned)
            own.vecs_to_assign_uncorrected.push_back(add_vec(v, own.vec_to_correct_centering));
    for (const Vec& v : own.vecs_to_fit) own.unit_vecs_to_fit.push_back(get_unit_or_zero(v));
    if (!assigns_fitted)
        for (const Vec& v : own.vecs_to_assign)
            own.unit_vecs_to_assign.push_back(get_unit_or_zero(v));
    if (!own.vecs_to_fit.empty()) {
        own.frame = get_arrangement_frame(own.vecs_to_fit);
        own.eigenvectors = get_oriented_axes(own.vecs_to_fit, own.frame);
    }
    return own;
}

// Fills the unit vectors on first need, and for a mirrored arrangement also the atoms' own space.
// The ready flag makes later calls return at once; without it the lists would be appended to
// again. Being const, it writes to members behind a const interface, so an arrangement shared
// between threads needs this call made beforehand.
void AtomArrangement::prepare_fit_space() const {
    if (fit_space_ready) return;
    fit_space_ready = true;
    if (!fitted_mirrored) {
        for (const Vec& v : vecs_to_fit) unit_vecs_to_fit.push_back(get_unit_or_zero(v));
        if (!assigns_fitted)
            for (const Vec& v : vecs_to_assign) unit_vecs_to_assign.push_back(get_unit_or_zero(v));
        return;
    }
    // Still in the mirrored space, where the arrangement starts: its unit vectors are the
    // mirror images of the atoms' own.
    other_space = std::make_unique<FitSpace>(make_own_space());
    // Written out here so that the reflection does not depend on space_mirrored, which
    // mirror_for_fit consults.
    auto mirror = [&](const Vec& v) {
        return diff(v, scale(mirror_normal, 2.0 * dot(v, mirror_normal)));
    };
    for (const Vec& v : other_space->unit_vecs_to_fit) unit_vecs_to_fit.push_back(mirror(v));
    for (const Vec& v : other_space->unit_vecs_to_assign) unit_vecs_to_assign.push_back(mirror(v));
}

// Each delta is 100 times the root of a sum of squared deviations over the sum of squared
// distances from the centroid. Four atoms at distance 1 along x, -x, y and -y give a sum of 4.
// Planar is 0, spherical is 0 since all lengths equal their mean, and linear is 100 * sqrt(2 / 4)
// = 70.7, because two atoms lie at distance 1 from the longest axis.
void AtomArrangement::measure_shape() {
    std::vector<double> squares, lengths;
    for (const Vec& v : vecs_to_fit) {
        squares.push_back(get_squared_length(v));
        lengths.push_back(get_length(v));
    }
    const double t = get_ordered_sum(squares);
    const bool centered_case = n_central_atoms == 1 && fits_include_central_atoms;
    const std::vector<Vec>& assigned = get_vecs_to_assign();
    // With no vectors, all of them on the centroid, or a lone central atom there is nothing to
    // measure. The deltas become 0, and the sum becomes 1 so that it can still serve as a divisor.
    if (vecs_to_fit.empty() || t == 0.0 || (centered_case && assigned.empty())) {
        delta_linear = delta_planar = delta_spherical = delta_spherical_centered = 0.0;
        total_squared_distances_from_centroid = 1.0;
        return;
    }
    total_squared_distances_from_centroid = t;
    // The sum sorts its own copy, so lengths[i] still belongs to vecs_to_fit[i] in the loop below.
    const double mean_length = get_ordered_sum(lengths) / static_cast<double>(lengths.size());
    double linear = 0.0, planar = 0.0, spherical = 0.0;
    for (size_t i = 0; i < vecs_to_fit.size(); ++i) {
        const Vec& v = vecs_to_fit[i];
        linear += get_squared_length(cross(v, eigenvectors[2]));
        planar += std::pow(dot(v, eigenvectors[0]), 2);
        spherical += std::pow(lengths[i] - mean_length, 2);
    }
    delta_linear = 100.0 * std::sqrt(linear / t);
    delta_planar = 100.0 * std::sqrt(planar / t);
    delta_spherical = 100.0 * std::sqrt(spherical / t);
    delta_spherical_centered = delta_spherical;
    // A central atom is not expected at the ligands' distance, so it is measured from the centroid
    // and the ligands from their own mean. For a centre at 0 with six ligands at 1, the overall
    // mean length is 6/7 and delta_spherical is 37.8, while this measure is 0. Element 0 is the
    // central atom because central atoms come first.
    if (centered_case) {
        double mean_assign = 0.0;
        for (const Vec& u : assigned) mean_assign += get_length(u);
        mean_assign /= static_cast<double>(assigned.size());
        double sum = get_squared_length(vecs_to_fit[0]);
        for (const Vec& u : assigned) sum += std::pow(get_length(u) - mean_assign, 2);
        delta_spherical_centered = 100.0 * std::sqrt(sum / t);
    }
}

// Uses all atoms at their measured positions, central ones included, so mirroring has no influence
// on it. When the construction fails the hull is left unset, and only an arrangement that is not
// flat earns a warning, since a flat one encloses no volume.
void AtomArrangement::build_hull(Value& warnings) {
    if (atom_data.empty()) return;
    std::vector<Vec> positions;
    for (const ArrangementAtom& a : atom_data) positions.push_back(a.vec_cart);
    try {
        const ConvexHullMeasures hull = get_convex_hull_measures(positions);
        real_hull = HullMeasures{hull.surface_area, hull.volume};
    } catch (const ConstructionFailure&) {
        real_hull.reset();
        if (delta_planar > FLAT_DELTA_PLANAR)
            add_warning(warnings, "convex_hull_arrangement",
                        {{"file_name", source.file_name},
                         {"composition", identifier},
                         {"centroid", rounded_vec_string(coordinates_fitted_centroid_fract, 3)}});
    }
}

// Selects library entries by number of vertices. A count that the library does not hold adds
// nothing.
void AtomArrangement::list_matching_blueprints(const SelectedLibrary& library) {
    const long long n = n_atoms_to_fit;
    auto for_each_match = [&](const std::function<void(const LibraryEntry&)>& take) {
        auto add_if = [&](long long count, const std::function<bool(const LibraryEntry&)>& keep) {
            const auto it = library.find(count);
            if (it == library.end()) return;
            for (const LibraryEntry& e : it->second)
                if (keep(e)) take(e);
        };
        if (kind == ArrangementType::Molecule) {
            add_if(n, [](const LibraryEntry&) { return true; });
        } else if (central_atoms_are_fitted) {
            // With a central atom fitted, n includes it. Seven fitted vectors match atom-centred
            // models of 7 vertices, and also plain models of 6, which take only the ligands.
            add_if(n, [](const LibraryEntry& e) { return e.atom_centered; });
            add_if(n - 1,
                   [](const LibraryEntry& e) { return !e.atom_centered && !e.mol_exclusive; });
        } else {
            add_if(n, [](const LibraryEntry& e) { return !e.atom_centered && !e.mol_exclusive; });
        }
    };
    // Counted first, so that the list, kept by every arrangement, holds no spare room.
    size_t count = 0;
    for_each_match([&](const LibraryEntry&) { ++count; });
    matching_blueprints.reserve(count);
    for_each_match([&](const LibraryEntry& e) { matching_blueprints.push_back(e); });
}

// Exchanges everything that depends on the space. The deltas and the sum of squares stay, since a
// reflection keeps lengths. A new member that depends on the space has to be added here and in
// make_own_space. The refresh is needed because the view holds copies of the frame, the axes and
// the correction.
void AtomArrangement::swap_space(FitSpace& other) {
    std::swap(vecs_to_fit, other.vecs_to_fit);
    std::swap(vecs_to_assign, other.vecs_to_assign);
    std::swap(vecs_to_assign_uncorrected, other.vecs_to_assign_uncorrected);
    std::swap(unit_vecs_to_fit, other.unit_vecs_to_fit);
    std::swap(unit_vecs_to_assign, other.unit_vecs_to_assign);
    std::swap(vec_to_correct_centering, other.vec_to_correct_centering);
    std::swap(eigenvectors, other.eigenvectors);
    std::swap(frame, other.frame);
    refresh_view();
}

// Does nothing for an arrangement that was never mirrored, so callers may ask for either space
// freely. Preparation comes before the swap: it creates other_space and assumes that the
// arrangement is still in the mirrored space. Afterwards other_space holds the space just left.
void AtomArrangement::use_mirrored_space(bool mirrored) {
    if (!fitted_mirrored || mirrored == space_mirrored) return;
    prepare_fit_space();
    swap_space(*other_space);
    space_mirrored = mirrored;
}

// Tells whether a fit made in the mirrored space can be brought back. A chiral model must be rigid
// and have both hands, because run_model then exchanges them; any other model needs every version
// to mirror in place. The versions must not be empty.
bool AtomArrangement::can_mirror(const PreparedModel& model) {
    const FitModel& base = model.versions.front();
    if (base.chiral) return is_rigid(base) && model.versions.size() == 2;
    return std::all_of(model.versions.begin(), model.versions.end(),
                       [](const FitModel& v) { return v.mirrors_in_place; });
}

// Reflects through the plane normal to mirror_normal: (1, 2, 3) with normal (0, 0, 1) gives (1, 2,
// 3 - 6) = (1, 2, -3). The reflection is its own inverse, so the same call leads into the mirrored
// space and back out. While the atoms' own space is in use it changes nothing.
Vec AtomArrangement::mirror_for_fit(const Vec& v) const {
    if (!space_mirrored) return v;
    return diff(v, scale(mirror_normal, 2.0 * dot(v, mirror_normal)));
}

bool AtomArrangement::has_custom_axis() const {
    return source.custom_axis != Vec{0.0, 0.0, 0.0};
}

// ArrangementView::get_vecs_for applies the same rule. The two have to agree, or a fit would read
// atom indices against a different list.
bool AtomArrangement::assigns_all_fitted_vecs(const FitModel& model) const {
    return model.atom_centered || (kind == ArrangementType::Molecule && fits_include_central_atoms);
}

const std::vector<Vec>& AtomArrangement::get_vecs_for(const FitModel& model) const {
    return assigns_all_fitted_vecs(model) ? vecs_to_fit : get_vecs_to_assign_uncorrected();
}

const std::vector<Vec>& AtomArrangement::get_unit_vecs_for(const FitModel& model) const {
    prepare_fit_space();
    return assigns_all_fitted_vecs(model) ? unit_vecs_to_fit : get_unit_vecs_to_assign();
}

// The member vecs_to_assign is empty when it would equal vecs_to_fit, so readers go through this
// getter rather than the member.
const std::vector<Vec>& AtomArrangement::get_vecs_to_assign() const {
    return assigns_fitted ? vecs_to_fit : vecs_to_assign;
}

const std::vector<Vec>& AtomArrangement::get_vecs_to_assign_uncorrected() const {
    return uncorrected_as_assigned ? get_vecs_to_assign() : vecs_to_assign_uncorrected;
}

const std::vector<Vec>& AtomArrangement::get_unit_vecs_to_assign() const {
    prepare_fit_space();
    return assigns_fitted ? unit_vecs_to_fit : unit_vecs_to_assign;
}

// Rejects a model early, before any assignment, if one of its measures exceeds delta_max; a
// measure equal to the limit passes. With a limit of 10, a Regular shape fails at planar 3 and
// centred spherical 12.
bool AtomArrangement::check_model_viability_by_generic_delta(const FitModel& model) const {
    for (ShapeCheck check : get_shape_checks(model.shape)) {
        const double measure = check == ShapeCheck::Linear   ? delta_linear
                               : check == ShapeCheck::Planar ? delta_planar
                                                             : delta_spherical_centered;
        if (measure > delta_max) return false;
    }
    return true;
}

// Null means that no fit of that name is stored, for instance because the parent was skipped or
// has not run yet.
const ModelFit* AtomArrangement::find_fit(const std::string& name) const {
    for (const ModelFit& f : model_objects)
        if (f.name == name) return &f;
    return nullptr;
}

// Tries the sources of an assignment in a fixed order: the custom axis, the special axis of the
// shape, the assignments of well-fitted parents, and last the scan. The first source that applies
// decides, and the later ones are not consulted.
std::vector<BeltAssignment> AtomArrangement::assign_to_belts(const FitModel& model,
                                                             const SymmetryHooks& hooks) const {
    const std::vector<Vec>& vecs = get_vecs_for(model);
    if (has_custom_axis()) return assign_to_special_axis(view, model, vecs, SpecialAxis::Custom);
    if (const std::optional<SpecialAxis> axis = get_special_axis(model.shape))
        return assign_to_special_axis(view, model, vecs, *axis);
    if (hooks.get_parents && hooks.inherit_belt_assignment) {
        std::vector<std::string> fitted;
        for (const std::string& parent : hooks.get_parents(model.name)) {
            // A parent counts only if it has been fitted, is linked in the tree where that can be
            // asked, and fits well enough for its belts to be worth inheriting. If none qualifies,
            // the scan below takes over.
            const ModelFit* fit = find_fit(parent);
            const bool linked = !hooks.has_tree_node || hooks.has_tree_node(*this, parent);
            if (fit && linked && fit->delta < MAX_INHERITING_PARENT_DELTA) fitted.push_back(parent);
        }
        if (!fitted.empty()) return hooks.inherit_belt_assignment(*this, model.name, vecs, fitted);
    }
    // The vector list: mirrored or not, all fitted vectors or the ligands only (short, so
    // that the keys stay within a string's own storage).
    std::string list_key = space_mirrored ? "m" : "o";
    list_key += assigns_all_fitted_vecs(model) ? "a:" : "l:";
    // Models that share a layout share one scan, and only the ranking at the end is specific to
    // the model. The list prefix keeps apart scans whose atom indices or directions differ.
    const std::string key = list_key + get_scan_layout_key(model);
    auto it = scan_cache.find(key);
    if (it == scan_cache.end()) {
        // The orders depend on the vector list alone, so every layout scanned on that list reuses
        // them.
        auto orders = scan_order_cache.find(list_key);
        if (orders == scan_order_cache.end())
            orders = scan_order_cache
                         .emplace(list_key, get_scan_orders(view, vecs, get_unit_vecs_for(model)))
                         .first;
        // A layout that fills as one scanned before (keys that begin alike) takes its candidates.
        const std::string fill_key = list_key + get_scan_fill_key(model);
        // Keys are sorted, so if any key begins with fill_key, the first one not less than it
        // does. For the prefix ab among aa, abc and b, the search lands on abc. The check of the
        // beginning is still needed, as without abc it would land on b.
        const auto alike = scan_cache.lower_bound(fill_key);
        const bool found = alike != scan_cache.end() && alike->first.starts_with(fill_key);
        it = scan_cache
                 .emplace(key, scan_and_cost(model, vecs, orders->second,
                                             found ? &alike->second : nullptr))
                 .first;
    }
    return rank_candidates(model, it->second, model.n_assignments);
}

// Makes a short trial fit of one assignment. A model with a single belt is tried from two starting
// axes, the shortest and the middle one, and the fit with the lower delta is kept; other models
// get one trial with a zero axis.
ModelFit AtomArrangement::run_assignment(const BeltAssignment& assignment, const FitModel& model,
                                         const ModelPrecursor* precursor) const {
    std::vector<Vec> axes;
    if (model.belts.size() == 1)
        axes = {eigenvectors[0], eigenvectors[1]};
    else
        axes = {Vec{0.0, 0.0, 0.0}};
    ModelFit kept = ZERO_MODEL().copy();
    bool first = true;
    for (const Vec& axis : axes) {
        ModelFit fit(view, model, assignment.reals, assignment.indices, precursor);
        fit.model_axis = axis;
        fit.prepare();
        fit.optimize(2);
        if (first || fit.delta < kept.delta) {
            // Kept as a copy would be: its pass count starts again.
            kept = std::move(fit);
            kept.loop_count = 0;
            kept.model_hull.reset();
        }
        first = false;
    }
    // A trial that reached no finite delta is replaced by a copy of the zero model, so no
    // half-built fit gets out. Callers compare deltas before they use the result.
    return kept.delta < INF ? std::move(kept) : ZERO_MODEL().copy();
}

void AtomArrangement::record_fit_warning(Value& warnings, const std::string& key,
                                         const ModelFit& fit, Value::Entries extra) const {
    Value::Entries fields{{"file_name", source.file_name},
                          {"composition", identifier},
                          {"centroid", rounded_vec_string(coordinates_fitted_centroid_fract, 5)},
                          {"model", fit.name},
                          {"delta_model", rounded_string(fit.delta, 3)}};
    for (auto& e : extra) fields.push_back(std::move(e));
    add_warning(warnings, key, std::move(fields));
}

// A child can take its parent's shape, so a child fit that stays worse than its parent has
// lost its way from the prototype. Fitted first to the parent's fitted vertices, each placed on
// the atom paired with it, the child takes that shape; moved on to the atoms from there, it
// starts as well as its parent fits, and no pass makes it worse.
void AtomArrangement::start_from_parent_shape(ModelFit& best, const ModelFit& parent,
                                              const PreparedModel& model, const FitModel& version,
                                              const SymmetryHooks& hooks) const {
    const std::vector<Vec>& vecs = get_vecs_for(version);
    std::vector<Vec> parent_vertex(vecs.size());
    // Every atom must receive a parent vertex. An index outside this version's list, or an atom
    // left without a vertex, ends the attempt with `best` untouched.
    std::vector<char> placed(vecs.size(), 0);
    for (size_t i = 0; i < parent.map_belts.size() && i < parent.belts_model.size(); ++i) {
        const int atom = parent.map_belts[i];
        if (atom < 0 || atom >= static_cast<int>(vecs.size())) return;
        // The parent's fit has been turned back into the atoms' space.
        parent_vertex[atom] = mirror_for_fit(parent.belts_model[i]);
        placed[atom] = 1;
    }
    if (std::find(placed.begin(), placed.end(), 0) != placed.end()) return;
    // The hook is called without a test here, so callers must have checked that it is set, as
    // optimize_winner does.
    for (const BeltAssignment& a :
         hooks.inherit_belt_assignment(*this, model.name, vecs, {parent.name})) {
        // The targets follow the order of the indices: for indices 2, 0, 1 they are the parent
        // vertices on atoms 2, 0 and 1.
        BeltAssignment shape{{}, a.indices};
        for (int atom : a.indices) shape.reals.push_back(parent_vertex[atom]);
        ModelFit fit = run_assignment(shape, version, best.precursor_object);
        if (fit.delta == INF) continue;
        fit.optimize(MAX_WINNER_PASSES, MIN_WINNER_PASSES);
        // Swaps the parent's vertices for the atoms they stood for, keeping the pairing. The delta
        // still refers to the old targets at this point, so it is measured again before the next
        // optimisation, and the pass count starts over to give that its full allowance.
        for (size_t k = 0; k < fit.belts_real.size(); ++k)
            fit.belts_real[k] = vecs[fit.map_belts[k]];
        fit.loop_count = 0;
        fit.measure_delta();
        fit.optimize(MAX_WINNER_PASSES, MIN_WINNER_PASSES);
        if (fit.delta < best.delta) best = std::move(fit);
    }
}

// The optimisation of the winner of one version, then for a rigid model the global pairing
// search, and the comparison against its best fitted parent when the model is a child.
void AtomArrangement::optimize_winner(ModelFit& best, const PreparedModel& model,
                                      const FitModel& version, const SymmetryHooks& hooks,
                                      Value& warnings) const {
    const std::vector<std::string> parents =
        hooks.get_parents ? hooks.get_parents(model.name) : std::vector<std::string>{};
    const ModelFit* parent = nullptr;
    // Picks the parent with the lowest delta among the fits already stored. A custom axis turns
    // the comparison off.
    if (!parents.empty() && !has_custom_axis())
        for (const ModelFit& f : model_objects)
            if (std::find(parents.begin(), parents.end(), f.name) != parents.end() &&
                (!parent || f.delta < parent->delta))
                parent = &f;
    // A child behind its parent by more than the margin gets further chances in turn: the parent's
    // own assignments, the full optimisation with the global pairing, and finally a start from the
    // parent's shape. Each replaces the fit only by a lower delta, and the comparison is repeated
    // before the last step and before giving up.
    if (parent && parent->delta + PARENT_DELTA_MARGIN < best.delta) {
        if (hooks.inherit_belt_assignment)
            for (const BeltAssignment& a : hooks.inherit_belt_assignment(
                     *this, model.name, get_vecs_for(version), {parent->name})) {
                ModelFit fit = run_assignment(a, version, best.precursor_object);
                if (fit.delta < best.delta) best = std::move(fit);
            }
        best.optimize(MAX_WINNER_PASSES, MIN_WINNER_PASSES);
        refine_by_global_pairing(best);
        if (parent->delta + PARENT_DELTA_MARGIN < best.delta && hooks.inherit_belt_assignment)
            start_from_parent_shape(best, *parent, model, version, hooks);
        if (parent->delta + PARENT_DELTA_MARGIN < best.delta) {
            record_fit_warning(
                warnings, "worse_than_parent", best,
                {{"parent", parent->name}, {"delta_parent", rounded_string(parent->delta, 3)}});
            // Set after the warning, so that the warning reports the delta actually reached.
            best.delta = FAILED_FIT_DELTA;
        }
        return;
    }
    best.optimize(MAX_WINNER_PASSES, MIN_WINNER_PASSES);
    refine_by_global_pairing(best);
}

// Returns one fit for each version of a chiral model and a single best fit otherwise, or a
// placeholder if the shape check fails. The result is never empty, which
// run_all_matching_blueprints relies on when it reads the first fit.
std::vector<ModelFit> AtomArrangement::run_model(const PreparedModel& model, Value& warnings,
                                                 const SymmetryHooks& hooks) {
    if (model.versions.empty()) throw std::logic_error("model " + model.name + " has no versions");
    const FitModel& base = model.versions.front();
    if (!check_model_viability_by_generic_delta(base)) return {make_placeholder_fit(model.name)};
    // The mirrored space is where arrangements are fitted; a model whose fits cannot be mirrored
    // back is fitted in the atoms' own, and the mirrored space is restored afterwards.
    struct SpaceGuard {
        AtomArrangement& a;
        // Runs on every way out, exceptions included, so the next model again starts in the
        // mirrored space.
        ~SpaceGuard() { a.use_mirrored_space(true); }
    } guard{*this};
    // The space is chosen before the candidates are assigned, because they hold vectors of the
    // space in use. The candidates come from the first version and serve all the others.
    use_mirrored_space(can_mirror(model));
    const std::vector<BeltAssignment> candidates = assign_to_belts(base, hooks);
    ModelFit best = ZERO_MODEL().copy();
    std::vector<ModelFit> enantiomorphs;
    // Fitted as its mirror image, the arrangement takes each hand of a chiral model as the
    // other hand; mirrored back, that fit is the fit of the hand it stands for.
    const bool swap_hands = space_mirrored && base.chiral && model.versions.size() == 2;
    for (size_t k = 0; k < model.versions.size(); ++k) {
        // With hands swapped, round 0 fits version 1 and stores the result as version 0, so the
        // returned fits stay in the order of the versions.
        const size_t j = swap_hands ? 1 - k : k;
        const FitModel& version = model.versions[j];
        const ModelPrecursor* precursor =
            j < model.version_precursors.size() ? model.version_precursors[j] : model.precursor;
        for (const BeltAssignment& candidate : candidates) {
            ModelFit fit = run_assignment(candidate, version, precursor);
            if (fit.delta < best.delta) {
                best = std::move(fit);
                // A fit this good ends the search, and the remaining candidates are not tried.
                if (best.delta < PERFECT_FIT_DELTA) break;
            }
        }
        // Warnings name the hand the fit stands for.
        if (swap_hands && best.model) best.name = model.versions[k].name;
        if (best.delta < INF) {
            optimize_winner(best, model, version, hooks, warnings);
            if (best.loop_count >= MAX_WINNER_PASSES)
                record_fit_warning(warnings, "slow_convergence", best,
                                   {{"cycles", std::to_string(MAX_WINNER_PASSES)}});
            best.polish();
            best.measure_linear_deviations();
        }
        // The model is exchanged only after optimising and polishing, which work with the version
        // actually fitted. It has to happen before mirror_fit_back, which reads the parameters of
        // the hand the fit stands for.
        if (swap_hands && best.model) {
            best.model = &model.versions[k];
            best.precursor_object =
                k < model.version_precursors.size() ? model.version_precursors[k] : model.precursor;
        }
        if (base.chiral) {
            mirror_fit_back(best);
            enantiomorphs.push_back(std::move(best));
            // Each hand starts afresh; otherwise the second would have to beat the first to be
            // kept. Versions of a model that is not chiral do compete, so there `best` carries
            // over.
            best = ZERO_MODEL().copy();
        }
    }
    if (base.chiral) return enantiomorphs;
    mirror_fit_back(best);
    return {std::move(best)};
}

// Has to run while the arrangement is still in the mirrored space, because both the early return
// and mirror_for_fit depend on space_mirrored. In the atoms' own space the fit is already as it
// should be.
void AtomArrangement::mirror_fit_back(ModelFit& fit) const {
    if (!space_mirrored) return;
    for (Vec& v : fit.belts_model) v = mirror_for_fit(v);
    for (Vec& v : fit.belts_real) v = mirror_for_fit(v);
    fit.model_axis = mirror_for_fit(fit.model_axis);
    // The model's own improper symmetry takes the mirrored fit back onto one of its shapes:
    // parameters it reverses are reflected about their starts. Polished turns are told
    // relative to phi* (which stays 0), so they are reflected about their start relative to
    // its start.
    if (!fit.model || fit.delta == INF) return;
    const FitModel& model = *fit.model;
    const size_t np = model.parameters.size();
    const bool relative = model.phi_star >= 0;
    // The values list the parameters first and the bundle variables after them, so index i from np
    // onwards belongs to bundle variable i - np.
    for (size_t i = 0; i < model.mirror_reflects.size() && i < fit.values.size(); ++i) {
        if (!model.mirror_reflects[i]) continue;
        const bool is_turn = i < np && model.parameters[i].type == "phi";
        if (relative && static_cast<int>(i) == model.phi_star) continue;
        double start =
            i < np ? model.parameters[i].initial : model.bundle_variables[i - np].initial;
        if (relative && is_turn) start -= model.parameters[model.phi_star].initial;
        // With a start of 30, a value of 42 becomes 18. For a turn told relative to a phi* that
        // starts at 10, the start is 20 and a value of 25 becomes 15.
        fit.values[i] = 2.0 * start - fit.values[i];
    }
    // Constrained values are recomputed last, once the reflected values are in place.
    if (!fit.constrained_values.empty()) fit.evaluate_constrained_values();
}

// Fits are stored as they are made, so a child sees only those parents that stand before it in
// matching_blueprints. A listed model that was not prepared is an error and throws.
void AtomArrangement::run_all_matching_blueprints(const PreparedModels& models,
                                                  Value& set_table_models_head, Value& warnings,
                                                  const SymmetryHooks& hooks) {
    for (const LibraryEntry& entry : matching_blueprints) {
        // The list can still hold molecule-only entries here, since atom-centred ones are selected
        // without that test.
        if (entry.mol_exclusive && kind != ArrangementType::Molecule) continue;
        const auto it = models.find(entry.name);
        if (it == models.end())
            throw std::logic_error("no prepared model " + entry.name + " for " + identifier);
        const PreparedModel& model = it->second;
        current_model = &model.versions.front();
        const bool is_child = hooks.get_parents && !hooks.get_parents(entry.name).empty();
        if (is_child && skip_redundant_models && hooks.get_is_redundant &&
            hooks.get_is_redundant(*this, entry.name))
            continue;
        std::vector<ModelFit> fits = run_model(model, warnings, hooks);
        for (const auto& [type_, names] : fits.front().get_dict_parameters())
            for (const auto& [name, value] : names) set_table_models_head.insert(Value(name));
        for (ModelFit& fit : fits) {
            // The fit is stored first, so that the hook is given the stored object and not the one
            // moved from.
            model_objects.push_back(std::move(fit));
            const ModelFit& kept = model_objects.back();
            if (kept.delta < INF && hooks.add_to_symmetree) hooks.add_to_symmetree(*this, kept);
        }
    }
}

// Compares the sum of squares exactly, without a tolerance. The hash uses the same three fields,
// and both must change together, or equal arrangements could land in different buckets.
bool AtomArrangement::operator==(const AtomArrangement& other) const {
    return source.file_name == other.source.file_name &&
           central_atom_name == other.central_atom_name &&
           total_squared_distances_from_centroid == other.total_squared_distances_from_centroid;
}

size_t AtomArrangementHash::operator()(const AtomArrangement& a) const {
    const size_t h1 = std::hash<std::string>{}(a.source.file_name);
    const size_t h2 = std::hash<std::string>{}(a.central_atom_name);
    const size_t h3 = std::hash<double>{}(a.total_squared_distances_from_centroid);
    // The parts are multiplied by different constants before they are combined, so that equal
    // hashes of the name and the sum do not cancel each other out.
    return h1 ^ (h2 * 0x9e3779b97f4a7c15ULL) ^ (h3 * 0xc2b2ae3d27d4eb4fULL);
}

const AtomArrangement& ZERO_ARRANGEMENT() {
    // Function-local statics are initialised once even if several threads arrive together, and
    // `ready` follows `zero`, so no caller sees the arrangement before it is set up.
    static AtomArrangement zero;
    static const bool ready = [] {
        zero.kind = ArrangementType::Dummy;
        zero.identifier = zero.central_atom_name + "_" + zero.composition;
        zero.eigenvectors = {Vec{1.0, 0.0, 0.0}, Vec{0.0, 1.0, 0.0}, Vec{0.0, 0.0, 1.0}};
        // Shared by every thread, so never changed after this.
        (void)zero.get_unit_vecs_to_assign();
        return true;
    }();
    (void)ready;
    return zero;
}

// Keeps pointers to the precursor and its versions, which therefore have to outlive the result.
// The versions and version_precursors lists run in parallel, and run_model looks both up with the
// same index.
PreparedModel prepare_model(const ModelPrecursor& precursor) {
    PreparedModel m;
    m.name = precursor.name;
    m.precursor = &precursor;
    for (const ModelPrecursor* version : precursor.get_degenerate_versions()) {
        m.versions.push_back(make_fit_model(*version));
        m.version_precursors.push_back(version);
    }
    return m;
}

}  // namespace kv

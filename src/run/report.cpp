/*
 * Composes the plain-text reports of one fitted arrangement: a general one with averages, hulls
 * and parameters (.out) and one that goes through it vertex by vertex (.aso). Each writer picks
 * the fits by get_reported_models, has the text built as a head followed by one separated block
 * per fit, and hands the string to write_output_file. The composing functions read the
 * arrangement, the fit and the settings record and change none of them. Coordinates are worked on
 * in Cartesian Angstrom and turned into fractional ones while they are printed. Values that cannot
 * be found are printed as "?" or NaN, so a report keeps its lines.
 */
#include "run/report.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <memory>

#include "geometry/expression.h"
#include "geometry/number_format.h"
#include "hull_voronoi/convex_hull.h"
#include "hull_voronoi/voronoi_polyhedron.h"
#include "models/library.h"
#include "models/precursor.h"
#include "record/settings.h"

namespace kv {

// Rounds first and formats afterwards, so unlike rounded_string the text is whatever repr_number
// makes of the rounded value.
std::string rounded_repr(double x, int places) {
    return repr_number(rounded_value(x, places));
}

// A type without an entry in the table is returned unchanged, so a new type still prints under its
// raw name.
std::string get_proper_type(const std::string& type) {
    for (const auto& [key, word] : DICT_PROPER_TYPES)
        if (key == type) return std::string(word);
    return type;
}

// Each part is sanitized on its own before the underscore joins them. Both reports of an
// arrangement share this name and differ in the ending that write_report appends.
std::string get_report_name(const Structure& structure, const AtomArrangement& arrangement) {
    return sanitize_name_part(structure.abbreviated_file_name) + "_" +
           sanitize_name_part(arrangement.central_atom_name);
}

// Chooses the atom list that the vertex indices of a fit refer to: the full list when the model
// has an atom at its centre or a molecule was fitted with its central atoms, otherwise the
// ligands. A fit without a model counts as not atom centred. The span owns nothing, so the
// arrangement must outlive it and keep its lists unchanged.
std::span<const ArrangementAtom> get_fitted_atoms(const AtomArrangement& arrangement,
                                                  const ModelFit& fit) {
    const bool atom_centered = fit.model && fit.model->atom_centered;
    if (atom_centered ||
        (arrangement.kind == ArrangementType::Molecule && arrangement.fits_include_central_atoms))
        return arrangement.atom_data;
    return arrangement.ligand_data;
}

bool is_cif_file_name(const std::string& file_name) {
    // Needed before the substr below: with fewer than four characters, size() - 4 would wrap
    // around to a huge position and substr would throw.
    if (file_name.size() < 4) return false;
    std::string tail = file_name.substr(file_name.size() - 4);
    // The character is taken as unsigned char because tolower is undefined for negative values,
    // which bytes outside ASCII can have as plain char.
    std::transform(tail.begin(), tail.end(), tail.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return tail == ".cif";
}

// Applies the cell matrix without any shift of origin, so it serves for positions and for
// difference vectors alike. A vector given relative to the centroid or the central atom needs that
// point's fractional coordinates added afterwards.
Vec to_fract(const AtomArrangement& arrangement, const Vec& vec_cart) {
    return multiply_matrix(vec_cart, arrangement.source.matrix_to_fract);
}

// Takes the measures of the stored polyhedron when it is present, and otherwise builds a hull
// around the Voronoi vertices. Without vertices, or when the hull cannot be constructed, both
// numbers are NaN, so the report shows the gap instead of failing.
std::pair<double, double> get_voronoi_area_and_volume(const AtomArrangement& arrangement) {
    if (const VoronoiPolyhedron* polyhedron = arrangement.voronoi_polyhedron.get();
        polyhedron && polyhedron->is_present())
        return {polyhedron->surface_area, polyhedron->volume};
    const auto& vertices = arrangement.voronoi_vertices_around_central_atom;
    if (vertices.empty()) return {NAN, NAN};
    try {
        const ConvexHull hull(vertices, true);
        return {hull.surface_area, hull.volume};
    } catch (const ConstructionFailure&) {
        return {NAN, NAN};
    }
}

// Turns the stored indices into pointers, in their stored order. An index outside model_objects is
// dropped silently. The pointers lead into that vector, so they become invalid when it is resized
// or the arrangement is destroyed.
std::vector<const ModelFit*> get_reported_models(const AtomArrangement& arrangement) {
    std::vector<const ModelFit*> models;
    for (int index : arrangement.models_to_write_home_about)
        if (index >= 0 && index < static_cast<int>(arrangement.model_objects.size()))
            models.push_back(&arrangement.model_objects[index]);
    return models;
}

// Gives the point group as the precursor stores it unless the settings ask for "sch". In that case
// a group missing from the table becomes "?" instead of falling back to the stored symbol, so the
// two notations are not mixed in one report.
std::string get_point_group_text(const ModelFit& fit, const Value& dict_input) {
    if (!fit.precursor_object || fit.precursor_object->info.point_group.empty()) return "?";
    const std::string& point_group = fit.precursor_object->info.point_group;
    if (get_text(dict_input, "point_group_notation") != "sch") return point_group;
    for (const auto& [hm, sch] : DICT_POINT_GROUP_TO_SCH)
        if (hm == point_group) return std::string(sch);
    return "?";
}

namespace {

const std::string ANGSTROM = " Angstrom";

// Parameter types ending in "phi" are angles, kept in radians and printed in degrees; the others
// are printed as lengths in Angstrom. The size test comes first because compare throws when its
// start, size() - 3, has wrapped around for a shorter name.
bool is_turn_type(const std::string& type) {
    return type.size() >= 3 && type.compare(type.size() - 3, 3, "phi") == 0;
}

// Adding 0.0 turns a negative zero, left by products with zero components, into 0.0.
std::string vec5(const Vec& v) {
    return rounded_vec_string({v[0] + 0.0, v[1] + 0.0, v[2] + 0.0}, 5);
}
std::string num3(double x) {
    return rounded_string(x + 0.0, 3);
}
std::string num5(double x) {
    return rounded_string(x + 0.0, 5);
}

std::vector<double> lengths(const std::vector<Vec>& vecs) {
    std::vector<double> out;
    out.reserve(vecs.size());
    for (const Vec& v : vecs) out.push_back(get_length(v));
    return out;
}

std::string avg_line(const std::string& what, const std::vector<double>& values) {
    const auto [mean, deviation] = get_avg_with_std_deviation(values);
    return "avg distance " + what + ": " + num5(mean) + ANGSTROM +
           " | standard deviation thereof: " + num5(deviation) + ANGSTROM + "\n";
}

std::string hull_line(const std::string& what, double area, double volume) {
    return what + ": surface area = " + num3(area) + " Angstrom\u00b2 | volume = " + num3(volume) +
           " Angstrom\u00b3\n";
}

// An arrangement without a stored hull still gets its line, filled from a default HullMeasures.
std::string real_hull_line(const AtomArrangement& arrangement) {
    const HullMeasures hull = arrangement.real_hull.value_or(HullMeasures{});
    return hull_line("convex hull atoms", hull.surface_area, hull.volume);
}

// With several central atoms the first one stands for the centre; with none, the centroid takes
// its place, so callers need no check for an empty list.
Vec get_central_cart(const AtomArrangement& arrangement) {
    return arrangement.central_data.empty() ? arrangement.coordinates_fitted_centroid_cart
                                            : arrangement.central_data.front().vec_cart;
}

std::string central_atom_line(const AtomArrangement& arrangement) {
    return "central atom: " + arrangement.central_atom_name +
           " | coordinates: " + vec5(to_fract(arrangement, get_central_cart(arrangement))) + "\n";
}

std::string centroid_line(const AtomArrangement& arrangement) {
    return "centroid: " + vec5(arrangement.coordinates_fitted_centroid_fract) + "\n";
}

std::string general_molecule_part(const AtomArrangement& arrangement) {
    return "composition: " + arrangement.composition + "\n" +
           "number of vertices: " + std::to_string(arrangement.n_atoms_to_fit) + "\n" +
           real_hull_line(arrangement) + centroid_line(arrangement) +
           avg_line("fitted atoms from centroid", lengths(arrangement.vecs_to_fit));
}

std::string general_coordination_part(const AtomArrangement& arrangement, const Value& dict_input) {
    // When the central atom is fitted too, n_atoms_to_fit counts it, and it is no ligand: 7 fitted
    // atoms then give the coordination number 6.
    const int count = get_flag(dict_input, "fit_includes_central_atoms")
                          ? arrangement.n_atoms_to_fit - 1
                          : arrangement.n_atoms_to_fit;
    const Vec central = get_central_cart(arrangement);
    // These distances start at the central atom itself, while the line before them in the report
    // measures from the centroid; the two differ as soon as the centre is displaced.
    std::vector<double> from_central;
    for (const ArrangementAtom& atom : arrangement.ligand_data)
        from_central.push_back(get_distance(atom.vec_cart, central));
    return central_atom_line(arrangement) + "coordination number: " + std::to_string(count) + "\n" +
           real_hull_line(arrangement) + centroid_line(arrangement) +
           avg_line("ligands from centroid", lengths(arrangement.get_vecs_to_assign())) +
           avg_line("ligands from central atom", from_central);
}

// Here n_atoms_to_fit counts Voronoi vertices, not neighbours, so the coordination number has to
// come from the size of ligand_data.
std::string general_voronoi_part(const AtomArrangement& arrangement) {
    const auto [area, volume] = get_voronoi_area_and_volume(arrangement);
    return central_atom_line(arrangement) +
           "coordination number: " + std::to_string(arrangement.ligand_data.size()) +
           " | number of Voronoi vertices: " + std::to_string(arrangement.n_atoms_to_fit) + "\n" +
           real_hull_line(arrangement) + hull_line("voronoi polyhedron", area, volume) +
           centroid_line(arrangement) +
           avg_line("voronoi vertices from centroid", lengths(arrangement.get_vecs_to_assign())) +
           avg_line("voronoi vertices from central atom",
                    lengths(arrangement.voronoi_vertices_around_central_atom));
}

std::string shape_measure_line(const AtomArrangement& arrangement, const Value& dict_input) {
    const bool delta = get_text(dict_input, "fit_metric") == "delta";
    const std::string m = delta ? "delta" : "S";
    // The arrangement stores deltas, and S is derived from them as 0.01 * d * d: a delta of 10
    // prints as S = 1.00000, a delta of 5 as 0.25000.
    const auto value = [&](double d) { return num5(delta ? d : 0.01 * d * d); };
    return m + "(linear) = " + value(arrangement.delta_linear) + " | " + m +
           "(planar) = " + value(arrangement.delta_planar) + " | " + m +
           "(spherical) = " + value(arrangement.delta_spherical);
}

std::string separator() {
    return "\n" + std::string(SEPARATOR_WIDTH, '_') + "\n\n";
}

std::string model_line(const ModelFit& fit, const Value& dict_input) {
    return "model: " + fit.name + " | point group: " + get_point_group_text(fit, dict_input) + "\n";
}

const OrderedMap<OrderedMap<std::string>>& get_constrained(const ModelFit& fit) {
    // Static because the function returns a reference: an empty map local to the call would be
    // gone before the caller could look into it.
    static const OrderedMap<OrderedMap<std::string>> none;
    return fit.precursor_object ? fit.precursor_object->dict_constrained_parameters : none;
}

// Writes one line per parameter type, leaving out type "b" and the names found in the precursor's
// constrained map, as constrained_parameter_lines deals with those. A type with nothing left gets
// no line at all. A fit without a model gives an empty text.
std::string free_parameter_lines(const ModelFit& fit) {
    if (!fit.model) return "";
    const auto& constrained = get_constrained(fit);
    std::string out;
    for (const auto& [type, parameters] : fit.get_dict_parameters()) {
        if (type == "b" || parameters.empty()) continue;
        const OrderedMap<std::string>* bound = constrained.find(type);
        const bool turn = is_turn_type(type);
        std::string entries;
        for (const auto& [name, value] : parameters) {
            if (bound && bound->contains(name)) continue;
            if (!entries.empty()) entries += ", ";
            entries += name + " = " + num5(turn ? deg(value) : value) + (turn ? " deg" : ANGSTROM);
        }
        if (!entries.empty()) out += "    " + type + "-type: " + entries + "\n";
    }
    return out;
}

// Writes three groups: the bundle variables with domain, start and optimized value, the auxiliary
// expressions, and the parameters bound to expressions. The result is empty, heading included,
// when the fit has no precursor, no bundles or no model.
std::string constrained_parameter_lines(const ModelFit& fit) {
    const ModelPrecursor* precursor = fit.precursor_object;
    if (!precursor || precursor->dict_bundles.empty() || !fit.model) return "";
    // This copy has to live until the end of the function, because found and b below refer into
    // it.
    const auto dict_parameters = fit.get_dict_parameters();
    static const OrderedMap<double> no_values;
    const OrderedMap<double>* found = dict_parameters.find("b");
    const OrderedMap<double>& b = found ? *found : no_values;
    // A name without an entry in the "b" group yields NaN, which is printed in place of a value.
    const auto b_value = [&](const std::string& name) {
        const double* v = b.find(name);
        return v ? *v : NAN;
    };
    std::string out = "\nconstrained parameters:\n";
    for (const auto& [variable, expressions] : precursor->dict_bundles) {
        const BundleDomain* domain = precursor->info.bundle_domains.find(variable);
        // A variable without a declared domain still gets its line, with NaN for both bounds and
        // the initial value.
        const BundleDomain d = domain ? *domain : BundleDomain{NAN, NAN, NAN};
        out += "    variable: " + variable + " | domain: " + rounded_repr(d.lower, 5) +
               " <= " + variable + " <= " + rounded_repr(d.upper, 5) +
               " | initial value: " + rounded_repr(d.init, 5) +
               " | optimized value: " + num5(b_value(variable)) + "\n";
    }
    // The auxiliary expressions are evaluated with the values of the "b" group. Their results are
    // not added to this list, so the order of the auxiliaries does not matter.
    ExpressionVariables variables;
    for (const auto& [name, value] : b) variables.emplace_back(name, value);
    for (const auto& [name, expression] : precursor->info.bundle_aux) {
        double value = NAN;
        try {
            // An expression that cannot be evaluated leaves the value at NaN; its line is still
            // written and shows the expression, and the rest of the report goes on.
            value = parse_math(expression, variables);
        } catch (const ExpressionError&) {
        }
        out += "    auxiliary: " + name + " = " + expression + " = " + repr_number(value) + "\n";
    }
    // A parameter can occur under more than one type, or with a leading minus as well as without.
    // The sign is stripped before the comparison, so "x" followed by "-x" gives one line, and the
    // first occurrence decides which expression and unit are shown.
    std::vector<std::string> seen;
    for (const auto& [type, parameters] : precursor->dict_constrained_parameters) {
        const bool turn = is_turn_type(type);
        for (const auto& [raw_name, expression] : parameters) {
            const std::string name =
                !raw_name.empty() && raw_name[0] == '-' ? raw_name.substr(1) : raw_name;
            if (std::find(seen.begin(), seen.end(), name) != seen.end()) continue;
            seen.push_back(name);
            const double value = b_value(name);
            out += "        " + name + " = " + expression + " = " +
                   (turn ? num3(deg(value)) + " deg" : num5(value) + ANGSTROM) + "\n";
        }
    }
    return out;
}

// How positions of a model block are printed: fractional in the cell for CIF structures,
// Cartesian about the centroid otherwise.
struct BlockFrame {
    // Held by reference, so a frame must not outlive its arrangement.
    const AtomArrangement& arrangement;
    bool fractional;
    // Expects a position relative to the centroid. The fractional form adds the centroid to get
    // the place in the cell; the Cartesian form stays relative to it.
    Vec point(const Vec& x) const {
        return fractional ? add_vec(to_fract(arrangement, x),
                                    arrangement.coordinates_fitted_centroid_fract)
                          : x;
    }
    // Components and differences have no origin, so the centroid is not added here; adding it
    // would shift them by its position.
    Vec difference(const Vec& x) const { return fractional ? to_fract(arrangement, x) : x; }
};

// Names the atom or Voronoi vertex matched to a model vertex, where index counts from 0 in the
// list from get_fitted_atoms. An index outside that list, such as the -1 passed for an unmatched
// vertex, gives the name "?".
std::string vertex_label(const AtomArrangement& arrangement, const ModelFit& fit, int index) {
    const auto& atoms = get_fitted_atoms(arrangement, fit);
    const std::string name =
        index >= 0 && index < static_cast<int>(atoms.size()) ? atoms[index].name : "?";
    const std::string number = std::to_string(index + 1);
    if (arrangement.kind == ArrangementType::Voronoi) return "Vor" + number + ":";
    if (arrangement.kind != ArrangementType::Molecule) return "Lig" + number + ": " + name;
    if (arrangement.n_central_atoms == 0) return "A" + number + ": " + name;
    if (!arrangement.fits_include_central_atoms) return "Lig" + number + ": " + name;
    if (index < arrangement.n_central_atoms) return "A" + number + ": " + name;
    // The central atoms come first in the fitted list, so their number is taken off to let the
    // ligands start at 1 again: with 2 central atoms, index 1 is A2 and index 2 is Lig1.
    return "Lig" + std::to_string(index + 1 - arrangement.n_central_atoms) + ": " + name;
}

// Compares a real vertex r with its model vertex m, both Cartesian and relative to the centroid.
// Magnitudes and angles are computed from these vectors; the frame affects the printed coordinates
// alone, since lengths taken from fractional coordinates would not be in Angstrom.
std::string vertex_pair_lines(const BlockFrame& frame, const Vec& axis, const Vec& r, const Vec& m,
                              const std::string& kind) {
    // Splits r into a part along the axis and the rest, which needs an axis of unit length. For
    // the axis (0, 0, 1) and r = (1, 2, 2) the vertical part is (0, 0, 2) with magnitude 2, and
    // the horizontal part is (1, 2, 0) with magnitude 2.23607.
    const Vec v = scale(axis, dot(r, axis));
    const Vec h = diff(r, v);
    const Vec shown_r = frame.point(r);
    const Vec shown_m = frame.point(m);
    // A vertex lying on the centroid has no direction to normalize, so the x direction stands in
    // for it.
    Vec reference{1.0, 0.0, 0.0};
    if (get_length(r) > 0.0) reference = unit(r);
    double phi = get_dihedral_angle(m, reference, axis);
    // Folds a full-turn angle to the shorter way round, so the sense of rotation is lost: 350
    // degrees is reported as 10.
    if (phi > PI) phi = 2.0 * PI - phi;
    return "    " + kind + " coordinates: " + vec5(shown_r) +
           " | matching model vertex: " + vec5(shown_m) + "\n" +
           "    vertical component: " + vec5(frame.difference(v)) +
           " | magnitude: " + num5(get_length(v)) + ANGSTROM + "\n" +
           "    horizontal component: " + vec5(frame.difference(h)) +
           " | magnitude: " + num5(get_length(h)) + ANGSTROM + "\n" + "    vector from " + kind +
           " to model vertex: " + vec5(diff(shown_m, shown_r)) +
           " | magnitude: " + num3(100.0 * get_distance(m, r)) + " pm\n" +
           "    radial difference: " + num3(100.0 * (get_length(m) - get_length(r))) +
           " pm | angular difference: " + num3(deg(get_angle(r, m))) +
           " deg | phi difference: " + num3(deg(phi)) +
           " deg | theta difference: " + num3(deg(get_angle(m, axis) - get_angle(r, axis))) +
           " deg\n";
}

// The line begins with its newline and does not end with one, so the caller has to close the list
// with a newline of its own. The distance is passed in because callers obtain it in different
// ways.
std::string atom_line(const std::string& label, const AtomArrangement& arrangement,
                      const ArrangementAtom& atom, double distance) {
    return "\n    " + label + ": " + atom.name +
           " | coordinates: " + vec5(to_fract(arrangement, atom.vec_cart)) +
           " | distance from centroid = " + num5(distance) + ANGSTROM;
}

std::string atom_specific_head(const AtomArrangement& arrangement) {
    const Vec& centroid = arrangement.coordinates_fitted_centroid_cart;
    std::string out;
    if (arrangement.kind == ArrangementType::Molecule) {
        out += "composition: " + arrangement.composition + "\n" +
               "number of vertices: " + std::to_string(arrangement.n_atoms_to_fit) + "\n" +
               centroid_line(arrangement);
    } else {
        // The printed vector is a difference of fractional coordinates, whereas its length in pm
        // comes from the stored Cartesian vector.
        const Vec central = to_fract(arrangement, get_central_cart(arrangement));
        out += central_atom_line(arrangement) + centroid_line(arrangement) +
               "vector from centroid to central atom: " +
               vec5(diff(central, arrangement.coordinates_fitted_centroid_fract)) +
               " | distance centroid from central atom: " +
               num3(100.0 * get_length(arrangement.vec_from_centroid_to_central_atom)) + " pm\n";
    }
    const bool molecule = arrangement.kind == ArrangementType::Molecule;
    if (molecule && arrangement.n_central_atoms > 0) {
        out += "\natoms in central molecule:";
        for (size_t k = 0; k < arrangement.central_data.size(); ++k) {
            const ArrangementAtom& atom = arrangement.central_data[k];
            out += atom_line("A" + std::to_string(k + 1), arrangement, atom,
                             get_distance(atom.vec_cart, centroid));
        }
        out += "\n";
    }
    // A molecule without central atoms has its atoms in ligand_data, and they are labelled A1, A2
    // and so on. In the other cases the same list is printed as ligands, for a molecule after the
    // block of its central atoms.
    if (molecule && arrangement.n_central_atoms == 0) {
        out += "\natoms in molecule:";
        for (size_t k = 0; k < arrangement.ligand_data.size(); ++k) {
            const double distance =
                k < arrangement.vecs_to_fit.size()
                    ? get_length(arrangement.vecs_to_fit[k])
                    : get_distance(arrangement.ligand_data[k].vec_cart, centroid);
            out += atom_line("A" + std::to_string(k + 1), arrangement, arrangement.ligand_data[k],
                             distance);
        }
    } else {
        out += "\nligand atoms:";
        for (size_t k = 0; k < arrangement.ligand_data.size(); ++k) {
            const ArrangementAtom& atom = arrangement.ligand_data[k];
            out += atom_line("Lig" + std::to_string(k + 1), arrangement, atom,
                             get_distance(atom.vec_cart, centroid));
        }
    }
    out += "\n";
    if (arrangement.kind == ArrangementType::Voronoi) {
        out += "\nVoronoi vertices:\n";
        // The Voronoi vertices are stored relative to the central atom, so its fractional position
        // is added for the coordinates, while the plain length of each vector is its distance from
        // that atom.
        const Vec central = to_fract(arrangement, get_central_cart(arrangement));
        const auto& vertices = arrangement.voronoi_vertices_around_central_atom;
        for (size_t k = 0; k < vertices.size(); ++k)
            out += "    Vor" + std::to_string(k + 1) +
                   " | coordinates: " + vec5(add_vec(to_fract(arrangement, vertices[k]), central)) +
                   " | distance from central_atom = " + num5(get_length(vertices[k])) + ANGSTROM +
                   "\n";
    }
    return out;
}

}  // namespace

// Writes the block of one fit. Callers must make sure that at least two atoms are fitted, as
// get_general_output does, because the averages below divide by n or n - 1.
std::string get_general_output_text(const AtomArrangement& arrangement, const ModelFit& fit,
                                    const Value& dict_input) {
    const int n = arrangement.n_atoms_to_fit;
    double model_lengths = 0.0, real_lengths = 0.0;
    for (const Vec& m : fit.belts_model) model_lengths += get_length(m);
    for (const Vec& r : fit.belts_real) real_lengths += get_length(r);
    std::vector<double> pair_distances;
    // Vertex k of the model belongs to entry k of the real ones; should the lists differ in
    // length, the surplus is left out.
    for (size_t k = 0; k < fit.belts_model.size() && k < fit.belts_real.size(); ++k)
        pair_distances.push_back(100.0 * get_distance(fit.belts_model[k], fit.belts_real[k]));
    // The central atom is not part of the belts, so its pair is added here. Its deviation is its
    // distance from the centroid, which amounts to the model's central atom sitting exactly there.
    if (fit.central_atom_is_fitted)
        pair_distances.push_back(100.0 * get_length(arrangement.vec_from_centroid_to_central_atom));
    const auto [pair_mean, pair_deviation] = get_avg_with_std_deviation(pair_distances);
    const ConvexHull& hull = fit.model_hull ? *fit.model_hull : ZERO_HULL;

    std::string out = model_line(fit, dict_input);
    out +=
        "delta = " + num3(fit.delta) + " | CSM-type: S = " + num5(fit.get_shape_measure()) + "\n";
    out += hull_line("convex hull", hull.surface_area, hull.volume);
    if (fit.central_atom_is_fitted) {
        // n includes the fitted central atom, but the sums run over the belts, which do not: with
        // 7 fitted atoms the lengths are divided by 6.
        out += "avg distance model vertices to model centroid: " + num5(model_lengths / (n - 1)) +
               ANGSTROM +
               " | avg distance ligands to model centroid: " + num5(real_lengths / (n - 1)) +
               ANGSTROM;
    } else {
        const std::string what = arrangement.kind == ArrangementType::Voronoi ? "voronoi" : "atoms";
        out += "avg distance model vertices to model centroid: " + num5(model_lengths / n) +
               ANGSTROM + " | avg distance " + what +
               " to model centroid: " + num5(real_lengths / n) + ANGSTROM;
    }
    out += "\navg distance real-model vertex pairs: " + num3(pair_mean) +
           " pm | standard deviation thereof: " + num3(pair_deviation) + " pm\n";
    out += "avg radial difference: " + num3(100.0 * fit.avg_difference_radial) +
           " pm | avg angular difference: " + num3(fit.avg_difference_angular) + " deg\n";
    out += "\nmodel constructor:\n";
    if (fit.precursor_object && fit.precursor_object->belt_dicts.is_collection())
        for (const Value& belt : fit.precursor_object->belt_dicts.items())
            out += "    " + to_text(belt) + "\n";
    out += "\nfree parameters: \n" + free_parameter_lines(fit);
    out += constrained_parameter_lines(fit);
    return out;
}

std::string get_atom_specific_output_text(const AtomArrangement& arrangement, const ModelFit& fit,
                                          const Value& dict_input) {
    const Vec& axis = fit.model_axis;
    const Vec axis_fract = to_fract(arrangement, axis);
    // The unit axis loses its length when converted to fractional coordinates, so it is normalized
    // again for printing. A zero vector is left as it is, since it cannot be normalized. The
    // comparisons below keep using the Cartesian axis.
    const Vec shown_axis = get_length(axis_fract) > 0.0 ? unit(axis_fract) : axis_fract;
    const std::string symmetry = fit.precursor_object && !fit.precursor_object->info.axis.empty()
                                     ? fit.precursor_object->info.axis
                                     : "?";
    std::string out = model_line(fit, dict_input);
    out += "model axis: " + vec5(shown_axis) + " | model symmetry in this direction: " + symmetry +
           "\n\n";
    // The ending of the source file name decides whether the positions are printed as fractional
    // or as Cartesian coordinates.
    const BlockFrame frame{arrangement, is_cif_file_name(arrangement.source.file_name)};
    const std::string kind =
        arrangement.kind == ArrangementType::Voronoi ? "Voronoi vertex" : "atom";
    for (size_t k = 0; k < fit.belts_model.size() && k < fit.belts_real.size(); ++k) {
        // map_belts leads from the model vertex to the index of its matched atom. A vertex beyond
        // the end of the map gets -1, which vertex_label shows as "?", and its geometry is still
        // printed.
        const int index = k < fit.map_belts.size() ? fit.map_belts[k] : -1;
        out += "model vertex " + std::to_string(k + 1) + " -- " +
               vertex_label(arrangement, fit, index) + "\n";
        out += vertex_pair_lines(frame, axis, fit.belts_real[k], fit.belts_model[k], kind);
    }
    return out;
}

std::string get_general_output(const AtomArrangement& arrangement,
                               const std::vector<const ModelFit*>& models,
                               const Value& dict_input) {
    // Fewer than two atoms give an empty text, which also keeps the n - 1 in the blocks of the
    // fits above zero. The pointers in models are dereferenced without a test, so none may be
    // null.
    if (arrangement.n_atoms_to_fit < 2) return "";
    std::string out =
        "type: " + get_proper_type(std::string(arrangement_type_text(arrangement.kind))) + "\n";
    if (arrangement.kind == ArrangementType::Molecule)
        out += general_molecule_part(arrangement);
    else if (arrangement.kind == ArrangementType::Voronoi)
        out += general_voronoi_part(arrangement);
    else
        out += general_coordination_part(arrangement, dict_input);
    out += shape_measure_line(arrangement, dict_input);
    // The newline in front ends the line of shape measures, which comes without one. The whole
    // settings record follows, so the report shows what it was made with.
    out += "\ninstructions:\n    " + to_text(dict_input) + "\n";
    for (const ModelFit* fit : models)
        out += separator() + get_general_output_text(arrangement, *fit, dict_input);
    return out;
}

std::string get_atom_specific_output(const AtomArrangement& arrangement,
                                     const std::vector<const ModelFit*>& models,
                                     const Value& dict_input) {
    if (arrangement.n_atoms_to_fit < 2) return "";
    std::string out =
        "type: " + get_proper_type(std::string(arrangement_type_text(arrangement.kind))) + "\n";
    out += atom_specific_head(arrangement);
    for (const ModelFit* fit : models)
        out += separator() + get_atom_specific_output_text(arrangement, *fit, dict_input);
    return out;
}

namespace {

// Repeats the limit of two atoms because the composers return an empty text below it, and no file
// should be made from that. The result is true when the file was actually written; every other
// WriteResult counts as false.
bool write_report(const Structure& structure, const AtomArrangement& arrangement,
                  OutputContext& context, const std::string& ending, const std::string& text) {
    if (arrangement.n_atoms_to_fit < 2) return false;
    const std::string name = get_report_name(structure, arrangement);
    // The path is plain concatenation, so context.folder has to end with its own separator.
    return write_output_file(context, name, ending, text, context.folder + name + ending) ==
           WriteResult::written;
}

}  // namespace

// The text is composed before write_report checks the number of atoms; for too few atoms the
// composer has already returned early with an empty string.
bool write_general_output(const Structure& structure, const AtomArrangement& arrangement,
                          OutputContext& context) {
    return write_report(
        structure, arrangement, context, ".out",
        get_general_output(arrangement, get_reported_models(arrangement), context.dict_input));
}

bool write_atom_specific_output(const Structure& structure, const AtomArrangement& arrangement,
                                OutputContext& context) {
    return write_report(structure, arrangement, context, ".aso",
                        get_atom_specific_output(arrangement, get_reported_models(arrangement),
                                                 context.dict_input));
}

}  // namespace kv

// Shared pieces of the fitting tests: a few model records written out here (the ideal shapes the
// tests compare), a set of prepared models, arrangements built from plain point lists, rigid
// motions, and a brute-force shape measure over all pairings.
#pragma once

#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "../models/given_blueprints.h"
#include "fitting/atom_arrangement.h"
#include "models/blueprint.h"
#include "models/precursor.h"
#include "record/settings.h"
#include "record/warnings.h"

namespace kv::testing {

// Ideal shapes used as references, on the unit sphere, axis along z.
inline const std::map<std::string, std::string>& extra_blueprint_lines() {
    // Built on the first call and shared by every later one, so the returned reference stays valid
    // for the whole test run. The lookup goes by map key, so a key must repeat the name inside its
    // record, leading '>' included.
    static const std::map<std::string, std::string> lines{
        {">square",
         "('>square', {'tags': ('#rigid',), 'shape_type': 'regular', 'point_group': '4/mmm', "
         "'axis': '4/m', 'variable_count': 1}, ({'n': 4, 'h_init': 0.0, 'sc': 'sc1'},))"},
        {">regular_hexagon",
         "('>regular_hexagon', {'tags': ('#rigid',), 'shape_type': 'regular', 'point_group': "
         "'6/mmm', 'axis': '6/m', 'variable_count': 1}, ({'n': 6, 'h_init': 0.0, 'sc': "
         "'sc1'},))"},
        {">tetrahedron",
         "('>tetrahedron', {'tags': ('#rigid',), 'shape_type': 'spherical', 'n_assignments': 1, "
         "'point_group': '-43m', 'axis': '3', 'variable_count': 1}, ({'n': 1, 'h_init': 1.0, "
         "'w_init': 0.0, 'sc': 'sc1'}, {'n': 3, 'h_init': -0.3333333333333333, 'w_init': "
         "0.9428090415820634, 'sc': 'sc1'}))"},
        {">equilateral_trigonal_prism",
         "('>equilateral_trigonal_prism', {'tags': ('#rigid',), 'shape_type': 'spherical', "
         "'point_group': '-6m2', 'axis': '-6', 'variable_count': 1}, ({'n': 3, 'h_init': "
         "0.6546536707079771, 'w_init': 0.7559289460184545, 'sc': 'sc1'}, {'n': 3, 'h_init': "
         "-0.6546536707079771, 'w_init': 0.7559289460184545, 'sc': 'sc1'}))"},
        {">cube",
         "('>cube', {'tags': ('#rigid',), 'shape_type': 'spherical', 'point_group': 'm-3m', "
         "'axis': '4/m', 'variable_count': 1}, ({'n': 4, 'h_init': 0.5773502691896257, "
         "'w_init': 0.816496580927726, 'sc': 'sc1'}, {'n': 4, 'h_init': -0.5773502691896257, "
         "'w_init': 0.816496580927726, 'sc': 'sc1'}))"},
        {">equilateral_tetragonal_antiprism",
         "('>equilateral_tetragonal_antiprism', {'tags': ('#rigid',), 'shape_type': "
         "'spherical', 'point_group': '-82m', 'axis': '-8', 'variable_count': 1}, ({'n': 4, "
         "'h_init': 0.5110810845293938, 'w_init': 0.859532503769496, 'sc': 'sc1'}, {'n': 4, "
         "'h_init': -0.5110810845293938, 'w_init': 0.859532503769496, 'phi_init': "
         "'staggered', 'sc': 'sc1'}))"},
        {">tetragonal_bipyramid",
         "('>tetragonal_bipyramid', {'tags': ('#dynamic',), 'shape_type': 'spherical', "
         "'point_group': '4/mmm', 'axis': '4/m', 'variable_count': 2}, ({'n': 1, 'w_init': "
         "0.0, 'h': 'h1'}, {'n': 4, 'h_init': 0.0, 'w': 'w1'}, {'n': 1, 'h_init': -1.0, "
         "'w_init': 0.0, 'h': '-h1'}))"},
        {">trigonal_prism",
         "('>trigonal_prism', {'tags': ('#dynamic',), 'shape_type': 'spherical', "
         "'point_group': '-6m2', 'axis': '-6', 'variable_count': 2}, ({'n': 3, 'h': 'h1', 'w': "
         "'w1'}, {'n': 3, 'h_init': -1.0, 'h': '-h1', 'w': 'w1'}))"},
        {">twisted_trigonal_prism",
         "('>twisted_trigonal_prism', {'tags': ('#dynamic',), 'shape_type': 'spherical', "
         "'point_group': '32', 'axis': '3', 'variable_count': 3}, ({'n': 3, 'h': 'h1', 'w': "
         "'w1', 'phi': 'phi1'}, {'n': 3, 'h_init': -1.0, 'h': '-h1', 'w': 'w1', 'phi': "
         "'-phi1'}))"},
        {">linear_triple",
         "('>linear_triple', {'tags': ('#dynamic',), 'shape_type': 'linear', "
         "'point_group': '[inf]/mmm', 'axis': '[inf]/m', 'variable_count': 1}, ({'n': 1, "
         "'w_init': 0.0, 'h': 'h1'}, {'n': 1, 'h_init': 0.0, 'w_init': 0.0}, {'n': 1, 'h_init': "
         "-1.0, 'w_init': 0.0, 'h': '-h1'}))"},
        {">capped_axis",
         "('>capped_axis', {'tags': ('#dynamic',), 'point_group': '4mm', 'axis': '4', "
         "'variable_count': 2}, ({'n': 1, 'w_init': 0.0, 'h': 'h1', 'w': 'w9'}, {'n': 4, "
         "'h_init': -0.25, 'h': 'h*', 'w': 'w1'}))"},
    };
    return lines;
}

// Records written out above win over given_blueprint, so adding one under a name that exists in
// both places changes what every test asking for that name gets. The text is parsed anew on each
// call, and the caller owns the result.
inline Blueprint test_blueprint(const std::string& name) {
    const auto& lines = extra_blueprint_lines();
    const auto it = lines.find(name);
    return it != lines.end() ? parse_blueprint(it->second) : given_blueprint(name);
}

// Prepared models of a test, kept alive together with their precursors.
struct ModelSet {
    // Held by pointer so that a precursor keeps its address while the vector grows, and declared
    // before the models so that it is destroyed after them. The unique pointers also make a set
    // impossible to copy.
    std::vector<std::unique_ptr<ModelPrecursor>> precursors;
    PreparedModels models;
    // Keyed by vertex count, as the constructor fills it; make_arrangement hands it to the
    // arrangement.
    SelectedLibrary library;

    explicit ModelSet(const std::vector<std::string>& names) {
        for (const std::string& name : names) {
            Blueprint b = test_blueprint(name);
            precursors.push_back(std::make_unique<ModelPrecursor>(b));
            // Refers to the stored precursor, not to a local, so what is prepared from it can
            // outlive this loop pass.
            const ModelPrecursor& p = *precursors.back();
            models.emplace(name, prepare_model(p));
            // The vertex count is summed over the belts: a prism with two belts of three is filed
            // under 6.
            long long n = 0;
            for (const auto& belt : p.prototype) n += static_cast<long long>(belt.size());
            library[n].push_back({name, p.info.atom_centered, p.info.mol_exclusive});
        }
    }
    // Gives the first version of a model, while prepared() gives all of them, which is what
    // run_model takes. Both references last no longer than the set.
    const FitModel& model(const std::string& name) const {
        return models.at(name).versions.front();
    }
    const PreparedModel& prepared(const std::string& name) const { return models.at(name); }
};

// Settings and warnings of a test run.
struct RunRecords {
    Value dict_input = create_dict_input();
    // The arrangement's constructor and the tests' calls to run_model are given this same
    // catalogue, so a fresh RunRecords per case keeps cases apart.
    Value dict_warnings = create_warning_catalogue();
};

// An arrangement of ligands around a central atom (the central atom first); `type` as in a run.
inline std::unique_ptr<AtomArrangement> make_arrangement(
    RunRecords& run, const ModelSet& set, const std::vector<Vec>& ligands,
    const Vec& central = {0.0, 0.0, 0.0}, ArrangementType type = ArrangementType::Coordination) {
    // The central atom takes index 0, so ligand i becomes atom i + 1 and is labelled from O1
    // upwards. A caller that shifts the ligands has to pass the same shift as `central`, or the
    // centre stays at the origin.
    std::vector<ArrangementAtom> atoms{{"Fe1", "Fe", central}};
    for (size_t i = 0; i < ligands.size(); ++i)
        atoms.push_back({"O" + std::to_string(i + 1), "O", ligands[i]});
    return std::make_unique<AtomArrangement>(ArrangementSource{"test.cif"}, std::move(atoms), 1,
                                             type, run.dict_input, run.dict_warnings, set.library);
}

// Joins the belts in order, so a vertex's index is its place in its belt plus the sizes of the
// belts before it.
inline std::vector<Vec> flatten(const std::vector<std::vector<Vec>>& belts) {
    std::vector<Vec> out;
    for (const auto& b : belts) out.insert(out.end(), b.begin(), b.end());
    return out;
}

// A proper rotation about a skew axis.
inline Mat skew_rotation(double angle = 0.7) {
    // The axis as written has length of about 0.99, hence the call to unit. It lies along no
    // coordinate axis, so x, y and z all get mixed.
    return get_rotation_matrix(unit(Vec{0.3, -0.5, 0.8}), angle);
}

// Rotates, then scales, then shifts, so the shift is not multiplied by the factor: with factor 2
// and shift (1, 2, -0.5), a point at the origin lands exactly on (1, 2, -0.5). Order and count of
// the points are kept.
inline std::vector<Vec> move_points(const std::vector<Vec>& points, const Mat& rotation,
                                    double factor = 1.0, const Vec& shift = {0.0, 0.0, 0.0}) {
    std::vector<Vec> out;
    for (const Vec& p : points)
        out.push_back(add_vec(scale(multiply_matrix(p, rotation), factor), shift));
    return out;
}

inline std::vector<Vec> centered(std::vector<Vec> points) {
    // Taken before the loop, which overwrites the points it is computed from. The argument is a
    // copy, so the caller's list is unchanged.
    const Vec c = get_centroid(points);
    for (Vec& p : points) p = diff(p, c);
    return points;
}

// Shape measure delta of the best superposition of `model` on `real` (both taken about their
// centroids) over every pairing, every proper rotation and every scale: for each permutation the
// Kabsch rotation and the least-squares scale.
inline double brute_force_delta(std::vector<Vec> model, std::vector<Vec> real) {
    // Centring both sets settles the translation, since the least-squares shift puts one centroid
    // on the other. The sets must be equal in size, and neither may collapse to a single point,
    // because both totals serve as divisors below.
    model = centered(model);
    real = centered(real);
    double total = 0.0, model_total = 0.0;
    for (const Vec& r : real) total += get_squared_length(r);
    for (const Vec& m : model) model_total += get_squared_length(m);
    std::vector<int> perm(real.size());
    // Has to start in ascending order for next_permutation to pass through all n! pairings. The
    // cost grows accordingly: 720 decompositions for 6 points, 40320 for 8.
    std::iota(perm.begin(), perm.end(), 0);
    double best = INF;
    do {
        // Sum of the products of model vertex i with its partner real[perm[i]]; its singular
        // values give the best overlap without rotating any point.
        Eigen::Matrix3d h = Eigen::Matrix3d::Zero();
        for (size_t i = 0; i < model.size(); ++i)
            for (int r = 0; r < 3; ++r)
                for (int c = 0; c < 3; ++c) h(r, c) += model[i][r] * real[perm[i]][c];
        Eigen::JacobiSVD<Eigen::Matrix3d> svd(h, Eigen::ComputeFullU | Eigen::ComputeFullV);
        // A negative determinant means the best orthogonal map is a reflection. Singular values
        // come in descending order, so turning the sign of the last one costs least and keeps to
        // proper rotations; a chiral shape therefore does not match its mirror image.
        const double d = (svd.matrixV() * svd.matrixU().transpose()).determinant() < 0 ? -1 : 1;
        const Eigen::Vector3d s = svd.singularValues();
        const double overlap = s[0] + s[1] + d * s[2];  // max of sum r . R m
        // With scale k the squared deviation is total - 2k * overlap + k^2 * model_total, least at
        // k = overlap / model_total, which leaves this expression. If real is the model doubled
        // and model_total is 3, then total is 12, overlap is 6, and 12 - 36 / 3 = 0.
        best = std::min(best, total - overlap * overlap / model_total);
    } while (std::next_permutation(perm.begin(), perm.end()));
    // On an exact match rounding can leave `best` slightly below zero, and the clamp keeps the
    // root from becoming NaN. A remaining deviation of 0.01 of the total gives a delta of 10.
    return 100.0 * std::sqrt(std::max(best, 0.0) / total);
}

}  // namespace kv::testing

// The fit of one model: ideal and moved prototypes, a fitted central atom, swapped atoms, the
// reference turn, and the shape measure against a brute force over all pairings.
#include <gtest/gtest.h>

#include <cmath>

#include "fitting/parameter_adjustment.h"
#include "fitting_support.h"

namespace kv::testing {
namespace {

const std::vector<std::string> SIX{
    ">octahedron",         ">equilateral_trigonal_prism", ">tetragonal_bipyramid",
    ">trigonal_antiprism", ">twisted_trigonal_prism",     ">bailar_twist"};

// Throws when the name is absent, so a wrong parameter name ends the test with a clear message
// rather than reading through a null pointer. The parameters are held in a named local because the
// pointer found in them is read afterwards.
double parameter(const ModelFit& fit, const std::string& name) {
    const auto parameters = fit.get_dict_parameters();
    const double* v = find_parameter_value(parameters, name);
    if (!v) throw std::runtime_error("fit has no parameter " + name);
    return *v;
}

// A fit of `model` to the model's own prototype, moved; the atoms listed in belt order.
ModelFit fit_to_moved_prototype(const AtomArrangement& arrangement, const FitModel& model) {
    // Pairing by position is right only while the arrangement keeps the ligands in prototype
    // order, so callers must build them from the same prototype without reordering. The returned
    // fit is not yet fitted: call prepare() and then optimize() before reading its delta or
    // parameters.
    std::vector<int> indices(model.prototype.size());
    std::iota(indices.begin(), indices.end(), 0);
    return ModelFit(arrangement.view, model, arrangement.get_vecs_to_assign_uncorrected(), indices);
}

TEST(ModelFit, PerfectOctahedronStopsAtTheFirstCandidate) {
    ModelSet set({">octahedron"});
    RunRecords run;
    const std::vector<Vec> ligands =
        move_points(flatten(set.precursors[0]->prototype), skew_rotation(), 2.0, {1, 2, 3});
    auto arrangement = make_arrangement(run, set, ligands, {1, 2, 3});
    const std::vector<ModelFit> fits =
        arrangement->run_model(set.prepared(">octahedron"), run.dict_warnings);
    // A single fit means the search ended early. The check further down shows why: the first belt
    // assignment, run on its own, is already below PERFECT_FIT_DELTA.
    ASSERT_EQ(fits.size(), 1u);
    EXPECT_LT(fits[0].delta, 1e-5);
    EXPECT_NEAR(parameter(fits[0], "sc1"), 2.0, 1e-7);
    const auto candidates = arrangement->assign_to_belts(set.model(">octahedron"));
    EXPECT_LT(arrangement->run_assignment(candidates.front(), set.model(">octahedron")).delta,
              PERFECT_FIT_DELTA);
    EXPECT_DOUBLE_EQ(fits[0].delta_taxed, fits[0].delta + 1.5);
}

TEST(ModelFit, ScaledAndRotatedPrototypeFitsInOnePass) {
    ModelSet set({">octahedron"});
    RunRecords run;
    const FitModel& model = set.model(">octahedron");
    auto arrangement =
        make_arrangement(run, set, move_points(model.prototype, skew_rotation(2.1), 2.0));
    ModelFit fit = fit_to_moved_prototype(*arrangement, model);
    fit.prepare();
    fit.optimize(1);
    // One pass has to be enough here, since the pairing is already correct and only the scale and
    // rotation are unknown. Hence the much tighter bound on sc1 than in the test above.
    EXPECT_EQ(fit.loop_count, 1);
    EXPECT_NEAR(parameter(fit, "sc1"), 2.0, 1e-12);
    EXPECT_LT(fit.delta, 1e-6);
}

TEST(ModelFit, FittedCentralAtomCountsInDeltaAndShiftsTheAtoms) {
    ModelSet set({">octahedron"});
    RunRecords run;
    run.dict_input.set("fit_includes_central_atoms", true);
    const Vec c{0.1, 0.05, -0.08};
    const std::vector<Vec> ligands =
        move_points(set.model(">octahedron").prototype, skew_rotation());
    auto arrangement = make_arrangement(run, set, ligands, c);
    ASSERT_TRUE(arrangement->central_atoms_are_fitted);
    ASSERT_EQ(arrangement->n_atoms_to_fit, 7);
    const double t = arrangement->total_squared_distances_from_centroid;
    // The six ligands sum to zero, so adding the central atom at c puts the common centroid at c/7
    // and leaves the central atom c - c/7 = 6c/7 away from it.
    const Vec v = scale(c, 6.0 / 7.0);  // central atom from the centroid of all seven
    // The central atom enters with weight 6/7. With c squared at 0.0189, v squared is about
    // 0.01389 and the counted share about 0.0119.
    const double counted = get_squared_length(v) * 6.0 / 7.0;

    ModelFit fit = arrangement->run_model(set.prepared(">octahedron"), run.dict_warnings).front();
    ASSERT_TRUE(fit.central_atom_is_fitted);
    // Measured from the centroid of all seven, each ligand lies c/7 off its place in a model
    // centred on the origin, so every real-minus-model difference must be this same vector.
    const Vec shift = scale(c, -1.0 / 7.0);
    for (size_t i = 0; i < fit.belts_real.size(); ++i) {
        const Vec d = diff(fit.belts_real[i], fit.belts_model[i]);
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(d[k], shift[k], 1e-7);
    }
    // Six equal ligand shifts add 6 * 0.0189 / 49, about 0.0023, to the central share of 0.0119.
    // The sum is taken relative to the total squared distances, as a root in percent.
    const double after = 100.0 * std::sqrt((6.0 * get_squared_length(shift) + counted) / t);
    EXPECT_NEAR(fit.delta, after, 1e-6);

    ModelFit unpolished = arrangement->run_assignment(
        arrangement->assign_to_belts(set.model(">octahedron")).front(), set.model(">octahedron"));
    // Before polishing, delta holds the central share alone; the six ligand shifts enter only in
    // the polished fit.
    EXPECT_NEAR(unpolished.delta, 100.0 * std::sqrt(counted / t), 1e-6);
}

TEST(ModelFit, SwappedAtomsAreExchangedInAPassThatDoesNotCount) {
    ModelSet set({">distorted_cuboctahedron[4/m]"});
    RunRecords run;
    const FitModel& model = set.model(">distorted_cuboctahedron[4/m]");
    auto arrangement =
        make_arrangement(run, set, move_points(model.prototype, skew_rotation(), 1.5));
    // An atom of the top belt and one of the middle belt trade places.
    std::vector<Vec> reals = arrangement->get_vecs_to_assign_uncorrected();
    std::vector<int> indices(reals.size());
    std::iota(indices.begin(), indices.end(), 0);
    // Positions and indices are swapped together, so each index still names its own atom and only
    // the pairing with the model vertices is wrong.
    std::swap(reals[0], reals[4]);
    std::swap(indices[0], indices[4]);
    ModelFit fit(arrangement->view, model, reals, indices);
    // The atoms were turned by skew_rotation, so the z axis turned the same way is the true axis
    // of the moved shape. It is set before prepare().
    fit.model_axis = unit(multiply_matrix(Vec{0, 0, 1}, skew_rotation()));
    fit.prepare();
    fit.optimize(1);
    // A large delta after one pass proves the wrong pairing is still in place, so the mending must
    // happen in the next call.
    ASSERT_GT(fit.delta, 15.0);
    // The second pass swaps and does not count, so a third pass runs on the mended pairing.
    fit.optimize(2);
    EXPECT_EQ(fit.loop_count, 2);
    EXPECT_LT(fit.delta, 1e-2);
    std::vector<int> top(fit.map_belts.begin(), fit.map_belts.begin() + 4);
    std::sort(top.begin(), top.end());
    // Sorting compares only which atoms belong to the top belt, not their order around it. Index 0
    // must be back and index 4 gone.
    EXPECT_EQ(top, (std::vector<int>{0, 1, 2, 3}));
}

TEST(ModelFit, ReferenceTurnReadsZeroAfterPolishing) {
    ModelSet set({">distorted_cuboctahedron[4/m]"});
    RunRecords run;
    // Outer belts turned by 0.3, the middle belt by 0.1 beyond its stagger.
    std::vector<Vec> shape;
    auto belt = [&](double h, double w, double turn) {
        for (int k = 0; k < 4; ++k)
            shape.push_back({w * std::cos(turn + k * PI / 2), w * std::sin(turn + k * PI / 2), h});
    };
    belt(0.9, 1.1, 0.3);
    belt(0.0, 1.3, PI / 4 + 0.1);
    belt(-0.9, 1.1, 0.3);
    auto arrangement =
        make_arrangement(run, set, move_points(shape, skew_rotation(), 1.0, {4, 0, 1}));
    const ModelFit fit =
        arrangement->run_model(set.prepared(">distorted_cuboctahedron[4/m]"), run.dict_warnings)
            .front();
    EXPECT_LT(fit.delta, 1e-4);
    // Compared exactly, because the reference turn must be taken up by the model's orientation and
    // not left as a small residue.
    EXPECT_EQ(parameter(fit, "phi*"), 0.0);
    // Relative to the middle belt (stagger included), up to the belts' fourfold turn; a model
    // axis pointing the other way measures the turn the other way round.
    const double phi1 = parameter(fit, "phi1");
    // The outer belts stand at 0.3 and the middle one at PI/4 + 0.1, which gives 0.2 - PI/4. The
    // remainder by PI/2 drops whole quarter turns, so equivalent readings of phi1 all come out
    // near zero.
    const double relative = std::min(std::fabs(std::remainder(phi1 - (0.2 - PI / 4), PI / 2)),
                                     std::fabs(std::remainder(phi1 - (-0.2 - PI / 4), PI / 2)));
    EXPECT_NEAR(relative, 0.0, 1e-4);
    EXPECT_NEAR(parameter(fit, "w2"), 1.3, 1e-5);
}

TEST(ModelFit, AxisVertexWithAWidthParameterStaysOnTheAxis) {
    ModelSet set({">capped_axis"});
    RunRecords run;
    const FitModel& model = set.model(">capped_axis");
    std::vector<Vec> shape = model.prototype;
    // Vertex 0 keeps its distance while the others move out by 1.2, so a uniform scale alone
    // cannot fit the shape.
    for (size_t i = 1; i < shape.size(); ++i) shape[i] = scale(shape[i], 1.2);
    auto arrangement = make_arrangement(run, set, move_points(shape, skew_rotation()));
    ModelFit fit = fit_to_moved_prototype(*arrangement, model);
    fit.prepare();
    fit.optimize(10, 2);
    EXPECT_LT(fit.delta, 1e-5);
    EXPECT_EQ(parameter(fit, "w9"), 0.0);
    // A zero cross product means the vertex is parallel to the axis. Any width given to it would
    // show up here.
    EXPECT_NEAR(get_length(cross(fit.belts_model[0], fit.model_axis)), 0.0, 1e-12);
}

struct BruteCase {
    std::string model;
    std::string shape;
};

TEST(ModelFit, RigidShapesMatchTheBestPairingOfAllPermutations) {
    // Each pair is run in both directions, since exchanging model and shape gives a different fit.
    // The two shapes of a case need equal vertex counts; eight vertices already allow 40320
    // pairings.
    const std::vector<BruteCase> cases{
        {">octahedron", ">equilateral_trigonal_prism"},
        {">equilateral_trigonal_prism", ">octahedron"},
        {">tetrahedron", ">square"},
        {">square", ">tetrahedron"},
        {">cube", ">equilateral_tetragonal_antiprism"},
        {">equilateral_tetragonal_antiprism", ">cube"},
    };
    for (const BruteCase& c : cases) {
        SCOPED_TRACE(c.model + " on " + c.shape);
        ModelSet set({c.model, c.shape});
        RunRecords run;
        const std::vector<Vec> shape =
            move_points(set.model(c.shape).prototype, skew_rotation(1.3), 1.7, {2, -1, 0.5});
        auto arrangement = make_arrangement(run, set, shape, {2, -1, 0.5});
        const double reference = brute_force_delta(set.model(c.model).prototype, shape);
        const ModelFit fit =
            arrangement->run_model(set.prepared(c.model), run.dict_warnings).front();
        // No pairing can beat the best of all pairings, so a delta below the reference would mean
        // the two measures disagree. The slack covers rounding, while the wider bound below leaves
        // room for the search to end slightly above the optimum.
        EXPECT_GE(fit.delta, reference - 1e-6);
        EXPECT_NEAR(fit.delta, reference, 1e-3);
    }
}

}  // namespace
}  // namespace kv::testing

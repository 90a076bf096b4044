// Candidate assignments of atoms to belts: the direction scan, its costing and ranking, and the
// orders along a special axis.
#include "fitting/belt_assignment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "fitting_support.h"
#include "library_buckets.h"

namespace kv::testing {
namespace {

TEST(BeltAssignment, OctahedronScanKeepsOneOfTheEquivalentFourfoldAxes) {
    ModelSet set({">octahedron", ">tetragonal_bipyramid"});
    RunRecords run;
    auto arrangement = make_arrangement(run, set, set.model(">octahedron").prototype);
    const FitModel& model = set.model(">tetragonal_bipyramid");
    const auto& vecs = arrangement->get_vecs_to_assign_uncorrected();
    const auto tuples = generate_assignment_tuples(arrangement->view, model, vecs,
                                                   arrangement->get_unit_vecs_to_assign());
    ASSERT_FALSE(tuples.empty());
    // The scan's first direction, laid out in the arrangement's frame, runs through an atom:
    // apex, square, opposite apex; the same belts read bottom to top are never produced.
    const std::vector<int>& first = tuples[0].indices;
    EXPECT_LT(get_assignment_cost_estimate(model, tuples[0]), 1e-12);
    const std::vector<int> reversed{first[5], first[1], first[2], first[3], first[4], first[0]};
    for (const BeltAssignment& t : tuples) EXPECT_NE(t.indices, reversed);

    const auto ranked = assign_to_belts_from_scratch(arrangement->view, model, vecs,
                                                     arrangement->get_unit_vecs_to_assign());
    ASSERT_FALSE(ranked.empty());
    int n_free = 0;
    for (const BeltAssignment& r : ranked)
        if (get_assignment_cost_estimate(model, r) < 1e-12) ++n_free;
    EXPECT_EQ(n_free, 1);
    EXPECT_LE(ranked.size(), 4u);
    for (size_t i = 1; i < ranked.size(); ++i)
        EXPECT_LE(get_assignment_cost_estimate(model, ranked[i - 1]),
                  get_assignment_cost_estimate(model, ranked[i]));
}

TEST(BeltAssignment, SingleAssignmentModelKeepsTheCheapest) {
    ModelSet set({">tetrahedron"});
    RunRecords run;
    auto arrangement = make_arrangement(
        run, set, move_points(set.model(">tetrahedron").prototype, skew_rotation()));
    EXPECT_EQ(arrangement->assign_to_belts(set.model(">tetrahedron")).size(), 1u);
}

TEST(BeltAssignment, TopBottomAsymmetricModelIsFilledFromBothEnds) {
    ModelSet set({">tetragonal_pyramid"});
    RunRecords run;
    auto arrangement = make_arrangement(run, set, set.model(">tetragonal_pyramid").prototype);
    const auto tuples = generate_assignment_tuples(
        arrangement->view, set.model(">tetragonal_pyramid"),
        arrangement->get_vecs_to_assign_uncorrected(), arrangement->get_unit_vecs_to_assign());
    ASSERT_GE(tuples.size(), 2u);
    // The apex belt first, then the base; within a belt the order is the arrangement's own.
    auto belts = [](std::vector<int> indices) {
        std::sort(indices.begin() + 1, indices.end());
        return indices;
    };
    EXPECT_EQ(belts(tuples[0].indices), (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_EQ(belts(tuples[1].indices), (std::vector<int>{4, 0, 1, 2, 3}));
}

TEST(BeltAssignment, ZigzagBeltCostsAsItsFlatTriangles) {
    ModelSet set({">platonic_icosahedron"});
    const FitModel& model = set.model(">platonic_icosahedron");
    std::vector<int> indices(model.prototype.size());
    std::iota(indices.begin(), indices.end(), 0);
    EXPECT_LT(get_assignment_cost_estimate(model, {model.prototype, indices}), 1e-20);
}

// Ideal shapes whose scan once depended on how they lay: the normal of slabs of single atoms and
// atom pairs was the solver's pick among equal spreads (ethene unit), and a prototype with two
// vertices at each place (the trapezohedron's zigzag touches both hexagons) needs each belt to
// take one copy of each place, its zigzag seen along its axis of most spread.
TEST(BeltAssignment, IdealShapesHaveAFreeCandidateInEveryOrientation) {
    for (const std::string name : {">ethene_unit", ">truncated_hexagonal_trapezohedron"}) {
        const FitModel& model =
            name == ">ethene_unit" ? get_fit_bucket(6).model(name) : get_fit_bucket(24).model(name);
        ModelSet none({});
        for (int turn = 0; turn < 24; ++turn) {
            RunRecords run;
            const std::vector<Vec> turned =
                move_points(move_points(model.prototype, skew_rotation(0.37 * turn)),
                            get_rotation_matrix(unit(Vec{0.9, 0.2, -0.4}), 1.3 * turn), 1.7);
            auto a = make_arrangement(run, none, turned);
            const std::vector<Vec>& vecs = a->get_vecs_for(model);
            const std::vector<BeltAssignment> ranked =
                assign_to_belts_from_scratch(a->view, model, vecs, a->get_unit_vecs_for(model));
            ASSERT_FALSE(ranked.empty());
            EXPECT_LT(get_assignment_cost_estimate(model, ranked[0]), 1e-12)
                << name << ", turn " << turn;
        }
    }
}

TEST(BeltAssignment, LazyCostsRankAsCostingEveryCandidate) {
    // Candidates are costed only when a ranking needs them, the others passed over by a lower
    // bound; rankings of any length, asked in any order of one shared scan, must be those of
    // costing everything first.
    ModelSet none({});
    for (const long long n : {8LL, 12LL}) {
        const FitBucket& bucket = get_fit_bucket(n);
        for (const std::string& name : bucket.names) {
            const FitModel& model = bucket.model(name);
            RunRecords run;
            auto a = make_arrangement(
                run, none, distort(move_points(model.prototype, skew_rotation()), 0.15, 7));
            const std::vector<Vec>& vecs = a->get_vecs_for(model);
            if (static_cast<int>(vecs.size()) != model.n_vertices()) continue;
            const ScanOrders orders = get_scan_orders(a->view, vecs, a->get_unit_vecs_for(model));
            ScannedCandidates lazy = scan_and_cost(model, vecs, orders);
            ScannedCandidates eager = lazy;
            for (size_t i = 0; i < eager.candidates.size(); ++i) {
                eager.costs[i] = get_assignment_cost_estimate(model, eager.candidates[i]);
                EXPECT_LE(eager.cost_bounds[i], eager.costs[i]) << name << ", candidate " << i;
            }
            for (const long long k : {1LL, 4LL, 2LL, 8LL, 3LL})
                EXPECT_EQ(rank_candidates(model, lazy, k), rank_candidates(model, eager, k))
                    << name << ", " << k << " assignments";
        }
    }
}

TEST(BeltAssignment, LayoutsThatFillAlikeShareTheirCandidates) {
    // A scan taking the candidates of another layout with the same belt sizes (erased or zigzag
    // belts apart) must be the scan made for its own layout, bounds and all.
    ModelSet none({});
    int shared = 0;
    for (const long long n : {8LL, 12LL}) {
        const FitBucket& bucket = get_fit_bucket(n);
        const FitModel& first = bucket.model(bucket.names.front());
        RunRecords run;
        auto a = make_arrangement(run, none,
                                  distort(move_points(first.prototype, skew_rotation()), 0.15, 3));
        std::map<std::string, ScannedCandidates> by_fill;
        for (const std::string& name : bucket.names) {
            const FitModel& model = bucket.model(name);
            const std::vector<Vec>& vecs = a->get_vecs_for(model);
            if (static_cast<int>(vecs.size()) != model.n_vertices()) continue;
            const ScanOrders orders = get_scan_orders(a->view, vecs, a->get_unit_vecs_for(model));
            const ScannedCandidates own = scan_and_cost(model, vecs, orders);
            const auto [alike, first_of_fill] = by_fill.emplace(get_scan_fill_key(model), own);
            if (first_of_fill) continue;
            ++shared;
            const ScannedCandidates taken = scan_and_cost(model, vecs, orders, &alike->second);
            EXPECT_EQ(taken.candidates, own.candidates) << name;
            ASSERT_EQ(taken.cost_bounds.size(), own.cost_bounds.size()) << name;
            for (size_t i = 0; i < own.cost_bounds.size(); ++i)
                EXPECT_EQ(taken.cost_bounds[i], own.cost_bounds[i]) << name << ", candidate " << i;
        }
    }
    EXPECT_GT(shared, 0);
}

TEST(BeltAssignment, SpecialAxesOrderTheAtoms) {
    ModelSet set({">octahedron", ">linear_triple"});
    RunRecords run;
    // A custom axis steers every model: top apex first along it.
    {
        std::vector<ArrangementAtom> atoms{{"Fe1", "Fe", {0, 0, 0}}};
        for (const Vec& v : set.model(">octahedron").prototype) atoms.push_back({"O", "O", v});
        AtomArrangement a(ArrangementSource{"t.cif", {0.0, 0.0, -1.0}}, atoms, 1,
                          ArrangementType::Coordination, run.dict_input, run.dict_warnings,
                          set.library);
        const auto c = a.assign_to_belts(set.model(">octahedron"));
        ASSERT_EQ(c.size(), 1u);
        EXPECT_EQ(c[0].indices.front(), 5);
        EXPECT_EQ(c[0].indices.back(), 0);
    }
    // A linear model takes the atoms by their projection on the longest axis, lowest first.
    {
        auto a = make_arrangement(run, set, {{0.1, 0.0, 1.3}, {0.0, 0.0, -1.2}, {0.0, 0.05, 0.0}});
        const auto c = a->assign_to_belts(set.model(">linear_triple"));
        ASSERT_EQ(c.size(), 1u);
        std::vector<double> projections;
        for (int i : c[0].indices)
            projections.push_back(dot(a->vecs_to_fit[i], a->eigenvectors[2]));
        EXPECT_TRUE(std::is_sorted(projections.begin(), projections.end()));
    }
}

}  // namespace
}  // namespace kv::testing

// The best fit of a rigid model: its vertices turned by a proper rotation R, scaled by s and
// paired with the atoms in any order P, minimising sum |s R m_i - r_P(i)|^2. For a given R and P
// the best scale is s = C / sum |m|^2 with C = sum r_P(i) . R m_i, leaving
// sum |r|^2 - C^2 / sum |m|^2, so the search maximises C. It alternates the best pairing for a
// fixed rotation (an assignment solved by the Hungarian method on the scalar products) with the
// best rotation for a fixed pairing (Kabsch, by a 3x3 singular value decomposition); neither
// step lowers C, and it stops when C no longer grows. It starts from a given pairing and from the
// orientations that put each model vertex and its nearest neighbour onto each atom and each of
// that atom's nearest neighbours, and from a fixed set of orientations spread over all
// directions and laid out in the arrangement's frame, so the starts depend on the atoms, not on
// their orientation: each start takes one step, and the best few after it go on. A step whose
// pairing was met before adds nothing, and one whose best rotation cannot pass the few best is
// ruled out by a polynomial test before that rotation is found. Cost: O(n^3) per step, O(n^2)
// anchor starts.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

#include "geometry/vec.h"

namespace kv {

// Neighbours of each atom towards which the model's anchor edge is turned at a start.
inline constexpr int ANCHOR_NEIGHBOURS = 2;
// Anchor starts, best after their first step, that are followed until C stops growing.
inline constexpr int REFINED_STARTS = 6;
// Orientations spread over all directions, laid out in the arrangement's frame, that start too:
// this many for a model without symmetry. For a model that k rotations take onto itself,
// orientations that differ by one of them are the same start, so the spread starts meet each
// distinct orientation k times as often; SPREAD_STARTS * SPREAD_SYMMETRY_SHARE / k of them
// (at most SPREAD_STARTS) are kept, which the reference searches found as good as all.
inline constexpr int SPREAD_STARTS = 96;
inline constexpr size_t SPREAD_SYMMETRY_SHARE = 12;
// Most alternations from one start (each raises C or ends the search).
inline constexpr int MAX_ALTERNATIONS = 30;

// Row-major n x n costs -> for each row the column assigned to it, at least total cost.
void solve_assignment(const std::vector<double>& costs, int n, std::vector<int>& row_to_col);

// The proper rotation R maximising sum q_i . R p_i, from h = sum p_i q_i^T (h[r][c]); the
// maximum is stored in `trace`.
Mat get_kabsch_rotation(const Mat& h, double& trace);

struct RigidAlignment {
    Mat rotation{{{1.0, 0.0, 0.0}, {0.0, 1.0, 0.0}, {0.0, 0.0, 1.0}}};
    std::vector<int> pairing;  // real index of each model vertex
    double cross = 0.0;        // C
};

// Relative distance within which a turned model vertex lands on a vertex (a model symmetry).
inline constexpr double SYMMETRY_TOLERANCE = 1e-6;

// What the global search of a rigid model needs, worked out once per model. Alignments that
// differ by a rotation taking the model onto itself are the same fit, so starts are kept only
// up to those rotations.
struct RigidSearchPlan {
    // Anchor edges, one of each set that the model's rotations map onto each other.
    std::vector<std::pair<int, int>> anchors;
    // For each proper rotation taking the model onto itself, identity first, the vertex that
    // each vertex goes to.
    std::vector<std::vector<int>> symmetries;
    // Spread orientations (in the arrangement's frame), as far apart as the rotations allow.
    std::vector<Mat> spread;
};

RigidSearchPlan plan_rigid_search(const std::vector<Vec>& model);
// The plan of a prototype, worked out once per process and then shared (models are prepared
// again for every run, with the same prototypes).
std::shared_ptr<const RigidSearchPlan> get_shared_rigid_search_plan(const std::vector<Vec>& model);

// Best alignment found from `start_pairing` (none when empty), the anchor starts and the spread
// starts of `plan` (worked out here when null) laid out in `frame` (the arrangement's own axes).
RigidAlignment align_rigid(const std::vector<Vec>& model, const std::vector<Vec>& reals,
                           const std::vector<int>& start_pairing, const std::array<Vec, 3>& frame,
                           const RigidSearchPlan* plan = nullptr);

// Whether some proper rotation R may give trace(R h) >= target: false only when none does
// (true when rounding leaves it open). Cheaper than the rotation itself, it rules out starts
// that cannot pass the best ones.
bool may_reach_rotation_trace(const Mat& h, double target);

// sum |s R m - r|^2 at the best scale for a given C.
double get_rigid_squared_deviation(double sum_model, double sum_real, double cross);

}  // namespace kv

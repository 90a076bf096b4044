// Assignment of an arrangement's atom vectors to the belts of a model. Candidates come from a
// scan: the vectors are sorted by their projection on each of 46 fixed directions of the upper
// half sphere, laid out in the arrangement's own frame so that its orientation does not matter,
// on the arrangement's three axes and on directions through its atoms and between pairs of
// atoms, and the belts are filled slab by slab from
// the top (and, for models that are not top-bottom symmetric, from the bottom). Each candidate
// is costed by how far its belts are from flat, parallel slabs centred on one axis, and only the
// cheapest few reach the fit. Models with a special axis are filled in order along that axis.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "fitting/arrangement_view.h"
#include "fitting/fit_model.h"
#include "geometry/vec.h"

namespace kv {

// Real vectors and their indices in the assigned vector list, flat in the model's belt layout.
struct BeltAssignment {
    std::vector<Vec> reals;
    std::vector<int> indices;
    bool operator==(const BeltAssignment&) const = default;
};

// Used as printed, without normalisation.
inline constexpr std::array<Vec, 46> SCANNING_DIRECTIONS_HALF_SPHERE{{
    {0.0, 0.0, 1.0},         {0.607, 0.0, 0.795},     {0.188, 0.577, 0.795},
    {-0.491, 0.357, 0.795},  {-0.491, -0.357, 0.795}, {0.188, -0.577, 0.795},
    {0.894, 0.0, 0.447},     {0.276, 0.851, 0.447},   {-0.724, 0.526, 0.447},
    {-0.724, -0.526, 0.447}, {0.276, -0.851, 0.447},  {0.982, 0.0, 0.188},
    {0.304, 0.934, 0.188},   {-0.795, 0.577, 0.188},  {-0.795, -0.577, 0.188},
    {0.304, -0.934, 0.188},  {0.343, 0.0, 0.939},     {0.106, 0.3265, 0.939},
    {-0.278, 0.202, 0.939},  {-0.278, -0.202, 0.939}, {0.106, -0.327, 0.939},
    {0.687, 0.0, 0.727},     {0.212, 0.653, 0.727},   {-0.555, 0.404, 0.727},
    {-0.555, -0.404, 0.727}, {0.212, -0.653, 0.727},  {0.793, 0.327, 0.515},
    {0.555, 0.653, 0.515},   {-0.066, 0.855, 0.515},  {-0.449, 0.73, 0.515},
    {-0.833, 0.202, 0.515},  {-0.833, -0.202, 0.515}, {-0.449, -0.73, 0.515},
    {-0.066, -0.855, 0.515}, {0.555, -0.653, 0.515},  {0.793, -0.327, 0.515},
    {0.964, 0.202, 0.172},   {0.49, 0.855, 0.172},    {0.106, 0.979, 0.172},
    {-0.662, 0.73, 0.172},   {-0.899, 0.404, 0.172},  {-0.899, -0.404, 0.172},
    {-0.662, -0.73, 0.172},  {0.106, -0.979, 0.172},  {0.49, -0.855, 0.172},
    {0.964, -0.202, 0.172},
}};

// Tolerance within which two candidate costs count as the same assignment.
inline constexpr double EQUIVALENT_COST_TOLERANCE = 1e-7;

// Projections of unit atom directions onto a scan direction closer than this are level.
inline constexpr double LEVEL_TOLERANCE = 1e-9;

// Spreads of a candidate's slabs that differ by less than this fraction of the largest leave the
// slab normal open between their axes.
inline constexpr double DEGENERATE_SPREAD_TOLERANCE = 1e-9;

// Shortest sum of two unit atom directions that still gives the direction of their midpoint.
inline constexpr double MIN_MIDPOINT_LENGTH = 1e-6;

// Directions of the scan, all tied to the arrangement: the fixed half-sphere directions laid out
// in its frame, its scatter axes, then in frame order the direction of each atom and of the
// midpoint of each pair of atom directions (edge and face-diagonal midpoints among them, which
// find twofold and fourfold axes).
std::vector<Vec> get_scan_directions(const ArrangementView& arrangement,
                                     const std::vector<Vec>& vecs,
                                     const std::vector<Vec>& unit_vecs);

// The vectors in order along the scan directions (decreasing projection, vectors level along
// it by the arrangement's frame), and in frame order. They depend only on the vector list, so
// every belt layout fills its belts from the same orders. A direction whose order an earlier
// one gave adds nothing (it would fill every layout as before) and is left out.
struct ScanOrders {
    size_t n_vectors = 0;
    std::vector<int> orders;  // one order of n_vectors after the other, direction by direction
    std::vector<int> by_rank;
    // The vectors among the first k of an order, as a bit mask of mask_words words, for k from
    // 0 to n_vectors, order after order: a belt (a run of an order) is one prefix less another.
    size_t mask_words = 0;
    std::vector<std::uint64_t> prefix_masks;
    // Tells these orders apart from every other made, for the running sums along them that a
    // thread keeps for the scans of every belt layout.
    std::uint64_t id = 0;
};
ScanOrders get_scan_orders(const ArrangementView& arrangement, const std::vector<Vec>& vecs,
                           const std::vector<Vec>& unit_vecs);

// Every new candidate of the scan, in scan order; a candidate whose belts are another's in
// reverse belt order is produced once.
std::vector<BeltAssignment> generate_assignment_tuples(const FitModel& model,
                                                       const std::vector<Vec>& vecs,
                                                       const ScanOrders& orders);
std::vector<BeltAssignment> generate_assignment_tuples(const ArrangementView& arrangement,
                                                       const FitModel& model,
                                                       const std::vector<Vec>& vecs,
                                                       const std::vector<Vec>& unit_vecs);

// How far the candidate's belts are from flat slabs, parallel and centred on one axis (a zigzag
// belt counts as its flat sub-belts).
double get_assignment_cost_estimate(const FitModel& model, const BeltAssignment& assignment);

// Where a candidate of the scan came from: the offset of its order in the scan orders and the
// end it was filled from.
struct ScanOrigin {
    size_t start = 0;
    int perspective = 0;
};

// The scan's candidates with their costs. They depend only on the vector list and the model's
// belt layout (sizes, perspectives, erased and zigzag belts), so models of one layout share them.
// A cost is computed when a ranking first needs it (NaN until then); the lower bound, known from
// the start, lets a ranking pass over candidates that cannot reach its contenders.
struct ScannedCandidates {
    std::vector<BeltAssignment> candidates;
    std::vector<ScanOrigin> origins;
    std::vector<double> costs;
    std::vector<double> cost_bounds;
};
// The candidates themselves depend only on the perspectives and belt sizes: a scan of a layout
// that fills as another's (`filled_alike`, of the same vectors and orders) takes its candidates.
ScannedCandidates scan_and_cost(const FitModel& model, const std::vector<Vec>& vecs,
                                const ScanOrders& orders,
                                const ScannedCandidates* filled_alike = nullptr);
// Text that is equal for two models exactly when their candidates are (the perspectives and
// belt sizes).
std::string get_scan_fill_key(const FitModel& model);
// Text that is equal for two models exactly when their scans and costs are; it begins with the
// fill key.
std::string get_scan_layout_key(const FitModel& model);

// At most `n_assignments` cheapest candidates, best first; candidates whose cost equals an
// accepted one within the tolerance are taken as equivalent and dropped.
// Costs the candidates it needs (of the model the candidates were scanned for).
std::vector<BeltAssignment> rank_candidates(const FitModel& model, ScannedCandidates& scanned,
                                            long long n_assignments);

// At most the model's n_assignments cheapest candidates of the scan, best first.
std::vector<BeltAssignment> assign_to_belts_from_scratch(const ArrangementView& arrangement,
                                                         const FitModel& model,
                                                         const std::vector<Vec>& vecs,
                                                         const std::vector<Vec>& unit_vecs);

// The axis a special-axis assignment sorts along: the structure's custom axis, the
// arrangement's longest axis (linear and prolate models) or its shortest axis (planar and oblate
// models, sorted by distance from it).
enum class SpecialAxis { Custom, Longest, Shortest };

// Belts filled in order along a special axis. One candidate, or two for a model that needs two
// perspectives.
std::vector<BeltAssignment> assign_to_special_axis(const ArrangementView& arrangement,
                                                   const FitModel& model,
                                                   const std::vector<Vec>& vecs, SpecialAxis axis);

}  // namespace kv

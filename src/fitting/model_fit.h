// One model fitted to one atom arrangement under one assignment of atoms to belts. The model is
// turned onto an initial axis, its belts' atoms are ordered by angle against the prototype's
// vertices, and a loop then rotates it onto the atoms (Kabsch, or about a fixed axis), re-fits
// every free parameter and bundle variable one at a time, and measures the distortion
//   delta = 100 * sqrt(sum |model - real|^2 / sum |real - centroid|^2)
// until delta stops improving. Vertices, atoms and pairing indices live in flat lists laid out
// belt after belt as the model's belts say; all scratch space is held by the fit, so an
// evaluation of delta or a parameter step allocates nothing.
#pragma once

#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "fitting/arrangement_view.h"
#include "fitting/fit_model.h"
#include "fitting/fit_scratch.h"
#include "geometry/vec.h"
#include "record/ordered_map.h"
#include "record/value.h"

namespace kv {

struct ModelPrecursor;
class ConvexHull;

// Passes of one optimisation that may go uncounted: a pass that swaps atoms does not count, and
// without a cap alternating swaps could keep the loop going for ever. An optimisation of at most
// M counted passes makes at most M + MAX_UNCOUNTED_PASSES passes in all.
inline constexpr int MAX_UNCOUNTED_PASSES = 8;

// Thresholds of the fit loop. A pass must lower delta by more than MIN_DELTA_IMPROVEMENT to
// count as progress; one that raises it by more than MAX_DELTA_INCREASE (a width step through
// the axis can) is undone and ends the fit, which keeps the shape it had before. A child that
// fits worse than its parent gets FAILED_FIT_DELTA. After the first pass, a delta above
// PERMUTATION_SEARCH_DELTA sends the fit looking for atoms to swap.
inline constexpr double MIN_DELTA_IMPROVEMENT = 3e-6;
inline constexpr double MAX_DELTA_INCREASE = 0.0001;
inline constexpr double FAILED_FIT_DELTA = 100.0;
inline constexpr double PERMUTATION_SEARCH_DELTA = 15.0;
// Pairs are swapped only when the worst pair costs at least this many times the best one; the
// candidates cost at least this many times the best one and at least the mean.
inline constexpr double SWAP_COST_RATIO = 2.0;
// Belt centroids closer than this (in Angstrom) give no direction for the initial axis.
inline constexpr double COINCIDENT_CENTROIDS = 0.01;
// The initial axis is turned round when the first belt's centroid lies further than this (in
// Angstrom) on its negative side.
inline constexpr double AXIS_SIDE_TOLERANCE = 0.01;

struct ModelFit {
    const ArrangementView* arrangement = nullptr;
    const FitModel* model = nullptr;
    const ModelPrecursor* precursor_object = nullptr;  // null for models built without one
    std::string name;

    // Free parameters, then bundle variables, in the model's order.
    std::vector<double> values;
    // Constrained parameters with their values, filled by polishing.
    OrderedMap<double> constrained_values;

    std::vector<Vec> belts_model;  // flat, belt after belt
    std::vector<Vec> belts_real;   // paired with belts_model entry by entry
    std::vector<int> map_belts;    // index of each real vector in the assigned vector list
    Vec model_axis{0.0, 0.0, 0.0};

    bool central_atom_is_fitted = false;
    long long variable_count = 1;
    double delta = INF;
    double delta_taxed = INF;
    double avg_difference = 0.0;
    double avg_difference_angular = 0.0;
    double avg_difference_radial = 0.0;
    // Convex hull of the fitted vertices; null stands for the empty hull until the driver adds it.
    std::shared_ptr<const ConvexHull> model_hull;
    int loop_count = 0;
    bool centering_corrected = false;  // polishing has moved the real vectors once

    ModelFit() = default;
    // A new fit: real vectors and their indices flat in belt layout; the model starts as the
    // prototype at the initial parameter values unless `model_vecs` is given.
    ModelFit(const ArrangementView& arrangement, const FitModel& model, std::vector<Vec> real_vecs,
             std::vector<int> indices, const ModelPrecursor* precursor = nullptr);

    explicit operator bool() const { return delta < INF; }
    int n_belts() const { return model ? static_cast<int>(model->belts.size()) : 0; }

    void prepare();
    void optimize(int max_passes, int min_passes = 1);
    void polish();
    // The constrained parameters' values from the bundle variables and free parameters.
    void evaluate_constrained_values();
    void measure_linear_deviations();
    double measure_delta();
    ModelFit copy() const;

    // Readers for reports: the parameter map type -> name -> value (type "b" holds the bundle
    // variables and, after polishing, the constrained parameters), and the nested belt lists.
    OrderedMap<OrderedMap<double>> get_dict_parameters() const;
    std::vector<std::vector<Vec>> get_belts_model() const;
    std::vector<std::vector<Vec>> get_belts_real() const;
    std::vector<std::vector<int>> get_map_belts() const;
    double get_shape_measure() const { return 0.01 * delta * delta; }  // S
};

// The empty fit: name ">", no belts, delta infinite.
const ModelFit& ZERO_MODEL();
// A copy of the empty fit that carries a model's name (a model not worth fitting).
ModelFit make_placeholder_fit(const std::string& name);

// Sum of |model - real|^2 over all pairs.
double get_squared_belt_deviations(const ModelFit& fit);

// Steps of the fit, exposed for tests.
Vec find_initial_axis(const ModelFit& fit);
void rock_model(ModelFit& fit);
void match_real_vecs_to_model(ModelFit& fit);
void rotate_by_kabsch(ModelFit& fit);
void rotate_about_fixed_axis(ModelFit& fit);
// True when it swapped at least one pair.
bool find_beneficial_permutations(ModelFit& fit);

}  // namespace kv

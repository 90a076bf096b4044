// Re-fitting of a model's free parameters and bundle variables, one at a time with the others
// held fixed. Heights, widths and scales are least-squares factors, in closed form when all belt
// factors are equal in size and otherwise by a one-dimensional step search; turns and bundle
// variables always by a step search (halving and reversing the step on every failure). The
// search tolerance is 10^-(4 + p) for pass p of the fit loop.
#pragma once

#include <utility>
#include <vector>

#include "geometry/vec.h"

namespace kv {

struct FitModel;
struct FitScratch;

// The parts of a fit that an adjustment reads and changes, lent by the fit for one pass.
struct AdjustedFit {
    const FitModel* model;
    std::vector<double>& values;  // free parameters, then bundle variables
    std::vector<Vec>& belts_model;
    const std::vector<Vec>& belts_real;
    const Vec& model_axis;
    int loop_count;  // the pass, which sets the search tolerance
};

// Most evaluations of a linear, turn or bundle step search.
inline constexpr int MAX_LINEAR_EVALUATIONS = 50;
inline constexpr int MAX_TURN_EVALUATIONS = 80;
inline constexpr int MAX_BUNDLE_TRIALS = 80;
// A bundle variable's search starts with a step of its domain's width over this.
inline constexpr double BUNDLE_STEP_DIVISOR = 3.0;

void adjust_phi(AdjustedFit& fit);
void adjust_sc(AdjustedFit& fit);
void adjust_w(AdjustedFit& fit);
void adjust_h(AdjustedFit& fit);
void adjust_bundles(AdjustedFit& fit);

// The factor x minimising sum (real_i - x * factor_i)^2, searched from `start`.
double iterative_optimization(const double* reals, const double* factors, size_t count,
                              double start, int precision);
inline double iterative_optimization(const std::vector<double>& reals,
                                     const std::vector<double>& factors, double start,
                                     int precision) {
    return iterative_optimization(reals.data(), factors.data(), reals.size(), start, precision);
}

// The angle t (radians) minimising the distance, in the plane perpendicular to `axis`, between
// each real vector and its model vector turned by t * factor about the axis.
double iterative_rotational_optimization(const Vec* reals, const Vec* models, const double* factors,
                                         size_t count, const Vec& axis, int precision,
                                         FitScratch& scratch);
double iterative_rotational_optimization(const std::vector<Vec>& reals,
                                         const std::vector<Vec>& models,
                                         const std::vector<double>& factors, const Vec& axis,
                                         int precision);

// Variables of the bundle expressions in the model's slot order: bundle variables, auxiliaries
// (evaluated in order), free parameters.
void fill_expression_variables(const FitModel& model, const std::vector<double>& values,
                               std::vector<double>& vars);

// Unit vector x' perpendicular to `axis` built from the crooked direction; y' = axis x x'.
std::pair<Vec, Vec> get_reference_frame(const Vec& axis);

}  // namespace kv

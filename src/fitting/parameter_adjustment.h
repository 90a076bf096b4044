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

struct ModelFit;
struct FitScratch;

// Most evaluations of a linear, turn or bundle step search.
inline constexpr int MAX_LINEAR_EVALUATIONS = 50;
inline constexpr int MAX_TURN_EVALUATIONS = 80;
inline constexpr int MAX_BUNDLE_TRIALS = 80;
// A bundle variable's search starts with a step of its domain's width over this.
inline constexpr double BUNDLE_STEP_DIVISOR = 3.0;

void adjust_phi(ModelFit& fit);
void adjust_sc(ModelFit& fit);
void adjust_w(ModelFit& fit);
void adjust_h(ModelFit& fit);
void adjust_bundles(ModelFit& fit);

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
void fill_expression_variables(const ModelFit& fit, std::vector<double>& vars);

// Unit vector x' perpendicular to `axis` built from the crooked direction; y' = axis x x'.
std::pair<Vec, Vec> get_reference_frame(const Vec& axis);

}  // namespace kv

#include "fitting/parameter_adjustment.h"

#include <bit>
#include <cmath>
#include <cstdint>

#include "fitting/fit_model.h"
#include "fitting/fit_scratch.h"

namespace kv {

namespace {

// Sum of |model - real|^2 over the paired vertices, in the fit loop's order.
double get_squared_deviations(const AdjustedFit& fit) {
    double sum = 0.0;
    for (size_t i = 0; i < fit.belts_model.size(); ++i)
        sum += get_squared_distance(fit.belts_model[i], fit.belts_real[i]);
    return sum;
}

// Each further pass searches ten times finer: precision 0 gives 1e-4, precision 2 gives 1e-6.
double get_tolerance(int precision) {
    return std::pow(10.0, -(4 + precision));
}

// First step of the linear and turn searches.
constexpr double INITIAL_STEP = 0.5;

// One step-halving search: its start with the deviation there, first step, tolerance, most
// evaluations, and the domain a trial is reflected back into.
struct StepSearch {
    // With `d_start` left infinite, the first evaluation, at `start` itself, is accepted and the
    // search goes on with the full step. With the true deviation there, that evaluation brings no
    // gain and the step is reversed and halved before anything new is tried.
    double start = 0.0;
    double d_start = INF;
    double step = INITIAL_STEP;
    double tolerance = 0.0;
    int max_evaluations = 0;
    // The infinite defaults switch reflection off, since no finite trial lies outside them.
    double lower = -INF;
    double upper = INF;
};

// `d_min` stays at the search's `d_start` when no trial was strictly better, and `best` then
// equals the start.
struct StepResult {
    double best = 0.0;
    double d_min = INF;
};

// Step-halving search of one variable: the step is reversed and halved whenever the deviation
// does not improve, until it falls below the tolerance or the evaluations run out; a trial that
// leaves the domain is reflected to the other side of the last one.
template <class F>
StepResult step_search(const StepSearch& search, F&& deviation) {
    // Each trial lies one step from the best point so far. Example with a finite `d_start`, start
    // 1.0, step 0.5 and the minimum at 1.3: 1.0 brings no gain, 0.75 is worse, 1.125 and 1.25
    // improve, 1.375 is worse, and the search goes on from 1.25 with step -0.0625.
    double x = search.start, best = search.start, d_min = search.d_start, step = search.step;
    for (int evaluations = 0;
         std::fabs(step) > search.tolerance && evaluations < search.max_evaluations;
         ++evaluations) {
        const double d = deviation(x);
        // The strict comparison makes a tie count as a failure, so the step shrinks on a flat
        // deviation instead of walking along it. A NaN deviation is rejected the same way.
        if (d < d_min) {
            d_min = d;
            best = x;
        } else {
            step = -step / 2.0;
            x = best;
        }
        x += step;
        // x was one step beyond the last point, so going back two steps puts it one step on the
        // other side. The mirrored point is not tested again; it is sure to lie inside only while
        // the step is at most half the domain's width.
        if (x < search.lower || x > search.upper) {
            step = -step;
            x += 2.0 * step;
        }
    }
    return {best, d_min};
}

// Relative distance from the axis below which a vertex counts as lying on it (rotations leave
// axis vertices a rounding error away).
constexpr double ON_AXIS_TOLERANCE = 1e-9;

// Unit radial direction of v about `axis`; zero for a vertex on the axis, which has none.
Vec get_radial_unit(const Vec& v, const Vec& axis) {
    const Vec r = remove_vec_component(v, axis);
    const double len = get_length(r);
    // The tolerance is relative to the length of v, so it works at any model size. The strict
    // comparison also sends a zero vector to the zero result instead of dividing by zero.
    return len > ON_AXIS_TOLERANCE * get_length(v) ? scale(r, 1.0 / len) : Vec{0.0, 0.0, 0.0};
}

// Signs are ignored, so factors 1 and -1 count as equal in size. An empty list gives true without
// touching `front()`.
bool all_same_size(const std::vector<double>& factors) {
    for (double f : factors)
        if (std::fabs(f) != std::fabs(factors.front())) return false;
    return true;
}

// Least-squares factor of reals against factors: closed form when the factors are equal in size,
// the step search otherwise.
double fit_linear_factor(const std::vector<double>& reals, const std::vector<double>& factors,
                         double start, int precision) {
    if (all_same_size(factors)) {
        double num = 0.0, den = 0.0;
        for (size_t i = 0; i < reals.size(); ++i) {
            num += factors[i] * reals[i];
            den += factors[i] * factors[i];
        }
        // Factors that are all zero say nothing about the parameter, so it keeps its old value.
        // Otherwise, reals 1.2 and -0.8 with factors 1 and -1 give (1.2 + 0.8) / 2 = 1.0.
        return den > 0.0 ? num / den : start;
    }
    return iterative_optimization(reals, factors, start, precision);
}

// The axial direction is the same for all vertices, while the radial one has to be worked out for
// each vertex.
enum class Direction { Radial, Axial };

// Value of the belt's own h or w parameter as the belt writes it (0 when it has none that is
// free).
double get_own_value(const AdjustedFit& fit, const FitBelt& belt, Direction direction) {
    const int p = direction == Direction::Axial ? belt.own_h : belt.own_w;
    if (p < 0) return 0.0;
    return (direction == Direction::Axial ? belt.own_h_sign : belt.own_w_sign) * fit.values[p];
}

// Radial units of a model's vertices, each worked out once for the vertex as it stands.
struct RadialUnits {
    std::vector<Vec> units;
    std::vector<char> known;
};

RadialUnits& get_radial_units() {
    thread_local RadialUnits units;
    return units;
}

// Width and height share one procedure: real values along the vertex's radial direction or the
// axis, corrected for modulation and factor types, fitted, and the vertices moved by the change.
void adjust_linear_family(AdjustedFit& fit, ParameterFamily family) {
    const FitModel& model = *fit.model;
    const Direction direction =
        family == ParameterFamily::Height ? Direction::Axial : Direction::Radial;
    const Vec& axis = fit.model_axis;
    std::vector<double>& reals = get_fit_scratch().a;
    std::vector<double>& factors = get_fit_scratch().b;
    std::vector<double>& old_values = get_fit_scratch().c;
    RadialUnits& radial = get_radial_units();
    // Plain pointers, which the compiler need not reload after each store into the scratch.
    Vec* const model_vecs = fit.belts_model.data();
    const Vec* const real_vecs = fit.belts_real.data();
    Vec* units = nullptr;
    char* known = nullptr;
    auto get_unit = [&](int i) -> const Vec& {
        if (!known[i]) {
            units[i] = get_radial_unit(model_vecs[i], axis);
            known[i] = 1;
        }
        return units[i];
    };
    for (const ParameterType& type : model.types) {
        if (type.family != family || type.parameters.empty()) continue;
        if (direction == Direction::Radial) {
            radial.units.resize(fit.belts_model.size());
            radial.known.assign(fit.belts_model.size(), 0);
            units = radial.units.data();
            known = radial.known.data();
        }
        old_values.clear();
        for (int p : type.parameters) old_values.push_back(fit.values[p]);
        const bool subtract_own =
            type.is_factor || (direction == Direction::Axial && type.is_modulation);
        const bool subtract_mean = direction == Direction::Radial && type.is_modulation;
        for (int p : type.parameters) {
            size_t most = 0;
            for (const ParameterUse& use : model.parameters[p].uses)
                most += static_cast<size_t>(model.belts[use.belt].size);
            reals.resize(most);
            factors.resize(most);
            double* const out_reals = reals.data();
            double* const out_factors = factors.data();
            size_t count = 0;
            for (const ParameterUse& use : model.parameters[p].uses) {
                const FitBelt& belt = model.belts[use.belt];
                const double own = subtract_own ? get_own_value(fit, belt, direction) : 0.0;
                const double* const use_factors = use.factors.data();
                for (int k = 0; k < belt.size; ++k) {
                    const Vec& r = real_vecs[belt.start + k];
                    double value;
                    if (direction == Direction::Axial) {
                        value = dot(r, axis);
                    } else {
                        const Vec& u = get_unit(belt.start + k);
                        // A vertex on the axis has no radial direction: it tells nothing about
                        // the width and is not moved by it.
                        if (get_squared_length(u) == 0.0) continue;
                        value = dot(r, u);
                    }
                    out_reals[count] = value - own;
                    out_factors[count] = use_factors[k];
                    ++count;
                }
            }
            reals.resize(count);
            factors.resize(count);
            if (reals.empty()) continue;
            if (subtract_mean) {
                double mean = 0.0;
                for (double r : reals) mean += r;
                mean /= static_cast<double>(reals.size());
                for (double& r : reals) r -= mean;
            }
            fit.values[p] = fit_linear_factor(reals, factors, fit.values[p], fit.loop_count);
        }
        for (size_t i = 0; i < type.parameters.size(); ++i) {
            const int p = type.parameters[i];
            const double change = fit.values[p] - old_values[i];
            if (change == 0.0) continue;
            for (const ParameterUse& use : model.parameters[p].uses) {
                const FitBelt& belt = model.belts[use.belt];
                for (int k = 0; k < belt.size; ++k) {
                    Vec& m = model_vecs[belt.start + k];
                    if (direction == Direction::Axial) {
                        m = add_vec(m, scale(axis, change * use.factors[k]));
                        continue;
                    }
                    const Vec d = get_unit(belt.start + k);
                    m = add_vec(m, scale(d, change * use.factors[k]));
                    known[belt.start + k] = 0;
                }
            }
        }
    }
}

}  // namespace

// Two unit vectors that form a right-handed frame with a unit axis. A cross product with a
// parallel vector is zero, so further vectors are tried; the axis cannot be parallel to both the x
// and y directions.
std::pair<Vec, Vec> get_reference_frame(const Vec& axis) {
    Vec x = cross(CROOKED_VEC, axis);
    if (get_squared_length(x) == 0.0) x = cross(Vec{1.0, 0.0, 0.0}, axis);
    if (get_squared_length(x) == 0.0) x = cross(Vec{0.0, 1.0, 0.0}, axis);
    x = unit(x);
    return {x, cross(axis, x)};
}

// Minimises the sum of (real - x * factor)^2 by the step search. It touches no shared scratch
// space, so callers may pass lists that live there.
double iterative_optimization(const double* reals, const double* factors, size_t count,
                              double start, int precision) {
    auto deviation = [&](double x) {
        double d = 0.0;
        for (size_t i = 0; i < count; ++i) {
            const double e = reals[i] - x * factors[i];
            d += e * e;
        }
        return d;
    };
    StepSearch search;
    search.start = start;
    // As this equals the first evaluation, the search begins by halving: from start 1.0 the first
    // new trial is 0.75, not 1.5.
    search.d_start = deviation(start);
    search.tolerance = get_tolerance(precision);
    search.max_evaluations = MAX_LINEAR_EVALUATIONS;
    return step_search(search, deviation).best;
}

// Returns the extra turn t, in radians, that best brings each model vector onto its real one when
// turned by t times its factor; positive t turns from `x_ref` towards `y_ref`. For a model vector
// on `x_ref` and a real one on `y_ref`, both of length 1 with factor 1, the change is -2 sin t,
// lowest at a quarter turn.
double iterative_rotational_optimization(const Vec* reals, const Vec* models, const double* factors,
                                         size_t count, const Vec& axis, int precision,
                                         FitScratch& scratch) {
    // With (X, Y) the real vector and (x, y) = rho (cos theta, sin theta) the model vector in the
    // plane, a pair contributes rho^2 + X^2 + Y^2 - 2 [cos(tc) (Xx + Yy) + sin(tc) (Yx - Xy)].
    // Pairs of one factor c are summed once, so each trial costs one sine and cosine per
    // distinct factor; D(t) - D(0) is compared, which is exact in form and keeps its precision
    // near t = 0 where the later passes search.
    const auto [x_ref, y_ref] = get_reference_frame(axis);
    // These three vectors are cleared here, so the inputs must not lie in `a`, `b` or `c` of the
    // same scratch object.
    std::vector<double>& group_factor = scratch.a;
    std::vector<double>& group_a = scratch.b;
    std::vector<double>& group_b = scratch.c;
    group_factor.clear();
    group_a.clear();
    group_b.clear();
    for (size_t i = 0; i < count; ++i) {
        const double rx = dot(reals[i], x_ref), ry = dot(reals[i], y_ref);
        const double mx = dot(models[i], x_ref), my = dot(models[i], y_ref);
        // Factors are matched by exact equality. Two that differ by rounding get separate groups,
        // which costs time but does not change the sum.
        size_t g = 0;
        while (g < group_factor.size() && group_factor[g] != factors[i]) ++g;
        if (g == group_factor.size()) {
            group_factor.push_back(factors[i]);
            group_a.push_back(0.0);
            group_b.push_back(0.0);
        }
        group_a[g] += rx * mx + ry * my;
        group_b[g] += ry * mx - rx * my;
    }
    auto deviation_change = [&](double t) {
        double d = 0.0;
        for (size_t g = 0; g < group_factor.size(); ++g) {
            // The half angle avoids subtracting a cosine from 1: for an angle of 1e-9 that
            // difference rounds to zero in double precision, while the squared sine keeps it.
            const double half = 0.5 * t * group_factor[g];
            const double s = std::sin(half), c = std::cos(half);
            d += 4.0 * s * (s * group_a[g] - c * group_b[g]);
        }
        return d;
    };
    // The start is 0 and `d_start` stays infinite, so t = 0 is accepted with change 0 and the next
    // trial is the full 0.5. If no turn improves on that, the result is exactly 0.
    StepSearch search;
    search.tolerance = get_tolerance(precision);
    search.max_evaluations = MAX_TURN_EVALUATIONS;
    return step_search(search, deviation_change).best;
}

// For callers without scratch space; it allocates its own on each call. The other two lists must
// be at least as long as `reals`.
double iterative_rotational_optimization(const std::vector<Vec>& reals,
                                         const std::vector<Vec>& models,
                                         const std::vector<double>& factors, const Vec& axis,
                                         int precision) {
    FitScratch scratch;
    return iterative_rotational_optimization(reals.data(), models.data(), factors.data(),
                                             reals.size(), axis, precision, scratch);
}

namespace {

// A turn angle with its cosine and sine, as rotate() works them out.
struct TurnAngle {
    std::uint64_t bits = 0;
    bool known = false;
    double c = 1.0, s = 0.0;

    void set(double theta) {
        const auto b = std::bit_cast<std::uint64_t>(theta);
        if (known && b == bits) return;
        bits = b;
        known = true;
        c = std::cos(theta);
        s = std::sin(theta);
    }
    // rotate(v, k, theta), term for term.
    Vec rotate(const Vec& v, const Vec& k) const {
        return add_vec(add_vec(scale(v, c), scale(cross(k, v), s)),
                       scale(k, dot(k, v) * (1.0 - c)));
    }
};

}  // namespace

void adjust_phi(AdjustedFit& fit) {
    const FitModel& model = *fit.model;
    const Vec& axis = fit.model_axis;
    std::vector<Vec>& gathered = get_fit_scratch().vecs;
    std::vector<double>& factors = get_fit_scratch().e;
    for (const ParameterType& type : model.types) {
        if (type.family != ParameterFamily::Turn || type.parameters.empty()) continue;
        std::vector<double>& steps = get_fit_scratch().steps;
        steps.assign(type.parameters.size(), 0.0);
        for (size_t i = 0; i < type.parameters.size(); ++i) {
            const FreeParameter& p = model.parameters[type.parameters[i]];
            size_t n = 0;
            for (const ParameterUse& use : p.uses)
                n += static_cast<size_t>(model.belts[use.belt].size);
            if (n == 0) continue;
            // Real vectors first, then the model's, each with its factor.
            gathered.resize(2 * n);
            factors.resize(n);
            size_t j = 0;
            for (const ParameterUse& use : p.uses) {
                const FitBelt& belt = model.belts[use.belt];
                for (int k = 0; k < belt.size; ++k, ++j) {
                    gathered[j] = fit.belts_real[belt.start + k];
                    gathered[n + j] = fit.belts_model[belt.start + k];
                    factors[j] = use.factors[k];
                }
            }
            steps[i] = iterative_rotational_optimization(gathered.data(), gathered.data() + n,
                                                         factors.data(), n, axis, fit.loop_count,
                                                         get_fit_scratch());
        }
        for (size_t i = 0; i < type.parameters.size(); ++i) {
            if (steps[i] == 0.0) continue;
            const int p = type.parameters[i];
            fit.values[p] += steps[i];
            // Vertices turned by the same angle share its cosine and sine.
            TurnAngle turn;
            for (const ParameterUse& use : model.parameters[p].uses) {
                const FitBelt& belt = model.belts[use.belt];
                for (int k = 0; k < belt.size; ++k) {
                    Vec& m = fit.belts_model[belt.start + k];
                    turn.set(steps[i] * use.factors[k]);
                    m = turn.rotate(m, axis);
                }
            }
        }
    }
}

void adjust_sc(AdjustedFit& fit) {
    const FitModel& model = *fit.model;
    std::vector<double>& reals = get_fit_scratch().a;
    std::vector<double>& lengths = get_fit_scratch().b;
    for (const ParameterType& type : model.types) {
        if (type.family != ParameterFamily::Scale) continue;
        for (int p : type.parameters) {
            reals.clear();
            lengths.clear();
            for (const ParameterUse& use : model.parameters[p].uses) {
                const FitBelt& belt = model.belts[use.belt];
                for (int k = 0; k < belt.size; ++k) {
                    const Vec& m = fit.belts_model[belt.start + k];
                    const double len = get_length(m);
                    lengths.push_back(len);
                    reals.push_back(len > 0.0 ? dot(fit.belts_real[belt.start + k], m) / len : 0.0);
                }
            }
            if (lengths.empty()) continue;
            double sum_real = 0.0, sum_model = 0.0;
            bool equidistant = true;
            for (size_t i = 0; i < lengths.size(); ++i) {
                sum_real += reals[i];
                sum_model += lengths[i];
                if (std::fabs(lengths[i] - lengths[0]) > 1e-6) equidistant = false;
            }
            const double old_mean = sum_model / static_cast<double>(lengths.size());
            if (old_mean == 0.0) continue;
            if (equidistant)
                fit.values[p] *= sum_real / sum_model;
            else
                fit.values[p] *= iterative_optimization(reals, lengths, 1.0, fit.loop_count);
            const double ratio = fit.values[p] / old_mean;
            for (const ParameterUse& use : model.parameters[p].uses) {
                const FitBelt& belt = model.belts[use.belt];
                for (int k = 0; k < belt.size; ++k) {
                    Vec& m = fit.belts_model[belt.start + k];
                    m = scale(m, ratio);
                }
            }
        }
    }
}

namespace {

// Auxiliaries are computed in list order into the slots after the bundle variables, so one that
// refers to another must come later in the list, or it reads an outdated value.
void evaluate_auxiliaries(const FitModel& model, std::vector<double>& vars) {
    const size_t nb = model.bundle_variables.size();
    for (size_t i = 0; i < model.auxiliaries.size(); ++i)
        vars[nb + i] = evaluate_expression(model.auxiliaries[i].compiled, vars.data());
}

// Mean scale of each belt for bundle lengths: the mean distance from the centre of the vertices
// of the belts sharing its sc parameter, 1 for a belt without one.
void get_belt_scales(const AdjustedFit& fit, std::vector<double>& scales) {
    const FitModel& model = *fit.model;
    scales.assign(model.belts.size(), 1.0);
    for (size_t b = 0; b < model.belts.size(); ++b) {
        const std::string& sc = model.belts[b].sc_name;
        if (sc.empty()) continue;
        double sum = 0.0;
        int count = 0;
        for (const FitBelt& other : model.belts)
            if (other.sc_name == sc)
                for (int k = 0; k < other.size; ++k, ++count)
                    sum += get_length(fit.belts_model[other.start + k]);
        scales[b] = count ? sum / count : 1.0;
    }
}

// Scratch of a thread's bundle searches, so that a pass allocates nothing once it has grown.
struct BundleScratch {
    std::vector<double> vars, scales, e0;
    // Cylindrical form of the current model: height, radius and turn about the axis.
    std::vector<double> z, rho, phi, cos_phi, sin_phi;
    // Changes of height, radius and turn at a trial value.
    std::vector<double> dz, drho, dphi;
    // Per belt whether the searched variable moves it, and per vertex of a belt it does not move
    // the vertex's deviation, which is the same at every trial.
    std::vector<char> moved;
    std::vector<double> fixed;
    // Slots whose value follows the searched variable, and the auxiliaries among them in order.
    std::vector<char> follows;
    std::vector<int> auxiliaries;
    ExpressionMemo memo;
};

BundleScratch& get_bundle_scratch() {
    thread_local BundleScratch scratch;
    return scratch;
}

bool reads_any(const CompiledExpression& expression, const std::vector<char>& slots) {
    for (const ExpressionOp& op : expression.ops) {
        const int slot = get_read_variable(op);
        if (slot >= 0 && slots[slot]) return true;
    }
    return false;
}

// Whether an auxiliary reads itself or one evaluated after it: its value then carries over from
// the previous evaluation, and every evaluation must redo all of them.
bool has_forward_reference(const FitModel& model) {
    const int nb = static_cast<int>(model.bundle_variables.size());
    const int na = static_cast<int>(model.auxiliaries.size());
    for (int i = 0; i < na; ++i)
        for (const ExpressionOp& op : model.auxiliaries[i].compiled.ops) {
            const int slot = get_read_variable(op);
            if (slot >= nb + i && slot < nb + na) return true;
        }
    return false;
}

void set_cylinder(const AdjustedFit& fit, const Vec& x_ref, BundleScratch& s) {
    const size_t n = fit.belts_model.size();
    s.z.resize(n);
    s.rho.resize(n);
    s.phi.resize(n);
    const Vec& a = fit.model_axis;
    for (size_t i = 0; i < n; ++i) {
        const Vec& m = fit.belts_model[i];
        s.z[i] = dot(m, a);
        s.rho[i] = get_length(cross(m, a));
        s.phi[i] = get_dihedral_angle(m, x_ref, a);
    }
    s.cos_phi.resize(n);
    s.sin_phi.resize(n);
    for (size_t i = 0; i < n; ++i) {
        s.cos_phi[i] = std::cos(s.phi[i]);
        s.sin_phi[i] = std::sin(s.phi[i]);
    }
}

// The trials of one bundle variable over the cylindrical form of the model. Only the belts its
// constrained parameters move and the auxiliaries that read it (directly or through others)
// change from trial to trial; the rest is worked out once, by the same operations, and the
// deviation is summed in the same order.
struct BundleSearch {
    AdjustedFit& fit;
    const BundleVariable& variable;
    int slot;  // of the variable among the expression variables
    Vec x_ref, y_ref;
    BundleScratch& s;
    bool forward_reference;
    size_t first_moved = 0;  // belt
    double prefix = 0.0;     // deviation of the belts before it

    void setup() {
        const FitModel& model = *fit.model;
        s.e0.clear();
        for (int q : variable.constrained)
            s.e0.push_back(evaluate_expression(model.constrained[q].compiled, s.vars.data()));
        const size_t n = fit.belts_model.size();
        s.dz.assign(n, 0.0);
        s.drho.assign(n, 0.0);
        s.dphi.assign(n, 0.0);
        s.moved.assign(model.belts.size(), 0);
        for (int q : variable.constrained)
            for (const ConstrainedUse& use : model.constrained[q].uses) s.moved[use.belt] = 1;
        s.auxiliaries.clear();
        const size_t nb = model.bundle_variables.size();
        if (forward_reference) {
            for (size_t i = 0; i < model.auxiliaries.size(); ++i)
                s.auxiliaries.push_back(static_cast<int>(i));
        } else {
            s.follows.assign(model.expression_variables.size(), 0);
            s.follows[slot] = 1;
            for (size_t i = 0; i < model.auxiliaries.size(); ++i)
                if (reads_any(model.auxiliaries[i].compiled, s.follows)) {
                    s.follows[nb + i] = 1;
                    s.auxiliaries.push_back(static_cast<int>(i));
                }
        }
        s.fixed.resize(n);
        first_moved = model.belts.size();
        prefix = 0.0;
        for (size_t b = 0; b < model.belts.size(); ++b) {
            if (s.moved[b]) {
                if (first_moved == model.belts.size()) first_moved = b;
                continue;
            }
            const FitBelt& belt = model.belts[b];
            for (int k = belt.start; k < belt.start + belt.size; ++k) {
                s.fixed[k] = get_squared_distance(get_deformed(k, s.scales[b]), fit.belts_real[k]);
                if (first_moved == model.belts.size()) prefix += s.fixed[k];
            }
        }
    }

    // Changes of height, radius and turn at trial value x (auxiliaries re-evaluated).
    void deform(double x) {
        const FitModel& model = *fit.model;
        s.vars[slot] = x;
        s.memo.clear();
        const size_t nb = model.bundle_variables.size();
        for (int i : s.auxiliaries)
            s.vars[nb + i] =
                evaluate_expression(model.auxiliaries[i].compiled, s.vars.data(), s.memo);
        for (size_t b = 0; b < model.belts.size(); ++b) {
            if (!s.moved[b]) continue;
            const FitBelt& belt = model.belts[b];
            for (int k = belt.start; k < belt.start + belt.size; ++k)
                s.dz[k] = s.drho[k] = s.dphi[k] = 0.0;
        }
        for (size_t j = 0; j < variable.constrained.size(); ++j) {
            const ConstrainedParameter& q = model.constrained[variable.constrained[j]];
            const double change = evaluate_expression(q.compiled, s.vars.data(), s.memo) - s.e0[j];
            for (const ConstrainedUse& use : q.uses) {
                std::vector<double>& target = use.family == ParameterFamily::Height  ? s.dz
                                              : use.family == ParameterFamily::Width ? s.drho
                                                                                     : s.dphi;
                const FitBelt& belt = model.belts[use.belt];
                for (int k = 0; k < belt.size; ++k)
                    target[belt.start + k] += use.factors[k] * change;
            }
        }
    }

    Vec get_deformed(size_t i, double length_scale) const {
        const double h = s.z[i] + length_scale * s.dz[i];
        const double r = s.rho[i] + length_scale * s.drho[i];
        const double t = s.phi[i] + s.dphi[i];
        const double c = s.dphi[i] == 0.0 ? s.cos_phi[i] : std::cos(t);
        const double sn = s.dphi[i] == 0.0 ? s.sin_phi[i] : std::sin(t);
        return add_vec(add_vec(scale(x_ref, r * c), scale(y_ref, r * sn)),
                       scale(fit.model_axis, h));
    }

    double get_deviation(double x) {
        deform(x);
        double d = prefix;
        const FitModel& model = *fit.model;
        for (size_t b = first_moved; b < model.belts.size(); ++b) {
            const FitBelt& belt = model.belts[b];
            if (!s.moved[b]) {
                for (int k = belt.start; k < belt.start + belt.size; ++k) d += s.fixed[k];
                continue;
            }
            for (int k = belt.start; k < belt.start + belt.size; ++k)
                d += get_squared_distance(get_deformed(k, s.scales[b]), fit.belts_real[k]);
        }
        return d;
    }

    void apply(double x) {
        deform(x);
        const FitModel& model = *fit.model;
        for (size_t b = 0; b < model.belts.size(); ++b) {
            const FitBelt& belt = model.belts[b];
            for (int k = belt.start; k < belt.start + belt.size; ++k)
                fit.belts_model[k] = get_deformed(k, s.scales[b]);
        }
    }
};

}  // namespace

void fill_expression_variables(const FitModel& model, const std::vector<double>& values,
                               std::vector<double>& vars) {
    const size_t nb = model.bundle_variables.size();
    const size_t na = model.auxiliaries.size();
    vars.assign(model.expression_variables.size(), 0.0);
    for (size_t i = 0; i < nb; ++i) vars[i] = values[model.parameters.size() + i];
    for (size_t i = 0; i < model.parameters.size(); ++i) vars[nb + na + i] = values[i];
    evaluate_auxiliaries(model, vars);
}

void adjust_bundles(AdjustedFit& fit) {
    const FitModel& model = *fit.model;
    const auto [x_ref, y_ref] = get_reference_frame(fit.model_axis);
    BundleScratch& s = get_bundle_scratch();
    get_belt_scales(fit, s.scales);
    fill_expression_variables(*fit.model, fit.values, s.vars);
    const bool forward_reference = has_forward_reference(model);
    // The model changes only when a variable is moved; until then its cylindrical form and
    // deviation stand.
    bool model_moved = true;
    double deviation = 0.0;
    const double tolerance = get_tolerance(fit.loop_count);
    for (size_t v = 0; v < model.bundle_variables.size(); ++v) {
        if (model_moved) {
            set_cylinder(fit, x_ref, s);
            deviation = get_squared_deviations(fit);
            model_moved = false;
        }
        const BundleVariable& variable = model.bundle_variables[v];
        double& value = fit.values[model.parameters.size() + v];
        BundleSearch search{fit, variable, static_cast<int>(v), x_ref, y_ref, s, forward_reference};
        search.setup();
        StepSearch trials;
        trials.start = value;
        trials.d_start = deviation;
        trials.step = (variable.upper - variable.lower) / BUNDLE_STEP_DIVISOR;
        trials.tolerance = tolerance;
        trials.max_evaluations = MAX_BUNDLE_TRIALS;
        trials.lower = variable.lower;
        trials.upper = variable.upper;
        const StepResult result =
            step_search(trials, [&](double x) { return search.get_deviation(x); });
        if (result.d_min < trials.d_start) {
            search.apply(result.best);
            value = result.best;
            model_moved = true;
        } else {
            s.vars[v] = value;
            evaluate_auxiliaries(model, s.vars);
        }
    }
}

void adjust_w(AdjustedFit& fit) {
    adjust_linear_family(fit, ParameterFamily::Width);
}

void adjust_h(AdjustedFit& fit) {
    adjust_linear_family(fit, ParameterFamily::Height);
}

}  // namespace kv

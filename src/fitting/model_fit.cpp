/*
 * Fits a model's vertices to the atoms of an arrangement. prepare settles the model axis, tilts
 * the prototype onto it and orders each belt's real vectors; optimize then alternates a rotation
 * with the parameter adjustments until delta stops falling; polish shifts the real vectors and
 * finishes the reported values. belts_model, belts_real and map_belts are parallel flat lists, so
 * a step that reorders real vectors moves map_belts with them. Working lists come from the
 * thread's FitScratch, where one step may overwrite what another left.
 */
#include "fitting/model_fit.h"

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <numeric>
#include <stdexcept>
#include <tuple>

#include "fitting/arrangement_frame.h"
#include "fitting/parameter_adjustment.h"

namespace kv {

namespace {

constexpr Vec Z_AXIS{0.0, 0.0, 1.0};
constexpr Vec X_AXIS{1.0, 0.0, 0.0};
// Turn angles closer than this (radians) are equal.
constexpr double ANGLE_TIE_TOLERANCE = 1e-9;
// Matching costs closer than this (relative) are equal.
constexpr double MATCHING_TIE_TOLERANCE = 1e-9;
// A real vector whose part across the model axis is at most this fraction of its length lies on
// the axis.
constexpr double ON_AXIS_TOLERANCE = 1e-9;
constexpr double TWO_PI = 2.0 * PI;

// Dihedral angle about the axis (counter-clockwise), in [0, 2pi), of a vector with components p
// along the reference and q along axis x reference.
double get_turn(double p, double q) {
    // atan2 gives -pi to pi, so negative angles gain a full turn: -0.5 becomes about 5.783. A tiny
    // negative such as -1e-17 then rounds to 2pi itself, which the last test maps to 0.
    const double a = std::atan2(q, p);
    const double t = a < 0.0 ? a + TWO_PI : a;
    return t >= TWO_PI ? 0.0 : t;
}

Vec get_belt_centroid(const std::vector<Vec>& vecs, const FitBelt& belt) {
    Vec c{0.0, 0.0, 0.0};
    for (int i = belt.start; i < belt.start + belt.size; ++i) c = add_vec(c, vecs[i]);
    return belt.size ? scale(c, 1.0 / belt.size) : c;
}

// Reference direction of a belt for vertex matching: its first model vertex projected onto the
// plane perpendicular to the axis, or x for a belt on the axis.
Vec get_matching_reference(const ModelFit& fit, const FitBelt& belt) {
    if (belt.w_init == 0.0 || belt.size == 0) return X_AXIS;
    const Vec p = remove_vec_component(fit.belts_model[belt.start], fit.model_axis);
    return get_squared_length(p) > 0.0 ? unit(p) : X_AXIS;
}

// Order of two real vectors by turn angle; angles within the tie tolerance (one vector above the
// other) go by the vectors' place in the arrangement's frame, not by the rounding of the angles.
bool turn_precedes(const ModelFit& fit, double angle_a, double angle_b, int a, int b) {
    if (std::fabs(angle_a - angle_b) > ANGLE_TIE_TOLERANCE) return angle_a < angle_b;
    return precedes_in_frame(fit.belts_real[a], fit.belts_real[b], fit.arrangement->frame);
}

// Sorts the entries of a belt by key (stable), moving real vectors and indices together.
void reorder_belt(ModelFit& fit, const FitBelt& belt, const std::vector<double>& keys) {
    std::vector<int>& order = get_fit_scratch().order;
    order.resize(belt.size);
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
        const int i = belt.start + a, j = belt.start + b;
        return turn_precedes(fit, keys[i], keys[j], i, j);
    });
    // The permutation is written back over the same range, so it has to read from copies; in place
    // it would pick up entries already overwritten.
    std::vector<Vec>& vecs = get_fit_scratch().vecs;
    vecs.assign(fit.belts_real.begin() + belt.start,
                fit.belts_real.begin() + belt.start + belt.size);
    std::vector<int>& indices = get_fit_scratch().indices;
    indices.assign(fit.map_belts.begin() + belt.start,
                   fit.map_belts.begin() + belt.start + belt.size);
    for (int k = 0; k < belt.size; ++k) {
        fit.belts_real[belt.start + k] = vecs[order[k]];
        fit.map_belts[belt.start + k] = indices[order[k]];
    }
}

// Cost of the turn of real vector j. `belt_order` lists each belt's real vectors by increasing
// angle, so the values (angle - turn) mod 2pi come out sorted as a cyclic shift of it. The
// cosine and sine of each difference from the prototype's turn are expanded from those of the
// angles, so no trigonometric call is made per pair.
double get_matching_cost(const ModelFit& fit, const FitScratch& s, int j) {
    const FitModel& model = *fit.model;
    const double turn = s.angles[j], ct = s.cosines[j], st = s.sines[j];
    double cost = 0.0;
    for (size_t b = 0; b < model.belts.size(); ++b) {
        if (s.weights[b] == 0.0) continue;
        const FitBelt& belt = model.belts[b];
        const auto first = s.sorted_angles.begin() + belt.start;
        // First angle not below the turn; counting on from it gives increasing differences. Sorted
        // angles 0.5, 2.0, 4.0 with turn 2.0 give split 1 and differences 0, 2.0 and about 4.783.
        // A turn above every angle gives split == size, and the first step wraps to 0.
        const int split =
            static_cast<int>(std::lower_bound(first, first + belt.size, turn) - first);
        double sum = 0.0;
        // The cyclic shift counts up from the split and wraps once (no division per vertex).
        for (int k = 0, shifted = split; k < belt.size; ++k, ++shifted) {
            if (shifted == belt.size) shifted = 0;
            const int i = s.belt_order[belt.start + shifted];
            const double c_it = s.cosines[i] * ct + s.sines[i] * st;
            const double s_it = s.sines[i] * ct - s.cosines[i] * st;
            const double cd = model.dihedral_cosines[belt.start + k];
            const double sd = model.dihedral_sines[belt.start + k];
            // With x the angle left between real vector and prototype vertex, c is 1 - cos x and
            // sn is sin x. Their squares add to 2 - 2 cos x, the squared chord on a unit circle: 0
            // for a match, 4 for a half turn.
            const double c = 1.0 - (c_it * cd + s_it * sd);
            const double sn = s_it * cd - c_it * sd;
            sum += c * c + sn * sn;
        }
        cost += s.weights[b] * sum;
    }
    return cost;
}

// The state of a fit before a pass, to go back to when the pass raises delta.
void save_pass_start(const ModelFit& fit, FitScratch& s) {
    s.saved_values.assign(fit.values.begin(), fit.values.end());
    s.saved_model.assign(fit.belts_model.begin(), fit.belts_model.end());
    s.saved_real.assign(fit.belts_real.begin(), fit.belts_real.end());
    s.saved_map.assign(fit.map_belts.begin(), fit.map_belts.end());
    s.saved_axis = fit.model_axis;
}

void restore_pass_start(ModelFit& fit, const FitScratch& s) {
    fit.values.assign(s.saved_values.begin(), s.saved_values.end());
    fit.belts_model.assign(s.saved_model.begin(), s.saved_model.end());
    fit.belts_real.assign(s.saved_real.begin(), s.saved_real.end());
    fit.map_belts.assign(s.saved_map.begin(), s.saved_map.end());
    fit.model_axis = s.saved_axis;
}

bool uses_fixed_axis(const ModelFit& fit) {
    return fit.arrangement->has_fixed_axis();
}

}  // namespace

// real_vecs and indices come in the model's flat belt layout, entry for entry; unequal lengths
// throw, since later loops index all lists with one counter. Arrangement and model are held by
// pointer and have to outlive the fit. The central atom counts as fitted only if it is the single
// one and the model is not atom-centred.
ModelFit::ModelFit(const ArrangementView& arrangement_, const FitModel& model_,
                   std::vector<Vec> real_vecs, std::vector<int> indices,
                   const ModelPrecursor* precursor)
    : arrangement(&arrangement_),
      model(&model_),
      precursor_object(precursor),
      name(model_.name),
      values(model_.get_initial_values()),
      belts_model(model_.prototype),
      belts_real(std::move(real_vecs)),
      map_belts(std::move(indices)),
      central_atom_is_fitted(arrangement_.central_atoms_are_fitted &&
                             arrangement_.n_central_atoms == 1 && !model_.atom_centered),
      variable_count(model_.variable_count) {
    if (belts_real.size() != belts_model.size() || map_belts.size() != belts_model.size())
        throw std::logic_error("fit of " + name + ": " + std::to_string(belts_real.size()) +
                               " real vectors for " + std::to_string(belts_model.size()) +
                               " model vertices");
}

double get_squared_belt_deviations(const ModelFit& fit) {
    double sum = 0.0;
    for (size_t i = 0; i < fit.belts_model.size(); ++i)
        sum += get_squared_distance(fit.belts_model[i], fit.belts_real[i]);
    return sum;
}

double ModelFit::measure_delta() {
    const ArrangementView& a = *arrangement;
    double extra = 0.0;
    // A fitted central atom adds its squared offset, weighted by assigned over fitted atoms:
    // offset 0.1 with 6 assigned and 7 fitted adds 0.01 * 6 / 7, about 0.0086.
    if (central_atom_is_fitted && a.n_atoms_to_fit > 0)
        extra = get_squared_length(a.vec_from_centroid_to_central_atom) * a.n_atoms_to_assign /
                a.n_atoms_to_fit;
    // Deviation relative to the arrangement's own spread, in percent: a sum of 0.04 against a
    // total of 4 gives 10.
    delta = 100.0 * std::sqrt((get_squared_belt_deviations(*this) + extra) /
                              a.total_squared_distances_from_centroid);
    return delta;
}

// Picks the axis by the number of belts: an eigenvector of the arrangement for one belt or a
// planar shape, the line through the belt centroids for two, an oriented axis of the centroids for
// more. It reads belts_real by belt, so the real vectors must already be assigned.
Vec find_initial_axis(const ModelFit& fit) {
    const FitModel& model = *fit.model;
    const ArrangementView& a = *fit.arrangement;
    if (model.belts.size() <= 1 || model.shape == ShapeType::Planar) return a.eigenvectors[0];
    thread_local std::vector<Vec> centroids;
    centroids.clear();
    for (const FitBelt& belt : model.belts)
        centroids.push_back(get_belt_centroid(fit.belts_real, belt));
    Vec axis;
    if (model.belts.size() == 2) {
        // Centroids that nearly coincide define no reliable line, so all real vectors are used
        // instead.
        if (get_distance(centroids[0], centroids[1]) < COINCIDENT_CENTROIDS)
            axis = get_oriented_axes(fit.belts_real, a.frame)[0];
        else
            axis = unit(diff(centroids[0], centroids[1]));
    } else {
        axis = get_oriented_axes(centroids, a.frame)[2];
    }
    // A first belt close to the plane through the centre does not tell the sign; the frame does.
    const double side = dot(axis, centroids[0]);
    // The sign is chosen so that the first belt's centroid lies on the positive side of the axis.
    if (side < -AXIS_SIDE_TOLERANCE) return invert(axis);
    if (side <= AXIS_SIDE_TOLERANCE) return orient_by_frame(axis, a.frame);
    return axis;
}

// Tilts the vertices from z onto model_axis. They have to be in the prototype's pose when it is
// called; a second call would tilt them again.
void rock_model(ModelFit& fit) {
    const Vec r0 = cross(Z_AXIS, fit.model_axis);
    // The cross product vanishes when the axis lies along z. Turning about x then works for both
    // cases: no turn for +z, a half turn for -z.
    const Vec r = get_squared_length(r0) > 0.0 ? unit(r0) : X_AXIS;
    const double angle = get_dihedral_angle(fit.model_axis, Z_AXIS, r);
    const Mat m = get_rotation_matrix(r, angle);
    for (Vec& v : fit.belts_model) v = multiply_matrix(v, m);
}

// Orders each belt's real vectors round the axis so that entry k meets model vertex k. For one
// belt the turn angles decide alone. For several, real vectors of belts off the axis are tried in
// turn as the common zero, and all belts are sorted by their angles from the cheapest. The
// vertices must already be tilted onto model_axis, as each belt's first one serves as its
// reference.
void match_real_vecs_to_model(ModelFit& fit) {
    const FitModel& model = *fit.model;
    const Vec& axis = fit.model_axis;
    FitScratch& s = get_fit_scratch();
    const size_t n = fit.belts_real.size();
    s.angles.assign(n, 0.0);
    s.cosines.assign(n, 1.0);
    s.sines.assign(n, 0.0);
    for (const FitBelt& belt : model.belts) {
        const Vec reference = get_matching_reference(fit, belt);
        const Vec normal = cross(axis, reference);
        for (int i = belt.start; i < belt.start + belt.size; ++i) {
            Vec v = fit.belts_real[i];
            double p = dot(v, reference), q = dot(v, normal);
            double r = std::hypot(p, q);
            // A vector on the axis has no turn of its own; rounding would give it one that
            // depends on the orientation of the atoms in space. It takes the turn of the first
            // axis of the arrangement's frame that stands across the model's axis.
            if (r <= ON_AXIS_TOLERANCE * get_length(v)) {
                for (const Vec& f : fit.arrangement->frame) {
                    const Vec across = remove_vec_component(f, axis);
                    // The limit passes over a frame axis almost parallel to the model axis, whose
                    // short remainder would give a poorly determined direction.
                    if (get_length(across) > 0.1) {
                        v = across;
                        break;
                    }
                }
                p = dot(v, reference);
                q = dot(v, normal);
                r = std::hypot(p, q);
            }
            s.angles[i] = get_turn(p, q);
            if (r > 0.0) {
                s.cosines[i] = p / r;
                s.sines[i] = q / r;
            }
        }
    }
    if (model.belts.size() == 1) {
        s.keys = s.angles;
        reorder_belt(fit, model.belts[0], s.keys);
        return;
    }
    s.weights.clear();
    s.turn_indices.clear();
    s.belt_order.resize(n);
    s.sorted_angles.resize(n);
    for (const FitBelt& belt : model.belts) {
        // A belt weighs as much as its atoms spread about their own centroid, so wide belts have
        // more say in the turn; a single atom has weight 0.
        double w = 0.0;
        if (belt.size > 1) {
            const Vec c = get_belt_centroid(fit.belts_real, belt);
            for (int i = belt.start; i < belt.start + belt.size; ++i)
                w += get_squared_distance(fit.belts_real[i], c);
        }
        s.weights.push_back(w);
        if (belt.w_init != 0.0)
            for (int i = belt.start; i < belt.start + belt.size; ++i) s.turn_indices.push_back(i);
        const auto first = s.belt_order.begin() + belt.start;
        std::iota(first, first + belt.size, belt.start);
        std::stable_sort(first, first + belt.size, [&](int a, int b) {
            return turn_precedes(fit, s.angles[a], s.angles[b], a, b);
        });
        for (int k = 0; k < belt.size; ++k)
            s.sorted_angles[belt.start + k] = s.angles[s.belt_order[belt.start + k]];
    }
    if (s.turn_indices.empty()) return;
    int best = s.turn_indices[0];
    double best_cost = INF;
    for (int j : s.turn_indices) {
        const double cost = get_matching_cost(fit, s, j);
        if (best_cost == INF) {
            best_cost = cost;
            best = j;
            continue;
        }
        // Turns that match equally well go by the place of their atom in the arrangement's
        // frame, not by the rounding of the costs.
        const double tie = MATCHING_TIE_TOLERANCE * std::max(1.0, std::fabs(best_cost));
        // The tie width is relative above a cost of 1 and fixed below: 2.5e-7 for a best cost of
        // 250, 1e-9 for 0.02.
        const bool tied = std::fabs(cost - best_cost) <= tie;
        if ((!tied && cost < best_cost) ||
            (tied &&
             precedes_in_frame(fit.belts_real[j], fit.belts_real[best], fit.arrangement->frame))) {
            // A tie won by frame order may cost slightly more; keeping the smaller cost stops the
            // reference from creeping up over a run of ties.
            best_cost = std::min(cost, best_cost);
            best = j;
        }
    }
    const double best_turn = s.angles[best];
    std::vector<double>& keys = s.keys;
    keys.resize(n);
    for (size_t i = 0; i < n; ++i) {
        // Wraps the difference into one turn: angle 0.5 with best turn 2.0 gives about 4.783, and
        // the chosen vector itself gets 0.
        double x = s.angles[i] - best_turn;
        if (x < 0.0) x += TWO_PI;
        keys[i] = x;
    }
    for (const FitBelt& belt : model.belts) reorder_belt(fit, belt, keys);
}

// Brings the fit to its starting pose. A fixed axis takes precedence; otherwise a nonzero
// model_axis set beforehand is kept and only a zero one is searched for. The axis must be known
// before the tilt, and the tilt done before the matching.
void ModelFit::prepare() {
    if (arrangement->has_fixed_axis())
        model_axis = arrangement->custom_axis;
    else if (get_squared_length(model_axis) == 0.0)
        model_axis = find_initial_axis(*this);
    rock_model(*this);
    if (model->shape != ShapeType::Linear) match_real_vecs_to_model(*this);
}

// Superposes model on real vectors about the origin, without centring either set. The nine sums
// form their cross-covariance matrix, and the axis gets the same rotation as the vertices so that
// it stays attached to them.
void rotate_by_kabsch(ModelFit& fit) {
    // Each entry summed in its own register, in vertex order.
    double h00 = 0.0, h01 = 0.0, h02 = 0.0, h10 = 0.0, h11 = 0.0, h12 = 0.0, h20 = 0.0, h21 = 0.0,
           h22 = 0.0;
    for (size_t i = 0; i < fit.belts_model.size(); ++i) {
        const Vec& p = fit.belts_model[i];
        const Vec& q = fit.belts_real[i];
        h00 += p[0] * q[0];
        h01 += p[0] * q[1];
        h02 += p[0] * q[2];
        h10 += p[1] * q[0];
        h11 += p[1] * q[1];
        h12 += p[1] * q[2];
        h20 += p[2] * q[0];
        h21 += p[2] * q[1];
        h22 += p[2] * q[2];
    }
    const Mat h{{{h00, h01, h02}, {h10, h11, h12}, {h20, h21, h22}}};
    double trace = 0.0;
    const Mat m = get_kabsch_rotation(h, trace);
    for (Vec& p : fit.belts_model) p = multiply_matrix(p, m);
    fit.model_axis = multiply_matrix(fit.model_axis, m);
}

// Counterpart of rotate_by_kabsch with only the angle about model_axis free, so the axis stays as
// it is. Factors of 1 let each vertex turn by the full angle. They lie in list e of the scratch
// that is also passed on, so the callee must leave e alone.
void rotate_about_fixed_axis(ModelFit& fit) {
    std::vector<double>& ones = get_fit_scratch().e;
    ones.assign(fit.belts_model.size(), 1.0);
    const double t = iterative_rotational_optimization(
        fit.belts_real.data(), fit.belts_model.data(), ones.data(), fit.belts_model.size(),
        fit.model_axis, fit.loop_count, get_fit_scratch());
    const Mat m = get_rotation_matrix(fit.model_axis, t);
    for (Vec& p : fit.belts_model) p = multiply_matrix(p, m);
}

// Exchanges the atoms of badly matched vertex pairs when that lowers their summed squared
// distances, across belts too. After a true result the pose and delta are still those of the old
// pairing.
bool find_beneficial_permutations(ModelFit& fit) {
    const size_t n = fit.belts_model.size();
    if (n < 2) return false;
    std::vector<double>& cost = get_fit_scratch().d;
    cost.resize(n);
    for (size_t i = 0; i < n; ++i)
        cost[i] = get_squared_distance(fit.belts_real[i], fit.belts_model[i]);
    std::vector<int>& order = get_fit_scratch().order;
    order.resize(n);
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return cost[a] > cost[b]; });
    const double largest = cost[order.front()];
    const double smallest = cost[order.back()];
    if (largest < SWAP_COST_RATIO * smallest) return false;
    const double mean = std::accumulate(cost.begin(), cost.end(), 0.0) / static_cast<double>(n);
    size_t n_candidates = 0;
    // Candidates are the front of the descending order, down to the first cost below the mean or
    // the ratio limit. Costs 4, 3, 0.5 and 0.5 have mean 2, so at most the first two remain.
    while (n_candidates < n && !(cost[order[n_candidates]] < mean ||
                                 cost[order[n_candidates]] < SWAP_COST_RATIO * smallest))
        ++n_candidates;
    thread_local std::vector<std::tuple<double, int, int>> gains;
    gains.clear();
    for (size_t x = 0; x < n_candidates; ++x)
        for (size_t y = x + 1; y < n_candidates; ++y) {
            const int i = order[x], j = order[y];
            const double swapped = get_squared_distance(fit.belts_model[i], fit.belts_real[j]) +
                                   get_squared_distance(fit.belts_model[j], fit.belts_real[i]);
            if (swapped < cost[i] + cost[j]) gains.emplace_back(swapped - cost[i] - cost[j], i, j);
        }
    if (gains.empty()) return false;
    std::stable_sort(gains.begin(), gains.end(),
                     [](const auto& a, const auto& b) { return std::get<0>(a) < std::get<0>(b); });
    thread_local std::vector<char> used;
    used.assign(n, 0);
    for (const auto& [gain, i, j] : gains) {
        // Pairs come largest gain first, and a vertex is swapped at most once, because its other
        // gains were computed with the atom it no longer has.
        if (used[i] || used[j]) continue;
        used[i] = used[j] = 1;
        std::swap(fit.belts_real[i], fit.belts_real[j]);
        std::swap(fit.map_belts[i], fit.map_belts[j]);
    }
    return true;
}

// Repeats rotation, adjustments and measurement until a pass gains too little, raises delta too
// much, or the passes run out. loop_count belongs to the fit and goes on from its present value;
// passes counts the turns of this call alone.
void ModelFit::optimize(int max_passes, int min_passes) {
    FitScratch& scratch = get_fit_scratch();
    double previous = delta;
    int passes = 0;
    bool stopped = false;
    while (loop_count < max_passes) {
        // Passes that end in a swap do not advance loop_count, so this cap is what ends the loop.
        if (passes++ >= max_passes + MAX_UNCOUNTED_PASSES) {
            stopped = true;
            break;
        }
        save_pass_start(*this, scratch);
        if (uses_fixed_axis(*this))
            rotate_about_fixed_axis(*this);
        else
            rotate_by_kabsch(*this);
        AdjustedFit adjusted{model, values, belts_model, belts_real, model_axis, loop_count};
        if (model->has_turn) adjust_phi(adjusted);
        if (model->has_scale) adjust_sc(adjusted);
        if (model->has_width) adjust_w(adjusted);
        if (model->has_height) adjust_h(adjusted);
        if (model->has_bundles()) adjust_bundles(adjusted);
        measure_delta();
        // Too small a gain ends the loop once min_passes is reached, and the pass is kept. A rise
        // beyond MAX_DELTA_INCREASE undoes the pass at once, whatever min_passes says. With
        // previous at INF neither applies to a finite delta.
        if (delta > previous - MIN_DELTA_IMPROVEMENT) {
            if (delta > previous + MAX_DELTA_INCREASE) {
                restore_pass_start(*this, scratch);
                measure_delta();
                return;
            }
            if (loop_count >= min_passes) {
                stopped = true;
                break;
            }
        }
        // After a swap the decrement cancels the increment below: loop_count stays 1, and the next
        // pass adapts to the new pairing and may search for swaps again.
        if (loop_count == 1 && delta > PERMUTATION_SEARCH_DELTA &&
            find_beneficial_permutations(*this))
            --loop_count;
        ++loop_count;
        previous = delta;
    }
    // Reached when loop_count runs out; it also gives a delta to a fit whose loop_count had
    // reached max_passes before the call.
    if (!stopped) measure_delta();
}

void ModelFit::polish() {
    const ArrangementView& a = *arrangement;
    // The flag, which copies inherit, keeps a second call from shifting the real vectors again.
    // The shift changes the deviations, so delta is renewed before the tax is added.
    if (central_atom_is_fitted && !centering_corrected) {
        for (Vec& r : belts_real) r = diff(r, a.vec_to_correct_centering);
        centering_corrected = true;
        measure_delta();
    }
    // With delta 3.0, two variables and a tax of 0.5, delta_taxed is 4.0; more variables need a
    // lower delta to reach the same value.
    delta_taxed = delta + static_cast<double>(variable_count) * a.variable_tax;
    if (model->phi_star >= 0) {
        // Turns are given relative to phi*: 0.2 for phi* and 0.5 for another phi become 0 and 0.3.
        // Only the numbers change, not the vertices, and a second call subtracts 0.
        const double t = values[model->phi_star];
        for (size_t i = 0; i < model->parameters.size(); ++i)
            if (model->parameters[i].type == "phi" && static_cast<int>(i) != model->phi_star)
                values[i] -= t;
        values[model->phi_star] = 0.0;
    }
    // Comes last because the expressions may read the free parameters, which the shift above may
    // have changed.
    if (model->has_bundles()) evaluate_constrained_values();
}

void ModelFit::evaluate_constrained_values() {
    std::vector<double> vars;
    fill_expression_variables(*model, values, vars);
    for (const ConstrainedParameter& q : model->constrained)
        constrained_values[q.name] = evaluate_expression(q.compiled, vars.data());
}

void ModelFit::measure_linear_deviations() {
    const ArrangementView& a = *arrangement;
    const double d = central_atom_is_fitted ? get_length(a.vec_from_centroid_to_central_atom) : 0.0;
    double linear = 0.0, radial = 0.0, angular = 0.0;
    for (size_t i = 0; i < belts_model.size(); ++i) {
        linear += get_distance(belts_model[i], belts_real[i]);
        radial += std::fabs(get_length(belts_model[i]) - get_length(belts_real[i]));
        angular += deg(get_angle(belts_real[i], belts_model[i]));
    }
    // The fallback of 1 avoids a division by zero. The central atom's d enters the linear and
    // radial means only: six distances summing to 0.5 with d = 0.2 and 7 fitted atoms give 0.1.
    const double n = a.n_atoms_to_fit > 0 ? a.n_atoms_to_fit : 1;
    avg_difference = (linear + d) / n;
    avg_difference_radial = (radial + d) / n;
    avg_difference_angular = angular / n;
}

// Arrangement, model and precursor are shared by pointer, the lists and results are duplicated.
// loop_count is not carried over, so optimize on the copy starts its pass count afresh.
ModelFit ModelFit::copy() const {
    ModelFit c;
    c.arrangement = arrangement;
    c.model = model;
    c.precursor_object = precursor_object;
    c.name = name;
    c.values = values;
    c.constrained_values = constrained_values;
    c.belts_model = belts_model;
    c.belts_real = belts_real;
    c.map_belts = map_belts;
    c.model_axis = model_axis;
    c.central_atom_is_fitted = central_atom_is_fitted;
    c.variable_count = variable_count;
    c.delta = delta;
    c.delta_taxed = delta_taxed;
    c.avg_difference = avg_difference;
    c.avg_difference_angular = avg_difference_angular;
    c.avg_difference_radial = avg_difference_radial;
    c.centering_corrected = centering_corrected;
    return c;
}

OrderedMap<OrderedMap<double>> ModelFit::get_dict_parameters() const {
    OrderedMap<OrderedMap<double>> out;
    for (const ParameterType& t : model->types) {
        OrderedMap<double>& m = out[t.type];
        if (t.family == ParameterFamily::Bundle) {
            // Bundle values follow the free parameters, hence the offset: with 3 free parameters,
            // bundle variable 0 is values[3]. Constrained values appear only once
            // evaluate_constrained_values has run.
            for (size_t i = 0; i < model->bundle_variables.size(); ++i)
                m[model->bundle_variables[i].name] = values[model->parameters.size() + i];
            for (const auto& [name_, value] : constrained_values) m[name_] = value;
        } else {
            for (int p : t.parameters) m[model->parameters[p].name] = values[p];
        }
    }
    return out;
}

namespace {
template <class T>
std::vector<std::vector<T>> split_by_belt(const FitModel& model, const std::vector<T>& flat) {
    std::vector<std::vector<T>> out;
    for (const FitBelt& belt : model.belts)
        out.emplace_back(flat.begin() + belt.start, flat.begin() + belt.start + belt.size);
    return out;
}
}  // namespace

std::vector<std::vector<Vec>> ModelFit::get_belts_model() const {
    return split_by_belt(*model, belts_model);
}
std::vector<std::vector<Vec>> ModelFit::get_belts_real() const {
    return split_by_belt(*model, belts_real);
}
std::vector<std::vector<int>> ModelFit::get_map_belts() const {
    return split_by_belt(*model, map_belts);
}

// A function-local static is built on the first call, and C++ guarantees that this happens once
// even when several threads ask together.
const ModelFit& ZERO_MODEL() {
    static const ModelFit zero = [] {
        ModelFit f;
        f.arrangement = &EMPTY_ARRANGEMENT_VIEW;
        f.model = &ZERO_FIT_MODEL();
        f.name = ">";
        return f;
    }();
    return zero;
}

ModelFit make_placeholder_fit(const std::string& name) {
    ModelFit f = ZERO_MODEL().copy();
    f.name = name;
    return f;
}

}  // namespace kv

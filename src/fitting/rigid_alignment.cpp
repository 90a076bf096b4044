#include "fitting/rigid_alignment.h"

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <numeric>
#include <string>
#include <unordered_set>

#include "fitting/atom_arrangement.h"
#include "fitting/fit_model.h"
#include "fitting/model_fit.h"

namespace kv {

namespace {

// Relative distance from a line below which a vertex counts as lying on it.
constexpr double COLLINEAR = 1e-9;
// The closed-form rotation needs the second singular value at least this fraction of the
// first (points not all on one line).
constexpr double CLOSED_FORM_MIN_RATIO = 1e-4;
// Relative growth of C below which an alternation counts as converged.
constexpr double MIN_CROSS_GAIN = 1e-13;

Mat multiply(const Mat& a, const Mat& b) {
    Mat m{};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            m[r][c] = a[r][0] * b[0][c] + a[r][1] * b[1][c] + a[r][2] * b[2][c];
    return m;
}

// The rotation taking the frame of (a, b) (a, the part of b across a, their cross product)
// onto the frame of (c, d).
Mat get_anchor_rotation(const Vec& a, const Vec& b, const Vec& c, const Vec& d) {
    const Vec u1 = unit(a), u2 = unit(remove_vec_component(b, u1)), u3 = cross(u1, u2);
    const Vec w1 = unit(c), w2 = unit(remove_vec_component(d, w1)), w3 = cross(w1, w2);
    const Mat w{{{w1[0], w2[0], w3[0]}, {w1[1], w2[1], w3[1]}, {w1[2], w2[2], w3[2]}}};
    const Mat u{{u1, u2, u3}};
    return multiply(w, u);
}

struct Alternation {
    const std::vector<Vec>& model;
    const std::vector<Vec>& reals;
    std::vector<double> costs;
    std::vector<int> pairing;
    std::vector<char> taken;

    double rotate_for_pairing(Mat& rotation) {
        Mat h{};
        for (size_t i = 0; i < model.size(); ++i) {
            const Vec& p = model[i];
            const Vec& q = reals[pairing[i]];
            for (int r = 0; r < 3; ++r)
                for (int c = 0; c < 3; ++c) h[r][c] += p[r] * q[c];
        }
        double trace = 0.0;
        rotation = get_kabsch_rotation(h, trace);
        return trace;
    }

    void pair_for_rotation(const Mat& rotation) {
        const int n = static_cast<int>(model.size());
        costs.resize(static_cast<size_t>(n) * n);
        pairing.assign(n, 0);
        taken.assign(n, 0);
        bool distinct = true;
        for (int i = 0; i < n; ++i) {
            const Vec m = multiply_matrix(model[i], rotation);
            double* row = &costs[static_cast<size_t>(i) * n];
            for (int j = 0; j < n; ++j) {
                row[j] = -dot(reals[j], m);
                if (row[j] < row[pairing[i]]) pairing[i] = j;
            }
            distinct = distinct && !taken[pairing[i]];
            taken[pairing[i]] = 1;
        }
        // Every vertex taking its own best atom, no atom twice, is the optimal assignment.
        if (!distinct) solve_assignment(costs, n, pairing);
    }

    // Alternates from `rotation` until C stops growing; the result in `best` if it is better.
    void run(Mat rotation, double scale, RigidAlignment& best) {
        double previous = -INF;
        for (int step = 0; step < MAX_ALTERNATIONS; ++step) {
            pair_for_rotation(rotation);
            const double cross = rotate_for_pairing(rotation);
            if (cross > best.cross) {
                best.cross = cross;
                best.rotation = rotation;
                best.pairing = pairing;
            }
            if (cross <= previous + MIN_CROSS_GAIN * scale) break;
            previous = cross;
        }
    }
};

// Each model vertex off the centre with the vertex closest to it in direction (not on its
// line): the edges the anchor starts lay onto the atoms.
std::vector<std::pair<int, int>> get_all_model_anchors(const std::vector<Vec>& model) {
    std::vector<std::pair<int, int>> anchors;
    for (size_t a = 0; a < model.size(); ++a) {
        if (get_squared_length(model[a]) == 0.0) continue;
        const Vec ua = unit(model[a]);
        int c = -1;
        double best = -INF;
        for (size_t i = 0; i < model.size(); ++i) {
            if (i == a || get_length(cross(model[i], ua)) <= COLLINEAR * get_length(model[i]))
                continue;
            const double cosine = dot(unit(model[i]), ua);
            if (cosine > best) {
                best = cosine;
                c = static_cast<int>(i);
            }
        }
        if (c >= 0) anchors.emplace_back(static_cast<int>(a), c);
    }
    return anchors;
}

// Whether the rotation maps every vertex of the model onto a vertex.
bool is_model_symmetry(const std::vector<Vec>& model, const Mat& rotation, double tolerance) {
    for (const Vec& m : model) {
        const Vec image = multiply_matrix(m, rotation);
        const bool found = std::any_of(model.begin(), model.end(), [&](const Vec& other) {
            return get_squared_distance(image, other) <= tolerance * tolerance;
        });
        if (!found) return false;
    }
    return true;
}

// Rotations spread over all orientations (random unit quaternions from a fixed seed), the
// same for every arrangement.
const std::vector<Mat>& get_spread_rotations() {
    static const std::vector<Mat> rotations = [] {
        std::vector<Mat> out;
        unsigned state = 12345u;
        auto next = [&] {
            state = state * 1664525u + 1013904223u;
            return static_cast<double>(state >> 8) / 16777216.0 * 2.0 - 1.0;
        };
        while (out.size() < static_cast<size_t>(SPREAD_STARTS)) {
            const Eigen::Vector4d q(next(), next(), next(), next());
            if (q.norm() > 1.0 || q.norm() < 0.1) continue;
            const Eigen::Matrix3d r = Eigen::Quaterniond(q.normalized()).toRotationMatrix();
            out.push_back({{{r(0, 0), r(0, 1), r(0, 2)},
                            {r(1, 0), r(1, 1), r(1, 2)},
                            {r(2, 0), r(2, 1), r(2, 2)}}});
        }
        return out;
    }();
    return rotations;
}

}  // namespace

std::vector<std::pair<int, int>> get_model_anchors(const std::vector<Vec>& model) {
    const std::vector<std::pair<int, int>> all = get_all_model_anchors(model);
    double size = 0.0;
    for (const Vec& m : model) size = std::max(size, get_length(m));
    const double tolerance = SYMMETRY_TOLERANCE * size;
    std::vector<std::pair<int, int>> kept;
    for (const auto& [a, c] : all) {
        const bool equivalent = std::any_of(kept.begin(), kept.end(), [&](const auto& k) {
            return is_model_symmetry(
                model, get_anchor_rotation(model[k.first], model[k.second], model[a], model[c]),
                tolerance);
        });
        if (!equivalent) kept.emplace_back(a, c);
    }
    return kept;
}

void solve_assignment(const std::vector<double>& costs, int n, std::vector<int>& row_to_col) {
    // Shortest augmenting paths with row and column potentials; 1-based with a dummy column 0.
    // Each row starts at its own cheapest cost (feasible potentials) and takes its cheapest
    // column when no earlier row holds it, so only the rows left over are augmented: near a
    // good rotation those are few.
    thread_local std::vector<double> u, v, min_v;
    thread_local std::vector<int> p, way;
    thread_local std::vector<char> used;
    u.assign(n + 1, 0.0);
    v.assign(n + 1, 0.0);
    p.assign(n + 1, 0);
    way.assign(n + 1, 0);
    thread_local std::vector<int> waiting;
    waiting.clear();
    for (int i = 1; i <= n; ++i) {
        const double* row = &costs[static_cast<size_t>(i - 1) * n];
        int best = 0;
        for (int j = 1; j < n; ++j)
            if (row[j] < row[best]) best = j;
        u[i] = row[best];
        if (p[best + 1] == 0)
            p[best + 1] = i;
        else
            waiting.push_back(i);
    }
    for (const int i : waiting) {
        p[0] = i;
        int j0 = 0;
        min_v.assign(n + 1, INF);
        used.assign(n + 1, 0);
        do {
            used[j0] = 1;
            const int i0 = p[j0];
            const double* row = &costs[static_cast<size_t>(i0 - 1) * n];
            double delta = INF;
            int j1 = 0;
            for (int j = 1; j <= n; ++j) {
                if (used[j]) continue;
                const double cur = row[j - 1] - u[i0] - v[j];
                if (cur < min_v[j]) {
                    min_v[j] = cur;
                    way[j] = j0;
                }
                if (min_v[j] < delta) {
                    delta = min_v[j];
                    j1 = j;
                }
            }
            for (int j = 0; j <= n; ++j) {
                if (used[j]) {
                    u[p[j]] += delta;
                    v[j] -= delta;
                } else {
                    min_v[j] -= delta;
                }
            }
            j0 = j1;
        } while (p[j0] != 0);
        do {
            const int j1 = way[j0];
            p[j0] = p[j1];
            j0 = j1;
        } while (j0 != 0);
    }
    row_to_col.assign(n, 0);
    for (int j = 1; j <= n; ++j)
        if (p[j] > 0) row_to_col[p[j] - 1] = j - 1;
}

Mat get_kabsch_rotation(const Mat& h, double& trace) {
    Eigen::Matrix3d m;
    m << h[0][0], h[0][1], h[0][2], h[1][0], h[1][1], h[1][2], h[2][0], h[2][1], h[2][2];
    // h = U S V^T from the eigenvectors of h^T h (closed form): V's columns v1, v2 with the two
    // largest eigenvalues, u_i = h v_i / s_i, and the third axes completing both to proper
    // frames, so R = V U^T is proper and the third singular value carries the sign of det h.
    // Where the second singular value is too close to zero for that (points on a line), the
    // iterative decomposition serves. Equal singular values leave any orthonormal pair valid.
    const Eigen::Matrix3d hth = m.transpose() * m;
    Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d> eigen;
    eigen.computeDirect(hth);
    const Eigen::Vector3d values = eigen.eigenvalues();  // ascending
    const double s1 = std::sqrt(std::max(values[2], 0.0)), s2 = std::sqrt(std::max(values[1], 0.0));
    if (s1 > 0.0 && s2 > CLOSED_FORM_MIN_RATIO * s1) {
        const Eigen::Vector3d v1 = eigen.eigenvectors().col(2);
        Eigen::Vector3d v2 = eigen.eigenvectors().col(1);
        v2 = (v2 - v1.dot(v2) * v1).normalized();
        const Eigen::Vector3d v3 = v1.cross(v2);
        const Eigen::Vector3d hv1 = m * v1, hv2 = m * v2;
        const Eigen::Vector3d u1 = hv1.normalized();
        const Eigen::Vector3d u2 = (hv2 - u1.dot(hv2) * u1).normalized();
        const Eigen::Vector3d u3 = u1.cross(u2);
        trace = u1.dot(hv1) + u2.dot(hv2) + u3.dot(m * v3);
        const Eigen::Matrix3d r = v1 * u1.transpose() + v2 * u2.transpose() + v3 * u3.transpose();
        return {{{r(0, 0), r(0, 1), r(0, 2)},
                 {r(1, 0), r(1, 1), r(1, 2)},
                 {r(2, 0), r(2, 1), r(2, 2)}}};
    }
    const Eigen::JacobiSVD<Eigen::Matrix3d> svd(m, Eigen::ComputeFullU | Eigen::ComputeFullV);
    const Eigen::Matrix3d& u = svd.matrixU();
    const Eigen::Matrix3d& v = svd.matrixV();
    const double d = (v * u.transpose()).determinant() < 0.0 ? -1.0 : 1.0;
    const Eigen::Vector3d s = svd.singularValues();
    trace = s[0] + s[1] + d * s[2];
    const Eigen::Matrix3d r = v * Eigen::Vector3d(1.0, 1.0, d).asDiagonal() * u.transpose();
    return {
        {{r(0, 0), r(0, 1), r(0, 2)}, {r(1, 0), r(1, 1), r(1, 2)}, {r(2, 0), r(2, 1), r(2, 2)}}};
}

double get_rigid_squared_deviation(double sum_model, double sum_real, double cross) {
    if (cross <= 0.0 || sum_model <= 0.0) return sum_real;
    return std::max(0.0, sum_real - cross * cross / sum_model);
}

RigidAlignment align_rigid(const std::vector<Vec>& model, const std::vector<Vec>& reals,
                           const std::vector<int>& start_pairing, const std::array<Vec, 3>& frame,
                           const std::vector<std::pair<int, int>>* model_anchors) {
    RigidAlignment best;
    best.cross = -INF;
    const size_t n = model.size();
    if (n == 0 || reals.size() != n) return best;
    double scale = 0.0;
    for (size_t i = 0; i < n; ++i) scale += get_length(model[i]) * get_length(reals[i]);
    Alternation alternation{model, reals, {}, {}, {}};
    if (start_pairing.size() == n) {
        alternation.pairing = start_pairing;
        Mat rotation;
        const double cross = alternation.rotate_for_pairing(rotation);
        if (cross > best.cross) {
            best.cross = cross;
            best.rotation = rotation;
            best.pairing = start_pairing;
        }
        alternation.run(rotation, scale, best);
    }
    const std::vector<std::pair<int, int>> own_anchors =
        model_anchors ? std::vector<std::pair<int, int>>{} : get_model_anchors(model);
    const std::vector<std::pair<int, int>>& anchors = model_anchors ? *model_anchors : own_anchors;
    // From the frame to the laboratory, turned into a proper rotation when the frame is
    // left-handed.
    const Vec third = dot(cross(frame[0], frame[1]), frame[2]) < 0.0 ? invert(frame[2]) : frame[2];
    const Mat to_lab{{{frame[0][0], frame[1][0], third[0]},
                      {frame[0][1], frame[1][1], third[1]},
                      {frame[0][2], frame[1][2], third[2]}}};
    std::vector<Mat> starts;
    std::vector<std::pair<double, int>> neighbours;
    for (size_t b = 0; b < n; ++b) {
        if (get_squared_length(reals[b]) == 0.0) continue;
        const Vec ub = unit(reals[b]);
        neighbours.clear();
        for (size_t d = 0; d < n; ++d)
            if (d != b && get_length(cross(reals[d], ub)) > COLLINEAR * get_length(reals[d]))
                neighbours.emplace_back(-dot(unit(reals[d]), ub), static_cast<int>(d));
        std::stable_sort(neighbours.begin(), neighbours.end(),
                         [](const auto& x, const auto& y) { return x.first < y.first; });
        const size_t count = std::min<size_t>(ANCHOR_NEIGHBOURS, neighbours.size());
        for (size_t k = 0; k < count; ++k)
            for (const auto& [a, c] : anchors)
                starts.push_back(
                    get_anchor_rotation(model[a], model[c], reals[b], reals[neighbours[k].second]));
    }
    for (const Mat& q : get_spread_rotations()) starts.push_back(multiply(to_lab, q));
    // One step from every start ranks them; starts that reach a pairing already seen add
    // nothing. The best few are followed until C stops growing.
    std::unordered_set<std::string> seen;
    std::string key;
    std::vector<std::pair<double, Mat>> stepped;
    for (const Mat& start : starts) {
        alternation.pair_for_rotation(start);
        key.clear();
        for (const int j : alternation.pairing) {
            key.push_back(static_cast<char>(j & 0xff));
            if (n > 256) key.push_back(static_cast<char>(j >> 8));
        }
        if (!seen.insert(key).second) continue;
        Mat rotation;
        const double cross = alternation.rotate_for_pairing(rotation);
        if (cross > best.cross) {
            best.cross = cross;
            best.rotation = rotation;
            best.pairing = alternation.pairing;
        }
        stepped.emplace_back(cross, rotation);
    }
    std::stable_sort(stepped.begin(), stepped.end(),
                     [](const auto& x, const auto& y) { return x.first > y.first; });
    const size_t count = std::min<size_t>(REFINED_STARTS, stepped.size());
    for (size_t k = 0; k < count; ++k) alternation.run(stepped[k].second, scale, best);
    return best;
}

bool is_rigid(const FitModel& model) {
    if (model.parameters.size() != 1 || model.has_bundles() || !model.has_scale) return false;
    const FreeParameter& sc = model.parameters.front();
    if (get_parameter_family(sc.type) != ParameterFamily::Scale) return false;
    return std::all_of(model.belts.begin(), model.belts.end(),
                       [&](const FitBelt& b) { return b.sc_name == sc.name; });
}

bool refine_by_global_pairing(ModelFit& fit) {
    const FitModel& model = *fit.model;
    const AtomArrangement& arrangement = *fit.arrangement;
    if (!is_rigid(model) || fit.delta == INF) return false;
    if (arrangement.has_custom_axis() && !arrangement.custom_axis_optimizable) return false;
    const std::vector<Vec>& reals = arrangement.get_vecs_for(model);
    const RigidAlignment best =
        align_rigid(model.prototype, reals, fit.map_belts, arrangement.frame, &model.rigid_anchors);
    if (best.pairing.size() != reals.size()) return false;
    double sum_model = 0.0;
    for (const Vec& m : model.prototype) sum_model += get_squared_length(m);
    if (best.cross <= 0.0 || sum_model <= 0.0) return false;
    const double s = best.cross / sum_model;
    ModelFit trial = fit.copy();
    double sum_length = 0.0;
    for (size_t i = 0; i < reals.size(); ++i) {
        trial.belts_model[i] = scale(multiply_matrix(model.prototype[i], best.rotation), s);
        trial.belts_real[i] = reals[best.pairing[i]];
        trial.map_belts[i] = best.pairing[i];
        sum_length += get_length(trial.belts_model[i]);
    }
    trial.values[0] = sum_length / static_cast<double>(reals.size());
    trial.model_axis = multiply_matrix(Vec{0.0, 0.0, 1.0}, best.rotation);
    if (!(trial.measure_delta() < fit.delta)) return false;
    fit.belts_model = std::move(trial.belts_model);
    fit.belts_real = std::move(trial.belts_real);
    fit.map_belts = std::move(trial.map_belts);
    fit.values = std::move(trial.values);
    fit.model_axis = trial.model_axis;
    fit.delta = trial.delta;
    return true;
}

}  // namespace kv

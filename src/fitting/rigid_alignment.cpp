#include "fitting/rigid_alignment.h"

#include <Eigen/Dense>
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <numeric>
#include <string>

#include "fitting/flat_key_set.h"

namespace kv {

namespace {

constexpr double INF = std::numeric_limits<double>::infinity();

// Two doubles side by side, for the loops the compiler leaves one at a time.
using Lanes = double __attribute__((vector_size(2 * sizeof(double))));

// Relative distance from a line below which a vertex counts as lying on it.
constexpr double COLLINEAR = 1e-9;
// The closed-form rotation needs the second singular value at least this fraction of the
// first (points not all on one line).
constexpr double CLOSED_FORM_MIN_RATIO = 1e-4;
// Relative growth of C below which an alternation counts as converged.
constexpr double MIN_CROSS_GAIN = 1e-13;
// Relative room left for rounding when a bound rules a start out.
constexpr double BOUND_MARGIN = 1e-9;
// What the polynomial test of a rotation's trace takes for rounding (its terms are of order one).
constexpr double TRACE_ROUNDING = 1e-12;
// Most atoms for the assignment on fixed arrays.
constexpr int SMALL_ASSIGNMENT = 16;

Mat multiply(const Mat& a, const Mat& b) {
    Mat m{};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            m[r][c] = a[r][0] * b[0][c] + a[r][1] * b[1][c] + a[r][2] * b[2][c];
    return m;
}

Eigen::Matrix3d to_eigen(const Mat& a) {
    Eigen::Matrix3d m;
    m << a[0][0], a[0][1], a[0][2], a[1][0], a[1][1], a[1][2], a[2][0], a[2][1], a[2][2];
    return m;
}

Mat to_mat(const Eigen::Matrix3d& r) {
    return {
        {{r(0, 0), r(0, 1), r(0, 2)}, {r(1, 0), r(1, 1), r(1, 2)}, {r(2, 0), r(2, 1), r(2, 2)}}};
}

// The frame of (a, b) as rows: a, the part of b across a, their cross product.
Mat get_edge_frame(const Vec& a, const Vec& b) {
    const Vec u1 = unit(a), u2 = unit(remove_vec_component(b, u1)), u3 = cross(u1, u2);
    return {{u1, u2, u3}};
}

Mat transpose(const Mat& a) {
    return {
        {{a[0][0], a[1][0], a[2][0]}, {a[0][1], a[1][1], a[2][1]}, {a[0][2], a[1][2], a[2][2]}}};
}

// The rotation taking the frame of (a, b) onto the frame of (c, d).
Mat get_anchor_rotation(const Vec& a, const Vec& b, const Vec& c, const Vec& d) {
    return multiply(transpose(get_edge_frame(c, d)), get_edge_frame(a, b));
}

// The frames (as columns) of each atom off the centre with each of its ANCHOR_NEIGHBOURS
// nearest atoms in direction (not on its line): what the anchor starts turn the model's anchor
// edges onto. They depend on the atoms alone, so the frames of the last atoms met on this
// thread serve every model fitted to them.
const std::vector<Mat>& get_atom_anchor_frames(const std::vector<Vec>& reals) {
    thread_local std::vector<Vec> atoms;
    thread_local std::vector<Mat> frames;
    thread_local bool ready = false;
    const size_t n = reals.size();
    if (ready && atoms.size() == n &&
        (n == 0 || std::memcmp(atoms.data(), reals.data(), n * sizeof(Vec)) == 0))
        return frames;
    atoms = reals;
    frames.clear();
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
            frames.push_back(transpose(get_edge_frame(reals[b], reals[neighbours[k].second])));
    }
    ready = true;
    return frames;
}

// The end of one augmentation: the potentials of the columns reached (and their rows) move by
// the steps taken since each was reached, and the path back from column j0 flips.
inline void finish_augmentation(const int* reached, int n_reached, double moved,
                                const double* moved_at, const int* way, int j0, double* u,
                                double* v, int* p) {
    for (int k = 0; k < n_reached; ++k) {
        const int j = reached[k];
        const double step = moved - moved_at[j];
        u[p[j]] += step;
        v[j] -= step;
    }
    do {
        const int j1 = way[j0];
        p[j0] = p[j1];
        j0 = j1;
    } while (j0 != 0);
}

// Shortest augmenting paths with row and column potentials; 1-based with a dummy column 0.
// Each row starts at its own cheapest column `row_best` (feasible potentials) and takes it when
// no earlier row holds it, so only the rows left over are augmented: near a good rotation those
// are few (`row_best` may be `row_to_col` itself: it is read first). Within one augmentation the
// potentials of the columns reached and the distances of the others all move by the same amounts,
// so each is kept as a value plus the total moved since it was set, and one pass over the open
// columns makes each step.
void solve_assignment_from(const std::vector<double>& costs, int n,
                           const std::vector<int>& row_best, std::vector<int>& row_to_col) {
    thread_local std::vector<double> u, v, distance, moved_at;
    thread_local std::vector<int> p, way, waiting, open, reached;
    u.assign(n + 1, 0.0);
    v.assign(n + 1, 0.0);
    p.assign(n + 1, 0);
    way.resize(n + 1);
    distance.resize(n + 1);
    moved_at.resize(n + 1);
    waiting.clear();
    for (int i = 1; i <= n; ++i) {
        const int best = row_best[i - 1];
        u[i] = costs[static_cast<size_t>(i - 1) * n + best];
        if (p[best + 1] == 0)
            p[best + 1] = i;
        else
            waiting.push_back(i);
    }
    for (const int i : waiting) {
        p[0] = i;
        int j0 = 0;
        open.resize(n);
        std::iota(open.begin(), open.end(), 1);
        std::fill(distance.begin(), distance.end(), INF);
        reached.assign(1, 0);
        double moved = 0.0;  // total of the steps so far
        moved_at[0] = 0.0;
        do {
            const int i0 = p[j0];
            const double* row = &costs[static_cast<size_t>(i0 - 1) * n] - 1;
            // The row's potential has not moved yet: its column was reached at this step.
            const double ui = u[i0];
            double nearest = INF;
            size_t k1 = 0;
            for (size_t k = 0; k < open.size(); ++k) {
                const int j = open[k];
                const double cur = row[j] - ui - v[j] + moved;
                if (cur < distance[j]) {
                    distance[j] = cur;
                    way[j] = j0;
                }
                if (distance[j] < nearest) {
                    nearest = distance[j];
                    k1 = k;
                }
            }
            const int j1 = open[k1];
            open.erase(open.begin() + static_cast<long>(k1));
            moved = nearest;
            moved_at[j1] = moved;
            reached.push_back(j1);
            j0 = j1;
        } while (p[j0] != 0);
        finish_augmentation(reached.data(), static_cast<int>(reached.size()), moved,
                            moved_at.data(), way.data(), j0, u.data(), v.data(), p.data());
    }
    row_to_col.resize(n);
    for (int j = 1; j <= n; ++j)
        if (p[j] > 0) row_to_col[p[j] - 1] = j - 1;
}

// The same method for at most SMALL_ASSIGNMENT rows on arrays of fixed size, the open columns
// as bits taken in increasing order, as the general version walks its list: the same steps, the
// same ties, the same result.
void solve_small_assignment_from(const double* costs, int n, const int* row_best, int* row_to_col) {
    constexpr int SIZE = SMALL_ASSIGNMENT + 1;
    double u[SIZE], v[SIZE], distance[SIZE], moved_at[SIZE];
    int p[SIZE], way[SIZE], waiting[SIZE], reached[SIZE + 1];
    int n_waiting = 0;
    for (int j = 0; j <= n; ++j) {
        v[j] = 0.0;
        p[j] = 0;
        way[j] = 0;
    }
    for (int i = 1; i <= n; ++i) {
        const int best = row_best[i - 1];
        u[i] = costs[(i - 1) * n + best];
        if (p[best + 1] == 0)
            p[best + 1] = i;
        else
            waiting[n_waiting++] = i;
    }
    const std::uint32_t all_columns = ((std::uint32_t{1} << (n + 1)) - 1) & ~std::uint32_t{1};
    for (int w = 0; w < n_waiting; ++w) {
        p[0] = waiting[w];
        int j0 = 0;
        std::uint32_t open = all_columns;
        for (int j = 0; j <= n; ++j) distance[j] = INF;
        int n_reached = 1;
        reached[0] = 0;
        double moved = 0.0;  // total of the steps so far
        moved_at[0] = 0.0;
        do {
            const int i0 = p[j0];
            const double* row = costs + (i0 - 1) * n - 1;
            // The row's potential has not moved yet: its column was reached at this step.
            const double ui = u[i0];
            double nearest = INF;
            int j1 = std::countr_zero(open);
            // Chosen without branches: which column comes nearest is not predictable.
            for (std::uint32_t m = open; m != 0; m &= m - 1) {
                const int j = std::countr_zero(m);
                const double cur = row[j] - ui - v[j] + moved;
                const bool closer = cur < distance[j];
                const double d = closer ? cur : distance[j];
                distance[j] = d;
                way[j] += (j0 - way[j]) * static_cast<int>(closer);
                const bool nearer = d < nearest;
                nearest = nearer ? d : nearest;
                j1 = nearer ? j : j1;
            }
            open &= ~(std::uint32_t{1} << j1);
            moved = nearest;
            moved_at[j1] = moved;
            reached[n_reached++] = j1;
            j0 = j1;
        } while (p[j0] != 0);
        finish_augmentation(reached, n_reached, moved, moved_at, way, j0, u, v, p);
    }
    for (int j = 1; j <= n; ++j)
        if (p[j] > 0) row_to_col[p[j] - 1] = j - 1;
}

struct Alternation {
    const std::vector<Vec>& model;
    const std::vector<Vec>& reals;
    std::vector<double> costs;
    std::vector<int> pairing;
    std::vector<char> taken;
    // The atoms' coordinates one axis after the other, for the scalar products.
    std::vector<double> real_x, real_y, real_z;

    Alternation(const std::vector<Vec>& m, const std::vector<Vec>& r) : model(m), reals(r) {
        for (const Vec& q : reals) {
            real_x.push_back(q[0]);
            real_y.push_back(q[1]);
            real_z.push_back(q[2]);
        }
    }

    // h = sum m_i r_P(i)^T for the current pairing.
    Mat get_cross_matrix() const {
        // Nine sums held in registers, each added up in vertex order.
        double xx = 0.0, xy = 0.0, xz = 0.0, yx = 0.0, yy = 0.0, yz = 0.0, zx = 0.0, zy = 0.0,
               zz = 0.0;
        for (size_t i = 0; i < model.size(); ++i) {
            const Vec& p = model[i];
            const Vec& q = reals[pairing[i]];
            xx += p[0] * q[0];
            xy += p[0] * q[1];
            xz += p[0] * q[2];
            yx += p[1] * q[0];
            yy += p[1] * q[1];
            yz += p[1] * q[2];
            zx += p[2] * q[0];
            zy += p[2] * q[1];
            zz += p[2] * q[2];
        }
        return {{{xx, xy, xz}, {yx, yy, yz}, {zx, zy, zz}}};
    }

    double rotate_for_pairing(Mat& rotation) {
        double trace = 0.0;
        rotation = get_kabsch_rotation(get_cross_matrix(), trace);
        return trace;
    }

    void pair_for_rotation(const Mat& rotation) {
        const int n = static_cast<int>(model.size());
        costs.resize(static_cast<size_t>(n) * n);
        pairing.resize(n);
        taken.assign(n, 0);
        bool distinct = true;
        const double* __restrict x = real_x.data();
        const double* __restrict y = real_y.data();
        const double* __restrict z = real_z.data();
        for (int i = 0; i < n; ++i) {
            const Vec m = multiply_matrix(model[i], rotation);
            double* __restrict row = &costs[static_cast<size_t>(i) * n];
            // Two at a time in the processor's vector lanes, each as the single one would be.
            const Lanes m0 = {m[0], m[0]}, m1 = {m[1], m[1]}, m2 = {m[2], m[2]};
            int j = 0;
            for (; j + 1 < n; j += 2) {
                Lanes a, b, c;
                std::memcpy(&a, x + j, sizeof a);
                std::memcpy(&b, y + j, sizeof b);
                std::memcpy(&c, z + j, sizeof c);
                const Lanes out = -(a * m0 + b * m1 + c * m2);
                std::memcpy(row + j, &out, sizeof out);
            }
            if (j < n) row[j] = -(x[j] * m[0] + y[j] * m[1] + z[j] * m[2]);
            // The least so far kept in a register, chosen without a branch.
            int best = 0;
            double least = row[0];
            for (int j = 1; j < n; ++j) {
                const double value = row[j];
                const bool less = value < least;
                least = less ? value : least;
                best = less ? j : best;
            }
            pairing[i] = best;
            distinct = distinct && !taken[best];
            taken[best] = 1;
        }
        // Every vertex taking its own best atom, no atom twice, is the optimal assignment.
        if (distinct) return;
        if (n <= SMALL_ASSIGNMENT)
            solve_small_assignment_from(costs.data(), n, pairing.data(), pairing.data());
        else
            solve_assignment_from(costs, n, pairing, pairing);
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

// The vertex each vertex of the model goes to under the rotation; empty when some vertex
// lands on none (the rotation does not take the model onto itself).
std::vector<int> get_symmetry_permutation(const std::vector<Vec>& model, const Mat& rotation,
                                          double tolerance) {
    std::vector<int> image_of(model.size(), -1);
    for (size_t i = 0; i < model.size(); ++i) {
        const Vec image = multiply_matrix(model[i], rotation);
        for (size_t j = 0; j < model.size() && image_of[i] < 0; ++j)
            if (get_squared_distance(image, model[j]) <= tolerance * tolerance)
                image_of[i] = static_cast<int>(j);
        if (image_of[i] < 0) return {};
    }
    return image_of;
}

double get_symmetry_tolerance(const std::vector<Vec>& model) {
    double size = 0.0;
    for (const Vec& m : model) size = std::max(size, get_length(m));
    return SYMMETRY_TOLERANCE * size;
}

using Quaternion = Eigen::Quaterniond;

// Random unit quaternions from a fixed seed, the same for every arrangement.
const std::vector<Quaternion>& get_spread_pool() {
    static const std::vector<Quaternion> pool = [] {
        std::vector<Quaternion> out;
        unsigned state = 12345u;
        auto next = [&] {
            state = state * 1664525u + 1013904223u;
            return static_cast<double>(state >> 8) / 16777216.0 * 2.0 - 1.0;
        };
        while (out.size() < static_cast<size_t>(SPREAD_STARTS)) {
            const Eigen::Vector4d q(next(), next(), next(), next());
            if (q.norm() > 1.0 || q.norm() < 0.1) continue;
            out.emplace_back(q.normalized());
        }
        return out;
    }();
    return pool;
}

// From the pool, the orientations a model with `rotations` onto itself starts from: all of them
// without symmetry, SPREAD_SYMMETRY_SHARE times the pool over the number of rotations with it
// (any more meet orientations already met), each next one the farthest (by its closest
// equivalent) from those taken, ties to the earlier.
std::vector<Mat> get_spread_rotations(const std::vector<Mat>& rotations) {
    const std::vector<Quaternion>& pool = get_spread_pool();
    std::vector<Quaternion> symmetric;
    for (const Mat& r : rotations) symmetric.emplace_back(to_eigen(r));
    const size_t order = std::max<size_t>(1, symmetric.size());
    const size_t count =
        std::min(pool.size(), (SPREAD_SYMMETRY_SHARE * pool.size() + order - 1) / order);
    // Closeness of two orientations is |q1 . q2| (1 when they coincide).
    std::vector<double> closeness(pool.size(), -1.0);
    std::vector<Mat> out;
    size_t next = 0;
    while (out.size() < count) {
        out.push_back(to_mat(pool[next].toRotationMatrix()));
        closeness[next] = INF;
        for (const Quaternion& s : symmetric) {
            const Quaternion taken = pool[next] * s;
            for (size_t k = 0; k < pool.size(); ++k)
                closeness[k] = std::max(closeness[k], std::fabs(taken.dot(pool[k])));
        }
        next = static_cast<size_t>(std::min_element(closeness.begin(), closeness.end()) -
                                   closeness.begin());
    }
    return out;
}

}  // namespace

RigidSearchPlan plan_rigid_search(const std::vector<Vec>& model) {
    RigidSearchPlan plan;
    const std::vector<std::pair<int, int>> all = get_all_model_anchors(model);
    const double tolerance = get_symmetry_tolerance(model);
    std::vector<int> identity(model.size());
    std::iota(identity.begin(), identity.end(), 0);
    plan.symmetries.push_back(identity);
    std::vector<Mat> rotations{{{{1.0, 0.0, 0.0}, {0.0, 1.0, 0.0}, {0.0, 0.0, 1.0}}}};
    // Every rotation onto itself takes the first anchor edge onto some pair of vertices.
    if (!all.empty()) {
        const auto [a, c] = all.front();
        for (size_t a2 = 0; a2 < model.size(); ++a2)
            for (size_t c2 = 0; c2 < model.size(); ++c2) {
                // A rotation keeps the edge off its line.
                if (a2 == c2 || (a2 == static_cast<size_t>(a) && c2 == static_cast<size_t>(c)) ||
                    get_squared_length(model[a2]) == 0.0 ||
                    get_length(cross(model[c2], unit(model[a2]))) <=
                        COLLINEAR * get_length(model[c2]))
                    continue;
                const Mat r = get_anchor_rotation(model[a], model[c], model[a2], model[c2]);
                std::vector<int> image_of = get_symmetry_permutation(model, r, tolerance);
                // Other vertices in the edge's half-plane give the same rotation once.
                if (image_of.empty() || image_of[a] != static_cast<int>(a2) ||
                    image_of[c] != static_cast<int>(c2))
                    continue;
                plan.symmetries.push_back(std::move(image_of));
                rotations.push_back(r);
            }
    }
    for (const auto& [a, c] : all) {
        const bool equivalent =
            std::any_of(plan.anchors.begin(), plan.anchors.end(), [&](const auto& k) {
                return std::any_of(
                    plan.symmetries.begin(), plan.symmetries.end(),
                    [&](const std::vector<int>& s) { return s[k.first] == a && s[k.second] == c; });
            });
        if (!equivalent) plan.anchors.emplace_back(a, c);
    }
    plan.spread = get_spread_rotations(rotations);
    return plan;
}

std::shared_ptr<const RigidSearchPlan> get_shared_rigid_search_plan(const std::vector<Vec>& model) {
    // Keyed by the prototype's exact coordinates.
    std::string key(model.size() * sizeof(Vec), '\0');
    if (!model.empty()) std::memcpy(key.data(), model.data(), key.size());
    static std::mutex mutex;
    static std::map<std::string, std::shared_ptr<const RigidSearchPlan>> plans;
    {
        const std::lock_guard<std::mutex> lock(mutex);
        const auto it = plans.find(key);
        if (it != plans.end()) return it->second;
    }
    auto plan = std::make_shared<const RigidSearchPlan>(plan_rigid_search(model));
    const std::lock_guard<std::mutex> lock(mutex);
    return plans.emplace(std::move(key), std::move(plan)).first->second;
}

void solve_assignment(const std::vector<double>& costs, int n, std::vector<int>& row_to_col) {
    std::vector<int> row_best(n, 0);
    for (int i = 0; i < n; ++i) {
        const double* row = &costs[static_cast<size_t>(i) * n];
        for (int j = 1; j < n; ++j)
            if (row[j] < row[row_best[i]]) row_best[i] = j;
    }
    if (n <= SMALL_ASSIGNMENT) {
        row_to_col.resize(n);
        solve_small_assignment_from(costs.data(), n, row_best.data(), row_to_col.data());
    } else {
        solve_assignment_from(costs, n, row_best, row_to_col);
    }
}

// The maximum is the largest eigenvalue of the traceless symmetric 4x4 matrix of the quaternion
// form, the largest root of p(x) = x^4 + c2 x^2 + c1 x + c0 with c2 = -2 |h|^2, c1 = -8 det h and
// c0 its determinant. All its roots are real, so the target lies above every root exactly when
// p and its derivatives are all positive there (they change sign once per root above it): four
// polynomial values instead of an eigen solve, judged in units in which rounding is known small.
bool may_reach_rotation_trace(const Mat& h, double target) {
    const double xx = h[0][0], xy = h[0][1], xz = h[0][2];
    const double yx = h[1][0], yy = h[1][1], yz = h[1][2];
    const double zx = h[2][0], zy = h[2][1], zz = h[2][2];
    const double k[4][4] = {{xx + yy + zz, yz - zy, zx - xz, xy - yx},
                            {yz - zy, xx - yy - zz, xy + yx, zx + xz},
                            {zx - xz, xy + yx, -xx + yy - zz, yz + zy},
                            {xy - yx, zx + xz, yz + zy, -xx - yy + zz}};
    // The determinant from the 2x2 minors of the first two rows and of the last two.
    const double s0 = k[0][0] * k[1][1] - k[1][0] * k[0][1];
    const double s1 = k[0][0] * k[1][2] - k[1][0] * k[0][2];
    const double s2 = k[0][0] * k[1][3] - k[1][0] * k[0][3];
    const double s3 = k[0][1] * k[1][2] - k[1][1] * k[0][2];
    const double s4 = k[0][1] * k[1][3] - k[1][1] * k[0][3];
    const double s5 = k[0][2] * k[1][3] - k[1][2] * k[0][3];
    const double m5 = k[2][2] * k[3][3] - k[3][2] * k[2][3];
    const double m4 = k[2][1] * k[3][3] - k[3][1] * k[2][3];
    const double m3 = k[2][1] * k[3][2] - k[3][1] * k[2][2];
    const double m2 = k[2][0] * k[3][3] - k[3][0] * k[2][3];
    const double m1 = k[2][0] * k[3][2] - k[3][0] * k[2][2];
    const double m0 = k[2][0] * k[3][1] - k[3][0] * k[2][1];
    const double c0 = s0 * m5 - s1 * m4 + s2 * m3 + s3 * m2 - s4 * m1 + s5 * m0;
    double norm = 0.0;
    for (const Vec& row : h) norm += dot(row, row);
    const double det =
        xx * (yy * zz - yz * zy) - xy * (yx * zz - yz * zx) + xz * (yx * zy - yy * zx);
    // In units of the target plus the largest possible root (2 |h|), every term is at most of
    // order one.
    const double unit = std::fabs(target) + 2.0 * std::sqrt(norm);
    if (!(unit > 0.0)) return true;
    const double t = target / unit, u2 = unit * unit;
    const double a2 = -2.0 * norm / u2, a1 = -8.0 * det / (u2 * unit), a0 = c0 / (u2 * u2);
    const double p0 = ((t * t + a2) * t + a1) * t + a0;
    const double p1 = (4.0 * t * t + 2.0 * a2) * t + a1;
    const double p2 = 12.0 * t * t + 2.0 * a2;
    return !(p0 > TRACE_ROUNDING && p1 > TRACE_ROUNDING && p2 > TRACE_ROUNDING && t > 0.0);
}

namespace {

// Small-vector arithmetic for the closed-form rotation, each sum in the order the linear algebra
// library adds it up (mostly the first two terms, then the third; else the last two first), so
// that the rotation and its trace come out as they did when it was computed there.
using Vec3 = std::array<double, 3>;

inline double sum3(double a, double b, double c) {
    return (a + b) + c;
}
inline double sum3_last_first(double a, double b, double c) {
    return a + (b + c);
}

inline double dot3(const Vec3& a, const Vec3& b) {
    return sum3(a[0] * b[0], a[1] * b[1], a[2] * b[2]);
}

inline Vec3 cross3(const Vec3& a, const Vec3& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

// Two of the quotients side by side: each as the single division would give it.
inline Vec3 divide3(const Vec3& a, double d) {
    const Lanes first = Lanes{a[0], a[1]} / Lanes{d, d};
    return {first[0], first[1], a[2] / d};
}

// a / |a|, a itself when it is zero.
inline Vec3 normalized3(const Vec3& a) {
    const double z = dot3(a, a);
    return z > 0.0 ? divide3(a, std::sqrt(z)) : a;
}

inline Vec3 subtract_scaled3(const Vec3& a, double k, const Vec3& b) {
    return {a[0] - k * b[0], a[1] - k * b[1], a[2] - k * b[2]};
}

// h v for h given by rows (the first two rows side by side, the third alone).
inline Vec3 multiply3(const Mat& h, const Vec3& v) {
    return {sum3(h[0][0] * v[0], h[0][1] * v[1], h[0][2] * v[2]),
            sum3(h[1][0] * v[0], h[1][1] * v[1], h[1][2] * v[2]),
            sum3_last_first(h[2][0] * v[0], h[2][1] * v[1], h[2][2] * v[2])};
}

// A unit vector spanning the kernel of the rank-2 symmetric `a`, from the column with the
// largest diagonal entry (the first of equal ones, kept in `representative`) and the larger of
// its cross products with the other two.
inline Vec3 extract_kernel(const double (&a)[3][3], Vec3& representative) {
    int i0 = 0;
    double largest = std::fabs(a[0][0]);
    for (int i = 1; i < 3; ++i)
        if (std::fabs(a[i][i]) > largest) {
            largest = std::fabs(a[i][i]);
            i0 = i;
        }
    const auto column = [&](int c) { return Vec3{a[0][c], a[1][c], a[2][c]}; };
    representative = column(i0);
    const Vec3 c0 = cross3(representative, column((i0 + 1) % 3));
    const Vec3 c1 = cross3(representative, column((i0 + 2) % 3));
    const double n0 = dot3(c0, c0), n1 = dot3(c1, c1);
    return n0 > n1 ? divide3(c0, std::sqrt(n0)) : divide3(c1, std::sqrt(n1));
}

// The two largest eigenvalues of the symmetric `hth` (least first) and their eigenvectors,
// by the closed form on the matrix shifted to its mean eigenvalue and scaled into [-1, 1]: the
// roots of the characteristic cubic by the trigonometric formula, the eigenvector of the most
// distinct one as the kernel of the shifted matrix, the next likewise (or made orthogonal to it
// when the two others coincide), the middle one as a cross product.
void get_symmetric_eigen(const double (&hth)[3][3], double& middle_value, double& largest_value,
                         Vec3& middle, Vec3& largest) {
    const double shift = sum3_last_first(hth[0][0], hth[1][1], hth[2][2]) / 3.0;
    // The lower triangle, mirrored: each entry off the diagonal is scaled once for both places,
    // two at a time.
    Lanes diagonal01 = {hth[0][0] - shift, hth[1][1] - shift};
    Lanes diagonal2_below10 = {hth[2][2] - shift, hth[1][0]};
    Lanes below20_21 = {hth[2][0], hth[2][1]};
    double scale = 0.0;
    for (const Lanes& pair : {diagonal01, diagonal2_below10, below20_21})
        scale = std::max({scale, std::fabs(pair[0]), std::fabs(pair[1])});
    if (scale > 0.0) {
        const Lanes by = {scale, scale};
        diagonal01 /= by;
        diagonal2_below10 /= by;
        below20_21 /= by;
    }
    const double m[3][3] = {{diagonal01[0], diagonal2_below10[1], below20_21[0]},
                            {diagonal2_below10[1], diagonal01[1], below20_21[1]},
                            {below20_21[0], below20_21[1], diagonal2_below10[0]}};
    const double inv3 = 1.0 / 3.0, sqrt3 = std::sqrt(3.0);
    const double c0 = m[0][0] * m[1][1] * m[2][2] + 2.0 * m[1][0] * m[2][0] * m[2][1] -
                      m[0][0] * m[2][1] * m[2][1] - m[1][1] * m[2][0] * m[2][0] -
                      m[2][2] * m[1][0] * m[1][0];
    const double c1 = m[0][0] * m[1][1] - m[1][0] * m[1][0] + m[0][0] * m[2][2] -
                      m[2][0] * m[2][0] + m[1][1] * m[2][2] - m[2][1] * m[2][1];
    const double c2 = m[0][0] + m[1][1] + m[2][2];
    const double c2_over_3 = c2 * inv3;
    const double a_over_3 = std::max((c2 * c2_over_3 - c1) * inv3, 0.0);
    const double half_b = 0.5 * (c0 + c2_over_3 * (2.0 * c2_over_3 * c2_over_3 - c1));
    const double q = std::max(a_over_3 * a_over_3 * a_over_3 - half_b * half_b, 0.0);
    const double rho = std::sqrt(a_over_3);
    const double theta = std::atan2(std::sqrt(q), half_b) * inv3;
    const double cos_theta = std::cos(theta), sin_theta = std::sin(theta);
    Vec3 roots{c2_over_3 - rho * (cos_theta + sqrt3 * sin_theta),
               c2_over_3 - rho * (cos_theta - sqrt3 * sin_theta),
               c2_over_3 + 2.0 * rho * cos_theta};
    constexpr double EPSILON = std::numeric_limits<double>::epsilon();
    Vec3 vectors[3];
    if (roots[2] - roots[0] <= EPSILON) {
        vectors[0] = {1.0, 0.0, 0.0};
        vectors[1] = {0.0, 1.0, 0.0};
        vectors[2] = {0.0, 0.0, 1.0};
    } else {
        double d0 = roots[2] - roots[1];
        const double d1 = roots[1] - roots[0];
        int k = 0, l = 2;
        if (d0 > d1) {
            std::swap(k, l);
            d0 = d1;
        }
        double shifted[3][3];
        const auto shift_by = [&](double root) {
            std::memcpy(shifted, m, sizeof shifted);
            for (int i = 0; i < 3; ++i) shifted[i][i] -= root;
        };
        shift_by(roots[k]);
        vectors[k] = extract_kernel(shifted, vectors[l]);
        if (d0 <= 2 * EPSILON * d1) {
            vectors[l] = subtract_scaled3(vectors[l], dot3(vectors[k], vectors[l]), vectors[l]);
            vectors[l] = normalized3(vectors[l]);
        } else {
            shift_by(roots[l]);
            Vec3 unused;
            vectors[l] = extract_kernel(shifted, unused);
        }
        vectors[1] = normalized3(cross3(vectors[2], vectors[0]));
    }
    middle_value = roots[1] * scale + shift;
    largest_value = roots[2] * scale + shift;
    middle = vectors[1];
    largest = vectors[2];
}

}  // namespace

Mat get_kabsch_rotation(const Mat& h, double& trace) {
    // h = U S V^T from the eigenvectors of h^T h (closed form): V's columns v1, v2 with the two
    // largest eigenvalues, u_i = h v_i / s_i, and the third axes completing both to proper
    // frames, so R = V U^T is proper and the third singular value carries the sign of det h.
    // Where the second singular value is too close to zero for that (points on a line), the
    // iterative decomposition serves. Equal singular values leave any orthonormal pair valid.
    double hth[3][3];
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            hth[r][c] = sum3(h[0][r] * h[0][c], h[1][r] * h[1][c], h[2][r] * h[2][c]);
    double value1 = 0.0, value2 = 0.0;
    Vec3 v1, v2;
    get_symmetric_eigen(hth, value2, value1, v2, v1);
    const double s1 = std::sqrt(std::max(value1, 0.0)), s2 = std::sqrt(std::max(value2, 0.0));
    if (s1 > 0.0 && s2 > CLOSED_FORM_MIN_RATIO * s1) {
        v2 = normalized3(subtract_scaled3(v2, dot3(v1, v2), v1));
        const Vec3 v3 = cross3(v1, v2);
        const Vec3 hv1 = multiply3(h, v1), hv2 = multiply3(h, v2);
        const Vec3 u1 = normalized3(hv1);
        const Vec3 u2 = normalized3(subtract_scaled3(hv2, dot3(u1, hv2), u1));
        const Vec3 u3 = cross3(u1, u2);
        trace = dot3(u1, hv1) + dot3(u2, hv2) + dot3(u3, multiply3(h, v3));
        Mat rotation;
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
                rotation[r][c] = v1[r] * u1[c] + v2[r] * u2[c] + v3[r] * u3[c];
        return rotation;
    }
    const Eigen::Matrix3d m = to_eigen(h);
    const Eigen::JacobiSVD<Eigen::Matrix3d> svd(m, Eigen::ComputeFullU | Eigen::ComputeFullV);
    const Eigen::Matrix3d& u = svd.matrixU();
    const Eigen::Matrix3d& v = svd.matrixV();
    const double d = (v * u.transpose()).determinant() < 0.0 ? -1.0 : 1.0;
    const Eigen::Vector3d s = svd.singularValues();
    trace = s[0] + s[1] + d * s[2];
    return to_mat(v * Eigen::Vector3d(1.0, 1.0, d).asDiagonal() * u.transpose());
}

double get_rigid_squared_deviation(double sum_model, double sum_real, double cross) {
    if (cross <= 0.0 || sum_model <= 0.0) return sum_real;
    return std::max(0.0, sum_real - cross * cross / sum_model);
}

RigidAlignment align_rigid(const std::vector<Vec>& model, const std::vector<Vec>& reals,
                           const std::vector<int>& start_pairing, const std::array<Vec, 3>& frame,
                           const RigidSearchPlan* plan) {
    RigidAlignment best;
    best.cross = -INF;
    const size_t n = model.size();
    if (n == 0 || reals.size() != n) return best;
    double scale = 0.0;
    for (size_t i = 0; i < n; ++i) scale += get_length(model[i]) * get_length(reals[i]);
    Alternation alternation(model, reals);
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
    const bool planned = plan && !plan->symmetries.empty();
    const RigidSearchPlan own_plan = planned ? RigidSearchPlan{} : plan_rigid_search(model);
    const RigidSearchPlan& search = planned ? *plan : own_plan;
    // From the frame to the laboratory, turned into a proper rotation when the frame is
    // left-handed.
    const Vec third = dot(cross(frame[0], frame[1]), frame[2]) < 0.0 ? invert(frame[2]) : frame[2];
    const Mat to_lab{{{frame[0][0], frame[1][0], third[0]},
                      {frame[0][1], frame[1][1], third[1]},
                      {frame[0][2], frame[1][2], third[2]}}};
    const std::vector<Mat>& atom_frames = get_atom_anchor_frames(reals);
    std::vector<Mat> model_frames;
    for (const auto& [a, c] : search.anchors)
        model_frames.push_back(get_edge_frame(model[a], model[c]));
    std::vector<Mat> starts;
    starts.reserve(atom_frames.size() * model_frames.size() + search.spread.size());
    for (const Mat& w : atom_frames)
        for (const Mat& u : model_frames) starts.push_back(multiply(w, u));
    for (const Mat& q : search.spread) starts.push_back(multiply(to_lab, q));
    // One step from every start ranks them; starts that reach a pairing already seen add
    // nothing. The best few are followed until C stops growing.
    // A pairing packs into words, four bits an atom up to 16 atoms, eight up to 256, else 16.
    const size_t bits = n <= 16 ? 4 : n <= 256 ? 8 : 16, per_word = 64 / bits;
    FlatKeySet seen((n + per_word - 1) / per_word, starts.size());
    std::vector<std::uint64_t> key(seen.width());
    std::vector<std::pair<double, Mat>> stepped;
    stepped.reserve(starts.size());
    std::vector<double> leaders;  // the REFINED_STARTS best C after one step, least first
    for (const Mat& start : starts) {
        alternation.pair_for_rotation(start);
        std::fill(key.begin(), key.end(), 0);
        if (n <= per_word) {
            std::uint64_t word = 0;
            for (size_t i = 0; i < n; ++i)
                word |= static_cast<std::uint64_t>(alternation.pairing[i]) << (bits * i);
            key[0] = word;
        } else {
            for (size_t i = 0; i < n; ++i)
                key[i / per_word] |= static_cast<std::uint64_t>(alternation.pairing[i])
                                     << (bits * (i % per_word));
        }
        if (!seen.insert(key.data())) continue;
        const Mat h = alternation.get_cross_matrix();
        // A start whose step cannot pass the few best so far is neither followed nor best.
        if (leaders.size() == REFINED_STARTS &&
            !may_reach_rotation_trace(h, leaders.front() - BOUND_MARGIN * scale))
            continue;
        double cross = 0.0;
        const Mat rotation = get_kabsch_rotation(h, cross);
        if (cross > best.cross) {
            best.cross = cross;
            best.rotation = rotation;
            best.pairing = alternation.pairing;
        }
        stepped.emplace_back(cross, rotation);
        leaders.push_back(cross);
        std::push_heap(leaders.begin(), leaders.end(), std::greater<>());
        if (leaders.size() > REFINED_STARTS) {
            std::pop_heap(leaders.begin(), leaders.end(), std::greater<>());
            leaders.pop_back();
        }
    }
    std::stable_sort(stepped.begin(), stepped.end(),
                     [](const auto& x, const auto& y) { return x.first > y.first; });
    const size_t count = std::min<size_t>(REFINED_STARTS, stepped.size());
    for (size_t k = 0; k < count; ++k) alternation.run(stepped[k].second, scale, best);
    return best;
}

}  // namespace kv

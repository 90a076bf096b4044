#include "fitting/arrangement_frame.h"

#include <Eigen/Dense>
#include <algorithm>
#include <cstring>
#include <numeric>

namespace kv {

namespace {

using Coordinates = std::vector<Vec>;

// Lexicographic order of coordinates in which differences within `tolerance` count as equal.
bool precedes(const Vec& a, const Vec& b, double tolerance) {
    // A later coordinate counts only when the earlier ones tie. With tolerance 0.01, (1.000, 5, 0)
    // does not precede (1.005, 2, 0): the first coordinates tie and 5 is larger than 2.
    for (int k = 0; k < 3; ++k) {
        if (a[k] < b[k] - tolerance) return true;
        if (a[k] > b[k] + tolerance) return false;
    }
    return false;
}

// Arrangements up to this many atoms are sorted by insertion, which needs no buffer; a frame is
// tried for each tie of farthest atoms, so this sort runs dozens of times per arrangement.
constexpr size_t INSERTION_SORT_MAX = 32;

// Sorts coordinates stably, the atoms' indices in `order` along with them: insertion or merge
// sort, both of which stay within bounds when near ties make the order not quite transitive.
// The frames on one first axis share the first coordinates, so the order the previous of them
// left is nearly sorted already, and insertion takes few steps from it.
void sort_coordinates(double tolerance, Coordinates& c, std::vector<int>& order) {
    if (c.size() > INSERTION_SORT_MAX) {
        std::vector<int> by(c.size());
        std::iota(by.begin(), by.end(), 0);
        std::stable_sort(by.begin(), by.end(),
                         [&](int a, int b) { return precedes(c[a], c[b], tolerance); });
        const Coordinates unsorted = c;
        const std::vector<int> before = order;
        for (size_t i = 0; i < by.size(); ++i) {
            c[i] = unsorted[by[i]];
            order[i] = before[by[i]];
        }
        return;
    }
    for (size_t i = 1; i < c.size(); ++i) {
        const Vec x = c[i];
        const int atom = order[i];
        size_t j = i;
        for (; j > 0 && precedes(x, c[j - 1], tolerance); --j) {
            c[j] = c[j - 1];
            order[j] = order[j - 1];
        }
        c[j] = x;
        order[j] = atom;
    }
}

// Both lists must have the same length, as they do when made from the same vectors. A complete tie
// gives false.
bool sorts_before(const Coordinates& a, const Coordinates& b, double tolerance) {
    for (size_t i = 0; i < a.size(); ++i) {
        if (precedes(a[i], b[i], tolerance)) return true;
        if (precedes(b[i], a[i], tolerance)) return false;
    }
    return false;
}

double get_max_length(const std::vector<Vec>& vecs) {
    double r = 0.0;
    for (const Vec& v : vecs) r = std::max(r, get_length(v));
    return r;
}

// Indices whose value lies within `tolerance` of the largest.
std::vector<int> get_near_largest(const std::vector<double>& values, double tolerance) {
    // `values` must not be empty, because the result of max_element is dereferenced.
    const double largest = *std::max_element(values.begin(), values.end());
    std::vector<int> out;
    for (size_t i = 0; i < values.size(); ++i)
        if (values[i] >= largest - tolerance) out.push_back(static_cast<int>(i));
    return out;
}

// Unit parts of the frame's axes orthogonal to `fixed` and to each other, as many as `count`.
std::vector<Vec> get_frame_basis(const std::array<Vec, 3>& frame, const std::vector<Vec>& fixed,
                                 size_t count) {
    // A frame axis whose remaining part is shorter than this is (nearly) in the fixed space.
    constexpr double MIN_PART = 0.1;
    // With the frame x, y, z and z fixed, x and y are returned; with x fixed, x leaves nothing and
    // y and z follow. Fewer than `count` may come back, so callers check the size.
    std::vector<Vec> basis;
    for (const Vec& f : frame) {
        if (basis.size() == count) break;
        Vec p = f;
        for (const Vec& u : fixed) p = remove_vec_component(p, u);
        for (const Vec& b : basis) p = remove_vec_component(p, b);
        if (get_length(p) > MIN_PART) basis.push_back(unit(p));
    }
    return basis;
}

}  // namespace

std::array<Vec, 3> get_arrangement_frame(const std::vector<Vec>& vecs) {
    const std::array<Vec, 3> identity{Vec{1.0, 0.0, 0.0}, Vec{0.0, 1.0, 0.0}, Vec{0.0, 0.0, 1.0}};
    const double r_max = get_max_length(vecs);
    if (vecs.empty() || r_max == 0.0) return identity;
    const double tolerance = FRAME_TIE_TOLERANCE * r_max;
    const size_t n = vecs.size();
    std::vector<double> lengths;
    lengths.reserve(n);
    for (const Vec& v : vecs) lengths.push_back(get_length(v));
    std::array<Vec, 3> best = identity;
    Coordinates best_key, key;
    best_key.reserve(n);
    key.reserve(n);
    std::vector<double> off_axis(n);
    std::vector<Vec> seconds;
    // The coordinates along the first axis serve every frame on it, those along the second
    // both hands; the other hand's third coordinates are the negated ones (exactly).
    std::vector<double> xs(n), ys(n), zs(n);
    std::vector<int> order(n);
    for (int i : get_near_largest(lengths, tolerance)) {
        const Vec first = unit(vecs[i]);
        std::iota(order.begin(), order.end(), 0);
        for (size_t k = 0; k < n; ++k) {
            off_axis[k] = get_length(remove_vec_component(vecs[k], first));
            xs[k] = dot(vecs[k], first);
        }
        seconds.clear();
        if (*std::max_element(off_axis.begin(), off_axis.end()) <= tolerance)
            seconds.push_back(unit(remove_vec_component(CROOKED_VEC, first)));
        else
            for (int j : get_near_largest(off_axis, tolerance))
                seconds.push_back(unit(remove_vec_component(vecs[j], first)));
        for (const Vec& second : seconds) {
            const Vec third = cross(first, second);
            for (size_t k = 0; k < n; ++k) {
                ys[k] = dot(vecs[k], second);
                zs[k] = dot(vecs[k], third);
            }
            for (double hand : {1.0, -1.0}) {
                key.clear();
                for (int k : order) key.push_back({xs[k], ys[k], hand * zs[k]});
                sort_coordinates(tolerance, key, order);
                if (best_key.empty() || sorts_before(key, best_key, tolerance)) {
                    std::swap(best_key, key);
                    best = {first, second, scale(third, hand)};
                }
            }
        }
    }
    return best;
}

Vec orient_by_frame(const Vec& v, const std::array<Vec, 3>& frame) {
    // The first frame axis with a clear component decides the sign. In the frame x, y, z the
    // vector (0, -0.6, 0.8) has no x part and a negative y part, so it is inverted. The tolerance
    // is not scaled here, which suits unit vectors.
    for (const Vec& f : frame) {
        const double d = dot(v, f);
        if (std::fabs(d) > FRAME_TIE_TOLERANCE) return d > 0.0 ? v : invert(v);
    }
    return v;
}

namespace {

std::array<Vec, 3> compute_oriented_axes(const std::vector<Vec>& vecs,
                                         const std::array<Vec, 3>& frame) {
    const Vec c = get_centroid(vecs);
    Eigen::Matrix3d m = Eigen::Matrix3d::Zero();
    for (const Vec& v : vecs) {
        const Eigen::Vector3d d(v[0] - c[0], v[1] - c[1], v[2] - c[2]);
        m += d * d.transpose();
    }
    const Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d> solver(m);
    const Eigen::Vector3d spreads = solver.eigenvalues();
    std::array<Vec, 3> axes;
    for (int i = 0; i < 3; ++i) {
        const Eigen::Vector3d e = solver.eigenvectors().col(i);
        axes[i] = orient_by_frame(unit(Vec{e[0], e[1], e[2]}), frame);
    }
    const double tolerance = FRAME_TIE_TOLERANCE * std::max(spreads[2], 0.0);
    const bool low_tie = spreads[1] - spreads[0] <= tolerance;
    const bool high_tie = spreads[2] - spreads[1] <= tolerance;
    if (low_tie && high_tie) return frame;
    if (low_tie) {
        const std::vector<Vec> b = get_frame_basis(frame, {axes[2]}, 2);
        if (b.size() == 2) axes = {b[0], b[1], axes[2]};
    } else if (high_tie) {
        const std::vector<Vec> b = get_frame_basis(frame, {axes[0]}, 2);
        if (b.size() == 2) axes = {axes[0], b[0], b[1]};
    }
    return axes;
}

// The fits of an arrangement's candidates ask for the axes of the same vectors again and again
// (the models of one belt layout fit the same candidates, each hand of a chiral model all of
// them), and each answer costs an iterative eigen-solution: the last few answers of a thread
// are kept, found by the exact bits of the vectors and the frame.
constexpr size_t ORIENTED_AXES_KEPT = 16;

struct KeptAxes {
    std::vector<Vec> vecs;
    std::array<Vec, 3> frame{};
    std::array<Vec, 3> axes{};
};

bool same_bits(const Vec* a, const Vec* b, size_t n) {
    return n == 0 || std::memcmp(a, b, n * sizeof(Vec)) == 0;
}

}  // namespace

std::array<Vec, 3> get_oriented_axes(const std::vector<Vec>& vecs,
                                     const std::array<Vec, 3>& frame) {
    thread_local std::array<KeptAxes, ORIENTED_AXES_KEPT> kept;
    thread_local size_t n_kept = 0, next = 0;
    for (size_t k = 0; k < n_kept; ++k) {
        const KeptAxes& e = kept[k];
        if (e.vecs.size() == vecs.size() && same_bits(e.frame.data(), frame.data(), 3) &&
            same_bits(e.vecs.data(), vecs.data(), vecs.size()))
            return e.axes;
    }
    const std::array<Vec, 3> axes = compute_oriented_axes(vecs, frame);
    KeptAxes& e = kept[next];
    e.vecs.assign(vecs.begin(), vecs.end());
    e.frame = frame;
    e.axes = axes;
    next = (next + 1) % ORIENTED_AXES_KEPT;
    n_kept = std::max(n_kept, next == 0 ? ORIENTED_AXES_KEPT : next);
    return axes;
}

bool precedes_in_frame(const Vec& a, const Vec& b, const std::array<Vec, 3>& frame) {
    // Scaled by the longer of the two vectors, whereas get_frame_order scales by the longest of
    // the whole set, so the two can judge a near tie differently.
    const double tolerance = FRAME_TIE_TOLERANCE * std::max(get_length(a), get_length(b));
    return precedes({dot(a, frame[0]), dot(a, frame[1]), dot(a, frame[2])},
                    {dot(b, frame[0]), dot(b, frame[1]), dot(b, frame[2])}, tolerance);
}

std::vector<int> get_frame_order(const std::vector<Vec>& vecs, const std::array<Vec, 3>& frame) {
    const double tolerance = FRAME_TIE_TOLERANCE * get_max_length(vecs);
    std::vector<Vec> coordinates;
    for (const Vec& v : vecs)
        coordinates.push_back({dot(v, frame[0]), dot(v, frame[1]), dot(v, frame[2])});
    // Indices are sorted instead of vectors: order[0] is the place in `vecs` of the vector that
    // comes first. Ties keep their input order.
    std::vector<int> order(vecs.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
        return precedes(coordinates[a], coordinates[b], tolerance);
    });
    return order;
}

}  // namespace kv

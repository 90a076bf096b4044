#include "fitting/belt_assignment.h"

#include <Eigen/Dense>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <stdexcept>
#include <string>

#include "fitting/arrangement_frame.h"
#include "fitting/model_fit.h"

namespace kv {

namespace {

// Must run before any belt is filled: the scan reads its order by belt position without a bounds
// check, so a differing count has to throw here.
void check_vector_count(const FitModel& model, const std::vector<Vec>& vecs) {
    if (static_cast<int>(vecs.size()) != model.n_vertices())
        throw std::logic_error("assignment of " + std::to_string(vecs.size()) + " vectors to the " +
                               std::to_string(model.n_vertices()) + " vertices of " + model.name);
}

// Fills the belts in turn from an order of vector indices, walked from the start or the end.
void fill_belt_indices(const FitModel& model, const std::vector<int>& order, bool from_end,
                       std::vector<int>& indices) {
    // The buffer is reused by the caller between perspectives, so it is emptied first. The order
    // {4, 2, 7} walked from the end gives 7, 2, 4.
    indices.clear();
    for (size_t pos = 0; pos < order.size() && pos < static_cast<size_t>(model.n_vertices()); ++pos)
        indices.push_back(from_end ? order[order.size() - 1 - pos] : order[pos]);
}

// Place of each vector in the arrangement's frame order.
std::vector<int> get_frame_ranks(const std::vector<Vec>& vecs, const std::array<Vec, 3>& frame) {
    const std::vector<int> order = get_frame_order(vecs, frame);
    std::vector<int> rank(order.size());
    // Inverts the permutation: the order {2, 0, 1} gives the ranks {1, 2, 0}, since vector 2 comes
    // first, vector 0 second and vector 1 third.
    for (size_t k = 0; k < order.size(); ++k) rank[order[k]] = static_cast<int>(k);
    return rank;
}

BeltAssignment make_assignment(const std::vector<Vec>& vecs, std::vector<int> indices) {
    // Keeps reals[k] equal to vecs[indices[k]]. The vectors are copied before the indices are
    // moved away.
    BeltAssignment a;
    a.reals.reserve(indices.size());
    for (int i : indices) a.reals.push_back(vecs[i]);
    a.indices = std::move(indices);
    return a;
}

// Gap between the two smallest spreads of a candidate's scatter matrix, as a fraction of the
// largest, above which its slab normal is taken from the closed-form eigen-solution.
constexpr double CLOSED_FORM_SPREAD_GAP = 1e-3;

// Determinant of a candidate's scatter matrix, relative to the cube of its trace, above which
// its least spread is bounded from det and the minors; the relative rounding of det there is
// below 1e-6, far inside the margin taken off the bound.
constexpr double BOUND_MIN_DETERMINANT = 1e-8;
constexpr double BOUND_MARGIN = 1e-4;

// Spread of sub-belts (relative to the belt's own spread) below which a zigzag dealt about its
// axis of most spread counts as flat rings.
constexpr double STEEP_ZIGZAG_FLATNESS = 1e-4;

// The flat sub-belts a zigzag belt is dealt into: one per turn of its frequency.
int get_zigzag_fractions(const FitBelt& belt) {
    const int f = static_cast<int>(belt.h_frq);
    return f > 0 ? std::max(1, belt.size / f) : 1;
}

// Centroid of `n` vectors, summed in turn as get_centroid sums them.
Vec get_centroid_of(const Vec* vecs, size_t n, size_t stride = 1) {
    Vec s{0.0, 0.0, 0.0};
    for (size_t k = 0; k < n; ++k) s = add_vec(s, vecs[k * stride]);
    return scale(s, 1.0 / static_cast<double>(n));
}

// Vectors of a zigzag belt dealt out by turn about `normal` into `fractions` sub-belts, each
// vector minus its sub-belt's centroid; returns their spread along the normal.
double deal_zigzag_belt(const std::vector<Vec>& vecs, const Vec& normal, int fractions,
                        std::vector<Vec>& dealt) {
    Vec r = cross(vecs.front(), normal);
    if (get_squared_length(r) == 0.0) r = cross(CROOKED_VEC, normal);
    r = get_squared_length(r) > 0.0 ? unit(r) : Vec{1.0, 0.0, 0.0};
    thread_local std::vector<double> turns;
    thread_local std::vector<Vec> by_turn;
    turns.clear();
    by_turn.clear();
    // Sorted by turn stably, by insertion: a belt holds a few vectors, and the turns are finite.
    for (const Vec& v : vecs) {
        const double turn = get_dihedral_angle(v, r, normal);
        size_t k = turns.size();
        turns.push_back(turn);
        by_turn.push_back(v);
        for (; k > 0 && turn < turns[k - 1]; --k) {
            turns[k] = turns[k - 1];
            by_turn[k] = by_turn[k - 1];
        }
        turns[k] = turn;
        by_turn[k] = v;
    }
    dealt.clear();
    double spread = 0.0;
    const size_t step = static_cast<size_t>(fractions);
    for (size_t f = 0; f < step; ++f) {
        const size_t count = (by_turn.size() - f + step - 1) / step;
        const Vec c = get_centroid_of(by_turn.data() + f, count, step);
        for (size_t k = f; k < by_turn.size(); k += step) {
            dealt.push_back(diff(by_turn[k], c));
            spread += std::pow(dot(dealt.back(), normal), 2);
        }
    }
    return spread;
}

// A zigzag belt (about its centroid `c`) dealt into `fractions` flat sub-belts, appended to
// `collected`. Its normal is the axis of least spread, or, for a zigzag higher than the belt is
// wide, the axis of most spread: whichever deals it into the flatter sub-belts.
void collect_zigzag_belt(const std::vector<Vec>& vecs, const Vec& c, int fractions,
                         std::vector<Vec>& collected) {
    const std::array<Vec, 3> axes = get_covariance_matrix_eigenvectors(vecs);
    thread_local std::vector<Vec> flat, steep;
    const double flat_spread = deal_zigzag_belt(vecs, axes[0], fractions, flat);
    const double steep_spread = deal_zigzag_belt(vecs, axes[2], fractions, steep);
    double size = 0.0;
    for (const Vec& v : vecs) size += get_squared_length(diff(v, c));
    const bool steep_is_flat = steep_spread <= STEEP_ZIGZAG_FLATNESS * size;
    const std::vector<Vec>& dealt = steep_is_flat && steep_spread < flat_spread ? steep : flat;
    collected.insert(collected.end(), dealt.begin(), dealt.end());
}

}  // namespace

std::vector<Vec> get_scan_directions(const ArrangementView& arrangement,
                                     const std::vector<Vec>& vecs,
                                     const std::vector<Vec>& unit_vecs) {
    const std::array<Vec, 3>& frame = arrangement.frame;
    std::vector<Vec> out;
    for (const Vec& d : SCANNING_DIRECTIONS_HALF_SPHERE)
        out.push_back(
            add_vec(add_vec(scale(frame[0], d[0]), scale(frame[1], d[1])), scale(frame[2], d[2])));
    out.insert(out.end(), arrangement.eigenvectors.begin(), arrangement.eigenvectors.end());
    const std::vector<int> order = get_frame_order(vecs, frame);
    for (int i : order)
        if (get_squared_length(unit_vecs[i]) > 0.0) out.push_back(unit_vecs[i]);
    for (size_t x = 0; x < order.size(); ++x)
        for (size_t y = x + 1; y < order.size(); ++y) {
            const Vec midpoint = add_vec(unit_vecs[order[x]], unit_vecs[order[y]]);
            if (get_length(midpoint) > MIN_MIDPOINT_LENGTH) out.push_back(unit(midpoint));
        }
    return out;
}

ScanOrders get_scan_orders(const ArrangementView& arrangement, const std::vector<Vec>& vecs,
                           const std::vector<Vec>& unit_vecs) {
    const std::vector<Vec> directions = get_scan_directions(arrangement, vecs, unit_vecs);
    const size_t n = vecs.size();
    ScanOrders out;
    static std::atomic<std::uint64_t> made{0};
    out.id = ++made;
    out.n_vectors = n;
    out.orders.reserve(directions.size() * n);
    const std::vector<int> rank = get_frame_ranks(vecs, arrangement.frame);
    out.by_rank.resize(n);
    for (size_t i = 0; i < n; ++i) out.by_rank[rank[i]] = static_cast<int>(i);
    // Atoms at one place (only an ideal shape with coinciding vertices has them) are dealt out
    // copy by copy among the atoms level with them, so that a belt boundary through a level
    // group parts the copies: no belt has two vertices at one place.
    std::vector<int> copy(n, 0);
    double largest = 0.0;
    for (const Vec& v : vecs) largest = std::max(largest, get_length(v));
    const double same_place = FRAME_TIE_TOLERANCE * largest;
    for (size_t r = 1; r < n; ++r)
        for (size_t q = 0; q < r; ++q)
            if (get_length(diff(vecs[out.by_rank[r]], vecs[out.by_rank[q]])) <= same_place)
                copy[out.by_rank[r]] = std::max(copy[out.by_rank[r]], copy[out.by_rank[q]] + 1);
    std::vector<int> order(n);
    std::vector<double> dots(n);
    // Orders met so far, by hash (open addressing; index + 1 of the order, 0 when free).
    size_t slots = 64;
    while (slots < 2 * directions.size() + 2) slots *= 2;
    std::vector<size_t> kept(slots, 0);
    const size_t words = (n + 63) / 64;
    out.mask_words = words;
    out.prefix_masks.reserve(directions.size() * (n + 1) * words);
    for (const Vec& d : directions) {
        for (size_t i = 0; i < n; ++i) dots[i] = dot(unit_vecs[i], d);
        std::iota(order.begin(), order.end(), 0);
        std::sort(order.begin(), order.end(), [&](int a, int b) { return dots[a] > dots[b]; });
        // Atoms level with each other along the direction (a pair midpoint is level with both
        // atoms of its pair) go by frame rank, not by the rounding of their projections.
        for (size_t first = 0; first < order.size();) {
            size_t last = first + 1;
            while (last < order.size() &&
                   dots[order[last - 1]] - dots[order[last]] <= LEVEL_TOLERANCE)
                ++last;
            if (last - first > 1)
                std::sort(order.begin() + static_cast<long>(first),
                          order.begin() + static_cast<long>(last), [&](int a, int b) {
                              return copy[a] != copy[b] ? copy[a] < copy[b] : rank[a] < rank[b];
                          });
            first = last;
        }
        // A direction that gives an order met before fills every belt layout as before.
        std::uint64_t h = 0;
        for (const int i : order) h = (h ^ static_cast<std::uint64_t>(i)) * 0x9E3779B97F4A7C15ull;
        size_t slot = static_cast<size_t>(h >> 32) & (slots - 1);
        bool met = false;
        for (; kept[slot] != 0; slot = (slot + 1) & (slots - 1)) {
            const auto at = out.orders.begin() + static_cast<long>((kept[slot] - 1) * n);
            if (std::equal(order.begin(), order.end(), at)) {
                met = true;
                break;
            }
        }
        if (met) continue;
        kept[slot] = out.orders.size() / n + 1;
        out.orders.insert(out.orders.end(), order.begin(), order.end());
        const size_t at = out.prefix_masks.size();
        out.prefix_masks.resize(at + (n + 1) * words, 0);
        std::uint64_t* prefix = out.prefix_masks.data() + at;
        for (const int i : order) {
            std::copy_n(prefix, words, prefix + words);
            prefix += words;
            prefix[static_cast<size_t>(i) / 64] |= std::uint64_t{1} << (i % 64);
        }
    }
    return out;
}

namespace {

// The fillings a scan has met, each known by its belts' masks read from whichever end gives the
// lesser key, so that a filling and the same belts read bottom to top are one. Open addressing
// with the keys in their slots and room for every filling of the scan, so that it never grows.
class FillingSet {
  public:
    FillingSet(size_t width, size_t n_fillings) : width_(width) {
        size_t slots = 64;
        while (slots < 2 * n_fillings + 2) slots *= 2;
        mask_ = slots - 1;
        keys_.assign(slots * width_, 0);
        used_.assign(slots, 0);
    }

    // Adds the filling (`width` words, and the same read from the other end); false when it
    // was there already.
    bool insert(const std::uint64_t* key, const std::uint64_t* reversed) {
        const std::uint64_t* k =
            std::lexicographical_compare(reversed, reversed + width_, key, key + width_) ? reversed
                                                                                         : key;
        std::uint64_t h = 0;
        for (size_t w = 0; w < width_; ++w) h = (h ^ k[w]) * 0x9E3779B97F4A7C15ull;
        for (size_t slot = static_cast<size_t>(h >> 32) & mask_;; slot = (slot + 1) & mask_) {
            std::uint64_t* at = keys_.data() + slot * width_;
            if (!used_[slot]) {
                used_[slot] = 1;
                std::copy_n(k, width_, at);
                return true;
            }
            if (std::equal(k, k + width_, at)) return false;
        }
    }

  private:
    size_t width_;
    size_t mask_;
    std::vector<std::uint64_t> keys_;
    std::vector<unsigned char> used_;
};

std::vector<BeltAssignment> generate_candidates(const FitModel& model, const std::vector<Vec>& vecs,
                                                const ScanOrders& scan,
                                                std::vector<ScanOrigin>* origins) {
    check_vector_count(model, vecs);
    const size_t n = vecs.size();
    const size_t words = (n + 63) / 64, belts = model.belts.size();
    if (scan.n_vectors != n || scan.mask_words != words ||
        (n > 0 && scan.prefix_masks.size() != scan.orders.size() / n * (n + 1) * words))
        throw std::logic_error("scan orders of " + std::to_string(scan.n_vectors) +
                               " vectors for " + std::to_string(n));
    std::vector<BeltAssignment> out;
    if (n == 0) return out;
    // A filling is known by the set of vectors in each belt, a bit mask per belt; the same
    // belts read bottom to top are the same filling seen from the other end.
    // (At least one word, so that a filling always has a key.)
    const size_t width = std::max<size_t>(1, belts * words);
    const size_t n_orders = scan.orders.size() / n;
    const int perspectives = model.n_required_perspectives;
    thread_local std::vector<std::uint64_t> masks, reversed;
    masks.assign(width, 0);
    reversed.assign(width, 0);
    FillingSet seen(width, n_orders * static_cast<size_t>(std::max(perspectives, 0)));
    thread_local std::vector<int> belt_of, cursor;
    belt_of.assign(n, 0);
    cursor.assign(belts, 0);
    for (size_t start = 0; start + n <= scan.orders.size(); start += n) {
        const int* order = scan.orders.data() + start;
        // A belt, a run of the order, holds the vectors of one prefix less those of another.
        const std::uint64_t* prefix = scan.prefix_masks.data() + start / n * (n + 1) * words;
        for (int p = 0; p < perspectives; ++p) {
            size_t pos = 0;
            for (size_t b = 0; b < belts; ++b) {
                const size_t size = static_cast<size_t>(model.belts[b].size);
                const size_t first = p == 1 ? n - pos - size : pos;
                const std::uint64_t* lo = prefix + first * words;
                const std::uint64_t* hi = prefix + (first + size) * words;
                for (size_t w = 0; w < words; ++w) {
                    masks[b * words + w] = hi[w] ^ lo[w];
                    reversed[(belts - 1 - b) * words + w] = hi[w] ^ lo[w];
                }
                pos += size;
            }
            if (!seen.insert(masks.data(), reversed.data())) continue;
            pos = 0;
            for (size_t b = 0; b < belts; ++b)
                for (int k = 0; k < model.belts[b].size; ++k, ++pos)
                    belt_of[p == 1 ? order[n - 1 - pos] : order[pos]] = static_cast<int>(b);
            // Each belt lists its vectors by their rank (the order of the atoms in the
            // arrangement's frame, not their input order, so that a reordered copy gets the
            // same belts).
            for (size_t b = 0; b < belts; ++b) cursor[b] = model.belts[b].start;
            std::vector<int> indices(n);
            for (const int i : scan.by_rank) indices[cursor[belt_of[i]]++] = i;
            out.push_back(make_assignment(vecs, std::move(indices)));
            if (origins) origins->push_back({start, p});
        }
    }
    return out;
}

}  // namespace

std::vector<BeltAssignment> generate_assignment_tuples(const FitModel& model,
                                                       const std::vector<Vec>& vecs,
                                                       const ScanOrders& scan) {
    return generate_candidates(model, vecs, scan, nullptr);
}

std::vector<BeltAssignment> generate_assignment_tuples(const ArrangementView& arrangement,
                                                       const FitModel& model,
                                                       const std::vector<Vec>& vecs,
                                                       const std::vector<Vec>& unit_vecs) {
    check_vector_count(model, vecs);
    return generate_assignment_tuples(model, vecs, get_scan_orders(arrangement, vecs, unit_vecs));
}

namespace {

// A candidate's vectors about their slab centroids (zigzag belts dealt into their flat
// sub-belts) and each slab's centroid with its size: all its cost is computed from.
struct CostTerms {
    std::vector<Vec> collected;
    std::vector<std::pair<Vec, int>> centroids;
    Eigen::Matrix3d scatter;  // of the collected vectors about their mean
};

// False when the candidate has no vector to cost.
bool gather_cost_terms(const FitModel& model, const BeltAssignment& assignment, CostTerms& terms) {
    thread_local std::vector<Vec> belt_vecs;
    std::vector<Vec>& collected = terms.collected;
    std::vector<std::pair<Vec, int>>& centroids = terms.centroids;
    collected.clear();
    centroids.clear();
    for (const FitBelt& belt : model.belts) {
        if (belt.has_erased || belt.size <= 0) continue;
        const Vec* first = assignment.reals.data() + belt.start;
        const size_t size = static_cast<size_t>(belt.size);
        const Vec c = get_centroid_of(first, size);
        if (belt.has_h_modulation) {
            belt_vecs.assign(first, first + size);
            collect_zigzag_belt(belt_vecs, c, get_zigzag_fractions(belt), collected);
        } else {
            for (size_t k = 0; k < size; ++k) collected.push_back(diff(first[k], c));
        }
        centroids.emplace_back(c, belt.size);
    }
    Eigen::Matrix3d& scatter = terms.scatter;
    scatter.setZero();
    if (collected.empty()) return false;
    const Vec mean = get_centroid(collected);
    // The outer products summed element by element; the matrix is symmetric, and each
    // off-diagonal element is summed once and mirrored.
    double s00 = 0.0, s01 = 0.0, s02 = 0.0, s11 = 0.0, s12 = 0.0, s22 = 0.0;
    for (const Vec& v : collected) {
        const double d0 = v[0] - mean[0], d1 = v[1] - mean[1], d2 = v[2] - mean[2];
        s00 += d0 * d0;
        s01 += d0 * d1;
        s02 += d0 * d2;
        s11 += d1 * d1;
        s12 += d1 * d2;
        s22 += d2 * d2;
    }
    scatter << s00, s01, s02, s01, s11, s12, s02, s12, s22;
    return true;
}

double finish_cost(const CostTerms& terms) {
    const std::vector<Vec>& collected = terms.collected;
    const std::vector<std::pair<Vec, int>>& centroids = terms.centroids;
    const Eigen::Matrix3d& scatter = terms.scatter;
    Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d> solver;
    solver.computeDirect(scatter);
    {
        // The closed form is several times cheaper than the iterative solver, and as exact where
        // the smallest spread stands apart from the next; where it does not, the axis is
        // ill-conditioned and the iterative solver decides it.
        const Eigen::Vector3d& e = solver.eigenvalues();
        if (solver.info() != Eigen::Success ||
            !(e[1] - e[0] > CLOSED_FORM_SPREAD_GAP * std::max(std::fabs(e[2]), 0.0)))
            solver.compute(scatter);
    }
    const Eigen::Vector3d spreads = solver.eigenvalues();
    // Slabs whose in-plane spread leaves their normal open (pairs of atoms, single atoms) are
    // costed with the normal that centres them best: any other choice would be the solver's
    // arbitrary pick among equal spreads, and so depend on how the atoms lie.
    const double tie = DEGENERATE_SPREAD_TOLERANCE * std::max(spreads[2], 0.0);
    const int open = spreads[2] - spreads[0] <= tie ? 3 : spreads[1] - spreads[0] <= tie ? 2 : 1;
    if (open > 1) {
        Eigen::Matrix3d centring = Eigen::Matrix3d::Zero();
        for (const auto& [c, size] : centroids) {
            const Eigen::Vector3d e(c[0], c[1], c[2]);
            centring += size * (e.squaredNorm() * Eigen::Matrix3d::Identity() - e * e.transpose());
        }
        const Eigen::MatrixXd basis = solver.eigenvectors().leftCols(open);
        const Eigen::MatrixXd restricted = basis.transpose() * centring * basis;
        const Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> within(restricted);
        return std::max(spreads[0], 0.0) + std::max(within.eigenvalues()[0], 0.0);
    }
    Vec n{solver.eigenvectors()(0, 0), solver.eigenvectors()(1, 0), solver.eigenvectors()(2, 0)};
    n = get_squared_length(n) > 0.0 ? unit(n) : Vec{0.0, 0.0, 0.0};
    double cost = 0.0;
    for (const Vec& v : collected) {
        const double d = dot(v, n);
        cost += d * d;
    }
    for (const auto& [c, size] : centroids) cost += size * get_squared_length(cross(c, n));
    return cost;
}

// A lower bound of the cost from the matrix S + C: S the outer products of the collected vectors
// (of which it may hold only a part, the rest only adds) and C the centring matrix of the slab
// centroids (Σ size (|c|² I − c cᵀ)). The cost is n·(S + C)·n for a unit normal n, or, where the
// normal is open, that minimum over the open directions within the tie tolerance of the spreads,
// so it is at least the least eigenvalue of S + C less that tolerance. With the characteristic
// polynomial's coefficients m (sum of the principal 2x2 minors) and det, the eigenvalues
// a <= b <= c give det/m = a / (1 + a/b + a/c), within a factor of three of a. Only where the
// matrix is clearly not singular, so that rounding stays far below the margin; otherwise 0.
double get_cost_lower_bound(const Eigen::Matrix3d& s) {
    const double trace = s.trace();
    if (!(trace > 0.0)) return 0.0;
    const double m = s(0, 0) * s(1, 1) - s(0, 1) * s(1, 0) + s(0, 0) * s(2, 2) - s(0, 2) * s(2, 0) +
                     s(1, 1) * s(2, 2) - s(1, 2) * s(2, 1);
    const double det = s.determinant();
    if (!(det > BOUND_MIN_DETERMINANT * trace * trace * trace) || !(m > 0.0)) return 0.0;
    return det / m * (1.0 - BOUND_MARGIN) - 2.0 * DEGENERATE_SPREAD_TOLERANCE * trace;
}

// Numbers per prefix in the running sums: the sum of the vectors, then of their outer products
// (column by column, as an Eigen matrix lies).
constexpr size_t SUM_WIDTH = 12;

// Running sums of the vectors (those the orders were made from) and of their outer products
// along the orders a thread scans, made for an order when a scan first bounds a candidate from
// it and kept for the scans of every other belt layout, until the thread scans other orders.
struct KeptSums {
    static constexpr size_t NONE = static_cast<size_t>(-1);
    std::uint64_t id = 0;
    std::vector<size_t> at;  // per order the offset of its sums, or NONE
    std::vector<double> sums;
};

// The running sums along the order at `start`: prefix k holds the sums of the order's first k
// vectors, each prefix the one before plus the next vector.
const double* get_running_sums(const ScanOrders& orders, const std::vector<Vec>& vecs,
                               size_t start) {
    thread_local KeptSums kept;
    const size_t n = orders.n_vectors;
    const size_t o = start / n;
    if (kept.id != orders.id || kept.id == 0) {
        kept.id = orders.id;
        kept.at.assign(orders.orders.size() / n, KeptSums::NONE);
        kept.sums.clear();
    }
    if (kept.at[o] == KeptSums::NONE) {
        kept.at[o] = kept.sums.size();
        kept.sums.resize(kept.sums.size() + (n + 1) * SUM_WIDTH, 0.0);
        double* s = kept.sums.data() + kept.at[o];
        std::fill_n(s, SUM_WIDTH, 0.0);
        for (size_t k = 0; k < n; ++k, s += SUM_WIDTH) {
            const Vec& x = vecs[orders.orders[start + k]];
            double* next = s + SUM_WIDTH;
            for (int r = 0; r < 3; ++r) next[r] = s[r] + x[r];
            for (int c = 0; c < 3; ++c)
                for (int r = 0; r < 3; ++r) next[3 + 3 * c + r] = s[3 + 3 * c + r] + x[r] * x[c];
        }
    }
    return kept.sums.data() + kept.at[o];
}

// S + C of the bound for a candidate filled from one end of an order: each flat belt adds its
// scatter about its centroid, every belt but an erased one its centring term.
Eigen::Matrix3d get_bounding_matrix(const FitModel& model, const double* sums, size_t n,
                                    int perspective) {
    Eigen::Matrix3d out = Eigen::Matrix3d::Zero();
    size_t pos = 0;
    for (const FitBelt& belt : model.belts) {
        const size_t size = static_cast<size_t>(belt.size);
        const size_t first = perspective == 1 ? n - pos - size : pos;
        pos += size;
        if (belt.has_erased || size == 0) continue;
        const double* lo = sums + first * SUM_WIDTH;
        const double* hi = sums + (first + size) * SUM_WIDTH;
        const Eigen::Vector3d c =
            (Eigen::Map<const Eigen::Vector3d>(hi) - Eigen::Map<const Eigen::Vector3d>(lo)) /
            static_cast<double>(size);
        const Eigen::Matrix3d cc = c * c.transpose();
        const double b = static_cast<double>(size);
        if (!belt.has_h_modulation)
            out += Eigen::Map<const Eigen::Matrix3d>(hi + 3) -
                   Eigen::Map<const Eigen::Matrix3d>(lo + 3) - b * cc;
        out += b * (c.squaredNorm() * Eigen::Matrix3d::Identity() - cc);
    }
    return out;
}

}  // namespace

double get_assignment_cost_estimate(const FitModel& model, const BeltAssignment& assignment) {
    thread_local CostTerms terms;
    return gather_cost_terms(model, assignment, terms) ? finish_cost(terms) : 0.0;
}

ScannedCandidates scan_and_cost(const FitModel& model, const std::vector<Vec>& vecs,
                                const ScanOrders& orders, const ScannedCandidates* filled_alike) {
    ScannedCandidates scanned;
    if (filled_alike) {
        scanned.candidates = filled_alike->candidates;
        scanned.origins = filled_alike->origins;
    } else {
        scanned.candidates = generate_candidates(model, vecs, orders, &scanned.origins);
    }
    const std::vector<ScanOrigin>& origins = scanned.origins;
    const size_t n = scanned.candidates.size();
    scanned.costs.assign(n, std::numeric_limits<double>::quiet_NaN());
    scanned.cost_bounds.assign(n, 0.0);
    // Each belt is a run of its order, so the bounds come from running sums along the order;
    // a zigzag belt, whose dealt vectors are left for the full cost, gives only its centring.
    for (size_t i = 0; i < n; ++i)
        scanned.cost_bounds[i] = get_cost_lower_bound(
            get_bounding_matrix(model, get_running_sums(orders, vecs, origins[i].start),
                                orders.n_vectors, origins[i].perspective));
    return scanned;
}

std::string get_scan_fill_key(const FitModel& model) {
    std::string key = std::to_string(model.n_required_perspectives);
    for (const FitBelt& belt : model.belts) {
        key += '|';
        key += std::to_string(belt.size);
    }
    key += '#';
    return key;
}

std::string get_scan_layout_key(const FitModel& model) {
    // A zigzag belt by the number of sub-belts it is dealt into, all its cost reads of it.
    std::string key = get_scan_fill_key(model);
    for (const FitBelt& belt : model.belts) {
        key += '|';
        if (belt.has_erased) key += 'e';
        if (belt.has_h_modulation) {
            key += 'z';
            key += std::to_string(get_zigzag_fractions(belt));
        }
    }
    return key;
}

std::vector<BeltAssignment> rank_candidates(const FitModel& model, ScannedCandidates& scanned,
                                            long long n_assignments) {
    const size_t k = static_cast<size_t>(std::max<long long>(1, n_assignments));
    std::vector<std::pair<double, int>> contenders(k, {INF, -1});
    std::vector<double> accepted;
    for (size_t i = 0; i < scanned.candidates.size(); ++i) {
        double cost = scanned.costs[i];
        if (std::isnan(cost)) {
            // A candidate that cannot come below the last contender is passed over here
            // whatever its cost, so that cost is not needed.
            if (scanned.cost_bounds[i] > contenders.back().first) continue;
            cost = scanned.costs[i] = get_assignment_cost_estimate(model, scanned.candidates[i]);
        }
        const bool equivalent = std::any_of(accepted.begin(), accepted.end(), [&](double a) {
            return std::fabs(cost - a) <= EQUIVALENT_COST_TOLERANCE;
        });
        if (equivalent || !(cost < contenders.back().first)) continue;
        accepted.push_back(cost);
        contenders.pop_back();
        const auto at = std::find_if(contenders.begin(), contenders.end(),
                                     [&](const auto& c) { return c.first > cost; });
        contenders.insert(at, {cost, static_cast<int>(i)});
    }
    std::vector<BeltAssignment> out;
    out.reserve(k);
    for (const auto& [cost, i] : contenders)
        if (cost < INF) out.push_back(scanned.candidates[i]);
    return out;
}

std::vector<BeltAssignment> assign_to_belts_from_scratch(const ArrangementView& arrangement,
                                                         const FitModel& model,
                                                         const std::vector<Vec>& vecs,
                                                         const std::vector<Vec>& unit_vecs) {
    ScannedCandidates scanned =
        scan_and_cost(model, vecs, get_scan_orders(arrangement, vecs, unit_vecs));
    return rank_candidates(model, scanned, model.n_assignments);
}

std::vector<BeltAssignment> assign_to_special_axis(const ArrangementView& arrangement,
                                                   const FitModel& model,
                                                   const std::vector<Vec>& vecs, SpecialAxis axis) {
    check_vector_count(model, vecs);
    std::vector<double> keys(vecs.size());
    for (size_t i = 0; i < vecs.size(); ++i) {
        switch (axis) {
            case SpecialAxis::Custom:
                keys[i] = -dot(vecs[i], arrangement.custom_axis);
                break;
            case SpecialAxis::Longest:
                keys[i] = dot(vecs[i], arrangement.eigenvectors[2]);
                break;
            case SpecialAxis::Shortest:
                keys[i] = get_length(cross(vecs[i], arrangement.eigenvectors[0]));
                break;
        }
    }
    std::vector<int> order = get_frame_order(vecs, arrangement.frame);
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return keys[a] < keys[b]; });
    std::vector<BeltAssignment> out;
    std::vector<int> indices;
    for (int p = 0; p < model.n_required_perspectives; ++p) {
        fill_belt_indices(model, order, p == 1, indices);
        out.push_back(make_assignment(vecs, indices));
    }
    return out;
}

}  // namespace kv

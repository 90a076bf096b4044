#include "fitting/belt_assignment.h"

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <stdexcept>
#include <string>

#include "fitting/arrangement_frame.h"
#include "fitting/flat_key_set.h"
#include "fitting/model_fit.h"

namespace kv {

namespace {

void check_vector_count(const FitModel& model, const std::vector<Vec>& vecs) {
    if (static_cast<int>(vecs.size()) != model.n_vertices())
        throw std::logic_error("assignment of " + std::to_string(vecs.size()) + " vectors to the " +
                               std::to_string(model.n_vertices()) + " vertices of " + model.name);
}

// Fills the belts in turn from an order of vector indices, walked from the start or the end.
void fill_belt_indices(const FitModel& model, const std::vector<int>& order, bool from_end,
                       std::vector<int>& indices) {
    indices.clear();
    for (size_t pos = 0; pos < order.size() && pos < static_cast<size_t>(model.n_vertices()); ++pos)
        indices.push_back(from_end ? order[order.size() - 1 - pos] : order[pos]);
}

// Place of each vector in the arrangement's frame order.
std::vector<int> get_frame_ranks(const std::vector<Vec>& vecs, const std::array<Vec, 3>& frame) {
    const std::vector<int> order = get_frame_order(vecs, frame);
    std::vector<int> rank(order.size());
    for (size_t k = 0; k < order.size(); ++k) rank[order[k]] = static_cast<int>(k);
    return rank;
}

BeltAssignment make_assignment(const std::vector<Vec>& vecs, std::vector<int> indices) {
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

// Vectors of a zigzag belt dealt out by turn about `normal` into `fractions` sub-belts, each
// vector minus its sub-belt's centroid; returns their spread along the normal.
double deal_zigzag_belt(const std::vector<Vec>& vecs, const Vec& normal, int fractions,
                        std::vector<Vec>& dealt) {
    Vec r = cross(vecs.front(), normal);
    if (get_squared_length(r) == 0.0) r = cross(CROOKED_VEC, normal);
    r = get_squared_length(r) > 0.0 ? unit(r) : Vec{1.0, 0.0, 0.0};
    std::vector<std::pair<double, Vec>> by_turn;
    for (const Vec& v : vecs) by_turn.emplace_back(get_dihedral_angle(v, r, normal), v);
    std::stable_sort(by_turn.begin(), by_turn.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    dealt.clear();
    double spread = 0.0;
    for (int f = 0; f < fractions; ++f) {
        std::vector<Vec> part;
        for (size_t k = f; k < by_turn.size(); k += fractions) part.push_back(by_turn[k].second);
        const Vec c = get_centroid(part);
        for (const Vec& v : part) {
            dealt.push_back(diff(v, c));
            spread += std::pow(dot(dealt.back(), normal), 2);
        }
    }
    return spread;
}

// A zigzag belt dealt into `fractions` flat sub-belts, appended to `collected`. Its normal is
// the axis of least spread, or, for a zigzag higher than the belt is wide, the axis of most
// spread: whichever deals it into the flatter sub-belts.
void collect_zigzag_belt(const std::vector<Vec>& vecs, int fractions, std::vector<Vec>& collected) {
    const std::array<Vec, 3> axes = get_covariance_matrix_eigenvectors(vecs);
    std::vector<Vec> flat, steep;
    const double flat_spread = deal_zigzag_belt(vecs, axes[0], fractions, flat);
    const double steep_spread = deal_zigzag_belt(vecs, axes[2], fractions, steep);
    double size = 0.0;
    const Vec c = get_centroid(vecs);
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
            std::sort(order.begin() + static_cast<long>(first),
                      order.begin() + static_cast<long>(last), [&](int a, int b) {
                          return copy[a] != copy[b] ? copy[a] < copy[b] : rank[a] < rank[b];
                      });
            first = last;
        }
        out.orders.insert(out.orders.end(), order.begin(), order.end());
    }
    return out;
}

namespace {

// Where a candidate of the scan came from: the offset of its order in the scan orders and the
// end it was filled from.
struct ScanOrigin {
    size_t start = 0;
    int perspective = 0;
};

std::vector<BeltAssignment> generate_candidates(const FitModel& model, const std::vector<Vec>& vecs,
                                                const ScanOrders& scan,
                                                std::vector<ScanOrigin>* origins) {
    check_vector_count(model, vecs);
    if (scan.n_vectors != vecs.size())
        throw std::logic_error("scan orders of " + std::to_string(scan.n_vectors) +
                               " vectors for " + std::to_string(vecs.size()));
    std::vector<BeltAssignment> out;
    const size_t n = vecs.size();
    // A filling is known by the set of vectors in each belt, a bit mask per belt; the same
    // belts read bottom to top are the same filling seen from the other end.
    const size_t words = (n + 63) / 64, belts = model.belts.size();
    // (At least one word, so that a filling always has a key.)
    const size_t width = std::max<size_t>(1, belts * words);
    std::vector<std::uint64_t> masks(width, 0), reversed(width, 0);
    FlatKeySet seen(width);
    std::vector<int> belt_of(n), cursor(belts);
    for (size_t start = 0; n > 0 && start + n <= scan.orders.size(); start += n) {
        const int* order = scan.orders.data() + start;
        for (int p = 0; p < model.n_required_perspectives; ++p) {
            std::fill(masks.begin(), masks.end(), 0);
            size_t pos = 0;
            for (size_t b = 0; b < belts; ++b)
                for (int k = 0; k < model.belts[b].size; ++k, ++pos) {
                    const int i = p == 1 ? order[n - 1 - pos] : order[pos];
                    masks[b * words + i / 64] |= std::uint64_t{1} << (i % 64);
                    belt_of[i] = static_cast<int>(b);
                }
            if (!seen.insert(masks.data())) continue;
            for (size_t b = 0; b < belts; ++b)
                std::copy_n(masks.begin() + static_cast<long>((belts - 1 - b) * words), words,
                            reversed.begin() + static_cast<long>(b * words));
            seen.insert(reversed.data());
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
        if (belt.has_erased) continue;
        belt_vecs.assign(assignment.reals.begin() + belt.start,
                         assignment.reals.begin() + belt.start + belt.size);
        if (belt_vecs.empty()) continue;
        const Vec c = get_centroid(belt_vecs);
        if (belt.has_h_modulation) {
            const int f = static_cast<int>(belt.h_frq);
            const int fractions = f > 0 ? std::max(1, belt.size / f) : 1;
            collect_zigzag_belt(belt_vecs, fractions, collected);
        } else {
            for (const Vec& v : belt_vecs) collected.push_back(diff(v, c));
        }
        centroids.emplace_back(c, belt.size);
    }
    Eigen::Matrix3d& scatter = terms.scatter;
    scatter.setZero();
    if (collected.empty()) return false;
    const Vec mean = get_centroid(collected);
    for (const Vec& v : collected) {
        const Eigen::Vector3d d(v[0] - mean[0], v[1] - mean[1], v[2] - mean[2]);
        scatter += d * d.transpose();
    }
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

// Running sums of the vectors and of their outer products along one scan order, so that the
// bounding matrix of a belt (a run of the order) costs a difference.
struct RunningSums {
    std::vector<Eigen::Vector3d> v;
    std::vector<Eigen::Matrix3d> vv;
    void fill(const std::vector<Vec>& vecs, const int* order, size_t n) {
        v.assign(n + 1, Eigen::Vector3d::Zero());
        vv.assign(n + 1, Eigen::Matrix3d::Zero());
        for (size_t k = 0; k < n; ++k) {
            const Vec& x = vecs[order[k]];
            const Eigen::Vector3d e(x[0], x[1], x[2]);
            v[k + 1] = v[k] + e;
            vv[k + 1] = vv[k] + e * e.transpose();
        }
    }
};

// S + C of the bound for a candidate filled from one end of an order: each flat belt adds its
// scatter about its centroid, every belt but an erased one its centring term.
Eigen::Matrix3d get_bounding_matrix(const FitModel& model, const RunningSums& sums, size_t n,
                                    int perspective) {
    Eigen::Matrix3d out = Eigen::Matrix3d::Zero();
    size_t pos = 0;
    for (const FitBelt& belt : model.belts) {
        const size_t size = static_cast<size_t>(belt.size);
        const size_t first = perspective == 1 ? n - pos - size : pos;
        pos += size;
        if (belt.has_erased || size == 0) continue;
        const Eigen::Vector3d c =
            (sums.v[first + size] - sums.v[first]) / static_cast<double>(size);
        const Eigen::Matrix3d cc = c * c.transpose();
        const double b = static_cast<double>(size);
        if (!belt.has_h_modulation) out += sums.vv[first + size] - sums.vv[first] - b * cc;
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
                                const ScanOrders& orders) {
    ScannedCandidates scanned;
    std::vector<ScanOrigin> origins;
    scanned.candidates = generate_candidates(model, vecs, orders, &origins);
    const size_t n = scanned.candidates.size();
    scanned.costs.assign(n, std::numeric_limits<double>::quiet_NaN());
    scanned.cost_bounds.assign(n, 0.0);
    // Each belt is a run of its order, so the bounds come from running sums along the order;
    // a zigzag belt, whose dealt vectors are left for the full cost, gives only its centring.
    thread_local RunningSums sums;
    size_t summed = std::numeric_limits<size_t>::max();
    for (size_t i = 0; i < n; ++i) {
        if (origins[i].start != summed) {
            summed = origins[i].start;
            sums.fill(vecs, orders.orders.data() + summed, orders.n_vectors);
        }
        scanned.cost_bounds[i] = get_cost_lower_bound(
            get_bounding_matrix(model, sums, orders.n_vectors, origins[i].perspective));
    }
    return scanned;
}

std::string get_scan_layout_key(const FitModel& model) {
    std::string key = std::to_string(model.n_required_perspectives);
    for (const FitBelt& belt : model.belts) {
        key += '|' + std::to_string(belt.size);
        if (belt.has_erased) key += 'e';
        if (belt.has_h_modulation) key += 'z' + std::to_string(belt.h_frq);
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

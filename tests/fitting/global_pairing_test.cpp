// The fit of a rigid model reaches the true minimum over pairings, rotations and scales. The
// reference is exhaustive for up to 8 atoms (every pairing, each with its best rotation) and a
// search from many random orientations above; the table fits every rigid model of 4 to 12
// vertices to distorted versions of every other model of the same vertex count.
#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <cmath>
#include <cstring>
#include <functional>
#include <iostream>
#include <numeric>
#include <tuple>

#include "fitting/rigid_alignment.h"
#include "fitting_support.h"
#include "library_buckets.h"

namespace kv::testing {
namespace {

// Largest vertex count with an exhaustive reference.
constexpr size_t MAX_EXHAUSTIVE = 8;
// Random orientations the search above it starts from.
constexpr int RANDOM_STARTS = 1000;

// max over proper rotations R of trace(R h): singular values with the sign of det h on the
// smallest.
double max_rotation_trace(const Eigen::Matrix3d& h) {
    // The sign of det h tells whether the unrestricted optimum would be a reflection, so the
    // singular values are enough and U and V are not computed. When det h is 0, as for a planar
    // shape, s[2] is 0 as well and both branches agree.
    const Eigen::Vector3d s = Eigen::JacobiSVD<Eigen::Matrix3d>(h).singularValues();
    return s[0] + s[1] + (h.determinant() < 0.0 ? -s[2] : s[2]);
}

// p gives the row and q the column, so the trace of R times this matrix is q . R p, the overlap of
// one pair. A sum of these matrices therefore carries the overlap of a whole pairing.
Eigen::Matrix3d outer(const Vec& p, const Vec& q) {
    Eigen::Matrix3d m;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) m(r, c) = p[r] * q[c];
    return m;
}

// Tries the pairings depth first: model vertex i takes a free atom, and the matrix of the pairs so
// far goes down to vertex i + 1. For n = 8 this reaches 40320 complete pairings with a singular
// value decomposition at each, and n = 9 would already need nine times as many.
double exhaustive_cross(const std::vector<Vec>& model, const std::vector<Vec>& reals) {
    const size_t n = model.size();
    std::vector<bool> used(n, false);
    double best = -INF;
    // A std::function, because the lambda has to call itself by name.
    std::function<void(size_t, const Eigen::Matrix3d&)> place = [&](size_t i,
                                                                    const Eigen::Matrix3d& h) {
        if (i == n) {
            best = std::max(best, max_rotation_trace(h));
            return;
        }
        for (size_t j = 0; j < n; ++j) {
            if (used[j]) continue;
            used[j] = true;
            // The sum is a new matrix for the deeper call, so h needs no undoing on return; the
            // used mark does.
            place(i + 1, h + outer(model[i], reals[j]));
            used[j] = false;
        }
    };
    place(0, Eigen::Matrix3d::Zero());
    return best;
}

// Advances `state` in the caller, so successive calls continue one sequence.
Mat random_rotation(unsigned& state) {
    auto next = [&] {
        state = state * 1664525u + 1013904223u;
        // The low bits of such a generator repeat with short periods, so 8 are dropped. The
        // remaining 24 bits divided by 2^24 lie in [0, 1) and are stretched to [-1, 1).
        return static_cast<double>(state >> 8) / 16777216.0 * 2.0 - 1.0;
    };
    Eigen::Vector4d q;
    // Points outside the unit ball are drawn again, since the corners of the cube would otherwise
    // favour some directions; a uniform unit quaternion gives a uniform rotation. Very short
    // vectors go too, because normalizing them magnifies the steps of the draw.
    do q = Eigen::Vector4d(next(), next(), next(), next());
    while (q.norm() > 1.0 || q.norm() < 0.1);
    const Eigen::Matrix3d r = Eigen::Quaterniond(q.normalized()).toRotationMatrix();
    return {
        {{r(0, 0), r(0, 1), r(0, 2)}, {r(1, 0), r(1, 1), r(1, 2)}, {r(2, 0), r(2, 1), r(2, 2)}}};
}

// Climbs from each start by alternating two steps: the best pairing for the current rotation, then
// the best rotation for that pairing. Neither step can lower the overlap, so a start settles at a
// local maximum, and the largest one found is returned.
double random_start_cross(const std::vector<Vec>& model, const std::vector<Vec>& reals) {
    const int n = static_cast<int>(model.size());
    unsigned state = 2024;
    double best = -INF;
    std::vector<double> costs(static_cast<size_t>(n) * n);
    std::vector<int> pairing;
    for (int start = 0; start < RANDOM_STARTS; ++start) {
        Mat rotation = random_rotation(state);
        double previous = -INF;
        for (int step = 0; step < 50; ++step) {
            for (int i = 0; i < n; ++i) {
                const Vec m = multiply_matrix(model[i], rotation);
                // solve_assignment minimizes, so the overlap of vertex i with atom j goes in
                // negated.
                for (int j = 0; j < n; ++j) costs[i * n + j] = -dot(reals[j], m);
            }
            solve_assignment(costs, n, pairing);
            Mat h{};
            // pairing[i] is the atom given to vertex i. The sum uses the unrotated model, so the
            // new rotation replaces the previous one and is not a correction on top of it.
            for (int i = 0; i < n; ++i)
                for (int r = 0; r < 3; ++r)
                    for (int c = 0; c < 3; ++c) h[r][c] += model[i][r] * reals[pairing[i]][c];
            double trace = 0.0;
            rotation = get_kabsch_rotation(h, trace);
            // Recorded before the stopping test, so the last step counts too. The first step
            // cannot end the climb, as `previous` is still -INF.
            best = std::max(best, trace);
            if (trace <= previous + 1e-12) break;
            previous = trace;
        }
    }
    return best;
}

// Takes the points as they come, without the centring that brute_force_delta does, so both lists
// must already be relative to the centre of the fit. The result is a percentage relative to
// sum_real, which must not be 0.
double reference_delta(const std::vector<Vec>& model, const std::vector<Vec>& reals) {
    const double cross = model.size() <= MAX_EXHAUSTIVE ? exhaustive_cross(model, reals)
                                                        : random_start_cross(model, reals);
    double sum_model = 0.0, sum_real = 0.0;
    for (const Vec& m : model) sum_model += get_squared_length(m);
    for (const Vec& r : reals) sum_real += get_squared_length(r);
    return 100.0 * std::sqrt(get_rigid_squared_deviation(sum_model, sum_real, cross) / sum_real);
}

// Sizes up to 16 are solved on fixed arrays, larger ones on growing lists; costs of a few
// whole values make many assignments tie.
TEST(GlobalPairing, AssignmentMatchesBruteForce) {
    unsigned state = 99;
    auto next = [&] {
        state = state * 1103515245u + 12345u;
        return static_cast<double>((state >> 8) & 0xffff) / 65535.0;
    };
    for (const bool ties : {false, true})
        for (int n : {1, 2, 5, 7, 8}) {
            for (int trial = 0; trial < 5; ++trial) {
                std::vector<double> costs(static_cast<size_t>(n) * n);
                for (double& c : costs) c = ties ? std::floor(3.0 * next()) : next() - 0.3;
                std::vector<int> pairing;
                solve_assignment(costs, n, pairing);
                double total = 0.0;
                for (int i = 0; i < n; ++i) total += costs[i * n + pairing[i]];
                std::vector<int> perm(n);
                std::iota(perm.begin(), perm.end(), 0);
                double best = INF;
                do {
                    double sum = 0.0;
                    for (int i = 0; i < n; ++i) sum += costs[i * n + perm[i]];
                    best = std::min(best, sum);
                } while (std::next_permutation(perm.begin(), perm.end()));
                EXPECT_NEAR(total, best, 1e-12) << n;
            }
        }
}

// Above the fixed arrays' size: a planted assignment of zero cost among costs of at least one
// is the only optimum.
TEST(GlobalPairing, LargeAssignmentFindsThePlantedOptimum) {
    unsigned state = 7;
    auto next = [&] {
        state = state * 1103515245u + 12345u;
        return static_cast<double>((state >> 8) & 0xffff) / 65535.0;
    };
    for (int n : {17, 23}) {
        std::vector<int> planted(n);
        std::iota(planted.begin(), planted.end(), 0);
        for (int i = n - 1; i > 0; --i)
            std::swap(planted[i], planted[static_cast<int>(next() * i)]);
        std::vector<double> costs(static_cast<size_t>(n) * n);
        for (double& c : costs) c = 1.0 + next();
        for (int i = 0; i < n; ++i) costs[i * n + planted[i]] = 0.0;
        std::vector<int> pairing;
        solve_assignment(costs, n, pairing);
        EXPECT_EQ(pairing, planted) << n;
    }
}

// The test of a rotation's trace never rules out a target that some rotation reaches (so no
// start that could pass the best ones is dropped) and rules out what lies clearly above the
// best; cases include flat and linear point sets, reflections and maxima that many rotations
// reach (multiple roots).
TEST(GlobalPairing, RotationTraceTestRulesOutOnlyWhatNoRotationReaches) {
    unsigned state = 3;
    auto next = [&] {
        state = state * 1103515245u + 12345u;
        return static_cast<double>((state >> 8) & 0xffff) / 65535.0 - 0.5;
    };
    std::vector<Mat> cases{{{{1.0, 0.0, 0.0}, {0.0, 1.0, 0.0}, {0.0, 0.0, -1.0}}},
                           {{{1.0, 0.0, 0.0}, {0.0, 1.0, 0.0}, {0.0, 0.0, 1.0}}},
                           {{{2.0, 0.0, 0.0}, {0.0, 0.0, 0.0}, {0.0, 0.0, 0.0}}},
                           {{{0.0, 0.0, 0.0}, {0.0, 0.0, 0.0}, {0.0, 0.0, 0.0}}}};
    for (int k = 0; k < 400; ++k) {
        Mat h;
        for (Vec& row : h)
            for (double& x : row) x = 10.0 * next();
        if (k % 4 == 1) h[2] = scale(h[0], 0.5);  // flat
        if (k % 4 == 2) {                         // linear
            h[1] = scale(h[0], -2.0);
            h[2] = scale(h[0], 3.0);
        }
        if (k % 4 == 3) std::swap(h[0], h[1]);  // reflected
        cases.push_back(h);
    }
    for (const Mat& h : cases) {
        Eigen::Matrix3d m;
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) m(r, c) = h[r][c];
        const double best = max_rotation_trace(m), size = 1.0 + m.norm();
        for (const double below : {0.0, 1e-12, 1e-6, 0.1, 10.0})
            EXPECT_TRUE(may_reach_rotation_trace(h, best - below * size)) << best << " " << below;
        EXPECT_FALSE(may_reach_rotation_trace(h, best + 0.01 * size)) << best;
    }
}

// The closed-form rotation as the linear algebra library's own solver gives it (the eigenvectors
// of h^T h, then u_i = h v_i / s_i), the iterative decomposition where the second singular
// value nearly vanishes: what the rotation must equal bit for bit.
Mat reference_kabsch_rotation(const Mat& h, double& trace) {
    Eigen::Matrix3d m;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) m(r, c) = h[r][c];
    const auto to_mat = [](const Eigen::Matrix3d& r) {
        return Mat{{{r(0, 0), r(0, 1), r(0, 2)},
                    {r(1, 0), r(1, 1), r(1, 2)},
                    {r(2, 0), r(2, 1), r(2, 2)}}};
    };
    const Eigen::Matrix3d hth = m.transpose() * m;
    Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d> eigen;
    eigen.computeDirect(hth);
    const Eigen::Vector3d values = eigen.eigenvalues();
    const double s1 = std::sqrt(std::max(values[2], 0.0)), s2 = std::sqrt(std::max(values[1], 0.0));
    if (s1 > 0.0 && s2 > 1e-4 * s1) {
        const Eigen::Vector3d v1 = eigen.eigenvectors().col(2);
        Eigen::Vector3d v2 = eigen.eigenvectors().col(1);
        v2 = (v2 - v1.dot(v2) * v1).normalized();
        const Eigen::Vector3d v3 = v1.cross(v2);
        const Eigen::Vector3d hv1 = m * v1, hv2 = m * v2;
        const Eigen::Vector3d u1 = hv1.normalized();
        const Eigen::Vector3d u2 = (hv2 - u1.dot(hv2) * u1).normalized();
        const Eigen::Vector3d u3 = u1.cross(u2);
        trace = u1.dot(hv1) + u2.dot(hv2) + u3.dot(m * v3);
        return to_mat(v1 * u1.transpose() + v2 * u2.transpose() + v3 * u3.transpose());
    }
    const Eigen::JacobiSVD<Eigen::Matrix3d> svd(m, Eigen::ComputeFullU | Eigen::ComputeFullV);
    const Eigen::Matrix3d& u = svd.matrixU();
    const Eigen::Matrix3d& v = svd.matrixV();
    const double d = (v * u.transpose()).determinant() < 0.0 ? -1.0 : 1.0;
    const Eigen::Vector3d s = svd.singularValues();
    trace = s[0] + s[1] + d * s[2];
    return to_mat(v * Eigen::Vector3d(1.0, 1.0, d).asDiagonal() * u.transpose());
}

// The rotation and its trace are the solver's to the last bit (every fit depends on them), on
// random matrices and on the cases where its branches part: integers with equal entries, flat
// and linear sets, equal singular values, the zero matrix, tiny and huge scales.
TEST(GlobalPairing, KabschRotationIsTheSolversBitForBit) {
    unsigned state = 11;
    auto next = [&] {
        state = state * 1664525u + 1013904223u;
        return static_cast<double>(state >> 8) / 16777216.0 * 2.0 - 1.0;
    };
    constexpr int CASES = 90000;
    int differing = 0;
    for (int k = 0; k < CASES; ++k) {
        Mat h;
        for (Vec& row : h)
            for (double& x : row) x = next();
        switch (k % 7) {
            case 1:
                for (Vec& row : h)
                    for (double& x : row) x = std::round(3.0 * x);
                break;
            case 2:
                for (int c = 0; c < 3; ++c) h[2][c] = 0.5 * h[0][c] + h[1][c];
                break;
            case 3:
                for (int r = 0; r < 3; ++r)
                    for (int c = 0; c < 3; ++c) h[r][c] = h[0][r] * h[1][c];
                break;
            case 4: {
                const double a = next();
                h = {{{a, 0.0, 0.0},
                      {0.0, k % 2 ? a : -a, 0.0},
                      {0.0, 0.0, k % 4 < 2 ? a : h[2][2]}}};
                break;
            }
            case 5:
                h = Mat{};
                break;
            case 6:
                for (Vec& row : h)
                    for (double& x : row) x *= k % 2 ? 1e-160 : 1e150;
                break;
        }
        double trace = 0.0, expected_trace = 0.0;
        const Mat rotation = get_kabsch_rotation(h, trace);
        const Mat expected = reference_kabsch_rotation(h, expected_trace);
        const auto same = [](double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; };
        bool identical = same(trace, expected_trace);
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
                identical = identical && same(rotation[r][c], expected[r][c]);
        if (!identical && ++differing <= 5) ADD_FAILURE() << "case " << k;
    }
    EXPECT_EQ(differing, 0);
}

// The rotations that take a model onto itself, each counted once: they decide how many spread
// starts a model needs and which anchor edges are alike.
TEST(GlobalPairing, SearchPlansCountEachModelRotationOnce) {
    const std::vector<std::tuple<std::string, long long, size_t>> cases{
        {">tetrahedron", 4, 12},
        {">octahedron", 6, 24},
        {">cube", 8, 24},
        {">regular_octagon", 8, 16},
        {">equilateral_tetragonal_antiprism", 8, 8},
        {">bicapped_trigonal_prism[J50]", 8, 2},
        {">platonic_icosahedron", 12, 60},
        {">archimedean_cuboctahedron", 12, 24}};
    for (const auto& [name, count, rotations] : cases) {
        SCOPED_TRACE(name);
        const FitModel& fit_model = get_fit_bucket(count).model(name);
        ASSERT_TRUE(is_rigid(fit_model));
        const std::vector<Vec>& model = fit_model.prototype;
        const RigidSearchPlan& plan = fit_model.get_rigid_search();
        EXPECT_EQ(plan.symmetries.size(), rotations);
        std::vector<int> identity(model.size());
        std::iota(identity.begin(), identity.end(), 0);
        EXPECT_EQ(plan.symmetries.front(), identity);
        // The spread covers the distinct orientations alike for every model.
        EXPECT_EQ(
            plan.spread.size(),
            std::min<size_t>(SPREAD_STARTS,
                             (SPREAD_SYMMETRY_SHARE * SPREAD_STARTS + rotations - 1) / rotations));
    }
}

TEST(GlobalPairing, RigidFitsReachTheReferenceMinimum) {
    int cases = 0, matches = 0;
    for (long long n = 4; n <= 12; ++n) {
        const FitBucket& bucket = get_fit_bucket(n);
        for (const std::string& rigid : bucket.names) {
            const PreparedModel& prepared = bucket.models.at(rigid);
            const FitModel& model = prepared.versions.front();
            if (!is_rigid(model) || model.atom_centered || model.mol_exclusive) continue;
            unsigned seed = 5;
            for (const std::string& shape : bucket.names) {
                if (shape == rigid) continue;
                SCOPED_TRACE(rigid + " on " + shape);
                const std::vector<Vec> points =
                    distort(move_points(bucket.model(shape).prototype, skew_rotation(0.8), 2.0,
                                        {1.0, 2.0, -0.5}),
                            0.1, seed += 17);
                RunRecords run;
                std::vector<ArrangementAtom> atoms{{"Fe1", "Fe", get_centroid(points)}};
                for (const Vec& p : points) atoms.push_back({"O", "O", p});
                const auto arrangement = std::make_unique<AtomArrangement>(
                    ArrangementSource{"t.cif"}, std::move(atoms), 1, ArrangementType::Coordination,
                    run.dict_input, run.dict_warnings, bucket.library);
                const std::vector<ModelFit> fits =
                    arrangement->run_model(prepared, run.dict_warnings);
                for (size_t k = 0; k < fits.size(); ++k) {
                    const double reference =
                        reference_delta(prepared.versions[k].prototype,
                                        arrangement->get_vecs_for(prepared.versions[k]));
                    ++cases;
                    EXPECT_GE(fits[k].delta, reference - 1e-6) << fits[k].name;
                    if (std::fabs(fits[k].delta - reference) <= 1e-6)
                        ++matches;
                    else
                        std::cout << "above the reference: " << fits[k].name << " on " << shape
                                  << ": " << fits[k].delta << " vs " << reference << "\n";
                }
            }
        }
    }
    ASSERT_GT(cases, 500);
    EXPECT_GE(matches, 0.99 * cases) << matches << " of " << cases;
    std::cout << "rigid fits at the reference minimum: " << matches << " of " << cases << "\n";
}

}  // namespace
}  // namespace kv::testing

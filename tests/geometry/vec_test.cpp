/*
 * Checks the vector geometry and the sequence helpers against values that can be worked out by
 * hand. Exact comparison is used where the arithmetic should leave no rounding error, and a
 * tolerance where trigonometry or eigenvectors come in. Several tests check one routine against
 * another: rotation against its matrix, the Cartesian cell matrix against its inverse, and cell
 * edges against the lengths and angles they were built from.
 */
#include "geometry/vec.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <numbers>
#include <ranges>
#include <string>
#include <utility>
#include <vector>

#include "geometry/sequences.h"

using kv::Vec;

namespace {

constexpr double pi = std::numbers::pi;

void expect_near(const Vec& got, const Vec& want, double tolerance = 1e-12) {
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(got[i], want[i], tolerance) << "component " << i;
}

// Parallel or antiparallel: eigenvectors have no fixed sign.
void expect_parallel(const Vec& got, const Vec& want) {
    // Only want is normalized here, so got must already have unit length for the absolute dot
    // product to reach 1.
    EXPECT_NEAR(std::abs(kv::dot(got, kv::unit(want))), 1.0, 1e-9);
}

}  // namespace

// A zero vector has no direction, so unit throws, yet get_angle answers 0 and the centroid of no
// points is the origin.
TEST(VecArithmetic, DegenerateInputs) {
    EXPECT_EQ(kv::get_centroid({}), (Vec{0.0, 0.0, 0.0}));
    EXPECT_THROW(kv::unit({0.0, 0.0, 0.0}), kv::ZeroDivision);
    EXPECT_EQ(kv::get_angle({0.0, 0.0, 0.0}, {1.0, 2.0, 3.0}), 0.0);
}

TEST(VecArithmetic, MeasuresOfPointSets) {
    EXPECT_EQ(kv::cross({1, 0, 0}, {0, 1, 0}), (Vec{0, 0, 1}));
    EXPECT_EQ(kv::get_triangle_area({0, 0, 0}, {2, 0, 0}, {0, 3, 0}), 3.0);
    EXPECT_EQ(kv::remove_vec_component({1, 2, 3}, {0, 0, 1}), (Vec{1, 2, 0}));
    EXPECT_EQ(kv::get_centroid({{0, 0, 0}, {2, 0, 0}, {1, 3, 0}}), (Vec{1, 1, 0}));
    // Two points 2 apart: each is 1 from the centroid.
    EXPECT_EQ(kv::get_total_squared_size({{0, 0, 0}, {2, 0, 0}}), 2.0);
    // Indices round down rather than toward zero, so -0.5 lies in cell -1, and a coordinate of
    // exactly 1.0 already belongs to cell 1.
    EXPECT_EQ(kv::get_cell_indices({-0.5, 0.0, 1.0}), (Vec{-1.0, 0.0, 1.0}));
    // Both ends of the unit cell are included and there is no tolerance: the next double above 1
    // is outside.
    EXPECT_TRUE(kv::is_in_unit_cell({0.0, 1.0, 0.5}));
    EXPECT_FALSE(kv::is_in_unit_cell({0.0, 1.0000000000000002, 0.5}));
    EXPECT_FALSE(kv::is_in_unit_cell({-1e-300, 0.5, 0.5}));
    EXPECT_DOUBLE_EQ(kv::get_length(kv::CROOKED_VEC), 1.0);
}

TEST(VecAngles, AngleSurvivesCosinesRoundedBeyondOne) {
    // |a|*|a| is 2.9999999999999996 while a.a is 3, so the computed cosine is just above 1.
    const Vec a{1.0, 1.0, 1.0};
    // Guards the premise: if the cosine did not exceed 1 here, the checks below would pass without
    // testing the out-of-range case.
    ASSERT_GT(kv::dot(a, a) / (kv::get_length(a) * kv::get_length(a)), 1.0);
    EXPECT_EQ(kv::get_angle(a, a), 0.0);
    EXPECT_EQ(kv::get_angle(a, kv::invert(a)), pi);
    EXPECT_DOUBLE_EQ(kv::get_angle({1, 0, 0}, {1, 1, 0}), pi / 4);
}

TEST(VecAngles, DihedralAngleTurnsRightHandedAboutTheAxis) {
    // k is the axis and b the direction from which the angle is counted. Results run from 0 up to
    // a full turn, so -y gives 3*pi/2 instead of -pi/2.
    const Vec k{0, 0, 1}, b{1, 0, 0};
    // A vector along the axis has no perpendicular part to measure, and the answer is 0.
    EXPECT_EQ(kv::get_dihedral_angle({0, 0, 2}, b, k), 0.0);
    EXPECT_DOUBLE_EQ(kv::get_dihedral_angle({0, 1, 0}, b, k), pi / 2);
    EXPECT_DOUBLE_EQ(kv::get_dihedral_angle({0, -1, 0}, b, k), 3 * pi / 2);
    EXPECT_DOUBLE_EQ(kv::get_dihedral_angle({-1, 0, 0}, b, k), pi);
    // The component along the axis plays no part.
    EXPECT_DOUBLE_EQ(kv::get_dihedral_angle({0, 1, 5}, b, k), pi / 2);
}

TEST(VecAngles, RotationAndItsMatrixAgree) {
    expect_near(kv::rotate({1, 0, 0}, {0, 0, 1}, pi / 2), {0, 1, 0});
    expect_near(kv::multiply_matrix({1, 0, 0}, kv::get_rotation_matrix({0, 0, 1}, pi / 2)),
                {0, 1, 0});
    // A third of a turn about the body diagonal permutes the axes x -> y -> z.
    const Vec diagonal = kv::unit({1, 1, 1});
    expect_near(kv::rotate({1, 0, 0}, diagonal, 2 * pi / 3), {0, 1, 0});
    // A general vector and angle expose a transposed matrix, which would turn by -0.7 instead.
    const Vec v{0.3, -1.2, 2.5};
    expect_near(kv::multiply_matrix(v, kv::get_rotation_matrix(diagonal, 0.7)),
                kv::rotate(v, diagonal, 0.7));
    EXPECT_DOUBLE_EQ(kv::rad(180.0), pi);
    EXPECT_DOUBLE_EQ(kv::deg(pi / 2), 90.0);
}

TEST(VecCells, OrthorhombicCellIsDiagonal) {
    // The parameters are three edge lengths followed by three angles in radians. The cosine of
    // pi/2 as a double is about 6e-17, not 0, hence a tiny tolerance instead of exact equality.
    const kv::Mat m = kv::get_transformation_matrix_to_cart({5, 6, 7, pi / 2, pi / 2, pi / 2});
    const kv::Mat want{{{5, 0, 0}, {0, 6, 0}, {0, 0, 7}}};
    for (int i = 0; i < 3; ++i) expect_near(m[i], want[i], 1e-15);
}

TEST(VecCells, HexagonalBEdgeLiesAt120Degrees) {
    const kv::Mat m =
        kv::get_transformation_matrix_to_cart({3, 3, 5, pi / 2, pi / 2, kv::rad(120)});
    // Fractional (0, 1, 0) is the b edge. With a along x, its direction is (cos 120, sin 120) =
    // (-0.5, 0.866), and unit removes the edge length 3.
    expect_near(kv::unit(kv::coordinate_transformation({0, 1, 0}, m)),
                {-0.5, std::sqrt(3.0) / 2, 0});
}

TEST(VecCells, TriclinicMatricesReproduceTheCell) {
    const kv::CellParams p{4.1, 5.3, 6.7, kv::rad(81), kv::rad(97), kv::rad(112)};
    const kv::Mat to_cart = kv::get_transformation_matrix_to_cart(p);
    const kv::Mat to_fract = kv::get_transformation_matrix_to_fract(p);
    const Vec a = kv::coordinate_transformation({1, 0, 0}, to_cart);
    const Vec b = kv::coordinate_transformation({0, 1, 0}, to_cart);
    const Vec c = kv::coordinate_transformation({0, 0, 1}, to_cart);
    EXPECT_NEAR(kv::get_length(a), p[0], 1e-12);
    EXPECT_NEAR(kv::get_length(b), p[1], 1e-12);
    EXPECT_NEAR(kv::get_length(c), p[2], 1e-12);
    // Each angle lies between the two edges it is not named after in order: the fourth parameter
    // between b and c, the fifth between a and c, the sixth between a and b.
    EXPECT_NEAR(kv::get_angle(b, c), p[3], 1e-12);
    EXPECT_NEAR(kv::get_angle(a, c), p[4], 1e-12);
    EXPECT_NEAR(kv::get_angle(a, b), p[5], 1e-12);
    // Lengths and angles alone would also fit the mirror image, so handedness needs its own check.
    EXPECT_GT(kv::dot(kv::cross(a, b), c), 0.0);  // right-handed
    const Vec fract{0.25, -1.5, 0.875};
    expect_near(
        kv::coordinate_transformation(kv::coordinate_transformation(fract, to_cart), to_fract),
        fract);
}

TEST(VecCells, PrincipalAxesOrderedBySpread) {
    // A flat cross in the plane through the origin with normal n: the normal spreads least,
    // the long arm most.
    const Vec n = kv::unit({1, 2, 2});
    // CROOKED_VEC only has to be not parallel to n; otherwise the cross product would vanish and
    // unit would throw.
    const Vec u = kv::unit(kv::cross(n, kv::CROOKED_VEC));
    const Vec w = kv::cross(n, u);
    // The squared spreads are 18 along u, 2 along w and 0 along n. As they all differ, each axis
    // is fixed except for its sign.
    const std::vector<Vec> points{kv::scale(u, 3), kv::scale(u, -3), kv::scale(w, 1),
                                  kv::scale(w, -1)};
    const auto axes = kv::get_covariance_matrix_eigenvectors(points);
    expect_parallel(axes[0], n);
    expect_parallel(axes[1], w);
    expect_parallel(axes[2], u);
}

TEST(VecStatistics, MeanAndPopulationDeviation) {
    // The squared deviations are divided by the count: sqrt((1 + 1) / 2) = 1, where dividing by
    // one less would give 1.414. This also lets a single value have deviation 0.
    EXPECT_EQ(kv::get_avg_with_std_deviation({1, 3}), (std::pair{2.0, 1.0}));
    EXPECT_EQ(kv::get_avg_with_std_deviation({5}), (std::pair{5.0, 0.0}));
}

TEST(VecSequences, PairsAroundARingAndAlongAChain) {
    using Pairs = std::vector<std::pair<std::string, std::string>>;
    const std::vector<std::string> s{"p", "q", "r"};
    // Each item is paired with the one before it, and by default the first is paired with the
    // last, which closes the ring. The second argument is the index to start from, so 1 leaves out
    // the closing pair.
    EXPECT_EQ(kv::iterate_pairwise(s), (Pairs{{"r", "p"}, {"p", "q"}, {"q", "r"}}));
    EXPECT_EQ(kv::iterate_pairwise(s, 1), (Pairs{{"p", "q"}, {"q", "r"}}));
    EXPECT_EQ(kv::iterate_pairwise(s, 2), (Pairs{{"q", "r"}}));
    // On a ring of one, the item is its own predecessor.
    EXPECT_EQ(kv::iterate_pairwise(std::vector<std::string>{"p"}), (Pairs{{"p", "p"}}));
    EXPECT_TRUE(kv::iterate_pairwise(std::vector<std::string>{}).empty());
    EXPECT_EQ(kv::iterate_dyads(s), (Pairs{{"p", "q"}, {"p", "r"}, {"q", "r"}}));
    EXPECT_TRUE(kv::iterate_dyads(std::vector<std::string>{"p"}).empty());
}

TEST(VecSequences, CombinationsVaryTheLastComponentFastest) {
    using Triples = std::vector<std::array<int, 3>>;
    const Triples corners{{0, 0, 0}, {0, 0, 1}, {0, 1, 0}, {0, 1, 1},
                          {1, 0, 0}, {1, 0, 1}, {1, 1, 0}, {1, 1, 1}};
    EXPECT_EQ(kv::iterate_cubic_combinations(std::vector<int>{0, 1}), corners);
    // The three inputs may be different kinds of range. iota excludes its upper bound, so the
    // first component takes -1 and 0.
    EXPECT_EQ(kv::iterate_cuboidal_combinations(std::views::iota(-1, 1), std::vector<int>{5},
                                                std::views::iota(0, 2)),
              (Triples{{-1, 5, 0}, {-1, 5, 1}, {0, 5, 0}, {0, 5, 1}}));
    EXPECT_EQ(kv::iterate_cubic_combinations(std::views::iota(0, 3)).size(), 27u);
}

TEST(VecSequences, OverlapCountsRepeatedItems) {
    const std::vector<std::string> collection{"O", "N", "O"};
    // Both O entries of the first list count and C adds nothing, giving 3.
    EXPECT_EQ(kv::get_overlap(std::vector<std::string>{"O", "O", "C", "N"}, collection), 3u);
    EXPECT_EQ(kv::get_overlap(std::vector<std::string>{}, collection), 0u);
}

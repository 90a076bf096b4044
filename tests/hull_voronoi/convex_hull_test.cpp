#include "hull_voronoi/convex_hull.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <set>

namespace {

using kv::ConvexHull;
using kv::Vec;

std::set<int> all_indices(size_t n) {
    std::set<int> s;
    for (int i = 0; i < static_cast<int>(n); ++i) s.insert(i);
    return s;
}

std::set<std::pair<int, int>> edge_set(const ConvexHull& hull) {
    std::set<std::pair<int, int>> s;
    for (auto [a, b] : hull.get_edges()) s.insert({std::min(a, b), std::max(a, b)});
    return s;
}

// Every input point lies on or below every face plane, every edge is shared by two faces that
// name each other, and a closed triangulated surface has F = 2V - 4 faces.
void expect_closed_convex(const ConvexHull& hull) {
    ASSERT_FALSE(hull.is_planar);
    for (const auto& [index, f] : hull.dict_faces) {
        ASSERT_EQ(f.atom_indices.size(), 3u);
        for (const Vec& p : hull.all_vecs) EXPECT_LE(kv::dot(p, f.normal), f.altitude + 1e-6);
        EXPECT_GT(f.altitude, 0.0);
        for (int k = 0; k < 3; ++k) {
            const auto& nb = hull.dict_faces.at(f.neighbors[k]);
            const int a = f.atom_indices[(k + 2) % 3], b = f.atom_indices[k];
            EXPECT_NE(std::find(nb.atom_indices.begin(), nb.atom_indices.end(), a),
                      nb.atom_indices.end());
            EXPECT_NE(std::find(nb.atom_indices.begin(), nb.atom_indices.end(), b),
                      nb.atom_indices.end());
            EXPECT_NE(std::find(nb.neighbors.begin(), nb.neighbors.end(), index),
                      nb.neighbors.end());
        }
    }
    EXPECT_EQ(hull.dict_faces.size(), 2 * hull.set_convex_indices.size() - 4);
}

const std::vector<Vec> CUBE{{0, 0, 0}, {2, 0, 0}, {0, 2, 0}, {2, 2, 0},
                            {0, 0, 2}, {2, 0, 2}, {0, 2, 2}, {2, 2, 2}};

TEST(ConvexHull, ClosedFormSolids) {
    const double r = 1.5;
    const double s3 = std::sqrt(3.0);
    struct Case {
        const char* name;
        std::vector<Vec> points;
        size_t n_faces;
        double area;
        double volume;
    };
    const Case cases[] = {
        {"cube of edge 2", CUBE, 12, 6 * 4.0, 8.0},
        // Octahedron with vertices at distance r: eight equilateral faces of edge r*sqrt(2).
        {"octahedron",
         {{r, 0, 0}, {-r, 0, 0}, {0, r, 0}, {0, -r, 0}, {0, 0, r}, {0, 0, -r}},
         8,
         4 * s3 * r * r,
         4.0 / 3.0 * r * r * r},
        // Alternate corners of the cube [-1, 1]^3: edge 2*sqrt(2), volume a^3/(6 sqrt 2) = 8/3.
        {"tetrahedron", {{1, 1, 1}, {1, -1, -1}, {-1, 1, -1}, {-1, -1, 1}}, 4, 8 * s3, 8.0 / 3.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ConvexHull hull(c.points, true);
        EXPECT_EQ(hull.dict_faces.size(), c.n_faces);
        EXPECT_EQ(hull.set_convex_indices, all_indices(c.points.size()));
        EXPECT_NEAR(hull.surface_area, c.area, 1e-9);
        EXPECT_NEAR(hull.volume, c.volume, 1e-9);
        expect_closed_convex(hull);
    }
}

TEST(ConvexHull, CubeEdgesLeaveOutFacetDiagonals) {
    const ConvexHull hull(CUBE);
    const auto edges = hull.get_edges();
    EXPECT_EQ(edges.size(), 12u);
    for (auto [a, b] : edges) {
        EXPECT_LT(a, b);
        // Cube edges join corners that differ in exactly one coordinate.
        int n_diff = 0;
        for (int k = 0; k < 3; ++k) n_diff += CUBE[a][k] != CUBE[b][k];
        EXPECT_EQ(n_diff, 1) << a << "-" << b;
    }
    EXPECT_EQ(edge_set(hull).size(), 12u);
    EXPECT_TRUE(std::isnan(hull.surface_area));
    EXPECT_TRUE(std::isnan(hull.volume));
}

TEST(ConvexHull, InteriorAndSurfacePointsAreNotCorners) {
    const double r = 1.0;
    const std::vector<Vec> octahedron{{r, 0, 0},  {-r, 0, 0}, {0, r, 0},
                                      {0, -r, 0}, {0, 0, r},  {0, 0, -r}};
    const Vec face_centre{r / 3, r / 3, r / 3};
    const Vec inside{0.1, -0.2, 0.05};
    // On the bottom face; a point tying for the top would be taken as a start corner and kept.
    const Vec cube_face_centre{1, 1, 0};
    const Vec cube_inside{0.5, 1.5, 1.0};
    struct Case {
        const char* name;
        std::vector<Vec> points;
        std::set<int> corners;
        double volume;
    };
    std::vector<Vec> cube_first = CUBE;
    cube_first.push_back(cube_face_centre);
    cube_first.push_back(cube_inside);
    std::vector<Vec> cube_last{cube_face_centre, cube_inside};
    cube_last.insert(cube_last.end(), CUBE.begin(), CUBE.end());
    std::vector<Vec> octa_first{face_centre, inside};
    octa_first.insert(octa_first.end(), octahedron.begin(), octahedron.end());
    const Case cases[] = {
        {"cube, extra points last", cube_first, all_indices(8), 8.0},
        {"cube, extra points first", cube_last, {2, 3, 4, 5, 6, 7, 8, 9}, 8.0},
        {"octahedron, extra points first", octa_first, {2, 3, 4, 5, 6, 7}, 4.0 / 3.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ConvexHull hull(c.points, true);
        EXPECT_EQ(hull.set_convex_indices, c.corners);
        EXPECT_NEAR(hull.volume, c.volume, 1e-9);
        expect_closed_convex(hull);
    }
}

TEST(ConvexHull, RandomCloudsGiveClosedConvexSurfaces) {
    std::mt19937 rng(20240611);
    std::normal_distribution<double> gauss;
    for (int trial = 0; trial < 40; ++trial) {
        SCOPED_TRACE(trial);
        std::vector<Vec> points;
        const int n = 5 + trial;
        for (int i = 0; i < n; ++i) {
            Vec v{gauss(rng), gauss(rng), gauss(rng)};
            // Half of the clouds lie on a sphere, so that every point is a corner.
            if (trial % 2 == 0) {
                v = kv::scale(kv::unit(v), 2.0);
            }
            points.push_back(kv::add_vec(v, {10.0, -3.0, 7.0}));
        }
        const ConvexHull hull(points, true);
        expect_closed_convex(hull);
        if (trial % 2 == 0) {
            EXPECT_EQ(hull.set_convex_indices, all_indices(points.size()));
        }
        EXPECT_LT(hull.volume, 4.0 / 3.0 * kv::PI * 8.0);
        EXPECT_GT(hull.volume, 0.0);
    }
}

TEST(ConvexHull, LatticeBlocksWithManyCoplanarPoints) {
    // Every point of an n x n x n block of a lattice: many points on faces and edges. A point met
    // on an edge while the hull is still small may stay a corner, so only the solid is checked.
    for (int n : {2, 3, 4}) {
        for (double shear : {0.0, 0.3}) {
            SCOPED_TRACE(n * 10 + shear);
            std::vector<Vec> points;
            for (int i = 0; i < n; ++i)
                for (int j = 0; j < n; ++j)
                    for (int k = 0; k < n; ++k) points.push_back({i + shear * j, 1.0 * j, 1.0 * k});
            const ConvexHull hull(points, true);
            const double edge = n - 1;
            EXPECT_NEAR(hull.volume, edge * edge * edge, 1e-9);
            const double slant = std::sqrt(1 + shear * shear);
            EXPECT_NEAR(hull.surface_area, 2 * edge * edge * (1 + 1 + slant), 1e-9);
            for (const auto& [index, f] : hull.dict_faces)
                for (const Vec& p : hull.all_vecs)
                    EXPECT_LE(kv::dot(p, f.normal), f.altitude + 1e-6);
        }
    }
}

TEST(ConvexHull, FlatInputsGiveOnePolygon) {
    // Square of side 2 given out of order: corners come back counter-clockwise.
    const std::vector<Vec> square{{1, 1, 5}, {-1, -1, 5}, {1, -1, 5}, {-1, 1, 5}};
    const ConvexHull sq(square, true);
    ASSERT_TRUE(sq.is_planar);
    ASSERT_EQ(sq.dict_faces.size(), 1u);
    const auto& f = sq.dict_faces.begin()->second;
    ASSERT_EQ(f.atom_indices.size(), 4u);
    for (size_t k = 0; k < 4; ++k) {
        const Vec& a = square[f.atom_indices[k]];
        const Vec& b = square[f.atom_indices[(k + 1) % 4]];
        const Vec& c = square[f.atom_indices[(k + 2) % 4]];
        EXPECT_GT(kv::dot(kv::cross(kv::diff(b, a), kv::diff(c, b)), f.normal), 0.0);
    }
    EXPECT_NEAR(sq.surface_area, 2 * 4.0, 1e-12);
    EXPECT_NEAR(sq.volume, 0.0, 1e-12);
    EXPECT_EQ(edge_set(sq), (std::set<std::pair<int, int>>{{0, 2}, {1, 2}, {1, 3}, {0, 3}}));

    // A tilted hexagon with its edge midpoints, an interior point and noise below 1e-5.
    std::vector<Vec> hexagon;
    const Vec ex = kv::unit({1, 1, 0}), ey = kv::unit({-1, 1, 1});
    for (int k = 0; k < 6; ++k) {
        const double t = k * kv::PI / 3;
        hexagon.push_back(
            kv::add_vec(kv::scale(ex, 2 * std::cos(t)), kv::scale(ey, 2 * std::sin(t))));
    }
    hexagon.push_back(kv::scale(ex, 0.3));
    hexagon.push_back(kv::add_vec(kv::scale(kv::cross(ex, ey), 4e-6), kv::scale(ey, -0.5)));
    const ConvexHull hex(hexagon, true);
    ASSERT_TRUE(hex.is_planar);
    EXPECT_EQ(hex.set_convex_indices, all_indices(6));
    // Regular hexagon of circumradius 2: area 3*sqrt(3)/2 * 4, counted on both sides.
    EXPECT_NEAR(hex.surface_area, 2 * 6 * std::sqrt(3.0), 1e-9);

    const ConvexHull tri({{0, 0, 0}, {3, 0, 0}, {0, 4, 0}}, true);
    EXPECT_TRUE(tri.is_planar);
    EXPECT_EQ(tri.set_convex_indices, all_indices(3));
    EXPECT_NEAR(tri.surface_area, 2 * 6.0, 1e-12);
    EXPECT_EQ(tri.get_edges().size(), 3u);
}

TEST(ConvexHull, TooFewOrCollinearPointsFormNoFace) {
    const std::vector<std::vector<Vec>> cases{
        {}, {{1, 2, 3}}, {{0, 0, 0}, {1, 1, 1}}, {{0, 0, 0}, {1, 1, 1}, {3, 3, 3}}};
    for (const auto& points : cases) {
        SCOPED_TRACE(points.size());
        const ConvexHull hull(points, true);
        EXPECT_TRUE(hull.dict_faces.empty());
        EXPECT_TRUE(hull.get_edges().empty());
        EXPECT_EQ(hull.surface_area, 0.0);
        EXPECT_EQ(hull.volume, 0.0);
        EXPECT_EQ(hull.set_convex_indices, all_indices(points.size()));
    }
    EXPECT_TRUE(kv::ZERO_HULL.dict_faces.empty());
    EXPECT_TRUE(kv::ZERO_HULL.set_convex_indices.empty());
    EXPECT_TRUE(std::isnan(kv::ZERO_HULL.surface_area));
    EXPECT_TRUE(std::isnan(kv::ZERO_HULL.volume));
}

TEST(ConvexHull, DegenerateInputFailsAsAWhole) {
    const std::vector<std::vector<Vec>> cases{
        // Flat pentagon-like set with a point on the centroid.
        {{1, 0, 0}, {0, 1, 0}, {-1, 0, 0}, {0, -1, 0}, {0, 0, 0}},
        // Four coincident points.
        {{1, 1, 1}, {1, 1, 1}, {1, 1, 1}, {1, 1, 1}},
        // A flat set with a repeated corner.
        {{1, 0, 0}, {0, 1, 0}, {-1, 0, 0}, {0, -2, 0}, {0, 1, 0}},
        // Coordinates that are not finite.
        {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, NAN}},
        {{0, 0, 0}, {1, 0, 0}, {0, INFINITY, 0}, {0, 0, 1}},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_THROW(ConvexHull(cases[i], true), kv::ConstructionFailure);
        EXPECT_THROW(kv::get_convex_hull_measures(cases[i]), kv::ConstructionFailure);
        // A failed hull leaves nothing behind in the storage the next hull builds in.
        const ConvexHull cube(CUBE, true);
        EXPECT_EQ(cube.dict_faces.size(), 12u);
        EXPECT_NEAR(cube.volume, 8.0, 1e-12);
    }
}

// Measuring a hull without keeping it gives the full construction's corners, area and volume to
// the bit, for hulls of every size built one after another in the same storage.
TEST(ConvexHull, MeasuresWithoutFacesEqualTheFullHull) {
    std::vector<std::vector<Vec>> cases{CUBE,
                                        {{0, 0, 0}, {3, 0, 0}, {0, 4, 0}},
                                        {{0, 0, 0}, {1, 1, 1}, {3, 3, 3}},
                                        {{1, 0, 0}, {0.5, 0.8, 0}, {-0.5, 0.8, 0}, {-1, 0, 0}}};
    std::mt19937 rng(7);
    std::normal_distribution<double> gauss;
    for (int n : {60, 5, 1500, 13, 200, 4, 30}) {
        std::vector<Vec> points;
        for (int i = 0; i < n; ++i) points.push_back({gauss(rng), gauss(rng), gauss(rng)});
        cases.push_back(points);
    }
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k) cases.back().push_back({1.0 * i, 1.0 * j, 1.0 * k});
    for (size_t c = 0; c < cases.size(); ++c) {
        SCOPED_TRACE(c);
        const ConvexHull full(cases[c], true);
        const ConvexHull measured(cases[c], ConvexHull::MeasuresOnly{});
        const kv::ConvexHullMeasures m = kv::get_convex_hull_measures(cases[c]);
        EXPECT_TRUE(measured.dict_faces.empty());
        EXPECT_EQ(measured.set_convex_indices, full.set_convex_indices);
        EXPECT_EQ(measured.surface_area, full.surface_area);
        EXPECT_EQ(measured.volume, full.volume);
        EXPECT_EQ(m.surface_area, full.surface_area);
        EXPECT_EQ(m.volume, full.volume);
    }
}

TEST(ConvexFaceIndices, CornersInCounterClockwiseOrderFromTheFarthestPoint) {
    // Rectangle 4 x 2 with a midpoint of a long side (on an edge: kept) and an interior point.
    const std::vector<Vec> pts{{0, 0, 0}, {4, 0, 0}, {4, 2, 0}, {0, 2, 0}, {2, 0, 0}, {1, 1, 0}};
    const auto up = kv::get_convex_face_indices(pts, {0, 0, 1});
    const auto down = kv::get_convex_face_indices(pts, {0, 0, -1});
    ASSERT_EQ(up.size(), 5u);
    EXPECT_EQ(std::count(up.begin(), up.end(), 5), 0);
    // The midpoint 4 sits between corners 0 and 1 in either sense of rotation.
    const auto next = [](const std::vector<int>& c, int i) {
        const auto it = std::find(c.begin(), c.end(), i);
        return c[(it - c.begin() + 1) % c.size()];
    };
    EXPECT_EQ(next(up, 0), 4);
    EXPECT_EQ(next(up, 4), 1);
    EXPECT_EQ(next(down, 1), 4);
    EXPECT_EQ(next(down, 4), 0);
    EXPECT_DOUBLE_EQ(kv::get_surface_area({{0, 0, 0}, {4, 0, 0}, {4, 2, 0}, {0, 2, 0}}), 8.0);
    EXPECT_EQ(kv::get_surface_area({{0, 0, 0}, {4, 0, 0}}), 0.0);
}

}  // namespace

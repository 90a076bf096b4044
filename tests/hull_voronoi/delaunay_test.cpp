/*
 * Builds Delaunay tetrahedra from small, random, lattice and invalid atom sets and checks the
 * structure that results. Most diagram tests turn points into atoms, construct a VoronoiDiagram,
 * which also reorders the caller's vector, and hand it to shared checks of neighbour links and
 * empty circumspheres. The last two tests go below the diagram to the circumcentre functions and
 * the float predicates, with decimal arithmetic as the reference. A float predicate returns 0 when
 * it cannot decide, and only its nonzero answers are compared.
 */
#include "hull_voronoi/delaunay.h"

#include <gtest/gtest.h>

#include <random>

#include "geometry/exact_sign.h"
#include "voronoi_support.h"

namespace kv {
namespace {

using testing::atoms_at;
using testing::expect_consistent_links;
using testing::expect_empty_spheres;

// With no atoms the diagram is a single tetrahedron on four atoms of its own, the first with index
// -4. One atom splits it into four, each made of the new atom and one outer face. That outer face
// has no neighbour, hence exactly one absent link per tetrahedron.
TEST(Delaunay, EmptySetAndOneAtom) {
    std::vector<AtomPtr> none;
    const VoronoiDiagram empty(none);
    ASSERT_EQ(empty.get_live_tetrahedra().size(), 1u);
    EXPECT_EQ(empty.atoms.size(), 4u);
    EXPECT_EQ(empty.atoms[0]->index, -4);

    std::vector<AtomPtr> one = atoms_at({{1.0, 2.0, 3.0}});
    const VoronoiDiagram d(one);
    const std::vector<int> live = d.get_live_tetrahedra();
    ASSERT_EQ(live.size(), 4u);
    for (int slot : live) {
        const DelaunayTetrahedron& t = d.tetrahedra[slot];
        EXPECT_TRUE(t.has_atom(0));
        int absent = 0;
        for (int nb : t.neighbors) absent += nb == NO_TETRAHEDRON ? 1 : 0;
        EXPECT_EQ(absent, 1);
    }
    expect_consistent_links(d);
}

TEST(Delaunay, SortsTheCallersAtomsFromTheCentroidOutwards) {
    std::vector<AtomPtr> atoms = atoms_at({{5, 0, 0}, {0, 0, 0}, {-1, 0, 0}, {0, 3, 0}, {1, 0, 0}});
    const VoronoiDiagram d(atoms);
    // Centroid (1, 0.6, 0): squared distances 16.36, 1.36, 4.36, 6.76, 0.36.
    std::vector<long> order;
    for (const AtomPtr& a : atoms) order.push_back(a->index);
    EXPECT_EQ(order, (std::vector<long>{4, 1, 2, 3, 0}));
    // The diagram holds the same pointer as the caller, and real atoms come first: in an empty
    // diagram this place belongs to index -4.
    EXPECT_EQ(d.atoms[0], atoms[0]);
}

TEST(Delaunay, RandomPointsGiveEmptyCircumspheres) {
    const testing::ReferenceCells reference = testing::read_reference_cells();
    std::vector<AtomPtr> atoms = atoms_at(reference.points);
    const VoronoiDiagram d(atoms);
    expect_consistent_links(d);
    expect_empty_spheres(d, 1e-9);
}

// Grid points lie by the dozen on common spheres and on the face planes of earlier
// tetrahedra: the decimal predicates settle them and the result stays consistent.
TEST(Delaunay, CosphericalAndCoplanarLatticePoints) {
    std::vector<Vec> grid;
    for (int i = 0; i < 5; ++i)
        for (int j = 0; j < 5; ++j)
            for (int k = 0; k < 5; ++k) grid.push_back({2.0 * i, 2.0 * j, 2.0 * k});
    std::vector<AtomPtr> atoms = atoms_at(grid);
    VoronoiDiagram d(atoms);
    expect_consistent_links(d);
    // The eight corners of each grid cube share one sphere, so distances tie up to rounding. The
    // bound is therefore 1e-6 here against 1e-9 for the random points.
    expect_empty_spheres(d, 1e-6);
}

// Perovskite lattice points rounded to ten digits lie a hair off their common spheres and
// planes. Walks start at the nearest inserted atom and stay short; the result is consistent.
TEST(Delaunay, RoundedLatticeWalksStayShort) {
    const double sites[5][3] = {
        {0, 0, 0}, {0.5, 0.5, 0.5}, {0.5, 0.5, 0}, {0.5, 0, 0.5}, {0, 0.5, 0.5}};
    constexpr int n = 7;
    constexpr double edge = 3.905 * n;
    std::vector<Vec> points;
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
            for (int k = 0; k < n; ++k)
                for (const auto& s : sites) {
                    Vec p;
                    const int cell[3] = {i, j, k};
                    // Rounding happens on the fraction of the whole block, before scaling. Half a
                    // cell is 0.5/7 = 0.07142857142857..., kept as 0.0714285714, and times the
                    // edge of 27.335 this moves the point by about 8e-10.
                    for (int c = 0; c < 3; ++c)
                        p[c] = std::round((cell[c] + s[c]) / n * 1e10) / 1e10 * edge;
                    points.push_back(p);
                }
    std::vector<AtomPtr> atoms = atoms_at(points);
    const VoronoiDiagram d(atoms);
    expect_consistent_links(d);
    expect_empty_spheres(d, 1e-6);
    // 7 * 7 * 7 cells of 5 sites give 1715 points, so the whole construction must stay below 17150
    // steps, an average of ten per point.
    EXPECT_LT(static_cast<double>(d.walk_steps), 10.0 * static_cast<double>(points.size()));
}

TEST(Delaunay, CoincidingOrInvalidAtomsFailAsAWhole) {
    std::vector<AtomPtr> twins = atoms_at({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 0, 0}});
    // The braces matter: with parentheses this statement would declare a new variable called twins
    // and never pass the atoms in.
    EXPECT_THROW(VoronoiDiagram{twins}, ConstructionFailure);
    std::vector<AtomPtr> nan = atoms_at({{0, 0, 0}, {NAN, 0, 0}});
    EXPECT_THROW(VoronoiDiagram{nan}, ConstructionFailure);
}

TEST(Delaunay, CircumcentreInFloatsAndDecimals) {
    // The corner at the origin and its three neighbours along the axes are all sqrt(3) away from
    // (1, 1, 1).
    const std::array<Vec, 4> p{{{0, 0, 0}, {2, 0, 0}, {0, 2, 0}, {0, 0, 2}}};
    const Vec c = get_tetrahedron_circumcenter_float(p);
    for (double x : c) EXPECT_DOUBLE_EQ(x, 1.0);
    DecimalVec dc;
    ASSERT_TRUE(get_tetrahedron_circumcenter_decimal(p, dc));
    for (const Decimal& x : dc) EXPECT_TRUE(x == Decimal(1LL));
    // Four corners of a unit square lie in one plane and have no single circumcentre. The float
    // version reports this with NaN, the decimal version by returning false.
    const std::array<Vec, 4> flat{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}}};
    EXPECT_TRUE(std::isnan(get_tetrahedron_circumcenter_float(flat)[0]));
    EXPECT_FALSE(get_tetrahedron_circumcenter_decimal(flat, dc));
}

// Cube corners, perturbed from nothing up to well beyond the sphere tolerance and placed far
// from the origin, against the predicates in decimals: whenever floats decide, they are right.
TEST(Delaunay, FloatFiltersAgreeWithDecimals) {
    // The fixed seed repeats the same points on every run with the same standard library.
    std::mt19937_64 rng(7);
    std::uniform_int_distribution<int> corner(0, 7);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    const auto to_dec = [](const Vec& v) {
        return DecimalVec{Decimal(v[0]), Decimal(v[1]), Decimal(v[2])};
    };
    const auto sub = [](const DecimalVec& a, const DecimalVec& b) {
        return DecimalVec{a[0] - b[0], a[1] - b[1], a[2] - b[2]};
    };
    const auto dot3 = [](const DecimalVec& a, const DecimalVec& b) {
        return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
    };
    int decided = 0, cases = 0;
    for (double noise : {0.0, 1e-13, 1e-10, 1e-9, 3e-9, 1e-8, 1e-6}) {
        for (double offset : {0.0, 998.5, -1234.0625}) {
            for (int trial = 0; trial < 300; ++trial) {
                std::array<Vec, 5> p;
                for (Vec& v : p) {
                    // The three bits of the corner number choose the coordinates: 5 is binary 101
                    // and gives (2, 0, 2) before offset and noise. Corners may repeat among the
                    // five points, so flat and degenerate tetrahedra occur too.
                    const int c = corner(rng);
                    v = {offset + 2.0 * (c & 1) + noise * unit(rng),
                         offset + 2.0 * ((c >> 1) & 1) + noise * unit(rng),
                         offset + 2.0 * ((c >> 2) & 1) + noise * unit(rng)};
                }
                const std::array<Vec, 4> tet{p[0], p[1], p[2], p[3]};
                const std::array<DecimalVec, 5> d{to_dec(p[0]), to_dec(p[1]), to_dec(p[2]),
                                                  to_dec(p[3]), to_dec(p[4])};
                ++cases;
                // The normal is (p2 - p0) x (p1 - p0), and this order fixes the sign the
                // predicates must match. For p0 = (0, 0, 0), p1 = (2, 0, 0), p2 = (0, 2, 0) it is
                // (0, 0, -4), so a point at (0, 0, 2) gets side = -8.
                const DecimalVec a = sub(d[2], d[0]), b = sub(d[1], d[0]);
                const DecimalVec n{a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2],
                                   a[0] * b[1] - a[1] * b[0]};
                // Differences first: taken as dot(x, n) - dot(f0, n), 28 digits lose the sign
                // of the tiny volumes near the far offsets, which the floats get right.
                const Decimal side = dot3(sub(d[4], d[0]), n);
                const int plane = filtered_plane_side(p[0], p[1], p[2], p[4]);
                if (plane != 0) {
                    EXPECT_EQ(plane > 0, side > Decimal()) << noise << " " << trial;
                }
                // Unlike the filter, this predicate has to answer every case, and its 0 means the
                // point lies exactly in the plane.
                const int exact = exact_plane_side(p[0], p[1], p[2], p[4]);
                EXPECT_EQ(exact, side > Decimal() ? 1 : (side < Decimal() ? -1 : 0));
                DecimalVec centre;
                const int sphere = filtered_sphere_side(tet, p[4], SPHERE_DECIMAL_TOLERANCE);
                // A flat tetrahedron has no centre to compare with, so it is skipped and does not
                // count as decided.
                if (sphere != 0 && get_tetrahedron_circumcenter_decimal(tet, centre)) {
                    // The four corners are equally far from the centre, so the distance to the
                    // first one stands for the squared radius. The tolerance applies to the
                    // difference of squared distances: a point on the sphere gives 0, less than
                    // the tolerance, and counts as inside.
                    const DecimalVec to_e = sub(d[4], centre), to_a0 = sub(d[0], centre);
                    const bool not_inside =
                        dot3(to_e, to_e) - dot3(to_a0, to_a0) >= Decimal(SPHERE_DECIMAL_TOLERANCE);
                    EXPECT_EQ(sphere > 0, not_inside) << noise << " " << offset << " " << trial;
                    ++decided;
                }
            }
        }
    }
    // Floats settle most cases; the decimals are left the few they cannot.
    EXPECT_GT(decided, cases / 2);
}

}  // namespace
}  // namespace kv

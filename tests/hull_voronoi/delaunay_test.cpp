#include "hull_voronoi/delaunay.h"

#include <gtest/gtest.h>

#include "voronoi_support.h"

namespace kv {
namespace {

using testing::atoms_at;
using testing::expect_consistent_links;
using testing::expect_empty_spheres;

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
    expect_empty_spheres(d, 1e-6);
    EXPECT_FALSE(d.decimal_circumcenters.empty());
}

TEST(Delaunay, CoincidingOrInvalidAtomsFailAsAWhole) {
    std::vector<AtomPtr> twins = atoms_at({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 0, 0}});
    EXPECT_THROW(VoronoiDiagram{twins}, ConstructionFailure);
    std::vector<AtomPtr> nan = atoms_at({{0, 0, 0}, {NAN, 0, 0}});
    EXPECT_THROW(VoronoiDiagram{nan}, ConstructionFailure);
}

TEST(Delaunay, CircumcentreInFloatsAndDecimals) {
    const std::array<Vec, 4> p{{{0, 0, 0}, {2, 0, 0}, {0, 2, 0}, {0, 0, 2}}};
    const Vec c = get_tetrahedron_circumcenter_float(p);
    for (double x : c) EXPECT_DOUBLE_EQ(x, 1.0);
    DecimalVec dc;
    ASSERT_TRUE(get_tetrahedron_circumcenter_decimal(p, dc));
    for (const Decimal& x : dc) EXPECT_TRUE(x == Decimal(1LL));
    const std::array<Vec, 4> flat{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}}};
    EXPECT_TRUE(std::isnan(get_tetrahedron_circumcenter_float(flat)[0]));
    EXPECT_FALSE(get_tetrahedron_circumcenter_decimal(flat, dc));
}

}  // namespace
}  // namespace kv

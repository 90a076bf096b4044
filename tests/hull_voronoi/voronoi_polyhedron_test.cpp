/*
 * Checks Voronoi cells for volume, area, faces and solid angles, against a reference fixture and
 * against shapes whose values follow from geometry. The path is the same in the cell tests:
 * atoms_at makes atoms whose index is their place in the point list, a VoronoiDiagram is built
 * from them, and get_voronoi_polyhedron takes the cell of one atom out of it. That atom has to be
 * one of those the diagram was built from.
 */
#include "hull_voronoi/voronoi_polyhedron.h"

#include <gtest/gtest.h>

#include <map>

#include "hull_voronoi/convex_hull.h"
#include "voronoi_support.h"

namespace kv {
namespace {

using testing::atoms_at;

// Faces of a closed cell cover the whole sphere seen from the centre, so the sum is 4 pi; a
// missing or doubled face shows as a deviation.
double total_solid_angle(const VoronoiPolyhedron& p) {
    double sum = 0.0;
    for (const VoronoiFace& f : p.dict_voronoi_faces_by_atom) sum += f.solid_angle;
    return sum;
}

TEST(VoronoiPolyhedron, SolidAngleOfTriangles) {
    // Three perpendicular directions span one octant, 4 pi / 8 = pi / 2. The next line changes
    // only their lengths, which must not matter.
    EXPECT_NEAR(get_solid_angle({1, 0, 0}, {0, 1, 0}, {0, 0, 1}), PI / 2, 1e-15);
    EXPECT_NEAR(get_solid_angle({2, 0, 0}, {0, 3, 0}, {0, 0, 0.5}), PI / 2, 1e-15);
    // Three vectors in one plane enclose nothing, and the result has to be exactly zero rather
    // than rounding noise.
    EXPECT_EQ(get_solid_angle({1, 0, 0}, {0, 1, 0}, {1, 1, 0}), 0.0);
    // A wide triangle below the origin's horizon: more than a hemisphere's half.
    EXPECT_GT(get_solid_angle({1, 0, -0.01}, {-0.5, 0.866, -0.01}, {-0.5, -0.866, -0.01}), PI);
}

// Cells of points in general position against scipy.spatial; a shift far from the origin
// changes nothing.
TEST(VoronoiPolyhedron, MatchesAnIndependentComputationAndIgnoresTranslation) {
    const testing::ReferenceCells reference = testing::read_reference_cells();
    for (const Vec& shift : {Vec{0, 0, 0}, Vec{998.5, -1.5, 2000.25}}) {
        std::vector<AtomPtr> atoms = atoms_at(reference.points, shift);
        // Keeps the order in which position equals atom index, so cell.index finds its atom
        // whatever the constructor does with the vector it is given.
        const std::vector<AtomPtr> by_index = atoms;
        VoronoiDiagram d(atoms);
        for (const testing::ReferenceCell& cell : reference.cells) {
            const VoronoiPolyhedron p = get_voronoi_polyhedron(d, by_index[cell.index]);
            EXPECT_NEAR(p.volume, cell.volume, 1e-9 * cell.volume);
            EXPECT_NEAR(p.surface_area, cell.area, 1e-9 * cell.area);
            EXPECT_NEAR(total_solid_angle(p), 4 * PI, 1e-9);
            std::map<int, double> areas;
            for (const VoronoiFace& f : p.dict_voronoi_faces_by_atom)
                areas[static_cast<int>(f.ligand_atom->index)] = f.surface_area;
            // Stops before the lookups below, because operator[] would add a missing neighbour
            // with area 0. Two faces to the same atom would also fall into one entry and fail
            // here.
            ASSERT_EQ(areas.size(), cell.faces.size());
            for (const testing::ReferenceFace& f : cell.faces)
                EXPECT_NEAR(areas[f.neighbor], f.area, 1e-9 * cell.area);
            // Second route to the volume: the hull of the cell's vertices must enclose what the
            // cell itself reports.
            const ConvexHull hull(p.voronoi_vertices, true);
            EXPECT_NEAR(hull.volume, p.volume, 1e-9 * p.volume);
        }
    }
}

// A centre in a cube of eight atoms: its cell is the octahedron |x|+|y|+|z| <= 1.5. Each
// octahedron corner is the circumcentre of the two tetrahedra of a cospherical square pyramid,
// which merge into one vertex.
TEST(VoronoiPolyhedron, CoincidingCircumcentresAreOneVertex) {
    std::vector<Vec> points{{0, 0, 0}};
    for (int i = -1; i <= 1; i += 2)
        for (int j = -1; j <= 1; j += 2)
            for (int k = -1; k <= 1; k += 2) points.push_back({1.0 * i, 1.0 * j, 1.0 * k});
    std::vector<AtomPtr> atoms = atoms_at(points, {0.3, -7.0, 2.0});
    const AtomPtr centre = atoms[0];
    VoronoiDiagram d(atoms);
    const VoronoiPolyhedron p = get_voronoi_polyhedron(d, centre);
    EXPECT_EQ(get_voronoi_vertices_around_central_atom(p).size(), 6u);
    EXPECT_EQ(count_voronoi_faces(p), 8);
    // An octahedron with corners at distance a has volume 4/3 a^3, here 4.5 for a = 1.5.
    EXPECT_NEAR(p.volume, 4.0 / 3.0 * 1.5 * 1.5 * 1.5, 1e-9);
    EXPECT_NEAR(total_solid_angle(p), 4 * PI, 1e-9);
    for (const VoronoiFace& f : p.dict_voronoi_faces_by_atom) {
        EXPECT_EQ(p.vertex_indices(f).size(), 3u);
        // Eight equal faces share the sphere, 4 pi / 8 each.
        EXPECT_NEAR(f.solid_angle, PI / 2, 1e-9);
    }
}

TEST(VoronoiPolyhedron, ValidLigandsByNameAndSolidAngle) {
    std::vector<Vec> points{{0, 0, 0}};
    for (int i = -1; i <= 1; i += 2)
        for (int j = -1; j <= 1; j += 2)
            for (int k = -1; k <= 1; k += 2) points.push_back({1.0 * i, 1.0 * j, 1.0 * k});
    std::vector<AtomPtr> atoms = atoms_at(points);
    // Odd indices 1, 3, 5 and 7 become A and the even ones B, so four of the eight neighbours
    // match by name.
    for (size_t i = 1; i < atoms.size(); ++i) atoms[i]->name = i % 2 ? "A" : "B";
    const AtomPtr centre = atoms[0];
    VoronoiDiagram d(atoms);
    const VoronoiPolyhedron p = get_voronoi_polyhedron(d, centre);
    SiteMap only_a;
    only_a.set({"A", "X", {}, NAN});
    EXPECT_EQ(get_valid_ligands(p, only_a, 0.0).size(), 4u);
    // Each face spans pi / 2, or 90 degrees as the threshold counts them, so 120 rejects the A
    // atoms too.
    EXPECT_EQ(get_valid_ligands(p, only_a, 120.0 * PI / 180.0).size(), 0u);
}

TEST(VoronoiPolyhedron, EmptyPolyhedronAndUnknownAtom) {
    EXPECT_FALSE(ZERO_VORONOI_POLYHEDRON.is_present());
    EXPECT_TRUE(get_voronoi_vertices_around_central_atom(ZERO_VORONOI_POLYHEDRON).empty());
    EXPECT_EQ(ZERO_VORONOI_POLYHEDRON.volume, 0.0);
    std::vector<AtomPtr> atoms = atoms_at({{0, 0, 0}, {1, 0, 0}});
    VoronoiDiagram d(atoms);
    // Has the same place, index and name as atoms[0] but is another object, so none of these may
    // be enough to find a cell.
    const AtomPtr stranger = atoms_at({{0, 0, 0}})[0];
    EXPECT_THROW(get_voronoi_polyhedron(d, stranger), ConstructionFailure);
}

}  // namespace
}  // namespace kv

// Voronoi polyhedron (Voronoi cell) of one atom of a Delaunay tetrahedralisation: the shell of
// tetrahedra around the atom, gathered by a flood over the faces that contain it; one face per
// Delaunay edge from the atom, whose polygon is the ring of circumcentres around that edge;
// face areas (fan of triangles), solid angles seen from the atom (Van Oosterom and Strackee) and
// the volume as the sum of the pyramids on the faces. Circumcentres of the shell that coincide
// within MERGE_SQUARED_DISTANCE (decided in decimals wherever floats cannot tell) are one vertex,
// in the vertex list and in the face polygons, so a face of a cospherical group collapses to a
// point with zero area and solid angle instead of float noise. A structure keeps one polyhedron
// per atom, so the polygons of all faces share one list and every list is allocated once, at its
// final size.
#pragma once

#include <memory>
#include <span>
#include <vector>

#include "crystal/atom.h"
#include "geometry/vec.h"
#include "hull_voronoi/delaunay.h"

namespace kv {

// Circumcentres closer than this (squared, Angstrom^2) are one Voronoi vertex.
inline constexpr double MERGE_SQUARED_DISTANCE = 1e-9;
// Float squared distances of circumcentres at or below this are one vertex, at or above
// MERGE_FLOAT_APART two; in between the decimal circumcentres decide.
inline constexpr double MERGE_FLOAT_SAME = 1e-10;
inline constexpr double MERGE_FLOAT_APART = 1e-8;

// The solid angles of the faces of a closed cell add up to 4 pi within this (steradians).
inline constexpr double CLOSED_CELL_SOLID_ANGLE_TOLERANCE = 1e-6;

struct VoronoiFace {
    AtomPtr ligand_atom;
    double surface_area = 0.0;
    double solid_angle = 0.0;  // steradians, seen from the central atom
    // The face polygon: this many entries of the polyhedron's face_vertices from `first_vertex`.
    int first_vertex = 0;
    int n_vertices = 0;
};

struct VoronoiPolyhedron {
    AtomPtr central_atom;
    std::vector<VoronoiFace> dict_voronoi_faces_by_atom;  // in order of discovery
    // The face polygons one after another, each in ring order: positions in voronoi_vertices.
    std::vector<int> face_vertices;
    std::vector<Vec> voronoi_vertices;  // one per group of coinciding circumcentres
    double surface_area = 0.0;
    double volume = 0.0;
    bool is_closed = false;  // no face towards the enclosing tetrahedron

    bool is_present() const { return !dict_voronoi_faces_by_atom.empty(); }
    // The polygon of a face of this polyhedron, in ring order.
    std::span<const int> vertex_indices(const VoronoiFace& face) const {
        return std::span<const int>(face_vertices)
            .subspan(static_cast<size_t>(face.first_vertex), static_cast<size_t>(face.n_vertices));
    }
};

// The polyhedron of an atom of the diagram. Throws ConstructionFailure when the atom is in no
// tetrahedron, a ring of tetrahedra around an edge is broken, or the faces of a closed cell
// (no face towards the enclosing tetrahedron) do not cover the full solid angle.
VoronoiPolyhedron get_voronoi_polyhedron(VoronoiDiagram& diagram, const AtomPtr& central_atom);

// Neighbours whose name is a site of `dict_valid_ligands` and whose face subtends more than
// `omega_min` steradians, in face order.
std::vector<AtomPtr> get_valid_ligands(const VoronoiPolyhedron& polyhedron,
                                       const SiteMap& dict_valid_ligands, double omega_min);

// The vertices relative to the central atom, one per group of coinciding circumcentres.
const std::vector<Vec>& get_voronoi_vertices_around_central_atom(
    const VoronoiPolyhedron& polyhedron);

// Faces that subtend a positive solid angle.
int count_voronoi_faces(const VoronoiPolyhedron& polyhedron);

// Solid angle of the triangle (a, b, c) seen from the origin, in [0, 2 pi].
double get_solid_angle(const Vec& a, const Vec& b, const Vec& c);

// The empty polyhedron: no faces, area and volume 0, no vertices.
extern const VoronoiPolyhedron ZERO_VORONOI_POLYHEDRON;

}  // namespace kv

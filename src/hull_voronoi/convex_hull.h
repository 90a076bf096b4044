// Convex hull of a small point set (an arrangement, a fitted model, a Voronoi cell) with its
// corners, faces, edges, surface area and volume. Built incrementally and locally: a start
// tetrahedron of extreme points, outside points held as satellites of the face whose cone contains
// them, a face split at its farthest satellite, and convexity restored by edge flips, merges of
// three faces around a sunken corner and elimination of face pairs that cover each other. No
// global horizon search. Three points, or four or more in one plane, give a single flat polygon.
// Degenerate input makes the whole construction throw ConstructionFailure. The faces are made in
// storage that the hulls of one thread share, so a hull that is only measured allocates almost
// nothing once the storage has grown: every arrangement of a large structure measures its hull.
#pragma once

#include <cmath>
#include <initializer_list>
#include <map>
#include <set>
#include <span>
#include <utility>
#include <vector>

#include "geometry/vec.h"
#include "hull_voronoi/construction_failure.h"

namespace kv {

// A pending outside point: its index in the hull's points and its position.
struct Satellite {
    int index;
    Vec vec;
};

// One face. On a solid hull a triangle, counter-clockwise seen from outside; on a planar hull the
// whole polygon, counter-clockwise around `normal`. Neighbour slot k lies across the edge from
// corner k-1 to corner k (modulo 3) and holds a face index of the owning hull.
struct ConvexFace {
    int index = 0;
    std::vector<int> atom_indices;
    std::vector<Vec> atom_vecs;
    Vec normal{0.0, 0.0, 0.0};
    double altitude = 0.0;  // dot(first corner, normal)
    double surface_area = NAN;
    std::vector<int> neighbors;
    std::vector<Satellite> satellites;
};

class ConvexHull {
  public:
    // Builds the hull of `vecs` (any frame; not changed). With the flag, area and volume too.
    explicit ConvexHull(const std::vector<Vec>& vecs, bool compute_area_and_volume = false);
    // Builds the hull and measures its area and volume, keeping no faces (dict_faces stays
    // empty; corners, area and volume as the other constructor gives them).
    struct MeasuresOnly {};
    ConvexHull(const std::vector<Vec>& vecs, MeasuresOnly);

    // The input points moved so that the hull's origin lies inside (see the construction).
    std::vector<Vec> all_vecs;
    // Faces currently forming the hull, keyed and ordered by creation index.
    std::map<int, ConvexFace> dict_faces;
    // Indices of the points that are corners of the hull; every point when no face can be formed.
    std::set<int> set_convex_indices;
    double surface_area = NAN;
    double volume = NAN;
    int face_count = 0;  // faces ever created; the index of the next one
    std::vector<int> queue;
    bool is_planar = false;

    // Edges of the polyhedron as index pairs; diagonals inside flat facets are left out.
    std::vector<std::pair<int, int>> get_edges() const;
    // Face areas, the hull's surface area and its volume (pyramids from the interior origin).
    void finish();

  private:
    struct Workspace;
    ConvexHull(const std::vector<Vec>& vecs, bool compute_area_and_volume, bool keep_faces);
    bool check_conformity();
    void build();
    void construct_initial_faces();
    void augment(int face_index);
    void check_operations(int face_index);
    void flip(int f_index, int g_index);
    void merge(int f_index, int s_index, int r_index);
    void eliminate(int f_index, int g_index);
    void repair_all();

    int make_face(std::initializer_list<int> indices);
    int make_face(std::initializer_list<int> indices, const Vec& normal);
    int make_face(std::span<const int> indices, const Vec& normal);
    ConvexFace& face(int index);
    bool in_hull(int index) const;
    void remove_face(int index);
    void replace_neighbor(int holder, int old_face, int new_face);
    void offer_satellite(int face_index, const Satellite& q);

    // Every face made, by creation index, while the hull is built (the thread's shared
    // storage); dict_faces takes the live ones at the end. Null once the hull is built.
    Workspace* work_ = nullptr;
    static thread_local Workspace workspace_;
    // Faces waiting for their local repair, the next on top; keeps the repairs depth first.
    std::vector<int> repair_stack_;
    int max_faces_ = 0;
};

// Surface area and volume of the hull of `vecs`, as ConvexHull(vecs, true) gives them, without
// keeping the hull. Throws ConstructionFailure as the construction does.
struct ConvexHullMeasures {
    double surface_area = NAN;
    double volume = NAN;
};
ConvexHullMeasures get_convex_hull_measures(const std::vector<Vec>& vecs);

// The empty hull that stands for a failed construction: no faces, no corners, area and volume NaN.
extern const ConvexHull ZERO_HULL;

// Indices of the corners of the convex polygon of coplanar points `vecs` (plane normal `normal`),
// counter-clockwise around the normal. Throws ConstructionFailure when a point lies on the
// centroid or two consecutive corners coincide.
std::vector<int> get_convex_face_indices(const std::vector<Vec>& vecs, const Vec& normal);

// Area of an ordered convex polygon as the fan of triangles from its first corner; 0 below three.
double get_surface_area(const std::vector<Vec>& ordered_vecs_convex_face);

}  // namespace kv

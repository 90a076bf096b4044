// Delaunay tetrahedralisation of a set of atoms by incremental insertion and flips. The atoms,
// sorted from the centre of the set outwards, are inserted one by one into a large enclosing
// tetrahedron: each is located by a visibility walk from the oldest live tetrahedron, the
// tetrahedron containing it is split into four (1-4 flip), and the Delaunay property is restored
// by 2-3 and 3-2 flips driven by an explicit work list in depth-first order. Every predicate is
// evaluated in doubles first; inside a narrow band around its decision boundary it is settled
// again where the rounding of the doubles could matter: face planes exactly
// (geometry/exact_sign.h), spheres in 28-digit decimals (geometry/decimal.h) against their
// tolerance. That settles the atoms on common spheres and planes that crystal symmetry produces.
// Positions are taken relative to the centroid of the atoms and the enclosing tetrahedron is
// sized to their extent, so the result does not depend on where the set lies. Coinciding atoms,
// a failed walk or a broken flip throw ConstructionFailure.
// Cost: about O(n^(4/3)) for n atoms (walks from the oldest tetrahedron), memory O(n).
#pragma once

#include <array>
#include <cmath>
#include <deque>
#include <unordered_map>
#include <utility>
#include <vector>

#include "crystal/atom.h"
#include "geometry/decimal.h"
#include "geometry/vec.h"
#include "hull_voronoi/construction_failure.h"

namespace kv {

// Tolerances in Angstrom or Angstrom squared.
inline constexpr double FLATNESS_TOLERANCE = 1e-6;         // tip height above the opposite face
inline constexpr double WALK_BAND = 0.1;                   // float band around a face plane
inline constexpr double CONVEXITY_BAND = 0.01;             // float band around a face plane
inline constexpr double SPHERE_OUTSIDE_FACTOR = 1.001;     // clearly outside above this x r^2
inline constexpr double SPHERE_INSIDE_FACTOR = 0.999;      // clearly inside below this x r^2
inline constexpr double SPHERE_DECIMAL_TOLERANCE = -1e-8;  // not inside when E^2 - R^2 >= this
// Half edge of the cube whose alternate corners span the enclosing tetrahedron: at least this,
// and at least ENCLOSING_SIZE_FACTOR times the largest distance of an atom from the centroid.
inline constexpr double ENCLOSING_HALF_EDGE = 1000.0;
inline constexpr double ENCLOSING_SIZE_FACTOR = 10.0;
// Two atoms closer than this are the same place, which no tetrahedralisation can hold.
inline constexpr double COINCIDING_ATOMS_DISTANCE = 1e-6;
// Flips after one insertion beyond this mean the flips cycle; the construction fails.
inline constexpr long MAX_FLIPS_PER_ATOM = 1000000;

inline constexpr int NO_TETRAHEDRON = -1;

struct DelaunayTetrahedron {
    long index = 0;              // creation number
    std::array<int, 4> atoms{};  // atom indices of the diagram, in the order given at creation
    // Slot i: the tetrahedron across the face opposite atom i, or NO_TETRAHEDRON.
    std::array<int, 4> neighbors{NO_TETRAHEDRON, NO_TETRAHEDRON, NO_TETRAHEDRON, NO_TETRAHEDRON};
    // Outward unit normal and plane offset of the face opposite atom i, for i < n_faces.
    std::array<Vec, 4> normals{};
    std::array<double, 4> altitudes{};
    int n_faces = 0;  // 4 unless flat: then the faces computed before the degenerate one
    bool is_flat = false;
    Vec circumcenter{NAN, NAN, NAN};  // relative to the diagram's origin
    double squared_circumradius = NAN;
    int decimal_circumcenter = -1;  // place in the diagram's decimal table; -1 not computed
    bool alive = false;             // part of the current tetrahedralisation

    int slot_of_neighbor(int tetrahedron) const;
    int slot_of_atom(int atom) const;
    bool has_atom(int atom) const { return slot_of_atom(atom) >= 0; }
};

// Circumcentre of the tetrahedron p0..p3; NaN when the determinant is zero.
Vec get_tetrahedron_circumcenter_float(const std::array<Vec, 4>& p);
// The same formula in decimals on exact conversions; false when the determinant is zero.
bool get_tetrahedron_circumcenter_decimal(const std::array<Vec, 4>& p, DecimalVec& center);

// Sign of dot(x - f0, (f2 - f0) x (f1 - f0)) when floats settle it beyond their rounding, else 0.
int filtered_plane_side(const Vec& f0, const Vec& f1, const Vec& f2, const Vec& x);
// +1 when e is certainly not inside the circumsphere of p (squared distance from the exact
// circumcentre minus the squared radius at least `tolerance`), -1 when it certainly is, 0 when
// floats cannot tell (nor when the tetrahedron is too flat for them).
int filtered_sphere_side(const std::array<Vec, 4>& p, const Vec& e, double tolerance);

class VoronoiDiagram {
  public:
    // Sorts `atoms` in place by squared distance from their centroid (stable) and builds the
    // tetrahedralisation. Throws ConstructionFailure.
    explicit VoronoiDiagram(std::vector<AtomPtr>& atoms);

    // The sorted input atoms followed by the four enclosing atoms (indices -4..-1, no name).
    std::vector<AtomPtr> atoms;
    size_t n_input_atoms = 0;
    // Positions are held relative to this point (the centroid of the input atoms).
    Vec origin{0.0, 0.0, 0.0};
    std::vector<Vec> positions;
    long delaunay_index = 0;  // tetrahedra ever made
    // Storage of the tetrahedra; a slot whose tetrahedron left is reused.
    std::vector<DelaunayTetrahedron> tetrahedra;
    // A deque, so the centres already handed out stay where they are when more are added.
    std::deque<DecimalVec> decimal_circumcenters;

    // Slots of the live tetrahedra in creation order.
    std::vector<int> get_live_tetrahedra() const;
    // A live tetrahedron with the atom as a corner, or NO_TETRAHEDRON.
    int find_tetrahedron_with_atom(int atom) const;
    // Index of an atom object in `atoms`, or -1.
    int find_atom(const Atom* atom) const;
    // The decimal circumcentre (relative to origin), computed at most once; null when the
    // decimal determinant is zero or the tetrahedron is flat.
    const DecimalVec* get_decimal_circumcenter(int slot);
    // Whether x lies outside face `face` of the tetrahedron: settled in floats where their error
    // bound allows, else exactly.
    bool is_outside_face(int slot, int face, const Vec& x) const;

    // Voronoi vertices (circumcentres, absolute) of the tetrahedra with a corner inside the unit
    // cell, and the Voronoi edges between them as index pairs, each once.
    std::pair<std::vector<Vec>, std::vector<std::pair<int, int>>>
    get_voronoi_vertices_and_edges_around_cell() const;

  private:
    struct FlipFrame {
        std::array<int, 4> slots{};
        std::array<long, 4> indices{};
        int count = 0;
        int next_tetrahedron = 0;
        int next_slot = 0;
        bool holds(int slot, const std::vector<DelaunayTetrahedron>& all) const;
    };

    void insert(int atom);
    int walk(int start, const Vec& x);
    int locate_by_search(const Vec& x) const;
    int make_tetrahedron(const std::array<int, 4>& atom_indices);
    void release(int slot);
    bool is_live(int slot, long index) const;
    int oldest_live_tetrahedron();
    void replace_neighbor(int holder, int old_slot, int new_slot);
    void flip14(int t, int q);
    void flip23(int t1, int t2);
    void flip32(int t1, int t2, int t3);
    void push_flip_checks(const std::vector<int>& new_slots);
    void run_flip_checks();
    bool check_flip(int t, int n);
    bool check_delaunity(int t, int e_atom);
    bool check_convexity(int t, int n);

    std::vector<int> free_slots_;
    std::vector<int> slot_by_index_;        // creation number -> slot
    long oldest_index_ = 0;                 // no live tetrahedron was made before this one
    std::vector<int> tetrahedron_of_atom_;  // the last tetrahedron made with the atom
    std::vector<unsigned> visit_stamp_;
    unsigned walk_stamp_ = 0;
    std::vector<FlipFrame> flip_stack_;
    long flips_ = 0;
    std::unordered_map<const Atom*, int> atom_lookup_;
};

}  // namespace kv

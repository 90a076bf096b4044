// Delaunay tetrahedralisation of a set of atoms by incremental insertion (Bowyer-Watson). The
// atoms, sorted from the centre of the set outwards, are inserted one by one into a large
// enclosing tetrahedron. Each is located by a visibility walk that starts at a tetrahedron of the
// nearest atom inserted so far (found in a grid of the inserted atoms); the walk steps to a
// neighbour beyond a face the atom lies outside of, trying the faces from a random first one, so
// it cannot cycle. The tetrahedra whose circumsphere holds the atom form its cavity; the cavity
// grows across every boundary face the atom does not see from at least FLATNESS_TOLERANCE (so no
// flat or folded tetrahedron is ever made), and the atom is joined to the boundary faces.
// Face sides are decided in doubles where their error bound allows and exactly otherwise
// (geometry/exact_sign.h); spheres in doubles and, near the decision, by a filtered predicate and
// then 28-digit decimals (geometry/decimal.h) against their tolerance. That settles the atoms on
// common spheres and planes that crystal symmetry produces, also when their coordinates were
// rounded. Positions are taken relative to the centroid of the atoms and the enclosing
// tetrahedron is sized to their extent, so the result does not depend on where the set lies.
// Coinciding atoms, a walk that does not end or a cavity that cannot be closed throw
// ConstructionFailure.
// Cost: O(n) walks of a few steps and cavities of a few dozen tetrahedra; memory O(n).
#pragma once

#include <array>
#include <atomic>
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
// A new atom is joined to a cavity face only when it lies at least this far from the face's plane.
inline constexpr double FLATNESS_TOLERANCE = 1e-6;
inline constexpr double SPHERE_OUTSIDE_FACTOR = 1.001;     // clearly outside above this x r^2
inline constexpr double SPHERE_INSIDE_FACTOR = 0.999;      // clearly inside below this x r^2
inline constexpr double SPHERE_DECIMAL_TOLERANCE = -1e-8;  // not inside when E^2 - R^2 >= this
// Half edge of the cube whose alternate corners span the enclosing tetrahedron: at least this,
// and at least ENCLOSING_SIZE_FACTOR times the largest distance of an atom from the centroid.
inline constexpr double ENCLOSING_HALF_EDGE = 1000.0;
inline constexpr double ENCLOSING_SIZE_FACTOR = 10.0;
// Two atoms closer than this are the same place, which no tetrahedralisation can hold.
inline constexpr double COINCIDING_ATOMS_DISTANCE = 1e-6;
// Volumes below this fraction of the sum of the magnitudes of their terms leave the float
// circumcentre too uncertain: it is taken from the decimal one.
inline constexpr double SLIVER_RELATIVE_VOLUME = 1e-6;
// A walk longer than this means broken links; the construction fails.
inline constexpr long MAX_WALK_STEPS = 1000000;
// Tetrahedra alive at the end, and made in all, per atom of a crystal (about 6.5 and 30): the
// storage reserved at the start.
inline constexpr size_t LIVE_TETRAHEDRA_PER_ATOM = 7;
inline constexpr size_t MADE_TETRAHEDRA_PER_ATOM = 32;
// Insertions between two looks at the stop flag (a few milliseconds of work).
inline constexpr int INSERTIONS_PER_STOP_CHECK = 1024;

// Thrown by a construction whose stop flag was raised; nothing it made is kept.
struct ConstructionStopped {};

inline constexpr int NO_TETRAHEDRON = -1;

struct DelaunayTetrahedron {
    long index = 0;              // creation number
    std::array<int, 4> atoms{};  // atom indices of the diagram, in the order given at creation
    // Slot i: the tetrahedron across the face opposite atom i, or NO_TETRAHEDRON.
    std::array<int, 4> neighbors{NO_TETRAHEDRON, NO_TETRAHEDRON, NO_TETRAHEDRON, NO_TETRAHEDRON};
    // Exact side of atom i against its face, as filtered_plane_side orders the face atoms.
    std::array<signed char, 4> tip_sides{};
    bool is_sliver = false;           // circumcentre taken from decimals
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
    // tetrahedralisation. Throws ConstructionFailure, or ConstructionStopped once `stop` is
    // nonzero.
    explicit VoronoiDiagram(std::vector<AtomPtr>& atoms, const std::atomic<int>* stop = nullptr);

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
    long walk_steps = 0;  // steps of all walks, for benchmarks

    // Slots of the live tetrahedra in creation order.
    std::vector<int> get_live_tetrahedra() const;
    // A live tetrahedron with the atom as a corner, or NO_TETRAHEDRON.
    int find_tetrahedron_with_atom(int atom) const;
    // Index of an atom object in `atoms`, or -1.
    int find_atom(const Atom* atom) const;
    // The decimal circumcentre (relative to origin), computed at most once; null when the
    // decimal determinant is zero.
    const DecimalVec* get_decimal_circumcenter(int slot);
    // Whether x lies outside face `face` of the tetrahedron: settled in floats where their error
    // bound allows, else exactly.
    bool is_outside_face(int slot, int face, const Vec& x) const;

    // Voronoi vertices (circumcentres, absolute) of the tetrahedra with a corner inside the unit
    // cell, and the Voronoi edges between them as index pairs, each once.
    std::pair<std::vector<Vec>, std::vector<std::pair<int, int>>>
    get_voronoi_vertices_and_edges_around_cell() const;

  private:
    // Last inserted atom per cube of a grid over the input atoms: where walks start.
    struct InsertedGrid {
        Vec low{};
        double inverse_edge = 1.0;
        std::array<int, 3> size{1, 1, 1};
        std::vector<int> last_atom;
        std::array<int, 3> cell_of(const Vec& x) const;
        int& at(const std::array<int, 3>& c) {
            return last_atom[(c[0] * size[1] + c[1]) * size[2] + c[2]];
        }
    };
    struct CavityFace {
        int outer = NO_TETRAHEDRON;  // the tetrahedron beyond the face, or none
        int outer_slot = -1;         // its slot that held the cavity tetrahedron
        std::array<int, 3> atoms{};
    };
    struct EdgeEnd {
        long key = 0;
        int tetrahedron = 0;
        int slot = 0;
        bool operator<(const EdgeEnd& o) const { return key < o.key; }
    };

    void build_grid();
    int start_of_walk(const Vec& x);
    void insert(int atom);
    int walk(int start, const Vec& x);
    int make_tetrahedron(const std::array<int, 4>& atom_indices);
    void release(int slot);
    bool is_live(int slot, long index) const;
    bool in_conflict(int slot, const Vec& x);
    // Distance of x from the plane of the face, positive on the tetrahedron's side.
    double height_inside_face(int slot, int face, const Vec& x) const;
    unsigned next_random();

    InsertedGrid grid_;
    std::vector<int> free_slots_;
    std::vector<int> slot_by_index_;        // creation number -> slot
    std::vector<int> tetrahedron_of_atom_;  // the last tetrahedron made with the atom
    std::vector<unsigned> cavity_stamp_;    // per slot: the insertion whose cavity holds it
    std::vector<unsigned> atom_stamp_;      // per atom: the insertion whose cavity face holds it
    unsigned insertion_ = 0;
    unsigned random_state_ = 2463534242u;
    int last_made_ = NO_TETRAHEDRON;
    std::vector<int> cavity_;
    std::vector<CavityFace> faces_;
    std::vector<EdgeEnd> edges_;
    std::vector<int> made_;
    std::unordered_map<const Atom*, int> atom_lookup_;
};

}  // namespace kv

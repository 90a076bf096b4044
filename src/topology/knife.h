// The topological knife: carves one molecule, cluster or network into the sections a carving
// scheme asks for (chains, dendrites, rings, pyramids, bipyramids, prisms, antiprisms, cages,
// chains or rings of rings). It builds the bond network of the atoms on a cell-linked grid
// (bond when the distance is at most the sum of the radii), prunes atoms with too few bonds,
// finds chordless rings by a depth-first cycle search or, for large rings in well-connected
// networks, by joining pairs of paths with a common end, joins the rings into a ring network by
// shared atoms, bonds or bridges, and runs the scheme's strategy over both networks. Sections of
// the same shape (sum of squared distances from the centroid within 1e-4 A^2) are kept once.
//
// The enumerations are exponential in the depth, so every step of every walk counts against
// KNIFE_OPERATION_BUDGET; past it, or past the bond and ring-neighbour limits, the knife fails
// with TopologyOverload. Walks use explicit stacks (no recursion) and visit neighbours in list
// order; sets of rings and paths are walked sorted, so sections and ring indices are the same on
// every run.
#pragma once

#include <array>
#include <map>
#include <set>
#include <stdexcept>
#include <vector>

#include "crystal/atom.h"
#include "crystal/cell_subdivision.h"
#include "topology/carving_schemes.h"

namespace kv {

// Steps of all walks of one knife before it gives up: every neighbour tried, every path node
// stored or joined, every ring pair and cage candidate weighed counts one. About a tenth of a
// second of work; the built-in schemes need a small fraction of it on C60 or a framework of a
// few hundred atoms.
inline constexpr long long KNIFE_OPERATION_BUDGET = 5'000'000;
// An atom with more bond neighbours than this makes the network too dense to carve.
inline constexpr size_t MAX_BOND_NEIGHBOURS = 28;

// The cluster is too highly connected (or the scheme too demanding) to carve.
struct TopologyOverload : std::runtime_error {
    TopologyOverload() : std::runtime_error("topology overload") {}
};

// A ring of the network: its atoms (positions in the knife's vertex_objects, sorted by atom
// index), centroid, normal (direction of least spread), shape signature and ring neighbours
// (positions in the knife's rings).
struct Ring {
    long index = 0;
    std::vector<int> atoms;
    Vec vec_cart{};
    Vec vec_fract{};
    Vec normal{};
    double size_id = 0.0;
    double normal_d = 0.0;
    std::vector<int> neighbors;
};

class TopologicalKnife {
  public:
    // Carves `vertex_objects` (with their copies over the neighbouring cells along every axis
    // whose cell_extensions entry is 1) by `scheme`. `n_subcells` is the bond grid's sub-cells
    // per cell edge, chosen so that a sub-cell is at least one bond long across. Throws
    // TopologyOverload.
    TopologicalKnife(std::vector<AtomPtr> vertex_objects, std::array<int, 3> cell_extensions,
                     const CarvingScheme& scheme, double smallest_cell_size, int n_subcells);

    // The sections in the order accepted, each a list of the given atoms.
    std::vector<std::vector<AtomPtr>> sections;

    // Inspection of the networks, for tests.
    const std::vector<Ring>& get_rings() const { return rings_; }
    const std::vector<AtomPtr>& get_vertices() const { return atoms_; }
    size_t count_bonds(int vertex) const { return bonds_[vertex].size(); }

  private:
    using Path = std::vector<int>;
    using Graph = std::vector<std::vector<int>>;

    std::vector<AtomPtr> atoms_;
    std::vector<char> removed_;
    Graph bonds_;
    std::array<int, 3> cell_extensions_;
    CarvingScheme scheme_;
    double smallest_cell_size_;
    double largest_atom_radius_ = 0.0;
    int n_subcells_;
    long long max_ring_size_ = 0;
    int n_translations_ = 1;
    Vec cell_shifts_{0.0, 0.0, 0.0};
    std::map<SymmetryId, int> by_symmetry_;
    std::vector<double> size_ids_;
    std::vector<Ring> rings_;
    std::map<long, int> rings_by_index_;
    std::vector<std::pair<double, std::vector<int>>> rings_by_id_;
    std::map<std::pair<int, int>, std::vector<int>> ring_bridges_;
    std::vector<std::vector<int>> rings_of_atom_;
    std::set<std::vector<int>> recorded_rings_;
    long next_ring_index_ = 0;
    long long operations_ = 0;

    void spend(long long n = 1);
    bool bonded(int a, int b) const;
    bool in_unit_cell(const Vec& vec_fract) const;
    std::vector<int> get_start_atoms(size_t least_bonds) const;
    std::vector<int> sorted_by_index(std::vector<int> vertices) const;
    double get_size_id(const std::vector<int>& vertices) const;
    void accept(const std::vector<int>& vertices, double size_id);

    void complete_strategies();
    // The pipeline: bond network, pruning, rings, ring network, then the strategy.
    void carve();
    void connect_atom_network();
    void remove_low_connectivity();
    void construct_rings();
    std::vector<int> get_target_ring_sizes() const;
    // Chordless and other rings through the starts, each as node positions sorted by the atoms'
    // index, in sorted order.
    std::vector<Path> find_rings(const Graph& graph, const std::vector<AtomPtr>& atoms,
                                 const std::vector<int>& starts, long long depth,
                                 const std::vector<int>& targets);
    void add_ring(const Path& found, bool translate);
    std::vector<int> generate_unique_rings_in_unit_cell() const;
    bool is_central_copy(const Ring& ring) const;
    const Ring* ring_with_index(long index) const;
    bool check_internal_connectivity(const std::vector<int>& atoms) const;

    void connect_rings();
    void connect_overlapping_rings(const std::vector<long long>& connections);
    void connect_adjacent_rings();
    void connect_distant_rings(const std::vector<long long>& connections);
    void link_ring_copies(int r1, int r2, bool check_overload, long long overlap_limit);

    void carve_chains();
    void carve_dendrites();
    void carve_rings();
    void carve_pyramids();
    void carve_prisms();
    void carve_cages();
    void carve_connected_rings();
    std::vector<Ring> retrofit_large_rings(const std::vector<int>& cage_atoms);

    bool check_connectivity(const std::vector<int>& vertices) const;
    // Rings are given as positions in `pool`, whose neighbour lists are positions in it too.
    bool check_ring_size_counts(const std::vector<Ring>& pool,
                                const std::vector<int>& ring_ids) const;
    bool check_coverage_and_ring_sequences(const std::vector<int>& vertices,
                                           const std::vector<Ring>& pool,
                                           const std::vector<int>& ring_ids) const;
    bool check_secondary_rings(const std::vector<int>& vertices,
                               const std::vector<int>& ring_ids) const;
    std::vector<int> get_vertices_if_valid(const std::vector<int>& ring_ids,
                                           const std::vector<long long>& connectivities) const;

    // Depth-first walk over simple paths from `start` of at most `max_length` nodes. `enter`
    // (path, candidate) decides whether the path may grow by a neighbour that is neither on the
    // path nor forbidden; `visit` (path) sees every path, the start alone included.
    template <class Enter, class Visit>
    void walk_paths(const Graph& graph, int start, size_t max_length,
                    const std::vector<char>& forbidden, Enter&& enter, Visit&& visit);
};

// The search-radius coefficient of a ring of `ring_size` atoms joined with `overlap` shared
// atoms: how many bond lengths its centroid may lie from a connected ring's.
double get_max_ring_radius_coefficient(long long ring_size, long long overlap);

}  // namespace kv

// The rings of a bond network, the knife's second stage: chordless rings of the sizes a scheme
// asks for, through start atoms in the unit cell. Small rings (or any ring in a sparse network)
// are found by a depth-first cycle search; large rings in well-connected networks by joining
// two paths with a common end, which halves the depth. Each ring is moved into the unit cell,
// given a shape signature (sum of squared distances from its centroid, unified within 1e-6 A^2)
// and copied over the neighbouring cells along the axes the network extends along; ring indices
// come in blocks of one per copy, so an index modulo the copy count tells the translation.
#pragma once

#include <map>
#include <utility>
#include <vector>

#include "topology/bond_network.h"
#include "topology/carving_schemes.h"

namespace kv {

// A ring of the network: its atoms (positions in the bond network, sorted by atom index),
// centroid, normal (direction of least spread), shape signature and ring neighbours (positions
// in its ring list; filled by the ring network).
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

// The rings found, in index order, with their lookups.
struct RingSet {
    std::vector<Ring> rings;
    std::map<long, int> by_index;  // ring index -> position
    // Shape signature -> positions of its rings, signatures in the order first found.
    std::vector<std::pair<double, std::vector<int>>> by_id;
    // Per atom of the bond network, the positions of the rings through it.
    std::vector<std::vector<int>> rings_of_atom;
    int n_translations = 1;

    // The untranslated copy: the middle of its block of indices.
    bool is_central_copy(const Ring& ring) const {
        return ring.index % n_translations == n_translations / 2;
    }
};

// The largest of the scheme's ring sizes, 0 without any.
long long get_max_ring_size(const CarvingScheme& scheme);

// Ring sizes to search for: the scheme's, without those above 8 for cages (found per cage), with
// 4 added for prisms (side faces) and 3 for antiprisms, pyramids and bipyramids.
std::vector<int> get_target_ring_sizes(const CarvingScheme& scheme, size_t n_atoms);

// Rings of the target sizes through the starts, each as node positions sorted by the atoms'
// index, in sorted order. A start, once explored, is left out of the later starts' searches.
std::vector<Path> find_rings(const Graph& graph, const std::vector<AtomPtr>& atoms,
                             const std::vector<int>& starts, long long depth,
                             const std::vector<int>& targets, KnifeBudget& budget);

// True for three atoms, or when every atom has exactly two bond neighbours among them.
bool check_internal_connectivity(const BondNetwork& network, const std::vector<int>& atoms);

// The chordless rings of the pruned network for the (completed) scheme.
RingSet construct_rings(const BondNetwork& network, const CarvingScheme& scheme,
                        KnifeBudget& budget);

// For each signature in order, its first central copy; signatures without one yield nothing.
std::vector<int> generate_unique_rings_in_unit_cell(const RingSet& rings);

}  // namespace kv

// The bond network of a molecule, cluster or network, the first stage of the knife. Two atoms
// are bonded when their distance is at most the sum of their radii; candidates come from a
// cell-linked grid whose sub-cells are at least one longest bond across. Pruning then removes
// the atoms with fewer bonds than a scheme's least connectivity, pass after pass, until a pass
// removes none. Also the depth-first walk over simple paths that the ring search and the
// strategies share: it uses an explicit stack (no recursion) and visits neighbours in list
// order, so a walk is the same on every run, and every neighbour it tries costs one operation
// of the knife's budget.
#pragma once

#include <algorithm>
#include <array>
#include <map>
#include <vector>

#include "crystal/atom.h"
#include "topology/knife_budget.h"

namespace kv {

// An atom with more bond neighbours than this makes the network too dense to carve.
inline constexpr size_t MAX_BOND_NEIGHBOURS = 28;

// Atoms and rings are referred to by their position in the network's lists.
using Path = std::vector<int>;
using Graph = std::vector<std::vector<int>>;

// The atoms of one molecule (with their copies over the neighbouring cells along every axis
// whose cell extension is 1) and their bonds.
struct BondNetwork {
    std::vector<AtomPtr> atoms;
    std::vector<char> removed;  // 1 for a pruned atom
    Graph bonds;                // per atom, its bond neighbours in the order found
    std::array<int, 3> cell_extensions{};
    // Per axis 0 where the molecule extends without end, else minus its lowest fractional
    // coordinate: moves a finite molecule into the unit cell for the start-atom tests.
    Vec cell_shifts{0.0, 0.0, 0.0};
    double smallest_cell_size = 0.0;
    double largest_atom_radius = 0.0;
    int n_subcells = 1;
    // Copies of each ring over the neighbouring cells: (1 + 2e_x)(1 + 2e_y)(1 + 2e_z).
    int n_translations = 1;
    // Atoms left after pruning, by symmetry id (name, operation, translation).
    std::map<SymmetryId, int> by_symmetry;

    bool bonded(int a, int b) const {
        return std::find(bonds[a].begin(), bonds[a].end(), b) != bonds[a].end();
    }
    // Every coordinate plus cell_shifts within [0, 1].
    bool in_unit_cell(const Vec& vec_fract) const;
    bool all_removed() const;
    std::vector<int> sorted_by_index(std::vector<int> vertices) const;
    std::vector<Vec> carts_of(const std::vector<int>& vertices) const;
    std::vector<Vec> fracts_of(const std::vector<int>& vertices) const;
};

// The network of `atoms`; `n_subcells` is the grid's sub-cells per cell edge. Throws
// TopologyOverload for an atom with more than MAX_BOND_NEIGHBOURS bonds or past the budget,
// CarvingStopped when asked to stop.
BondNetwork connect_atom_network(std::vector<AtomPtr> atoms, std::array<int, 3> cell_extensions,
                                 double smallest_cell_size, int n_subcells, KnifeBudget& budget);

// The network without the atoms of fewer than `least_connectivity` bonds; removals lower the
// counts that later atoms of the same pass see. Throws CarvingStopped when asked to stop.
BondNetwork remove_low_connectivity(BondNetwork network, long long least_connectivity,
                                    const KnifeBudget& budget);

// Unpruned atoms in the unit cell with at least `least_bonds` bonds, the first of each atom name.
std::vector<int> get_start_atoms(const BondNetwork& network, size_t least_bonds);

inline bool contains(const std::vector<long long>& values, long long v) {
    return std::find(values.begin(), values.end(), v) != values.end();
}

// How many entries of `a` occur in `b`.
inline size_t count_shared(const std::vector<int>& a, const std::vector<int>& b) {
    size_t n = 0;
    for (int x : a) n += static_cast<size_t>(std::count(b.begin(), b.end(), x));
    return n;
}

// Depth-first walk over simple paths from `start` of at most `max_length` nodes. `enter`
// (path, candidate) decides whether the path may grow by a neighbour that is neither on the
// path nor forbidden; `visit` (path) sees every path, the start alone included.
template <class Enter, class Visit>
void walk_paths(const Graph& graph, int start, size_t max_length,
                const std::vector<char>& forbidden, KnifeBudget& budget, Enter&& enter,
                Visit&& visit) {
    std::vector<char> on_path(graph.size(), 0);
    Path path{start};
    on_path[start] = 1;
    // Per path node, the position of the next neighbour to try.
    std::vector<size_t> next{0};
    visit(path);
    if (path.size() >= max_length) return;
    while (!path.empty()) {
        const int last = path.back();
        size_t& k = next.back();
        bool grown = false;
        while (k < graph[last].size()) {
            const int candidate = graph[last][k++];
            budget.spend();
            if (on_path[candidate] || forbidden[candidate] || !enter(path, candidate)) continue;
            path.push_back(candidate);
            on_path[candidate] = 1;
            visit(path);
            if (path.size() < max_length) {
                next.push_back(0);
                grown = true;
                break;
            }
            on_path[candidate] = 0;
            path.pop_back();
        }
        if (grown) continue;
        on_path[path.back()] = 0;
        path.pop_back();
        next.pop_back();
    }
}

}  // namespace kv

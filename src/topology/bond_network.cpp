/*
 * Builds the bond network that the carving works on and thins it out. connect_atom_network fills
 * the atom, bond and symmetry lists, which refer to atoms by position; remove_low_connectivity
 * then marks atoms as removed and cuts their bonds but leaves them in the list, so positions stay
 * valid. get_start_atoms reads the result of either step to choose where searches begin.
 */
#include "topology/bond_network.h"

#include <cmath>
#include <set>
#include <string>

#include "crystal/cell_subdivision.h"

namespace kv {

bool BondNetwork::in_unit_cell(const Vec& vec_fract) const {
    for (int c = 0; c < 3; ++c) {
        const double v = vec_fract[c] + cell_shifts[c];
        // Written as a negated range test so that a NaN coordinate counts as outside.
        if (!(v >= 0.0 && v <= 1.0)) return false;
    }
    return true;
}

bool BondNetwork::all_removed() const {
    return std::all_of(removed.begin(), removed.end(), [](char r) { return r != 0; });
}

std::vector<int> BondNetwork::sorted_by_index(std::vector<int> vertices) const {
    std::sort(vertices.begin(), vertices.end(),
              [&](int a, int b) { return atoms[a]->index < atoms[b]->index; });
    return vertices;
}

std::vector<Vec> BondNetwork::carts_of(const std::vector<int>& vertices) const {
    std::vector<Vec> vs;
    vs.reserve(vertices.size());
    for (int i : vertices) vs.push_back(atoms[i]->vec_cart);
    return vs;
}

std::vector<Vec> BondNetwork::fracts_of(const std::vector<int>& vertices) const {
    std::vector<Vec> vs;
    vs.reserve(vertices.size());
    for (int i : vertices) vs.push_back(atoms[i]->vec_fract);
    return vs;
}

BondNetwork connect_atom_network(std::vector<AtomPtr> atoms, std::array<int, 3> cell_extensions,
                                 double smallest_cell_size, int n_subcells, KnifeBudget& budget) {
    BondNetwork net;
    net.atoms = std::move(atoms);
    net.removed.assign(net.atoms.size(), 0);
    net.bonds.resize(net.atoms.size());
    net.cell_extensions = cell_extensions;
    net.smallest_cell_size = smallest_cell_size;
    net.n_subcells = std::max(n_subcells, 1);
    for (const AtomPtr& a : net.atoms)
        if (a->radius > net.largest_atom_radius) net.largest_atom_radius = a->radius;
    // Extensions {1, 1, 0} give 3 * 3 * 1 = 9 translations.
    for (int e : cell_extensions) net.n_translations *= 1 + 2 * e;
    for (int c = 0; c < 3; ++c) {
        if (cell_extensions[c] || net.atoms.empty()) continue;
        double lowest = INFINITY;
        for (const AtomPtr& a : net.atoms) lowest = std::min(lowest, a->vec_fract[c]);
        // A lowest coordinate of -0.2 gives a shift of 0.2, so that atom lands on 0.
        net.cell_shifts[c] = -lowest;
    }
    const int n = static_cast<int>(net.atoms.size());
    for (int i = 0; i < n; ++i) net.by_symmetry.emplace(net.atoms[i]->symmetry_id(), i);

    BasicCellSubdivision<int> grid(net.n_subcells, cell_extensions, net.cell_shifts);
    for (int i = 0; i < n; ++i) grid.add(net.atoms[i]->vec_fract, i);
    for (int a = 0; a < n; ++a) {
        const Atom& atom = *net.atoms[a];
        grid.visit_neighborhood(atom.vec_fract, [&](int b) {
            budget.spend();
            // An atom is at distance 0 from itself and would otherwise be its own neighbour.
            if (b == a) return;
            if (get_distance(atom.vec_cart, net.atoms[b]->vec_cart) <=
                atom.radius + net.atoms[b]->radius)
                net.bonds[a].push_back(b);
        });
        if (net.bonds[a].size() > MAX_BOND_NEIGHBOURS)
            throw TopologyOverload("an atom with more than " + std::to_string(MAX_BOND_NEIGHBOURS) +
                                   " bond neighbours");
        budget.hold(kept_list_bytes(net.bonds[a].size()));
    }
    return net;
}

BondNetwork remove_low_connectivity(BondNetwork net, long long least_connectivity,
                                    const KnifeBudget& budget) {
    bool changed = true;
    while (changed) {
        budget.check_stop();
        changed = false;
        // With a least connectivity of 2, an open chain of four atoms in list order goes in one
        // pass: removing the first leaves the second with one bond, and so on to the last. A
        // further pass then finds nothing to remove and ends the loop.
        for (int a = 0; a < static_cast<int>(net.atoms.size()); ++a) {
            if (net.removed[a] || static_cast<long long>(net.bonds[a].size()) >= least_connectivity)
                continue;
            net.removed[a] = 1;
            changed = true;
            // The list walked here is not the one changed, since no atom is its own neighbour.
            for (int b : net.bonds[a]) std::erase(net.bonds[b], a);
            net.bonds[a].clear();
            net.by_symmetry.erase(net.atoms[a]->symmetry_id());
        }
    }
    return net;
}

std::vector<int> get_start_atoms(const BondNetwork& net, size_t least_bonds) {
    std::vector<int> starts;
    std::set<std::string> names;
    for (int i = 0; i < static_cast<int>(net.atoms.size()); ++i) {
        if (net.removed[i] || !net.in_unit_cell(net.atoms[i]->vec_fract)) continue;
        // The name is recorded before the bonds are counted, so the first unpruned atom of a name
        // inside the cell decides for that name.
        if (!names.insert(net.atoms[i]->name).second) continue;
        if (net.bonds[i].size() >= least_bonds) starts.push_back(i);
    }
    return starts;
}

}  // namespace kv

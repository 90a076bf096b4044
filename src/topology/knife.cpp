/*
 * Finds sections, that is, sets of atoms that form a wanted shape, in a periodic set of atoms. The
 * constructor does the whole job: it bonds atoms whose radii reach each other, peels off weakly
 * bonded ones, searches rings, copies them over the cell translations, links rings into a network,
 * and lets the strategy pick sections from it. Chains and dendrites need only the bonds and skip
 * the ring steps. Each stage reads what earlier stages stored in bonds_, rings_ and the ring
 * neighbours, so their order is fixed. Atoms and rings are handled as positions in atoms_ and
 * rings_, and results go to sections.
 */
#include "topology/knife.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <set>

namespace kv {

namespace {

// Two ring or section shapes whose signatures differ by less than these are the same shape.
constexpr double RING_ID_TOLERANCE = 1e-6;
constexpr double SECTION_ID_TOLERANCE = 1e-4;
// Ring copies in different translations keep their relative place within this, in A^2.
constexpr double COPY_DISTANCE_TOLERANCE = 1e-5;
// Ring neighbours per ring atom beyond which a ring network is too dense.
constexpr size_t MAX_RING_NEIGHBOURS_PER_ATOM_SHARED_ONE = 120;
constexpr size_t MAX_RING_NEIGHBOURS_PER_ATOM = 30;
// Cages: rounds of growth, default sizes, and the tolerance of the side planes.
constexpr int MAX_CAGE_ROUNDS = 120;
constexpr long long DEFAULT_CAGE_N_MIN = 3;
constexpr long long DEFAULT_CAGE_N_MAX = 120;
constexpr double PLANE_TOLERANCE = 1e-4;
// Connected rings start from central copies only beyond this many rings.
constexpr size_t FEW_RINGS = 20;
constexpr long long DEFAULT_CONNECTED_RINGS_N_MIN = 4;
// A walk around an atom through its rings gives up after this many moves.
constexpr int MAX_RING_SEQUENCE_MOVES = 10;
// Prisms: the second base lies this far from the first at least, and nearly parallel to it.
constexpr double MIN_BASE_DISTANCE = 0.5;
// Taken as a cosine between the two normals, 0.7 allows a tilt of up to about 45 degrees.
constexpr double MIN_BASE_PARALLELISM = 0.7;

bool contains(const std::vector<long long>& values, long long v) {
    return std::find(values.begin(), values.end(), v) != values.end();
}

// Returns a reference into the argument when it holds a value, so the optional must outlive the
// use of the result. An unset option and an empty list look the same to the caller.
const std::vector<long long>& or_empty(const std::optional<std::vector<long long>>& v) {
    static const std::vector<long long> empty;
    return v ? *v : empty;
}

std::vector<Vec> carts_of(const std::vector<AtomPtr>& atoms, const std::vector<int>& ids) {
    std::vector<Vec> vs;
    vs.reserve(ids.size());
    for (int i : ids) vs.push_back(atoms[i]->vec_cart);
    return vs;
}

std::vector<Vec> fracts_of(const std::vector<AtomPtr>& atoms, const std::vector<int>& ids) {
    std::vector<Vec> vs;
    vs.reserve(ids.size());
    for (int i : ids) vs.push_back(atoms[i]->vec_fract);
    return vs;
}

// Multiplies the two lengths in work, which is fine for rings of a few atoms. The result is the
// number of common members as long as neither list repeats one.
size_t count_shared(const std::vector<int>& a, const std::vector<int>& b) {
    size_t n = 0;
    for (int x : a) n += std::count(b.begin(), b.end(), x);
    return n;
}

}  // namespace

// A ring of 6 with overlap 2 gives e = 4, half = 2 and 12 / 6 = 2. With overlap 0 it gives e = 5,
// (12 + 6) / 6 = 3 and a bridge of 1, so 4. Overlaps 0 and 1 leave the same e and differ only by
// the bridge, and each step below 0 adds one more. The ring size is the divisor and must not be
// zero.
double get_max_ring_radius_coefficient(long long ring_size, long long overlap) {
    const long long bridge = std::max(1 - overlap, 0LL);
    const long long e = ring_size - std::max(overlap, 1LL);
    const long long half = e / 2;
    return (4.0 * static_cast<double>(half * (half + 1) / 2) +
            static_cast<double>((e % 2) * (e + 1))) /
               static_cast<double>(ring_size) +
           static_cast<double>(bridge);
}

// removed_ and bonds_ take their size from atoms_, not from the parameter, which is empty once
// moved from. Members are initialised in the order of their declaration, so atoms_ has to be
// declared before these two. A subdivision below 1 is raised to 1.
TopologicalKnife::TopologicalKnife(std::vector<AtomPtr> vertex_objects,
                                   std::array<int, 3> cell_extensions, const CarvingScheme& scheme,
                                   double smallest_cell_size, int n_subcells)
    : atoms_(std::move(vertex_objects)),
      removed_(atoms_.size(), 0),
      bonds_(atoms_.size()),
      cell_extensions_(cell_extensions),
      scheme_(scheme),
      smallest_cell_size_(smallest_cell_size),
      n_subcells_(std::max(n_subcells, 1)) {
    for (const AtomPtr& a : atoms_)
        if (a->radius > largest_atom_radius_) largest_atom_radius_ = a->radius;
    if (scheme_.ring_sizes && !scheme_.ring_sizes->empty())
        max_ring_size_ = *std::max_element(scheme_.ring_sizes->begin(), scheme_.ring_sizes->end());
    // Each axis contributes its copies on both sides plus the cell itself, so extensions {1, 1, 0}
    // multiply to 3 * 3 * 1 = 9. The count is odd, which gives every block of ring indices a
    // middle.
    for (int e : cell_extensions_) n_translations_ *= 1 + 2 * e;
    for (int c = 0; c < 3; ++c) {
        // An axis without extension has no copies beside the cell, so its coordinates may start
        // anywhere. The shift moves the lowest one to 0: coordinates from -0.3 to 0.4 are then
        // tested as 0 to 0.7.
        if (cell_extensions_[c] || atoms_.empty()) continue;
        double lowest = INFINITY;
        for (const AtomPtr& a : atoms_) lowest = std::min(lowest, a->vec_fract[c]);
        cell_shifts_[c] = -lowest;
    }
    // Lets add_ring find the translated copy of an atom by changing only the translation part of
    // its symmetry id.
    for (int i = 0; i < static_cast<int>(atoms_.size()); ++i)
        by_symmetry_.emplace(atoms_[i]->symmetry_id(), i);
    // Must come before carve, because the connectivities and ring connections filled in here steer
    // the peeling of atoms and the linking of rings.
    complete_strategies();
    carve();
}

// Chains and dendrites leave before the peeling, since their end atoms have a single bond and
// would be removed by it. Rings leave before the linking, which they do not use.
void TopologicalKnife::carve() {
    connect_atom_network();
    if (scheme_.strategy == CarvingStrategy::chains) return carve_chains();
    if (scheme_.strategy == CarvingStrategy::dendrites) return carve_dendrites();
    remove_low_connectivity();
    // Also true when there are no atoms at all, so the ring search below starts with at least one
    // atom left.
    if (std::all_of(removed_.begin(), removed_.end(), [](char r) { return r != 0; })) return;
    construct_rings();
    if (scheme_.strategy == CarvingStrategy::rings) return carve_rings();
    connect_rings();
    switch (scheme_.strategy) {
        case CarvingStrategy::cages:
            return carve_cages();
        case CarvingStrategy::chains_of_rings:
        case CarvingStrategy::rings_of_rings:
            return carve_connected_rings();
        case CarvingStrategy::pyramids:
        case CarvingStrategy::bipyramids:
            return carve_pyramids();
        case CarvingStrategy::prisms:
        case CarvingStrategy::antiprisms:
            return carve_prisms();
        default:
            return;
    }
}

// ---------------------------------------------------------------------------------------------
// Helpers

void TopologicalKnife::spend(long long n) {
    // The count is never reset, so the budget covers the whole run of the object and not a single
    // search. The exception leaves through the constructor, so no half-finished object remains.
    operations_ += n;
    if (operations_ > KNIFE_OPERATION_BUDGET) throw TopologyOverload();
}

bool TopologicalKnife::bonded(int a, int b) const {
    const auto& n = bonds_[a];
    return std::find(n.begin(), n.end(), b) != n.end();
}

// Both ends are included, so an atom at 0 and its copy at 1 both count as inside, and callers have
// to drop such duplicates themselves. A coordinate that is not a number fails the test.
bool TopologicalKnife::in_unit_cell(const Vec& vec_fract) const {
    for (int c = 0; c < 3; ++c) {
        const double v = vec_fract[c] + cell_shifts_[c];
        if (!(v >= 0.0 && v <= 1.0)) return false;
    }
    return true;
}

// Gives one start atom for each atom name, which avoids repeating a search from equivalent
// positions.
std::vector<int> TopologicalKnife::get_start_atoms(size_t least_bonds) const {
    std::vector<int> starts;
    std::set<std::string> names;
    for (int i = 0; i < static_cast<int>(atoms_.size()); ++i) {
        if (removed_[i] || !in_unit_cell(atoms_[i]->vec_fract)) continue;
        // The name is taken before the bonds are counted, so the first atom of a name inside the
        // cell decides for that name. A later one is not tried even if the first has too few
        // bonds.
        if (!names.insert(atoms_[i]->name).second) continue;
        if (bonds_[i].size() >= least_bonds) starts.push_back(i);
    }
    return starts;
}

// Puts a set of atoms into one fixed order, so that the same set found along different paths
// compares equal in a std::set.
std::vector<int> TopologicalKnife::sorted_by_index(std::vector<int> vertices) const {
    std::sort(vertices.begin(), vertices.end(),
              [&](int a, int b) { return atoms_[a]->index < atoms_[b]->index; });
    return vertices;
}

// Returns 0.0 as the sign that a section of this size was already accepted; callers must not
// accept on 0.0. With 12.0 accepted, a new 12.00005 lies within 0.0001 of it and yields 0.0.
double TopologicalKnife::get_size_id(const std::vector<int>& vertices) const {
    const double id = get_total_squared_size(carts_of(atoms_, vertices));
    for (double accepted : size_ids_)
        if (std::abs(accepted - id) < SECTION_ID_TOLERANCE) return 0.0;
    return id;
}

// Stores the size id together with the section, because get_size_id compares only against accepted
// sections. Call it after all other checks, or a rejected candidate would block later ones of
// equal size.
void TopologicalKnife::accept(const std::vector<int>& vertices, double size_id) {
    std::vector<AtomPtr> section;
    section.reserve(vertices.size());
    for (int v : vertices) section.push_back(atoms_[v]);
    sections.push_back(std::move(section));
    size_ids_.push_back(size_id);
}

// Walks depth first, without recursion, over the paths from start that repeat no node and hold at
// most max_length nodes. visit sees each path, the lone start included, before its extensions.
// enter can veto a node before it is added, given the path so far. forbidden is not tested for
// start itself, and callers may mark nodes in it between walks.
template <class Enter, class Visit>
void TopologicalKnife::walk_paths(const Graph& graph, int start, size_t max_length,
                                  const std::vector<char>& forbidden, Enter&& enter,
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
        // A reference into next, which the push_back below may invalidate. The loop is left right
        // after that call, so k is not read again.
        size_t& k = next.back();
        bool grown = false;
        while (k < graph[last].size()) {
            const int candidate = graph[last][k++];
            // Charged for each neighbour looked at, rejected ones included, so dense networks
            // reach the budget even when few paths result.
            spend();
            if (on_path[candidate] || forbidden[candidate] || !enter(path, candidate)) continue;
            path.push_back(candidate);
            on_path[candidate] = 1;
            visit(path);
            // A path that may still grow gets its own counter and becomes the current one. A path
            // at full length is taken back at once, and the search goes on with the next neighbour
            // of the same node.
            if (path.size() < max_length) {
                next.push_back(0);
                grown = true;
                break;
            }
            on_path[candidate] = 0;
            path.pop_back();
        }
        if (grown) continue;
        // All neighbours of the last node are used up, so the walk steps back. Its mark is cleared
        // to let other paths pass through it; removing the start ends the loop.
        on_path[path.back()] = 0;
        path.pop_back();
        next.pop_back();
    }
}

// ---------------------------------------------------------------------------------------------
// Bond network

void TopologicalKnife::complete_strategies() {
    // Prisms and antiprisms overwrite whatever the scheme held, since their shape fixes the
    // values: a prism vertex has 3 edges, an antiprism vertex 4. Antiprism triangles touch one
    // base by an edge and the other by a corner, hence connections of 2 and 1.
    switch (scheme_.strategy) {
        case CarvingStrategy::antiprisms:
            scheme_.connectivities = std::vector<long long>{4};
            scheme_.ring_connections = std::vector<long long>{1, 2};
            break;
        case CarvingStrategy::prisms:
            scheme_.connectivities = std::vector<long long>{3};
            scheme_.ring_connections = std::vector<long long>{2};
            break;
        case CarvingStrategy::pyramids:
        case CarvingStrategy::bipyramids:
            scheme_.ring_connections = std::vector<long long>{2};
            break;
        case CarvingStrategy::cages:
            // Cages keep a given value; sharing an edge, so two atoms, is just the default.
            if (!scheme_.ring_connections) scheme_.ring_connections = std::vector<long long>{2};
            break;
        default:
            break;
    }
}

// Each atom fills its own list from the grid cells around it. The distance test gives the same
// answer from both sides, so a bond appears in both lists, which the removal of atoms relies on.
void TopologicalKnife::connect_atom_network() {
    BasicCellSubdivision<int> grid(n_subcells_, cell_extensions_, cell_shifts_);
    for (int i = 0; i < static_cast<int>(atoms_.size()); ++i) grid.add(atoms_[i]->vec_fract, i);
    for (int a = 0; a < static_cast<int>(atoms_.size()); ++a) {
        grid.visit_neighborhood(atoms_[a]->vec_fract, [&](int b) {
            spend();
            if (b == a) return;
            // Radii of 0.8 and 0.8 bond atoms up to 1.6 apart, the limit included.
            if (get_distance(atoms_[a]->vec_cart, atoms_[b]->vec_cart) <=
                atoms_[a]->radius + atoms_[b]->radius)
                bonds_[a].push_back(b);
        });
        if (bonds_[a].size() > MAX_BOND_NEIGHBOURS) throw TopologyOverload();
    }
}

// Repeats until a full pass removes nothing, because taking one atom away can leave its neighbour
// below the limit. A tail of three atoms on a ring thus disappears from its free end inwards.
// Without given connectivities the limit is 2, the least a ring atom needs.
void TopologicalKnife::remove_low_connectivity() {
    const std::vector<long long>& c = or_empty(scheme_.connectivities);
    const long long least = c.empty() ? 2 : *std::min_element(c.begin(), c.end());
    bool changed = true;
    while (changed) {
        changed = false;
        for (int a = 0; a < static_cast<int>(atoms_.size()); ++a) {
            if (removed_[a] || static_cast<long long>(bonds_[a].size()) >= least) continue;
            removed_[a] = 1;
            changed = true;
            // Keeps the lists two-sided. No atom is bonded to itself, so the list being looped
            // over is not changed here.
            for (int b : bonds_[a]) std::erase(bonds_[b], a);
            bonds_[a].clear();
            // Without this entry, add_ring finds no copy for rings that would contain the removed
            // atom.
            by_symmetry_.erase(atoms_[a]->symmetry_id());
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Rings

std::vector<int> TopologicalKnife::get_target_ring_sizes() const {
    // Sizes that are not positive or exceed the number of atoms cannot occur and are dropped. For
    // cages, sizes above 8 are left out here as well, and retrofit_large_rings searches them later
    // within each candidate cage.
    std::vector<int> sizes;
    for (long long s : or_empty(scheme_.ring_sizes))
        if (s > 0 && s <= static_cast<long long>(atoms_.size()) &&
            !(scheme_.strategy == CarvingStrategy::cages && s > 8))
            sizes.push_back(static_cast<int>(s));
    const auto add = [&](int s) {
        if (std::find(sizes.begin(), sizes.end(), s) == sizes.end()) sizes.push_back(s);
    };
    // Side faces have to be found besides the bases: four-rings for prisms, triangles for
    // antiprisms and pyramids. add skips a size the scheme already lists.
    if (scheme_.strategy == CarvingStrategy::prisms) add(4);
    if (scheme_.strategy == CarvingStrategy::antiprisms ||
        scheme_.strategy == CarvingStrategy::pyramids ||
        scheme_.strategy == CarvingStrategy::bipyramids)
        add(3);
    return sizes;
}

// Returns each cycle of a target size through a start atom once, as node numbers ordered by atom
// index. depth is the largest ring size to reach. Cycles with a bond across them are still
// included, so callers filter them with check_internal_connectivity.
std::vector<TopologicalKnife::Path> TopologicalKnife::find_rings(const Graph& graph,
                                                                 const std::vector<AtomPtr>& atoms,
                                                                 const std::vector<int>& starts,
                                                                 long long depth,
                                                                 const std::vector<int>& targets) {
    size_t most_bonds = 0;
    for (const auto& n : graph) most_bonds = std::max(most_bonds, n.size());
    // Walking a ring in full costs roughly the number of bonds to the power of its size, so it is
    // kept for small rings or sparse networks. Otherwise two walks of about half the length are
    // joined where they meet.
    const bool direct = depth < 6 || (depth < 8 && most_bonds < 4) || most_bonds == 2;
    const auto is_target = [&](size_t n) {
        return std::find(targets.begin(), targets.end(), static_cast<int>(n)) != targets.end();
    };
    const auto adjacent = [&](int a, int b) {
        return std::find(graph[a].begin(), graph[a].end(), b) != graph[a].end();
    };
    const auto by_index = [&](int a, int b) { return atoms[a]->index < atoms[b]->index; };
    std::set<Path> found;
    std::vector<char> explored(graph.size(), 0);
    // Counted in nodes with both ends: a depth of 6 gives 3 + 0 + 1 = 4, and two such paths make a
    // ring of 4 + 4 - 2 = 6. An odd depth rounds up, and 7 gives 5.
    const size_t length = static_cast<size_t>(depth / 2 + depth % 2 + 1);
    for (int start : starts) {
        if (direct) {
            walk_paths(
                graph, start, static_cast<size_t>(std::max(depth, 1LL)), explored,
                [](const Path&, int) { return true; },
                [&](const Path& path) {
                    // Below three nodes, the step back to the start would be the bond just walked.
                    // Each ring turns up in both directions, and the sorted copy lets the set keep
                    // one.
                    if (path.size() < 3 || !is_target(path.size()) || !adjacent(path.back(), start))
                        return;
                    Path ring = path;
                    std::sort(ring.begin(), ring.end(), by_index);
                    found.insert(std::move(ring));
                });
        } else {
            std::map<int, std::vector<Path>> by_end;
            walk_paths(
                graph, start, length, explored, [](const Path&, int) { return true; },
                [&](const Path& path) {
                    spend(static_cast<long long>(path.size()));
                    by_end[path.back()].push_back(path);
                });
            for (const auto& [end, paths] : by_end)
                for (size_t i = 0; i < paths.size(); ++i)
                    for (size_t j = i + 1; j < paths.size(); ++j) {
                        spend(static_cast<long long>(paths[i].size() + paths[j].size()));
                        // The two paths share their start and their end, which must count once: 5
                        // and 4 nodes make a ring of 7.
                        const size_t n = paths[i].size() + paths[j].size() - 2;
                        if (n < 3 || !is_target(n)) continue;
                        Path ring = paths[i];
                        // Leaves out both shared ends of the second path. The path that holds just
                        // the start is alone in its group, as no walk returns there, so a paired
                        // path has at least two nodes.
                        ring.insert(ring.end(), paths[j].begin() + 1, paths[j].end() - 1);
                        std::sort(ring.begin(), ring.end());
                        // A repeated node means that the two halves also cross between their ends,
                        // so they do not form a simple ring.
                        if (std::adjacent_find(ring.begin(), ring.end()) != ring.end()) continue;
                        std::sort(ring.begin(), ring.end(), by_index);
                        found.insert(std::move(ring));
                    }
        }
        // The rings through this start are complete now, so later walks can avoid it and need not
        // find them again.
        explored[start] = 1;
    }
    return {found.begin(), found.end()};
}

// Requires that each atom is bonded to exactly two others of the set. A bond across a ring of six
// would give two of its atoms three partners and fail. Three atoms of a found ring leave no room
// for such a bond.
bool TopologicalKnife::check_internal_connectivity(const std::vector<int>& atoms) const {
    if (atoms.size() == 3) return true;
    for (int a : atoms) {
        size_t n = 0;
        for (int b : atoms) n += bonded(a, b) ? 1 : 0;
        if (n != 2) return false;
    }
    return true;
}

void TopologicalKnife::construct_rings() {
    const std::vector<int> targets = get_target_ring_sizes();
    if (targets.empty()) return;
    // The added side faces may be larger than the scheme's sizes: prisms on triangles have 3 as
    // largest size but need a depth of 4.
    const long long depth =
        std::max<long long>(max_ring_size_, *std::max_element(targets.begin(), targets.end()));
    std::vector<int> starts;
    // The rings strategy wants one ring of each size, so one start for each atom name is enough.
    // The others need the full network and start from every remaining atom in the cell.
    if (scheme_.strategy == CarvingStrategy::rings) {
        starts = get_start_atoms(0);
    } else {
        for (int i = 0; i < static_cast<int>(atoms_.size()); ++i)
            if (!removed_[i] && in_unit_cell(atoms_[i]->vec_fract)) starts.push_back(i);
    }
    // Has to be sized before the first add_ring, which writes into it by atom position.
    rings_of_atom_.assign(atoms_.size(), {});
    for (const Path& ring : find_rings(bonds_, atoms_, starts, depth, targets))
        add_ring(ring, scheme_.strategy != CarvingStrategy::rings);
}

// Moves a found ring to the copy whose centre lies in the cell, then records that ring and, if
// translate is set, its copies over all translations. found is left unchanged.
void TopologicalKnife::add_ring(const Path& found, bool translate) {
    Path ring = found;
    Vec centroid = get_centroid(fracts_of(atoms_, ring));
    // Shifts each atom by the same whole cells through its symmetry id. The ring is given up if
    // one of the shifted atoms does not exist or lies in the unit cell.
    if (!in_unit_cell(centroid)) {
        const Vec shift = get_cell_indices(centroid);
        for (int& a : ring) {
            SymmetryId id = atoms_[a]->symmetry_id();
            for (int c = 0; c < 3; ++c) id.translation_vec[c] -= static_cast<int>(shift[c]);
            const auto it = by_symmetry_.find(id);
            if (it == by_symmetry_.end() || is_in_unit_cell(atoms_[it->second]->vec_fract)) return;
            a = it->second;
        }
        centroid = diff(centroid, shift);
    }
    if (!check_internal_connectivity(ring)) return;
    const std::vector<Vec> carts = carts_of(atoms_, ring);
    const Vec normal = get_covariance_matrix_eigenvectors(carts)[0];
    double size_id = get_total_squared_size(carts);
    // Rings are grouped by size within the tolerance, and the first ring of a group lends its
    // value to later ones. The group is created before any copy has passed the tests below, so
    // readers of rings_by_id_ must allow an empty list.
    auto id_entry = std::find_if(rings_by_id_.begin(), rings_by_id_.end(), [&](const auto& entry) {
        return std::abs(entry.first - size_id) <= RING_ID_TOLERANCE;
    });
    if (id_entry == rings_by_id_.end()) {
        rings_by_id_.push_back({size_id, {}});
        id_entry = rings_by_id_.end() - 1;
    }
    size_id = id_entry->first;
    const int reach_x = translate ? cell_extensions_[0] : 0;
    const int reach_y = translate ? cell_extensions_[1] : 0;
    const int reach_z = translate ? cell_extensions_[2] : 0;
    // Indices come in blocks of n_translations, so that an index modulo n_translations tells the
    // translation; the untranslated copy is the middle of its block.
    const long block = next_ring_index_;
    next_ring_index_ += n_translations_;
    // One below the first value wanted, because the loop raises it before use. Without translation
    // the loop runs once and hits the middle of the block.
    long index = translate ? block - 1 : block + n_translations_ / 2 - 1;
    for (int x = -reach_x; x <= reach_x; ++x)
        for (int y = -reach_y; y <= reach_y; ++y)
            for (int z = -reach_z; z <= reach_z; ++z) {
                // Raised before any test, so a skipped copy still uses up its number and the
                // remainder keeps naming the translation. With extensions {1, 1, 1}, the copy at
                // (0, 0, 0) comes 14th and gets block + 13, the middle of 27.
                ++index;
                const TranslationVec t{x, y, z};
                Path copy;
                for (int a : ring) {
                    SymmetryId id = atoms_[a]->symmetry_id();
                    for (int c = 0; c < 3; ++c) id.translation_vec[c] += t[c];
                    const auto it = by_symmetry_.find(id);
                    if (it == by_symmetry_.end()) break;
                    copy.push_back(it->second);
                }
                // Some atom of this copy is outside the atoms held or was removed, so the copy is
                // incomplete.
                if (copy.size() != ring.size()) continue;
                copy = sorted_by_index(copy);
                // The same atoms may already be recorded, perhaps under another translation; the
                // first record stays and keeps its index.
                if (!recorded_rings_.insert(copy).second) continue;
                Ring r;
                r.index = index;
                r.atoms = copy;
                r.vec_cart = get_centroid(carts_of(atoms_, copy));
                r.vec_fract = add_vec(centroid, Vec{double(x), double(y), double(z)});
                r.normal = normal;
                r.size_id = size_id;
                // The offset of the ring's plane: a point p is on the side the normal points to
                // when dot(p, normal) is larger than this.
                r.normal_d = dot(r.vec_cart, normal);
                const int position = static_cast<int>(rings_.size());
                // index names ring and translation and may have gaps, while position is the place
                // in rings_. Groups, atoms and neighbours all store positions.
                rings_by_index_[r.index] = position;
                id_entry->second.push_back(position);
                for (int a : copy) rings_of_atom_[a].push_back(position);
                rings_.push_back(std::move(r));
            }
}

// With 27 translations and blocks from 0, the indices 13, 40 and 67 are central. This holds as
// long as next_ring_index_ grows by whole blocks only.
bool TopologicalKnife::is_central_copy(const Ring& ring) const {
    return ring.index % n_translations_ == n_translations_ / 2;
}

// Returns null for an index whose copy was skipped. The pointer goes into rings_, so adding
// another ring can invalidate it.
const Ring* TopologicalKnife::ring_with_index(long index) const {
    const auto it = rings_by_index_.find(index);
    return it == rings_by_index_.end() ? nullptr : &rings_[it->second];
}

// Takes the first central copy from each size group, so rings of equal size are represented by
// one. A group without a central copy gives nothing.
std::vector<int> TopologicalKnife::generate_unique_rings_in_unit_cell() const {
    std::vector<int> unique;
    for (const auto& [id, list] : rings_by_id_)
        for (int r : list)
            if (is_central_copy(rings_[r])) {
                unique.push_back(r);
                break;
            }
    return unique;
}

// ---------------------------------------------------------------------------------------------
// Ring network

void TopologicalKnife::connect_rings() {
    // A positive connection is the number of atoms two rings share, 0 means no shared atom but a
    // bond between them, and a negative one is the number of atoms bridging them. The three kinds
    // may be mixed.
    const std::vector<long long>& c = or_empty(scheme_.ring_connections);
    const bool polyhedra = scheme_.strategy == CarvingStrategy::cages ||
                           scheme_.strategy == CarvingStrategy::prisms ||
                           scheme_.strategy == CarvingStrategy::antiprisms ||
                           scheme_.strategy == CarvingStrategy::pyramids ||
                           scheme_.strategy == CarvingStrategy::bipyramids;
    if (c.empty()) return;
    const bool any_positive = std::any_of(c.begin(), c.end(), [](long long v) { return v > 0; });
    if (polyhedra || any_positive) {
        // Polyhedra need faces that touch, so without a positive value their rings stay unlinked.
        if (!any_positive) return;
        connect_overlapping_rings(c);
    }
    if (contains(c, 0)) connect_adjacent_rings();
    if (*std::min_element(c.begin(), c.end()) < 0) connect_distant_rings(c);
}

// Links the copies of r1 to the copies of r2 for all translations that both have. Only the copy of
// r1 receives a neighbour; the opposite direction is a call of its own with the roles swapped.
void TopologicalKnife::link_ring_copies(int r1, int r2, bool check_overload,
                                        long long overlap_limit) {
    const Ring& a = rings_[r1];
    const Ring& b = rings_[r2];
    const double d = get_squared_distance(a.vec_cart, b.vec_cart);
    const bool same_translation = a.index % n_translations_ == b.index % n_translations_;
    const long half = n_translations_ / 2;
    // Both indices move by the same amount, which shifts both rings by the same translation as
    // long as they stay in their blocks.
    for (long k = -half; k <= half; ++k) {
        spend();
        const auto s1 = rings_by_index_.find(a.index + k);
        const auto s2 = rings_by_index_.find(b.index + k);
        if (s1 == rings_by_index_.end() || s2 == rings_by_index_.end()) continue;
        // If the rings started in different translations, one index can leave its block before the
        // other. With blocks of 27 and indices 13 and 41, k = 13 leads to 26 and 54, and 54 is
        // already another ring. An unequal distance shows that the pair is no copy. Equal
        // translations leave their blocks together and need no test.
        if (!same_translation && std::abs(get_squared_distance(rings_[s1->second].vec_cart,
                                                               rings_[s2->second].vec_cart) -
                                          d) > COPY_DISTANCE_TOLERANCE)
            continue;
        auto& neighbours = rings_[s1->second].neighbors;
        if (std::find(neighbours.begin(), neighbours.end(), s2->second) == neighbours.end())
            neighbours.push_back(s2->second);
    }
    if (check_overload &&
        rings_[r1].neighbors.size() > static_cast<size_t>(overlap_limit) * rings_[r1].atoms.size())
        throw TopologyOverload();
}

// Starts from central copies alone, since link_ring_copies carries each link to the other
// translations. Candidates come from the rings on the atoms of r1, which saves comparing all
// pairs.
void TopologicalKnife::connect_overlapping_rings(const std::vector<long long>& c) {
    const long long limit =
        contains(c, 1) ? MAX_RING_NEIGHBOURS_PER_ATOM_SHARED_ONE : MAX_RING_NEIGHBOURS_PER_ATOM;
    for (int r1 = 0; r1 < static_cast<int>(rings_.size()); ++r1) {
        if (!is_central_copy(rings_[r1])) continue;
        std::set<int> candidates;
        for (int a : rings_[r1].atoms)
            for (int r2 : rings_of_atom_[a])
                if (r2 != r1) candidates.insert(r2);
        for (int r2 : candidates) {
            spend();
            if (!contains(c,
                          static_cast<long long>(count_shared(rings_[r1].atoms, rings_[r2].atoms))))
                continue;
            link_ring_copies(r1, r2, false, limit);
        }
        // The limit grows with the ring: a ring of 6 may have 180 neighbours at 30 for each atom,
        // and one more stops the run.
        if (rings_[r1].neighbors.size() > static_cast<size_t>(limit) * rings_[r1].atoms.size())
            throw TopologyOverload();
    }
}

void TopologicalKnife::connect_adjacent_rings() {
    // With few rings each one is linked from its own side and nothing is copied. With more,
    // central copies do the work as for overlapping rings.
    const bool every_ring = rings_.size() <= FEW_RINGS;
    for (int r1 = 0; r1 < static_cast<int>(rings_.size()); ++r1) {
        if (!every_ring && !is_central_copy(rings_[r1])) continue;
        std::set<int> candidates;
        for (int a : rings_[r1].atoms)
            for (int b : bonds_[a])
                for (int r2 : rings_of_atom_[b])
                    if (r2 != r1) candidates.insert(r2);
        for (int r2 : candidates) {
            spend();
            // Rings that share an atom are also reached over a bond, but they belong to the
            // positive connections.
            if (count_shared(rings_[r1].atoms, rings_[r2].atoms) != 0) continue;
            if (every_ring) {
                auto& n = rings_[r1].neighbors;
                if (std::find(n.begin(), n.end(), r2) == n.end()) n.push_back(r2);
            } else {
                link_ring_copies(r1, r2, false, 0);
            }
        }
    }
}

void TopologicalKnife::connect_distant_rings(const std::vector<long long>& c) {
    std::vector<long long> lengths;
    // A connection of -1 stands for one bridging atom and gives a length of 2, because the paths
    // below also hold the first atom of the other ring.
    for (long long v : c)
        if (v < 0) lengths.push_back(-v + 1);
    const size_t depth = static_cast<size_t>(*std::max_element(lengths.begin(), lengths.end()) + 1);
    std::vector<char> target(atoms_.size(), 0);
    for (size_t a = 0; a < atoms_.size(); ++a) target[a] = !rings_of_atom_[a].empty();
    // Links are searched from one central ring of each size and are not copied to other
    // translations.
    for (int r : generate_unique_rings_in_unit_cell()) {
        std::vector<char> forbidden(atoms_.size(), 0);
        // Bars the ring's own atoms, so that a path can lead away from the ring but not back
        // through it.
        for (int a : rings_[r].atoms) forbidden[a] = 1;
        std::vector<Path> paths;
        for (int a : rings_[r].atoms)
            for (int n : bonds_[a]) {
                if (forbidden[n]) continue;
                walk_paths(
                    bonds_, n, depth, forbidden,
                    [&](const Path& path, int candidate) {
                        // Refuses an atom that is bonded to the ring or to an already closed
                        // neighbour, as the bridge would then touch the ring at a second place.
                        for (int m : bonds_[candidate])
                            if (m != path.back() && forbidden[m]) return false;
                        // Refuses an atom that touches an earlier path atom, which keeps the
                        // bridge free of shortcuts.
                        for (int m : bonds_[candidate])
                            if (m != path.back() &&
                                std::find(path.begin(), path.end(), m) != path.end())
                                return false;
                        return true;
                    },
                    [&](const Path& path) {
                        if (contains(lengths, static_cast<long long>(path.size())) &&
                            target[path.back()] && !forbidden[path.back()])
                            paths.push_back(path);
                    });
                // The walks from this neighbour are done. Later walks around this ring no longer
                // start at it, pass through it or step onto atoms bonded to it.
                forbidden[n] = 1;
            }
        for (const Path& path : paths)
            for (int r2 : rings_of_atom_[path.back()]) {
                auto& n = rings_[r].neighbors;
                if (r2 == r || std::find(n.begin(), n.end(), r2) != n.end()) continue;
                // The last atom belongs to the other ring, so the bridge is the path without it.
                // It must not share an atom with either ring.
                const Path bridge(path.begin(), path.end() - 1);
                if (count_shared(bridge, rings_[r].atoms) || count_shared(bridge, rings_[r2].atoms))
                    continue;
                // The smaller position comes first in the key, and get_vertices_if_valid has to
                // look it up the same way. The first bridge found for a pair stays, as linked
                // pairs are skipped above.
                ring_bridges_[{std::min(r, r2), std::max(r, r2)}] = bridge;
                n.push_back(r2);
                rings_[r2].neighbors.push_back(r);
            }
    }
}

// ---------------------------------------------------------------------------------------------
// Strategies

void TopologicalKnife::carve_chains() {
    // Without limits in the scheme, chains of a single atom are cut.
    const long long n_min = scheme_.n_min.value_or(1), n_max = scheme_.n_max.value_or(1);
    if (n_max < 1) return;
    std::set<Path> results;
    std::vector<char> forbidden(atoms_.size(), 0);
    for (int start : get_start_atoms(0)) {
        walk_paths(
            bonds_, start, static_cast<size_t>(n_max), forbidden,
            [&](const Path& path, int candidate) {
                // The new atom may be bonded to the end of the chain but to no earlier member, so
                // the chain has neither branches nor closed loops.
                for (int m : bonds_[candidate])
                    if (m != path.back() && std::find(path.begin(), path.end(), m) != path.end())
                        return false;
                return true;
            },
            [&](const Path& path) {
                const auto n = static_cast<long long>(path.size());
                if (n >= n_min && n <= n_max) results.insert(sorted_by_index(path));
            });
        forbidden[start] = 1;
    }
    for (const Path& chain : results) {
        spend();
        // Chains of equal size count as the same shape, and the first in the order of the set is
        // kept.
        const double id = get_size_id(chain);
        if (id != 0.0) accept(chain, id);
    }
}

void TopologicalKnife::carve_dendrites() {
    const std::vector<long long>& c = or_empty(scheme_.connectivities);
    const std::vector<long long>& counts = or_empty(scheme_.connectivity_counts);
    if (c.empty() || counts.size() != c.size()) return;
    // Starting from atoms that have at least the largest wanted number of bonds means growth
    // begins where a branching point is possible. For connectivities {1, 3} with counts {3, 1},
    // the target is 4 atoms and a start needs 3 bonds.
    const long long required = *std::max_element(c.begin(), c.end());
    const long long target = std::accumulate(counts.begin(), counts.end(), 0LL);
    if (target < 1) return;
    std::set<Path> results;
    for (int start : get_start_atoms(static_cast<size_t>(std::max(required, 0LL)))) {
        // Member sets grown depth first: a set grows by a neighbour of one member that is not a
        // member and touches no other member; a set already recorded is not grown again.
        std::vector<Path> stack{{start}};
        while (!stack.empty()) {
            Path members = std::move(stack.back());
            stack.pop_back();
            spend();
            if (!results.insert(sorted_by_index(members)).second) continue;
            if (static_cast<long long>(members.size()) >= target) continue;
            std::vector<Path> grown;
            for (int m : members)
                for (int n : bonds_[m]) {
                    spend(static_cast<long long>(members.size()));
                    if (std::find(members.begin(), members.end(), n) != members.end()) continue;
                    bool touches_other = false;
                    // A bond to a second member would close a ring, so sets grown this way remain
                    // trees.
                    for (int o : bonds_[n])
                        touches_other |=
                            o != m && std::find(members.begin(), members.end(), o) != members.end();
                    if (touches_other) continue;
                    Path next = members;
                    next.push_back(n);
                    grown.push_back(std::move(next));
                }
            // Added in reverse, so that the first one found is taken from the stack first.
            stack.insert(stack.end(), grown.rbegin(), grown.rend());
        }
    }
    for (const Path& dendrite : results) {
        const double id = get_size_id(dendrite);
        // results also holds the smaller sets met on the way. check_connectivity drops them,
        // because their counts do not add up to the target.
        if (id != 0.0 && check_connectivity(dendrite)) accept(dendrite, id);
    }
}

void TopologicalKnife::carve_rings() {
    // Needs no get_size_id, since the groups already differ in size by more than their tolerance.
    // The first ring of a group stands for all of it.
    for (const auto& [id, list] : rings_by_id_) {
        if (list.empty()) continue;
        accept(rings_[list.front()].atoms, id);
    }
}

// Collects the triangles around a base ring by the corner outside it. Such a corner is a tip when
// there is one triangle for each edge of the base and these form a convex cone.
void TopologicalKnife::carve_pyramids() {
    const std::vector<long long>& bases = or_empty(scheme_.ring_sizes);
    const bool bipyramids = scheme_.strategy == CarvingStrategy::bipyramids;
    for (int b : generate_unique_rings_in_unit_cell()) {
        const Ring& base = rings_[b];
        if (!contains(bases, static_cast<long long>(base.atoms.size()))) continue;
        std::vector<std::pair<int, std::vector<int>>> by_tip;
        for (int t : base.neighbors) {
            const Ring& triangle = rings_[t];
            if (triangle.atoms.size() != 3) continue;
            int tip = -1;
            // Linked rings share two atoms here, so a triangle beside the base has one atom left
            // over, and this is its tip.
            for (int a : triangle.atoms)
                if (std::find(base.atoms.begin(), base.atoms.end(), a) == base.atoms.end()) {
                    tip = a;
                    break;
                }
            if (tip < 0) continue;
            auto it = std::find_if(by_tip.begin(), by_tip.end(),
                                   [&](const auto& g) { return g.first == tip; });
            if (it == by_tip.end()) {
                by_tip.push_back({tip, {}});
                it = by_tip.end() - 1;
            }
            it->second.push_back(t);
        }
        std::vector<int> tips;
        for (const auto& [tip, triangles] : by_tip) {
            // A square base needs 4 triangles meeting at one tip; with fewer, the pyramid has an
            // open side.
            if (triangles.size() != base.atoms.size()) continue;
            bool convex = true;
            // For each triangle, the centres of the others must lie on one side of its plane.
            // Centres on both sides mean that the surface folds inwards there.
            for (int t1 : triangles) {
                bool above = false, below = false;
                for (int t2 : triangles) {
                    if (t2 == t1) continue;
                    (dot(rings_[t2].vec_cart, rings_[t1].normal) > rings_[t1].normal_d ? above
                                                                                       : below) =
                        true;
                }
                convex &= !(above && below);
            }
            if (convex) tips.push_back(tip);
        }
        if (bipyramids) {
            // A bipyramid needs exactly one tip pair. On a square base the section has 2 + 4 = 6
            // atoms.
            if (tips.size() != 2) continue;
            std::vector<int> section{tips[0], tips[1]};
            section.insert(section.end(), base.atoms.begin(), base.atoms.end());
            const double id = get_size_id(section);
            if (id != 0.0) accept(section, id);
        } else {
            for (int tip : tips) {
                std::vector<int> section = base.atoms;
                section.push_back(tip);
                const double id = get_size_id(section);
                if (id != 0.0) accept(section, id);
            }
        }
    }
}

// Pairs a central base with any ring of the same size that is near and roughly parallel, then
// checks that the faces linked to both bases close the sides. Relies on connect_rings having
// linked faces to bases in both directions.
void TopologicalKnife::carve_prisms() {
    const size_t face_size = scheme_.strategy == CarvingStrategy::prisms ? 4 : 3;
    const std::vector<long long>& bases = or_empty(scheme_.ring_sizes);
    for (int b1 : generate_unique_rings_in_unit_cell()) {
        const Ring& r1 = rings_[b1];
        const size_t n = r1.atoms.size();
        if (!contains(bases, static_cast<long long>(n))) continue;
        for (int b2 = 0; b2 < static_cast<int>(rings_.size()); ++b2) {
            spend();
            const Ring& r2 = rings_[b2];
            if (b2 == b1 || r2.atoms.size() != n) continue;
            // The vector between the two centres is the mean of the side bonds, so it cannot be
            // longer than the longest possible bond, twice the largest radius. The lower limit
            // excludes rings that almost coincide.
            const double d = get_distance(r1.vec_cart, r2.vec_cart);
            if (!(d > MIN_BASE_DISTANCE && d < 2.0 * largest_atom_radius_)) continue;
            if (std::find(r1.neighbors.begin(), r1.neighbors.end(), b2) != r1.neighbors.end())
                continue;
            // The sign of a normal carries no meaning here, so only the size of the product
            // counts.
            if (std::abs(dot(r1.normal, r2.normal)) < MIN_BASE_PARALLELISM) continue;
            std::vector<int> faces;
            for (int f : r1.neighbors) {
                const Ring& face = rings_[f];
                if (face.atoms.size() != face_size) continue;
                if (std::find(r2.neighbors.begin(), r2.neighbors.end(), f) == r2.neighbors.end())
                    continue;
                // All corners of a face must lie on the bases: 2 + 2 = 4 for a prism, 2 + 1 = 3
                // for an antiprism.
                if (count_shared(face.atoms, r1.atoms) + count_shared(face.atoms, r2.atoms) !=
                    face_size)
                    continue;
                faces.push_back(f);
            }
            // A hexagonal prism has 6 squares, a hexagonal antiprism 12 triangles.
            if (faces.size() != (face_size == 4 ? n : 2 * n)) continue;
            std::set<int> all(r1.atoms.begin(), r1.atoms.end());
            all.insert(r2.atoms.begin(), r2.atoms.end());
            for (int f : faces) all.insert(rings_[f].atoms.begin(), rings_[f].atoms.end());
            // Fewer than 2n atoms means that the bases overlap.
            if (all.size() != 2 * n) continue;
            const std::vector<int> section = sorted_by_index({all.begin(), all.end()});
            const double id = get_size_id(section);
            if (id != 0.0 && check_connectivity(section)) accept(section, id);
        }
    }
}

// Grows a cage from each unique ring towards either side of its plane. Each round adds the linked
// ring that shares the most atoms with the cage, then discards all rings behind the plane of the
// new one. This keeps the cage convex and ends when no ring fits any more.
void TopologicalKnife::carve_cages() {
    const long long n_min = scheme_.n_min.value_or(DEFAULT_CAGE_N_MIN);
    const long long n_max = scheme_.n_max.value_or(DEFAULT_CAGE_N_MAX);
    const std::vector<long long>& sizes = or_empty(scheme_.ring_sizes);
    const bool large_rings = !sizes.empty() && *std::max_element(sizes.begin(), sizes.end()) > 8;
    for (int s : generate_unique_rings_in_unit_cell()) {
        const Ring& start = rings_[s];
        std::vector<int> above, below;
        for (int r = 0; r < static_cast<int>(rings_.size()); ++r) {
            bool near = true;
            // Keeps rings whose centres are at most about one cell away along each axis; the
            // factor leaves room for rounding at exactly 1.
            for (int c = 0; c < 3; ++c)
                near &= 0.999 * std::abs(rings_[r].vec_fract[c] - start.vec_fract[c]) <= 1.0;
            if (!near) continue;
            const double h = dot(rings_[r].vec_cart, start.normal);
            // Rings in the plane of the start ring, itself included, fall into neither list.
            if (h > start.normal_d + PLANE_TOLERANCE) above.push_back(r);
            if (h < start.normal_d - PLANE_TOLERANCE) below.push_back(r);
        }
        for (int side = 0; side < 2; ++side) {
            std::vector<int> eligible = side == 0 ? above : below;
            // Turned to the side being searched, so that larger products mean further into the
            // cage for both passes.
            const Vec n_s = side == 0 ? start.normal : scale(start.normal, -1.0);
            const double d_s = dot(start.vec_cart, n_s);
            std::set<int> cage_atoms(start.atoms.begin(), start.atoms.end());
            std::vector<int> cage_rings{s};
            std::set<int> connected(start.neighbors.begin(), start.neighbors.end());
            // Nearest first. As the choice below needs strictly more shared atoms, the nearer ring
            // wins a tie.
            std::stable_sort(eligible.begin(), eligible.end(), [&](int a, int b) {
                return get_squared_distance(rings_[a].vec_cart, start.vec_cart) <
                       get_squared_distance(rings_[b].vec_cart, start.vec_cart);
            });
            bool too_large = false;
            for (int round = 0; round < MAX_CAGE_ROUNDS; ++round) {
                int best = -1;
                size_t best_shared = 0;
                for (int r : eligible) {
                    spend();
                    // Sharing atoms is not enough; the ring must be linked to a ring of the cage
                    // by one of the wanted connections.
                    if (!connected.count(r)) continue;
                    size_t shared = 0;
                    for (int a : rings_[r].atoms) shared += cage_atoms.count(a);
                    if (shared > best_shared) {
                        best = r;
                        best_shared = shared;
                    }
                }
                if (best < 0) break;
                cage_atoms.insert(rings_[best].atoms.begin(), rings_[best].atoms.end());
                if (static_cast<long long>(cage_atoms.size()) > n_max) {
                    too_large = true;
                    break;
                }
                // No further atom may be added, so the cage is closed by every remaining ring
                // whose atoms are all in it. best is still in eligible and is added by this loop
                // too.
                if (static_cast<long long>(cage_atoms.size()) == n_max) {
                    for (int r : eligible) {
                        bool inside = true;
                        for (int a : rings_[r].atoms) inside &= cage_atoms.count(a) > 0;
                        if (inside) cage_rings.push_back(r);
                    }
                    break;
                }
                cage_rings.push_back(best);
                connected.insert(rings_[best].neighbors.begin(), rings_[best].neighbors.end());
                const Ring& b = rings_[best];
                Vec n_b = b.normal;
                // Turns the normal so that the start ring lies on its positive side, which is the
                // inside of the cage. For a ring in the start plane that comparison cannot decide,
                // so an opposite normal is turned to match n_s.
                if ((dot(n_b, n_s) < -0.99999 &&
                     std::abs(dot(n_s, b.vec_cart) - d_s) < PLANE_TOLERANCE) ||
                    dot(n_b, start.vec_cart) < dot(n_b, b.vec_cart))
                    n_b = scale(n_b, -1.0);
                const double level = dot(b.vec_cart, n_b) - PLANE_TOLERANCE;
                // Besides the ring just used, this drops rings on or beyond the outer side of its
                // plane. The tolerance keeps those that lie in the plane itself.
                std::erase_if(eligible, [&](int r) {
                    return r == best || !(dot(rings_[r].vec_cart, n_b) > level);
                });
            }
            const auto n_atoms = static_cast<long long>(cage_atoms.size());
            if (too_large || n_atoms < n_min || n_atoms > n_max) continue;
            const std::vector<int> section =
                sorted_by_index({cage_atoms.begin(), cage_atoms.end()});
            const double id = get_size_id(section);
            // The same cage is reached from several of its rings, and the size id lets it through
            // once.
            if (id == 0.0 || !check_connectivity(section)) continue;
            std::vector<Ring> retrofitted;
            std::vector<int> ring_ids = cage_rings;
            // Rings above 8 were not searched at first, so the ring list of the cage may be
            // incomplete. From here on ring_ids refers to the new list instead of rings_.
            if (large_rings) {
                retrofitted = retrofit_large_rings(section);
                ring_ids.resize(retrofitted.size());
                std::iota(ring_ids.begin(), ring_ids.end(), 0);
            }
            const std::vector<Ring>& pool = large_rings ? retrofitted : rings_;
            if (check_ring_size_counts(pool, ring_ids) &&
                check_coverage_and_ring_sequences(section, pool, ring_ids))
                accept(section, id);
        }
    }
}

// Searches rings of all wanted sizes again, with just the atoms and bonds of one cage, where even
// large rings are affordable. The result is a list of its own, and its neighbours are positions in
// that list, not in rings_.
std::vector<Ring> TopologicalKnife::retrofit_large_rings(const std::vector<int>& cage_atoms) {
    // Maps positions in atoms_ to positions in the cage, since find_rings numbers nodes from 0.
    // The paths are mapped back below.
    std::map<int, int> local;
    for (int i = 0; i < static_cast<int>(cage_atoms.size()); ++i) local[cage_atoms[i]] = i;
    Graph graph(cage_atoms.size());
    for (int i = 0; i < static_cast<int>(cage_atoms.size()); ++i)
        for (int b : bonds_[cage_atoms[i]])
            if (const auto it = local.find(b); it != local.end()) graph[i].push_back(it->second);
    std::vector<int> targets;
    for (long long s : or_empty(scheme_.ring_sizes)) targets.push_back(static_cast<int>(s));
    std::vector<int> starts(cage_atoms.size());
    std::iota(starts.begin(), starts.end(), 0);
    std::vector<AtomPtr> cage;
    for (int a : cage_atoms) cage.push_back(atoms_[a]);
    std::vector<Ring> rings;
    const std::vector<Path> found = find_rings(graph, cage, starts, max_ring_size_, targets);
    for (const Path& path : found) {
        Path ring;
        for (int i : path) ring.push_back(cage_atoms[i]);
        ring = sorted_by_index(ring);
        if (!check_internal_connectivity(ring)) continue;
        Ring r;
        r.index = -1;
        r.atoms = ring;
        rings.push_back(std::move(r));
    }
    const std::vector<long long> c =
        scheme_.ring_connections ? *scheme_.ring_connections : std::vector<long long>{2};
    for (size_t i = 0; i < rings.size(); ++i)
        for (size_t j = i + 1; j < rings.size(); ++j) {
            spend();
            if (!contains(c, static_cast<long long>(count_shared(rings[i].atoms, rings[j].atoms))))
                continue;
            // Both directions are entered here, because each pair is visited once.
            rings[i].neighbors.push_back(static_cast<int>(j));
            rings[j].neighbors.push_back(static_cast<int>(i));
        }
    return rings;
}

// Treats rings as nodes of a graph and walks over them as the chain search walks over atoms.
// length is the total number of rings asked for, so without ring counts there is nothing to cut.
void TopologicalKnife::carve_connected_rings() {
    const bool chains = scheme_.strategy == CarvingStrategy::chains_of_rings;
    const std::vector<long long> ring_connectivities =
        chains ? std::vector<long long>{1, 2} : std::vector<long long>{2};
    const long long n_min = scheme_.n_min.value_or(DEFAULT_CONNECTED_RINGS_N_MIN);
    const std::optional<long long> n_max = scheme_.n_max;
    const std::vector<long long>& counts = or_empty(scheme_.ring_counts);
    const long long length = std::accumulate(counts.begin(), counts.end(), 0LL);
    if (length < 1) return;
    Graph ring_graph(rings_.size());
    for (size_t r = 0; r < rings_.size(); ++r) ring_graph[r] = rings_[r].neighbors;
    std::set<Path> results;
    std::vector<char> forbidden(rings_.size(), 0);
    // In a large network, the translated copies would only repeat what their central ring finds.
    const bool central_only = rings_.size() > FEW_RINGS;
    const auto ring_adjacent = [&](int a, int b) {
        return std::find(ring_graph[a].begin(), ring_graph[a].end(), b) != ring_graph[a].end();
    };
    for (const auto& [id, list] : rings_by_id_)
        for (int r : list) {
            if (central_only && !is_central_copy(rings_[r])) continue;
            if (forbidden[r]) continue;
            if (chains) {
                walk_paths(
                    ring_graph, r, static_cast<size_t>(length), forbidden,
                    [&](const Path& path, int candidate) {
                        // A ring that touches an earlier ring of the path would turn the chain
                        // into a loop.
                        for (int m : ring_graph[candidate])
                            if (m != path.back() &&
                                std::find(path.begin(), path.end(), m) != path.end())
                                return false;
                        return true;
                    },
                    [&](const Path& path) {
                        if (static_cast<long long>(path.size()) != length) return;
                        Path sorted = path;
                        std::sort(sorted.begin(), sorted.end());
                        results.insert(sorted);
                    });
            } else {
                walk_paths(
                    ring_graph, r, static_cast<size_t>(length), forbidden,
                    [](const Path&, int) { return true; },
                    [&](const Path& path) {
                        // Closed paths shorter than length are kept at this point, and the checks
                        // on ring counts and partners below sort them out.
                        if (path.size() < 2 || !ring_adjacent(path.back(), r)) return;
                        Path sorted = path;
                        std::sort(sorted.begin(), sorted.end());
                        results.insert(sorted);
                    });
            }
            forbidden[r] = 1;
        }
    for (const Path& result : results) {
        spend();
        // Checks that need only the list of rings come before those that compare atoms. The size
        // id is stored by accept at the very end, so a failed candidate does not block others.
        if (!check_ring_size_counts(rings_, result)) continue;
        const std::vector<int> vertices = get_vertices_if_valid(result, ring_connectivities);
        const auto n = static_cast<long long>(vertices.size());
        if (vertices.empty() || n < n_min || (n_max && n > *n_max)) continue;
        const double id = get_size_id(vertices);
        if (id == 0.0 || !check_connectivity(vertices) || !check_secondary_rings(vertices, result))
            continue;
        accept(vertices, id);
    }
}

// ---------------------------------------------------------------------------------------------
// Checks

bool TopologicalKnife::check_connectivity(const std::vector<int>& vertices) const {
    // Counts for each atom its bonds within the section; bonds to atoms outside do not matter. For
    // a cube, connectivities {3} and counts {8} require 8 atoms with 3 bonds each.
    if (!scheme_.connectivities) return true;
    const std::vector<long long>& c = *scheme_.connectivities;
    std::vector<long long> found(c.size(), 0);
    for (int a : vertices) {
        long long n = 0;
        for (int b : vertices) n += bonded(a, b) ? 1 : 0;
        const auto it = std::find(c.begin(), c.end(), n);
        if (it == c.end()) return false;
        ++found[static_cast<size_t>(it - c.begin())];
    }
    if (!scheme_.connectivity_counts) return true;
    // Counts belong to connectivities by position, so the two lists must keep the same order.
    const std::vector<long long>& counts = *scheme_.connectivity_counts;
    for (size_t i = 0; i < c.size() && i < counts.size(); ++i)
        if (found[i] != counts[i]) return false;
    return true;
}

bool TopologicalKnife::check_ring_size_counts(const std::vector<Ring>& pool,
                                              const std::vector<int>& ring_ids) const {
    // ring_ids are positions in pool, and counts[i] belongs to sizes[i]. Sizes {4, 6} with counts
    // {6, 8} ask for six squares and eight hexagons.
    if (!scheme_.ring_counts) return true;
    const std::vector<long long>& sizes = or_empty(scheme_.ring_sizes);
    const std::vector<long long>& counts = *scheme_.ring_counts;
    for (size_t i = 0; i < counts.size() && i < sizes.size(); ++i) {
        const auto n = std::count_if(ring_ids.begin(), ring_ids.end(), [&](int r) {
            return static_cast<long long>(pool[r].atoms.size()) == sizes[i];
        });
        if (n != counts[i]) return false;
    }
    return true;
}

// Checks that each vertex is surrounded by rings without a gap. Going around it from ring to ring
// yields a sequence of ring sizes, and the number of different sequences can be prescribed.
// Neighbours must be positions in the same pool as ring_ids.
bool TopologicalKnife::check_coverage_and_ring_sequences(const std::vector<int>& vertices,
                                                         const std::vector<Ring>& pool,
                                                         const std::vector<int>& ring_ids) const {
    const std::vector<long long>& c = or_empty(scheme_.connectivities);
    std::set<std::vector<long long>> canonical;
    for (int a : vertices) {
        std::vector<int> around;
        for (int r : ring_ids)
            if (std::find(pool[r].atoms.begin(), pool[r].atoms.end(), a) != pool[r].atoms.end())
                around.push_back(r);
        if (around.empty()) return false;
        // Finds a linked ring that also contains the vertex, other than the one just left, or -1
        // if there is none.
        const auto first_neighbour = [&](int r, int not_this) {
            for (int n : pool[r].neighbors)
                if (n != not_this && std::find(around.begin(), around.end(), n) != around.end())
                    return n;
            return -1;
        };
        std::vector<long long> sequence;
        // Two rings at a vertex leave no circle to walk, so this case needs connectivity 2 to be
        // wanted.
        if (around.size() == 2) {
            if (!contains(c, 2)) return false;
            sequence = {static_cast<long long>(pool[around[0]].atoms.size()),
                        static_cast<long long>(pool[around[1]].atoms.size())};
        } else {
            const int start = around.front();
            // Taking one neighbour as the ring just left fixes the direction of the walk. For
            // rings A, B, C with B as the first neighbour of A, it goes A, C, B and ends at A
            // after 3 moves. A vertex with a single ring has no neighbour and fails here.
            int previous = first_neighbour(start, -1);
            if (previous < 0) return false;
            int current = start;
            int moves = 0;
            do {
                sequence.push_back(static_cast<long long>(pool[current].atoms.size()));
                const int next = first_neighbour(current, previous);
                if (next < 0 || ++moves > MAX_RING_SEQUENCE_MOVES) return false;
                previous = current;
                current = next;
            } while (current != start);
        }
        // In a closed surface, as many rings as edges meet at a vertex, so the length is compared
        // with the connectivities.
        if (!contains(c, static_cast<long long>(sequence.size()))) return false;
        std::vector<long long> best;
        double best_value = INFINITY;
        const size_t n = sequence.size();
        // The walk may start at any ring, so the rotation with the smallest value represents them
        // all. From 6, 4, 6 come 646, 466 and 664, so 6, 6, 4 is kept, whichever ring came first.
        for (size_t s = 0; s < n; ++s) {
            std::vector<long long> rotated(n);
            double value = 0.0;
            for (size_t i = 0; i < n; ++i) {
                rotated[i] = sequence[(i + n - s) % n];
                value += static_cast<double>(rotated[i]) * std::pow(10.0, double(i));
            }
            if (value < best_value) {
                best_value = value;
                best = rotated;
            }
        }
        canonical.insert(best);
    }
    if (!scheme_.n_ring_sequences) return true;
    return static_cast<long long>(canonical.size()) == *scheme_.n_ring_sequences;
}

// Fails if a known ring lies wholly within the section without being one of its rings, since the
// section would then hold more rings than were asked for.
bool TopologicalKnife::check_secondary_rings(const std::vector<int>& vertices,
                                             const std::vector<int>& ring_ids) const {
    const std::set<int> members(vertices.begin(), vertices.end());
    std::set<int> candidates;
    for (int a : vertices)
        for (int r : rings_of_atom_[a]) candidates.insert(r);
    for (int r : candidates) {
        if (std::find(ring_ids.begin(), ring_ids.end(), r) != ring_ids.end()) continue;
        bool inside = true;
        for (int a : rings_[r].atoms) inside &= members.count(a) > 0;
        if (inside) return false;
    }
    return true;
}

std::vector<int> TopologicalKnife::get_vertices_if_valid(
    const std::vector<int>& ring_ids, const std::vector<long long>& connectivities) const {
    // Counts for each ring how many others of the group it is linked to. Rings of rings allow
    // exactly 2, chains 1 at the ends and 2 between. A lone ring has 0 and is invalid in both
    // cases.
    std::map<int, long long> partners;
    std::vector<std::pair<int, int>> keys;
    for (size_t i = 0; i < ring_ids.size(); ++i)
        for (size_t j = i + 1; j < ring_ids.size(); ++j) {
            const auto& n = rings_[ring_ids[i]].neighbors;
            if (std::find(n.begin(), n.end(), ring_ids[j]) == n.end()) continue;
            keys.push_back(
                {std::min(ring_ids[i], ring_ids[j]), std::max(ring_ids[i], ring_ids[j])});
            ++partners[ring_ids[i]];
            ++partners[ring_ids[j]];
        }
    for (int r : ring_ids)
        if (!contains(connectivities, partners[r])) return {};
    std::set<int> vertices;
    for (int r : ring_ids) vertices.insert(rings_[r].atoms.begin(), rings_[r].atoms.end());
    // Only pairs linked over a distance have an entry; the atoms between their rings belong to the
    // section as well.
    for (const auto& key : keys)
        if (const auto it = ring_bridges_.find(key); it != ring_bridges_.end())
            vertices.insert(it->second.begin(), it->second.end());
    return sorted_by_index({vertices.begin(), vertices.end()});
}

}  // namespace kv

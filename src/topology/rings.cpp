/*
 * Finds the rings of the bond network and stores them with their translated copies.
 * construct_rings picks sizes and start atoms, find_rings returns candidate cycles in sorted
 * order, and RingBuilder moves each into the unit cell, drops those with chords and records the
 * copies. Lookups by index, shape and atom all hold positions in one rings vector, so that vector
 * may only grow at its end. The order of the candidates decides ring numbering and which ring
 * stands for a shape.
 */
#include "topology/rings.h"

#include <cmath>
#include <set>

namespace kv {

namespace {

// Two ring shapes whose signatures differ by at most this (A^2) are the same shape.
constexpr double RING_ID_TOLERANCE = 1e-6;

// What one ring costs beyond its atom list: the record, its index entry, its copy in the set of
// recorded rings and its entries in the per-atom lookup.
long long ring_bytes(size_t n_atoms) {
    // Two lists are counted because the atoms are kept in the ring and again as a key of the
    // recorded set. With 4-byte integers, six atoms cost 2 * 104 + 24 + 80 = 312 bytes besides the
    // record.
    return static_cast<long long>(sizeof(Ring)) + 2 * kept_list_bytes(n_atoms) +
           static_cast<long long>(n_atoms * sizeof(int)) + KEPT_LIST_OVERHEAD_BYTES;
}

// Builds the ring set from the rings found, one after another.
struct RingBuilder {
    // construct_rings initialises these members by position, so their order must match the braces
    // there.
    const BondNetwork& net;
    bool translate;
    KnifeBudget& budget;
    RingSet result;
    std::set<std::vector<int>> recorded;
    // Signature -> its position in result.by_id, for finding a close signature quickly.
    std::multimap<double, size_t> signatures;
    long next_index = 0;

    // The first signature (in the order found) within RING_ID_TOLERANCE of `size_id`, or a new
    // one with no rings yet.
    std::pair<double, std::vector<int>>& signature_entry(double size_id);
    void add(const Path& found);
};

// Compares with the signature that opened an entry, so shapes cannot drift: after 10.0, a ring at
// 10.0000008 joins it, but 10.0000016 opens a new entry. If two entries match, the earlier one
// wins. The returned reference lasts only until the next entry is appended.
std::pair<double, std::vector<int>>& RingBuilder::signature_entry(double size_id) {
    auto& by_id = result.by_id;
    size_t first = by_id.size();
    // The window is wider than the tolerance so that rounding cannot hide a match from it.
    for (auto it = signatures.lower_bound(size_id - 2 * RING_ID_TOLERANCE);
         it != signatures.end() && it->first <= size_id + 2 * RING_ID_TOLERANCE; ++it)
        if (std::abs(it->first - size_id) <= RING_ID_TOLERANCE) first = std::min(first, it->second);
    if (first < by_id.size()) return by_id[first];
    by_id.push_back({size_id, {}});
    // A NaN key would break the ordering of the multimap, so such a signature gets an entry but is
    // never looked up again.
    if (!std::isnan(size_id)) signatures.emplace(size_id, by_id.size() - 1);
    budget.hold(kept_list_bytes(0));
    return by_id.back();
}

void RingBuilder::add(const Path& found) {
    Path ring = found;
    Vec centroid = get_centroid(net.fracts_of(ring));
    if (!net.in_unit_cell(centroid)) {
        // Moves the ring by whole cells through the symmetry ids: with a shift of (1, 0, 0), an
        // atom at translation (1, 0, 0) becomes its image at (0, 0, 0), and a centroid at x = 1.2
        // goes to 0.2. The ring is dropped if an image is absent. It is also dropped if an image
        // lies in the unit cell, where a walk starting at that atom can find the ring directly.
        const Vec shift = get_cell_indices(centroid);
        for (int& a : ring) {
            SymmetryId id = net.atoms[a]->symmetry_id();
            for (int c = 0; c < 3; ++c) id.translation_vec[c] -= static_cast<int>(shift[c]);
            const auto it = net.by_symmetry.find(id);
            if (it == net.by_symmetry.end() || is_in_unit_cell(net.atoms[it->second]->vec_fract))
                return;
            a = it->second;
        }
        centroid = diff(centroid, shift);
    }
    if (!check_internal_connectivity(net, ring)) return;
    const std::vector<Vec> carts = net.carts_of(ring);
    const Vec normal = get_covariance_matrix_eigenvectors(carts)[0];
    auto& id_entry = signature_entry(get_total_squared_size(carts));
    // Every copy carries the signature of its entry rather than its own, so rings of one shape
    // compare exactly equal.
    const double size_id = id_entry.first;
    const int reach_x = translate ? net.cell_extensions[0] : 0;
    const int reach_y = translate ? net.cell_extensions[1] : 0;
    const int reach_z = translate ? net.cell_extensions[2] : 0;
    const int n_translations = net.n_translations;
    const long block = next_index;
    next_index += n_translations;
    // Each ring reserves a full block of indices, even for copies not stored, so index modulo
    // n_translations tells the translation. The value starts one low because the loop increments
    // first. In a block of 27 the untranslated copy gets offset 13, and a ring stored without
    // copies takes that same central offset.
    long index = translate ? block - 1 : block + n_translations / 2 - 1;
    for (int x = -reach_x; x <= reach_x; ++x)
        for (int y = -reach_y; y <= reach_y; ++y)
            for (int z = -reach_z; z <= reach_z; ++z) {
                // Counted before any copy is skipped, so a gap in the atoms does not shift the
                // later offsets.
                ++index;
                const TranslationVec t{x, y, z};
                Path copy;
                for (int a : ring) {
                    SymmetryId id = net.atoms[a]->symmetry_id();
                    for (int c = 0; c < 3; ++c) id.translation_vec[c] += t[c];
                    const auto it = net.by_symmetry.find(id);
                    if (it == net.by_symmetry.end()) break;
                    copy.push_back(it->second);
                }
                if (copy.size() != ring.size()) continue;
                copy = net.sorted_by_index(copy);
                // The sorted atom list identifies a ring, so one reached again as the copy of
                // another is not stored twice.
                if (!recorded.insert(copy).second) continue;
                budget.hold(ring_bytes(copy.size()));
                Ring r;
                r.index = index;
                r.atoms = copy;
                r.vec_cart = get_centroid(net.carts_of(copy));
                r.vec_fract = add_vec(centroid, Vec{double(x), double(y), double(z)});
                r.normal = normal;
                r.size_id = size_id;
                r.normal_d = dot(r.vec_cart, normal);
                const int position = static_cast<int>(result.rings.size());
                result.by_index[r.index] = position;
                id_entry.second.push_back(position);
                for (int a : copy) result.rings_of_atom[a].push_back(position);
                result.rings.push_back(std::move(r));
            }
}

}  // namespace

long long get_max_ring_size(const CarvingScheme& scheme) {
    if (!scheme.ring_sizes || scheme.ring_sizes->empty()) return 0;
    return *std::max_element(scheme.ring_sizes->begin(), scheme.ring_sizes->end());
}

// Drops sizes that cannot occur among the atoms, and those above 8 for cages. Prisms also need
// their four-membered side faces, and antiprisms and pyramids their triangles, so ring_sizes {6}
// becomes {6, 4} for prisms.
std::vector<int> get_target_ring_sizes(const CarvingScheme& scheme, size_t n_atoms) {
    std::vector<int> sizes;
    for (long long s : entries_or_empty(scheme.ring_sizes))
        if (s > 0 && s <= static_cast<long long>(n_atoms) &&
            !(scheme.strategy == CarvingStrategy::cages && s > 8))
            sizes.push_back(static_cast<int>(s));
    const auto add = [&](int s) {
        if (std::find(sizes.begin(), sizes.end(), s) == sizes.end()) sizes.push_back(s);
    };
    if (scheme.strategy == CarvingStrategy::prisms) add(4);
    if (scheme.strategy == CarvingStrategy::antiprisms ||
        scheme.strategy == CarvingStrategy::pyramids ||
        scheme.strategy == CarvingStrategy::bipyramids)
        add(3);
    return sizes;
}

std::vector<Path> find_rings(const Graph& graph, const std::vector<AtomPtr>& atoms,
                             const std::vector<int>& starts, long long depth,
                             const std::vector<int>& targets, KnifeBudget& budget) {
    size_t most_bonds = 0;
    for (const auto& n : graph) most_bonds = std::max(most_bonds, n.size());
    // Walking the full ring length is affordable only for short rings or few branches: depth 6 is
    // walked directly with at most 3 bonds per atom, but by joining half-length paths with 4.
    const bool direct = depth < 6 || (depth < 8 && most_bonds < 4) || most_bonds == 2;
    const auto is_target = [&](size_t n) {
        return std::find(targets.begin(), targets.end(), static_cast<int>(n)) != targets.end();
    };
    const auto adjacent = [&](int a, int b) {
        return std::find(graph[a].begin(), graph[a].end(), b) != graph[a].end();
    };
    const auto by_index = [&](int a, int b) { return atoms[a]->index < atoms[b]->index; };
    std::set<Path> found;
    HeldBytes found_bytes(budget);
    const auto keep = [&](Path ring) {
        const size_t n = ring.size();
        if (found.insert(std::move(ring)).second) found_bytes.add(kept_list_bytes(n));
    };
    std::vector<char> explored(graph.size(), 0);
    // Long enough for two paths to close the largest ring: depth 6 gives 4 nodes, and 4 + 4 - 2 =
    // 6; depth 7 gives 5, and 5 + 4 - 2 = 7.
    const size_t length = static_cast<size_t>(depth / 2 + depth % 2 + 1);
    for (int start : starts) {
        if (direct) {
            walk_paths(
                graph, start, static_cast<size_t>(std::max(depth, 1LL)), explored, budget,
                [](const Path&, int) { return true; },
                [&](const Path& path) {
                    if (path.size() < 3 || !is_target(path.size()) || !adjacent(path.back(), start))
                        return;
                    // Both directions round a ring arrive here; sorting makes them equal, so the
                    // second is not kept.
                    Path ring = path;
                    std::sort(ring.begin(), ring.end(), by_index);
                    keep(std::move(ring));
                });
        } else {
            std::map<int, std::vector<Path>> by_end;
            HeldBytes by_end_bytes(budget);
            walk_paths(
                graph, start, length, explored, budget, [](const Path&, int) { return true; },
                [&](const Path& path) {
                    budget.spend(static_cast<long long>(path.size()));
                    by_end_bytes.add(kept_list_bytes(path.size()));
                    by_end[path.back()].push_back(path);
                });
            for (const auto& [end, paths] : by_end)
                for (size_t i = 0; i < paths.size(); ++i)
                    for (size_t j = i + 1; j < paths.size(); ++j) {
                        budget.spend(static_cast<long long>(paths[i].size() + paths[j].size()));
                        const size_t n = paths[i].size() + paths[j].size() - 2;
                        if (n < 3 || !is_target(n)) continue;
                        Path ring = paths[i];
                        // Both paths hold the start and the common end, so the second adds only
                        // its inner atoms. An atom still repeated after sorting means that the
                        // paths cross and form no simple ring.
                        ring.insert(ring.end(), paths[j].begin() + 1, paths[j].end() - 1);
                        std::sort(ring.begin(), ring.end());
                        if (std::adjacent_find(ring.begin(), ring.end()) != ring.end()) continue;
                        std::sort(ring.begin(), ring.end(), by_index);
                        keep(std::move(ring));
                    }
        }
        // Rings through this start are all found by now, so later walks leave it out.
        explored[start] = 1;
    }
    return {found.begin(), found.end()};
}

// Exactly two bonds within the ring for each atom means no chords: a bond across a six-membered
// ring gives two atoms a third bond. Three atoms leave no room for one.
bool check_internal_connectivity(const BondNetwork& net, const std::vector<int>& atoms) {
    if (atoms.size() == 3) return true;
    for (int a : atoms) {
        size_t n = 0;
        for (int b : atoms) n += net.bonded(a, b) ? 1 : 0;
        if (n != 2) return false;
    }
    return true;
}

RingSet construct_rings(const BondNetwork& net, const CarvingScheme& scheme, KnifeBudget& budget) {
    const bool rings_only = scheme.strategy == CarvingStrategy::rings;
    RingBuilder builder{net, !rings_only, budget, {}, {}, {}, 0};
    builder.result.n_translations = net.n_translations;
    builder.result.rings_of_atom.assign(net.atoms.size(), {});
    const std::vector<int> targets = get_target_ring_sizes(scheme, net.atoms.size());
    if (targets.empty()) return std::move(builder.result);
    // Can exceed the largest target, since sizes left out for cages still count, or the largest
    // requested size, since prisms add 4 to {3}.
    const long long depth = std::max<long long>(get_max_ring_size(scheme),
                                                *std::max_element(targets.begin(), targets.end()));
    std::vector<int> starts;
    if (rings_only) {
        starts = get_start_atoms(net, 0);
    } else {
        for (int i = 0; i < static_cast<int>(net.atoms.size()); ++i)
            if (!net.removed[i] && net.in_unit_cell(net.atoms[i]->vec_fract)) starts.push_back(i);
    }
    for (const Path& ring : find_rings(net.bonds, net.atoms, starts, depth, targets, budget)) {
        // Adding a ring spends no operations, so the stop flag has to be read here.
        budget.check_stop();
        builder.add(ring);
    }
    return std::move(builder.result);
}

// Takes the first central copy of each shape, so two equal hexagons at different places in the
// cell yield one position. A shape without a central copy yields none.
std::vector<int> generate_unique_rings_in_unit_cell(const RingSet& rings) {
    std::vector<int> unique;
    for (const auto& [id, list] : rings.by_id)
        for (int r : list)
            if (rings.is_central_copy(rings.rings[r])) {
                unique.push_back(r);
                break;
            }
    return unique;
}

}  // namespace kv

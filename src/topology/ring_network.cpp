/*
 * Fills the neighbour lists of a finished ring set in up to three passes: shared atoms first, then
 * bonds, then bridges. Each pass gathers candidates through the per-atom ring lookup and appends
 * ring positions, so the rings vector must keep its order meanwhile. The first two passes can
 * spread a link to translated copies through the ring numbering, while the bridge pass links just
 * the pair it found and records the bridging atoms.
 */
#include "topology/ring_network.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <string>

namespace kv {

namespace {

// Ring copies in different translations keep their relative place within this, in A^2.
constexpr double COPY_DISTANCE_TOLERANCE = 1e-5;

// Repeats a link at the other translations by moving both ring indices by the same k. Both callers
// pass a central copy as r1, so with 27 translations k runs from -13 to 13 and covers r1's whole
// block. Only the list of r1's copy grows; the reverse link must come from the other ring's turn
// as r1.
void link_ring_copies(RingSet& set, int r1, int r2, KnifeBudget& budget) {
    std::vector<Ring>& rings = set.rings;
    const Ring& a = rings[r1];
    const Ring& b = rings[r2];
    const double d = get_squared_distance(a.vec_cart, b.vec_cart);
    const bool same_translation = a.index % set.n_translations == b.index % set.n_translations;
    const long half = set.n_translations / 2;
    const long a_index = a.index, b_index = b.index;
    for (long k = -half; k <= half; ++k) {
        budget.spend();
        const auto s1 = set.by_index.find(a_index + k);
        const auto s2 = set.by_index.find(b_index + k);
        if (s1 == set.by_index.end() || s2 == set.by_index.end()) continue;
        // Offsets 13 and 14 of a block of 27 lie one step apart in z; at k = 1 they become 14 and
        // 15, which is (0, 0, 1) and (0, 1, -1), no longer the same pair. The distance test
        // rejects such wraps, and second indices that run into another ring's block.
        if (!same_translation &&
            std::abs(get_squared_distance(rings[s1->second].vec_cart, rings[s2->second].vec_cart) -
                     d) > COPY_DISTANCE_TOLERANCE)
            continue;
        auto& neighbours = rings[s1->second].neighbors;
        if (std::find(neighbours.begin(), neighbours.end(), s2->second) == neighbours.end()) {
            budget.hold(sizeof(int));
            neighbours.push_back(s2->second);
        }
    }
}

void connect_overlapping_rings(RingSet& set, const std::vector<long long>& c, KnifeBudget& budget) {
    std::vector<Ring>& rings = set.rings;
    // A ring of six atoms may have 180 overlapping neighbours, or 720 when one shared atom is
    // enough.
    const size_t limit =
        contains(c, 1) ? MAX_RING_NEIGHBOURS_PER_ATOM_SHARED_ONE : MAX_RING_NEIGHBOURS_PER_ATOM;
    for (int r1 = 0; r1 < static_cast<int>(rings.size()); ++r1) {
        if (!set.is_central_copy(rings[r1])) continue;
        std::set<int> candidates;
        for (int a : rings[r1].atoms)
            for (int r2 : set.rings_of_atom[a])
                if (r2 != r1) candidates.insert(r2);
        for (int r2 : candidates) {
            budget.spend();
            // Candidates share at least one atom by the way they were gathered, so zero and
            // negative entries of c match nothing here.
            if (!contains(c,
                          static_cast<long long>(count_shared(rings[r1].atoms, rings[r2].atoms))))
                continue;
            link_ring_copies(set, r1, r2, budget);
        }
        if (rings[r1].neighbors.size() > limit * rings[r1].atoms.size())
            throw TopologyOverload("a ring with more than " + std::to_string(limit) +
                                   " ring neighbours per atom");
    }
}

void connect_adjacent_rings(const BondNetwork& net, RingSet& set, KnifeBudget& budget) {
    std::vector<Ring>& rings = set.rings;
    const bool every_ring = rings.size() <= FEW_RINGS;
    for (int r1 = 0; r1 < static_cast<int>(rings.size()); ++r1) {
        if (!every_ring && !set.is_central_copy(rings[r1])) continue;
        std::set<int> candidates;
        for (int a : rings[r1].atoms)
            for (int b : net.bonds[a])
                for (int r2 : set.rings_of_atom[b])
                    if (r2 != r1) candidates.insert(r2);
        for (int r2 : candidates) {
            budget.spend();
            // The ring's own bonds also lead to rings fused to it, which share atoms and are not
            // merely bonded.
            if (count_shared(rings[r1].atoms, rings[r2].atoms) != 0) continue;
            // No spreading to copies is needed here, because each copy has its own turn as r1.
            if (every_ring) {
                auto& n = rings[r1].neighbors;
                if (std::find(n.begin(), n.end(), r2) == n.end()) {
                    budget.hold(sizeof(int));
                    n.push_back(r2);
                }
            } else {
                link_ring_copies(set, r1, r2, budget);
            }
        }
    }
}

// Needs at least one negative entry in c, which connect_rings ensures; without it the maximum of
// an empty list would be read.
void connect_distant_rings(const BondNetwork& net, RingNetwork& network,
                           const std::vector<long long>& c, KnifeBudget& budget) {
    std::vector<Ring>& rings = network.rings.rings;
    const auto& rings_of_atom = network.rings.rings_of_atom;
    std::vector<long long> lengths;
    // The path holds the bridge plus the atom where it meets the other ring, so -2 gives 3 nodes.
    for (long long v : c)
        if (v < 0) lengths.push_back(-v + 1);
    const size_t depth = static_cast<size_t>(*std::max_element(lengths.begin(), lengths.end()) + 1);
    std::vector<char> target(net.atoms.size(), 0);
    for (size_t a = 0; a < net.atoms.size(); ++a) target[a] = !rings_of_atom[a].empty();
    for (int r : generate_unique_rings_in_unit_cell(network.rings)) {
        std::vector<char> forbidden(net.atoms.size(), 0);
        for (int a : rings[r].atoms) forbidden[a] = 1;
        std::vector<Path> paths;
        HeldBytes paths_bytes(budget);
        for (int a : rings[r].atoms)
            for (int n : net.bonds[a]) {
                if (forbidden[n]) continue;
                walk_paths(
                    net.bonds, n, depth, forbidden, budget,
                    [&](const Path& path, int candidate) {
                        // A candidate bonded to the starting ring or to an earlier path atom would
                        // offer a shortcut, so the path stays chordless. The last path atom is
                        // exempt because its bond to the candidate is the step being taken.
                        for (int m : net.bonds[candidate])
                            if (m != path.back() && forbidden[m]) return false;
                        for (int m : net.bonds[candidate])
                            if (m != path.back() &&
                                std::find(path.begin(), path.end(), m) != path.end())
                                return false;
                        return true;
                    },
                    [&](const Path& path) {
                        if (contains(lengths, static_cast<long long>(path.size())) &&
                            target[path.back()] && !forbidden[path.back()]) {
                            paths_bytes.add(kept_list_bytes(path.size()));
                            paths.push_back(path);
                        }
                    });
                // A start bonded to two atoms of the ring is thus walked once, and later walks
                // from this ring also refuse atoms bonded to it.
                forbidden[n] = 1;
            }
        for (const Path& path : paths)
            for (int r2 : rings_of_atom[path.back()]) {
                auto& n = rings[r].neighbors;
                // The first bridge accepted for a pair stays; rings already joined by an earlier
                // pass get no bridge entry.
                if (r2 == r || std::find(n.begin(), n.end(), r2) != n.end()) continue;
                const Path bridge(path.begin(), path.end() - 1);
                if (count_shared(bridge, rings[r].atoms) || count_shared(bridge, rings[r2].atoms))
                    continue;
                budget.hold(kept_list_bytes(bridge.size()) + 2 * sizeof(int));
                network.bridges[{std::min(r, r2), std::max(r, r2)}] = bridge;
                n.push_back(r2);
                // Both directions are written at once, since r2 may never be a start itself.
                rings[r2].neighbors.push_back(r);
            }
    }
}

}  // namespace

// Adds up the bond steps from the shared atoms round the ring, doubles the sum and divides by the
// ring size, then adds the steps across a bridge. For six atoms and overlap 1 the steps 1, 1, 2,
// 2, 3 give 18 / 6 = 3; overlap 2 gives 12 / 6 = 2; overlap 0 gives 3 plus 1 for the bond between
// the rings.
double get_max_ring_radius_coefficient(long long ring_size, long long overlap) {
    const long long bridge = std::max(1 - overlap, 0LL);
    const long long e = ring_size - std::max(overlap, 1LL);
    const long long half = e / 2;
    return (4.0 * static_cast<double>(half * (half + 1) / 2) +
            static_cast<double>((e % 2) * (e + 1))) /
               static_cast<double>(ring_size) +
           static_cast<double>(bridge);
}

RingNetwork connect_rings(const BondNetwork& net, RingSet rings, const CarvingScheme& scheme,
                          KnifeBudget& budget) {
    RingNetwork network{std::move(rings), {}};
    const std::vector<long long>& c = entries_or_empty(scheme.ring_connections);
    const bool polyhedra = scheme.strategy == CarvingStrategy::cages ||
                           scheme.strategy == CarvingStrategy::prisms ||
                           scheme.strategy == CarvingStrategy::antiprisms ||
                           scheme.strategy == CarvingStrategy::pyramids ||
                           scheme.strategy == CarvingStrategy::bipyramids;
    if (c.empty()) return network;
    const bool any_positive = std::any_of(c.begin(), c.end(), [](long long v) { return v > 0; });
    if (polyhedra || any_positive) {
        // Polyhedra need rings that share atoms: without a positive entry their neighbour lists
        // stay empty, even if c holds 0 or negative entries. Other strategies go on to the passes
        // below.
        if (!any_positive) return network;
        connect_overlapping_rings(network.rings, c, budget);
    }
    if (contains(c, 0)) connect_adjacent_rings(net, network.rings, budget);
    if (*std::min_element(c.begin(), c.end()) < 0) connect_distant_rings(net, network, c, budget);
    return network;
}

}  // namespace kv

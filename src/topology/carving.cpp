/*
 * Cuts sections, which are lists of atoms, out of a bond network by the strategy of a scheme.
 * carve completes the scheme and connects the atoms; chains and dendrites use that network as it
 * is, while the other strategies prune it, find its rings and, except for plain rings, connect
 * those rings. The carve routines build candidates as positions in the network, test them against
 * the scheme and pass them to a SectionCollector, which turns them into atoms and remembers their
 * shapes. One KnifeBudget is shared by every stage, so work and memory spent early count against
 * the later stages.
 */
#include "topology/carving.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <numeric>
#include <optional>
#include <set>

namespace kv {

namespace {

// Two section shapes whose signatures differ by less than this (A^2) are the same shape.
constexpr double SECTION_ID_TOLERANCE = 1e-4;
// Cages: rounds of growth, default sizes, and the tolerance of the side planes.
constexpr int MAX_CAGE_ROUNDS = 120;
// The size limits for cages count atoms and apply where the scheme leaves n_min or n_max out.
constexpr long long DEFAULT_CAGE_N_MIN = 3;
constexpr long long DEFAULT_CAGE_N_MAX = 120;
// Ring positions this close to a plane count as lying on it, so rounding does not decide on which
// side of a face a ring falls.
constexpr double PLANE_TOLERANCE = 1e-4;
// Counts atoms, not rings, and applies when the scheme has no n_min.
constexpr long long DEFAULT_CONNECTED_RINGS_N_MIN = 4;
// A walk around an atom through its rings gives up after this many moves.
constexpr int MAX_RING_SEQUENCE_MOVES = 10;
// Prisms: the second base lies this far from the first at least, and nearly parallel to it.
constexpr double MIN_BASE_DISTANCE = 0.5;
// Compared with the absolute dot product of the two normals; for unit normals 0.7 allows a tilt of
// about 45 degrees.
constexpr double MIN_BASE_PARALLELISM = 0.7;

// The sections one strategy accepts, each of a shape not accepted before.
struct SectionCollector {
    const BondNetwork& net;
    KnifeBudget& budget;
    Sections sections;
    // Signatures of the accepted sections, sorted for finding a close one quickly.
    std::multiset<double> size_ids;

    // The section's shape signature, or 0 when a section of that shape was accepted already.
    double get_size_id(const std::vector<int>& vertices) const {
        // Take a new signature of 12.0: the window runs from 11.9998 to 12.0002. A stored 12.00005
        // is a match and gives 0, while a stored 12.00015 is inside the window but too far off, so
        // the search goes on.
        const double id = get_total_squared_size(net.carts_of(vertices));
        // The window is wider than the tolerance so that rounding cannot hide a match from it.
        for (auto it = size_ids.lower_bound(id - 2 * SECTION_ID_TOLERANCE);
             it != size_ids.end() && *it <= id + 2 * SECTION_ID_TOLERANCE; ++it)
            if (std::abs(*it - id) < SECTION_ID_TOLERANCE) return 0.0;
        // The signature is not stored yet, so a candidate that fails a later test does not block
        // others of its shape; accept stores it. A NaN signature ends the loop at once and comes
        // back as NaN, which differs from 0.0 and so counts as a new shape.
        return id;
    }

    void accept(const std::vector<int>& vertices, double size_id) {
        // The bytes are charged before the copy is made and are not given back here, as the
        // sections outlive the routine that collects them.
        budget.hold(kept_list_bytes(vertices.size(), sizeof(AtomPtr)) + KEPT_LIST_OVERHEAD_BYTES);
        std::vector<AtomPtr> section;
        section.reserve(vertices.size());
        for (int v : vertices) section.push_back(net.atoms[v]);
        sections.push_back(std::move(section));
        // No signature is close to a NaN one, as no comparison with NaN holds.
        if (!std::isnan(size_id)) size_ids.insert(size_id);
    }
};

// Puts a path into a set of results, holding its bytes while the set lives.
void keep_result(std::set<Path>& results, HeldBytes& held, Path path) {
    // The length is read first because the path is moved from in the next statement. A path
    // already in the set adds no bytes.
    const size_t n = path.size();
    if (results.insert(std::move(path)).second) held.add(kept_list_bytes(n));
}

// Every atom has a number of bonds within the section that is one of the connectivities, and
// each connectivity occurs as often as connectivity_counts says.
bool check_connectivity(const BondNetwork& net, const CarvingScheme& scheme,
                        const std::vector<int>& vertices) {
    // A scheme without connectivities sets no condition. As an example, a square pyramid fits
    // connectivities {3, 4} with counts {4, 1}: each base atom has two bonds in the base and one
    // to the tip, and the tip has four, so `found` ends as {4, 1}.
    if (!scheme.connectivities) return true;
    const std::vector<long long>& c = *scheme.connectivities;
    std::vector<long long> found(c.size(), 0);
    for (int a : vertices) {
        long long n = 0;
        // Bonds to atoms outside the section do not count, so an atom with six bonds in the
        // network may still have three here.
        for (int b : vertices) n += net.bonded(a, b) ? 1 : 0;
        const auto it = std::find(c.begin(), c.end(), n);
        if (it == c.end()) return false;
        ++found[static_cast<size_t>(it - c.begin())];
    }
    if (!scheme.connectivity_counts) return true;
    const std::vector<long long>& counts = *scheme.connectivity_counts;
    // Counts and connectivities are matched by position, over the length of the shorter list.
    for (size_t i = 0; i < c.size() && i < counts.size(); ++i)
        if (found[i] != counts[i]) return false;
    return true;
}

// Each ring size occurs among the rings as often as ring_counts says. Rings are given as
// positions in `pool`, whose neighbour lists are positions in it too.
bool check_ring_size_counts(const CarvingScheme& scheme, const std::vector<Ring>& pool,
                            const std::vector<int>& ring_ids) {
    if (!scheme.ring_counts) return true;
    const std::vector<long long>& sizes = entries_or_empty(scheme.ring_sizes);
    const std::vector<long long>& counts = *scheme.ring_counts;
    // With ring_sizes {4, 6} and ring_counts {6, 8}, the rings must include six of four atoms and
    // eight of six atoms, as in a truncated octahedron. Rings of a size that is not listed are not
    // counted and do not fail the test.
    for (size_t i = 0; i < counts.size() && i < sizes.size(); ++i) {
        const auto n = std::count_if(ring_ids.begin(), ring_ids.end(), [&](int r) {
            return static_cast<long long>(pool[r].atoms.size()) == sizes[i];
        });
        if (n != counts[i]) return false;
    }
    return true;
}

// Every atom lies on some of the rings, and going round it from ring to neighbouring ring closes
// after a number of rings that is a connectivity; the distinct sequences of ring sizes around
// the atoms (each in its least rotation) number n_ring_sequences.
bool check_coverage_and_ring_sequences(const CarvingScheme& scheme,
                                       const std::vector<int>& vertices,
                                       const std::vector<Ring>& pool,
                                       const std::vector<int>& ring_ids) {
    const std::vector<long long>& c = entries_or_empty(scheme.connectivities);
    std::set<std::vector<long long>> canonical;
    for (int a : vertices) {
        std::vector<int> around;
        for (int r : ring_ids)
            if (std::find(pool[r].atoms.begin(), pool[r].atoms.end(), a) != pool[r].atoms.end())
                around.push_back(r);
        if (around.empty()) return false;
        // The first ring next to r that also holds this atom, leaving out one ring, or -1. Leaving
        // out the ring just come from keeps the walk below from turning back.
        const auto first_neighbour = [&](int r, int not_this) {
            for (int n : pool[r].neighbors)
                if (n != not_this && std::find(around.begin(), around.end(), n) != around.end())
                    return n;
            return -1;
        };
        std::vector<long long> sequence;
        // Two rings are handled apart because the walk cannot close on them: each has only the
        // other as a neighbour at this atom, and that one is left out as the ring come from.
        if (around.size() == 2) {
            if (!contains(c, 2)) return false;
            sequence = {static_cast<long long>(pool[around[0]].atoms.size()),
                        static_cast<long long>(pool[around[1]].atoms.size())};
        } else {
            const int start = around.front();
            // A neighbour of the start ring is taken as the ring come from, so the walk leaves on
            // another side. At a cube corner with faces A, B and C, start A and previous B, it
            // goes A, C, B and back to A, giving the sizes 4, 4, 4.
            int previous = first_neighbour(start, -1);
            // An atom on a single ring has no neighbouring ring and fails here, so an open edge of
            // the section is refused.
            if (previous < 0) return false;
            int current = start;
            int moves = 0;
            do {
                sequence.push_back(static_cast<long long>(pool[current].atoms.size()));
                const int next = first_neighbour(current, previous);
                // The walk fails when it meets a dead end. The move limit also stops one that
                // circles among later rings without coming back to the start; a closed sequence of
                // ten rings still passes.
                if (next < 0 || ++moves > MAX_RING_SEQUENCE_MOVES) return false;
                previous = current;
                current = next;
            } while (current != start);
        }
        if (!contains(c, static_cast<long long>(sequence.size()))) return false;
        std::vector<long long> best;
        // Rotations are compared as numbers whose first entry is the lowest decimal digit. For the
        // sizes {4, 6, 6} the rotations give 664, 646 and 466, so {6, 6, 4} is kept, whichever
        // ring the walk began with.
        double best_value = INFINITY;
        const size_t n = sequence.size();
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
    if (!scheme.n_ring_sequences) return true;
    // In a truncated octahedron each atom lies on one ring of four and two of six, so the set
    // holds one sequence and n_ring_sequences must be 1.
    return static_cast<long long>(canonical.size()) == *scheme.n_ring_sequences;
}

// No ring other than the given ones lies wholly within the section.
bool check_secondary_rings(const RingSet& rings, const std::vector<int>& vertices,
                           const std::vector<int>& ring_ids) {
    const std::set<int> members(vertices.begin(), vertices.end());
    std::set<int> candidates;
    // A ring within the section passes through its atoms, so the rings listed for these atoms are
    // enough and the whole ring list need not be searched.
    for (int a : vertices)
        for (int r : rings.rings_of_atom[a]) candidates.insert(r);
    for (int r : candidates) {
        if (std::find(ring_ids.begin(), ring_ids.end(), r) != ring_ids.end()) continue;
        bool inside = true;
        for (int a : rings.rings[r].atoms) inside &= members.count(a) > 0;
        if (inside) return false;
    }
    return true;
}

// The atoms of the rings and of the bridges between them, when every ring has a number of ring
// neighbours among them that is in `connectivities`; none otherwise.
std::vector<int> get_vertices_if_valid(const BondNetwork& net, const RingNetwork& network,
                                       const std::vector<int>& ring_ids,
                                       const std::vector<long long>& connectivities) {
    const RingSet& rings = network.rings;
    std::map<int, long long> partners;
    std::vector<std::pair<int, int>> keys;
    // Each pair of neighbouring rings is met once and adds a partner to both. Three rings in a row
    // get 1, 2 and 1 partners, which suits {1, 2}; three rings that all touch get 2 each, which
    // suits {2}.
    for (size_t i = 0; i < ring_ids.size(); ++i)
        for (size_t j = i + 1; j < ring_ids.size(); ++j) {
            const auto& n = rings.rings[ring_ids[i]].neighbors;
            if (std::find(n.begin(), n.end(), ring_ids[j]) == n.end()) continue;
            // Keys have the lower ring position first, so one pair gives the same key whichever
            // order its rings have in the list.
            keys.push_back(
                {std::min(ring_ids[i], ring_ids[j]), std::max(ring_ids[i], ring_ids[j])});
            ++partners[ring_ids[i]];
            ++partners[ring_ids[j]];
        }
    // A ring without partners reads as 0 here. The empty result stands for a failed test, which
    // carve_connected_rings checks before it uses the atoms.
    for (int r : ring_ids)
        if (!contains(connectivities, partners[r])) return {};
    std::set<int> vertices;
    for (int r : ring_ids)
        vertices.insert(rings.rings[r].atoms.begin(), rings.rings[r].atoms.end());
    for (const auto& key : keys)
        if (const auto it = network.bridges.find(key); it != network.bridges.end())
            vertices.insert(it->second.begin(), it->second.end());
    return net.sorted_by_index({vertices.begin(), vertices.end()});
}

// The rings of a cage's atoms, large ones included, joined by the scheme's ring connections
// (rings sharing two atoms by default), as positions in the returned list.
std::vector<Ring> retrofit_large_rings(const BondNetwork& net, const CarvingScheme& scheme,
                                       const std::vector<int>& cage_atoms, KnifeBudget& budget) {
    // Maps network positions to positions within the cage. The graph built from it drops bonds
    // that leave the cage, so the ring search cannot run through outside atoms.
    std::map<int, int> local;
    for (int i = 0; i < static_cast<int>(cage_atoms.size()); ++i) local[cage_atoms[i]] = i;
    Graph graph(cage_atoms.size());
    for (int i = 0; i < static_cast<int>(cage_atoms.size()); ++i)
        for (int b : net.bonds[cage_atoms[i]])
            if (const auto it = local.find(b); it != local.end()) graph[i].push_back(it->second);
    std::vector<int> targets;
    for (long long s : entries_or_empty(scheme.ring_sizes)) targets.push_back(static_cast<int>(s));
    std::vector<int> starts(cage_atoms.size());
    std::iota(starts.begin(), starts.end(), 0);
    std::vector<AtomPtr> cage;
    for (int a : cage_atoms) cage.push_back(net.atoms[a]);
    std::vector<Ring> rings;
    HeldBytes held(budget);
    // Each atom of the cage serves as a start, and the paths found are cage positions, so they are
    // translated back to network positions below.
    const std::vector<Path> found =
        find_rings(graph, cage, starts, get_max_ring_size(scheme), targets, budget);
    for (const Path& path : found) {
        Path ring;
        for (int i : path) ring.push_back(cage_atoms[i]);
        ring = net.sorted_by_index(ring);
        if (!check_internal_connectivity(net, ring)) continue;
        held.add(static_cast<long long>(sizeof(Ring)) + kept_list_bytes(ring.size()));
        Ring r;
        // These rings have no place in the network's RingSet; their neighbour lists hold positions
        // in the list returned here.
        r.index = -1;
        r.atoms = ring;
        rings.push_back(std::move(r));
    }
    const std::vector<long long> c =
        scheme.ring_connections ? *scheme.ring_connections : std::vector<long long>{2};
    for (size_t i = 0; i < rings.size(); ++i)
        for (size_t j = i + 1; j < rings.size(); ++j) {
            // Each pair of rings costs one operation, as the number of pairs grows with the square
            // of the number of rings.
            budget.spend();
            if (!contains(c, static_cast<long long>(count_shared(rings[i].atoms, rings[j].atoms))))
                continue;
            held.add(2 * sizeof(int));
            rings[i].neighbors.push_back(static_cast<int>(j));
            rings[j].neighbors.push_back(static_cast<int>(i));
        }
    return rings;
}

}  // namespace

// Walks bonds from the start atoms, collects the atom sets of the right length, and then accepts
// one chain per shape. A scheme with neither limit asks for single atoms.
Sections carve_chains(const BondNetwork& net, const CarvingScheme& scheme, KnifeBudget& budget) {
    SectionCollector out{net, budget, {}, {}};
    const long long n_min = scheme.n_min.value_or(1), n_max = scheme.n_max.value_or(1);
    if (n_max < 1) return {};
    std::set<Path> results;
    HeldBytes results_bytes(budget);
    std::vector<char> forbidden(net.atoms.size(), 0);
    for (int start : get_start_atoms(net, 0)) {
        walk_paths(
            net.bonds, start, static_cast<size_t>(n_max), forbidden, budget,
            [&](const Path& path, int candidate) {
                // A candidate bonded to an earlier atom of the path is refused, as it would close
                // a ring: with the path A, B, C, an atom bonded to both C and A cannot follow.
                for (int m : net.bonds[candidate])
                    if (m != path.back() && std::find(path.begin(), path.end(), m) != path.end())
                        return false;
                return true;
            },
            [&](const Path& path) {
                const auto n = static_cast<long long>(path.size());
                // The walk also visits each shorter path on its way, so n_min is tested here.
                // Sorting makes the set compare chains by their atoms and not by the order walked.
                if (n >= n_min && n <= n_max)
                    keep_result(results, results_bytes, net.sorted_by_index(path));
            });
        forbidden[start] = 1;
    }
    // The set gives the chains out in order of their positions, so which of several chains of one
    // shape is accepted does not depend on the order in which they were found.
    for (const Path& chain : results) {
        budget.spend();
        const double id = out.get_size_id(chain);
        if (id != 0.0) out.accept(chain, id);
    }
    // The move is spelled out because a member of a local object is not moved by a plain return;
    // without it the lists would be copied.
    return std::move(out.sections);
}

Sections carve_dendrites(const BondNetwork& net, const CarvingScheme& scheme, KnifeBudget& budget) {
    SectionCollector out{net, budget, {}, {}};
    const std::vector<long long>& c = entries_or_empty(scheme.connectivities);
    const std::vector<long long>& counts = entries_or_empty(scheme.connectivity_counts);
    // Each connectivity needs its own count, as the counts add up to the size of the dendrite;
    // lists of different lengths give no sections.
    if (c.empty() || counts.size() != c.size()) return {};
    // For connectivities {1, 4} with counts {4, 1} the largest is 4 and the target is 5 atoms:
    // growth starts from atoms with at least four bonds and adds four neighbours.
    const long long required = *std::max_element(c.begin(), c.end());
    const long long target = std::accumulate(counts.begin(), counts.end(), 0LL);
    if (target < 1) return {};
    std::set<Path> results;
    HeldBytes results_bytes(budget);
    for (int start : get_start_atoms(net, static_cast<size_t>(std::max(required, 0LL)))) {
        // Member sets grown depth first: a set grows by a neighbour of one member that is not a
        // member and touches no other member; a set already recorded is not grown again.
        std::vector<Path> stack{{start}};
        HeldBytes stack_bytes(budget);
        stack_bytes.add(kept_list_bytes(1));
        while (!stack.empty()) {
            Path members = std::move(stack.back());
            stack.pop_back();
            // The bytes of a set leave the stack's account when it is popped; keep_result charges
            // the recorded copy separately.
            stack_bytes.remove(kept_list_bytes(members.size()));
            budget.spend();
            Path sorted = net.sorted_by_index(members);
            // The same atoms can be reached in different orders, for example centre, A, B and
            // centre, B, A. Sorting makes these equal, so their growth is followed once.
            if (results.count(sorted)) continue;
            keep_result(results, results_bytes, std::move(sorted));
            if (static_cast<long long>(members.size()) >= target) continue;
            std::vector<Path> grown;
            for (int m : members)
                for (int n : net.bonds[m]) {
                    // Looking through the members takes longer the larger the set is, so the
                    // charge is the number of members and not 1.
                    budget.spend(static_cast<long long>(members.size()));
                    if (std::find(members.begin(), members.end(), n) != members.end()) continue;
                    bool touches_other = false;
                    for (int o : net.bonds[n])
                        touches_other |=
                            o != m && std::find(members.begin(), members.end(), o) != members.end();
                    if (touches_other) continue;
                    Path next = members;
                    next.push_back(n);
                    stack_bytes.add(kept_list_bytes(next.size()));
                    grown.push_back(std::move(next));
                }
            // Pushed in reverse, so that the set grown first is on top of the stack and is taken
            // next.
            stack.insert(stack.end(), grown.rbegin(), grown.rend());
        }
    }
    for (const Path& dendrite : results) {
        budget.check_stop();
        const double id = out.get_size_id(dendrite);
        // The results also hold the smaller sets passed through on the way. Their atoms are fewer
        // than the counts add up to, so check_connectivity refuses them.
        if (id != 0.0 && check_connectivity(net, scheme, dendrite)) out.accept(dendrite, id);
    }
    return std::move(out.sections);
}

Sections carve_rings(const BondNetwork& net, const RingSet& rings, KnifeBudget& budget) {
    SectionCollector out{net, budget, {}, {}};
    // The rings are already grouped by signature, so the first of each group is taken and
    // get_size_id is not needed.
    for (const auto& [id, list] : rings.by_id) {
        if (list.empty()) continue;
        out.accept(rings.rings[list.front()].atoms, id);
    }
    return std::move(out.sections);
}

// For each base ring in the unit cell, gathers the neighbouring triangles by the atom they have
// off the base. An atom with a full and convex set of triangles is a tip; tips then make one
// pyramid each or, as a pair, a bipyramid.
Sections carve_pyramids(const BondNetwork& net, const RingNetwork& network,
                        const CarvingScheme& scheme, KnifeBudget& budget) {
    SectionCollector out{net, budget, {}, {}};
    const RingSet& rings = network.rings;
    const std::vector<long long>& bases = entries_or_empty(scheme.ring_sizes);
    const bool bipyramids = scheme.strategy == CarvingStrategy::bipyramids;
    for (int b : generate_unique_rings_in_unit_cell(rings)) {
        budget.check_stop();
        const Ring& base = rings.rings[b];
        if (!contains(bases, static_cast<long long>(base.atoms.size()))) continue;
        std::vector<std::pair<int, std::vector<int>>> by_tip;
        for (int t : base.neighbors) {
            const Ring& triangle = rings.rings[t];
            if (triangle.atoms.size() != 3) continue;
            int tip = -1;
            for (int a : triangle.atoms)
                if (std::find(base.atoms.begin(), base.atoms.end(), a) == base.atoms.end()) {
                    tip = a;
                    break;
                }
            // A triangle whose atoms all belong to the base has no tip to offer.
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
            // A closed pyramid has one triangle per base edge, so a base of four atoms needs
            // exactly four triangles at the same tip.
            if (triangles.size() != base.atoms.size()) continue;
            bool convex = true;
            // The plane of each triangle must have the other triangles on one side; finding some
            // above and some below means the surface is dented. A position exactly on the plane
            // counts as below.
            for (int t1 : triangles) {
                bool above = false, below = false;
                for (int t2 : triangles) {
                    if (t2 == t1) continue;
                    (dot(rings.rings[t2].vec_cart, rings.rings[t1].normal) >
                             rings.rings[t1].normal_d
                         ? above
                         : below) = true;
                }
                convex &= !(above && below);
            }
            if (convex) tips.push_back(tip);
        }
        if (bipyramids) {
            // Exactly two tips are needed, one fewer or one more gives nothing. A base of four
            // then makes an octahedron of 2 + 4 = 6 atoms.
            if (tips.size() != 2) continue;
            std::vector<int> section{tips[0], tips[1]};
            section.insert(section.end(), base.atoms.begin(), base.atoms.end());
            const double id = out.get_size_id(section);
            if (id != 0.0) out.accept(section, id);
        } else {
            for (int tip : tips) {
                // Each tip makes its own section, so a base of four with two tips gives two
                // candidates of five atoms. If both have the same shape, the second gets signature
                // 0 and is dropped.
                std::vector<int> section = base.atoms;
                section.push_back(tip);
                const double id = out.get_size_id(section);
                if (id != 0.0) out.accept(section, id);
            }
        }
    }
    return std::move(out.sections);
}

// Pairs a base ring in the unit cell with an equal-sized ring opposite it and looks for the side
// faces between them: squares for prisms, triangles for antiprisms.
Sections carve_prisms(const BondNetwork& net, const RingNetwork& network,
                      const CarvingScheme& scheme, KnifeBudget& budget) {
    SectionCollector out{net, budget, {}, {}};
    const RingSet& rings = network.rings;
    const size_t face_size = scheme.strategy == CarvingStrategy::prisms ? 4 : 3;
    const std::vector<long long>& bases = entries_or_empty(scheme.ring_sizes);
    for (int b1 : generate_unique_rings_in_unit_cell(rings)) {
        const Ring& r1 = rings.rings[b1];
        const size_t n = r1.atoms.size();
        if (!contains(bases, static_cast<long long>(n))) continue;
        // The second base is sought among the rings of every cell copy, since a prism may reach
        // out of the unit cell.
        for (int b2 = 0; b2 < static_cast<int>(rings.rings.size()); ++b2) {
            budget.spend();
            const Ring& r2 = rings.rings[b2];
            if (b2 == b1 || r2.atoms.size() != n) continue;
            const double d = get_distance(r1.vec_cart, r2.vec_cart);
            // The upper limit is the longest bond the network can have, twice the largest radius:
            // with 1.6 the distance must lie between 0.5 and 3.2. A NaN distance fails the test as
            // well.
            if (!(d > MIN_BASE_DISTANCE && d < 2.0 * net.largest_atom_radius)) continue;
            if (std::find(r1.neighbors.begin(), r1.neighbors.end(), b2) != r1.neighbors.end())
                continue;
            // The sign is dropped because the normals of two parallel rings may point in opposite
            // directions.
            if (std::abs(dot(r1.normal, r2.normal)) < MIN_BASE_PARALLELISM) continue;
            std::vector<int> faces;
            for (int f : r1.neighbors) {
                const Ring& face = rings.rings[f];
                if (face.atoms.size() != face_size) continue;
                if (std::find(r2.neighbors.begin(), r2.neighbors.end(), f) == r2.neighbors.end())
                    continue;
                // The face may have no atom off the two bases. A square passes with 2 + 2 shared
                // atoms, and a triangle with 2 + 1.
                if (count_shared(face.atoms, r1.atoms) + count_shared(face.atoms, r2.atoms) !=
                    face_size)
                    continue;
                faces.push_back(f);
            }
            // A cube, with n = 4, needs four squares. An octahedron seen as an antiprism has n = 3
            // and needs six triangles, three resting on each base.
            if (faces.size() != (face_size == 4 ? n : 2 * n)) continue;
            std::set<int> all(r1.atoms.begin(), r1.atoms.end());
            all.insert(r2.atoms.begin(), r2.atoms.end());
            for (int f : faces)
                all.insert(rings.rings[f].atoms.begin(), rings.rings[f].atoms.end());
            // Two bases with an atom in common do not have 2n different atoms between them, so
            // they are refused here unless a face brings in another; check_connectivity follows as
            // a further test.
            if (all.size() != 2 * n) continue;
            const std::vector<int> section = net.sorted_by_index({all.begin(), all.end()});
            const double id = out.get_size_id(section);
            if (id != 0.0 && check_connectivity(net, scheme, section)) out.accept(section, id);
        }
    }
    return std::move(out.sections);
}

// Grows a cage from each start ring, once on either side of its plane. Each round adds the
// connected ring that shares the most atoms with the cage and then drops the rings behind the new
// face, which keeps the cage convex. A cube starts with 4 atoms, goes to 6, 7 and 8, and gains its
// last two faces without new atoms.
Sections carve_cages(const BondNetwork& net, const RingNetwork& network,
                     const CarvingScheme& scheme, KnifeBudget& budget) {
    SectionCollector out{net, budget, {}, {}};
    const RingSet& rings = network.rings;
    const long long n_min = scheme.n_min.value_or(DEFAULT_CAGE_N_MIN);
    const long long n_max = scheme.n_max.value_or(DEFAULT_CAGE_N_MAX);
    const std::vector<long long>& sizes = entries_or_empty(scheme.ring_sizes);
    // When a listed size is above 8, the rings used for the final tests are searched anew among
    // the cage's atoms.
    const bool large_rings = !sizes.empty() && *std::max_element(sizes.begin(), sizes.end()) > 8;
    for (int s : generate_unique_rings_in_unit_cell(rings)) {
        budget.check_stop();
        const Ring& start = rings.rings[s];
        std::vector<int> above, below;
        for (int r = 0; r < static_cast<int>(rings.rings.size()); ++r) {
            bool near = true;
            // Limits the search to rings within about one cell length of the start along each
            // axis; the factor 0.999 leaves room for rounding at exactly one cell.
            for (int c = 0; c < 3; ++c)
                near &= 0.999 * std::abs(rings.rings[r].vec_fract[c] - start.vec_fract[c]) <= 1.0;
            if (!near) continue;
            const double h = dot(rings.rings[r].vec_cart, start.normal);
            // Rings in the plane of the start ring go into neither list, so they cannot become
            // faces of a cage on either side.
            if (h > start.normal_d + PLANE_TOLERANCE) above.push_back(r);
            if (h < start.normal_d - PLANE_TOLERANCE) below.push_back(r);
        }
        for (int side = 0; side < 2; ++side) {
            std::vector<int> eligible = side == 0 ? above : below;
            // n_s points into the half space in which this cage grows.
            const Vec n_s = side == 0 ? start.normal : scale(start.normal, -1.0);
            const double d_s = dot(start.vec_cart, n_s);
            std::set<int> cage_atoms(start.atoms.begin(), start.atoms.end());
            std::vector<int> cage_rings{s};
            std::set<int> connected(start.neighbors.begin(), start.neighbors.end());
            // Sorted by distance from the start ring so that, among rings sharing equally many
            // atoms, the nearest wins: the search below replaces its choice only for a larger
            // count.
            std::stable_sort(eligible.begin(), eligible.end(), [&](int a, int b) {
                return get_squared_distance(rings.rings[a].vec_cart, start.vec_cart) <
                       get_squared_distance(rings.rings[b].vec_cart, start.vec_cart);
            });
            bool too_large = false;
            for (int round = 0; round < MAX_CAGE_ROUNDS; ++round) {
                int best = -1;
                size_t best_shared = 0;
                for (int r : eligible) {
                    budget.spend();
                    // A ring must neighbour one already in the cage; sharing atoms alone is not
                    // enough.
                    if (!connected.count(r)) continue;
                    size_t shared = 0;
                    for (int a : rings.rings[r].atoms) shared += cage_atoms.count(a);
                    if (shared > best_shared) {
                        best = r;
                        best_shared = shared;
                    }
                }
                if (best < 0) break;
                cage_atoms.insert(rings.rings[best].atoms.begin(), rings.rings[best].atoms.end());
                if (static_cast<long long>(cage_atoms.size()) > n_max) {
                    too_large = true;
                    break;
                }
                // At the upper limit no atom may be added, so the remaining faces are those
                // eligible rings whose atoms are all in the cage. The ring just chosen is among
                // them, as it has not been erased from the list yet.
                if (static_cast<long long>(cage_atoms.size()) == n_max) {
                    for (int r : eligible) {
                        bool inside = true;
                        for (int a : rings.rings[r].atoms) inside &= cage_atoms.count(a) > 0;
                        if (inside) cage_rings.push_back(r);
                    }
                    break;
                }
                cage_rings.push_back(best);
                connected.insert(rings.rings[best].neighbors.begin(),
                                 rings.rings[best].neighbors.end());
                const Ring& b = rings.rings[best];
                // The normal is turned to point from the new face towards the start ring, that is,
                // into the cage. For a face lying in the start plane that comparison is settled by
                // rounding, so an opposite normal there is turned to agree with n_s.
                Vec n_b = b.normal;
                if ((dot(n_b, n_s) < -0.99999 &&
                     std::abs(dot(n_s, b.vec_cart) - d_s) < PLANE_TOLERANCE) ||
                    dot(n_b, start.vec_cart) < dot(n_b, b.vec_cart))
                    n_b = scale(n_b, -1.0);
                const double level = dot(b.vec_cart, n_b) - PLANE_TOLERANCE;
                // Drops the chosen ring and those on or beyond its plane by more than the
                // tolerance, as a later face out there would make the cage concave.
                std::erase_if(eligible, [&](int r) {
                    return r == best || !(dot(rings.rings[r].vec_cart, n_b) > level);
                });
            }
            const auto n_atoms = static_cast<long long>(cage_atoms.size());
            if (too_large || n_atoms < n_min || n_atoms > n_max) continue;
            const std::vector<int> section =
                net.sorted_by_index({cage_atoms.begin(), cage_atoms.end()});
            // The signature is compared before the costlier ring tests, but stored only if the
            // cage passes them, so a failed cage does not hide a later one.
            const double id = out.get_size_id(section);
            if (id == 0.0 || !check_connectivity(net, scheme, section)) continue;
            std::vector<Ring> retrofitted;
            std::vector<int> ring_ids = cage_rings;
            if (large_rings) {
                retrofitted = retrofit_large_rings(net, scheme, section, budget);
                ring_ids.resize(retrofitted.size());
                std::iota(ring_ids.begin(), ring_ids.end(), 0);
            }
            // Ring ids are positions in the matching pool: the network's rings, or 0 to size - 1
            // in the list searched anew. Mixing the two would test the wrong rings.
            const std::vector<Ring>& pool = large_rings ? retrofitted : rings.rings;
            if (check_ring_size_counts(scheme, pool, ring_ids) &&
                check_coverage_and_ring_sequences(scheme, section, pool, ring_ids))
                out.accept(section, id);
        }
    }
    return std::move(out.sections);
}

// Walks the graph of neighbouring rings to collect sets of rings, open or closed by strategy, then
// tests the ring sizes, the links between the rings, the atoms and any extra rings.
Sections carve_connected_rings(const BondNetwork& net, const RingNetwork& network,
                               const CarvingScheme& scheme, KnifeBudget& budget) {
    SectionCollector out{net, budget, {}, {}};
    const RingSet& rings = network.rings;
    const bool chains = scheme.strategy == CarvingStrategy::chains_of_rings;
    // An open chain has end rings with one neighbour and inner rings with two; in a closed one
    // each ring has two.
    const std::vector<long long> ring_connectivities =
        chains ? std::vector<long long>{1, 2} : std::vector<long long>{2};
    const long long n_min = scheme.n_min.value_or(DEFAULT_CONNECTED_RINGS_N_MIN);
    const std::optional<long long> n_max = scheme.n_max;
    const std::vector<long long>& counts = entries_or_empty(scheme.ring_counts);
    // The ring counts add up to the number of rings to walk: counts {2, 2} give paths of at most
    // four rings.
    const long long length = std::accumulate(counts.begin(), counts.end(), 0LL);
    if (length < 1) return {};
    Graph ring_graph(rings.rings.size());
    for (size_t r = 0; r < rings.rings.size(); ++r) ring_graph[r] = rings.rings[r].neighbors;
    std::set<Path> results;
    HeldBytes results_bytes(budget);
    std::vector<char> forbidden(rings.rings.size(), 0);
    const bool central_only = rings.rings.size() > FEW_RINGS;
    const auto ring_adjacent = [&](int a, int b) {
        return std::find(ring_graph[a].begin(), ring_graph[a].end(), b) != ring_graph[a].end();
    };
    for (const auto& [id, list] : rings.by_id)
        for (int r : list) {
            if (central_only && !rings.is_central_copy(rings.rings[r])) continue;
            if (forbidden[r]) continue;
            if (chains) {
                walk_paths(
                    ring_graph, r, static_cast<size_t>(length), forbidden, budget,
                    [&](const Path& path, int candidate) {
                        // As for chains of atoms, a ring that neighbours an earlier one in the
                        // path is refused, so the chain has no short cuts.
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
                        keep_result(results, results_bytes, std::move(sorted));
                    });
            } else {
                // Any step is allowed here. A short cut shows up later in get_vertices_if_valid,
                // where a ring with three partners fails the connectivity of 2.
                walk_paths(
                    ring_graph, r, static_cast<size_t>(length), forbidden, budget,
                    [](const Path&, int) { return true; },
                    [&](const Path& path) {
                        // A path counts when its last ring neighbours the first. A closed set is
                        // walked in both directions, r, b, c and r, c, b, and sorting makes them
                        // one. Shorter closed paths are recorded too and left to the tests below.
                        if (path.size() < 2 || !ring_adjacent(path.back(), r)) return;
                        Path sorted = path;
                        std::sort(sorted.begin(), sorted.end());
                        keep_result(results, results_bytes, std::move(sorted));
                    });
            }
            forbidden[r] = 1;
        }
    for (const Path& result : results) {
        budget.spend();
        if (!check_ring_size_counts(scheme, rings.rings, result)) continue;
        const std::vector<int> vertices =
            get_vertices_if_valid(net, network, result, ring_connectivities);
        const auto n = static_cast<long long>(vertices.size());
        // An empty list means that the links between the rings did not fit. Without n_max the size
        // has no upper limit.
        if (vertices.empty() || n < n_min || (n_max && n > *n_max)) continue;
        const double id = out.get_size_id(vertices);
        if (id == 0.0 || !check_connectivity(net, scheme, vertices) ||
            !check_secondary_rings(rings, vertices, result))
            continue;
        out.accept(vertices, id);
    }
    return std::move(out.sections);
}

// Fills in what the shape itself fixes, overriding the scheme: a prism atom has two bonds in its
// base and one across, hence 3, and an antiprism atom two and two, hence 4. For cages the ring
// connections are just a default, so given ones stay.
CarvingScheme complete_strategies(CarvingScheme scheme) {
    switch (scheme.strategy) {
        case CarvingStrategy::antiprisms:
            scheme.connectivities = std::vector<long long>{4};
            scheme.ring_connections = std::vector<long long>{1, 2};
            break;
        case CarvingStrategy::prisms:
            scheme.connectivities = std::vector<long long>{3};
            scheme.ring_connections = std::vector<long long>{2};
            break;
        case CarvingStrategy::pyramids:
        case CarvingStrategy::bipyramids:
            scheme.ring_connections = std::vector<long long>{2};
            break;
        case CarvingStrategy::cages:
            if (!scheme.ring_connections) scheme.ring_connections = std::vector<long long>{2};
            break;
        default:
            break;
    }
    return scheme;
}

Sections carve(std::vector<AtomPtr> atoms, std::array<int, 3> cell_extensions,
               const CarvingScheme& given, double smallest_cell_size, int n_subcells,
               const KnifeLimits& limits) {
    KnifeBudget budget(limits);
    const CarvingScheme scheme = complete_strategies(given);
    BondNetwork bonded = connect_atom_network(std::move(atoms), cell_extensions, smallest_cell_size,
                                              n_subcells, budget);
    // These two run before the pruning, because the end atoms of a chain or dendrite have a single
    // bond and would be removed by a least connectivity of 2.
    if (scheme.strategy == CarvingStrategy::chains) return carve_chains(bonded, scheme, budget);
    if (scheme.strategy == CarvingStrategy::dendrites)
        return carve_dendrites(bonded, scheme, budget);
    const std::vector<long long>& c = entries_or_empty(scheme.connectivities);
    // Without connectivities the limit is 2, as an atom with fewer bonds cannot be part of a ring.
    const long long least = c.empty() ? 2 : *std::min_element(c.begin(), c.end());
    const BondNetwork net = remove_low_connectivity(std::move(bonded), least, budget);
    if (net.all_removed()) return {};
    RingSet rings = construct_rings(net, scheme, budget);
    // Plain rings are complete at this point, so the work of connecting them is spared.
    if (scheme.strategy == CarvingStrategy::rings) return carve_rings(net, rings, budget);
    const RingNetwork network = connect_rings(net, std::move(rings), scheme, budget);
    switch (scheme.strategy) {
        case CarvingStrategy::cages:
            return carve_cages(net, network, scheme, budget);
        case CarvingStrategy::chains_of_rings:
        case CarvingStrategy::rings_of_rings:
            return carve_connected_rings(net, network, scheme, budget);
        case CarvingStrategy::pyramids:
        case CarvingStrategy::bipyramids:
            return carve_pyramids(net, network, scheme, budget);
        case CarvingStrategy::prisms:
        case CarvingStrategy::antiprisms:
            return carve_prisms(net, network, scheme, budget);
        default:
            return {};
    }
}

}  // namespace kv

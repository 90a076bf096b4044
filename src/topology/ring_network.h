// The ring network, the knife's third stage: rings become neighbours by the scheme's
// ring_connections, where n > 0 joins rings sharing n atoms, 0 rings that share none but are
// bonded, and -k rings joined by a bridge of k atoms that touches no other atom of either ring.
// Candidates come from the rings through each ring's atoms (or their bond neighbours); bridges
// are walked as chordless paths from each unique ring. A link found for one copy of a ring is
// made for every copy over the neighbouring cells that keeps the pair's distance.
#pragma once

#include <map>
#include <utility>
#include <vector>

#include "topology/rings.h"

namespace kv {

// Ring neighbours per ring atom beyond which a ring network is too dense (when rings may share
// one atom, and otherwise).
inline constexpr size_t MAX_RING_NEIGHBOURS_PER_ATOM_SHARED_ONE = 120;
inline constexpr size_t MAX_RING_NEIGHBOURS_PER_ATOM = 30;
// Up to this many rings, every copy of a ring is a start (of bonded neighbours here, of chains
// and rings of rings in the strategies); beyond it only the central copies are.
inline constexpr size_t FEW_RINGS = 20;

// The rings with their neighbour lists filled, and the atoms bridging each pair of rings joined
// by a bridge (ring positions, lower first).
struct RingNetwork {
    RingSet rings;
    std::map<std::pair<int, int>, std::vector<int>> bridges;
};

// Connects the rings by the (completed) scheme. Throws TopologyOverload when a ring gets more
// neighbours than the limits above allow, or past the budget.
RingNetwork connect_rings(const BondNetwork& network, RingSet rings, const CarvingScheme& scheme,
                          KnifeBudget& budget);

// The search-radius coefficient of a ring of `ring_size` atoms joined with `overlap` shared
// atoms: how many bond lengths its centroid may lie from a connected ring's.
double get_max_ring_radius_coefficient(long long ring_size, long long overlap);

}  // namespace kv

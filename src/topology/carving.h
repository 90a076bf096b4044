// The topological knife: carves one molecule, cluster or network into the sections a carving
// scheme asks for (chains, dendrites, rings, pyramids, bipyramids, prisms, antiprisms, cages,
// chains or rings of rings). carve() runs the stages in order, each returning a value: the bond
// network, pruned; its rings; the ring network; then the scheme's strategy, a free function over
// the finished networks. Chains and dendrites are grown as paths and trees over the bonds;
// pyramids and prisms are assembled from a base ring and its neighbouring faces; cages grow
// from a ring by adding the connected ring that shares the most atoms, on one side of every
// ring added; chains and rings of rings are paths and cycles of the ring network. Sections of
// the same shape (sum of squared distances from the centroid within 1e-4 A^2) are kept once.
// Sets of rings and paths are walked sorted, so sections are the same on every run.
#pragma once

#include <array>
#include <vector>

#include "topology/bond_network.h"
#include "topology/carving_schemes.h"
#include "topology/knife_budget.h"
#include "topology/ring_network.h"
#include "topology/rings.h"

namespace kv {

// Sections in the order accepted, each a list of the given atoms.
using Sections = std::vector<std::vector<AtomPtr>>;

// Carves `atoms` (with their copies over the neighbouring cells along every axis whose
// cell_extensions entry is 1) by `scheme`. `n_subcells` is the bond grid's sub-cells per cell
// edge, chosen so that a sub-cell is at least one bond long across. Throws TopologyOverload past
// the limits (operations, bytes held, bonds per atom, ring neighbours per ring atom) and
// CarvingStopped as soon as the limits' stop flag is set.
Sections carve(std::vector<AtomPtr> atoms, std::array<int, 3> cell_extensions,
               const CarvingScheme& scheme, double smallest_cell_size, int n_subcells,
               const KnifeLimits& limits = {});

// The scheme with the settings its strategy implies: antiprisms have 4-connected atoms and
// rings sharing one or two atoms, prisms 3-connected atoms and rings sharing two, pyramids and
// bipyramids rings sharing two, cages rings sharing two unless the scheme says otherwise.
CarvingScheme complete_strategies(CarvingScheme scheme);

// The strategies, over the finished networks and the completed scheme; each counts its work and
// the sections it keeps against the budget.
Sections carve_chains(const BondNetwork& network, const CarvingScheme& scheme, KnifeBudget& budget);
Sections carve_dendrites(const BondNetwork& network, const CarvingScheme& scheme,
                         KnifeBudget& budget);
Sections carve_rings(const BondNetwork& network, const RingSet& rings, KnifeBudget& budget);
Sections carve_pyramids(const BondNetwork& network, const RingNetwork& rings,
                        const CarvingScheme& scheme, KnifeBudget& budget);
Sections carve_prisms(const BondNetwork& network, const RingNetwork& rings,
                      const CarvingScheme& scheme, KnifeBudget& budget);
Sections carve_cages(const BondNetwork& network, const RingNetwork& rings,
                     const CarvingScheme& scheme, KnifeBudget& budget);
Sections carve_connected_rings(const BondNetwork& network, const RingNetwork& rings,
                               const CarvingScheme& scheme, KnifeBudget& budget);

}  // namespace kv

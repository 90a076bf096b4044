// Coordination environments by Voronoi faces, and Voronoi polyhedra to fit: the Delaunay
// tetrahedralisation of the atom copies near the central atoms (a bounding-box test, then a
// distance test against the central atoms binned in a Cartesian grid), then per central atom
// its Voronoi polyhedron and the ligands whose shared face subtends more than
// min_solid_angle_voronoi. A cell is kept only once every copy within twice the distance of its
// farthest vertex was a candidate, so pore walls get their full cells. The supercell is made wide
// enough for every copy within the candidate distance of a central atom to be present, whatever the
// cell's shape.
#pragma once

#include <atomic>
#include <memory>
#include <vector>

#include "crystal/atom.h"
#include "crystal/structure.h"
#include "hull_voronoi/delaunay.h"

namespace kv {

// Copies farther than this from every central atom do not enter the diagram, unless a cell
// reaches beyond half of it: its candidates then reach twice its farthest vertex (plus the
// margin), or twice as far as before while the cell stays open in a lattice, up to the largest
// distance, in at most that many rounds of building the diagram.
inline constexpr double VORONOI_CANDIDATE_DISTANCE = 7.0;
inline constexpr double COMPLETE_CELL_MARGIN = 1e-6;
inline constexpr double MAX_VORONOI_CANDIDATE_DISTANCE = 30.0;
inline constexpr int MAX_CANDIDATE_ROUNDS = 4;
// The copies (in their order) inside the central atoms' bounding box widened by d_max and
// closer than d_max to some central atom.
std::vector<AtomPtr> get_voronoi_candidates(const std::vector<AtomPtr>& central_atoms,
                                            const std::vector<AtomPtr>& all_atoms,
                                            double d_max = VORONOI_CANDIDATE_DISTANCE);

// The Voronoi step of a structure: builds the diagram and, when the run has models, appends one
// arrangement per central atom ("voronoi" with fit_voronoi, else "coordination") to the
// structure's data, all at the end. Throws ConstructionFailure, or ConstructionStopped once `stop`
// is nonzero (looked at between insertions and between cells), appending nothing.
std::unique_ptr<VoronoiDiagram> create_voronoi_diagram(Structure& structure, bool has_models,
                                                       const std::atomic<int>* stop = nullptr);

// The step as the environment search runs it: a failure records the warning `voronoi` with the
// file name in `warnings` and leaves the structure without these arrangements; a stop leaves it
// without them and without a warning.
void create_voronoi_environments(Structure& structure, bool has_models, Value& warnings,
                                 const std::atomic<int>* stop = nullptr);

// The vertices a "voronoi" arrangement fits (its polyhedron's, relative to the central atom);
// none for other arrangements.
std::vector<Vec> get_fitted_voronoi_vertices(const ArrangementData& data);

}  // namespace kv

// Coordination environments of a structure: for every central site, the ligand atoms around it
// from all symmetry-equivalent and lattice-translated copies of the ligand sites, chosen by a
// distance window (d_min..d_max, at most cn_max, optionally limited by radii) or by gaps between
// consecutive distances (the gap method), optionally keeping only the ligands on the convex hull.
// Copies are found through a periodic sub-cell grid over the in-cell copies, so the work per
// central atom does not grow with the size of the cell. Also the enumeration of translated copies
// and the coordination of a whole molecule; supercells and buffered cells are in
// crystal/supercell.h.
#pragma once

#include <atomic>
#include <utility>
#include <vector>

#include "crystal/atom.h"
#include "crystal/structure.h"
#include "crystal/supercell.h"
#include "geometry/vec.h"
#include "record/value.h"

namespace kv {

// The farthest ligand the gap method looks at, whatever d_max says.
inline constexpr double GAP_METHOD_D_HI = 12.0;

// The settings this step reads, taken from the settings record once per structure.
struct CoordinationSettings {
    double d_min = 0.5;
    double d_max = 3.5;
    long long cn_max = 60;
    // Orders of the spheres the gap method returns; (1) when the record gives none.
    std::vector<long long> coordination_spheres{1};
    double coordination_spheres_step = 0.2;
    bool use_gap_method = false;
    bool fit_excludes_embedded_ligands = true;
    bool uses_voronoi = false;  // fit_voronoi or use_voronoi_method
};
CoordinationSettings read_coordination_settings(const Value& dict_input);

// Appends one arrangement (central atom first, no Voronoi polyhedron, one central atom, type
// "coordination") per central site, or per selected sphere with the gap method, to
// `data_for_arrangements`; first turns the dummy coordinates of the settings into sites. With a
// Voronoi setting the distance method is not used: the Voronoi step makes the environments
// (none when the run has no selected models). `sphere_size_limit` is the largest vertex count
// among the run's selected models, the most ligands one gap-method sphere may hold; 0 means no
// limit (a run without selected models). Warnings of the search go to `warnings`. A nonzero
// `stop` ends the search between central atoms, leaving the environments found so far.
void create_coordination_environments(Structure& structure, Value& warnings,
                                      int sphere_size_limit = 0,
                                      const std::atomic<int>* stop = nullptr);

// One translated copy of an in-cell ligand position.
struct TranslatedCopy {
    Vec vec_cart;
    Vec vec_fract;
    TranslationVec translation_vec;
};

// Cell translations -1-q .. 1+q with q = floor(search_radius / smallest_cell_size); q is capped at
// MAX_TRANSLATION_REACH so that an absurd search radius cannot explode the enumeration.
std::vector<int> get_translation_range(double search_radius, double smallest_cell_size);

// The copies ligand_fract + t, t from translations^3, that may lie within `limit` of
// `central_cart`: cells with right angles prune axis by axis, others test Cartesian components.
// The caller applies the exact distance test.
std::vector<TranslatedCopy> generate_translated_atoms(const Structure& structure,
                                                      const Vec& central_cart,
                                                      const Vec& ligand_fract, double limit,
                                                      const std::vector<int>& translations);

// A distance from the central atom and the ligand atom at that distance.
using LigandPair = std::pair<double, AtomPtr>;

// Splits ligands sorted by distance into coordination spheres: a sphere ends where the next
// distance exceeds the previous one by more than step times the smallest distance, or when it
// holds size_limit ligands (0: no limit). Returns the spheres whose order is listed, stopping
// after the largest listed order. Fewer than two ligands make one sphere, whatever was asked.
std::vector<std::vector<AtomPtr>> generate_coordination_spheres(
    const std::vector<LigandPair>& sorted_pairs, double step, const std::vector<long long>& orders,
    int size_limit);
// The same spheres as [begin, end) ranges of the sorted distances.
std::vector<std::pair<size_t, size_t>> get_coordination_sphere_ranges(
    const std::vector<double>& sorted_distances, double step, const std::vector<long long>& orders,
    int size_limit);

// The ligands that are corners of the convex hull of all of them, in their order. When the hull
// cannot be built, records convex_hull_embedded and returns the ligands unchanged.
std::vector<AtomPtr> remove_embedded_ligands(const Structure& structure,
                                             const std::vector<AtomPtr>& ligands, Value& warnings);

// The ligands of a whole molecule (molecule used as nucleus): copies of the ligand sites closer
// to some molecule atom than the sum of both radii (d_max without radii), beyond d_min.
std::vector<AtomPtr> coordinate_multiple_atoms(Structure& structure,
                                               const std::vector<AtomPtr>& molecule_atoms,
                                               Value& warnings);

}  // namespace kv

// Molecules and clusters by bond connectivity: atoms of the molecule selection closer than the
// sum of their radii are joined. The bonds form a periodic graph over the in-cell images of the
// sites (found once through a cell-linked grid, so a bond search looks only at the 27 sub-cells
// around an atom); clusters grow over it shell by shell with a record of the translation at
// which each image was met, so a molecule spans as many cells as it needs. A cluster that meets
// one of its own site positions again at another translation is infinite along the axes that
// differ (a chain, layer or framework) and is completed over the neighbouring cells -1..1. Each
// cluster, or each section a carving scheme cuts from it, becomes a "molecule" arrangement; with
// molecules_are_nuclei it is the centre of its own coordination environment.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "crystal/atom.h"
#include "crystal/cell_subdivision.h"
#include "crystal/structure.h"
#include "topology/carving_schemes.h"

namespace kv {

// A connected set of atom copies; the first atom is the site representative it grew from.
// infinite_axes[k] is 1 where the cluster has no end along cell axis k.
struct Cluster {
    std::vector<AtomPtr> atoms;
    std::array<int, 3> infinite_axes{0, 0, 0};
};

// A piece of a cluster handed on as an arrangement: the atoms, the first n_central_atoms of
// them central (0 for a bare molecule).
struct Section {
    int n_central_atoms = 0;
    std::vector<AtomPtr> atoms;
};

// Two atoms bond when their distance is at most the sum of their radii. An atom without a
// radius bonds to nothing: bonding it to every neighbour would glue whole structures into one
// false cluster.
bool are_bonded(const Atom& a, const Atom& b);

// Sub-cells per cell edge for the bond search: how often twice the largest positive radius of
// the atoms fits into the narrowest width of the cell (the distance between opposite faces, which
// in an oblique cell is shorter than every lattice vector), at least 1 and at most
// MAX_BOND_SUBCELLS. One sub-cell per edge when no atom has a positive radius.
inline constexpr int MAX_BOND_SUBCELLS = 256;
int get_bond_grid_size(const Structure& structure, const std::vector<AtomPtr>& atoms);

// Bonds may reach this many cells from an atom's own; beyond, radii are absurd for the cell.
inline constexpr int MAX_BOND_REACH = 3;

// The clusters of the sites: the connected components of their periodic bond graph (in-cell
// images joined to the images of neighbouring cells), grown from each site's representative (the
// untranslated copy of its last equivalent position) in site order; a site that already belongs
// to a cluster starts none. A finite cluster holds each of its site positions once, at the
// translation at which growth met it, so a molecule is whole however many cells it spans; an
// infinite one holds its site positions at every block translation -1..1 on its infinite axes.
// Atoms are numbered in the order made.
std::vector<Cluster> generate_clusters(const Structure& structure, const SiteMap& sites);

// The schemes of the settings' carving_instructions, in order: records, or names of built-in
// schemes or synonyms. Throws InvalidCarvingScheme for an unknown name or an unusable record.
std::vector<CarvingScheme> read_carving_instructions(const Value& dict_input);

// The sections of one cluster, each a bare molecule or (molecules_are_nuclei) its atoms as central
// atoms followed by their ligands. Without schemes the whole cluster; otherwise the sections the
// knife cuts for each scheme in order. A scheme that overloads the knife gives the whole cluster
// as a bare molecule and records topology_overload in `warnings`.
std::vector<Section> generate_carved_sections(Structure& structure, const Cluster& cluster,
                                              const std::vector<CarvingScheme>& schemes,
                                              Value& warnings);

// Appends one "molecule" arrangement per section of every cluster of the molecule selection to
// `data_for_arrangements`, after turning the settings' molecule_coordinates into dummy sites. A
// nucleus of a single atom yields nothing. A carving scheme that cannot be used throws
// RunFailure with its message.
void create_molecules(Structure& structure, Value& warnings);

// Elements of the molecule selection whose atoms have no radius (and so bond to nothing), each
// once, in order of first appearance.
std::vector<std::string> get_elements_without_radius(const Structure& structure);

}  // namespace kv

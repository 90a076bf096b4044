// A structure: one input file (CIF or XYZ) or the empty canvas, read into a cell, a list of
// symmetry operations and the three atom selections (central, ligand, molecule) chosen by the
// criteria of the settings record. Symmetry operations are kept as texts and compiled once into
// added and subtracted terms; images of a site closer than SYMMETRY_MERGE_DISTANCE under
// periodic boundaries are one atom. Reading is a function that returns the structure whole:
// what it warns about goes to the warnings sink the caller passes, and a failure meant for the
// user is an exception carrying its message.
#pragma once

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "crystal/arrangement_type.h"
#include "crystal/atom.h"
#include "crystal/cif_reader.h"
#include "crystal/symmetry.h"
#include "geometry/vec.h"
#include "record/value.h"

namespace kv {

struct AtomArrangement;
struct VoronoiPolyhedron;

// An arrangement found in a structure: its atoms with the central atoms first, its Voronoi
// polyhedron (none for arrangements not made by the Voronoi step), the number of central atoms
// at the head of `atoms`, and its type ("coordination", "voronoi" or "molecule").
struct ArrangementData {
    std::vector<AtomPtr> atoms;
    std::shared_ptr<const VoronoiPolyhedron> voronoi_polyhedron;
    int n_central_atoms = 0;
    ArrangementType type = ArrangementType::Coordination;
};

struct Structure {
    // The settings record the structure was read with; the arrangement stages read their
    // settings from it. It must outlive the structure.
    const Value* dict_input = nullptr;
    // The run's stop flag, read by the long searches: nonzero asks them to stop. None: they run
    // to their end.
    const std::atomic<int>* stop_signal = nullptr;

    std::string file_name;
    // The data block read when the file holds several structures; empty otherwise.
    std::string block_name;
    std::string abbreviated_file_name;
    std::vector<SymmetryCoordinates> symmetry_coordinate_tuples;
    // Compiled form of symmetry_coordinate_tuples, in the same order.
    std::vector<SymmetryOperation> symmetry_operations;
    CellParams cell_parameters{};
    Mat matrix_to_cart{};
    Mat matrix_to_fract{};
    SiteMap dict_central;
    SiteMap dict_ligand;
    SiteMap dict_molecule;
    double smallest_cell_size = 0.0;
    Vec custom_axis{0.0, 0.0, 0.0};
    int n_dummy = 0;
    std::vector<ArrangementData> data_for_arrangements;
    std::vector<std::shared_ptr<AtomArrangement>> arrangement_objects;

    // The name of the structure in messages, warnings, tables and summaries: the file name, or
    // for a file of several structures the file name with the block's name.
    std::string source_name() const {
        return block_name.empty() ? file_name : get_structure_source_name(file_name, block_name, 2);
    }

    std::vector<Vec> generate_equivalent_coordinates_in_cell(const Vec& vec_fract) const {
        return generate_equivalent_positions(symmetry_operations, matrix_to_cart, vec_fract);
    }

    // Fills the three selections from the rows by the settings' criteria, then merges sites that
    // share a position.
    void read_atom_data(const std::vector<AtomRow>& rows);
    // In each selection, replaces every group of sites at exactly the same fractional position by
    // one mixed site ("(Fe1,Co1)", element "(Fe,Co)", the largest radius), added at the end.
    void combine_mixed_sites();
    // Adds one dummy site per entry of a dummy-atom map (fractional triple -> radius) to
    // `selection`, named "Aux" and the running count n_dummy, with the element of `kind`.
    void add_dummy_sites(SiteMap& selection, const Value& dummy_map, DummyKind kind);
};

// Where a structure is read from: the folder (ending in "/", or empty for the working
// directory), the file's name in it, and of a CIF file the data block among those that hold an
// atom table.
struct StructureSource {
    std::string folder;
    std::string file_name;
    size_t block_index = 0;
};

// Reads the file by its ending, ".cif" or ".xyz" in any letter case; any other name gives the
// canvas structure under that name. Problems that leave a structure are recorded in `warnings`;
// a failure with a message for the user throws RunFailure with that message, while
// UnreadableFile and other exceptions are unforeseen failures for the caller to handle.
// `settings` must outlive the structure.
Structure read_structure(const StructureSource& source, const Value& settings, Value& warnings);

// The empty canvas: one identity operation, a 1 Angstrom cube, no atoms.
Structure make_canvas_structure(const Value& settings, std::string name = "canvas");

// The smallest distance between two opposite faces of the cell (infinite for a flat cell): how
// far a position inside the cell is at least from the next copy of a face.
double get_narrowest_cell_width(const Structure& structure);

// `file_name` without a final ".cif" and then without a final ".xyz", in any letter case.
std::string get_abbreviated_file_name(const std::string& file_name);

// The names under which the structures of `input_dir + file_name` are reported, one per
// structure in block order: the file name alone for a file of one structure (and for a file
// that cannot be read, whose reading then fails with its message), else the file name with each
// block's name.
std::vector<std::string> list_structures_in_file(const std::string& input_dir,
                                                 const std::string& file_name);

// The placeholder structure of the empty run driver: a canvas with an empty settings record.
const Structure& ZERO_STRUCTURE();

}  // namespace kv

// A structure: one input file (CIF or XYZ) or the empty canvas, read into a cell, a list of
// symmetry operations and the three atom selections (central, ligand, molecule) chosen by the
// criteria of the settings record. Symmetry operations are kept as texts and compiled once into
// added and subtracted terms; images of a site closer than SYMMETRY_MERGE_DISTANCE under
// periodic boundaries are one atom.
#pragma once

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "crystal/atom.h"
#include "geometry/vec.h"
#include "record/value.h"

namespace kv {

struct AtomArrangement;
struct VoronoiPolyhedron;

// A reading failure whose message the user should see; the structure turns it into the driver's
// error message and a RunFailure.
struct InputFileError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A file that cannot be read for a reason without a message of its own (a cell parameter
// missing, a file that exists but cannot be opened); the driver skips the file.
struct UnreadableFile : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// One symmetry operation as texts, one coordinate expression per axis, e.g. ("-x+1/2", "y", "z").
using SymmetryCoordinates = std::vector<std::string>;

// A coordinate expression reduced to its terms. A term is an axis (0..2, the site's coordinate)
// or a constant (axis -1): a decimal or a fraction, any value; the value is the sum of the added
// terms minus the sum of the subtracted ones, reduced modulo 1.
struct SymmetryTerm {
    int axis = -1;
    double constant = 0.0;
};
struct SymmetryExpression {
    std::vector<SymmetryTerm> added;
    std::vector<SymmetryTerm> subtracted;
};
using SymmetryOperation = std::array<SymmetryExpression, 3>;

// The identity ("x", "y", "z").
const SymmetryCoordinates& IDENTITY_OPERATION();

// Compiles the operations in list order. A constant within SYMMETRY_CONSTANT_SNAP of a twelfth is
// that twelfth (0.6667 is 2/3). Throws InputFileError naming the first operation with a term that
// is neither x, y, z nor a number (or with other than three expressions) and its 1-based place in
// the list.
std::vector<SymmetryOperation> compile_symmetry_operations(
    const std::vector<SymmetryCoordinates>& operations, const std::string& file_name);

// v reduced into [0, 1).
double reduce_modulo_one(double v);

inline constexpr double SYMMETRY_CONSTANT_SNAP = 5e-4;

// Images of one site closer than this (Angstrom, under periodic boundaries) are one atom. Files
// give coordinates to 3-5 decimals, so the images of a site on a special position miss each other
// by up to a few hundredths of an Angstrom in a large cell; the shortest real distance between
// atoms, and the split positions of disordered sites, are ten times longer.
inline constexpr double SYMMETRY_MERGE_DISTANCE = 0.05;
// Images merged farther apart than this are counted as merged by the tolerance (closer ones are
// the same place up to floating-point noise).
inline constexpr double EXACT_MERGE_DISTANCE = 1e-6;

// What the merging of images did to one site or a whole structure.
struct MergeCount {
    size_t n_merged = 0;            // images merged at more than EXACT_MERGE_DISTANCE
    double largest_distance = 0.0;  // the largest distance at which images were merged
};

// The distinct images of a fractional position under the operations, in operation order, each
// reduced into the cell; an image closer than SYMMETRY_MERGE_DISTANCE (Cartesian, by
// `matrix_to_cart`, under periodic boundaries) to one already produced is dropped. The nearest
// periodic copy is found by rounding the fractional difference, which is exact for a tolerance
// below half the narrowest cell width.
std::vector<Vec> generate_equivalent_positions(const std::vector<SymmetryOperation>& operations,
                                               const Mat& matrix_to_cart, const Vec& vec_fract,
                                               MergeCount* merged = nullptr);

// An arrangement found in a structure: its atoms with the central atoms first, its Voronoi
// polyhedron (none for arrangements not made by the Voronoi step), the number of central atoms
// at the head of `atoms`, and its type ("coordination", "voronoi" or "molecule").
struct ArrangementData {
    std::vector<AtomPtr> atoms;
    std::shared_ptr<const VoronoiPolyhedron> voronoi_polyhedron;
    int n_central_atoms = 0;
    std::string type;
};

// How messages name a structure: the file name, followed by " (data_NAME)" when the file holds
// more than one.
std::string get_structure_source_name(const std::string& file_name, const std::string& block_name,
                                      size_t n_structure_blocks);

struct Structure {
    const Value* dict_input = nullptr;
    Value* dict_warnings = nullptr;
    std::string* error_message = nullptr;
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

    // Reads `file_name` (in the settings' input_dir) by its ending, ".cif" or ".xyz" in any
    // letter case, or makes the canvas structure for any other name; of a CIF file the data
    // block `block_index` among those that hold an atom table. A failure with a message for
    // the user sets `error_message` and throws RunFailure; UnreadableFile and other exceptions
    // are unforeseen failures for the driver to handle. The three references must outlive the
    // structure.
    Structure(std::string file_name, const Value& dict_input, Value& dict_warnings,
              std::string& error_message, size_t block_index = 0);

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
    // `selection`, named "Aux" and the running count n_dummy, with element `element` ("Cen",
    // "Lig" or "Mol").
    void add_dummy_sites(SiteMap& selection, const Value& dummy_map, const std::string& element);

  private:
    void read_cif(size_t block_index);
    void record_merged_images();
    void read_xyz();
    void set_cube_cell(double edge);
    void set_cell(const CellParams& params);
};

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

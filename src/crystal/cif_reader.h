// Reading of crystallographic information files: the syntax by gemmi's CIF parser (quotes,
// text fields, values wrapped over lines, loops in any order, tags in any letter case), and on
// top of the parsed document the reading rules of a structure: every data block with an atom
// table is a structure of its own; the cell from its six parameters (numbers in every CIF form,
// standard uncertainties dropped); the symmetry operations from the operation loop, else from
// the space group named by Hall symbol, Hermann-Mauguin symbol or number (gemmi's tables), else
// P1 with a warning; and the atom rows, the element from the type symbol or, without that
// column, from the label with a warning. Also the text helpers shared with the XYZ reader and
// the one function that reads the bytes of an input file.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "crystal/atom.h"
#include "crystal/cif_number.h"
#include "crystal/symmetry.h"
#include "geometry/text.h"
#include "record/value.h"

namespace kv {

// Cell parameter tags in the order a, b, c, alpha, beta, gamma.
extern const std::array<std::string_view, 6> CELL_PARAMETER_ENTRIES;
// Atom table tags in the order name, element, x, y, z.
extern const std::array<std::string_view, 5> COORDINATE_TABLE_ENTRIES;
// Rounded sixths and thirds -> exact fraction (a negative text maps to its value modulo 1).
const std::vector<std::pair<std::string, std::string>>& DICT_RATIONAL_NUMBER_STRINGS();

struct CifContent {
    // The data block's name, without "data_"; the number of blocks of the file that hold an
    // atom table; and the name of the structure in messages and warnings.
    std::string block_name;
    size_t n_structure_blocks = 1;
    std::string source_name;
    std::vector<SymmetryCoordinates> symmetry_coordinate_tuples;
    std::vector<SymmetryOperation> symmetry_operations;
    // a, b, c in Angstrom and alpha, beta, gamma in radians; empty when the file lacks one.
    std::array<std::optional<double>, 6> cell;
    std::vector<AtomRow> atom_rows;
};

// How messages name a structure: the file name, followed by " (data_NAME)" when the file holds
// more than one.
std::string get_structure_source_name(const std::string& file_name, const std::string& block_name,
                                      size_t n_structure_blocks);

// The names of the data blocks that hold an atom table (an "_atom_site_fract_" or
// "_atom_site_label" item), in file order. Throws InputFileError when the text is not CIF.
std::vector<std::string> list_structure_blocks(std::string_view text, const std::string& file_name);

// Reads the data block `block_index` (counted among the blocks that hold an atom table) of the
// text of a CIF file. Throws
// InputFileError for text that is not CIF (with the parser's line and column), an invalid
// symmetry operation, a cell parameter that is not a number, or a missing atom table column;
// records incomplete_atom_table_entries and invalid_atom_coordinates for skipped rows,
// elements_from_labels when the elements come from the labels, and assumed_symmetry when the
// block gives no symmetry that can be read.
CifContent read_cif_text(std::string_view text, const std::string& file_name, Value& dict_warnings,
                         size_t block_index = 0);

// One symmetry operation from its text, e.g. "-x+1/2, y, Z": split at the commas, blanks
// dropped, letters in lower case.
SymmetryCoordinates read_symmetry_line(std::string_view text);

// The element a label names: the longest element symbol that starts it, compared in any letter
// case and given in the periodic table's ("Fe1" -> Fe, "MO1" -> Mo, "Cl2A" -> Cl, "OW3" -> O,
// "CA" -> Ca, "C12" -> C, "Uiso" -> U). As in every reader of the field, an all-capital label
// reads as the two-letter element where there is one ("HO1" is holmium). Empty when the label
// starts with no element symbol ("Q1", "1C", "Xx").
std::string get_element_from_label(std::string_view label);

// The leading ASCII letters of a token: "Fe3+" -> "Fe".
std::string leading_letters(std::string_view token);
// A coordinate text evaluated as a CIF number or else as an expression; empty when it gives no
// finite number.
std::optional<double> evaluate_coordinate(std::string_view text);

// The whole file `input_dir + file_name`: the one place where the bytes of an input file are
// read. Throws InputFileError when it does not exist and UnreadableFile when it cannot be read.
std::string read_input_file(const std::string& input_dir, const std::string& file_name);

}  // namespace kv

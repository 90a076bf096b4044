// Reading of crystallographic information files by line walks, without a full grammar: the
// symmetry operations after their loop tag, the six cell parameters from the "_cell_" lines, and
// the atom-site table whose columns are the places of its tags among all "_atom_site_" lines.
// One pass per walk, so reading is linear in the file size. Also the text helpers shared with the
// XYZ reader.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "crystal/atom.h"
#include "crystal/structure.h"
#include "geometry/text.h"
#include "record/value.h"

namespace kv {

// Cell parameter tags in the order a, b, c, alpha, beta, gamma.
extern const std::array<std::string_view, 6> CELL_PARAMETER_ENTRIES;
// Atom table tags in the order name, element, x, y, z.
extern const std::array<std::string_view, 5> COORDINATE_TABLE_ENTRIES;
inline constexpr std::string_view CHARS_FLOAT = "0123456789./+-";
inline constexpr std::string_view CHARS_XYZ = "xyz0123456789.,/+-";
// Rounded sixths and thirds -> exact fraction (a negative text maps to its value modulo 1).
const std::vector<std::pair<std::string, std::string>>& DICT_RATIONAL_NUMBER_STRINGS();

struct CifContent {
    std::vector<SymmetryCoordinates> symmetry_coordinate_tuples;
    std::vector<SymmetryOperation> symmetry_operations;
    // a, b, c in Angstrom and alpha, beta, gamma in radians; empty when the file lacks one.
    std::array<std::optional<double>, 6> cell;
    std::vector<AtomRow> atom_rows;
};

// Reads the text of a CIF file. Throws InputFileError for an invalid symmetry operation, a cell
// parameter that is not a number, or a missing atom table column; records the warnings
// incomplete_atom_table_entries and invalid_atom_coordinates for skipped rows. A file without
// symmetry operations is read with the identity, and operations are read in any letter case.
CifContent read_cif_text(std::string_view text, const std::string& file_name, Value& dict_warnings);

// One symmetry operation from a line of the operation loop.
SymmetryCoordinates read_symmetry_line(std::string_view line);

// The leading ASCII letters of a token: "Fe3+" -> "Fe".
std::string leading_letters(std::string_view token);
// A coordinate text evaluated as an expression; empty when it does not evaluate to a finite
// number.
std::optional<double> evaluate_coordinate(std::string_view text);

// The whole file `input_dir + file_name`. Throws InputFileError when it does not exist and
// UnreadableFile when it cannot be read.
std::string read_input_file(const std::string& input_dir, const std::string& file_name);

}  // namespace kv

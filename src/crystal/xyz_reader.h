// Reading of XYZ coordinate lists: a count line and a comment line, then one atom per line as a
// name and three Cartesian coordinates in Angstrom. Positions are returned as fractional
// coordinates of the 1000 Angstrom cube in which such a structure is placed; the count line is
// not checked, every atom line is read. Names that occur more than once are numbered (C1, C2,
// ...), because a structure keeps its atoms by name.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "crystal/atom.h"

namespace kv {

// Edge of the cubic cell that holds an XYZ structure, in Angstrom.
inline constexpr double XYZ_CELL_EDGE = 1000.0;

// Throws InputFileError naming the first line with fewer than four tokens or a coordinate that
// does not evaluate (an empty line included).
std::vector<AtomRow> read_xyz_text(std::string_view text, const std::string& file_name);

}  // namespace kv

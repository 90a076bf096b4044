// Test helpers for arrangement searches: settings records from literals and small P1 (or other)
// CIF files written to a private folder and read into a Structure.
#pragma once

#include <initializer_list>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "../crystal/reading.h"

namespace kv::testing {

inline Value settings_with(std::initializer_list<std::pair<const char*, const char*>> literals) {
    Value settings = DICT_INPUT_DEFAULT();
    for (const auto& [key, literal] : literals) settings.set(key, parse_literal(literal));
    return settings;
}

// A P1 file with the given cell (a b c alpha beta gamma) and rows "name element x y z".
inline std::string p1_cif(const std::string& cell, const std::vector<std::string>& rows,
                          const std::vector<std::string>& operations = {"x,y,z"}) {
    std::istringstream in(cell);
    double p[6];
    for (double& x : p) in >> x;
    std::ostringstream out;
    out << "data_test\n_cell_length_a " << p[0] << "\n_cell_length_b " << p[1]
        << "\n_cell_length_c " << p[2] << "\n_cell_angle_alpha " << p[3] << "\n_cell_angle_beta "
        << p[4] << "\n_cell_angle_gamma " << p[5] << "\nloop_\n_symmetry_equiv_pos_as_xyz\n";
    for (const std::string& op : operations) out << "'" << op << "'\n";
    out << "loop_\n_atom_site_label\n_atom_site_type_symbol\n_atom_site_fract_x\n"
           "_atom_site_fract_y\n_atom_site_fract_z\n";
    for (const std::string& row : rows) out << row << "\n";
    return out.str();
}

// Structure read from text written to a private folder.
struct Written {
    InputFolder folder;
    std::optional<Reading> reading;
    Written(const std::string& text, Value settings) {
        folder.write("t.cif", text);
        reading.emplace(folder.dir(), "t.cif", std::move(settings));
    }
    Structure& structure() { return *reading->structure; }
    Value& warnings() { return reading->warnings; }
};

}  // namespace kv::testing

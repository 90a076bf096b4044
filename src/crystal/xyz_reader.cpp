#include "crystal/xyz_reader.h"

#include <cctype>
#include <unordered_map>
#include <unordered_set>

#include "crystal/cif_reader.h"
#include "crystal/symmetry.h"

namespace kv {

std::vector<AtomRow> read_xyz_text(std::string_view text, const std::string& file_name) {
    const std::vector<std::string_view> lines = split_stripped_lines(text);
    std::vector<AtomRow> rows;
    std::unordered_map<std::string, int> name_counts;
    for (size_t i = 2; i < lines.size(); ++i) {
        const auto invalid = [&] {
            return InputFileError("Invalid line '" + std::string(lines[i]) +
                                  "' encountered when parsing the input file '" + file_name + "'!");
        };
        const std::vector<std::string_view> tokens = split_blanks(lines[i]);
        if (tokens.size() < 4) throw invalid();
        AtomRow row{std::string(tokens[0]), leading_letters(tokens[0]), {}};
        for (size_t axis = 0; axis < 3; ++axis) {
            const std::optional<double> value = evaluate_coordinate(tokens[1 + axis]);
            if (!value) throw invalid();
            row.vec_fract[axis] = *value * (1.0 / XYZ_CELL_EDGE);
        }
        rows.push_back(std::move(row));
    }
    // Atoms are kept by name, and XYZ files usually name atoms by element only: number every
    // name that occurs more than once (C -> C1, C2, ...), skipping numbers that are names of
    // their own in the file (C, C, C1 -> C2, C3, C1), so that no atom replaces another.
    std::unordered_set<std::string> taken;
    for (const AtomRow& row : rows)
        if (++name_counts[row.name] == 1) taken.insert(row.name);
    std::unordered_map<std::string, int> running;
    for (AtomRow& row : rows) {
        if (name_counts[row.name] < 2) continue;
        const bool ends_in_digit = std::isdigit(static_cast<unsigned char>(row.name.back()));
        const std::string stem = row.name + (ends_in_digit ? "_" : "");
        std::string name;
        do name = stem + std::to_string(++running[row.name]);
        while (!taken.insert(name).second);
        row.name = std::move(name);
    }
    return rows;
}

}  // namespace kv

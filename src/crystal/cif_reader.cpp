/*
 * Turns the text of a crystallographic information file into symmetry operations, cell parameters
 * and atom rows, and loads such a file from disk. The text is split once into stripped lines, and
 * each walk then runs over that same list from its start, so the blocks may stand in any order.
 * Only the atom rows depend on an earlier walk, which gives them their column places and first
 * line. A fault in the operations, the cell or the table columns ends the read with an exception,
 * while an unusable atom row costs just that row.
 */
#include "crystal/cif_reader.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <unordered_map>

#include "geometry/expression.h"
#include "record/warnings.h"

namespace kv {

// The index of a tag is the index of its value in CifContent::cell, and read_cell takes the first
// three as lengths and the rest as angles.
const std::array<std::string_view, 6> CELL_PARAMETER_ENTRIES{
    "_cell_length_a",    "_cell_length_b",   "_cell_length_c",
    "_cell_angle_alpha", "_cell_angle_beta", "_cell_angle_gamma"};

const std::array<std::string_view, 5> COORDINATE_TABLE_ENTRIES{
    "_atom_site_label", "_atom_site_type_symbol", "_atom_site_fract_x", "_atom_site_fract_y",
    "_atom_site_fract_z"};

// Built on the first call and kept until the program ends, which lets replace_rational store views
// of these strings. Only exact spellings count: "-0.333" gives "2/3", since -1/3 + 1 = 2/3, while
// "0.3330" stays a decimal.
const std::vector<std::pair<std::string, std::string>>& DICT_RATIONAL_NUMBER_STRINGS() {
    static const std::vector<std::pair<std::string, std::string>> table = [] {
        const std::vector<std::pair<std::vector<std::string>, std::string>> groups{
            {{"0.167", "0.1667", "0.16667", "0.166667"}, "1/6"},
            {{"0.33", "0.333", "0.3333", "0.33333", "0.333333"}, "1/3"},
            {{"0.67", "0.667", "0.6667", "0.66667", "0.666667"}, "2/3"},
            {{"0.833", "0.8333", "0.83333", "0.833333"}, "5/6"},
            {{"-0.167", "-0.1667", "-0.16667", "-0.166667"}, "5/6"},
            {{"-0.33", "-0.333", "-0.3333", "-0.33333", "-0.333333"}, "2/3"},
            {{"-0.67", "-0.667", "-0.6667", "-0.66667", "-0.666667"}, "1/3"},
            {{"-0.833", "-0.8333", "-0.83333", "-0.833333"}, "1/6"}};
        std::vector<std::pair<std::string, std::string>> out;
        for (const auto& [texts, fraction] : groups)
            for (const std::string& t : texts) out.emplace_back(t, fraction);
        return out;
    }();
    return table;
}

namespace {

std::string keep_chars(std::string_view text, std::string_view allowed) {
    std::string out;
    for (char c : text)
        if (allowed.find(c) != std::string_view::npos) out += c;
    return out;
}

// Removes the uncertainty in brackets, "5.431(2)" to "5.431". Without a bracket find gives npos
// and substr keeps the whole text.
std::string_view cut_at_bracket(std::string_view text) {
    return text.substr(0, text.find('('));
}

// A decimal as the cell lines write it: optional sign, digits with at most one point, at least
// one digit. Empty for anything else and for values too large to represent.
std::optional<double> parse_decimal(std::string_view text) {
    size_t i = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    int digits = 0, points = 0;
    for (size_t k = i; k < text.size(); ++k) {
        if (std::isdigit(static_cast<unsigned char>(text[k])))
            ++digits;
        else if (text[k] == '.')
            ++points;
        else
            return std::nullopt;
    }
    if (digits == 0 || points > 1) return std::nullopt;
    // std::from_chars accepts a minus sign but no plus sign, so a leading plus is stepped over.
    const size_t from = text[0] == '+' ? 1 : 0;
    double value = 0.0;
    const auto [ptr, ec] = std::from_chars(text.data() + from, text.data() + text.size(), value);
    if (ec != std::errc() || ptr != text.data() + text.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

// Waits for an operation tag, then takes each line with a comma as an operation. Duplicates are
// found by their cleaned text and the first keeps its place, so "x,y,z" and "+x,y,z" count as two.
std::vector<SymmetryCoordinates> read_symmetry_operations(
    const std::vector<std::string_view>& lines) {
    std::vector<SymmetryCoordinates> operations;
    std::set<SymmetryCoordinates> seen;
    bool reading = false;
    // Counts repeated operations too, since it only tells whether the rows have begun: before the
    // first one, further tags of the same loop must not end the walk.
    size_t n_read = 0;
    for (std::string_view line : lines) {
        if (!reading) {
            reading = line.starts_with("_space_group_symop_operation_xyz") ||
                      line.starts_with("_symmetry_equiv_pos_as_xyz");
            continue;
        }
        if (line.find(',') != std::string_view::npos) {
            SymmetryCoordinates operation = read_symmetry_line(line);
            ++n_read;
            if (seen.insert(operation).second) operations.push_back(std::move(operation));
        } else if (n_read > 0 && !line.empty() && (line.front() == '_' || line.back() == '_')) {
            break;
        }
    }
    // Files without an operation loop list the asymmetric unit of P1.
    if (operations.empty()) operations.push_back(IDENTITY_OPERATION());
    return operations;
}

// A tag met again before all six are known replaces the earlier value. An absent parameter stays
// empty without an error; one that is present but unreadable, such as "?", throws.
std::array<std::optional<double>, 6> read_cell(const std::vector<std::string_view>& lines,
                                               const std::string& file_name) {
    std::array<std::optional<double>, 6> cell;
    int known = 0;
    for (std::string_view line : lines) {
        if (!line.starts_with("_cell_")) continue;
        for (size_t k = 0; k < CELL_PARAMETER_ENTRIES.size(); ++k) {
            if (!line.starts_with(CELL_PARAMETER_ENTRIES[k])) continue;
            // The bracket has to be cut before the characters are filtered: the filter alone would
            // turn "5.43(2)" into "5.432".
            const std::string text = keep_chars(
                cut_at_bracket(line.substr(CELL_PARAMETER_ENTRIES[k].size())), CHARS_FLOAT);
            const std::optional<double> value = parse_decimal(text);
            if (!value)
                throw InputFileError("Could not read cell parameter data in input file '" +
                                     file_name + "'. Problematic line: '" + std::string(line) +
                                     "'.");
            if (!cell[k]) ++known;
            cell[k] = k < 3 ? *value : rad(*value);
        }
        if (known == 6) break;
    }
    return cell;
}

struct AtomTable {
    std::array<size_t, 5> columns{};
    size_t first_line = 0;
};

// Notes the running count of "_atom_site_" lines at each required tag, because values in a row
// follow the order of the tags. With label, type symbol, occupancy, x, y, z the columns become 0,
// 1, 3, 4, 5.
AtomTable find_atom_table(const std::vector<std::string_view>& lines,
                          const std::string& file_name) {
    std::array<std::optional<size_t>, 5> columns;
    size_t n_tags = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (!lines[i].starts_with("_atom_site_")) continue;
        for (size_t k = 0; k < COORDINATE_TABLE_ENTRIES.size(); ++k)
            if (lines[i].find(COORDINATE_TABLE_ENTRIES[k]) != std::string_view::npos)
                columns[k] = n_tags;
        ++n_tags;
        bool complete = true;
        for (const auto& c : columns) complete = complete && c.has_value();
        if (complete) {
            // Tags after the one that completes the set describe later columns, so they cannot
            // shift those found, and read_atom_rows steps over them.
            AtomTable table{{}, i + 1};
            for (size_t k = 0; k < columns.size(); ++k) table.columns[k] = *columns[k];
            return table;
        }
    }
    throw InputFileError(
        "The input file '" + file_name +
        "' seems to lack one or more columns in its atom table. Kestrovan requires the "
        "following columns '_atom_site_label', '_atom_site_type_symbol', '_atom_site_fract_x', "
        "'_atom_site_fract_y' and '_atom_site_fract_z'.");
}

// Looks for the whole text, so the uncertainty must be cut off first: "0.3333(2)" would not be
// found. A hit makes the coordinate evaluate as 1/3 rather than 0.3333. The result may point into
// the static table.
std::string_view replace_rational(std::string_view text) {
    static const std::unordered_map<std::string_view, std::string_view> table = [] {
        std::unordered_map<std::string_view, std::string_view> t;
        for (const auto& [key, fraction] : DICT_RATIONAL_NUMBER_STRINGS()) t.emplace(key, fraction);
        return t;
    }();
    const auto it = table.find(text);
    return it == table.end() ? text : it->second;
}

// One row of the atom table; records a warning and gives nothing when the row cannot be used.
std::optional<AtomRow> read_atom_row(std::string_view line, const AtomTable& table,
                                     const std::string& file_name, Value& dict_warnings) {
    const std::vector<std::string_view> tokens = split_blanks(line);
    const auto incomplete = [&] {
        add_warning(dict_warnings, "incomplete_atom_table_entries",
                    {{"file_name", file_name}, {"line", std::string(line)}});
        return std::nullopt;
    };
    // A row shorter than the name or element column is as incomplete as one without coordinates.
    if (table.columns[0] >= tokens.size() || table.columns[1] >= tokens.size()) return incomplete();
    AtomRow row{
        std::string(tokens[table.columns[0]]), leading_letters(tokens[table.columns[1]]), {}};
    // The axes are checked in turn and the first failure ends the row with one warning; a bad x is
    // reported as invalid even when z is absent.
    for (size_t axis = 0; axis < 3; ++axis) {
        const size_t column = table.columns[2 + axis];
        if (column >= tokens.size()) return incomplete();
        const std::string_view text = replace_rational(cut_at_bracket(tokens[column]));
        const std::optional<double> value = evaluate_coordinate(text);
        if (!value) {
            add_warning(dict_warnings, "invalid_atom_coordinates",
                        {{"file_name", file_name},
                         {"line", std::string(line)},
                         {"invalid_coordinate_string", std::string(text)}});
            return std::nullopt;
        }
        row.vec_fract[axis] = reduce_modulo_one(*value);
    }
    return row;
}

std::vector<AtomRow> read_atom_rows(const std::vector<std::string_view>& lines,
                                    const AtomTable& table, const std::string& file_name,
                                    Value& dict_warnings) {
    std::vector<AtomRow> rows;
    for (size_t i = table.first_line; i < lines.size(); ++i) {
        const std::string_view line = lines[i];
        if (line.starts_with("_")) continue;
        if (line.empty() || line.starts_with("loop_")) break;
        // Such a line cannot hold the five required values and is dropped without a warning. A row
        // of five tokens whose z column is 5 passes here and is reported as incomplete by
        // read_atom_row.
        if (split_blanks(line).size() < 5) continue;
        if (auto row = read_atom_row(line, table, file_name, dict_warnings))
            rows.push_back(std::move(*row));
    }
    return rows;
}

}  // namespace

// Accepts three layouts: "1 'x, y, z'" is read from the quote on, a line with a blank after a
// comma is read whole, and "2 -x,y,-z" gives its last token. The line must hold a token, which the
// comma test in read_symmetry_operations ensures. The number of pieces is not checked here.
SymmetryCoordinates read_symmetry_line(std::string_view line) {
    std::string_view source;
    if (const size_t quote = line.find('\''); quote != std::string_view::npos)
        source = line.substr(quote);
    else if (line.find(", ") != std::string_view::npos)
        source = line;
    else
        source = split_blanks(line).back();
    SymmetryCoordinates operation;
    size_t start = 0;
    while (true) {
        const size_t comma = source.find(',', start);
        std::string piece(source.substr(start, comma - start));
        // Older files write operations in capitals; the terms are the same.
        for (char& c : piece) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // Lower case has to come first, since CHARS_XYZ holds no capitals and "X" would be
        // dropped. Quotes and blanks go here as well.
        operation.push_back(keep_chars(piece, CHARS_XYZ));
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    return operation;
}

// The order of the steps decides which exception a file with several faults raises: operations
// first, then the cell, then the table columns. Row warnings come last, so a file refused by one
// of these adds none.
CifContent read_cif_text(std::string_view text, const std::string& file_name,
                         Value& dict_warnings) {
    const std::vector<std::string_view> lines = split_stripped_lines(text);
    CifContent content;
    content.symmetry_coordinate_tuples = read_symmetry_operations(lines);
    content.symmetry_operations =
        compile_symmetry_operations(content.symmetry_coordinate_tuples, file_name);
    content.cell = read_cell(lines, file_name);
    const AtomTable table = find_atom_table(lines, file_name);
    content.atom_rows = read_atom_rows(lines, table, file_name, dict_warnings);
    return content;
}

std::string leading_letters(std::string_view token) {
    size_t n = 0;
    while (n < token.size() && std::isalpha(static_cast<unsigned char>(token[n]))) ++n;
    return std::string(token.substr(0, n));
}

std::optional<double> evaluate_coordinate(std::string_view text) {
    try {
        const double value = parse_math(text);
        if (std::isfinite(value)) return value;
    } catch (const ExpressionError&) {
    }
    return std::nullopt;
}

// The two parts are joined as plain text, so a folder in input_dir needs its trailing separator.
std::string read_input_file(const std::string& input_dir, const std::string& file_name) {
    const std::filesystem::path path(input_dir + file_name);
    std::error_code ec;
    const bool exists = std::filesystem::exists(path, ec);
    if (ec) throw UnreadableFile("cannot look up " + path.string() + ": " + ec.message());
    if (!exists)
        throw InputFileError("The input file '" + input_dir + file_name +
                             "' was not found. Have you deleted, renamed, or relocated it?");
    // On some platforms a folder opens as a stream without an error, so it is refused beforehand.
    if (std::filesystem::is_directory(path, ec))
        throw UnreadableFile(path.string() + " is a folder");
    std::ifstream in(path, std::ios::binary);
    if (!in) throw UnreadableFile("cannot open " + path.string());
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) throw UnreadableFile("cannot read " + path.string());
    return text;
}

}  // namespace kv

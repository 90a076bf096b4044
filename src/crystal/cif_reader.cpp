#include "crystal/cif_reader.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <unordered_map>

#include "crystal/cif_syntax.h"
#include "geometry/expression.h"
#include "geometry/input_file.h"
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

// Tags of the operation loop, of the space-group names and of the space-group number, in the
// order they are tried; CIF 1 and the dotted dictionary forms, compared in lower case.
constexpr std::array<const char*, 4> SYMMETRY_OPERATION_TAGS{
    "_space_group_symop_operation_xyz", "_symmetry_equiv_pos_as_xyz",
    "_space_group_symop.operation_xyz", "_symmetry_equiv.pos_as_xyz"};
constexpr std::array<const char*, 3> HALL_TAGS{
    "_space_group_name_hall", "_symmetry_space_group_name_hall", "_space_group.name_hall"};
constexpr std::array<const char*, 3> HERMANN_MAUGUIN_TAGS{
    "_space_group_name_h-m_alt", "_symmetry_space_group_name_h-m", "_space_group.name_h-m_alt"};
constexpr std::array<const char*, 3> SPACE_GROUP_NUMBER_TAGS{
    "_space_group_it_number", "_symmetry_int_tables_number", "_space_group.it_number"};

std::string to_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Removes the uncertainty in brackets, "5.431(2)" to "5.431". Without a bracket find gives npos
// and substr keeps the whole text.
std::string_view cut_at_bracket(std::string_view text) {
    return text.substr(0, text.find('('));
}

// Real files break the syntax in small ways that no reader of the field refuses them for: a
// quoted value running over two lines, a stray value after it. The line at which the parser
// fails is then read as a comment, at most this many times per file, each time with a warning
// that names the line; a file that needs more is refused.
constexpr int MAX_SYNTAX_REPAIRS = 16;
// The parser's message for a loop whose values do not fill whole rows.
constexpr std::string_view LOOP_COUNT_FAILURE = "Wrong number of values in the loop";

// The start of line `number` (1-based) in the text, or npos.
size_t find_line_start(std::string_view text, size_t number) {
    size_t at = 0;
    for (size_t line = 1; line < number; ++line) {
        at = text.find('\n', at);
        if (at == std::string_view::npos) return at;
        ++at;
    }
    return at <= text.size() ? at : std::string_view::npos;
}

// The parsed blocks; a failure the repairs cannot mend becomes a message naming the file and
// the line of the first failure.
std::vector<CifBlock> parse_document(std::string_view text, const std::string& file_name,
                                     Value* dict_warnings) {
    std::vector<CifBlock> blocks;
    CifSyntaxFailure failure;
    if (parse_cif_syntax(text, file_name, blocks, failure)) return blocks;
    const CifSyntaxFailure first = failure;
    std::string repaired(text);
    std::vector<std::string> skipped;
    bool parsed = false;
    // A loop whose values do not fill its rows cannot be mended line by line: which row lacks
    // a value is unknown, and dropping lines would shift every column after it.
    const auto is_repairable = [](const CifSyntaxFailure& f) {
        return f.line > 0 && f.message.find(LOOP_COUNT_FAILURE) == std::string::npos;
    };
    for (int n = 0; !parsed && is_repairable(failure) && n < MAX_SYNTAX_REPAIRS; ++n) {
        const size_t start = find_line_start(repaired, failure.line);
        if (start == std::string::npos || start == repaired.size() || repaired[start] == '#') break;
        const size_t end = std::min(repaired.find('\n', start), repaired.size());
        skipped.push_back(
            std::string(strip_blanks(std::string_view(repaired).substr(start, end - start))));
        repaired.insert(start, 1, '#');
        parsed = parse_cif_syntax(repaired, file_name, blocks, failure);
    }
    if (parsed) {
        if (dict_warnings)
            for (const std::string& line : skipped)
                add_warning(*dict_warnings, "cif_syntax_repaired",
                            {{"file_name", file_name}, {"line", line}});
        return blocks;
    }
    const std::string where =
        first.line > 0 ? " at line " + std::to_string(first.line) : std::string();
    if (first.message.find(LOOP_COUNT_FAILURE) != std::string::npos)
        throw InputFileError(
            "The input file '" + file_name + "' is not a readable CIF file: the loop that begins" +
            where +
            " has a number of values that is not a multiple of its number of tags (a row lacks a "
            "value, or a value with a blank is not quoted).");
    throw InputFileError("The input file '" + file_name + "' is not a readable CIF file" + where +
                         ": " + first.message + ".");
}

bool is_atom_table_tag(const std::string& tag) {
    const std::string lower = to_lower(tag);
    return lower.starts_with("_atom_site_fract_") || lower == "_atom_site_label";
}

bool holds_atom_table(const CifBlock& block) {
    for (const CifLoop& item : block.items)
        for (const std::string& tag : item.tags)
            if (is_atom_table_tag(tag)) return true;
    return false;
}

std::vector<const CifBlock*> get_structure_blocks(const std::vector<CifBlock>& blocks) {
    std::vector<const CifBlock*> found;
    for (const CifBlock& block : blocks)
        if (holds_atom_table(block)) found.push_back(&block);
    return found;
}

// The column of `tag` (in lower case) in a loop, or -1.
int find_column(const CifLoop& item, std::string_view tag) {
    for (size_t i = 0; i < item.tags.size(); ++i)
        if (to_lower(item.tags[i]) == tag) return static_cast<int>(i);
    return -1;
}

// The item that holds `tag` (in lower case) and its column; the first item when given twice.
std::pair<const CifLoop*, int> find_item(const CifBlock& block, std::string_view tag) {
    for (const CifLoop& item : block.items)
        if (const int column = find_column(item, tag); column >= 0) return {&item, column};
    return {nullptr, -1};
}

// The first value of a tag, given as a pair or as a loop of one row (as some writers put the
// cell); empty when the tag is absent.
const std::string* find_first_value(const CifBlock& block, std::string_view tag) {
    const auto [item, column] = find_item(block, tag);
    return item && item->n_rows() > 0 ? &item->values[static_cast<size_t>(column)] : nullptr;
}

const std::string* find_pair_value(const CifBlock& block, std::string_view tag) {
    const std::string* value = find_first_value(block, tag);
    return value && !is_cif_null(*value) && !value->empty() ? value : nullptr;
}

std::array<std::optional<double>, 6> read_cell(const CifBlock& block,
                                               const std::string& source_name) {
    std::array<std::optional<double>, 6> cell;
    for (size_t k = 0; k < CELL_PARAMETER_ENTRIES.size(); ++k) {
        const std::string_view tag = CELL_PARAMETER_ENTRIES[k];
        const std::string* raw = find_first_value(block, tag);
        if (!raw) continue;
        const std::optional<double> value = parse_cif_number(get_cif_text(*raw));
        if (!value)
            throw InputFileError("Could not read cell parameter data in input file '" +
                                 source_name + "'. Problematic line: '" + std::string(tag) + " " +
                                 *raw + "'.");
        cell[k] = k < 3 ? *value : rad(*value);
    }
    return cell;
}

std::vector<SymmetryCoordinates> to_operations(const std::vector<std::string>& triplets) {
    std::vector<SymmetryCoordinates> operations;
    for (const std::string& triplet : triplets) operations.push_back(read_symmetry_line(triplet));
    return operations;
}

// The operations of the space group the block names, trying the Hall symbol (which fixes the
// setting), the Hermann-Mauguin symbol and the number, in that order. Empty when none is given
// or understood; `named` then holds what was given.
std::vector<SymmetryCoordinates> read_space_group(const CifBlock& block, const CifContent& content,
                                                  std::string& named) {
    for (const char* tag : HALL_TAGS)
        if (const std::string* value = find_pair_value(block, tag)) {
            named = get_cif_text(*value);
            if (auto operations = get_space_group_by_hall(named); !operations.empty())
                return to_operations(operations);
        }
    // The angles tell a rhombohedral cell from the hexagonal setting of the same group.
    const double alpha = content.cell[3] ? deg(*content.cell[3]) : 0.0;
    const double gamma = content.cell[5] ? deg(*content.cell[5]) : 0.0;
    for (const char* tag : HERMANN_MAUGUIN_TAGS)
        if (const std::string* value = find_pair_value(block, tag)) {
            named = get_cif_text(*value);
            if (auto operations = get_space_group_by_name(named, alpha, gamma); !operations.empty())
                return to_operations(operations);
        }
    for (const char* tag : SPACE_GROUP_NUMBER_TAGS)
        if (const std::string* value = find_pair_value(block, tag)) {
            named = get_cif_text(*value);
            const std::optional<double> number = parse_cif_number(named);
            if (number && *number >= 1 && *number <= 230 && *number == std::floor(*number))
                if (auto operations = get_space_group_by_number(static_cast<int>(*number));
                    !operations.empty())
                    return to_operations(operations);
        }
    return {};
}

bool is_operation_number(const std::string& raw) {
    return !raw.empty() &&
           std::all_of(raw.begin(), raw.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::vector<SymmetryCoordinates> read_symmetry_operations(const CifBlock& block,
                                                          const CifContent& content,
                                                          Value& dict_warnings,
                                                          const std::string& source_name) {
    std::vector<SymmetryCoordinates> operations;
    std::set<SymmetryCoordinates> seen;
    for (const char* tag : SYMMETRY_OPERATION_TAGS) {
        const auto [item, column] = find_item(block, tag);
        if (!item) continue;
        for (size_t row = 0; row < item->n_rows(); ++row) {
            const std::string& raw = item->values[row * item->tags.size() + column];
            // Old files number the operations inside a loop of one column ("1 x,y,z").
            if (is_cif_null(raw) || is_operation_number(raw)) continue;
            SymmetryCoordinates operation = read_symmetry_line(get_cif_text(raw));
            if (seen.insert(operation).second) operations.push_back(std::move(operation));
        }
        if (!operations.empty()) return operations;
    }
    std::string named;
    operations = read_space_group(block, content, named);
    if (!operations.empty()) return operations;
    // Never a silent P1: the sites are then read as they stand, and the log says so.
    add_warning(dict_warnings, "assumed_symmetry",
                {{"file_name", source_name}, {"space_group", named.empty() ? "none" : named}});
    return {IDENTITY_OPERATION()};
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

// The atom table: its loop and the columns of label, type symbol (-1 when absent), x, y, z.
struct AtomTable {
    const CifLoop* item = nullptr;
    int label = -1, type_symbol = -1;
    std::array<int, 3> fract{-1, -1, -1};

    const std::string& value(size_t row, int column) const {
        return item->values[row * item->tags.size() + static_cast<size_t>(column)];
    }
    // The whole row as written, for warnings.
    std::string row_text(size_t row) const {
        std::string text;
        for (size_t i = 0; i < item->tags.size(); ++i)
            text += (i ? " " : "") + value(row, static_cast<int>(i));
        return text;
    }
};

// One row of the atom table; records a warning and gives nothing when the row cannot be used.
// `element` is the element of the row, read by the caller.
std::optional<AtomRow> read_atom_row(const AtomTable& table, size_t row, std::string element,
                                     const std::string& source_name, Value& dict_warnings) {
    AtomRow atom{get_cif_text(table.value(row, table.label)), std::move(element), {}};
    for (size_t axis = 0; axis < 3; ++axis) {
        // "?" and "." are unknown values, not empty texts that evaluate to 0.
        const std::string& raw = table.value(row, table.fract[axis]);
        const std::string value = is_cif_null(raw) ? raw : get_cif_text(raw);
        const std::string_view text = replace_rational(cut_at_bracket(value));
        const std::optional<double> coordinate =
            is_cif_null(raw) ? std::nullopt : evaluate_coordinate(text);
        if (!coordinate) {
            add_warning(dict_warnings, "invalid_atom_coordinates",
                        {{"file_name", source_name},
                         {"line", table.row_text(row)},
                         {"invalid_coordinate_string", std::string(text)}});
            return std::nullopt;
        }
        atom.vec_fract[axis] = reduce_modulo_one(*coordinate);
    }
    return atom;
}

[[noreturn]] void throw_lacks_columns(const std::string& source_name) {
    throw InputFileError(
        "The input file '" + source_name +
        "' seems to lack one or more columns in its atom table. Kestrovan requires the "
        "following columns '_atom_site_label', '_atom_site_type_symbol', '_atom_site_fract_x', "
        "'_atom_site_fract_y' and '_atom_site_fract_z'.");
}

// The loop of the fractional x column, which must hold the label and the other coordinates.
AtomTable find_atom_table(const CifBlock& block, const std::string& source_name) {
    AtomTable table;
    const auto [item, x] = find_item(block, "_atom_site_fract_x");
    if (!item) throw_lacks_columns(source_name);
    table.item = item;
    table.label = find_column(*item, "_atom_site_label");
    table.type_symbol = find_column(*item, "_atom_site_type_symbol");
    table.fract = {x, find_column(*item, "_atom_site_fract_y"),
                   find_column(*item, "_atom_site_fract_z")};
    if (table.label < 0 || table.fract[1] < 0 || table.fract[2] < 0)
        throw_lacks_columns(source_name);
    return table;
}

std::vector<AtomRow> read_atom_rows(const CifBlock& block, const std::string& source_name,
                                    Value& dict_warnings) {
    const AtomTable table = find_atom_table(block, source_name);
    std::vector<AtomRow> rows;
    size_t n_from_labels = 0, n_named = 0;
    for (size_t row = 0; row < table.item->n_rows(); ++row) {
        std::string element;
        if (table.type_symbol >= 0 && !is_cif_null(table.value(row, table.type_symbol)))
            element = leading_letters(get_cif_text(table.value(row, table.type_symbol)));
        if (element.empty()) {
            element = get_element_from_label(get_cif_text(table.value(row, table.label)));
            ++n_from_labels;
            if (element.empty()) {
                add_warning(dict_warnings, "incomplete_atom_table_entries",
                            {{"file_name", source_name}, {"line", table.row_text(row)}});
                continue;
            }
            ++n_named;
        }
        if (auto atom = read_atom_row(table, row, std::move(element), source_name, dict_warnings))
            rows.push_back(std::move(*atom));
    }
    // Without a type symbol column, the labels must name the elements.
    if (table.type_symbol < 0 && n_from_labels > 0 && n_named == 0)
        throw_lacks_columns(source_name);
    if (n_named > 0)
        add_warning(dict_warnings, "elements_from_labels",
                    {{"file_name", source_name}, {"n_atoms", static_cast<long long>(n_named)}});
    return rows;
}

}  // namespace

std::string get_structure_source_name(const std::string& file_name, const std::string& block_name,
                                      size_t n_structure_blocks) {
    return n_structure_blocks > 1 ? file_name + " (data_" + block_name + ")" : file_name;
}

std::vector<std::string> list_structure_blocks(std::string_view text,
                                               const std::string& file_name) {
    const std::vector<CifBlock> blocks = parse_document(text, file_name, nullptr);
    std::vector<std::string> names;
    for (const CifBlock* block : get_structure_blocks(blocks)) names.push_back(block->name);
    return names;
}

CifContent read_cif_text(std::string_view text, const std::string& file_name, Value& dict_warnings,
                         size_t block_index) {
    const std::vector<CifBlock> document = parse_document(text, file_name, &dict_warnings);
    const std::vector<const CifBlock*> blocks = get_structure_blocks(document);
    if (block_index >= blocks.size()) throw_lacks_columns(file_name);
    const CifBlock& block = *blocks[block_index];
    CifContent content;
    content.block_name = block.name;
    content.n_structure_blocks = blocks.size();
    content.source_name = get_structure_source_name(file_name, block.name, blocks.size());
    const std::string& source_name = content.source_name;
    content.cell = read_cell(block, source_name);
    content.symmetry_coordinate_tuples =
        read_symmetry_operations(block, content, dict_warnings, source_name);
    content.symmetry_operations =
        compile_symmetry_operations(content.symmetry_coordinate_tuples, source_name);
    content.atom_rows = read_atom_rows(block, source_name, dict_warnings);
    return content;
}

SymmetryCoordinates read_symmetry_line(std::string_view text) {
    SymmetryCoordinates operation(1);
    for (char c : text) {
        if (c == ',')
            operation.emplace_back();
        else if (!std::isspace(static_cast<unsigned char>(c)))
            operation.back() += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return operation;
}

std::string get_element_from_label(std::string_view label) {
    for (size_t length : {2, 1})
        if (label.size() >= length)
            if (std::string symbol = find_element_symbol(label.substr(0, length)); !symbol.empty())
                return symbol;
    return {};
}

std::string leading_letters(std::string_view token) {
    size_t n = 0;
    while (n < token.size() && std::isalpha(static_cast<unsigned char>(token[n]))) ++n;
    return std::string(token.substr(0, n));
}

std::optional<double> evaluate_coordinate(std::string_view text) {
    if (const std::optional<double> number = parse_cif_number(text)) return number;
    try {
        const double value = parse_math(text);
        if (std::isfinite(value)) return value;
    } catch (const ExpressionError&) {
        // Not an expression either: the caller records the coordinate as invalid.
    }
    return std::nullopt;
}

std::string read_input_file(const std::string& input_dir, const std::string& file_name) {
    // Only a regular file of bounded size, opened without blocking: a pipe or a device named
    // as an input must neither hang the run nor feed it without end.
    std::string error;
    bool missing = false;
    std::optional<std::string> text =
        read_input_file(input_dir + file_name, STRUCTURE_FILE_SIZE_LIMIT, error, &missing);
    if (missing)
        throw InputFileError("The input file '" + input_dir + file_name +
                             "' was not found. Have you deleted, renamed, or relocated it?");
    if (!text) throw UnreadableFile(input_dir + file_name + " " + error);
    return std::move(*text);
}

}  // namespace kv

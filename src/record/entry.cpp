/*
 * Turns the text typed for a keyword into a typed Value or throws. Constant tables supply the kind
 * of a keyword, the element kind and count of a tuple, and the character rules of a text.
 * process_entered_string picks the kind, refuses empty text and hands over to the matching
 * converter. The tuple converter sends its pieces back through process_entered_string, one level
 * deep because no table row has tuples as elements.
 */
#include "record/entry.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <vector>

#include "geometry/expression.h"

namespace kv {

// std::less<> lets find take a string_view without building a std::string. A keyword added here as
// Tuple also needs a row in DICT_TUPLE_HANDLING, or its pieces stay plain text and their number
// goes unchecked.
const std::map<std::string, EntryKind, std::less<>> DICT_DATA_TYPES = [] {
    std::map<std::string, EntryKind, std::less<>> m;
    for (const char* k : {"and", "or", "not", "carve", "name", "point_group", "axis", "h", "w",
                          "phi", "sc", "~h", "~w", "~phi", ">h", ">w", "carving_name", "strategy"})
        m[k] = EntryKind::Text;
    for (const char* k : {"°f_max", "cn_max", "belt_index", "n", "~h_frq", "~w_frq", "~phi_frq",
                          "n_min", "n_max", "n_ring_sequences"})
        m[k] = EntryKind::Integer;
    for (const char* k :
         {"radius", "d_min", "d_max", "coordination_spheres_step", "min_solid_angle_voronoi",
          "delta_max", "variable_tax", "h_init", "w_init", "~h_init", "~h_off", "~w_init", "~w_off",
          "~phi_init", "~phi_off", ">h_factor", ">w_factor"})
        m[k] = EntryKind::Number;
    for (const char* k :
         {"dummy", "custom_axis", "coordination_spheres", "parent_models", "tags", "erase",
          "connectivities", "connectivity_counts", "ring_sizes", "ring_counts", "ring_connections"})
        m[k] = EntryKind::Tuple;
    // Kept as raw text, whereas h_init and w_init are evaluated to numbers.
    m["phi_init"] = EntryKind::AsEntered;
    return m;
}();

const std::map<std::string, std::pair<EntryKind, int>, std::less<>> DICT_TUPLE_HANDLING{
    {"dummy", {EntryKind::Number, 3}},
    {"custom_axis", {EntryKind::Number, 3}},
    {"coordination_spheres", {EntryKind::Integer, 0}},
    {"parent_models", {EntryKind::Text, 0}},
    {"tags", {EntryKind::Text, 0}},
    {"erase", {EntryKind::Integer, 0}},
    {"connectivities", {EntryKind::Integer, 0}},
    {"connectivity_counts", {EntryKind::Integer, 0}},
    {"ring_sizes", {EntryKind::Integer, 0}},
    {"ring_counts", {EntryKind::Integer, 0}},
    {"ring_connections", {EntryKind::Integer, 0}},
};

// An empty may_begin_with, as for w, lifts the first-character check; an empty forbidden list, as
// for carve, lifts the substring check. Keywords without a row pass convert_text unchecked.
const std::map<std::string, StringValidation, std::less<>> DICT_STRING_VALIDATION = [] {
    const std::vector<std::string> names{"**", "pi"};
    std::map<std::string, StringValidation, std::less<>> m;
    m["carve"] = {"$_-0123456789()", {}};
    m["name"] = {">", {"/", "\\", "|", "?", ".", ",", "'", "*", "(", ")"}};
    m["h"] = {"*~-", names};
    m["w"] = {"", names};
    m["phi"] = {"*~-", names};
    m["sc"] = {"#", names};
    m["~h"] = {"~-", names};
    m["~w"] = {"~-", names};
    m["~phi"] = {"~-", names};
    m[">h"] = {">-~", names};
    m[">w"] = {">-~", names};
    return m;
}();

namespace {

[[noreturn]] void invalid(std::string_view keyword, std::string_view text) {
    throw InvalidEntry("Entry for " + std::string(keyword) + " invalid: '" + std::string(text) +
                       "'");
}

// from_chars skips no blanks and takes no plus sign, so both are removed by hand first. ' +12 '
// gives 12, while '3.0' is refused because parsing stops at the dot, short of the end. A value
// equal to minimum is accepted.
Value convert_integer(std::string_view keyword, std::string_view text, double minimum) {
    size_t b = 0, e = text.size();
    while (b < e && std::isspace(static_cast<unsigned char>(text[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(text[e - 1]))) --e;
    std::string_view t = text.substr(b, e - b);
    if (!t.empty() && t.front() == '+') t.remove_prefix(1);
    long long v = 0;
    if (t.empty() || t.front() == '+') invalid(keyword, text);
    auto res = std::from_chars(t.data(), t.data() + t.size(), v);
    if (res.ec != std::errc() || res.ptr != t.data() + t.size()) invalid(keyword, text);
    if (static_cast<double>(v) < minimum) invalid(keyword, text);
    return Value(v);
}

// An ExpressionError becomes an InvalidEntry, so callers meet the same exception type for bad text
// as with the other kinds.
Value convert_number(std::string_view keyword, std::string_view text) {
    double v = 0.0;
    try {
        v = parse_math(text);
    } catch (const ExpressionError&) {
        invalid(keyword, text);
    }
    // A non-finite entered number would later reach integer conversions and limits.
    if (!std::isfinite(v)) invalid(keyword, text);
    return Value(v);
}

// Needs non-empty text because it reads the first character; process_entered_string has refused
// empty text before. A letter may begin the text under every rule: for name, 'abc' and '>abc' pass
// and '1abc' is refused.
Value convert_text(std::string_view keyword, std::string_view text) {
    const auto it = DICT_STRING_VALIDATION.find(keyword);
    if (it == DICT_STRING_VALIDATION.end()) return Value(std::string(text));
    const StringValidation& rule = it->second;
    const unsigned char first = static_cast<unsigned char>(text.front());
    if (!std::isalpha(first) && !rule.may_begin_with.empty() &&
        rule.may_begin_with.find(static_cast<char>(first)) == std::string::npos)
        invalid(keyword, text);
    // The search covers the whole text, not just its start, so for w '2**3' is refused.
    for (const std::string& bad : rule.forbidden)
        if (text.find(bad) != std::string_view::npos) invalid(keyword, text);
    return Value(std::string(text));
}

// Brackets at the ends are dropped without checking that they pair, then commas and spaces both
// separate. For custom_axis '(0, 0, 1)' becomes 0, 0 and 1, which meets the required count of 3.
// An element expression must be written without spaces, since a space would split it.
Value convert_tuple(std::string_view keyword, std::string_view text) {
    const auto it = DICT_TUPLE_HANDLING.find(keyword);
    const EntryKind element =
        it != DICT_TUPLE_HANDLING.end() ? it->second.first : EntryKind::AsEntered;
    const int count = it != DICT_TUPLE_HANDLING.end() ? it->second.second : 0;
    const std::string_view brackets = "{[()]}";
    size_t b = 0, e = text.size();
    while (b < e && brackets.find(text[b]) != std::string_view::npos) ++b;
    while (e > b && brackets.find(text[e - 1]) != std::string_view::npos) --e;
    std::vector<std::string> pieces;
    std::string current;
    for (size_t i = b; i < e; ++i) {
        const char c = text[i] == ',' ? ' ' : text[i];
        if (c == ' ') {
            // Runs of separators yield no empty pieces: '1,,2' gives two elements.
            if (!current.empty()) pieces.push_back(std::move(current));
            current.clear();
        } else {
            current += c;
        }
    }
    if (!current.empty()) pieces.push_back(std::move(current));
    if (pieces.empty() || (count != 0 && static_cast<int>(pieces.size()) != count))
        invalid(keyword, text);
    Value::Items items;
    for (const std::string& p : pieces) {
        try {
            // An error raised for a single piece would not show the tuple's keyword and full text,
            // so it is caught and raised again with both.
            items.push_back(process_entered_string("", p, element));
        } catch (const EmptyEntry&) {
            invalid(keyword, text);
        } catch (const InvalidEntry&) {
            invalid(keyword, text);
        }
    }
    return Value::tuple(std::move(items));
}

}  // namespace

Value process_entered_string(std::string_view keyword, std::string_view text,
                             std::optional<EntryKind> overriding_kind, double minimum) {
    EntryKind kind = EntryKind::AsEntered;
    if (overriding_kind) {
        kind = *overriding_kind;
    } else if (auto it = DICT_DATA_TYPES.find(keyword); it != DICT_DATA_TYPES.end()) {
        kind = it->second;
    }
    // Tested before the dispatch so that an empty field is told apart from a bad one. Blanks do
    // not count as empty: two spaces for n_min raise InvalidEntry from convert_integer.
    if (text.empty()) throw EmptyEntry();
    switch (kind) {
        case EntryKind::AsEntered:
            return Value(std::string(text));
        case EntryKind::Number:
            return convert_number(keyword, text);
        case EntryKind::Integer:
            return convert_integer(keyword, text, minimum);
        case EntryKind::Text:
            return convert_text(keyword, text);
        case EntryKind::Tuple:
            return convert_tuple(keyword, text);
    }
    return Value(std::string(text));
}

}  // namespace kv

// The seam to gemmi: CIF syntax by gemmi's parser (PEGTL grammar of CIF 1.1), handed on as plain
// blocks of tags and raw values, and gemmi's space-group and element tables. This file is kept
// to C++17 and is the only one that includes gemmi, whose document types are recursive in a way
// that clang's C++20 standard library refuses.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kv {

// A loop, or a single tag and its value (a loop of one tag and one row). Values are raw, as
// written: quoted values keep their quotes and text fields their semicolons; row-major.
struct CifLoop {
    std::vector<std::string> tags;
    std::vector<std::string> values;
    size_t n_rows() const { return tags.empty() ? 0 : values.size() / tags.size(); }
};

struct CifBlock {
    std::string name;  // without "data_"
    std::vector<CifLoop> items;
};

struct CifSyntaxFailure {
    size_t line = 0;  // 1-based; 0 when the parser gave no position
    std::string message;
};

// Parses the text into its data blocks; false, with the failure, when the syntax breaks. A tag
// without a value is kept with an empty value; tags given twice are kept.
bool parse_cif_syntax(std::string_view text, const std::string& source_name,
                      std::vector<CifBlock>& blocks, CifSyntaxFailure& failure);

// A raw value as text: quotes and the semicolons of a text field removed; "" for "?" and ".".
std::string get_cif_text(const std::string& raw);
// "?" (unknown) or "." (not applicable).
bool is_cif_null(const std::string& raw);

// The operations ("x,y,z", "-x+1/2,...") of a space group: by Hall symbol, by Hermann-Mauguin
// symbol (the cell angles alpha and gamma, in degrees, tell a rhombohedral cell from the
// hexagonal setting of the same group; 0 when unknown), or by number. Empty when the table has
// no such group.
std::vector<std::string> get_space_group_by_hall(const std::string& hall);
std::vector<std::string> get_space_group_by_name(const std::string& name, double alpha,
                                                 double gamma);
std::vector<std::string> get_space_group_by_number(int number);

// The symbol of the element `text` names in any letter case ("FE" -> "Fe"); empty when none.
std::string find_element_symbol(std::string_view text);

}  // namespace kv

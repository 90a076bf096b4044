/*
 * Turns CIF text into plain blocks of tags and raw values with gemmi's parser, and answers
 * questions on null values, space groups and element symbols from gemmi's tables. The functions
 * share no state; gemmi's objects stay local, and only strings, vectors and flags come out. A
 * space group or element that is not found gives an empty result.
 */
#include "crystal/cif_syntax.h"

#include <cctype>
#include <gemmi/cif.hpp>
#include <gemmi/elem.hpp>
#include <gemmi/symmetry.hpp>
#include <stdexcept>

namespace kv {

namespace cif = gemmi::cif;

namespace {

std::vector<std::string> get_triplets(const gemmi::GroupOps& group) {
    std::vector<std::string> operations;
    // Iterating a GroupOps pairs each symmetry operation with each centring vector, so centred
    // groups come out in full.
    for (const gemmi::Op& op : group) operations.push_back(op.triplet());
    return operations;
}

// A pair becomes a loop of one tag and one value, so callers read both forms alike. Other items,
// such as save frames and comments, are dropped, as are loops without tags.
CifBlock convert_block(const cif::Block& block) {
    CifBlock out;
    out.name = block.name;
    for (const cif::Item& item : block.items) {
        if (item.type == cif::ItemType::Pair)
            out.items.push_back({{item.pair[0]}, {item.pair[1]}});
        else if (item.type == cif::ItemType::Loop && !item.loop.tags.empty())
            out.items.push_back({item.loop.tags, item.loop.values});
    }
    return out;
}

}  // namespace

bool parse_cif_syntax(std::string_view text, const std::string& source_name,
                      std::vector<CifBlock>& blocks, CifSyntaxFailure& failure) {
    cif::Document document;
    document.source = source_name;
    try {
        tao::pegtl::memory_input<> in(text.data(), text.size(), source_name);
        cif::parse_input(document, in);
    } catch (const tao::pegtl::parse_error& error) {
        failure.message = std::string(error.message());
        failure.line = error.positions().empty() ? 0 : error.positions().front().line;
        return false;
    }
    // Reached only after a complete parse, so a syntax error leaves the caller's blocks as they
    // were.
    blocks.clear();
    for (const cif::Block& block : document.blocks) blocks.push_back(convert_block(block));
    return true;
}

std::string get_cif_text(const std::string& raw) {
    return cif::as_string(raw);
}

bool is_cif_null(const std::string& raw) {
    return cif::is_null(raw);
}

std::vector<std::string> get_space_group_by_hall(const std::string& hall) {
    try {
        return get_triplets(gemmi::symops_from_hall(hall.c_str()));
    } catch (const std::runtime_error&) {
        // Not a Hall symbol gemmi can read: no group, as the interface says.
        return {};
    }
}

std::vector<std::string> get_space_group_by_name(const std::string& name, double alpha,
                                                 double gamma) {
    const gemmi::SpaceGroup* group = gemmi::find_spacegroup_by_name(name, alpha, gamma);
    return group ? get_triplets(group->operations()) : std::vector<std::string>();
}

std::vector<std::string> get_space_group_by_number(int number) {
    const gemmi::SpaceGroup* group = gemmi::find_spacegroup_by_number(number);
    return group ? get_triplets(group->operations()) : std::vector<std::string>();
}

std::string find_element_symbol(std::string_view text) {
    if (text.empty() || text.size() > 2) return {};
    for (char c : text)
        if (!std::isalpha(static_cast<unsigned char>(c))) return {};
    const gemmi::Element element(std::string(text).c_str());
    if (element == gemmi::El::X) return {};
    const std::string symbol = element.name();
    // The symbol found must match the text letter for letter, apart from case; a shorter symbol
    // would name only part of the text.
    if (symbol.size() != text.size()) return {};
    for (size_t i = 0; i < text.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(symbol[i])) !=
            std::tolower(static_cast<unsigned char>(text[i])))
            return {};
    return symbol;
}

}  // namespace kv

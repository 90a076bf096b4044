// Atom criteria: selects atom rows by element symbols, atom names and wildcards for element
// families, combined with the gates "and", "or" and "not", each qualifier with an optional
// radius. Matching ignores letter case; wildcards are expanded to tuples of element symbols.
// Also the composition text that names arrangements.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "crystal/atom.h"
#include "crystal/radii.h"
#include "record/value.h"

namespace kv {

// Wildcard (lower case) -> element symbols, in table order: "*", "*gr1".."*gr18", "*m", "*e",
// "*x", "*ln", "*re", "*an", "*tm".
const std::vector<std::pair<std::string, std::vector<std::string>>>& DICT_ELEMENT_WILDCARDS();
// The symbols of a wildcard looked up in lower case, or nullptr when it is not one.
const std::vector<std::string>* find_element_wildcard(const std::string& qualifier);

// Applies the criteria record (gate -> {qualifier: radius}) to the candidates in order and
// returns the selected sites by name. With `take_everything` a record without "and" and "or"
// qualifiers selects every candidate not met by a "not" qualifier. A selected site without a
// radius from the criteria takes the default radius of its element, when `default_radii` has one.
SiteMap atom_search(const std::vector<AtomRow>& candidates, const Value& criteria,
                    bool take_everything = false, const RadiusTable& default_radii = {});

// True when the criteria record has an "and" or "or" gate with at least one qualifier.
bool has_inclusive_criteria(const Value& criteria);

// Composition text: each distinct element ("/" shown as ","), with its count when above 1,
// sorted by character code and joined: O,Fe,O,O,O,O,O -> "FeO6".
std::string get_composition(const std::vector<std::string>& elements);

}  // namespace kv

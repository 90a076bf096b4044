// Default bonding radii of the elements (covalent radii in Angstrom), looked up by the element
// symbol written in its usual letter case, so that "FE" and "fe" find the entry of "Fe".
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>

namespace kv {

using RadiusTable = std::unordered_map<std::string, double>;

// Covalent radii of 93 symbols; "Mol" is the element of dummy molecule atoms. Elements without
// an entry (Fr, Ra, At, Rn, Am and the heavier ones) have no default radius.
const RadiusTable& DICT_COVALENT_RADII();

// "FE" -> "Fe", "o" -> "O", "mol" -> "Mol": first letter upper case, the rest lower case.
std::string normalise_element_symbol(std::string_view symbol);

// The radius of `element` in `table` under its normalised symbol; not a number when absent.
double lookup_radius(const RadiusTable& table, std::string_view element);

}  // namespace kv

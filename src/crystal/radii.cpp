/*
 * Finds the bonding radius of an element whatever the letter case of the symbol asked for.
 * lookup_radius brings the symbol to the spelling of the table keys and then searches the table it
 * is given, which need not be the default one.
 */
#include "crystal/radii.h"

#include <cctype>
#include <cmath>

namespace kv {

const RadiusTable& DICT_COVALENT_RADII() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid. Keys have to be spelled as normalise_element_symbol writes them, or lookup_radius
    // cannot find them.
    static const RadiusTable table{
        {"Mol", 0.3}, {"H", 0.45},  {"D", 0.45},  {"T", 0.45},  {"Li", 1.3},  {"Na", 1.66},
        {"K", 1.99},  {"Rb", 2.2},  {"Cs", 2.45}, {"Be", 0.95}, {"Mg", 1.42}, {"Ca", 1.77},
        {"Sr", 1.98}, {"Ba", 2.18}, {"B", 1.1},   {"Al", 1.31}, {"Ga", 1.37}, {"In", 1.43},
        {"Tl", 1.46}, {"C", 0.88},  {"Si", 1.29}, {"Ge", 1.4},  {"Sn", 1.44}, {"Pb", 1.47},
        {"N", 0.8},   {"P", 1.26},  {"As", 1.34}, {"Sb", 1.39}, {"Bi", 1.45}, {"O", 0.75},
        {"S", 1.22},  {"Se", 1.31}, {"Te", 1.38}, {"Po", 1.44}, {"F", 0.67},  {"Cl", 1.17},
        {"Br", 1.3},  {"I", 1.38},  {"He", 0.3},  {"Ne", 0.58}, {"Ar", 1.13}, {"Kr", 1.23},
        {"Xe", 1.41}, {"Sc", 1.7},  {"Y", 1.9},   {"La", 2.07}, {"Ce", 2.04}, {"Pr", 2.02},
        {"Nd", 2.01}, {"Pm", 2.0},  {"Sm", 1.98}, {"Eu", 1.98}, {"Gd", 1.96}, {"Tb", 1.94},
        {"Dy", 1.94}, {"Ho", 1.93}, {"Er", 1.91}, {"Tm", 1.89}, {"Yb", 1.88}, {"Lu", 1.87},
        {"Ac", 2.15}, {"Th", 2.09}, {"Pa", 2.02}, {"U", 1.98},  {"Np", 1.94}, {"Pu", 1.9},
        {"Ti", 1.6},  {"Zr", 1.75}, {"Hf", 1.89}, {"V", 1.53},  {"Nb", 1.72}, {"Ta", 1.8},
        {"Cr", 1.44}, {"Mo", 1.65}, {"W", 1.72},  {"Mn", 1.4},  {"Tc", 1.5},  {"Re", 1.6},
        {"Fe", 1.39}, {"Ru", 1.48}, {"Os", 1.54}, {"Co", 1.38}, {"Rh", 1.44}, {"Ir", 1.51},
        {"Ni", 1.37}, {"Pd", 1.41}, {"Pt", 1.47}, {"Cu", 1.39}, {"Ag", 1.41}, {"Au", 1.42},
        {"Zn", 1.34}, {"Cd", 1.42}, {"Hg", 1.4}};
    return table;
}

std::string normalise_element_symbol(std::string_view symbol) {
    std::string out(symbol);
    for (size_t i = 0; i < out.size(); ++i) {
        // The cast matters because std::toupper and std::tolower are undefined for negative values
        // other than EOF, which a plain char can hold.
        const auto c = static_cast<unsigned char>(out[i]);
        out[i] = static_cast<char>(i == 0 ? std::toupper(c) : std::tolower(c));
    }
    return out;
}

double lookup_radius(const RadiusTable& table, std::string_view element) {
    const auto it = table.find(normalise_element_symbol(element));
    // NAN compares unequal even to itself, so a caller has to test the result with std::isnan.
    return it == table.end() ? NAN : it->second;
}

}  // namespace kv

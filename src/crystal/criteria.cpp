/*
 * Picks atom sites out of a list of rows by gates of qualifiers, and writes the composition text
 * of a list of elements. Each gate is compiled once into sets of lower-case texts, with wildcards
 * resolved through a shared table, and the rows are then tested against those sets. A radius
 * travels with the qualifier that a row meets, so the order of the qualifiers matters for the
 * radius. The picked rows go into a map by site name.
 */
#include "crystal/criteria.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <unordered_set>

namespace kv {

namespace {

using Symbols = std::vector<std::string>;

Symbols join(std::initializer_list<const Symbols*> lists) {
    Symbols out;
    for (const Symbols* list : lists) out.insert(out.end(), list->begin(), list->end());
    return out;
}

Symbols without(const Symbols& all, const Symbols& removed) {
    Symbols out;
    for (const std::string& s : all)
        if (std::find(removed.begin(), removed.end(), s) == removed.end()) out.push_back(s);
    return out;
}

std::string to_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// One qualifier of a gate, ready for matching: lower-case texts it stands for, and its radius.
struct Qualifier {
    Value key;
    std::unordered_set<std::string> lowered;
    double radius = NAN;
    // Both texts must already be in lower case, as atom_search passes them; either one being
    // listed is enough.
    bool meets(const std::string& name, const std::string& element) const {
        return lowered.count(name) > 0 || lowered.count(element) > 0;
    }
};

// Not a number stands for "no radius given", so a text or other value in the radius place counts
// as none.
double radius_of(const Value& v) {
    return v.is_numeric() ? v.as_number() : NAN;
}

// The qualifiers of one gate in matching order: wildcards are replaced by their symbol tuples and
// move to the end, in their order; a tuple met twice keeps its first place and the later radius.
std::vector<Qualifier> compile_gate(const Value& criteria, const char* gate) {
    // The order matters because atom_search keeps the radius of the last qualifier met: with "*"
    // at 1.0 written before "Fe" at 1.3, the "*" is still tried last and iron gets 1.0.
    std::vector<Qualifier> plain, expanded;
    const Value* entries = criteria.is_map() ? criteria.find(Value(gate)) : nullptr;
    if (!entries || !entries->is_map()) return plain;
    for (const auto& [key, radius] : entries->entries()) {
        Qualifier q{key, {}, radius_of(radius)};
        if (key.is_text()) {
            if (const Symbols* symbols = find_element_wildcard(key.as_text())) {
                q.key = Value::tuple(Value::Items(symbols->begin(), symbols->end()));
                for (const std::string& s : *symbols) q.lowered.insert(to_lower(s));
                auto same = std::find_if(expanded.begin(), expanded.end(),
                                         [&](const Qualifier& e) { return e.key == q.key; });
                // Happens when a record spells one wildcard in two cases, such as "*TM" and "*tm".
                if (same != expanded.end())
                    same->radius = q.radius;
                else
                    expanded.push_back(std::move(q));
                continue;
            }
            q.lowered.insert(to_lower(key.as_text()));
        } else if (key.is_collection()) {
            // The texts in a collection are alternatives, taken literally, so a wildcard among
            // them is not expanded.
            for (const Value& item : key.items())
                if (item.is_text()) q.lowered.insert(to_lower(item.as_text()));
        }
        // A key with no text in it still becomes a qualifier, one that no row meets; in an "and"
        // gate it rejects every row.
        plain.push_back(std::move(q));
    }
    plain.insert(plain.end(), std::make_move_iterator(expanded.begin()),
                 std::make_move_iterator(expanded.end()));
    return plain;
}

}  // namespace

// Built once, so the pointers that find_element_wildcard hands out stay valid until the program
// ends.
const std::vector<std::pair<std::string, std::vector<std::string>>>& DICT_ELEMENT_WILDCARDS() {
    static const auto table = [] {
        const Symbols gr1{"H", "D", "T", "Li", "Na", "K", "Rb", "Cs", "Fr"};
        const Symbols gr2{"Be", "Mg", "Ca", "Sr", "Ba", "Ra"};
        const Symbols ln{"La", "Ce", "Pr", "Nd", "Pm", "Sm", "Eu", "Gd",
                         "Tb", "Dy", "Ho", "Er", "Tm", "Yb", "Lu"};
        const Symbols an{"Ac", "Th", "Pa", "U",  "Np", "Pu", "Am", "Cm",
                         "Bk", "Cf", "Es", "Fm", "Md", "No", "Lr"};
        const Symbols sc_y{"Sc", "Y"};
        const Symbols re = join({&sc_y, &ln});
        const Symbols gr3 = join({&re, &an});
        const std::vector<Symbols> d_block{
            {"Ti", "Zr", "Hf", "Rf"}, {"V", "Nb", "Ta", "Db"},  {"Cr", "Mo", "W", "Sg"},
            {"Mn", "Tc", "Re", "Bh"}, {"Fe", "Ru", "Os", "Hs"}, {"Co", "Rh", "Ir", "Mt"},
            {"Ni", "Pd", "Pt", "Ds"}, {"Cu", "Ag", "Au", "Rg"}, {"Zn", "Cd", "Hg", "Cn"}};
        const std::vector<Symbols> p_block{
            {"B", "Al", "Ga", "In", "Tl"}, {"C", "Si", "Ge", "Sn", "Pb"},
            {"N", "P", "As", "Sb", "Bi"},  {"O", "S", "Se", "Te", "Po"},
            {"F", "Cl", "Br", "I", "At"},  {"He", "Ne", "Ar", "Kr", "Xe", "Rn"}};
        std::vector<std::pair<std::string, Symbols>> groups{
            {"*gr1", gr1}, {"*gr2", gr2}, {"*gr3", gr3}};
        // Collects groups 4 to 12 only; the symbols of "*gr3", Sc and Y among them, are not met by
        // "*tm".
        Symbols tm;
        for (size_t i = 0; i < d_block.size(); ++i) {
            groups.emplace_back("*gr" + std::to_string(4 + i), d_block[i]);
            tm.insert(tm.end(), d_block[i].begin(), d_block[i].end());
        }
        for (size_t i = 0; i < p_block.size(); ++i)
            groups.emplace_back("*gr" + std::to_string(13 + i), p_block[i]);
        Symbols all;
        for (const auto& [key, symbols] : groups)
            all.insert(all.end(), symbols.begin(), symbols.end());

        std::vector<std::pair<std::string, Symbols>> out{{"*", all}};
        out.insert(out.end(), groups.begin(), groups.end());
        out.emplace_back("*m", without(all, {"H",  "D",  "T",  "B",  "C",  "Si", "Ge", "N",  "P",
                                             "As", "Sb", "O",  "S",  "Se", "Te", "F",  "Cl", "Br",
                                             "I",  "He", "Ne", "Ar", "Kr", "Xe", "Rn"}));
        // "*m" and "*e" are not complements: Ga, In, Tl, Sn, Pb, Bi, Po and At are in both, and Al
        // is in "*m" but not in "*e".
        out.emplace_back("*e",
                         Symbols{"H",  "D",  "T",  "B",  "Ga", "In", "Tl", "C",  "Si", "Ge", "Sn",
                                 "Pb", "N",  "P",  "As", "Sb", "Bi", "O",  "S",  "Se", "Te", "Po",
                                 "F",  "Cl", "Br", "I",  "At", "He", "Ne", "Ar", "Kr", "Xe", "Rn"});
        out.emplace_back("*x", Symbols{"N", "P", "O", "S", "Se", "F", "Cl", "Br", "I"});
        out.emplace_back("*ln", ln);
        out.emplace_back("*re", re);
        out.emplace_back("*an", an);
        out.emplace_back("*tm", tm);
        return out;
    }();
    return table;
}

const std::vector<std::string>* find_element_wildcard(const std::string& qualifier) {
    const std::string key = to_lower(qualifier);
    for (const auto& [wildcard, symbols] : DICT_ELEMENT_WILDCARDS())
        if (wildcard == key) return &symbols;
    return nullptr;
}

bool has_inclusive_criteria(const Value& criteria) {
    if (!criteria.is_map()) return false;
    for (const char* gate : {"and", "or"}) {
        const Value* entries = criteria.find(Value(gate));
        if (entries && entries->size() > 0) return true;
    }
    return false;
}

SiteMap atom_search(const std::vector<AtomRow>& candidates, const Value& criteria,
                    bool take_everything, const RadiusTable& default_radii) {
    const std::vector<Qualifier> gate_and = compile_gate(criteria, "and");
    const std::vector<Qualifier> gate_or = compile_gate(criteria, "or");
    const std::vector<Qualifier> gate_not = compile_gate(criteria, "not");
    const bool everything = take_everything && gate_and.empty() && gate_or.empty();

    SiteMap matches;
    for (const AtomRow& row : candidates) {
        const std::string name = to_lower(row.name);
        const std::string element = to_lower(row.element);
        bool match = false;
        double radius = NAN;
        // Runs on after a match so that the last qualifier met sets the radius: with "Fe" at 1.2
        // and then "Fe1" at 1.3, site Fe1 takes 1.3 and Fe2 takes 1.2.
        for (const Qualifier& q : gate_or)
            if (q.meets(name, element)) {
                match = true;
                radius = q.radius;
            }
        // With an "and" qualifier present, the outcome of the "or" gate is overwritten: the row
        // must meet each one in turn, and the last sets the radius. An empty gate leaves the "or"
        // result as it is.
        for (const Qualifier& q : gate_and) {
            match = q.meets(name, element);
            if (!match) break;
            radius = q.radius;
        }
        if (everything) {
            match = true;
            radius = NAN;
        }
        // Comes last so that an exclusion beats both other gates and take_everything; its radius
        // is not used.
        for (const Qualifier& q : gate_not)
            if (q.meets(name, element)) match = false;
        if (!match) continue;
        // A radius of zero counts as given. The lookup gets the element as written, not its
        // lower-case form.
        if (std::isnan(radius)) radius = lookup_radius(default_radii, row.element);
        // A repeated name, compared with its case, keeps the place of the first selected row but
        // takes the data of the later one.
        matches.set({row.name, row.element, row.vec_fract, radius});
    }
    return matches;
}

// Counts in order of first sight, then sorts the finished terms: O,O,Fe gives "O2" and "Fe", which
// join to "FeO2". An empty list gives an empty text.
std::string get_composition(const std::vector<std::string>& elements) {
    std::vector<std::pair<std::string, int>> counts;
    for (const std::string& element : elements) {
        auto it = std::find_if(counts.begin(), counts.end(),
                               [&](const auto& c) { return c.first == element; });
        if (it == counts.end())
            counts.emplace_back(element, 1);
        else
            ++it->second;
    }
    std::vector<std::string> texts;
    for (auto [element, count] : counts) {
        std::replace(element.begin(), element.end(), '/', ',');
        texts.push_back(count > 1 ? element + std::to_string(count) : element);
    }
    std::sort(texts.begin(), texts.end());
    std::string out;
    for (const std::string& t : texts) out += t;
    return out;
}

}  // namespace kv

#include "crystal/criteria.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "crystal/radii.h"

namespace kv {
namespace {

const std::vector<std::string>& wildcard(const std::string& key) {
    const std::vector<std::string>* symbols = find_element_wildcard(key);
    EXPECT_NE(symbols, nullptr) << key;
    static const std::vector<std::string> none;
    return symbols ? *symbols : none;
}

std::set<std::string> as_set(const std::vector<std::string>& v) {
    return {v.begin(), v.end()};
}

TEST(ElementWildcards, FamiliesHaveTheirChemicalSizes) {
    EXPECT_EQ(DICT_ELEMENT_WILDCARDS().size(), 26u);
    // H, D, T and the 112 elements up to copernicium, none twice.
    EXPECT_EQ(wildcard("*").size(), 114u);
    EXPECT_EQ(as_set(wildcard("*")).size(), 114u);
    EXPECT_EQ(wildcard("*m").size(), 89u);
    EXPECT_EQ(wildcard("*tm").size(), 36u);
    EXPECT_EQ(wildcard("*ln").size(), 15u);
    EXPECT_EQ(wildcard("*an").size(), 15u);
    // Scandium, yttrium and the lanthanides; group 3 adds the actinides.
    EXPECT_EQ(wildcard("*re").size(), 17u);
    EXPECT_EQ(wildcard("*gr3").size(), 32u);
    // The post-transition metals belong to both the metals and the main-group elements.
    for (const char* symbol : {"Ga", "In", "Tl", "Sn", "Pb", "Bi", "Po", "At"}) {
        EXPECT_TRUE(as_set(wildcard("*m")).count(symbol)) << symbol;
        EXPECT_TRUE(as_set(wildcard("*e")).count(symbol)) << symbol;
    }
    for (const char* symbol : {"O", "Si", "Xe", "D"})
        EXPECT_FALSE(as_set(wildcard("*m")).count(symbol));
    // Looked up in any letter case; an unknown wildcard is none.
    EXPECT_EQ(find_element_wildcard("*Gr1"), find_element_wildcard("*gr1"));
    EXPECT_EQ(find_element_wildcard("*lt"), nullptr);
}

TEST(CovalentRadii, CoverEveryElementButTheHeaviestAndRarest) {
    const RadiusTable& radii = DICT_COVALENT_RADII();
    EXPECT_EQ(radii.size(), 93u);
    const std::set<std::string> without{"Fr", "Ra", "At", "Rn", "Am", "Cm", "Bk", "Cf",
                                        "Es", "Fm", "Md", "No", "Lr", "Rf", "Db", "Sg",
                                        "Bh", "Hs", "Mt", "Ds", "Rg", "Cn"};
    for (const std::string& symbol : wildcard("*"))
        EXPECT_EQ(radii.count(symbol), without.count(symbol) ? 0u : 1u) << symbol;
    // Symbols written in capitals or small letters find the same radius.
    EXPECT_DOUBLE_EQ(lookup_radius(radii, "FE"), 1.39);
    EXPECT_DOUBLE_EQ(lookup_radius(radii, "o"), 0.75);
    EXPECT_DOUBLE_EQ(lookup_radius(radii, "MOL"), 0.3);
    EXPECT_TRUE(std::isnan(lookup_radius(radii, "Am")));
    EXPECT_TRUE(std::isnan(lookup_radius(radii, "")));
}

struct SearchCase {
    const char* criteria;
    bool take_everything;
    std::vector<std::pair<std::string, double>> want;  // name -> radius (nan: none)
};

TEST(AtomSearch, GatesWildcardsAndRadii) {
    const std::vector<AtomRow> rows{{"Fe1", "Fe", {0.1, 0, 0}}, {"Co1", "Co", {0.2, 0, 0}},
                                    {"O1", "O", {0.3, 0, 0}},   {"Na1", "Na", {0.4, 0, 0}},
                                    {"Fe", "Ni", {0.5, 0, 0}},  {"*LT", "C", {0.6, 0, 0}}};
    const double none = NAN;
    const std::vector<SearchCase> cases{
        {"{}", false, {}},
        {"{}",
         true,
         {{"Fe1", none}, {"Co1", none}, {"O1", none}, {"Na1", none}, {"Fe", none}, {"*LT", none}}},
        {"{'not': {'o': nan}}",
         true,
         {{"Fe1", none}, {"Co1", none}, {"Na1", none}, {"Fe", none}, {"*LT", none}}},
        // An element symbol meets atoms of that element and an atom of that name.
        {"{'or': {'fe': nan}}", false, {{"Fe1", none}, {"Fe", none}}},
        {"{'or': {'FE1': 1.8}}", false, {{"Fe1", 1.8}}},
        // The wildcard moves behind the plain qualifier, so its radius is the last to apply.
        {"{'or': {'*tm': 2.5, 'Fe': 2.0}}", false, {{"Fe1", 2.5}, {"Co1", 2.5}, {"Fe", 2.5}}},
        {"{'or': {'Fe': 2.0, 'O': 1.0}}", false, {{"Fe1", 2.0}, {"O1", 1.0}, {"Fe", 2.0}}},
        // "and" decides whatever "or" found.
        {"{'and': {'*m': nan, 'Fe1': nan}, 'or': {'O': nan}}", false, {{"Fe1", none}}},
        {"{'and': {'*M': 3.0, 'Fe': nan}}", false, {{"Fe1", 3.0}, {"Fe", 3.0}}},
        {"{'or': {'*M': nan}, 'not': {'Na': nan}}",
         false,
         {{"Fe1", none}, {"Co1", none}, {"Fe", none}}},
        // "not" also overrides taking everything.
        {"{'not': {'*x': nan, '*gr1': nan}}",
         true,
         {{"Fe1", none}, {"Co1", none}, {"Fe", none}, {"*LT", none}}},
        // A wildcard outside the table is a plain name.
        {"{'or': {'*lt': nan}}", false, {{"*LT", none}}},
    };
    for (const SearchCase& c : cases) {
        const SiteMap found = atom_search(rows, parse_literal(c.criteria), c.take_everything);
        ASSERT_EQ(found.size(), c.want.size()) << c.criteria;
        for (size_t i = 0; i < c.want.size(); ++i) {
            const SiteEntry& entry = found.entries()[i];
            EXPECT_EQ(entry.name, c.want[i].first) << c.criteria;
            if (std::isnan(c.want[i].second))
                EXPECT_TRUE(std::isnan(entry.radius)) << c.criteria << " " << entry.name;
            else
                EXPECT_DOUBLE_EQ(entry.radius, c.want[i].second) << c.criteria << " " << entry.name;
        }
    }
}

TEST(AtomSearch, DefaultRadiiFillOnlyMissingRadiiAndIgnoreLetterCase) {
    const std::vector<AtomRow> rows{
        {"Fe1", "Fe", {}}, {"Am1", "Am", {}}, {"Fe2", "FE", {}}, {"O1", "O", {}}};
    const Value criteria = parse_literal("{'or': {'*': nan, 'O': 1.1}}");
    const Value before = criteria;
    const SiteMap found = atom_search(rows, criteria, false, DICT_COVALENT_RADII());
    ASSERT_EQ(found.size(), 4u);
    EXPECT_DOUBLE_EQ(found.find("Fe1")->radius, 1.39);
    EXPECT_TRUE(std::isnan(found.find("Am1")->radius));
    EXPECT_DOUBLE_EQ(found.find("Fe2")->radius, 1.39);
    // "*" comes after O, so O's own radius gives way to the wildcard's missing one: default.
    EXPECT_DOUBLE_EQ(found.find("O1")->radius, 0.75);
    EXPECT_EQ(criteria, before);
}

TEST(AtomSearch, RepeatedNameKeepsFirstPlaceAndLastData) {
    const std::vector<AtomRow> rows{
        {"A", "Fe", {0.1, 0, 0}}, {"B", "O", {0.2, 0, 0}}, {"A", "Co", {0.3, 0, 0}}};
    const SiteMap found = atom_search(rows, Value::map(), true);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found.entries()[0].name, "A");
    EXPECT_EQ(found.entries()[0].element, "Co");
    EXPECT_DOUBLE_EQ(found.entries()[0].vec_fract[0], 0.3);
}

TEST(Composition, CountsSortedByCharacterCode) {
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases{
        {{"O", "Fe", "O", "O", "O", "O", "O"}, "FeO6"},
        {{"C", "O", "O", "O"}, "CO3"},
        {{"H", "O", "H"}, "H2O"},
        {{}, ""},
        {{"Lig", "Lig", "Cen"}, "CenLig2"},
        {{"O", "(Fe/Co)", "O"}, "(Fe,Co)O2"},
        {{"b", "B", "Ca"}, "BCab"},
    };
    for (const auto& [elements, want] : cases) EXPECT_EQ(get_composition(elements), want);
}

}  // namespace
}  // namespace kv

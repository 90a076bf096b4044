/*
 * Follows the named carving schemes from their stored records to the moment a user picks one.
 * Validation answers with an empty string or a message naming the key, while reading turns a
 * record into a typed CarvingScheme and throws on one it can't use. User schemes are laid over the
 * built-in table by name, and a $ word entered in the atom panel is resolved to a record through
 * that table. Order matters in the table, since entries are also checked by position.
 */
#include "topology/carving_schemes.h"

#include <gtest/gtest.h>

#include <set>

#include "record/settings.h"

namespace kv {
namespace {

TEST(CarvingSchemes, BuiltInTableIsComplete) {
    const CarvingSchemeTable& table = DICT_CARVING_INSTRUCTIONS();
    ASSERT_EQ(table.size(), 56u);
    EXPECT_EQ(table.front().first, "rings[n<=8]");
    EXPECT_EQ(table.back().first, "octagonal_antiprisms");
    std::set<std::string> names;
    for (const auto& [name, record] : table) {
        // The set drops duplicates, so 56 entries and 56 names together show that no name occurs
        // twice.
        names.insert(name);
        // The false argument tolerates missing keys: fullerenes passes here but gets a message
        // below, where the default applies.
        EXPECT_EQ(validate_carving_scheme(record, name, false), "") << name;
    }
    EXPECT_EQ(names.size(), 56u);
    EXPECT_EQ(DICT_CARVING_SYNONYMS().size(), 7u);
    for (const auto& [synonym, scheme] : DICT_CARVING_SYNONYMS())
        EXPECT_TRUE(names.count(scheme)) << synonym;
    EXPECT_EQ(list_builtin_carving_schemes().size(), 56u);
    // Built-in schemes may lack keys a new scheme must have.
    EXPECT_NE(validate_carving_scheme(*find_carving_scheme(table, "fullerenes")), "");

    const CarvingScheme faujasite =
        read_carving_scheme(*find_carving_scheme(table, "faujasite_supercages"));
    EXPECT_EQ(faujasite.strategy, CarvingStrategy::cages);
    // Three counts go with the three ring sequences expected on the next line.
    EXPECT_EQ(faujasite.ring_counts, (std::vector<long long>{18, 4, 4}));
    EXPECT_EQ(faujasite.n_ring_sequences, 3);
    const CarvingScheme porphyrin =
        read_carving_scheme(*find_carving_scheme(table, "porphyrin_skeletons"));
    EXPECT_EQ(porphyrin.ring_connections, (std::vector<long long>{-1}));
    EXPECT_FALSE(porphyrin.n_min.has_value());
    // Two names may hold equal records, so a lookup by either name gives the same scheme.
    EXPECT_EQ(*find_carving_scheme(table, "truncated_octahedra"),
              *find_carving_scheme(table, "sodalite_cages"));
}

TEST(CarvingSchemes, UnusableRecordsAreRefusedNamingTheKey) {
    const std::vector<std::pair<const char*, const char*>> cases{
        {"{'strategy': 'rings', 'ring_sizes': 'six'}", "'ring_sizes'"},
        {"{'strategy': 'rings', 'ring_sizes': (6, 'x')}", "'ring_sizes'"},
        {"{'strategy': 'chains', 'n_min': '2', 'n_max': 5}", "'n_min'"},
        {"{'strategy': 'chains', 'n_min': 2.5, 'n_max': 5}", "'n_min'"},
        {"{'strategy': 'chains', 'n_min': 2}", "'n_max'"},
        {"{'strategy': 'spirals', 'ring_sizes': (6,)}", "'strategy'"},
        {"{'ring_sizes': (6,)}", "'strategy'"},
        {"(6,)", "record"},
    };
    for (const auto& [literal, key] : cases) {
        const std::string message = validate_carving_scheme(parse_literal(literal), "mine");
        EXPECT_NE(message.find(key), std::string::npos) << literal << ": " << message;
        EXPECT_NE(message.find("'mine'"), std::string::npos) << message;
        // A missing n_max is reported by validation, but no throw is demanded from reading,
        // because built-in records may lack such keys too.
        if (std::string(key) != "'n_max'") {
            EXPECT_THROW(read_carving_scheme(parse_literal(literal)), InvalidCarvingScheme);
        }
    }
    // An unknown key such as colour doesn't make a record unusable.
    EXPECT_EQ(
        validate_carving_scheme(parse_literal(
            "{'strategy': 'rings', 'ring_sizes': (6,), 'ring_counts': (1,), 'colour': 'red'}")),
        "");
}

TEST(CarvingSchemes, UserSchemesOverlayTheBuiltInOnes) {
    const CarvingSchemeTable user{
        {"cubes", parse_literal("{'strategy': 'prisms', 'ring_sizes': (4, 6)}")},
        {"my$rings;", parse_literal("{'strategy': 'rings', 'ring_sizes': (9,)}")}};
    // The user's cubes replaces the built-in record in place at index 9, and the other scheme is
    // appended, so 56 becomes 57 rather than 58. The name my$rings; loses its $ and semicolon on
    // the way in.
    const CarvingSchemeTable table = overlay_user_schemes(DICT_CARVING_INSTRUCTIONS(), user);
    ASSERT_EQ(table.size(), 57u);
    EXPECT_EQ(table[9].first, "cubes");
    EXPECT_EQ(read_carving_scheme(table[9].second).ring_sizes, (std::vector<long long>{4, 6}));
    EXPECT_EQ(table.back().first, "myrings");
    // User records are held to the strict check: a bare strategy without its mandatory keys is
    // refused with an exception.
    EXPECT_THROW(overlay_user_schemes(DICT_CARVING_INSTRUCTIONS(),
                                      {{"bad", parse_literal("{'strategy': 'rings'}")}}),
                 InvalidCarvingScheme);
    EXPECT_EQ(DICT_MANDATORY_KEYS(CarvingStrategy::cages),
              (std::vector<std::string>{"n_min", "n_max", "connectivities", "ring_sizes"}));
    EXPECT_EQ(DICT_KEYS_TO_IGNORE(CarvingStrategy::cages).size(), 0u);
    EXPECT_EQ(DICT_KEYS_TO_IGNORE(CarvingStrategy::prisms).size(), 7u);
}

TEST(CarvingSchemes, DollarWordsSelectSchemes) {
    // The $ word may be cut short, as in $tetragonal_p. With two words in the text, the first one
    // gives the first instruction.
    const std::vector<std::pair<const char*, const char*>> cases{
        {"C, $rings", "rings[n<=8]"},
        {"C, $fullerenes", "fullerenes"},
        {"C, $truncated_octa", "sodalite_cages"},
        {"C, $tetragonal_p", "tetragonal_pyramids"},
        {"C, $octahedra, $cubes", "octahedra"},
    };
    for (const auto& [text, first] : cases) {
        CriteriaPanel panel = create_atom_panel("molecule");
        offer_carving_schemes(panel, DICT_CARVING_INSTRUCTIONS());
        ASSERT_EQ(enter_option_text(panel, text), "") << text;
        Value settings = panel.read();
        // Replaces the selected names in settings by their records, so the comparison below is
        // between records. That is why $truncated_octa can be checked against sodalite_cages,
        // whose record is equal.
        resolve_carving_instructions(settings, DICT_CARVING_INSTRUCTIONS());
        const Value& instructions = get_value(settings, "carving_instructions");
        ASSERT_FALSE(instructions.items().empty()) << text;
        EXPECT_EQ(instructions.items()[0], *find_carving_scheme(DICT_CARVING_INSTRUCTIONS(), first))
            << text;
    }
    CriteriaPanel panel = create_atom_panel("molecule");
    offer_carving_schemes(panel, DICT_CARVING_INSTRUCTIONS());
    EXPECT_EQ(enter_option_text(panel, "$spirals"), "Carving scheme undefined!");
}

}  // namespace
}  // namespace kv

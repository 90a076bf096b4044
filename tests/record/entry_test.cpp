/*
 * Checks the way from typed text to stored settings: a single entry becomes a value of the kind
 * its key demands, panel entries become readable lines, and read() turns those lines into a nested
 * record. A panel holds state, so the order of entries matters and a later one may rewrite an
 * earlier line. Conversion and reading refuse by throwing, whereas a panel entry returns a
 * message, empty when it was accepted.
 */
#include "record/entry.h"

#include <gtest/gtest.h>

#include "record/criteria_panel.h"
#include "record/settings.h"

using kv::EmptyEntry;
using kv::EntryKind;
using kv::InvalidEntry;
using kv::parse_literal;
using kv::process_entered_string;
using kv::to_text;

TEST(EnteredString, ConvertsByTheKeywordsKind) {
    // The key, not the look of the text, decides the kind: 1 under w stays the text '1', 0 under
    // cn_max is a whole number, and 2^3 under d_max is evaluated to the float 8.0.
    const std::pair<std::pair<const char*, const char*>, const char*> cases[] = {
        {{"custom_axis", "(1/3, 2/3, 1/2)"}, "(0.3333333333333333, 0.6666666666666666, 0.5)"},
        {{"custom_axis", "[1 0 0]"}, "(1.0, 0.0, 0.0)"},
        {{"coordination_spheres", "{1 2}"}, "(1, 2)"},
        {{"cn_max", "0"}, "0"},
        {{"cn_max", " -7 "}, "-7"},
        {{"d_max", "pi/2"}, "1.5707963267948966"},
        {{"d_max", "2^3"}, "8.0"},
        {{"name", ">my_model"}, "'>my_model'"},
        {{"name", "model"}, "'model'"},
        {{"sc", "#1"}, "'#1'"},
        {{"w", "1"}, "'1'"},
        {{"h", "h1"}, "'h1'"},
        {{"phi_init", "staggered"}, "'staggered'"},
        {{"tags", "#rigid, #planar"}, "('#rigid', '#planar')"},
        {{"unknown_key", "any text (really)"}, "'any text (really)'"},
    };
    for (const auto& [in, want] : cases)
        EXPECT_EQ(to_text(process_entered_string(in.first, in.second)), want)
            << in.first << " " << in.second;
    EXPECT_EQ(process_entered_string("°f_max", "3", std::nullopt, 1.0).as_int(), 3);
}

TEST(EnteredString, RefusesInvalidEntries) {
    // Each text breaks the rule of its key: 2.5 is a number but not a whole one, and 1e400 is past
    // the largest double, so it is refused like inf. A partly valid entry such as 12abc is refused
    // as a whole.
    const std::pair<const char*, const char*> cases[] = {
        {"custom_axis", "1, 2"}, {"coordination_spheres", "1.5"},
        {"cn_max", "2.5"},       {"d_max", "1/0"},
        {"d_max", "nan"},        {"d_max", "inf"},
        {"d_max", "1e400"},      {"name", "my.model"},
        {"name", "1model"},      {"sc", "1"},
        {"h", "h**2"},           {"h", "2pi"},
        {"cn_max", "12abc"},     {"custom_axis", "()"},
        {"erase", "1, x"},
    };
    for (const auto& [key, text] : cases)
        EXPECT_THROW(process_entered_string(key, text), InvalidEntry) << key << " " << text;
    EXPECT_THROW(process_entered_string("°f_max", "0", std::nullopt, 1.0), InvalidEntry);
    // Blank input has an exception type of its own, even for an unknown key, which otherwise takes
    // free text.
    for (const char* key : {"d_max", "phi_init", "name", "tags", "unknown"})
        EXPECT_THROW(process_entered_string(key, ""), EmptyEntry) << key;
}

TEST(CriteriaPanel, EntriesBecomeLinesAsTyped) {
    kv::CriteriaPanel atoms = kv::create_atom_panel("central");
    // The chosen gate applies only to unsigned terms: under or, Fe becomes or Fe, -O becomes not O
    // and +N becomes and N. In -2 the sign belongs to the term. Entering Fe again under not
    // rewrites its line in place, so it stays first.
    EXPECT_EQ(atoms.receive_combox_entry("Fe, -O +N", "or"), "");
    EXPECT_EQ(atoms.receive_combox_entry("-2", "or"), "");
    EXPECT_EQ(atoms.receive_combox_entry("Fe", "not"), "");
    EXPECT_EQ(atoms.receive_combox_entry("1/2 0 0.83", "dummy"), "");
    EXPECT_EQ(atoms.lines, (std::vector<std::string>{"not Fe", "not O", "and N", "or -2",
                                                     "dummy atom (1/2, 0, 0.83)"}));
    EXPECT_EQ(atoms.receive_combox_entry("x", "bogus"),
              "Please select a valid option from the dropdown menu ('and', 'or', 'not', etc.).");
    EXPECT_EQ(atoms.receive_combox_entry("1 2", "dummy"),
              "Please enter valid fractional coordinates for a dummy atom.");

    // The refused entries above leave no trace here. Gates follow the order of their first line, a
    // term without a radius maps to nan, and 1/2, kept as typed in the line, now becomes 0.5.
    const kv::Value record = atoms.read();
    EXPECT_EQ(to_text(record.at("central_atom_criteria")),
              "{'not': {'Fe': nan, 'O': nan}, 'and': {'N': nan}, 'or': {'-2': nan}}");
    EXPECT_EQ(to_text(record.at("central_coordinates")), "{(0.5, 0.0, 0.83): nan}");

    kv::CriteriaPanel models = kv::create_model_panel();
    EXPECT_EQ(models.receive_combox_entry("0", "°f_max"),
              "Please enter a positive integer for °f_max.");
    EXPECT_EQ(models.receive_combox_entry("3", "°f_max"), "");
    EXPECT_EQ(models.lines.back(), "max °f = 3");
    EXPECT_EQ(models.read().at("°f_max").as_int(), 3);
}

TEST(CriteriaPanel, ModulationPrefixesStackAndStayUnique) {
    kv::CriteriaPanel panel;
    panel.prefixes = {"erase", "~h", "~h_init", ">h"};
    panel.unique_prefixes = true;
    panel.unique_terms = false;
    // h1 takes ~h, and h2, finding that prefix used, takes ~~h. Entering h3 under ~h then replaces
    // the h1 line instead of adding a third. Both erase lines remain, so erase is exempt from the
    // one-line-per-prefix rule.
    EXPECT_EQ(panel.receive_combox_entry("h1, h2", "~h"), "");
    EXPECT_EQ(panel.receive_combox_entry("h3", "~h"), "");
    EXPECT_EQ(panel.receive_combox_entry("0, 3", "erase"), "");
    EXPECT_EQ(panel.receive_combox_entry("2", "erase"), "");
    EXPECT_EQ(panel.lines,
              (std::vector<std::string>{"~h h3", "~~h h2", "erase (0, 3)", "erase (2,)"}));
}

TEST(CriteriaPanel, BatchOptionTextWithRadiiAndDummies) {
    kv::CriteriaPanel panel = kv::create_atom_panel("ligand");
    EXPECT_EQ(kv::enter_option_text(panel, "O (r = 2.3), -H; dummy 1/2 1/2 0 (r = 1)"), "");
    const kv::Value record = panel.read();
    EXPECT_EQ(to_text(record.at("ligand_atom_criteria")), "{'or': {'O': 2.3}, 'not': {'H': nan}}");
    EXPECT_EQ(to_text(record.at("ligand_coordinates")), "{(0.5, 0.5, 0.0): 1.0}");
    // A malformed radius passes entry and fails only in read(), so an empty return from
    // enter_option_text does not yet prove the text valid.
    kv::CriteriaPanel bad = kv::create_atom_panel("ligand");
    EXPECT_EQ(kv::enter_option_text(bad, "O (r = x)"), "");
    EXPECT_THROW(bad.read(), InvalidEntry);
}

TEST(SettingsRecord, DefaultsInOrderAndEqualityWithNan) {
    const kv::Value& d = kv::DICT_INPUT_DEFAULT();
    ASSERT_EQ(d.entries().size(), 43u);
    EXPECT_EQ(d.entries().front().first.as_text(), "input_dir");
    EXPECT_EQ(d.entries().back().first.as_text(), "point_group_notation");
    kv::Value copy = kv::create_dict_input();
    EXPECT_EQ(copy, d);  // °f_max is nan in both
    copy["central_atom_criteria"].set("or", kv::Value::map());
    EXPECT_FALSE(copy == d);
    EXPECT_EQ(to_text(d.at("central_atom_criteria")), "{}");  // the copy was deep
    // The text form must lose nothing, nan included; equality here counts nan as equal to nan,
    // unlike plain doubles.
    EXPECT_EQ(parse_literal(to_text(kv::DICT_INPUT_DEFAULT())), d);
}

TEST(CriteriaPanel, RadiusGroupsAreFoundAsTyped) {
    struct Case {
        const char* text;
        std::vector<std::string> lines;
    };
    // A radius belongs to the term just before it, so in Fe Co (r = 1) Fe gets none. A repeated
    // term keeps one line with the later radius. A group that is never closed falls apart at its
    // blanks into plain terms.
    const std::vector<Case> cases{
        {"Ti(r=2.3)", {"or Ti (r = 2.3)"}},
        {"Ti  (  r =  2.3 ) , O", {"or Ti (r = 2.3)", "or O"}},
        {"+Fe (r = 1), -O (r = 2)", {"and Fe (r = 1)", "not O (r = 2)"}},
        {"Fe Co (r = 1)", {"or Fe", "or Co (r = 1)"}},
        {"Fe (r = 1) Fe (r = 2)", {"or Fe (r = 2)"}},
        {"x(y(r=1)", {"or x(y (r = 1)"}},
        {"Fe(r=1),Co(r=2)", {"or Fe (r = 1)", "or Co (r = 2)"}},
        {"Fe (r = 1", {"or Fe", "or (r", "or =", "or 1"}},
    };
    for (const Case& c : cases) {
        kv::CriteriaPanel panel = kv::create_atom_panel("central");
        EXPECT_EQ(kv::enter_option_text(panel, c.text), "") << c.text;
        EXPECT_EQ(panel.lines, c.lines) << c.text;
    }
}

TEST(CriteriaPanel, ThousandsOfTermsWithoutABlankAreRead) {
    // One long word list, as a script joining atom labels writes it: no recursion, no quadratic
    // search (a regular expression over such a text once overflowed the stack).
    for (const bool radii : {false, true}) {
        std::string text;
        for (int i = 0; i < 6000; ++i)
            text += (i ? "," : "") + ("O" + std::to_string(i)) + (radii ? "(r=2)" : "");
        // The repeat carries no radius, yet with radii its line still reads r = 2: a bare repeat
        // does not clear the radius given before.
        text += ",O7";  // again: keeps its place
        kv::CriteriaPanel panel = kv::create_atom_panel("ligand");
        ASSERT_EQ(kv::enter_option_text(panel, text), "");
        ASSERT_EQ(panel.lines.size(), 6000u);
        EXPECT_EQ(panel.lines[7], radii ? "or O7 (r = 2)" : "or O7");
        const kv::Value record = panel.read();
        const kv::Value& gate = record.at("ligand_atom_criteria").at("or");
        ASSERT_EQ(gate.size(), 6000u);
        EXPECT_EQ(gate.entries()[5999].first.as_text(), "O5999");
    }
}

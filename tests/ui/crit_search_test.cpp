/*
 * Types entries into CritSearch panels as a user would and compares the listed lines, the comment
 * line and the record given by read(). make_panel() builds a panel in one of four set-ups, and
 * type_entry() fills both boxes and presses Return, after which the panel turns the text into list
 * lines. The panel is built on the owner and window of a TestOwner, so the TestOwner is declared
 * first and outlives it. Tests that address rows by number rely on the order in which the entries
 * were typed.
 */
#include <QTest>
#include <gtest/gtest.h>

#include "record/warnings.h"
#include "ui/carving_schemes.h"
#include "ui/crit_search.h"
#include "ui_test_support.h"

namespace kv::ui {
namespace {

using testing::TestOwner;

// Scheme names come before synonyms, both with a leading '$', and three bare element symbols close
// the list.
QStringList scheme_suggestions() {
    QStringList words;
    for (const auto& [name, record] : DICT_CARVING_INSTRUCTIONS().entries())
        words.push_back("$" + QString::fromStdString(name.as_text()));
    for (const auto& [synonym, scheme] : DICT_CARVING_SYNONYMS())
        words.push_back("$" + QString::fromStdString(synonym));
    words << "Fe" << "O" << "N";
    return words;
}

// A value without its own case in make_panel() yields a null panel, which the tests would
// dereference.
enum class PanelKind { Atom, Connectivity, Model, Uncommon };

std::unique_ptr<CritSearch> make_panel(TestOwner& t, PanelKind kind) {
    switch (kind) {
        case PanelKind::Atom:
            // The two empty maps name the keys that read() fills: logic lines go under the
            // criteria key, dummy atoms under the coordinates key.
            return std::make_unique<CritSearch>(
                t.owner, t.window.get(), std::vector<std::string>{"and", "or", "not", "dummy"},
                QStringList{"*M", "Fe", "O", "N"},
                Value::map({{"central_atom_criteria", Value::map()},
                            {"central_coordinates", Value::map()}}),
                "main_crit_central1", "main_crit_central2");
        case PanelKind::Connectivity:
            // The synonym table lets '$trigonal_py' end up as 'carve tetrahedra'. Scheme words
            // become carve lines even when the prefix box says 'or'.
            return std::make_unique<CritSearch>(
                t.owner, t.window.get(),
                std::vector<std::string>{"and", "or", "not", "dummy", "carve"},
                scheme_suggestions(),
                Value::map({{"molecule_atom_criteria", Value::map()},
                            {"molecule_coordinates", Value::map()},
                            {"carving_instructions", Value::seq()}}),
                "main_crit_connectivity1", "main_crit_connectivity2", CritSearchOptions{},
                DICT_CARVING_SYNONYMS());
        case PanelKind::Model:
            return std::make_unique<CritSearch>(
                t.owner, t.window.get(), std::vector<std::string>{"and", "or", "not", "°f_max"},
                QStringList{">octahedron"},
                Value::map({{"model_criteria", Value::map()}, {"°f_max", Value(NAN)}}),
                "main_crit_models1", "main_crit_models2");
        case PanelKind::Uncommon: {
            CritSearchOptions options;
            // A later entry under the same prefix replaces that prefix's line. '~h' and '~~h'
            // count as different prefixes, so 'h1, h2' followed by 'h3' gives '~h h3' and leaves
            // '~~h h2' alone.
            options.unique_prefixes = true;
            options.unique_terms = false;
            options.default_prefix = "";
            return std::make_unique<CritSearch>(
                t.owner, t.window.get(),
                std::vector<std::string>{"erase", "~h", "~h_init", "~w", "~phi", ">h"},
                QStringList{}, Value::map(), "construct_crit_uncommon1",
                "construct_crit_uncommon2", options);
        }
    }
    return nullptr;
}

// One entry typed into the boxes: the prefix, then the search text and Return.
struct Typed {
    const char* prefix;
    const char* text;
};

struct SequenceCase {
    const char* name;
    PanelKind kind;
    // Typed in this order into one panel, so a later entry can rewrite the line of an earlier one.
    std::vector<Typed> entries;
    // The whole list from top to bottom; empty when the entry is refused outright.
    std::vector<std::string> lines;
    const char* last_message;  // "" when the comment line stays empty
};

// Replaces whatever both boxes held, so entries do not run together. The prefix pop-up is closed
// before the search box takes the focus and receives Return.
void type_entry(CritSearch& panel, const Typed& entry) {
    panel.prefix_box->setText(QString::fromUtf8(entry.prefix));
    panel.prefix_box->close_popup();
    panel.search_box->setFocus();
    panel.search_box->setText(QString::fromUtf8(entry.text));
    QTest::keyClick(panel.search_box, Qt::Key_Return);
}

std::vector<std::string> lines_of(const CritSearch& panel) {
    return list_lines(panel.listbox);
}

TEST(CritSearch, KeySequencesMakeTheListedLines) {
    // Words are split at commas and spaces. With 'or' in the prefix box, 'Fe, -O +N' gives 'or
    // Fe', 'not O' and 'and N', since a leading sign overrides the prefix for its own word; '-2'
    // stays a term because it reads as a number. Words are handled from left to right, so 'Fe
    // $nothing O' keeps Fe and stops at the undefined scheme.
    const std::vector<SequenceCase> cases = {
        {"shortcuts", PanelKind::Atom, {{"or", "Fe, -O +N"}}, {"or Fe", "not O", "and N"}, ""},
        {"negative number is a term", PanelKind::Atom, {{"or", "-2"}}, {"or -2"}, ""},
        {"same term replaced in place",
         PanelKind::Atom,
         {{"or", "Fe"}, {"or", "O"}, {"not", "Fe"}},
         {"not Fe", "or O"},
         ""},
        {"stacked modulations",
         PanelKind::Uncommon,
         {{"~h", "h1, h2"}},
         {"~h h1", "~~h h2"},
         ""},
        {"unique prefix replaces its line",
         PanelKind::Uncommon,
         {{"~h", "h1, h2"}, {"~h", "h3"}},
         {"~h h3", "~~h h2"},
         ""},
        {"scheme by stem", PanelKind::Connectivity, {{"or", "$tetra"}}, {"carve tetrahedra"}, ""},
        {"first scheme in order",
         PanelKind::Connectivity,
         {{"or", "$trigonal_p"}},
         {"carve trigonal_prisms"},
         ""},
        {"synonym resolved",
         PanelKind::Connectivity,
         {{"or", "$trigonal_py"}},
         {"carve tetrahedra"},
         ""},
        {"undefined scheme keeps earlier words",
         PanelKind::Connectivity,
         {{"or", "Fe $nothing O"}},
         {"or Fe"},
         "Carving scheme undefined!"},
        {"dummy as typed",
         PanelKind::Atom,
         {{"dummy", "1/2 0 0.83"}},
         {"dummy atom (1/2, 0, 0.83)"},
         ""},
        {"dummy refused",
         PanelKind::Atom,
         {{"dummy", "1/2 0"}},
         {},
         "Please enter valid fractional coordinates for a dummy atom."},
        {"erase tuple",
         PanelKind::Uncommon,
         {{"erase", "0, 3"}},
         {"erase (0, 3)"},
         ""},
        {"erase single", PanelKind::Uncommon, {{"erase", "2"}}, {"erase (2,)"}, ""},
        {"erase refused",
         PanelKind::Uncommon,
         {{"erase", "a"}},
         {},
         "Please enter one or more integers, separated by commas or spaces."},
        {"zero degrees of freedom refused",
         PanelKind::Model,
         {{"°f_max", "0"}},
         {},
         "Please enter a positive integer for °f_max."},
        {"degrees of freedom", PanelKind::Model, {{"°f_max", "3"}}, {"max °f = 3"}, ""},
        {"unknown prefix",
         PanelKind::Atom,
         {{"xor", "Fe"}},
         {},
         "Please select a valid option from the dropdown menu ('and', 'or', 'not', etc.)."},
    };
    for (const SequenceCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new owner and panel for each case keep lines and messages from leaking into the next
        // one.
        TestOwner t;
        auto panel = make_panel(t, c.kind);
        t.window->show();
        for (const Typed& e : c.entries) type_entry(*panel, e);
        EXPECT_EQ(lines_of(*panel), c.lines);
        EXPECT_EQ(t.comment().toStdString(), c.last_message);
        // Tests the first character, so the colour is checked just for cases that expect a
        // message.
        if (*c.last_message) EXPECT_TRUE(t.comment_is_red());
    }
}

// A refused prefix leaves the search text in place, so correcting the prefix is enough; an
// accepted entry empties the search box.
TEST(CritSearch, RefusedPrefixEmptiesPrefixBoxAndKeepsSearchText) {
    TestOwner t;
    auto panel = make_panel(t, PanelKind::Atom);
    t.window->show();
    type_entry(*panel, {"xor", "Fe"});
    EXPECT_EQ(panel->prefix_box->text(), "");
    EXPECT_EQ(panel->search_box->text(), "Fe");
    type_entry(*panel, {"or", "Fe"});
    EXPECT_EQ(panel->search_box->text(), "");
}

TEST(CritSearch, ReadGivesTheRecordWithRadiiAndPoints) {
    TestOwner t;
    auto panel = make_panel(t, PanelKind::Atom);
    t.window->show();
    type_entry(*panel, {"dummy", "1/2 0 0.83"});
    type_entry(*panel, {"or", "Fe -O"});
    // Row 0 holds the dummy atom typed first, so row 1 is 'or Fe' and row 2 is 'not O'.
    panel->listbox->item(1)->setText("or Fe (r = 1/4)");
    const Value record = panel->read();
    // Compared as text because NaN equals nothing as a number, not even itself. The radius 1/4
    // becomes 0.25, and lines without a radius give nan.
    EXPECT_EQ(to_text(record),
              "{'central_atom_criteria': {'or': {'Fe': 0.25}, 'not': {'O': nan}}, "
              "'central_coordinates': {(0.5, 0.0, 0.83): nan}}");
    // A radius that is no number makes read() throw, and the message names the term it belongs to.
    panel->listbox->item(1)->setText("or Fe (r = x)");
    EXPECT_THROW(panel->read(), RunFailure);
    EXPECT_EQ(t.comment(), "Radius for Fe is invalid!");
}

TEST(CritSearch, ReviseLogicRewritesSelectedLogicLinesOnly) {
    TestOwner t;
    auto panel = make_panel(t, PanelKind::Atom);
    t.window->show();
    type_entry(*panel, {"or", "Fe O"});
    type_entry(*panel, {"dummy", "0 0 0"});
    // Selects rows 0 and 2. Row 1 must stay 'or O' because it is not selected, and the dummy line
    // must stay because it has no logic word to rewrite.
    for (int i = 0; i < panel->listbox->count(); ++i)
        if (i != 1) panel->listbox->item(i)->setSelected(true);
    panel->listbox->setFocus();
    QTest::keyClicks(panel->listbox, "-");
    EXPECT_EQ(lines_of(*panel),
              (std::vector<std::string>{"not Fe", "or O", "dummy atom (0, 0, 0)"}));
    // Nothing is selected again here, so the rewritten row must have kept its selection.
    QTest::keyClicks(panel->listbox, "+");
    EXPECT_EQ(lines_of(*panel)[0], "and Fe");
}

TEST(CritSearch, RemoveEntryWithoutSelectionRemovesLastLine) {
    TestOwner t;
    auto panel = make_panel(t, PanelKind::Atom);
    t.window->show();
    type_entry(*panel, {"or", "Fe O N"});
    panel->listbox->clearSelection();
    delete_search_terms(panel->listbox);
    EXPECT_EQ(lines_of(*panel), (std::vector<std::string>{"or Fe", "or O"}));
    // With a selection the selected row goes instead of the last one.
    panel->listbox->item(0)->setSelected(true);
    delete_search_terms(panel->listbox);
    EXPECT_EQ(lines_of(*panel), (std::vector<std::string>{"or O"}));
}

// Return on an empty search box adds no line and, unlike a refused entry, writes no message.
TEST(CritSearch, EmptySearchTextNeverReachesThePanel) {
    TestOwner t;
    auto panel = make_panel(t, PanelKind::Atom);
    t.window->show();
    type_entry(*panel, {"or", ""});
    EXPECT_EQ(panel->listbox->count(), 0);
    EXPECT_EQ(t.comment(), "");
}

}  // namespace
}  // namespace kv::ui

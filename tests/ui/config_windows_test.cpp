/*
 * Drives the configuration windows as a user would, by filling fields and calling the button
 * handlers, then checks the comment line, the lists and the shared workspace. Host supplies the
 * state of a main window, on which the windows act through references. The windows for settings
 * and carving schemes keep their edits to themselves until save and close, whereas the model
 * window files a model as soon as it is saved. The last test goes further: it writes the workspace
 * to config files and has the batch run fit a model made in a window.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QPushButton>
#include <QTest>
#include <algorithm>
#include <filesystem>
#include <sstream>

#include "models/custom_models.h"
#include "record/config_files.h"
#include "run/batch.h"
#include "ui/carving_scheme_window.h"
#include "ui/config_io.h"
#include "ui/config_window.h"
#include "ui/model_construction_window.h"

namespace fs = std::filesystem;
using kv::Value;

namespace {

// Widgets need a QApplication to exist first. Qt keeps a reference to argc and the argv pointers
// for as long as the application lives, hence the statics. The application is created once and
// stays until the process ends, shared by the tests.
void ensure_application() {
    static int argc = 1;
    static char name[] = "kestrovan_ui_tests";
    static char* argv[] = {name, nullptr};
    if (!QApplication::instance()) new QApplication(argc, argv);
}

// A small rule set that the carving test depends on: "chains" ignores ring_sizes, "rings" requires
// it but ignores ring_counts, and "cages" has no entry, so none of its fields is switched off.
kv::CarvingRules test_rules() {
    kv::CarvingRules r;
    r.strategies = {"chains",         "rings",    "dendrites",  "cages",  "chains_of_rings",
                    "rings_of_rings", "pyramids", "bipyramids", "prisms", "antiprisms"};
    r.mandatory_keys["rings"] = {"ring_sizes"};
    r.keys_to_ignore["chains"] = {"connectivities", "connectivity_counts", "ring_sizes",
                                  "ring_counts",    "ring_connections",    "n_ring_sequences"};
    r.keys_to_ignore["rings"] = {"connectivities", "connectivity_counts", "ring_counts",
                                 "ring_connections", "n_ring_sequences"};
    r.builtin_schemes["rings[n<=8]"] =
        kv::parse_literal("{'strategy': 'rings', 'ring_sizes': (3, 4, 5, 6, 7, 8)}");
    return r;
}

// A main window's worth of state, as the windows see it.
struct Host {
    kv::Workspace workspace;
    Value preferences = Value::map();
    std::vector<std::string> model_keywords;
    // Carving schemes are listed among the element symbols with a leading "$".
    std::vector<std::string> connectivity_words{"$rings[n<=8]", "C"};
    kv::CarvingRules rules = test_rules();
    std::vector<std::string> viewed;
    // Must stay the last member: it is initialised from the ones above it and refers to them, so a
    // change made by a window shows up in this struct. For the same reason a Host should not be
    // copied or moved.
    kv::ui::WindowHost host{workspace, preferences, model_keywords, connectivity_words, rules};

    explicit Host(const fs::path& dir) {
        ensure_application();
        kv::SchemeTables tables;
        tables.builtin = rules.builtin_schemes;
        // Assigned into the existing workspace, so the reference already handed to the host stays
        // valid.
        workspace = kv::transfer_config(dir, true, tables);
        // Stands in for the real viewer: the name is noted and no further window opens.
        host.start_model_viewer = [this](QWidget*, const kv::Blueprint& bp) {
            viewed.push_back(bp.name);
        };
    }
};

struct TempDir {
    fs::path path;
    // The process id separates test programs that run at the same time. Within one process the
    // path is the same each time, so two of these must not be alive together. Leftovers of an
    // earlier run are cleared first.
    TempDir() : path(fs::temp_directory_path() / ("kv_ui_" + std::to_string(::getpid()))) {
        fs::remove_all(path);
        fs::create_directories(path);
    }
    ~TempDir() { fs::remove_all(path); }
};

// Compares the whole text and gives the first matching row, or -1 when there is none.
int row_of(const QListWidget* list, const QString& text) {
    for (int r = 0; r < list->count(); ++r)
        if (list->item(r)->text() == text) return r;
    return -1;
}

void set_field(const std::vector<std::pair<std::string, QLineEdit*>>& fields,
               const std::string& key, const QString& text) {
    // A key that matches no field is passed over silently, so a misspelt key leaves the old text
    // in place.
    for (const auto& [k, f] : fields)
        if (k == key) f->setText(text);
}

bool in_library(const kv::Library& library, const std::string& name) {
    for (const auto& bucket : library)
        for (const auto& bp : bucket.blueprints)
            if (bp.name == name) return true;
    return false;
}

// Builds a square (sc1, h_init 0, w_init `w`) named `name` in the window and saves it.
void build_square(kv::ui::ModelConstructionWindow& w, const QString& name,
                  const QString& width = "1.0") {
    // With h_init 0 the vertices lie at distance w_init from the origin, so the default width
    // gives the mean of 1.0 that saving demands. The belt joins those already in the list, so the
    // caller has to empty the list beforehand.
    set_field(w.belt_fields, "n", "4");
    set_field(w.belt_fields, "sc", "sc1");
    set_field(w.belt_fields, "h_init", "0.0");
    set_field(w.belt_fields, "w_init", width);
    w.add_belt();
    set_field(w.general_fields, "name", name);
    w.save();
}

}  // namespace

TEST(ConfigWindow, SaveAndCloseKeepsBlockingAndReadsTheFields) {
    TempDir dir;
    Host h(dir.path);
    // Set before the window is built, because the window takes its blocked names from the
    // workspace when it opens.
    h.workspace.set_blocked_blueprints = {">cube"};
    kv::ui::ConfigWindow w(h.host);
    const int cube = row_of(w.listbox_models, ">cube");
    ASSERT_GE(cube, 0);
    // Blocked models are shown in grey, and the list also contains header lines such as the one in
    // row 0, so row numbers are not model numbers.
    EXPECT_EQ(w.listbox_models->item(cube)->foreground().color(), QColor("#bbbbbb"));
    EXPECT_EQ(w.listbox_models->item(0)->text(), "n_vertices = 3:");

    w.field_delta_max->setText("abc");
    // An unreadable entry keeps the window from closing and names the field at fault.
    EXPECT_FALSE(w.save_and_close());
    EXPECT_EQ(w.commentline->text(), "Entry for delta_max invalid!");
    // Number fields accept expressions: 2^3 is stored as 8.0.
    w.field_delta_max->setText("2^3");
    w.notation_buttons[1].second->setChecked(true);
    EXPECT_TRUE(w.save_and_close());
    EXPECT_EQ(h.workspace.set_blocked_blueprints, std::set<std::string>{">cube"});
    EXPECT_EQ(h.workspace.dict_input.at("delta_max").as_number(), 8.0);
    EXPECT_EQ(h.workspace.dict_input.at("point_group_notation").as_text(), "sch");
}

TEST(ConfigWindow, BlockingByHandByCriteriaAndDeletingCustomModels) {
    TempDir dir;
    Host h(dir.path);
    // Filed before the window opens so that its list includes the model.
    kv::file_custom_model(h.workspace.dict_blueprints_by_cn, h.workspace.dict_custom_blueprints,
                          kv::read_custom_model_line(
                              "('mine', {'tags': (), 'point_group': '1', 'axis': '1', "
                              "'variable_count': 1}, ({'n': 4, 'sc': 'sc1', 'h_init': 0.0},))"));
    h.workspace.set_blocked_blueprints = {">cube"};
    {
        kv::ui::ConfigWindow w(h.host);
        // A click on a model line shows it; on a header line nothing is shown.
        w.listbox_models->item(row_of(w.listbox_models, "mine"))->setSelected(true);
        EXPECT_EQ(h.viewed, std::vector<std::string>{"mine"});
        // Acts on the selected lines, here the custom model, and changes the window's own set of
        // excluded names.
        w.toggle_models();
        EXPECT_TRUE(w.set_excluded_blueprint_names.contains("mine"));
        w.delete_custom_models();
        // The line disappears at once, but the model itself stays in the workspace until save and
        // close, as the check after this block shows.
        EXPECT_EQ(row_of(w.listbox_models, "mine"), -1);
        EXPECT_EQ(w.commentline->text(),
                  "Selected models will be permanently removed upon exiting this window via save & "
                  "close.");
        // "confirm" with no criteria unblocks everything, hand-made blocks included.
        w.apply_model_checks();
        EXPECT_TRUE(w.set_excluded_blueprint_names.empty());
        w.close();  // by the window manager: nothing is applied
    }
    EXPECT_TRUE(h.workspace.dict_custom_blueprints.contains("mine"));
    EXPECT_EQ(h.workspace.set_blocked_blueprints, std::set<std::string>{">cube"});

    kv::ui::ConfigWindow w(h.host);
    // Prefix and search text become one criterion when Return is pressed.
    w.crit_model->prefix_box->setText("or");
    w.crit_model->search_box->setText("octahedron");
    QTest::keyClick(w.crit_model->search_box, Qt::Key_Return);
    ASSERT_EQ(w.crit_model->listbox->count(), 1);
    w.apply_model_checks();
    // Applying criteria replaces the previous exclusions: the octahedron matches and is blocked,
    // while the cube, blocked before, is released.
    EXPECT_TRUE(w.set_excluded_blueprint_names.contains(">octahedron"));
    EXPECT_FALSE(w.set_excluded_blueprint_names.contains(">cube"));
    w.listbox_models->item(row_of(w.listbox_models, "mine"))->setSelected(true);
    w.delete_custom_models();
    ASSERT_TRUE(w.save_and_close());
    // After saving, the model must be gone from both places that held it, the custom table and the
    // library by vertex count.
    EXPECT_FALSE(h.workspace.dict_custom_blueprints.contains("mine"));
    EXPECT_FALSE(in_library(h.workspace.dict_blueprints_by_cn, "mine"));
    EXPECT_TRUE(h.workspace.set_blocked_blueprints.contains(">octahedron"));
}

TEST(ModelConstructionWindow, BeltsBundlesAndSaving) {
    TempDir dir;
    Host h(dir.path);
    std::vector<std::string> criteria_lines;
    // The callback receives the name of a model that was saved; the test turns it into a criterion
    // line to show what arrived.
    kv::ui::ModelConstructionWindow w(
        h.host, [&](const std::string& n) { criteria_lines.push_back("or " + n); });

    // A one-vertex belt with the start width is refused; the fields stay.
    set_field(w.belt_fields, "n", "1");
    w.add_belt();
    EXPECT_TRUE(w.commentline->text().startsWith("Belts with a single vertex"));
    EXPECT_EQ(w.listbox_belts->count(), 0);
    set_field(w.belt_fields, "n", "x");
    w.add_belt();
    EXPECT_EQ(w.commentline->text(), "Entry for n invalid!");

    // Uncommon parameters: "~h_frq" 4 on six vertices is refused, 3 is taken.
    set_field(w.belt_fields, "n", "6");
    set_field(w.belt_fields, "sc", "sc1");
    w.uncommon_prefix->setCurrentText("~h_frq");
    w.uncommon_field->setText("4");
    w.enter_uncommon();
    w.add_belt();
    EXPECT_TRUE(w.commentline->text().startsWith("Your entry for ~h_frq would lead"));
    w.uncommon_field->setText("3");
    w.enter_uncommon();
    // A parameter is held once, so the refused 4 does not linger beside the 3.
    EXPECT_EQ(w.uncommon_list->count(), 1);
    w.add_belt();
    ASSERT_EQ(w.listbox_belts->count(), 1);
    EXPECT_EQ(w.listbox_belts->item(0)->text(),
              "n = 6, sc = sc1, h_init = 1.0, w_init = 1.0, phi_init = 0.0, ~h_frq = 3");

    // Editing puts the belt back into the fields and replaces it in place.
    w.edit_belt();
    // The index field tells the next add which belt to replace; that is why the list still has one
    // entry afterwards instead of two.
    EXPECT_EQ(w.index_field->text(), "0");
    EXPECT_EQ(w.uncommon_list->item(0)->text(), "~h_frq 3");
    // Emptying the list drops the parameter from the belt being edited, so the new line ends after
    // phi_init.
    w.uncommon_list->clear();
    set_field(w.belt_fields, "h_init", "0");
    w.add_belt();
    ASSERT_EQ(w.listbox_belts->count(), 1);
    EXPECT_EQ(w.listbox_belts->item(0)->text(),
              "n = 6, sc = sc1, h_init = 0.0, w_init = 1.0, phi_init = 0.0");
    w.remove_belt();
    EXPECT_EQ(w.listbox_belts->count(), 0);

    // Bundles: a variable without parameter or function is taken and listed with its range.
    set_field(w.bundle_fields, "bundle", "tilt");
    w.add_bundle_entry();
    ASSERT_EQ(w.listbox_bundles->count(), 1);
    EXPECT_EQ(w.listbox_bundles->item(0)->text(), "tilt (0.0 <= 0.5 <= 1.0):");
    // The dot is refused, and the earlier bundle is left as the single entry for the removal
    // below.
    set_field(w.bundle_fields, "bundle", "x.1");
    w.add_bundle_entry();
    EXPECT_TRUE(w.commentline->text().endsWith("('.' encountered)!"));
    w.remove_bundle_entry();
    EXPECT_EQ(w.listbox_bundles->count(), 0);

    // A square too wide is refused with its mean; at unit width it saves.
    build_square(w, ">wide_square", "2.0");
    EXPECT_EQ(w.commentline->text(),
              "The model is invalid because the average distance from the origin to the vertices "
              "scaled by the 'sc1' parameter should be 1.0, but currently amounts to 2.00000.");
    // The wide belt is still listed after the refusal. Left there, it would join the new one and
    // give a mean of (4 x 2.0 + 4 x 1.0) / 8 = 1.5.
    w.listbox_belts->clear();
    build_square(w, ">win_square");
    EXPECT_EQ(w.commentline->text(), ">win_square saved successfully!");
    // One line after two attempts: the refused square did not reach the callback.
    EXPECT_EQ(criteria_lines, std::vector<std::string>{"or >win_square"});
    EXPECT_TRUE(h.workspace.dict_custom_blueprints.contains(">win_square"));
    // The search relies on sorted keywords, so the new tag has to be inserted in order and not
    // just appended.
    EXPECT_TRUE(std::binary_search(h.model_keywords.begin(), h.model_keywords.end(), "#custom"));
    set_field(w.general_fields, "name", ">octahedron");
    w.save();
    EXPECT_EQ(w.commentline->text(),
              "This model name is already taken! Only custom models can be overwritten.");
}

TEST(ModelConstructionWindow, ALoadedBuiltInModelStaysUnchanged) {
    TempDir dir;
    Host h(dir.path);
    kv::ui::ModelConstructionWindow w(h.host, nullptr);
    const int row = row_of(w.listbox_predefined, ">octahedron");
    ASSERT_GE(row, 0);
    w.listbox_predefined->setCurrentRow(row);
    w.load_blueprint();
    // The octahedron is described by three belts: an apex, the four equatorial vertices and the
    // other apex.
    EXPECT_EQ(w.listbox_belts->count(), 3);
    set_field(w.general_fields, "name", ">my_octahedron");
    w.save();
    EXPECT_EQ(w.commentline->text(), ">my_octahedron saved successfully!");
    const auto by_name = kv::make_library_by_name(h.workspace.dict_blueprints_by_cn);
    // Had the window worked on the library's own record instead of a copy, the "#custom" tag would
    // now show up on the built-in model too.
    EXPECT_FALSE(by_name.at(">octahedron")->info.at("tags").holds(Value("#custom")));
    EXPECT_TRUE(by_name.at(">my_octahedron")->info.at("tags").holds(Value("#custom")));
}

TEST(CarvingSchemeWindow, FieldsSchemesAndSaving) {
    TempDir dir;
    Host h(dir.path);
    kv::ui::CarvingSchemeWindow w(h.host);
    // The cast on the last return gives both returns the same type; a bare nullptr would keep the
    // lambda's return type from being deduced.
    auto field = [&](const std::string& key) {
        for (const auto& [k, f] : w.widget_entries)
            if (k == key) return f;
        return static_cast<QLineEdit*>(nullptr);
    };
    // Changing the text is enough to switch the other fields on or off by the rules of the
    // strategy; no button is involved.
    field("strategy")->setText("chains");
    EXPECT_FALSE(field("ring_sizes")->isEnabled());
    EXPECT_TRUE(field("n_min")->isEnabled());
    field("strategy")->setText("cages");
    EXPECT_TRUE(field("ring_sizes")->isEnabled());

    // "delete" with nothing selected refers to the first scheme, a built-in one.
    w.delete_custom_scheme();
    EXPECT_EQ(w.commentline->text(), "Only custom schemes can be deleted!");

    // "$" and ";" are dropped from names, so nothing is left of this one, while "$my;rings" below
    // becomes "myrings".
    field("carving_name")->setText("$;");
    field("strategy")->setText("rings");
    field("ring_sizes")->setText("5");
    w.add_custom_scheme();
    EXPECT_EQ(w.commentline->text(), "Please enter a name for your scheme!");
    field("carving_name")->setText("$my;rings");
    field("ring_counts")->setText("2");
    w.add_custom_scheme();
    EXPECT_EQ(w.commentline->text(),
              "Scheme accepted. It will be permanently integrated upon exiting this window via "
              "save & close.");
    ASSERT_TRUE(w.dict_carving_instructions.contains("myrings"));
    // The count typed in for "rings" is discarded because that strategy ignores it.
    EXPECT_FALSE(w.dict_carving_instructions.at("myrings").contains("ring_counts"));
    // The accepted scheme lives in the window's own table until save and close.
    EXPECT_FALSE(h.workspace.dict_carving_instructions.contains("myrings"));

    w.listbox->setCurrentRow(row_of(w.listbox, "rings[n<=8]"));
    w.load_scheme_from_listbox();
    // A tuple is shown as plain numbers separated by commas, the form in which the field is also
    // filled in.
    EXPECT_EQ(field("ring_sizes")->text(), "3, 4, 5, 6, 7, 8");
    EXPECT_EQ(field("carving_name")->text(), "rings[n<=8]");

    w.save_and_close();
    EXPECT_TRUE(h.workspace.dict_carving_instructions.contains("myrings"));
    EXPECT_EQ(h.connectivity_words, (std::vector<std::string>{"$myrings", "$rings[n<=8]", "C"}));
}

TEST(ConfigFilesFromTheWindows, AWindowModelSurvivesTheFilesAndIsUsedByTheBatchTool) {
    TempDir dir;
    {
        // The inner scope ends the window and its host before the batch run, which therefore has
        // nothing but the files to work from.
        Host h(dir.path);
        kv::ui::ModelConstructionWindow w(h.host, nullptr);
        // An apex, a square and the opposite apex, with the vertices at distance 1 from the
        // origin. The first apex relies on h_init starting out as 1.0, and single vertices need
        // width 0 because they lie on the axis.
        set_field(w.belt_fields, "n", "1");
        set_field(w.belt_fields, "sc", "sc1");
        set_field(w.belt_fields, "w_init", "0");
        w.add_belt();
        set_field(w.belt_fields, "n", "4");
        set_field(w.belt_fields, "h_init", "0");
        set_field(w.belt_fields, "w_init", "1");
        w.add_belt();
        set_field(w.belt_fields, "n", "1");
        set_field(w.belt_fields, "h_init", "-1");
        set_field(w.belt_fields, "w_init", "0");
        w.add_belt();
        set_field(w.general_fields, "name", ">window_octahedron");
        w.save();
        ASSERT_EQ(w.commentline->text(), ">window_octahedron saved successfully!");
        // An empty result means that no problem was reported while writing.
        EXPECT_TRUE(kv::ui::save_config_files(h.workspace, dir.path).empty());
    }
    EXPECT_NE(kv::read_text_file(dir.path / "custom_models.cfg")->find(">window_octahedron"),
              std::string::npos);
    fs::copy_file(fs::path(KESTROVAN_FIXTURES) / "output" / "octa.cif", dir.path / "octa.cif");
    kv::BatchOptions options;
    options.config_dir = dir.path.string();
    options.files = {(dir.path / "octa.cif").string()};
    options.central = "Fe";
    options.ligand = "O";
    // Part of a name is enough to select models; here it matches the new model alone, which the
    // size check below confirms.
    options.models = "window";
    options.assignments = {"automatic_output=False"};
    // With "-" the JSON goes to the output stream passed to the run, from which it is parsed
    // below.
    options.json_path = "-";
    std::ostringstream out, err;
    // Anything printed directly to standard output is caught and discarded; the test reads the
    // run's own streams.
    testing::internal::CaptureStdout();
    ASSERT_EQ(kv::run_batch(options, out, err), 0) << err.str();
    testing::internal::GetCapturedStdout();
    const auto summary = nlohmann::json::parse(out.str());
    const auto& models = summary["structures"][0]["arrangements"][0]["models"];
    ASSERT_EQ(models.size(), 1u) << models.dump();
    EXPECT_EQ(models[0]["name"], ">window_octahedron");
    EXPECT_LT(models[0]["delta"].get<double>(), 1e-6);
}

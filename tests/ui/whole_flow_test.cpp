// Whole flows on the program as main() builds it (create_main_window): what the user does in
// the settings, carving scheme and model construction windows reaches the next run and the
// configuration files, and survives a restart; a big structure neither freezes the window nor
// reaches the viewer, and Cancel works while fitting and while listing.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <sstream>

#include "record/config_files.h"
#include "run/batch.h"
#include "ui/carving_scheme_window.h"
#include "ui/config_window.h"
#include "ui/main_window.h"
#include "ui/model_construction_window.h"
#include "ui/visual_polyhedron.h"
#include "ui_test_support.h"

namespace kv::ui {
namespace {

namespace fs = std::filesystem;

// A configuration folder and an input folder holding copies of fixture files.
struct Session {
    fs::path root, config, inputs;
    explicit Session(const std::vector<std::string>& fixtures) {
        testing::test_app();
        // The process id and the test name keep test processes running side by side out of each
        // other's folders. current_test_info() is null outside a test, so a Session can be made
        // only while one is running.
        root = fs::temp_directory_path() /
               ("kv_flow_" + std::to_string(::getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A run that was broken off leaves its folder behind and process ids come round again, so
        // old files are cleared first. remove_all() accepts a path that does not exist.
        fs::remove_all(root);
        config = root / "config";
        inputs = root / "inputs";
        fs::create_directories(config);
        fs::create_directories(inputs);
        // Only the file name is kept: structures/benzene.xyz is copied to inputs/benzene.xyz. That
        // is why paths() is given bare names.
        for (const std::string& f : fixtures)
            fs::copy_file(fs::path(KESTROVAN_FIXTURES) / f, inputs / fs::path(f).filename());
    }
    // Declare the Session before the windows that use its folders, as the tests here do: locals
    // are destroyed in reverse order, so the windows go before their files.
    ~Session() { fs::remove_all(root); }
    QStringList paths(const std::vector<std::string>& names) const {
        QStringList out;
        for (const std::string& n : names) out << QString::fromStdString((inputs / n).string());
        return out;
    }
    std::unique_ptr<MainWindow> start(const QStringList& files) const {
        auto w = create_main_window(files, config);
        // The chooser answers with an empty list, so no test can hang in a file dialog.
        w->file_chooser = [] { return QStringList(); };
        w->show();
        return w;
    }
    std::string config_file(const char* name) const {
        // A missing file reads as empty text, so the caller's check for its content is what fails.
        return read_text_file(config / name).value_or("");
    }
};

template <class W>
W* open_window() {
    // A closed window can remain among the top-level widgets until it is deleted, so only visible
    // ones count. The result is borrowed, and null when no such window is open.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* found = qobject_cast<W*>(w); found && found->isVisible()) return found;
    return nullptr;
}

// Compares the button's raw text, so ampersands and line breaks must be given as set: Qt shows
// "save && close" with a single ampersand.
void click_button(QWidget* window, const QString& text) {
    for (QPushButton* b : window->findChildren<QPushButton*>()) {
        if (b->text() == text) {
            QTest::mouseClick(b, Qt::LeftButton);
            // The click may close the window and delete its buttons, so the loop must not go on
            // over the list.
            return;
        }
    }
    ADD_FAILURE() << "no button " << text.toStdString();
}

void type_into(CritSearch* panel, const char* prefix, const char* text) {
    panel->prefix_box->setText(prefix);
    panel->search_box->setText(QString::fromUtf8(text));
    // Return is what submits the entry, so the prefix and the text have to be in place before it.
    QTest::keyClick(panel->search_box, Qt::Key_Return);
}

RunOutcome run_and_wait(MainWindow& w, RunKind kind) {
    // The spy has to be connected before the run starts, or a run that ends inside initiate_run()
    // would go unseen. For the same reason the count is looked at before wait(), which notices
    // only signals still to come. The limit is 300000 ms, five minutes.
    QSignalSpy spy(&w, &MainWindow::run_finished);
    w.initiate_run(kind);
    EXPECT_TRUE(spy.count() > 0 || spy.wait(300000));
    // Without any signal the outcome counts as Failed; otherwise it is the first argument of the
    // first signal.
    return spy.isEmpty() ? RunOutcome::Failed : spy.front().front().value<RunOutcome>();
}

std::vector<std::string> result_lines(const MainWindow& w) {
    return list_lines(w.results_list());
}

bool has_viewer(const QWidget* canvas) {
    return !canvas->findChildren<VisualPolyhedron*>().isEmpty();
}

// Returns the first file with this extension, or empty text when there is none or no output
// folder. Directory order is not fixed, so the answer is definite only while there is one such
// file.
std::string find_output(const fs::path& dir, const std::string& extension) {
    const fs::path out = dir / "kestrovan_output";
    if (!fs::exists(out)) return {};
    for (const auto& entry : fs::directory_iterator(out))
        if (entry.path().extension() == extension) return read_text_file(entry.path()).value_or("");
    return {};
}

TEST(WholeFlow, SettingsWindowReachesTheNextRunAndTheFilesAfterARestart) {
    Session s({"structures/La4Fe4O12.cif"});
    {
        // The inner block ends the first window's life before the stored files are read and a
        // second window starts on the same folder. That is what makes it a restart.
        auto w = s.start(s.paths({"La4Fe4O12.cif"}));
        type_into(w->atom_criteria(0), "or", "Fe");
        type_into(w->atom_criteria(1), "or", "O");
        QTest::mouseClick(testing::named_button(*w, "settings"), Qt::LeftButton);
        auto* settings = open_window<ConfigWindow>();
        ASSERT_NE(settings, nullptr);
        // Typed as 50, the value is stored and later shown as 50.0, so the text of the field is
        // not kept as typed.
        settings->field_delta_max->setText("50");
        for (auto& [value, button] : settings->fit_metric_buttons)
            if (value == "csm") button->setChecked(true);
        for (auto& [value, button] : settings->notation_buttons)
            if (value == "sch") button->setChecked(true);
        for (auto& [key, box] : settings->output_boxes)
            if (key == "output_atom_specific" || key == "automatic_output") box->setChecked(true);
        click_button(settings, "save && close");
        QApplication::processEvents();
        EXPECT_EQ(open_window<ConfigWindow>(), nullptr);

        ASSERT_EQ(run_and_wait(*w, RunKind::Full), RunOutcome::Done);
        bool octahedron = false;
        for (const std::string& line : result_lines(*w)) {
            // The chosen metric must show in the lines: S values take the place of δ, and the sch
            // notation names the point group Oh.
            EXPECT_EQ(line.find("δ = "), std::string::npos) << line;
            if (line.find(">octahedron (Oh, ") != std::string::npos) {
                octahedron = true;
                EXPECT_NE(line.find("): S = "), std::string::npos) << line;
            }
        }
        EXPECT_TRUE(octahedron);
        // Written by the run itself (automatic output), with the atom-specific reports.
        EXPECT_NE(find_output(s.inputs, ".out").find("'fit_metric': 'csm'"), std::string::npos);
        EXPECT_FALSE(find_output(s.inputs, ".aso").empty());
        w->close();
    }
    const std::string stored = s.config_file("settings.cfg");
    for (const char* line : {"'fit_metric';'csm'", "'point_group_notation';'sch'",
                             "'delta_max';50.0", "'automatic_output';True",
                             "'output_atom_specific';True", "'input_file_names';['La4Fe4O12.cif']"})
        EXPECT_NE(stored.find(line), std::string::npos) << line << " not in\n" << stored;

    // After a restart without file arguments: the stored files are listed and the settings
    // window shows the stored values.
    auto w = s.start({});
    // No files were passed this time, so the entry can come only from the configuration folder.
    EXPECT_EQ(list_lines(w->preview_list(MainWindow::Preview::InputFiles)),
              std::vector<std::string>{"La4Fe4O12.cif"});
    QTest::mouseClick(testing::named_button(*w, "settings"), Qt::LeftButton);
    auto* settings = open_window<ConfigWindow>();
    ASSERT_NE(settings, nullptr);
    EXPECT_EQ(settings->field_delta_max->text(), "50.0");
    // The other metrics must be unchecked as well, so each button is compared, not just csm.
    for (auto& [value, button] : settings->fit_metric_buttons)
        EXPECT_EQ(button->isChecked(), value == "csm");
    settings->close();
}

TEST(WholeFlow, ASchemeFromTheSchemeWindowCarvesTheNextRunTheBatchToolAndAfterARestart) {
    Session s({"structures/benzene.xyz"});
    {
        auto w = s.start(s.paths({"benzene.xyz"}));
        QTest::mouseClick(testing::named_button(*w, "settings"), Qt::LeftButton);
        auto* settings = open_window<ConfigWindow>();
        ASSERT_NE(settings, nullptr);
        click_button(settings, "define new carving scheme");
        auto* schemes = open_window<CarvingSchemeWindow>();
        ASSERT_NE(schemes, nullptr);
        for (auto& [key, field] : schemes->widget_entries) {
            // The stored line reads "myrings;{...", with a semicolon between name and contents.
            // Both that character and the leading $ must therefore be dropped from the typed name,
            // which turns $my;rings into myrings.
            if (key == "carving_name") field->setText("$my;rings");
            if (key == "strategy") field->setText("rings");
            if (key == "ring_sizes") field->setText("6");
        }
        click_button(schemes, "add");
        click_button(schemes, "save &&\nclose");
        settings->close();
        QApplication::processEvents();

        type_into(w->atom_criteria(2), "or", "*");
        // The start of a name is enough: $myr is completed to myrings.
        type_into(w->atom_criteria(2), "or", "$myr");
        EXPECT_EQ(list_lines(w->atom_criteria(2)->listbox),
                  (std::vector<std::string>{"or *", "carve myrings"}));
        ASSERT_EQ(run_and_wait(*w, RunKind::Preview), RunOutcome::Done);
        // Benzene has a single six-membered ring, so one arrangement is expected. It holds the six
        // ring atoms and leaves out the hydrogens, and six bonds close the ring.
        ASSERT_EQ(w->previewed_arrangements.size(), 1u) << w->comment_line()->text().toStdString();
        EXPECT_EQ(w->previewed_arrangements[0]->atom_data.size(), 6u);
        // The ring is drawn with its bonds (the atoms' radii reach the viewer).
        w->preview_list(MainWindow::Preview::Arrangements)->setCurrentRow(0);
        const auto viewers = w->canvas()->findChildren<VisualPolyhedron*>();
        ASSERT_EQ(viewers.size(), 1);
        EXPECT_EQ(viewers.front()->scene().real_edges.size(), 6u);
        w->close();
    }
    EXPECT_NE(s.config_file("carving_schemes.cfg").find("myrings;{'strategy': 'rings'"),
              std::string::npos);

    BatchOptions options;
    options.config_dir = s.config.string();
    options.files = {(s.inputs / "benzene.xyz").string()};
    // The same two entries that were typed into criteria panel 2 above, now as one comma-separated
    // text.
    options.molecule = "*, $myrings";
    options.preview = true;
    // With "-" as its path the JSON is written to the out stream passed to run_batch(), where it
    // is searched below.
    options.json_path = "-";
    std::ostringstream out, err;
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(run_batch(options, out, err), 0) << err.str();
    ::testing::internal::GetCapturedStdout();
    EXPECT_NE(out.str().find("\"n_atoms\": 6"), std::string::npos) << out.str();

    auto w = s.start({});
    // This window has seen neither the scheme window nor a file argument, so it can know the name
    // only from the stored schemes.
    type_into(w->atom_criteria(2), "or", "$myrings");
    EXPECT_EQ(list_lines(w->atom_criteria(2)->listbox), std::vector<std::string>{"carve myrings"});
    EXPECT_NE(w->comment_line()->text(), "Carving scheme undefined!");
}

TEST(WholeFlow, AModelFromTheConstructionWindowIsOfferedInTheCriteriaAndFits) {
    Session s({"output/octa.cif"});
    auto w = s.start(s.paths({"octa.cif"}));
    type_into(w->atom_criteria(0), "or", "Fe");
    type_into(w->atom_criteria(1), "or", "O");
    QTest::mouseClick(testing::named_button(*w, "add_custom_model"), Qt::LeftButton);
    auto* construction = open_window<ModelConstructionWindow>();
    ASSERT_NE(construction, nullptr);
    // A key that matches no field sets nothing and reports nothing, so a mistyped one would show
    // only in a later check.
    auto set = [&](const char* key, const char* text) {
        for (auto& [k, field] : construction->belt_fields)
            if (k == key) field->setText(text);
    };
    // Each row gives n, sc, h_init and w_init: one vertex at height 1, four at height 0 and width
    // 1, one at height -1. Together 1 + 4 + 1 = 6 vertices make an octahedron, and the shared sc1
    // ties the belts to one scale.
    const char* belts[3][4] = {
        {"1", "sc1", "1.0", "0"}, {"4", "sc1", "0", "1"}, {"1", "sc1", "-1", "0"}};
    for (const auto& belt : belts) {
        set("n", belt[0]);
        set("sc", belt[1]);
        set("h_init", belt[2]);
        set("w_init", belt[3]);
        // The belt is made from what the fields hold at this moment, so all four are filled in
        // first.
        construction->add_belt();
    }
    // The preview draws on the window's own canvas.
    EXPECT_TRUE(has_viewer(construction->canvas));
    for (auto& [key, field] : construction->general_fields)
        if (key == "name") field->setText(">flow_octahedron");
    click_button(construction, "save");
    ASSERT_EQ(construction->commentline->text(), ">flow_octahedron saved successfully!");
    // Saving alone must put the model into the main window's criteria and search words; nothing is
    // typed there and nothing restarted.
    EXPECT_EQ(list_lines(w->model_criteria()->listbox),
              std::vector<std::string>{"or >flow_octahedron"});
    EXPECT_TRUE(w->model_criteria()->search_box->words().contains(">flow_octahedron"));
    construction->close();

    ASSERT_EQ(run_and_wait(*w, RunKind::Full), RunOutcome::Done);
    const std::vector<std::string> lines = result_lines(*w);
    // Asserted rather than expected, because lines[2] is read next. A deviation of 0.000 shows
    // that the belts came through saving and loading with their shape intact.
    ASSERT_EQ(lines.size(), 3u) << w->comment_line()->text().toStdString();
    EXPECT_NE(lines[2].find(">flow_octahedron (1, 1 °f): δ = 0.000"), std::string::npos)
        << lines[2];

    // The settings window's viewer draws the model selected in its list.
    QTest::mouseClick(testing::named_button(*w, "settings"), Qt::LeftButton);
    auto* settings = open_window<ConfigWindow>();
    ASSERT_NE(settings, nullptr);
    for (int r = 0; r < settings->listbox_models->count(); ++r)
        if (settings->listbox_models->item(r)->text() == ">flow_octahedron")
            settings->listbox_models->item(r)->setSelected(true);
    EXPECT_TRUE(has_viewer(settings->canvas));
    settings->close();
}

TEST(WholeFlow, ABigStructureIsNotDrawnItsResultsListWithoutFreezingAndCancelWorks) {
    Session s({"structures/grossular_p1_2x2x2.cif"});
    auto w = s.start(s.paths({"grossular_p1_2x2x2.cif"}));
    // 1280 atoms in the cell: refused, nothing drawn.
    w->preview_list(MainWindow::Preview::InputFiles)->setCurrentRow(0);
    EXPECT_EQ(w->comment_line()->text(), "Atom arrangement is too large to visualize!");
    EXPECT_FALSE(has_viewer(w->canvas()));

    type_into(w->atom_criteria(0), "or", "Ca, Al, Si");
    type_into(w->atom_criteria(1), "or", "O");
    // The event loop turns while the results are being listed.
    int turns_while_listing = 0;
    // A timer with interval 0 fires whenever the event loop has nothing else waiting, so it counts
    // the loop's turns. Only turns during a run with lines already in the list are counted, which
    // is the listing stage. If the listing held the loop to the end, the count would stay 0.
    QTimer probe;
    QObject::connect(&probe, &QTimer::timeout, [&] {
        if (w->run_in_progress() && w->results_list()->count() > 0) ++turns_while_listing;
    });
    probe.start(0);
    ASSERT_EQ(run_and_wait(*w, RunKind::Full), RunOutcome::Done);
    probe.stop();
    EXPECT_GT(turns_while_listing, 0);
    const int listed = w->results_list()->count();
    EXPECT_GT(listed, 512);
    // The 1280 atoms are eight garnet cells of 160. Each has 24 Ca, 16 Al and 24 Si, which is 64
    // centres, and 8 * 64 = 512 arrangements.
    EXPECT_EQ(w->preview_list(MainWindow::Preview::Arrangements)->count(), 512);
    EXPECT_TRUE(w->comment_line()->text().startsWith("Run successful."));

    // Cancel while listing: what is listed stays, the message says how far it got.
    RunWorker* worker = w->findChild<RunWorker*>();
    ASSERT_NE(worker, nullptr);
    // The end of fitting comes before the listing, so the cancel is put off to a later turn of the
    // event loop to fall within it. The fits are complete by then, which is why the outcome is
    // still Done.
    QMetaObject::Connection on_fitted = QObject::connect(
        worker, &RunWorker::finished, [&] { QTimer::singleShot(0, [&] { w->cancel_run(); }); });
    ASSERT_EQ(run_and_wait(*w, RunKind::Full), RunOutcome::Done);
    // Left connected, this hook would go on cancelling later runs.
    QObject::disconnect(on_fitted);
    EXPECT_TRUE(w->comment_line()->text().contains("Listing stopped: "))
        << w->comment_line()->text().toStdString();
    EXPECT_LT(w->preview_list(MainWindow::Preview::Arrangements)->count(), 512);
    EXPECT_FALSE(w->run_in_progress());

    // Cancel while fitting: nothing is kept.
    QMetaObject::Connection on_progress =
        QObject::connect(worker, &RunWorker::progress, [&] { w->cancel_run(); });
    // With an empty previous record the unchanged settings match no earlier run. The cancel hangs
    // on a progress signal, so this run has to do the fitting again.
    w->dict_input_previous = Value();
    ASSERT_EQ(run_and_wait(*w, RunKind::Full), RunOutcome::Cancelled);
    QObject::disconnect(on_progress);
    // A cancelled fit ends with an empty list, while a cancelled listing keeps the lines it had.
    EXPECT_EQ(w->results_list()->count(), 0);
    EXPECT_TRUE(w->comment_line()->text().startsWith("Run cancelled."));
}

TEST(WholeFlow, AnInvalidEntryStopsTheRunAndLosesNothing) {
    Session s({"structures/La4Fe4O12.cif"});
    auto w = s.start(s.paths({"La4Fe4O12.cif"}));
    type_into(w->atom_criteria(0), "or", "Fe");
    type_into(w->atom_criteria(1), "or", "O");
    ASSERT_EQ(run_and_wait(*w, RunKind::Full), RunOutcome::Done);
    const std::vector<std::string> before = result_lines(*w);
    ASSERT_GT(before.size(), 2u);
    w->filter_field("d_max")->setText("x");
    // Called directly instead of through run_and_wait(): the entry must be refused within the
    // call, so there is no run to wait for.
    w->initiate_run(RunKind::Full);
    EXPECT_FALSE(w->run_in_progress());
    EXPECT_EQ(w->comment_line()->text(), "Entry for d_max invalid!");
    EXPECT_EQ(result_lines(*w), before);
    // One arrangement for each of the four Fe atoms in the cell, still there from the first run.
    EXPECT_EQ(w->preview_list(MainWindow::Preview::Arrangements)->count(), 4);
}

TEST(WholeFlow, TheUnitCellShowsTheDummyAtomsOfTheCriteria) {
    Session s({"structures/La4Fe4O12.cif"});
    auto w = s.start(s.paths({"La4Fe4O12.cif"}));
    // Panel 0 describes centres and panel 1 ligands, so the two dummies must come out as Cen and
    // Lig. Their numbers run on across the panels: Aux0, then Aux1.
    type_into(w->atom_criteria(0), "dummy", "1/2 1/2 1/2");
    type_into(w->atom_criteria(1), "dummy", "0 0 1/4");
    w->preview_list(MainWindow::Preview::InputFiles)->setCurrentRow(0);
    ASSERT_EQ(w->shown_object.kind, ShownObject::Kind::Cell);
    // Asserted because the cell is dereferenced in the loop below.
    ASSERT_TRUE(w->shown_object.cell);
    std::vector<std::string> dummies;
    for (const CellAtom& atom : w->shown_object.cell->atoms)
        if (atom.element == "Cen" || atom.element == "Lig")
            dummies.push_back(atom.name + " " + atom.element);
    EXPECT_EQ(dummies, (std::vector<std::string>{"Aux0 Cen", "Aux1 Lig"}));
    EXPECT_TRUE(has_viewer(w->canvas()));
}

}  // namespace
}  // namespace kv::ui

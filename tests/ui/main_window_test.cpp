/*
 * Drives the main window as a user would, from typed criteria and chosen files through preview and
 * full run to written output. Each test builds the application before the window and replaces the
 * file dialog, and those that need structure files copy them to a folder of their own. Runs report
 * their end through a signal, so the helpers connect first, start the run and then let the event
 * loop turn until the signal arrives. A preview fills the lists of arrangements and models, a full
 * run fills the results list, and output goes to a folder beside the inputs.
 */
#include "ui/main_window.h"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <filesystem>

#include "record/settings.h"
#include "ui_test_support.h"

namespace kv::ui {
namespace {

namespace fs = std::filesystem;

// A copy of fixture structures in a fresh folder, so output stays inside it.
struct TempInputs {
    fs::path dir;
    explicit TempInputs(const std::vector<std::string>& names) {
        // Process id and test name together keep test processes running side by side, and tests
        // within one process, out of each other's folders. Anything left under the same name is
        // removed before the copy.
        dir = fs::temp_directory_path() /
              ("kestrovan_ui_" + std::to_string(::getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
        for (const std::string& n : names)
            fs::copy_file(fs::path(KESTROVAN_FIXTURES) / "structures" / n, dir / n);
    }
    ~TempInputs() { fs::remove_all(dir); }
    QStringList paths(const std::vector<std::string>& names) const {
        QStringList out;
        for (const std::string& n : names) out << QString::fromStdString((dir / n).string());
        return out;
    }
    bool has_output() const { return fs::exists(dir / "kestrovan_output"); }
};

// Return submits the two boxes together, so both texts must be in place before the key is sent.
// setText replaces what an earlier call left behind.
void type_into(CritSearch* panel, const char* prefix, const char* text) {
    panel->prefix_box->setText(prefix);
    panel->search_box->setText(text);
    QTest::keyClick(panel->search_box, Qt::Key_Return);
}

// The comment line as the run left it. Pointer events of the offscreen platform may arrive while
// the test waits and clear the line as a leaving pointer does; the run's message is what counts.
struct FinishComment {
    QString text;
    QMetaObject::Connection connection;
    explicit FinishComment(MainWindow& w) {
        // The lambda stores into this object but the connection is not tied to its lifetime. It
        // must therefore stay in place, and restore() has to run before it goes out of scope if
        // the window may finish another run.
        connection = QObject::connect(&w, &MainWindow::run_finished,
                                      [this, &w] { text = w.comment_line()->text(); });
    }
    void restore(MainWindow& w) {
        // Disconnecting first means a later run on the same window cannot write into this object.
        QObject::disconnect(connection);
        w.comment_line()->setText(text);
    }
};

// Starts a run and blocks, with events still handled, until it ends or 120000 ms (two minutes)
// pass. A run that never reports comes back as Failed, so a caller expecting Done fails as well.
RunOutcome run_and_wait(MainWindow& w, RunKind kind) {
    // Both listeners are connected before the start because a run may end inside initiate_run. In
    // that case the count is already above zero, and waiting for another signal would only time
    // out.
    QSignalSpy spy(&w, &MainWindow::run_finished);
    FinishComment finish(w);
    w.initiate_run(kind);
    EXPECT_TRUE(spy.count() > 0 || spy.wait(120000));
    finish.restore(w);
    return spy.isEmpty() ? RunOutcome::Failed : spy.front().front().value<RunOutcome>();
}

std::vector<std::string> lines(const QListWidget* list) {
    return list_lines(list);
}

// Qt needs its application object before any widget exists. Members are built in the order of
// their declaration, so placing this one ahead of the window guarantees that.
struct AppFirst {
    AppFirst() { testing::test_app(); }
};

struct WindowFixture {
    AppFirst app;
    MainWindow w;
    WindowFixture() {
        // An empty answer stands for a cancelled dialog, so no modal window can block a test that
        // did not plan for one.
        w.file_chooser = [] { return QStringList(); };
        w.show();
    }
};

TEST(MainWindow, LayoutTitleAndStartStates) {
    WindowFixture f;
    EXPECT_EQ(f.w.windowTitle(), "Kestrovan");
    // Fonts differ between machines: the window keeps its size unless its content needs more.
    EXPECT_LE(std::abs(f.w.width() - MAIN_WINDOW_WIDTH), MAIN_WINDOW_WIDTH / 10);
    EXPECT_LE(std::abs(f.w.height() - MAIN_WINDOW_HEIGHT), MAIN_WINDOW_HEIGHT / 10);
    // These start disabled because each depends on another entry: the sphere field on the gap
    // method, the optimizable box on a custom axis text.
    EXPECT_FALSE(f.w.filter_field("coordination_spheres")->isEnabled());
    EXPECT_FALSE(f.w.filter_field("min_solid_angle_voronoi")->isEnabled());
    EXPECT_FALSE(f.w.fit_box("custom_axis_optimizable")->isEnabled());
    EXPECT_TRUE(f.w.fit_box("fit_excludes_embedded_ligands")->isChecked());
    EXPECT_EQ(f.w.filter_field("d_min")->text(), "0.1");
    EXPECT_TRUE(testing::named_button(f.w, "settings")->isEnabled());
    EXPECT_TRUE(testing::named_button(f.w, "add_custom_model")->isEnabled());
}

TEST(MainWindow, EnablingRelationsFollowTheUsersToggles) {
    WindowFixture f;
    QCheckBox* gap = f.w.fit_box("use_gap_method");
    QCheckBox* nuclei = f.w.fit_box("molecules_are_nuclei");
    // click() acts as a user's click and emits clicked, which setChecked() does not.
    gap->click();
    // The gap method swaps the two groups of fields: distance limits and coordination number go
    // off, coordination spheres come on.
    EXPECT_FALSE(f.w.filter_field("d_min")->isEnabled());
    EXPECT_FALSE(f.w.filter_field("cn_max")->isEnabled());
    EXPECT_TRUE(f.w.filter_field("coordination_spheres")->isEnabled());
    EXPECT_TRUE(f.w.filter_field("coordination_spheres_step")->isEnabled());
    EXPECT_FALSE(f.w.fit_box("fit_voronoi")->isEnabled());
    // "fit Voronoi polyhedra" stays off while one of its own incompatible boxes is ticked.
    nuclei->setEnabled(true);
    nuclei->click();
    // click() does nothing on a disabled box, so the box is enabled first in case a relation has
    // switched it off.
    gap->setEnabled(true);
    // This second click unticks the gap method. The distance fields return, but the Voronoi box
    // stays off because the nuclei box is still ticked.
    gap->click();
    EXPECT_FALSE(gap->isChecked());
    EXPECT_TRUE(f.w.filter_field("d_min")->isEnabled());
    EXPECT_FALSE(f.w.filter_field("coordination_spheres")->isEnabled());
    EXPECT_FALSE(f.w.fit_box("fit_voronoi")->isEnabled());

    QLineEdit* axis = f.w.filter_field("custom_axis");
    QCheckBox* optimizable = f.w.fit_box("custom_axis_optimizable");
    QTest::keyClicks(axis, "1");
    EXPECT_TRUE(optimizable->isEnabled());
    optimizable->setChecked(true);
    // Deleting the only character empties the axis and disables the dependent box without
    // unticking it, so a box can be ticked and disabled at once.
    QTest::keyClick(axis, Qt::Key_Backspace);
    EXPECT_FALSE(optimizable->isEnabled());
    EXPECT_TRUE(optimizable->isChecked());
}

TEST(MainWindow, GatheringAppliesDefaultsAndLimits) {
    WindowFixture f;
    TempInputs inputs({"La4Fe4O12.cif"});
    f.w.set_input_files(inputs.paths({"La4Fe4O12.cif"}));
    // The expected number is what lands in the settings; the shown text is what the field holds
    // afterwards. They are kept apart because a default is stored without being written into the
    // field.
    struct Case {
        const char* key;
        const char* typed;
        double expected;
        const char* shown;
    };
    // A blank d_min is stored as 0.5 and the field stays blank, and "0" also gives 0.5 with the
    // "0" left standing. Out of range entries are rewritten in the field too: d_min 12 becomes
    // 0.1, d_max 25 becomes 20 and cn_max 500 becomes 180.
    const Case cases[] = {
        {"d_min", "", 0.5, ""},      {"d_min", "12", 0.1, "0.1"},   {"d_min", "0", 0.5, "0"},
        {"d_max", "25", 20.0, "20"}, {"cn_max", "500", 180, "180"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + "=" + c.typed);
        f.w.filter_field(c.key)->setText(c.typed);
        ASSERT_TRUE(f.w.gather_inputs());
        EXPECT_DOUBLE_EQ(get_number(f.w.dict_input, c.key), c.expected);
        EXPECT_EQ(f.w.filter_field(c.key)->text().toStdString(), c.shown);
        // Leaves a plain valid number behind, so the next case does not inherit this one's extreme
        // entry.
        f.w.filter_field(c.key)->setText("1");
    }
    // Two components do not make an axis. Gathering then returns false, where the limits above
    // were corrected and accepted.
    f.w.filter_field("custom_axis")->setText("1 2");
    EXPECT_FALSE(f.w.gather_inputs());
    EXPECT_EQ(f.w.comment_line()->text(), "Entry for custom axis is invalid!");
}

TEST(MainWindow, RadiusAssignmentRewritesLogicAndDummyLines) {
    WindowFixture f;
    CritSearch* central = f.w.atom_criteria(0);
    f.w.radius_field(0)->setText("1.2");
    f.w.add_radius(0);
    EXPECT_EQ(f.w.comment_line()->text(), "No atoms to assign a radius to!");
    // One entry with two elements becomes two lines, each with its own "or", so a radius can later
    // be given to each alone.
    type_into(central, "or", "Fe O");
    type_into(central, "dummy", "0 0 1/2");
    f.w.radius_field(0)->setText("x");
    f.w.add_radius(0);
    EXPECT_EQ(f.w.comment_line()->text(), "Please enter a valid number!");
    // The fraction is kept as typed and not turned into 0.5. With no line selected by the test,
    // all three lines receive it.
    f.w.radius_field(0)->setText("1/2");
    f.w.add_radius(0);
    EXPECT_EQ(lines(central->listbox),
              (std::vector<std::string>{"or Fe (r = 1/2)", "or O (r = 1/2)",
                                        "dummy atom (0, 0, 1/2) (r = 1/2)"}));
    // A selection narrows the change to that line, and the old "(r = 1/2)" is replaced, not
    // followed by a second radius. Return in the field does the same as calling add_radius.
    central->listbox->item(1)->setSelected(true);
    f.w.radius_field(0)->setText("2");
    QTest::keyClick(f.w.radius_field(0), Qt::Key_Return);
    EXPECT_EQ(lines(central->listbox)[1], "or O (r = 2)");
}

TEST(MainWindow, WholeFlowFromFilesToOutput) {
    WindowFixture f;
    EXPECT_EQ(f.w.dict_input.find(Value("input_dir"))->as_text(), "");
    // With no input folder and no results, the call still reports, naming zero files and the bare
    // output folder.
    f.w.get_output();
    EXPECT_EQ(f.w.comment_line()->text(), "0 output files written to 'kestrovan_output/'.");

    TempInputs inputs({"La4Fe4O12.cif"});
    bool dialog_offered = false;
    f.w.file_chooser = [&] {
        dialog_offered = true;
        return inputs.paths({"La4Fe4O12.cif"});
    };
    type_into(f.w.atom_criteria(0), "or", "Fe");
    type_into(f.w.atom_criteria(1), "or", "O");
    // No file listed: the dialog comes first and its files are used by the same preview.
    ASSERT_EQ(run_and_wait(f.w, RunKind::Preview), RunOutcome::Done);
    EXPECT_TRUE(dialog_offered);
    EXPECT_EQ(lines(f.w.preview_list(MainWindow::Preview::InputFiles)),
              std::vector<std::string>{"La4Fe4O12.cif"});
    const QString preview = f.w.comment_line()->text();
    EXPECT_TRUE(preview.startsWith("Preview successful. Found ")) << preview.toStdString();
    EXPECT_TRUE(preview.contains(" in 1 input file.\n")) << preview.toStdString();
    EXPECT_TRUE(preview.contains(" | Elapsed time: ")) << preview.toStdString();
    ASSERT_GT(f.w.preview_list(MainWindow::Preview::Arrangements)->count(), 0);
    ASSERT_GT(f.w.preview_list(MainWindow::Preview::Models)->count(), 0);
    EXPECT_TRUE(f.w.preview_list(MainWindow::Preview::Arrangements)
                    ->item(0)
                    ->text()
                    .endsWith("(La4Fe4O12.cif)"));
    // A preview finds arrangements and models but must leave the results list untouched.
    EXPECT_EQ(f.w.results_list()->count(), 0);

    ASSERT_EQ(run_and_wait(f.w, RunKind::Full), RunOutcome::Done);
    const QString done = f.w.comment_line()->text();
    EXPECT_TRUE(done.startsWith("Run successful. Fitted ")) << done.toStdString();
    // Automatic output is not switched on here, so the run itself writes nothing; the folder
    // appears only after get_output below.
    EXPECT_FALSE(inputs.has_output());
    QListWidget* results = f.w.results_list();
    // The checks that follow read rows 0, 1 and 2: the file heading, an arrangement and its first
    // model.
    ASSERT_GT(results->count(), 2);
    EXPECT_EQ(results->item(0)->text(), "La4Fe4O12.cif:");
    EXPECT_TRUE(results->item(1)->text().startsWith("    "));
    // The unit uses the angstrom sign U+212B, which does not compare equal to the look-alike
    // letter U+00C5.
    EXPECT_TRUE(results->item(1)->text().contains(QString::fromUtf8(" \u212B\u00B3)")));
    // Model lines are indented one level deeper than their arrangement and shaded.
    const QString model_line = results->item(2)->text();
    EXPECT_TRUE(model_line.startsWith("        >")) << model_line.toStdString();
    EXPECT_TRUE(model_line.contains(" °f): δ = ")) << model_line.toStdString();
    const QColor shade = results->item(2)->foreground().color();
    EXPECT_EQ(shade.red(), shade.green());
    // 0x11 is 17, and its multiples are the bytes with two equal hex digits, such as 0x66 = 6 * 17
    // = 102. The shade is thus one a short hex colour can express.
    EXPECT_EQ(shade.red() % 0x11, 0);

    // Selecting a model line makes its fit the shown object, which ties the list row to the fit
    // whose name it prints.
    results->setCurrentRow(2);
    EXPECT_EQ(f.w.shown_object.kind, ShownObject::Kind::FittedModel);
    ASSERT_NE(f.w.shown_object.fit, nullptr);
    EXPECT_TRUE(model_line.contains(QString::fromStdString(f.w.shown_object.fit->name)));

    f.w.get_output();
    const QString written = f.w.comment_line()->text();
    const std::string folder = inputs.dir.string() + "/kestrovan_output/'.";
    EXPECT_TRUE(written.endsWith(QString::fromStdString(folder))) << written.toStdString();
    EXPECT_FALSE(written.startsWith("0 ")) << written.toStdString();
    EXPECT_TRUE(inputs.has_output());
}

TEST(MainWindow, IgnoredArrangementIsSkippedByTheRun) {
    WindowFixture f;
    TempInputs inputs({"La4Fe4O12.cif"});
    f.w.set_input_files(inputs.paths({"La4Fe4O12.cif"}));
    type_into(f.w.atom_criteria(0), "or", "Fe");
    type_into(f.w.atom_criteria(1), "or", "O");
    ASSERT_EQ(run_and_wait(f.w, RunKind::Preview), RunOutcome::Done);
    const int n = f.w.preview_list(MainWindow::Preview::Arrangements)->count();
    ASSERT_GT(n, 0);
    // No row is selected by the test. Row 0 must turn grey, while a second arrangement, if there
    // is one, must still be fitted.
    f.w.ignore_arrangements();
    EXPECT_TRUE(is_grey(f.w.preview_list(MainWindow::Preview::Arrangements)->item(0)));
    ASSERT_EQ(run_and_wait(f.w, RunKind::Full), RunOutcome::Done);
    // Still grey after the run, and the run fitted nothing to it.
    EXPECT_TRUE(is_grey(f.w.preview_list(MainWindow::Preview::Arrangements)->item(0)));
    // Entry i of the previewed arrangements belongs to row i of the list, so greying and skipping
    // can be checked with the same index.
    const AtomArrangement& ignored = *f.w.previewed_arrangements[0];
    EXPECT_TRUE(ignored.model_objects.empty());
    if (n > 1) {
        EXPECT_FALSE(f.w.previewed_arrangements[1]->model_objects.empty());
    }
}

TEST(MainWindow, CancelStopsTheRunAndKeepsNothing) {
    WindowFixture f;
    TempInputs inputs({"CoO19128.cif", "La4Fe4O12.cif"});
    f.w.set_input_files(inputs.paths({"CoO19128.cif", "La4Fe4O12.cif"}));
    // With automatic output on, a missing output folder after the cancel shows that the cancelled
    // run wrote nothing.
    f.w.dict_input.set("automatic_output", true);
    type_into(f.w.atom_criteria(0), "or", "*M");
    int ticks_during_run = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        if (f.w.run_in_progress()) ++ticks_during_run;
    });
    // A timer of interval 0 fires each time the event loop has handled its pending events, so its
    // count shows whether the loop turns during a run.
    ticker.start(0);
    // Cancel as soon as the run is under way; the driver stops at its next check.
    QSignalSpy spy(&f.w, &MainWindow::run_finished);
    FinishComment finish(f.w);
    f.w.run();
    // run() has to return while the work is still going on; otherwise there would be nothing left
    // to cancel.
    ASSERT_TRUE(f.w.run_in_progress());
    EXPECT_TRUE(testing::named_button(f.w, "cancel")->isVisible());
    QTest::mouseClick(testing::named_button(f.w, "cancel"), Qt::LeftButton);
    ASSERT_TRUE(spy.count() > 0 || spy.wait(120000));
    finish.restore(f.w);
    EXPECT_EQ(spy.front().front().value<RunOutcome>(), RunOutcome::Cancelled);
    EXPECT_EQ(f.w.results_list()->count(), 0);
    EXPECT_EQ(f.w.preview_list(MainWindow::Preview::Arrangements)->count(), 0);
    EXPECT_FALSE(inputs.has_output());
    EXPECT_TRUE(f.w.comment_line()->text().startsWith("Run cancelled."));
    EXPECT_TRUE(testing::named_button(f.w, "run")->isEnabled());
    EXPECT_FALSE(testing::named_button(f.w, "cancel")->isVisible());
    // The next run starts afresh and completes while the window keeps handling events.
    ticks_during_run = 0;
    ASSERT_EQ(run_and_wait(f.w, RunKind::Full), RunOutcome::Done);
    // Zero ticks would mean that the run held the event loop from start to end and the window was
    // frozen.
    EXPECT_GT(ticks_during_run, 0);
    EXPECT_GT(f.w.results_list()->count(), 0);
}

}  // namespace
}  // namespace kv::ui

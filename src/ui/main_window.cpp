/*
 * Builds the main window, gathers the user's entries into dict_input and drives runs through a
 * worker thread. A run passes through initiate_run, which reads the panels with gather_inputs,
 * filters the blueprints with split_library and hands a MainProcess to the worker. When the worker
 * reports back, on_run_finished drops a cancelled driver, or moves a failed or completed one into
 * process. A completed run then has its results listed in chunks by a timer, and process,
 * dict_input and dict_input_previous decide what the next full run can reuse. Panels must be built
 * before any method that reads or writes a widget.
 */
#include "ui/main_window.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <set>

#include "geometry/number_format.h"
#include "hull_voronoi/convex_hull.h"
#include "record/entry.h"
#include "record/settings.h"
#include "record/warnings.h"
#include "run/enabling_rules.h"
#include "run/output_files.h"
#include "run/run_summary.h"
#include "run/stored_schemes.h"
#include "run/tables.h"
#include "topology/carving_schemes.h"
#include "trees/symmetry_tree.h"
#include "ui/carving_schemes.h"
#include "ui/hints.h"

namespace kv::ui {

namespace {

const QColor COLOUR_DISABLED_TEXT{0xcc, 0xcc, 0xcc};
constexpr int LIST_MIN_ROW_HEIGHT = 150;
constexpr int RESULTS_MARGIN = 2;
constexpr double WINDOW_FONT_POINTS = 9.0;

// Puts a panel into its titled frame; the frame's layout spaces it (default margins unless
// given).
void place(QWidget* frame, QWidget* panel, int margins = -1) {
    // Giving the frame to the layout's constructor installs the layout on it, and addWidget makes
    // the panel a child of the frame, so Qt deletes both with the frame. A negative margin leaves
    // the style's own margins alone, while 0 is a real value that removes them.
    auto* layout = new QVBoxLayout(frame);
    if (margins >= 0) layout->setContentsMargins(margins, margins, margins, margins);
    layout->addWidget(panel);
}

}  // namespace

// Turns a deviation into a grey by using one hexadecimal digit for all six places of the colour.
// Index 3 gives #333333 and the highest index, 10, gives #aaaaaa, so larger deviations are
// lighter. Negative values count as 0.
QColor result_shade(double effective_delta) {
    // NaN has to be replaced before the clamp: std::clamp would let it through, and converting it
    // to int is undefined. It gets the lightest shade the ceiling allows.
    double value = std::isnan(effective_delta) ? SHADE_CEILING : effective_delta;
    value = std::clamp(value, 0.0, SHADE_CEILING);
    const int index = std::clamp(static_cast<int>(value / SHADE_STEP), 0, 10);
    const QString digit = QString::number(index, 16);
    return QColor(QStringLiteral("#") + digit.repeated(6));
}

// The list is built at the first call and shared afterwards, so callers get a reference that stays
// valid. It holds the starred group words first, with *Gr1 to *Gr18 made by the loop, and then the
// element symbols.
const QStringList& atom_search_words() {
    static const QStringList words = [] {
        QStringList w{"*M", "*E", "*X", "*Ln", "*An", "*RE", "*Lt"};
        for (int g = 1; g <= 18; ++g) w.push_back(QStringLiteral("*Gr%1").arg(g));
        const QString elements = QStringLiteral(
            "H D T Li Na K Rb Cs Fr Be Mg Ca Sr Ba Ra B Al Ga In Tl C Si Ge Sn Pb N P As Sb Bi O "
            "S Se Te Po F Cl Br I At He Ne Ar Kr Xe Rn Sc Y La Ce Pr Nd Pm Sm Eu Gd Tb Dy Ho Er "
            "Tm Yb Lu Ac Th Pa U Np Pu Am Cm Bk Cf Es Fm Md No Lr Rf Db Sg Bh Hs Mt Ds Rg Cn Ti "
            "Zr Hf V Nb Ta Cr Mo W Mn Tc Re Fe Ru Os Co Rh Ir Ni Pd Pt Cu Ag Au Zn Cd Hg");
        // The text is split at every single space. Each piece of the literal except the last must
        // therefore end in a space, or two symbols would merge; a double space would add an empty
        // word.
        w.append(elements.split(QLatin1Char(' ')));
        return w;
    }();
    return words;
}

namespace {

// The workspace of a configuration folder; without one the defaults and the built-in tables.
Workspace read_workspace(const std::filesystem::path& config_dir) {
    if (!config_dir.empty()) return transfer_config(config_dir, true, get_scheme_tables());
    Workspace ws;
    ws.dict_input = create_dict_input();
    ws.dict_blueprints_by_cn = DICT_BLUEPRINTS();
    ws.dict_carving_instructions = get_scheme_tables().builtin;
    // The names are noted separately so that built-in schemes can still be told apart once the map
    // holds others too.
    for (const auto& [name, record] : ws.dict_carving_instructions)
        ws.builtin_scheme_names.insert(name);
    return ws;
}

// Collects each blueprint's name, point group, Schoenflies symbol, tags and synonyms as search
// words. The std::set removes repeats, such as a point group shared by many blueprints, and leaves
// the words sorted.
QStringList get_model_search_words(const Library& library) {
    std::set<QString> keywords;
    for (const LibraryBucket& bucket : library) {
        for (const Blueprint& bp : bucket.blueprints) {
            const BlueprintInfo info = read_blueprint_info(bp.info, bp.name, false);
            keywords.insert(QString::fromStdString(bp.name));
            keywords.insert(QString::fromStdString(info.point_group));
            keywords.insert(
                QString::fromStdString(std::string(get_schoenflies_symbol(info.point_group))));
            for (const auto& t : info.tags) keywords.insert(QString::fromStdString(t));
            for (const auto& s : info.synonyms) keywords.insert(QString::fromStdString(s));
        }
    }
    return QStringList(keywords.begin(), keywords.end());
}

}  // namespace

// The order in the body matters: the library is taken over first, because the model keywords are
// read from it, and the keywords must exist before build_panels passes them to the model criteria
// panel.
MainWindow::MainWindow(const std::filesystem::path& dir, QWidget* parent)
    : QMainWindow(parent),
      workspace(read_workspace(dir)),
      config_dir(dir),
      dict_warnings(create_warning_catalogue()),
      dict_visual_preferences(Value::map({{"atoms", true},
                                          {"model", true},
                                          {"voronoi", false},
                                          {"labels", false},
                                          {"coords.", false},
                                          {"Δ / pm", true},
                                          {"axes", true},
                                          {">", false}})),
      empty_record_(Value::map()) {
    take_over_library();
    model_keywords = get_model_search_words(dict_blueprints_by_cn);
    // An empty driver stands in until the first run, so code that reads process finds an object
    // and not a null pointer.
    process = std::make_unique<MainProcess>(empty_record_, dict_warnings, Library{}, Library{});
    worker_ = new RunWorker(this);
    connect(worker_, &RunWorker::progress, this, [this](const QString& stage, int done, int total) {
        show_progress(stage, done, total);
    });
    connect(worker_, &RunWorker::finished, this, &MainWindow::on_run_finished);
    // An interval of 0 makes the timer fire whenever the event loop has handled its pending
    // events, so a long listing is filled in chunks while the window keeps responding.
    listing_timer_.setInterval(0);
    connect(&listing_timer_, &QTimer::timeout, this, &MainWindow::list_next_chunk);
    // The chooser is a replaceable function, and its callers treat an empty one like a cancelled
    // dialog. It reads input_dir at each call, so the dialog opens in the folder of the latest
    // selection.
    file_chooser = [this] {
        return QFileDialog::getOpenFileNames(
            this, QStringLiteral("Select input files"),
            QString::fromStdString(get_text(dict_input, "input_dir")),
            QStringLiteral("CIF files (*.cif);;XYZ files (*.xyz);;all files (*.*)"));
    };
    setWindowTitle(QStringLiteral("Kestrovan"));
    // A compact font, so that the fixed window size holds every panel.
    QFont compact = font();
    compact.setPointSizeF(WINDOW_FONT_POINTS);
    setFont(compact);
    setStyleSheet(QStringLiteral("QMainWindow, QWidget#central { background: #ffffff; }"
                                 "QLineEdit:disabled { color: %1; }")
                      .arg(COLOUR_DISABLED_TEXT.name()));
    build_panels();
    // A message from reading the configuration can be shown only now, since build_panels creates
    // the comment line it is written to.
    if (!workspace.message.empty()) comment(QString::fromStdString(workspace.message), true);
    setGeometry(MAIN_WINDOW_X, MAIN_WINDOW_Y, MAIN_WINDOW_WIDTH, MAIN_WINDOW_HEIGHT);
}

// Copies the workspace's blueprints, blocked names and carving schemes into the window's own
// members. Names and schemes are converted to Value containers, the form in which split_library
// and gather_inputs look them up. Widgets are not touched, so the constructor can call this before
// any exist.
void MainWindow::take_over_library() {
    dict_blueprints_by_cn = workspace.dict_blueprints_by_cn;
    dict_blueprints_by_name = make_library_by_name(dict_blueprints_by_cn);
    point_groups_.clear();
    set_blocked_blueprints = Value::set();
    for (const std::string& name : workspace.set_blocked_blueprints)
        set_blocked_blueprints.insert(Value(name));
    dict_carving_instructions = Value::map();
    for (const auto& [name, record] : workspace.dict_carving_instructions)
        dict_carving_instructions.set(name, record);
}

// Refreshes the library and then the suggestions drawn from it. Words already suggested are kept
// even if the new library lacks them, so the model list can grow here but does not shrink. The
// library has to come first, as both word lists are read from it.
void MainWindow::take_over_workspace() {
    take_over_library();
    QStringList words = get_model_search_words(dict_blueprints_by_cn);
    for (const QString& w : model_keywords)
        if (!words.contains(w)) words.push_back(w);
    words.sort();
    set_model_keywords(words);
    set_connectivity_words(connectivity_words());
}

void MainWindow::set_model_keywords(const QStringList& words) {
    model_keywords = words;
    model_criteria()->set_suggestions(words);
}

// Panel 2 is the molecular connectivity panel, the one whose suggestions include carving scheme
// names.
void MainWindow::set_connectivity_words(const QStringList& words) {
    atom_criteria(2)->set_suggestions(words);
}

// Scheme names and their synonyms get a leading "$", which sets them apart from the atom words
// that follow. A scheme stored as "abc" is offered as "$abc".
QStringList MainWindow::connectivity_words() const {
    QStringList words;
    for (const auto& [name, record] : dict_carving_instructions.entries())
        words.push_back("$" + QString::fromStdString(name.as_text()));
    for (const auto& [synonym, scheme] : DICT_CARVING_SYNONYMS())
        words.push_back("$" + QString::fromStdString(synonym));
    words.append(atom_search_words());
    return words;
}

void MainWindow::add_model_criterion(const std::string& name) {
    // Passing the list box as parent appends the item and gives the list ownership of it, so no
    // addItem call is needed.
    auto* item =
        new QListWidgetItem(QString::fromStdString("or " + name), model_criteria()->listbox);
    set_line_colour(item, COLOUR_INFO);
}

// Shows the file names kept in dict_input. If the entry is no collection, the list stays as it is;
// items that are not text are skipped. Unlike set_input_files, it leaves input_dir and the result
// lists alone.
void MainWindow::list_stored_input_files() {
    const Value& names = get_value(dict_input, "input_file_names");
    if (!names.is_collection()) return;
    QListWidget* files = preview_list(Preview::InputFiles);
    files->clear();
    for (const Value& name : names.items())
        if (name.is_text()) files->addItem(QString::fromStdString(name.as_text()));
    paint_it_black(files);
}

// The worker holds a bare pointer to the driver in running_process_, so the thread must have ended
// before the drivers are deleted. cancel only asks it to stop; wait blocks until it has.
MainWindow::~MainWindow() {
    worker_->cancel();
    worker_->wait();
    running_process_.reset();
    process.reset();
}

// Finds a box by its setting, whichever panel holds it: the axis optimization box sits in the axis
// panel, the others in the fit panel. toggle_entries tests the result for null and then tries
// filter_field.
QCheckBox* MainWindow::fit_box(const std::string& key) const {
    if (key == "custom_axis_optimizable") return axis_panel_->optimizable();
    return fit_panel_->box(key);
}

QLineEdit* MainWindow::filter_field(const std::string& key) const {
    if (key == "custom_axis") return axis_panel_->field();
    return filter_panel_->field(key);
}

// The index must be 0 (central), 1 (ligand) or 2 (molecular connectivity).
CritSearch* MainWindow::atom_criteria(int panel) const {
    return atom_panels_[static_cast<size_t>(panel)]->criteria();
}

QLineEdit* MainWindow::radius_field(int panel) const {
    return atom_panels_[static_cast<size_t>(panel)]->radius_field();
}

// The enum value serves directly as an index, so the order of Preview must match the order of the
// previews array in build_panels.
QListWidget* MainWindow::preview_list(Preview which) const {
    return preview_panels_[static_cast<size_t>(which)]->list();
}

void MainWindow::build_panels() {
    auto* central = new QWidget(this);
    central->setObjectName(QStringLiteral("central"));
    setCentralWidget(central);
    // The position of an entry in this table is the index used with frames below, so inserting or
    // moving one means renumbering those uses. The numbers are row and column, then optionally how
    // many rows and columns the frame spans: the fit settings start at row 1, column 0 and cover
    // two rows, beside the filters and the model axis.
    FrameArray frames(central,
                      {{"central atom criteria:", 0, 0},
                       {"ligand atom criteria:", 0, 1},
                       {"molecular connectivity criteria:", 0, 2},
                       {"fit settings:", 1, 0, 2, 1},
                       {"atom arrangement filters:", 1, 1},
                       {"set model axis:", 2, 1},
                       {"model criteria:", 1, 2, 2, 1},
                       {"input files:", 3, 0},
                       {"preview atom arrangements:", 3, 1},
                       {"preview models:", 3, 2},
                       {"viewer:", 0, 3, 3, 1},
                       {"results:", 3, 3, 2, 1},
                       {"", 4, 0, 1, 3, true},
                       {"", 5, 0, 1, 4, true}},
                      {1, 0, 0, 1, 0, 0}, {1, 1, 1, 2});
    frames.display();
    frames.grid()->setRowMinimumHeight(0, LIST_MIN_ROW_HEIGHT);
    frames.grid()->setRowMinimumHeight(3, LIST_MIN_ROW_HEIGHT);

    // The comment line first: every other widget writes its hints there.
    commentline_ = create_comment_line(frames[13]);
    auto* comment_layout = new QHBoxLayout(frames[13]);
    comment_layout->setContentsMargins(0, 0, 0, 0);
    comment_layout->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    comment_layout->addWidget(commentline_, 1);
    const FormOwner o = owner();
    // The actions are matched by position, so they must keep the order of the struct: load,
    // settings, preview, run, output, cancel.
    command_bar_ = new CommandBar(
        o, frames[12],
        {[this] { get_input_files(); }, [this] { open_config_window(); }, [this] { preview(); },
         [this] { run(); }, [this] { get_output(); }, [this] { cancel_run(); }});
    place(frames[12], command_bar_, 0);

    for (int i = 0; i < 3; ++i) {
        const QStringList words = i == 2 ? connectivity_words() : atom_search_words();
        // The loop index is captured by value, so each panel's radius button keeps its own number
        // after the loop has ended.
        auto* panel = new AtomCriteriaPanel(o, frames[static_cast<size_t>(i)], i, words,
                                            [this, i] { add_radius(i); });
        atom_panels_[static_cast<size_t>(i)] = panel;
        place(frames[static_cast<size_t>(i)], panel);
    }
    fit_panel_ = new FitSettingsPanel(o, frames[3]);
    place(frames[3], fit_panel_);
    filter_panel_ = new FilterPanel(o, frames[4]);
    place(frames[4], filter_panel_);
    axis_panel_ = new AxisPanel(o, frames[5]);
    place(frames[5], axis_panel_);
    model_panel_ = new ModelCriteriaPanel(o, frames[6], model_keywords,
                                          [this] { open_model_construction_window(); });
    place(frames[6], model_panel_);

    struct PreviewFrame {
        const char* name;
        const char* list_hint;
        const char* button_hint;
        void (MainWindow::*ignore)();
    };
    // The order fits both the Preview enum and frames 7, 8 and 9, which the loop below fills.
    const PreviewFrame previews[3] = {
        {"input files", "main_preview_input_file", "ignore_input_file",
         &MainWindow::ignore_input_files},
        {"preview atom arrangements", "main_preview_arrangement", "ignore_arrangement",
         &MainWindow::ignore_arrangements},
        {"preview models", "main_preview_model", "ignore_model", &MainWindow::ignore_blueprints},
    };
    for (size_t i = 0; i < 3; ++i) {
        const PreviewFrame& p = previews[i];
        // The member pointer is copied because p refers to a local array that is gone when the
        // button is pressed.
        auto ignore = p.ignore;
        auto* panel = new PreviewPanel(o, frames[7 + i], QString::fromLatin1(p.name), p.list_hint,
                                       p.button_hint, [this, ignore] { (this->*ignore)(); });
        preview_panels_[i] = panel;
        place(frames[7 + i], panel);
        QListWidget* l = panel->list();
        connect(l, &QListWidget::itemSelectionChanged, this, [this, l] { visualize(l); });
    }
    // Mouse events of a list widget arrive at its viewport, so a filter on the list itself would
    // miss the clicks. It is installed after the axis panel is built, since eventFilter looks up
    // the axis field for every event it sees.
    preview_list(Preview::Models)->viewport()->installEventFilter(this);

    viewer_panel_ = new ViewerPanel(o, frames[10]);
    place(frames[10], viewer_panel_);
    results_panel_ = new ResultsPanel(o, frames[11]);
    place(frames[11], results_panel_, RESULTS_MARGIN);
    QListWidget* results = results_list();
    connect(results, &QListWidget::itemSelectionChanged, this,
            [this, results] { visualize(results); });
    wire_relations();
}

// Connects the boxes that switch other entries on or off; boxes without such a relation stay
// unconnected. The clicked signal comes from user action and not from setChecked, so code that
// sets a box itself must also call the matching toggle method.
void MainWindow::wire_relations() {
    for (const std::string& key : fit_panel_->keys()) {
        QCheckBox* box = fit_box(key);
        if (key == "canvas_mode") {
            connect(box, &QCheckBox::clicked, this, [this] { toggle_canvas_mode(); });
        } else if (find_enabling_relation(key)) {
            connect(box, &QCheckBox::clicked, this, [this, key] { toggle_entries(key); });
        }
    }
    filter_field("custom_axis")->installEventFilter(this);
}

// Watches without consuming: both cases end in the base class call, so the widgets still handle
// their events. The axis field is checked on key release, when its text already includes the typed
// character, and on losing focus, which covers text pasted with the mouse.
bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == filter_field("custom_axis") &&
        (event->type() == QEvent::KeyRelease || event->type() == QEvent::FocusOut))
        toggle_entries("custom_axis");
    if (watched == preview_list(Preview::Models)->viewport() &&
        event->type() == QEvent::MouseButtonRelease)
        model_facts();
    return QMainWindow::eventFilter(watched, event);
}

// Applies the enabling rules that depend on one control. The rules ask through the filled function
// whether a key is set, meaning ticked for a box and not empty for the custom axis, and return
// pairs of key and new state. Each key is looked up as a box first and then as a field.
void MainWindow::toggle_entries(const std::string& controlling_key) {
    auto filled = [this](std::string_view key) {
        if (key == "custom_axis") return !filter_field("custom_axis")->text().isEmpty();
        QCheckBox* box = fit_box(std::string(key));
        return box && box->isChecked();
    };
    for (const auto& [key, enabled] : get_enabling_changes(controlling_key, filled)) {
        QWidget* w = fit_box(key);
        if (!w) w = filter_field(key);
        if (w) w->setEnabled(enabled);
    }
}

// Recolours the input files and swaps the prefix of the three atom criteria panels between "or"
// and "dummy". Any open prefix popup is closed, since it belongs to the previous mode.
void MainWindow::toggle_canvas_mode() {
    const bool on = fit_box("canvas_mode")->isChecked();
    QListWidget* files = preview_list(Preview::InputFiles);
    for (int i = 0; i < files->count(); ++i)
        set_line_colour(files->item(i), on ? COLOUR_INACTIVE : COLOUR_INFO);
    for (int i = 0; i < 3; ++i) {
        CritSearch* panel = atom_criteria(i);
        panel->prefix_box->setText(on ? QStringLiteral("dummy") : QStringLiteral("or"));
        panel->prefix_box->close_popup();
    }
}

void MainWindow::comment(const QString& text, bool error) {
    show_comment(commentline_, text, error);
}

// The colour of the comment line is the record of whether it shows an error; no separate flag has
// to be kept in step.
bool MainWindow::comment_is_error() const {
    return comment_colour(commentline_) == COLOUR_ERROR;
}

// Takes over a new selection; an empty one, as from a cancelled dialog, changes nothing. The
// folder of the first file becomes input_dir with its closing slash, so "/data/a.cif" gives
// "/data/". All names are stored relative to it, and "/other/b.cif" would become "../other/b.cif".
// Earlier results are cleared because they belong to other files.
void MainWindow::set_input_files(const QStringList& paths) {
    if (paths.isEmpty()) return;
    const QString first = QFileInfo(paths.front()).absoluteFilePath();
    const QString input_dir = first.left(first.lastIndexOf(QLatin1Char('/')) + 1);
    dict_input.set("input_dir", input_dir.toStdString());
    clear_lists();
    preview_list(Preview::InputFiles)->clear();
    const QDir dir(input_dir);
    Value::Items names;
    for (const QString& path : paths) {
        const QString name = dir.relativeFilePath(QFileInfo(path).absoluteFilePath());
        preview_list(Preview::InputFiles)->addItem(name);
        names.push_back(Value(name.toStdString()));
    }
    paint_it_black(preview_list(Preview::InputFiles));
    // Kept at once, so the next start lists them even without a run in between.
    dict_input.set("input_file_names", Value::seq(names));
}

void MainWindow::get_input_files() {
    if (fit_box("canvas_mode")->isChecked() || run_in_progress()) return;
    const QStringList paths = file_chooser ? file_chooser() : QStringList();
    set_input_files(paths);
}

// Empties the result lists together with the data kept for their lines, so that no line or shown
// object refers to something from an earlier run. The input file list is left alone, as a run
// still needs it.
void MainWindow::clear_lists() {
    for (QListWidget* list :
         {preview_list(Preview::Arrangements), preview_list(Preview::Models), results_list()})
        list->clear();
    previewed_arrangements.clear();
    result_objects_.clear();
    preview_model_names_.clear();
    shown_object = {};
}

// Reads the panels into a temporary map and merges it into dict_input at the very end, so an entry
// that cannot be read leaves the earlier settings in force. A false result means that no run may
// start.
bool MainWindow::gather_inputs() {
    for (;;) {
        Value gathered = Value::map();
        Value::Items names;
        QListWidget* files = preview_list(Preview::InputFiles);
        for (int i = 0; i < files->count(); ++i)
            if (!is_grey(files->item(i)))
                names.push_back(Value(files->item(i)->text().toStdString()));
        gathered.set("input_file_names", Value::seq(names));
        const std::string axis = filter_field("custom_axis")->text().toStdString();
        try {
            // An empty field is stored as the zero vector, so custom_axis has a value in either
            // case.
            gathered.set("custom_axis", axis.empty() ? Value::tuple({0.0, 0.0, 0.0})
                                                     : process_entered_string("custom_axis", axis));
        } catch (const std::runtime_error&) {
            comment(QStringLiteral("Entry for custom axis is invalid!"), true);
            return false;
        }
        try {
            std::vector<Value> groups;
            for (int i = 0; i < 3; ++i) groups.push_back(atom_criteria(i)->read());
            groups.push_back(fit_panel_->read());
            groups.push_back(filter_panel_->read());
            groups.push_back(model_criteria()->read());
            groups.push_back(axis_panel_->read());
            // If two groups share a key, the one read later wins.
            for (const Value& group : groups)
                for (const auto& [key, value] : group.entries()) gathered.set(key, value);
        } catch (const RunFailure&) {
            return false;
        }
        // Output goes beside the input files; a folder that has gone asks for files again.
        const std::string input_dir = get_text(dict_input, "input_dir");
        if (!input_dir.empty() && !std::filesystem::is_directory(input_dir) &&
            !gathered.at(Value("canvas_mode")).truthy()) {
            const QStringList paths = file_chooser ? file_chooser() : QStringList();
            if (paths.isEmpty()) return false;
            set_input_files(paths);
            // The gathered map still holds the names from the old list, so everything is read
            // again with the new files and folder.
            continue;
        }
        // Scheme names become the records of the window's map (custom schemes included).
        try {
            CarvingSchemeTable table;
            for (const auto& [name, record] : dict_carving_instructions.entries())
                table.emplace_back(name.as_text(), record);
            resolve_carving_instructions(gathered, table);
        } catch (const InvalidCarvingScheme& e) {
            comment(QString::fromStdString(e.what()), true);
            return false;
        }
        filter_panel_->apply_defaults_and_limits(gathered);
        // Keys that were not gathered, such as input_dir, keep their values.
        for (const auto& [key, value] : gathered.entries()) dict_input.set(key, value);
        return true;
    }
}

// Appends to both libraries, which must come in empty. A bucket goes into selected without its
// blocked and ignored blueprints, and into full unchanged. With one of three blueprints blocked,
// selected gets two and full gets three; with all three blocked, the bucket is left out of both.
// The two libraries therefore hold matching buckets in the same order.
void MainWindow::split_library(Library& full, Library& selected) const {
    const Value& ignored = get_value(dict_input, "set_ignored_blueprints");
    for (const LibraryBucket& bucket : dict_blueprints_by_cn) {
        LibraryBucket kept{bucket.n_vertices, {}};
        for (const Blueprint& bp : bucket.blueprints) {
            const Value name(bp.name);
            if (set_blocked_blueprints.holds(name) || (ignored.is_set() && ignored.holds(name)))
                continue;
            kept.blueprints.push_back(bp);
        }
        if (kept.blueprints.empty()) continue;
        selected.push_back(std::move(kept));
        full.push_back(bucket);
    }
}

void MainWindow::initiate_run(RunKind kind) {
    if (run_in_progress()) return;
    if (preview_list(Preview::InputFiles)->count() == 0 && !fit_box("canvas_mode")->isChecked()) {
        get_input_files();
        if (preview_list(Preview::InputFiles)->count() == 0) return;
    }
    // An entry that cannot be read stops here and loses nothing: the lists of the last run stay.
    if (!gather_inputs()) return;
    clear_lists();
    Library full, selected;
    split_library(full, selected);
    // Structures are reused if a full run has the same settings as the last completed run, which
    // may have been a preview. dict_input_previous is none before the first completed run and
    // after a cancelled one, which rules reuse out.
    const bool recycle = kind == RunKind::Full && !dict_input_previous.is_none() &&
                         dict_input_previous == dict_input;
    auto driver = std::make_unique<MainProcess>(dict_input, dict_warnings, full, selected);
    clear_warnings(dict_warnings, false);
    if (recycle) {
        // The structures are moved out of the old driver, so this has to happen before process is
        // replaced below. Their model objects are dropped so that models from the earlier run do
        // not mix with the new ones.
        driver->structures = std::move(process->structures);
        driver->set_all_blueprint_names = process->set_all_blueprint_names;
        for (auto& structure : driver->structures)
            for (auto& arrangement : structure->arrangement_objects)
                arrangement->model_objects.clear();
    } else {
        clear_warnings(dict_warnings, true);
    }
    // The old driver's arrangements may still be on show; they go with it.
    process = std::make_unique<MainProcess>(empty_record_, dict_warnings, Library{}, Library{});
    running_process_ = std::move(driver);
    running_kind_ = kind;
    set_running(true);
    // The thread starts last, when the kind and the running state are already set. It gets a bare
    // pointer, so running_process_ must stay in place until the worker has been waited for.
    worker_->start(running_process_.get(), kind);
}

void MainWindow::set_running(bool running) {
    command_bar_->set_running(running);
}

void MainWindow::show_progress(const QString& stage, int done, int total) {
    command_bar_->show_progress(stage, done, total);
}

// Cancel has two meanings. While results are being listed, the computation is over and the listing
// ends at once, keeping the lines already there. During the computation the worker is only asked
// to stop, and on_run_finished does the rest when it reports back.
void MainWindow::cancel_run() {
    if (listing_.active) {
        listing_.stopped = true;
        finish_listing();
        return;
    }
    if (!run_in_progress()) return;
    worker_->cancel();
    command_bar_->show_cancelling();
}

void MainWindow::on_run_finished(RunOutcome outcome, double seconds) {
    // The finished signal can arrive while the thread is still winding down; waiting makes sure it
    // no longer uses the driver that is taken over next.
    worker_->wait();
    std::unique_ptr<MainProcess> driver = std::move(running_process_);
    if (outcome == RunOutcome::Cancelled) {
        set_running(false);
        // Nothing of a stopped run is shown or kept; the next run starts afresh.
        dict_input_previous = Value();
        comment(QString::fromStdString(get_cancel_summary(running_kind_ == RunKind::Full)));
        emit run_finished(outcome);
        return;
    }
    // A failed driver is kept as well, because its error message and log are read from it below.
    process = std::move(driver);
    if (outcome == RunOutcome::Failed) {
        set_running(false);
        comment(QString::fromStdString(process->error_message), true);
        try {
            write_logfile(*process);
        } catch (const std::exception&) {
            // The run's own message says what went wrong; a log that cannot be written adds
            // nothing the user can act on here.
        }
        emit run_finished(outcome);
        return;
    }
    // Remembered for the reuse test in initiate_run. On this path neither set_running(false) nor
    // run_finished is called here, as the listing is still to come.
    dict_input_previous = dict_input;
    // Stored because show_summary needs the duration later, when this call has long returned.
    listing_.seconds = seconds;
    start_listing(running_kind_ == RunKind::Full);
}

// Builds the closing comment from the counts in process, so the finished driver must already have
// been moved there. After a stopped listing a second line is added, for example "Listing stopped:
// 40 of 250 atom arrangements listed."
void MainWindow::show_summary() {
    RunSummaryCounts counts;
    counts.full_run = running_kind_ == RunKind::Full;
    counts.n_models = process->n_models;
    counts.n_unique_models = process->n_unique_models;
    counts.n_discarded_models = process->n_discarded_models;
    counts.n_arrangements = process->n_arrangements;
    counts.n_structures = process->n_structures;
    counts.n_warnings = count_warnings(dict_warnings);
    counts.seconds = listing_.seconds;
    counts.model_criteria_given = model_criteria()->listbox->count() > 0;
    counts.no_models_listed = preview_model_names_.empty();
    const SummaryText summary = get_run_summary(counts);
    QString text = QString::fromStdString(summary.text);
    if (listing_.stopped)
        text += QStringLiteral("\nListing stopped: %1 of %2 atom arrangements listed.")
                    .arg(listing_.n_done)
                    .arg(listing_.n_total);
    comment(text, summary.is_error);
}

// This and the next two methods only emit a signal; whoever is connected to it opens the window.
void MainWindow::open_config_window() {
    emit config_window_requested();
}

void MainWindow::open_model_construction_window() {
    emit model_construction_window_requested();
}

void MainWindow::open_carving_scheme_window() {
    emit carving_scheme_window_requested();
}

void MainWindow::closeEvent(QCloseEvent* event) {
    // A run in progress is stopped cleanly before the window goes.
    if (run_in_progress()) {
        // Closing a window does not by itself destroy it, so the destructor cannot be relied on to
        // stop the thread at this point. The wait blocks the interface until the worker has
        // reacted to the cancel request.
        worker_->cancel();
        worker_->wait();
    }
    event->accept();
}

}  // namespace kv::ui

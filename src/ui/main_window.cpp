/*
 * Builds the main window and carries a run from the entered criteria to the listed results.
 * gather_inputs merges the panels' values into dict_input, initiate_run hands a driver made from
 * it to the worker, and on_run_finished takes the driver back as process and fills the lists. The
 * arrangement, model and result lists each have a vector in the same row order, so a row and its
 * vector entry must be added and cleared together. Selecting a row sets shown_object and emits a
 * signal for whoever draws it. Actions that would disturb a running driver return early while
 * run_in_progress holds.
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

#include "hull_voronoi/convex_hull.h"
#include "geometry/number_format.h"
#include "hull_voronoi/convex_hull.h"
#include "record/entry.h"
#include "record/settings.h"
#include "record/warnings.h"
#include "run/output_files.h"
#include "run/tables.h"
#include "trees/symmetry_tree.h"
#include "ui/carving_schemes.h"
#include "ui/hints.h"

namespace kv::ui {

namespace {

const QColor COLOUR_DISABLED_TEXT{0xcc, 0xcc, 0xcc};
constexpr int LIST_MIN_ROW_HEIGHT = 150;
constexpr int RESULTS_LINES = 14;
constexpr int RESULTS_CHARS = 80;
constexpr int ATOM_PREFIX_CHARS = 8, ATOM_SEARCH_CHARS = 22;
constexpr int MODEL_PREFIX_CHARS = 6, MODEL_SEARCH_CHARS = 24, MODEL_LIST_LINES = 5;
constexpr int FILTER_CHARS = 8, AXIS_CHARS = 10;
constexpr int COMMENTLINE_LINES = 3;
constexpr double WINDOW_FONT_POINTS = 9.0;

// The position of a kind here is also the index of its panel, its hint, its frame and its radius
// button. The word itself becomes part of the record keys, such as "central_atom_criteria".
const char* const ATOM_PANEL_KIND[3] = {"central", "ligand", "molecule"};
const char* const ATOM_PANEL_HINT[3] = {"main_crit_central", "main_crit_ligand",
                                        "main_crit_connectivity"};

// The six filter fields with their start texts.
struct FilterField {
    const char* key;
    const char* label;
    const char* start;
};
// Each key must also have an entry in DICT_INPUT_DEFAULT, because apply_filter_defaults_and_limits
// dereferences the default it finds there.
constexpr FilterField FILTER_FIELDS[] = {
    {"d_min", "d_min:", "0.1"},
    {"d_max", "d_max:", "3.5"},
    {"cn_max", "CN_max:", "60"},
    {"coordination_spheres", "spheres:", "1"},
    {"coordination_spheres_step", "gap size:", "0.2"},
    {"min_solid_angle_voronoi", "Ω_min:", "20"},
};

struct FitBox {
    const char* key;
    const char* label;
};
// A key that has a row in RELATIONS gets toggle_entries on a click, and canvas_mode has a handler
// of its own. fit_includes_central_atoms has neither and affects no other widget.
constexpr FitBox FIT_BOXES[] = {
    {"fit_includes_central_atoms", "fits include central atoms"},
    {"use_gap_method", "select ligands via gap method"},
    {"use_voronoi_method", "select ligands via Voronoi method"},
    {"fit_voronoi", "fit Voronoi polyhedra"},
    {"molecules_are_nuclei", "use molecules as nuclei"},
    {"fit_excludes_embedded_ligands", "exclude embedded ligands"},
    {"canvas_mode", "canvas mode"},
};

// Enabling relations: controlling widget -> incompatible widgets, dependants.
struct Relation {
    // A filled controlling widget disables the incompatible ones and enables its dependants; an
    // empty one does the reverse, unless another widget still blocks them.
    const char* controlling;
    std::vector<const char*> incompatible;
    std::vector<const char*> dependants;
};
// Between boxes that have rows of their own, incompatibility is entered on both sides.
// toggle_entries depends on this: to learn whether a box is still blocked it reads that box's own
// row. A new pair therefore has to be added to both rows.
const std::vector<Relation>& RELATIONS() {
    static const std::vector<Relation> relations{
        {"use_gap_method",
         {"use_voronoi_method", "fit_voronoi", "molecules_are_nuclei", "d_min", "d_max", "cn_max"},
         {"coordination_spheres", "coordination_spheres_step"}},
        {"use_voronoi_method",
         {"use_gap_method", "fit_voronoi", "molecules_are_nuclei", "fit_excludes_embedded_ligands",
          "d_min", "d_max", "cn_max"},
         {"min_solid_angle_voronoi"}},
        {"fit_voronoi",
         {"use_gap_method", "use_voronoi_method", "molecules_are_nuclei",
          "fit_excludes_embedded_ligands", "d_min", "d_max", "cn_max"},
         {}},
        {"molecules_are_nuclei",
         {"use_gap_method", "use_voronoi_method", "fit_voronoi", "fit_excludes_embedded_ligands"},
         {}},
        {"fit_excludes_embedded_ligands",
         {"use_voronoi_method", "fit_voronoi", "molecules_are_nuclei"},
         {}},
        {"custom_axis", {}, {"custom_axis_optimizable"}},
    };
    return relations;
}

// The result also serves as a test of whether a key controls anything: "d_min" has no row and
// gives null.
const Relation* find_relation(std::string_view key) {
    for (const Relation& r : RELATIONS())
        if (key == r.controlling) return &r;
    return nullptr;
}

// Zero takes the plural too, as in "0 warnings".
QString plural(long long n) {
    return n == 1 ? QString() : QStringLiteral("s");
}

// Splits at blanks only and drops empty words, so "or  C" with two blanks still gives "or" and
// "C".
std::vector<std::string> split_blank(const std::string& line) {
    std::vector<std::string> words;
    std::string current;
    for (char c : line) {
        if (c == ' ') {
            if (!current.empty()) words.push_back(std::move(current));
            // A moved-from string has no guaranteed content, so it is cleared before the next word
            // is collected.
            current.clear();
        } else {
            current += c;
        }
    }
    if (!current.empty()) words.push_back(std::move(current));
    return words;
}

void set_enabled_look(QWidget* widget, bool enabled) {
    // Only the state changes here; the grey text of a disabled entry field comes from the style
    // sheet set in the constructor.
    widget->setEnabled(enabled);
}

}  // namespace

// Maps a deviation to a grey, black for the best fits and lighter for worse ones. The index is
// used as one hexadecimal digit repeated six times, so index 3 gives #333333 and the highest
// index, 10, gives #aaaaaa.
QColor result_shade(double effective_delta) {
    // NaN is replaced first, because clamp wouldn't remove it and converting it to int is
    // undefined.
    double value = std::isnan(effective_delta) ? SHADE_CEILING : effective_delta;
    value = std::clamp(value, 0.0, SHADE_CEILING);
    const int index = std::clamp(static_cast<int>(value / SHADE_STEP), 0, 10);
    const QString digit = QString::number(index, 16);
    return QColor(QStringLiteral("#") + digit.repeated(6));
}

const QStringList& atom_search_words() {
    // Built on the first call and kept until the program ends, so callers may hold on to the
    // reference.
    static const QStringList words = [] {
        QStringList w{"*M", "*E", "*X", "*Ln", "*An", "*RE", "*Lt"};
        // Adds "*Gr1" to "*Gr18".
        for (int g = 1; g <= 18; ++g) w.push_back(QStringLiteral("*Gr%1").arg(g));
        const QString elements = QStringLiteral(
            "H D T Li Na K Rb Cs Fr Be Mg Ca Sr Ba Ra B Al Ga In Tl C Si Ge Sn Pb N P As Sb Bi O "
            "S Se Te Po F Cl Br I At He Ne Ar Kr Xe Rn Sc Y La Ce Pr Nd Pm Sm Eu Gd Tb Dy Ho Er "
            "Tm Yb Lu Ac Th Pa U Np Pu Am Cm Bk Cf Es Fm Md No Lr Rf Db Sg Bh Hs Mt Ds Rg Cn Ti "
            "Zr Hf V Nb Ta Cr Mo W Mn Tc Re Fe Ru Os Co Rh Ir Ni Pd Pt Cu Ag Au Zn Cd Hg");
        w.append(elements.split(QLatin1Char(' ')));
        return w;
    }();
    return words;
}

MainWindow::MainWindow(QWidget* parent)
    : QMainWindow(parent),
      dict_input(create_dict_input()),
      dict_blueprints_by_cn(DICT_BLUEPRINTS()),
      dict_carving_instructions(DICT_CARVING_INSTRUCTIONS()),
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
    dict_blueprints_by_name = make_library_by_name(dict_blueprints_by_cn);
    // Many models share a point group or a tag; the set keeps each keyword once and also sorts the
    // suggestions.
    std::set<QString> keywords;
    for (const LibraryBucket& bucket : dict_blueprints_by_cn) {
        for (const Blueprint& bp : bucket.blueprints) {
            const BlueprintInfo info = read_blueprint_info(bp.info, bp.name, false);
            keywords.insert(QString::fromStdString(bp.name));
            // The point group goes in under both notations, so a search works whichever one the
            // user knows.
            keywords.insert(QString::fromStdString(info.point_group));
            keywords.insert(
                QString::fromStdString(std::string(get_schoenflies_symbol(info.point_group))));
            for (const auto& t : info.tags) keywords.insert(QString::fromStdString(t));
            for (const auto& s : info.synonyms) keywords.insert(QString::fromStdString(s));
        }
    }
    model_keywords = QStringList(keywords.begin(), keywords.end());
    // An empty driver stands in until the first run, so process is never null and get_output can
    // look at its structures straight away.
    process = std::make_unique<MainProcess>(empty_record_, dict_warnings, Library{}, Library{});
    worker_ = new RunWorker(this);
    connect(worker_, &RunWorker::progress, this, [this](const QString& stage, int done, int total) {
        // A maximum of 0 would turn the bar into a busy indicator. The maximum is set before the
        // value because QProgressBar ignores a value outside its range.
        progress_bar->setMaximum(std::max(total, 1));
        progress_bar->setValue(done);
        progress_bar->setFormat(QStringLiteral("%1: %2 of %3").arg(stage).arg(done).arg(total));
    });
    connect(worker_, &RunWorker::finished, this, &MainWindow::on_run_finished);
    // The dialog sits behind a replaceable function, which get_input_files and gather_inputs both
    // call. The folder is looked up at each call, so the dialog opens where the last files were
    // chosen.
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
    // The panels come after the font, because field widths and the height of the comment line are
    // computed from font metrics while they are built.
    build_panels();
    setGeometry(MAIN_WINDOW_X, MAIN_WINDOW_Y, MAIN_WINDOW_WIDTH, MAIN_WINDOW_HEIGHT);
}

MainWindow::~MainWindow() {
    // The worker uses running_process_ through a raw pointer, so it must have stopped before that
    // driver is destroyed. Both drivers are released here explicitly instead of at whatever point
    // the member order would give.
    worker_->cancel();
    worker_->wait();
    running_process_.reset();
    process.reset();
}

// Finds the box for a key through the parallel lists of variables and boxes. The axis option lives
// in a check array of its own. Null means that the key belongs to no box, which toggle_entries
// takes as the sign to look for an entry field.
QCheckBox* MainWindow::fit_box(const std::string& key) const {
    for (size_t i = 0; i < fit_settings->variables.size(); ++i)
        if (fit_settings->variables[i] == key) return fit_settings->boxes[i];
    if (key == "custom_axis_optimizable") return axis_optimizable->boxes[0];
    return nullptr;
}

QLineEdit* MainWindow::filter_field(const std::string& key) const {
    if (key == "custom_axis") return field_custom_axis;
    return filters->field(key);
}

void MainWindow::build_panels() {
    auto* central = new QWidget(this);
    central->setObjectName(QStringLiteral("central"));
    setCentralWidget(central);
    // The code below addresses the frames by their position in this list: 0 to 2 are the atom
    // panels, 3 to 6 fit settings, filters, axis and model criteria, 7 to 9 the previews, 10 the
    // viewer, 11 the results, 12 the buttons and 13 the comment line. Inserting a frame in the
    // middle shifts every later index.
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
    build_bottom(frames[12], frames[13]);
    // The loop index is both the frame number and the panel kind, so the atom frames must stay the
    // first three.
    for (int i = 0; i < 3; ++i) build_atom_panel(frames[static_cast<size_t>(i)], i);

    const FormOwner o = owner();
    auto* fit_layout = new QVBoxLayout(frames[3]);
    std::vector<CheckRow> fit_rows;
    for (const FitBox& b : FIT_BOXES) fit_rows.push_back({b.key, QString::fromUtf8(b.label)});
    fit_settings = new CheckArray(o, frames[3], fit_rows);
    fit_layout->addWidget(fit_settings);

    auto* filter_layout = new QVBoxLayout(frames[4]);
    std::vector<EntryRow> filter_rows;
    for (const FilterField& f : FILTER_FIELDS) {
        EntryRow row(f.key, QString::fromUtf8(f.label), QString::fromUtf8(f.start));
        row.width_chars = FILTER_CHARS;
        filter_rows.push_back(row);
    }
    filters = new EntryArray(o, frames[4], filter_rows, 3);
    filter_layout->addWidget(filters);

    auto* axis_layout = new QHBoxLayout(frames[5]);
    field_custom_axis = new QLineEdit(frames[5]);
    field_custom_axis->setFixedWidth(char_width(field_custom_axis, AXIS_CHARS) + 8);
    give_hint_key(field_custom_axis, o, "custom_axis");
    axis_optimizable =
        new CheckArray(o, frames[5], {{"custom_axis_optimizable", "allow optimization"}});
    axis_layout->addWidget(field_custom_axis);
    axis_layout->addWidget(axis_optimizable);
    axis_layout->addStretch(1);

    build_model_panel(frames[6]);
    build_previews(frames[7], frames[8], frames[9]);

    auto* viewer_layout = new QVBoxLayout(frames[10]);
    canvas = new QFrame(frames[10]);
    // Half the canvas size is only the lower bound; the expanding policy lets the layout give the
    // viewer whatever room is left.
    canvas->setMinimumSize(CANVAS_WIDTH / 2, CANVAS_HEIGHT / 2);
    canvas->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    canvas->setStyleSheet(QStringLiteral("QFrame { background: #000000; }"));
    give_hint_key(canvas, o, "main_canvas");
    viewer_layout->addWidget(canvas);

    auto* results_layout = new QVBoxLayout(frames[11]);
    auto* results = new FramedListbox(o, frames[11], "listbox_results", SelectionMode::Browse,
                                      false, RESULTS_LINES, RESULTS_CHARS);
    listbox_results = results->listbox;
    results_layout->addWidget(results);
    connect(listbox_results, &QListWidget::itemSelectionChanged, this,
            [this] { visualize(listbox_results); });

    // These fields and the axis option are the dependants in RELATIONS. They start disabled, which
    // fits unchecked boxes and an empty axis field; from then on toggle_entries sets their state.
    for (QLineEdit* field :
         {filter_field("coordination_spheres"), filter_field("coordination_spheres_step"),
          filter_field("min_solid_angle_voronoi")})
        field->setEnabled(false);
    axis_optimizable->boxes[0]->setEnabled(false);
    // Comes last because it looks up the fit boxes and installs the event filter on the axis
    // field. That filter also reads the model list, which build_previews has created by now.
    wire_relations();
}

QWidget* MainWindow::build_atom_panel(QWidget* frame, int index) {
    const FormOwner o = owner();
    auto* layout = new QVBoxLayout(frame);
    const std::string kind = ATOM_PANEL_KIND[index];
    std::vector<std::string> prefixes{"and", "or", "not", "dummy"};
    QStringList words;
    std::vector<std::pair<std::string, std::string>> synonyms;
    // The kind is part of both keys, so the three panels' records can be merged in gather_inputs
    // without overwriting one another.
    Value start = Value::map({{Value(kind + "_atom_criteria"), Value::map()},
                              {Value(kind + "_coordinates"), Value::map()}});
    // Only the molecule panel accepts carving: it gets the extra prefix, a list for the
    // instructions and the scheme names among its search words.
    if (kind == "molecule") {
        prefixes.push_back("carve");
        start.set("carving_instructions", Value::seq());
        for (const auto& [name, record] : dict_carving_instructions.entries())
            words.push_back("$" + QString::fromStdString(name.as_text()));
        // A synonym is offered with a leading "$" like the scheme names, while the pair passed to
        // the panel holds both names without it.
        for (const auto& [synonym, scheme] : DICT_CARVING_SYNONYMS()) {
            words.push_back("$" + QString::fromStdString(synonym));
            synonyms.emplace_back(synonym, scheme);
        }
    }
    words.append(atom_search_words());
    CritSearchOptions options;
    options.prefix_width = ATOM_PREFIX_CHARS;
    options.search_width = ATOM_SEARCH_CHARS;
    const std::string hint = ATOM_PANEL_HINT[index];
    auto* panel =
        new CritSearch(o, frame, prefixes, words, start, hint + "1", hint + "2", options, synonyms);
    atom_panels[static_cast<size_t>(index)] = panel;
    layout->addWidget(panel, 1);
    // The lambdas capture the panel pointer or the index by value, since they run long after this
    // function has returned.
    auto* buttons = new ButtonArray(
        o, frame,
        {{"remove_from_listbox", "remove entry", [panel] { delete_search_terms(panel->listbox); }},
         {index == 2 ? "radius_molecule" : "radius_coordination", "  set radius:",
          [this, index] { add_radius(index); }, [this, index] { add_radius(index); }}});
    // The cast relies on the second button being the one with an entry field and two callbacks.
    // Swapping the rows would break it, and add_radius with it.
    radius_buttons[static_cast<size_t>(index)] = static_cast<ButtonEntry*>(buttons->buttons[1]);
    layout->addWidget(buttons);
    return panel;
}

void MainWindow::build_model_panel(QWidget* frame) {
    const FormOwner o = owner();
    auto* layout = new QVBoxLayout(frame);
    CritSearchOptions options;
    options.prefix_width = MODEL_PREFIX_CHARS;
    options.search_width = MODEL_SEARCH_CHARS;
    options.list_height = MODEL_LIST_LINES;
    model_panel =
        new CritSearch(o, frame, {"and", "or", "not", "°f_max"}, model_keywords,
                       Value::map({{"model_criteria", Value::map()}, {"°f_max", Value(NAN)}}),
                       "main_crit_models1", "main_crit_models2", options);
    layout->addWidget(model_panel, 1);
    auto* buttons = new ButtonArray(o, frame,
                                    {{"remove_from_listbox", "remove entry",
                                      [this] { delete_search_terms(model_panel->listbox); }},
                                     {"button_main_to_custom", "add custom model",
                                      [this] { open_model_construction_window(); }}});
    button_custom_model = buttons->buttons[1];
    // This button starts disabled and isn't in the list that set_running switches, so the end of a
    // run doesn't enable it by accident.
    button_custom_model->butt->setEnabled(false);
    layout->addWidget(buttons);
}

void MainWindow::build_previews(QWidget* input_frame, QWidget* arrangement_frame,
                                QWidget* model_frame) {
    const FormOwner o = owner();
    struct Preview {
        QWidget* frame;
        const char* list_hint;
        const char* button_hint;
        SelectionMode mode;
        void (MainWindow::*ignore)();
    };
    // The order fixes the meaning of preview_listboxes everywhere else: 0 holds input files, 1
    // arrangements and 2 models.
    const Preview previews[3] = {
        {input_frame, "main_preview_input_file", "ignore_input_file", SelectionMode::Extended,
         &MainWindow::ignore_input_files},
        {arrangement_frame, "main_preview_arrangement", "ignore_arrangement",
         SelectionMode::Extended, &MainWindow::ignore_arrangements},
        {model_frame, "main_preview_model", "ignore_model", SelectionMode::Extended,
         &MainWindow::ignore_blueprints},
    };
    for (size_t i = 0; i < 3; ++i) {
        const Preview& p = previews[i];
        auto* layout = new QVBoxLayout(p.frame);
        auto* list = new FramedListbox(o, p.frame, p.list_hint, p.mode);
        preview_listboxes[i] = list->listbox;
        layout->addWidget(list, 1);
        // The member pointer is copied out because the table is a local array that is gone by the
        // time the button is pressed.
        auto ignore = p.ignore;
        auto* buttons = new ButtonArray(
            o, p.frame, {{p.button_hint, "ignore entry", [this, ignore] { (this->*ignore)(); }}});
        layout->addWidget(buttons);
        QListWidget* l = list->listbox;
        connect(l, &QListWidget::itemSelectionChanged, this, [this, l] { visualize(l); });
    }
    // A click on a row that is already selected doesn't change the selection. Watching the mouse
    // on the viewport lets such a click show the model's facts again.
    preview_listboxes[2]->viewport()->installEventFilter(this);
}

void MainWindow::build_bottom(QWidget* buttons_frame, QWidget* comment_frame) {
    commentline = new QLabel(comment_frame);
    // Messages contain file names and user input, which plain text shows as they are instead of
    // reading them as markup.
    commentline->setTextFormat(Qt::PlainText);
    commentline->setWordWrap(true);
    commentline->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    commentline->setMaximumWidth(COMMENTLINE_WRAP);
    commentline->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // Reserves three lines, so that a longer message doesn't push the panels around.
    commentline->setMinimumHeight(commentline->fontMetrics().lineSpacing() * COMMENTLINE_LINES);
    commentline->setStyleSheet(QStringLiteral("QLabel { color: #000000; background: #ffffff; }"));
    auto* comment_layout = new QHBoxLayout(comment_frame);
    comment_layout->setContentsMargins(0, 0, 0, 0);
    comment_layout->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    comment_layout->addWidget(commentline, 1);

    const FormOwner o = owner();
    auto* layout = new QVBoxLayout(buttons_frame);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* buttons =
        new ButtonArray(o, buttons_frame,
                        {{"load_input_files", "Load input files", [this] { get_input_files(); }},
                         {"settings", "Settings", [this] { open_config_window(); }},
                         {"preview", "Preview", [this] { preview(); }},
                         {"run", "Run", [this] { run(); }},
                         {"generate_output", "Generate output files", [this] { get_output(); }}});
    // The indices follow the order of the rows above.
    button_load = buttons->buttons[0];
    button_settings = buttons->buttons[1];
    button_preview = buttons->buttons[2];
    button_run = buttons->buttons[3];
    button_output = buttons->buttons[4];
    // Disabled like the custom model button, and likewise not touched by set_running.
    button_settings->butt->setEnabled(false);
    layout->addWidget(buttons);

    auto* progress_row = new QWidget(buttons_frame);
    auto* progress_layout = new QHBoxLayout(progress_row);
    progress_layout->setContentsMargins(0, 0, 0, 0);
    progress_bar = new QProgressBar(progress_row);
    progress_bar->setTextVisible(true);
    cancel_button =
        new BetterButton(progress_row, QStringLiteral("Cancel"), [this] { cancel_run(); });
    progress_layout->addWidget(progress_bar, 1);
    progress_layout->addWidget(cancel_button);
    // The row shows only during a run; set_running reaches it as the parent of the progress bar.
    progress_row->setVisible(false);
    layout->addWidget(progress_row);
}

// Connects the clicked signal, which Qt emits for a user's click but not for setChecked. Code that
// changes a box itself has to call toggle_entries afterwards to bring the other widgets in line.
void MainWindow::wire_relations() {
    for (const FitBox& b : FIT_BOXES) {
        QCheckBox* box = fit_box(b.key);
        const std::string key = b.key;
        if (key == "canvas_mode") {
            connect(box, &QCheckBox::clicked, this, [this] { toggle_canvas_mode(); });
        } else if (find_relation(key)) {
            connect(box, &QCheckBox::clicked, this, [this, key] { toggle_entries(key); });
        }
    }
    field_custom_axis->installEventFilter(this);
}

// Both reactions only look at the event. It then goes on to the base class, so typing and
// selecting work as usual.
bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    // Leaving the field is watched as well as key releases, because text can also be pasted or
    // cleared with the mouse.
    if (watched == field_custom_axis &&
        (event->type() == QEvent::KeyRelease || event->type() == QEvent::FocusOut))
        toggle_entries("custom_axis");
    if (watched == preview_listboxes[2]->viewport() && event->type() == QEvent::MouseButtonRelease)
        model_facts();
    return QMainWindow::eventFilter(watched, event);
}

// Brings the widgets named in one relation in line with the state of their controlling widget.
// Only that relation's widgets are touched, so it must be called for each controlling widget that
// changes.
void MainWindow::toggle_entries(const std::string& controlling_key) {
    const Relation* relation = find_relation(controlling_key);
    if (!relation) return;
    auto widget_of = [this](std::string_view key) -> QWidget* {
        if (QCheckBox* box = fit_box(std::string(key))) return box;
        return filter_field(std::string(key));
    };
    // The axis counts as filled when it has text, a box when it is checked. A key with neither,
    // such as "d_min", counts as not filled.
    auto filled = [this](std::string_view key) {
        if (key == "custom_axis") return !field_custom_axis->text().isEmpty();
        QCheckBox* box = fit_box(std::string(key));
        return box && box->isChecked();
    };
    const bool is_filled = filled(controlling_key);
    for (const char* key : relation->incompatible) {
        QWidget* w = widget_of(key);
        if (!w) continue;
        if (is_filled) {
            set_enabled_look(w, false);
            continue;
        }
        // Releasing one box must not free a widget that another still blocks. Suppose
        // "use_gap_method" and "fit_excludes_embedded_ligands" are both checked and the first is
        // unchecked: "use_voronoi_method" stays disabled, because its own row names the second.
        // "d_min" has no row and is enabled at once; that works because the boxes that disable it
        // exclude one another.
        bool blocked = false;
        if (const Relation* own = find_relation(key))
            for (const char* other : own->incompatible)
                if (find_relation(other) && filled(other)) blocked = true;
        set_enabled_look(w, !blocked);
    }
    for (const char* key : relation->dependants)
        if (QWidget* w = widget_of(key)) set_enabled_look(w, is_filled);
}

void MainWindow::toggle_canvas_mode() {
    const bool on = fit_box("canvas_mode")->isChecked();
    QListWidget* files = preview_listboxes[0];
    // gather_inputs leaves out grey rows, so greying the files keeps them out of a canvas run.
    // Switching the mode off restores every file, including those the user had ignored one by one.
    for (int i = 0; i < files->count(); ++i)
        set_line_colour(files->item(i), on ? COLOUR_INACTIVE : COLOUR_INFO);
    for (CritSearch* panel : atom_panels) {
        panel->prefix_box->setText(on ? QStringLiteral("dummy") : QStringLiteral("or"));
        // Setting the text makes the prefix box offer its words, so the list that opened has to be
        // closed again.
        panel->prefix_box->close_popup();
    }
}

void MainWindow::comment(const QString& text, bool error) {
    show_comment(owner(), text, error);
}

bool MainWindow::comment_is_error() const {
    // The error state isn't stored separately; it is read from the colour in the label's style
    // sheet. This holds only as long as error messages are coloured with COLOUR_ERROR there.
    return commentline->styleSheet().contains(COLOUR_ERROR.name());
}

void MainWindow::set_input_files(const QStringList& paths) {
    // An empty selection, as after a cancelled dialog, keeps the present files and results.
    if (paths.isEmpty()) return;
    const QString first = QFileInfo(paths.front()).absoluteFilePath();
    // The folder of the first file becomes the input folder, with its final slash: "/data/a/x.cif"
    // gives "/data/a/". get_output appends the output folder's name directly to it.
    const QString input_dir = first.left(first.lastIndexOf(QLatin1Char('/')) + 1);
    dict_input.set("input_dir", input_dir.toStdString());
    clear_lists();
    preview_listboxes[0]->clear();
    const QDir dir(input_dir);
    // Files from other folders are listed relative to the first one's folder, so "/data/b/y.cif"
    // appears as "../b/y.cif".
    for (const QString& path : paths)
        preview_listboxes[0]->addItem(dir.relativeFilePath(QFileInfo(path).absoluteFilePath()));
    paint_it_black(preview_listboxes[0]);
}

void MainWindow::get_input_files() {
    // Canvas mode works without input files, and the files of a running driver must not change
    // under it.
    if (fit_box("canvas_mode")->isChecked() || run_in_progress()) return;
    const QStringList paths = file_chooser ? file_chooser() : QStringList();
    set_input_files(paths);
}

// Empties the three output lists together with their row vectors and leaves the input files alone.
// shown_object is reset too, because it can hold a raw pointer to a fit of the driver that is
// about to go.
void MainWindow::clear_lists() {
    for (QListWidget* list : {preview_listboxes[1], preview_listboxes[2], listbox_results})
        list->clear();
    previewed_arrangements.clear();
    result_objects_.clear();
    preview_model_names_.clear();
    shown_object = {};
}

// Expects the gathered filter values and corrects them in place. Defaults are filled in first, so
// the limit checks below find a value for each key.
void MainWindow::apply_filter_defaults_and_limits(Value& gathered) {
    const Value& defaults = DICT_INPUT_DEFAULT();
    for (const FilterField& f : FILTER_FIELDS) {
        const Value* v = gathered.find(Value(f.key));
        // Zero and an empty collection count as no entry, so typing 0 gives the default and not a
        // limit of zero. The field itself keeps showing what was typed.
        const bool missing = !v || (v->is_numeric() && v->as_number() == 0.0) ||
                             (v->is_collection() && v->size() == 0);
        if (missing) gathered.set(Value(f.key), *defaults.find(Value(f.key)));
    }
    // Changes the value and the field together, so the user sees what the run will use. The shown
    // texts are written by hand and must follow the constants if those change.
    auto reset = [&](const char* key, Value value, const char* shown) {
        gathered.set(Value(key), std::move(value));
        filter_field(key)->setText(QString::fromUtf8(shown));
    };
    // Too large a d_min falls back to a separate reset value, whereas d_max and cn_max are cut to
    // the limit itself.
    if (gathered.at(Value("d_min")).as_number() > D_MIN_LIMIT) reset("d_min", D_MIN_RESET, "0.1");
    if (gathered.at(Value("d_max")).as_number() > D_MAX_LIMIT) reset("d_max", D_MAX_LIMIT, "20");
    if (gathered.at(Value("cn_max")).as_number() > static_cast<double>(CN_MAX_LIMIT))
        reset("cn_max", CN_MAX_LIMIT, "180");
}

// Collects everything into a temporary record and copies it into dict_input only when every step
// has succeeded. Returns false if an entry is invalid or no folder can be settled, and the caller
// then must not start a run.
bool MainWindow::gather_inputs() {
    // Another pass is needed only after new files were chosen, because the file names were read
    // before that.
    for (;;) {
        Value gathered = Value::map();
        Value::Items names;
        QListWidget* files = preview_listboxes[0];
        // Colour is the only record of an ignored input file, so grey rows are skipped here.
        for (int i = 0; i < files->count(); ++i)
            if (!is_grey(files->item(i)))
                names.push_back(Value(files->item(i)->text().toStdString()));
        gathered.set("input_file_names", Value::seq(names));
        const std::string axis = field_custom_axis->text().toStdString();
        try {
            // An empty axis field is stored as the zero vector (0, 0, 0) and not passed to the
            // parser.
            gathered.set("custom_axis", axis.empty() ? Value::tuple({0.0, 0.0, 0.0})
                                                     : process_entered_string("custom_axis", axis));
        } catch (const std::runtime_error&) {
            comment(QStringLiteral("Entry for custom axis is invalid!"), true);
            return false;
        }
        try {
            std::vector<Value> groups;
            for (CritSearch* panel : atom_panels) groups.push_back(panel->read());
            groups.push_back(fit_settings->read());
            groups.push_back(filters->read());
            groups.push_back(model_panel->read());
            groups.push_back(axis_optimizable->read());
            // If two groups use the same key, the later group wins, so keys should stay distinct
            // across panels.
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
            continue;
        }
        apply_filter_defaults_and_limits(gathered);
        // Keys are set one at a time, so entries without a panel here, such as the sets of ignored
        // models and arrangements, survive.
        for (const auto& [key, value] : gathered.entries()) dict_input.set(key, value);
        return true;
    }
}

// Builds two libraries with the same vertex counts in the same order. full keeps the complete
// buckets, while selected holds only the models that are neither blocked nor ignored. If one of
// three models with six vertices is ignored, full has three and selected two; if all three are
// ignored, the bucket is missing from both.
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
    // Done before any check, so a start that is broken off also leaves the lists empty. It also
    // drops the pointers into the old driver before that is replaced.
    clear_lists();
    // The file dialog is offered once; if there are still no files, the run is silently dropped.
    // Canvas mode needs none.
    if (preview_listboxes[0]->count() == 0 && !fit_box("canvas_mode")->isChecked()) {
        get_input_files();
        if (preview_listboxes[0]->count() == 0) return;
    }
    if (!gather_inputs()) return;
    Library full, selected;
    split_library(full, selected);
    // A full run on exactly the same input as the last finished run or preview can reuse the
    // structures already read. The previous record is none at the start and again after a
    // cancelled run, which forces a fresh start.
    const bool recycle = kind == RunKind::Full && !dict_input_previous.is_none() &&
                         dict_input_previous == dict_input;
    auto driver = std::make_unique<MainProcess>(dict_input, dict_warnings, full, selected);
    clear_warnings(dict_warnings, false);
    if (recycle) {
        // The structures are moved out of the old driver, so this must happen before process is
        // replaced below.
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
    // running_process_ owns the driver until on_run_finished, while the worker gets only a raw
    // pointer. The kind is stored before the start because the finish handler reads it.
    running_process_ = std::move(driver);
    running_kind_ = kind;
    set_running(true);
    worker_->start(running_process_.get(), kind);
}

void MainWindow::set_running(bool running) {
    progress_bar->parentWidget()->setVisible(running);
    progress_bar->setValue(0);
    progress_bar->setFormat(QStringLiteral("starting"));
    cancel_button->butt->setEnabled(running);
    // The other buttons keep their own state and are left out on purpose of this switch.
    for (BetterButton* b : {button_load, button_preview, button_run, button_output})
        b->butt->setEnabled(!running);
}

void MainWindow::cancel_run() {
    if (!run_in_progress()) return;
    // This only asks the worker to stop. The window returns to its idle state in on_run_finished,
    // and until then the button is disabled so that the request is sent once.
    worker_->cancel();
    progress_bar->setFormat(QStringLiteral("cancelling"));
    cancel_button->butt->setEnabled(false);
}

// Receives the driver after every ending, whether cancelled, failed or successful. Each path
// finally emits run_finished, after the lists and the comment are up to date, so that receivers
// see the finished state.
void MainWindow::on_run_finished(RunOutcome outcome, double seconds) {
    // Waits until the worker has really ended before the driver changes hands.
    worker_->wait();
    set_running(false);
    // The driver is now local, so on the cancelled path it is destroyed when this function
    // returns.
    std::unique_ptr<MainProcess> driver = std::move(running_process_);
    if (outcome == RunOutcome::Cancelled) {
        // Nothing of a stopped run is shown or kept; the next run starts afresh.
        dict_input_previous = Value();
        comment(running_kind_ == RunKind::Full
                    ? QStringLiteral("Run cancelled. No results kept, no files written.")
                    : QStringLiteral("Preview cancelled."));
        emit run_finished(outcome);
        return;
    }
    process = std::move(driver);
    if (outcome == RunOutcome::Failed) {
        comment(QString::fromStdString(process->error_message), true);
        // Failing to write the log must not hide the run's own error, so the exception is
        // swallowed and the message stays.
        try {
            write_logfile(*process);
        } catch (const std::exception&) {
        }
        emit run_finished(outcome);
        return;
    }
    // The ignore functions leave dict_input alone while a run is going, so this is the record the
    // run was started from. initiate_run compares the next input with it.
    dict_input_previous = dict_input;
    if (running_kind_ == RunKind::Full) {
        display_results();
    } else {
        display_preview();
    }
    const size_t n_warnings = count_warnings(dict_warnings);
    const QString tail = QStringLiteral("\n%1 warning%2 | Elapsed time: %3 s")
                             .arg(n_warnings)
                             .arg(plural(static_cast<long long>(n_warnings)))
                             .arg(QString::fromStdString(rounded_string(seconds, 3)));
    const bool model_criteria = model_panel->listbox->count() > 0;
    // The display functions above fill preview_model_names_, so this can't be tested earlier.
    const bool no_models = preview_model_names_.empty();
    // The cases run from the most basic cause to success. Without arrangements there are usually
    // no models either, so that message has to come first.
    if (process->n_arrangements == 0) {
        comment(QStringLiteral("No atom arrangements to be evaluated! Your atom criteria are most "
                               "likely too exclusive."),
                true);
    } else if (model_criteria && no_models) {
        comment(QStringLiteral("No models appropriate for the atom arrangements to be evaluated "
                               "fit the criteria you entered!"),
                true);
    } else if (no_models) {
        comment(QStringLiteral(
                    "There are currently no models appropriate for the atom arrangements to be "
                    "evaluated (the number of vertices doesn't match any models)! You can "
                    "manipulate the atom arrangements by using the criteria at the top, atomic "
                    "radii and the atom arrangement filters panel in the center."),
                true);
    } else if (running_kind_ == RunKind::Full) {
        const MainProcess& p = *process;
        QString text = QStringLiteral(
                           "Run successful. Fitted %1 model%2 (%3 unique) to %4 atom "
                           "arrangement%5 found in %6 input file%7.")
                           .arg(p.n_models)
                           .arg(plural(p.n_models))
                           .arg(p.n_unique_models)
                           .arg(p.n_arrangements)
                           .arg(plural(p.n_arrangements))
                           .arg(p.n_structures)
                           .arg(plural(p.n_structures));
        // The verb is part of the inserted text: 1 gives "1 additional fit was carried out", 2
        // gives "2 additional fits were carried out".
        if (p.n_discarded_models != 0)
            text += QStringLiteral(" %1 additional fit%2 carried out, but later discarded.")
                        .arg(p.n_discarded_models)
                        .arg(p.n_discarded_models == 1 ? QStringLiteral(" was")
                                                       : QStringLiteral("s were"));
        comment(text + tail);
    } else {
        comment(
            QStringLiteral("Preview successful. Found %1 atom arrangement%2 in %3 input file%4.")
                .arg(process->n_arrangements)
                .arg(plural(process->n_arrangements))
                .arg(process->n_structures)
                .arg(plural(process->n_structures)) +
            tail);
    }
    emit run_finished(outcome);
}

bool MainWindow::is_ignored(const AtomArrangement& arrangement) const {
    const Value& ignored = get_value(dict_input, "set_ignored_arrangements");
    // Compares by identity value and not by object, so a mark still applies after a later run has
    // built the arrangements anew.
    return ignored.is_set() && ignored.holds(arrangement_identity(arrangement));
}

void MainWindow::display_preview() {
    QListWidget* arrangements = preview_listboxes[1];
    QListWidget* models = preview_listboxes[2];
    arrangements->clear();
    models->clear();
    previewed_arrangements.clear();
    preview_model_names_.clear();
    // The ordered set lists each vertex count once and in ascending order, however many
    // arrangements share it.
    std::set<long long> counts;
    const bool central_fitted = get_flag(dict_input, "fit_includes_central_atoms");
    for (const auto& structure : process->structures) {
        for (const auto& arrangement : structure->arrangement_objects) {
            const bool matching = !arrangement->matching_blueprints.empty();
            const QString line =
                QString::fromStdString(arrangement->identifier + " (" + structure->file_name + ")" +
                                       (matching ? "" : " "));
            auto* item = new QListWidgetItem(line, arrangements);
            // Grey has two causes here: no model fits the number of vertices, or the user has
            // ignored the arrangement.
            set_line_colour(item,
                            !matching || is_ignored(*arrangement) ? COLOUR_INACTIVE : COLOUR_INFO);
            // One entry per row, including the grey ones, because visualize and
            // ignore_arrangements use the row as an index.
            previewed_arrangements.push_back(arrangement);
            counts.insert(arrangement->n_atoms_to_fit);
            // With the central atom included, models without a centre may fit too. An arrangement
            // of 7 atoms then brings in the models with 7 and with 6 vertices.
            if (central_fitted) counts.insert(arrangement->n_atoms_to_fit - 1);
        }
    }
    for (long long n : counts) {
        for (const Blueprint& bp : get_bucket(process->dict_blueprints_by_cn, n)) {
            const Value name(bp.name);
            // Auxiliary models and those outside the driver's own set of names are not offered.
            if (process->set_auxiliary_model_names.holds(name) ||
                !process->set_all_blueprint_names.holds(name))
                continue;
            set_line_colour(new QListWidgetItem(QString::fromStdString(bp.name), models),
                            COLOUR_INFO);
            preview_model_names_.push_back(bp.name);
        }
    }
}

// Gives "?" for a model that isn't in the library by name. The point group is stored in the
// notation chosen by "hm", and any other setting converts it to Schoenflies symbols.
std::string MainWindow::point_group_of(const std::string& model) const {
    const auto it = dict_blueprints_by_name.find(model);
    if (it == dict_blueprints_by_name.end()) return "?";
    const BlueprintInfo info = read_blueprint_info(it->second->info, model, false);
    if (get_text(dict_input, "point_group_notation") == "hm") return info.point_group;
    return std::string(get_schoenflies_symbol(info.point_group));
}

// Adds only the row. The caller has to push the matching entry to result_objects_ right after it,
// or all later rows would show the wrong object.
void MainWindow::add_result(const std::string& indent, const ModelFit& fit, const QColor& colour) {
    const bool csm = get_text(dict_input, "fit_metric") == "csm";
    const std::string value = csm ? "S = " + rounded_string(fit.get_shape_measure(), 3)
                                  : "δ = " + rounded_string(fit.delta, 3);
    const std::string line = indent + fit.name + " (" + point_group_of(fit.name) + ", " +
                             std::to_string(fit.variable_count) + " °f): " + value;
    set_line_colour(new QListWidgetItem(QString::fromStdString(line), listbox_results), colour);
}

void MainWindow::display_results() {
    // Comes first because it clears and refills the model list, to which the ignored models are
    // appended at the end.
    display_preview();
    listbox_results->clear();
    result_objects_.clear();
    const bool best_only = get_flag(dict_input, "output_only_best_model");
    for (const auto& structure : process->structures) {
        set_line_colour(new QListWidgetItem(QString::fromStdString(structure->file_name + ":"),
                                            listbox_results),
                        COLOUR_INFO);
        result_objects_.push_back({ShownObject::Kind::Cell, structure->file_name});
        for (const auto& arrangement : structure->arrangement_objects) {
            const ModelFit* best = nullptr;
            // The strict comparison keeps the first of equal fits. The pointer leads into the
            // arrangement's own model_objects and is valid only as long as that isn't changed.
            for (const ModelFit& m : arrangement->model_objects)
                if (!best || m.delta_taxed < best->delta_taxed) best = &m;
            if (best_only && best) {
                add_result("    " + arrangement->central_atom_name + ": ", *best,
                           result_shade(best->delta_taxed));
                result_objects_.push_back({ShownObject::Kind::FittedModel, structure->file_name,
                                           arrangement, best->name, best});
                continue;
            }
            // An arrangement without a hull is listed with volume 0.
            const double volume = arrangement->real_hull ? arrangement->real_hull->volume : 0.0;
            const std::string head = "    " + arrangement->identifier +
                                     " (V = " + rounded_string(volume, 3) + " \u212B\u00B3)";
            set_line_colour(new QListWidgetItem(QString::fromStdString(head), listbox_results),
                            COLOUR_INFO);
            result_objects_.push_back(
                {ShownObject::Kind::Arrangement, structure->file_name, arrangement});
            // Reached in this mode only when the arrangement has no fits, so its heading row is
            // all there is.
            if (best_only) continue;
            // The last listed fit at each depth: a child is shaded against its listed parent.
            std::vector<const ModelFit*> listed_at_depth;
            for (const ListedFit& listed : process->list_models(*arrangement)) {
                // The arrangement's own fit of that name is preferred; the listed one is used when
                // there is none.
                const ModelFit* fit = arrangement->find_fit(listed.fit->name);
                if (!fit) fit = listed.fit.get();
                // Treating a depth below 1 as 1 keeps the index depth - 1 valid. Slot 0 is never
                // filled and stands for no parent.
                const size_t depth = static_cast<size_t>(std::max(listed.depth, 1));
                // Drops fits from deeper branches that have ended and fills gaps with null. When a
                // row at depth 2 follows one at depth 3, the size becomes 3 and the old entry at
                // depth 3 is gone.
                listed_at_depth.resize(depth + 1, nullptr);
                const ModelFit* parent = listed_at_depth[depth - 1];
                // The fit listed above isn't necessarily a parent, so its name must also be among
                // the parents of this one.
                const bool parent_listed = depth > 1 && parent &&
                                           std::find(listed.parents.begin(), listed.parents.end(),
                                                     parent->name) != listed.parents.end();
                const double parent_delta = parent_listed ? parent->delta : SHADE_CEILING;
                // A child has to improve on its parent to stand out. If the parent's delta is 2, a
                // child above 2 * PARENT_IMPROVEMENT gets the lightest shade; otherwise its own
                // taxed delta decides. Without a listed parent, SHADE_CEILING takes the place of
                // the parent's delta.
                const double effective = fit->delta > PARENT_IMPROVEMENT * parent_delta
                                             ? SHADE_CEILING
                                             : fit->delta_taxed;
                // The heading is indented by 4 blanks, depth 1 by 8 and depth 2 by 12.
                add_result(std::string(4 * (depth + 1), ' '), *fit, result_shade(effective));
                result_objects_.push_back({ShownObject::Kind::FittedModel, structure->file_name,
                                           arrangement, fit->name, fit});
                listed_at_depth[depth] = fit;
                listed_at_depth.resize(depth + 1);
            }
        }
    }
    // Ignored models are listed after a run so that they can be restored.
    const Value& ignored = get_value(dict_input, "set_ignored_blueprints");
    if (ignored.is_set()) {
        std::vector<std::string> names;
        for (const Value& v : ignored.items()) names.push_back(v.as_text());
        // Sorted by name, so the order doesn't depend on when each model was ignored.
        std::sort(names.begin(), names.end());
        for (const std::string& name : names) {
            set_line_colour(new QListWidgetItem(QString::fromStdString(name), preview_listboxes[2]),
                            COLOUR_INACTIVE);
            preview_model_names_.push_back(name);
        }
    }
}

void MainWindow::get_output() {
    if (run_in_progress()) return;
    // Before any run there is nothing to write.
    if (!process->structures.empty() && !get_flag(dict_input, "automatic_output")) {
        try {
            process->write_output_files();
        } catch (const RunFailure&) {
            comment(QString::fromStdString(process->error_message), true);
            try {
                write_logfile(*process);
            } catch (const std::exception&) {
            }
            return;
        }
    }
    const int n = process->structures.empty() ? 0 : process->n_output;
    // The present error state is passed on, so a message that stood in the error colour isn't
    // followed by one that looks like a success.
    comment(QStringLiteral("%1 output file%2 written to '%3kestrovan_output/'.")
                .arg(n)
                .arg(plural(n))
                .arg(QString::fromStdString(get_text(dict_input, "input_dir"))),
            comment_is_error());
}

// Appends a radius to the selected rows of one atom panel, or to all rows if none is selected. The
// list text itself holds the radius, which is why rows are taken apart and rebuilt.
void MainWindow::add_radius(int index) {
    CritSearch* panel = atom_panels[static_cast<size_t>(index)];
    QListWidget* list = panel->listbox;
    const QString radius = radius_buttons[static_cast<size_t>(index)]->read();
    if (radius.isEmpty()) return;
    if (list->count() == 0) {
        comment(QStringLiteral("No atoms to assign a radius to!"), true);
        return;
    }
    try {
        // Called only to check the number; the result is not used, and the text goes into the row
        // as typed.
        process_entered_string("radius", radius.toStdString());
    } catch (const std::runtime_error&) {
        comment(QStringLiteral("Please enter a valid number!"), true);
        return;
    }
    QList<QListWidgetItem*> targets = list->selectedItems();
    if (targets.isEmpty())
        for (int i = 0; i < list->count(); ++i) targets.push_back(list->item(i));
    const std::string r = " (r = " + radius.toStdString() + ")";
    for (QListWidgetItem* item : targets) {
        // Keeping only the leading words removes an earlier radius. "or C (r = 1.2)" splits into
        // "or", "C", "(r", "=" and "1.2)", and with 1.5 becomes "or C (r = 1.5)". Dummy rows keep
        // five words, and rows with another prefix, such as "carve", stay as they are.
        const std::vector<std::string> words = split_blank(item->text().toStdString());
        if (words.size() < 2) continue;
        const std::string& first = words[0];
        if (first == "and" || first == "or" || first == "not") {
            item->setText(QString::fromStdString(first + " " + words[1] + r));
        } else if (first == "dummy" && words.size() >= 5) {
            item->setText(QString::fromStdString(words[0] + " " + words[1] + " " + words[2] + " " +
                                                 words[3] + " " + words[4] + r));
        }
    }
}

void MainWindow::ignore_input_files() {
    for (QListWidgetItem* item : preview_listboxes[0]->selectedItems())
        set_line_colour(item, COLOUR_INACTIVE);
}

// Toggles the mark of each selected arrangement. With no selection the first one not yet ignored
// is taken, so repeated presses work down the list. The marks go into dict_input and count from
// the next run on.
void MainWindow::ignore_arrangements() {
    if (run_in_progress()) return;
    QListWidget* list = preview_listboxes[1];
    QList<QListWidgetItem*> targets = list->selectedItems();
    if (targets.isEmpty()) {
        for (int i = 0; i < list->count(); ++i) {
            if (!is_ignored(*previewed_arrangements[static_cast<size_t>(i)])) {
                targets.push_back(list->item(i));
                break;
            }
        }
    }
    Value& ignored = dict_input["set_ignored_arrangements"];
    // The set is created on first use, since holds and insert below need one.
    if (!ignored.is_set()) ignored = Value::set();
    for (QListWidgetItem* item : targets) {
        const AtomArrangement& a = *previewed_arrangements[static_cast<size_t>(list->row(item))];
        // Such an arrangement is grey already and can't be fitted, so the message explains the
        // reason and no mark is set.
        if (a.matching_blueprints.empty()) {
            comment(QStringLiteral("No models for this coordination number! Construct a new one "
                                   "via Settings -> add custom model, or adjust the atom "
                                   "arrangement filters."),
                    true);
            continue;
        }
        const Value identity = arrangement_identity(a);
        if (ignored.holds(identity)) {
            std::erase(ignored.items(), identity);
            set_line_colour(item, COLOUR_INFO);
        } else {
            ignored.insert(identity);
            set_line_colour(item, COLOUR_INACTIVE);
        }
    }
}

// Works like ignore_arrangements but identifies a model by the text of its row. That text must
// therefore remain the bare model name. split_library applies the marks when the next run starts.
void MainWindow::ignore_blueprints() {
    if (run_in_progress()) return;
    QListWidget* list = preview_listboxes[2];
    Value& ignored = dict_input["set_ignored_blueprints"];
    if (!ignored.is_set()) ignored = Value::set();
    QList<QListWidgetItem*> targets = list->selectedItems();
    if (targets.isEmpty()) {
        for (int i = 0; i < list->count(); ++i) {
            if (!ignored.holds(Value(list->item(i)->text().toStdString()))) {
                targets.push_back(list->item(i));
                break;
            }
        }
    }
    for (QListWidgetItem* item : targets) {
        const Value name(item->text().toStdString());
        if (ignored.holds(name)) {
            std::erase(ignored.items(), name);
            set_line_colour(item, COLOUR_INFO);
        } else {
            ignored.insert(name);
            set_line_colour(item, COLOUR_INACTIVE);
        }
    }
}

// Turns a selected row into shown_object and announces it. Only the first of several selected rows
// counts. The row is checked against its vector, so a list that is just being filled, with a row
// not yet in the vector, leads to no access out of range.
void MainWindow::visualize(QListWidget* list) {
    const QList<QListWidgetItem*> selected = list->selectedItems();
    if (selected.isEmpty()) return;
    const size_t row = static_cast<size_t>(list->row(selected.front()));
    ShownObject object;
    if (list == preview_listboxes[0]) {
        visualize_cell(selected.front()->text().toStdString());
        return;
    }
    if (list == preview_listboxes[1] && row < previewed_arrangements.size()) {
        object = {ShownObject::Kind::Arrangement, previewed_arrangements[row]->source.file_name,
                  previewed_arrangements[row]};
    } else if (list == preview_listboxes[2] && row < preview_model_names_.size()) {
        object = {ShownObject::Kind::Model, {}, nullptr, preview_model_names_[row]};
    } else if (list == listbox_results && row < result_objects_.size()) {
        object = result_objects_[row];
        if (object.kind == ShownObject::Kind::Cell) {
            visualize_cell(object.file_name);
            return;
        }
    } else {
        return;
    }
    // Models have no arrangement and skip this check. When an arrangement is too large,
    // shown_object keeps its former content and no signal is sent.
    if (object.arrangement &&
        object.arrangement->atom_data.size() >= static_cast<size_t>(MAX_ATOMS_TO_VISUALIZE)) {
        comment(QStringLiteral("Atom arrangement is too large to visualize!"), true);
        return;
    }
    // Set before the signal, because receivers read the object from here.
    shown_object = object;
    emit visualization_requested();
}

void MainWindow::visualize_cell(const std::string& file_name) {
    shown_object = {ShownObject::Kind::Cell, file_name};
    emit visualization_requested();
}

void MainWindow::model_facts() {
    const QList<QListWidgetItem*> selected = preview_listboxes[2]->selectedItems();
    if (selected.isEmpty()) return;
    const auto it = dict_blueprints_by_name.find(selected.front()->text().toStdString());
    // Names that aren't in the library leave the comment line as it is.
    if (it == dict_blueprints_by_name.end()) return;
    comment(QString::fromStdString(get_model_comment(*it->second, dict_input)));
}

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
        worker_->cancel();
        worker_->wait();
    }
    event->accept();
}

}  // namespace kv::ui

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
constexpr int RESULTS_LINES = 14;
constexpr int RESULTS_CHARS = 80;
// The results list is set a little smaller than the rest, so that the lines of indented models
// show their δ at the default window size.
constexpr double RESULTS_FONT_POINTS = 7.5;
constexpr int RESULTS_MARGIN = 2;
constexpr int ATOM_PREFIX_CHARS = 8, ATOM_SEARCH_CHARS = 22;
constexpr int MODEL_PREFIX_CHARS = 6, MODEL_SEARCH_CHARS = 24, MODEL_LIST_LINES = 5;
constexpr int FILTER_CHARS = 8, AXIS_CHARS = 10;
constexpr int COMMENTLINE_LINES = 3;
constexpr double WINDOW_FONT_POINTS = 9.0;

const char* const ATOM_PANEL_KIND[3] = {"central", "ligand", "molecule"};
const char* const ATOM_PANEL_HINT[3] = {"main_crit_central", "main_crit_ligand",
                                        "main_crit_connectivity"};

// The six filter fields with their start texts.
struct FilterField {
    const char* key;
    const char* label;
    const char* start;
};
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
constexpr FitBox FIT_BOXES[] = {
    {"fit_includes_central_atoms", "fits include central atoms"},
    {"use_gap_method", "select ligands via gap method"},
    {"use_voronoi_method", "select ligands via Voronoi method"},
    {"fit_voronoi", "fit Voronoi polyhedra"},
    {"molecules_are_nuclei", "use molecules as nuclei"},
    {"fit_excludes_embedded_ligands", "exclude embedded ligands"},
    {"canvas_mode", "canvas mode"},
};

}  // namespace

QColor result_shade(double effective_delta) {
    double value = std::isnan(effective_delta) ? SHADE_CEILING : effective_delta;
    value = std::clamp(value, 0.0, SHADE_CEILING);
    const int index = std::clamp(static_cast<int>(value / SHADE_STEP), 0, 10);
    const QString digit = QString::number(index, 16);
    return QColor(QStringLiteral("#") + digit.repeated(6));
}

const QStringList& atom_search_words() {
    static const QStringList words = [] {
        QStringList w{"*M", "*E", "*X", "*Ln", "*An", "*RE", "*Lt"};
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

namespace {

// The workspace of a configuration folder; without one the defaults and the built-in tables.
Workspace read_workspace(const std::filesystem::path& config_dir) {
    if (!config_dir.empty()) return transfer_config(config_dir, true, get_scheme_tables());
    Workspace ws;
    ws.dict_input = create_dict_input();
    ws.dict_blueprints_by_cn = DICT_BLUEPRINTS();
    ws.dict_carving_instructions = get_scheme_tables().builtin;
    for (const auto& [name, record] : ws.dict_carving_instructions)
        ws.builtin_scheme_names.insert(name);
    return ws;
}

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
    process = std::make_unique<MainProcess>(empty_record_, dict_warnings, Library{}, Library{});
    worker_ = new RunWorker(this);
    connect(worker_, &RunWorker::progress, this, [this](const QString& stage, int done, int total) {
        show_progress(stage, done, total);
    });
    connect(worker_, &RunWorker::finished, this, &MainWindow::on_run_finished);
    listing_timer_.setInterval(0);
    connect(&listing_timer_, &QTimer::timeout, this, &MainWindow::list_next_chunk);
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
    if (!workspace.message.empty()) comment(QString::fromStdString(workspace.message), true);
    setGeometry(MAIN_WINDOW_X, MAIN_WINDOW_Y, MAIN_WINDOW_WIDTH, MAIN_WINDOW_HEIGHT);
}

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
    model_panel->set_suggestions(words);
}

void MainWindow::set_connectivity_words(const QStringList& words) {
    atom_panels[2]->set_suggestions(words);
}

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
    auto* item = new QListWidgetItem(QString::fromStdString("or " + name), model_panel->listbox);
    set_line_colour(item, COLOUR_INFO);
}

void MainWindow::list_stored_input_files() {
    const Value& names = get_value(dict_input, "input_file_names");
    if (!names.is_collection()) return;
    QListWidget* files = preview_listboxes[0];
    files->clear();
    for (const Value& name : names.items())
        if (name.is_text()) files->addItem(QString::fromStdString(name.as_text()));
    paint_it_black(files);
}

MainWindow::~MainWindow() {
    worker_->cancel();
    worker_->wait();
    running_process_.reset();
    process.reset();
}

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
    canvas->setMinimumSize(CANVAS_WIDTH / 2, CANVAS_HEIGHT / 2);
    canvas->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    canvas->setStyleSheet(QStringLiteral("QFrame { background: #000000; }"));
    give_hint_key(canvas, o, "main_canvas");
    viewer_layout->addWidget(canvas);

    auto* results_layout = new QVBoxLayout(frames[11]);
    results_layout->setContentsMargins(RESULTS_MARGIN, RESULTS_MARGIN, RESULTS_MARGIN,
                                       RESULTS_MARGIN);
    auto* results = new FramedListbox(o, frames[11], "listbox_results", SelectionMode::Browse,
                                      false, RESULTS_LINES, RESULTS_CHARS);
    listbox_results = results->listbox;
    // One line height for all: the list lays out tens of thousands of lines without measuring each.
    listbox_results->setUniformItemSizes(true);
    QFont results_font = listbox_results->font();
    results_font.setPointSizeF(RESULTS_FONT_POINTS);
    listbox_results->setFont(results_font);
    results_layout->addWidget(results);
    connect(listbox_results, &QListWidget::itemSelectionChanged, this,
            [this] { visualize(listbox_results); });

    for (QLineEdit* field :
         {filter_field("coordination_spheres"), filter_field("coordination_spheres_step"),
          filter_field("min_solid_angle_voronoi")})
        field->setEnabled(false);
    axis_optimizable->boxes[0]->setEnabled(false);
    wire_relations();
}

QWidget* MainWindow::build_atom_panel(QWidget* frame, int index) {
    const FormOwner o = owner();
    auto* layout = new QVBoxLayout(frame);
    const std::string kind = ATOM_PANEL_KIND[index];
    std::vector<std::string> prefixes{"and", "or", "not", "dummy"};
    QStringList words;
    std::vector<std::pair<std::string, std::string>> synonyms;
    Value start = Value::map({{Value(kind + "_atom_criteria"), Value::map()},
                              {Value(kind + "_coordinates"), Value::map()}});
    if (kind == "molecule") {
        prefixes.push_back("carve");
        start.set("carving_instructions", Value::seq());
        words = connectivity_words();
        for (const auto& [synonym, scheme] : DICT_CARVING_SYNONYMS())
            synonyms.emplace_back(synonym, scheme);
    } else {
        words = atom_search_words();
    }
    CritSearchOptions options;
    options.prefix_width = ATOM_PREFIX_CHARS;
    options.search_width = ATOM_SEARCH_CHARS;
    const std::string hint = ATOM_PANEL_HINT[index];
    auto* panel =
        new CritSearch(o, frame, prefixes, words, start, hint + "1", hint + "2", options, synonyms);
    atom_panels[static_cast<size_t>(index)] = panel;
    layout->addWidget(panel, 1);
    auto* buttons = new ButtonArray(
        o, frame,
        {{"remove_from_listbox", "remove entry", [panel] { delete_search_terms(panel->listbox); }},
         {index == 2 ? "radius_molecule" : "radius_coordination", "  set radius:",
          [this, index] { add_radius(index); }, [this, index] { add_radius(index); }}});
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
        list->listbox->setUniformItemSizes(true);
        layout->addWidget(list, 1);
        auto ignore = p.ignore;
        auto* buttons = new ButtonArray(
            o, p.frame, {{p.button_hint, "ignore entry", [this, ignore] { (this->*ignore)(); }}});
        layout->addWidget(buttons);
        QListWidget* l = list->listbox;
        connect(l, &QListWidget::itemSelectionChanged, this, [this, l] { visualize(l); });
    }
    preview_listboxes[2]->viewport()->installEventFilter(this);
}

void MainWindow::build_bottom(QWidget* buttons_frame, QWidget* comment_frame) {
    commentline = new QLabel(comment_frame);
    commentline->setTextFormat(Qt::PlainText);
    commentline->setWordWrap(true);
    commentline->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    commentline->setMaximumWidth(COMMENTLINE_WRAP);
    commentline->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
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
    button_load = buttons->buttons[0];
    button_settings = buttons->buttons[1];
    button_preview = buttons->buttons[2];
    button_run = buttons->buttons[3];
    button_output = buttons->buttons[4];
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
    for (QWidget* w : {static_cast<QWidget*>(progress_bar), static_cast<QWidget*>(cancel_button)}) {
        QSizePolicy policy = w->sizePolicy();
        policy.setRetainSizeWhenHidden(true);
        w->setSizePolicy(policy);
        w->setVisible(false);
    }
    layout->addWidget(progress_row);
}

void MainWindow::wire_relations() {
    for (const FitBox& b : FIT_BOXES) {
        QCheckBox* box = fit_box(b.key);
        const std::string key = b.key;
        if (key == "canvas_mode") {
            connect(box, &QCheckBox::clicked, this, [this] { toggle_canvas_mode(); });
        } else if (find_enabling_relation(key)) {
            connect(box, &QCheckBox::clicked, this, [this, key] { toggle_entries(key); });
        }
    }
    field_custom_axis->installEventFilter(this);
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == field_custom_axis &&
        (event->type() == QEvent::KeyRelease || event->type() == QEvent::FocusOut))
        toggle_entries("custom_axis");
    if (watched == preview_listboxes[2]->viewport() && event->type() == QEvent::MouseButtonRelease)
        model_facts();
    return QMainWindow::eventFilter(watched, event);
}

void MainWindow::toggle_entries(const std::string& controlling_key) {
    auto filled = [this](std::string_view key) {
        if (key == "custom_axis") return !field_custom_axis->text().isEmpty();
        QCheckBox* box = fit_box(std::string(key));
        return box && box->isChecked();
    };
    for (const auto& [key, enabled] : get_enabling_changes(controlling_key, filled)) {
        QWidget* w = fit_box(key);
        if (!w) w = filter_field(key);
        if (w) w->setEnabled(enabled);
    }
}

void MainWindow::toggle_canvas_mode() {
    const bool on = fit_box("canvas_mode")->isChecked();
    QListWidget* files = preview_listboxes[0];
    for (int i = 0; i < files->count(); ++i)
        set_line_colour(files->item(i), on ? COLOUR_INACTIVE : COLOUR_INFO);
    for (CritSearch* panel : atom_panels) {
        panel->prefix_box->setText(on ? QStringLiteral("dummy") : QStringLiteral("or"));
        panel->prefix_box->close_popup();
    }
}

void MainWindow::comment(const QString& text, bool error) {
    show_comment(owner(), text, error);
}

bool MainWindow::comment_is_error() const {
    return commentline->property("standing_colour").toString() == COLOUR_ERROR.name();
}

void MainWindow::set_input_files(const QStringList& paths) {
    if (paths.isEmpty()) return;
    const QString first = QFileInfo(paths.front()).absoluteFilePath();
    const QString input_dir = first.left(first.lastIndexOf(QLatin1Char('/')) + 1);
    dict_input.set("input_dir", input_dir.toStdString());
    clear_lists();
    preview_listboxes[0]->clear();
    const QDir dir(input_dir);
    Value::Items names;
    for (const QString& path : paths) {
        const QString name = dir.relativeFilePath(QFileInfo(path).absoluteFilePath());
        preview_listboxes[0]->addItem(name);
        names.push_back(Value(name.toStdString()));
    }
    paint_it_black(preview_listboxes[0]);
    // Kept at once, so the next start lists them even without a run in between.
    dict_input.set("input_file_names", Value::seq(names));
}

void MainWindow::get_input_files() {
    if (fit_box("canvas_mode")->isChecked() || run_in_progress()) return;
    const QStringList paths = file_chooser ? file_chooser() : QStringList();
    set_input_files(paths);
}

void MainWindow::clear_lists() {
    for (QListWidget* list : {preview_listboxes[1], preview_listboxes[2], listbox_results})
        list->clear();
    previewed_arrangements.clear();
    result_objects_.clear();
    preview_model_names_.clear();
    shown_object = {};
}

void MainWindow::apply_filter_defaults_and_limits(Value& gathered) {
    const Value& defaults = DICT_INPUT_DEFAULT();
    for (const FilterField& f : FILTER_FIELDS) {
        const Value* v = gathered.find(Value(f.key));
        const bool missing = !v || (v->is_numeric() && v->as_number() == 0.0) ||
                             (v->is_collection() && v->size() == 0);
        if (missing) gathered.set(Value(f.key), *defaults.find(Value(f.key)));
    }
    auto reset = [&](const char* key, Value value, const char* shown) {
        gathered.set(Value(key), std::move(value));
        filter_field(key)->setText(QString::fromUtf8(shown));
    };
    if (gathered.at(Value("d_min")).as_number() > D_MIN_LIMIT) reset("d_min", D_MIN_RESET, "0.1");
    if (gathered.at(Value("d_max")).as_number() > D_MAX_LIMIT) reset("d_max", D_MAX_LIMIT, "20");
    if (gathered.at(Value("cn_max")).as_number() > static_cast<double>(CN_MAX_LIMIT))
        reset("cn_max", CN_MAX_LIMIT, "180");
}

bool MainWindow::gather_inputs() {
    for (;;) {
        Value gathered = Value::map();
        Value::Items names;
        QListWidget* files = preview_listboxes[0];
        for (int i = 0; i < files->count(); ++i)
            if (!is_grey(files->item(i)))
                names.push_back(Value(files->item(i)->text().toStdString()));
        gathered.set("input_file_names", Value::seq(names));
        const std::string axis = field_custom_axis->text().toStdString();
        try {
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
        apply_filter_defaults_and_limits(gathered);
        for (const auto& [key, value] : gathered.entries()) dict_input.set(key, value);
        return true;
    }
}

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
    if (preview_listboxes[0]->count() == 0 && !fit_box("canvas_mode")->isChecked()) {
        get_input_files();
        if (preview_listboxes[0]->count() == 0) return;
    }
    // An entry that cannot be read stops here and loses nothing: the lists of the last run stay.
    if (!gather_inputs()) return;
    clear_lists();
    Library full, selected;
    split_library(full, selected);
    const bool recycle = kind == RunKind::Full && !dict_input_previous.is_none() &&
                         dict_input_previous == dict_input;
    auto driver = std::make_unique<MainProcess>(dict_input, dict_warnings, full, selected);
    clear_warnings(dict_warnings, false);
    if (recycle) {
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
    worker_->start(running_process_.get(), kind);
}

void MainWindow::set_running(bool running) {
    // The progress row keeps its place while hidden, so nothing moves when it appears.
    progress_bar->setVisible(running);
    cancel_button->setVisible(running);
    progress_bar->setValue(0);
    progress_bar->setFormat(QStringLiteral("starting"));
    cancel_button->butt->setEnabled(running);
    for (BetterButton* b : {button_load, button_preview, button_run, button_output})
        b->butt->setEnabled(!running);
}

void MainWindow::show_progress(const QString& stage, int done, int total) {
    progress_bar->setMaximum(std::max(total, 1));
    progress_bar->setValue(done);
    progress_bar->setFormat(QStringLiteral("%1: %2 of %3").arg(stage).arg(done).arg(total));
}

void MainWindow::cancel_run() {
    if (listing_.active) {
        listing_.stopped = true;
        finish_listing();
        return;
    }
    if (!run_in_progress()) return;
    worker_->cancel();
    progress_bar->setFormat(QStringLiteral("cancelling"));
    cancel_button->butt->setEnabled(false);
}

void MainWindow::on_run_finished(RunOutcome outcome, double seconds) {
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
    dict_input_previous = dict_input;
    listing_.seconds = seconds;
    start_listing(running_kind_ == RunKind::Full);
}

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
    counts.model_criteria_given = model_panel->listbox->count() > 0;
    counts.no_models_listed = preview_model_names_.empty();
    const SummaryText summary = get_run_summary(counts);
    QString text = QString::fromStdString(summary.text);
    if (listing_.stopped)
        text += QStringLiteral("\nListing stopped: %1 of %2 atom arrangements listed.")
                    .arg(listing_.n_done)
                    .arg(listing_.n_total);
    comment(text, summary.is_error);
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

/*
 * Builds the panels of the main window from shared controls and gives them their start values,
 * hints and accessible names. The constructors create the controls, hand them to Qt parents that
 * own them, and keep pointers to those needed later. Two panels also act after construction: the
 * filter panel completes and limits the gathered input, and the command bar switches between idle
 * and running. For a run, set_running comes first, then show_progress for each step, and
 * set_running again at the end.
 */
#include "ui/main_panels.h"

#include <QBoxLayout>
#include <cmath>

#include "record/settings.h"
#include "topology/carving_schemes.h"
#include "ui/hints.h"

namespace kv::ui {

namespace {

constexpr int RESULTS_LINES = 14;
constexpr int RESULTS_CHARS = 80;
// The results list is set a little smaller than the rest, so that the lines of indented models
// show their δ at the default window size.
constexpr double RESULTS_FONT_POINTS = 7.5;
constexpr int ATOM_PREFIX_CHARS = 8, ATOM_SEARCH_CHARS = 22;
constexpr int MODEL_PREFIX_CHARS = 6, MODEL_SEARCH_CHARS = 24, MODEL_LIST_LINES = 5;
constexpr int FILTER_CHARS = 8, AXIS_CHARS = 10;
constexpr int COMMENTLINE_LINES = 3;

// The three arrays run in parallel: index 0 is central, 1 ligand and 2 molecule. The kind also
// forms the keys of the start value, so changing a word here changes those keys.
const char* const ATOM_PANEL_KIND[3] = {"central", "ligand", "molecule"};
const char* const ATOM_PANEL_TITLE[3] = {"central atom criteria", "ligand atom criteria",
                                         "molecular connectivity criteria"};
const char* const ATOM_PANEL_HINT[3] = {"main_crit_central", "main_crit_ligand",
                                        "main_crit_connectivity"};

// The key names the value in the gathered input as well as the field on screen. The label ends in
// a colon, which is cut off for the accessible name, and start is the text the field opens with.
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
// Each key here must also occur in FILTER_FIELDS, since the constructor looks up its field by that
// key.
constexpr const char* FILTERS_DISABLED_AT_START[] = {
    "coordination_spheres", "coordination_spheres_step", "min_solid_angle_voronoi"};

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

// A layout without margins of its own: the frame around the panel spaces it.
template <class Layout>
Layout* bare_layout(QWidget* panel) {
    // Passing the panel to the constructor installs the layout on it, so the panel owns the
    // layout.
    auto* layout = new Layout(panel);
    layout->setContentsMargins(0, 0, 0, 0);
    return layout;
}

void name_button(BetterButton* button, const char* name) {
    // The name goes to the inner button, not its wrapper, so a lookup by object name finds the
    // widget that is actually clicked.
    button->butt->setObjectName(QString::fromLatin1(name));
}

// Names for screen readers, and for scripts that drive the window through them.
void name_for_readers(CritSearch* criteria, const QString& title) {
    criteria->prefix_box->setAccessibleName(title + QStringLiteral(" prefix"));
    criteria->search_box->setAccessibleName(title + QStringLiteral(" search"));
    criteria->listbox->setAccessibleName(title);
}

}  // namespace

// Serves all three atom panels, with index choosing the kind and therefore having to be 0, 1 or 2.
// The molecule panel differs in more than its texts: it also gets the "carve" prefix, an empty
// list of carving instructions and the synonyms of the carving schemes.
AtomCriteriaPanel::AtomCriteriaPanel(const FormOwner& owner, QWidget* parent, int index,
                                     QStringList words, std::function<void()> set_radius)
    : QWidget(parent) {
    auto* layout = bare_layout<QVBoxLayout>(this);
    const std::string kind = ATOM_PANEL_KIND[index];
    std::vector<std::string> prefixes{"and", "or", "not", "dummy"};
    std::vector<std::pair<std::string, std::string>> synonyms;
    // For index 0 this gives the keys "central_atom_criteria" and "central_coordinates", each with
    // an empty map.
    Value start = Value::map({{Value(kind + "_atom_criteria"), Value::map()},
                              {Value(kind + "_coordinates"), Value::map()}});
    if (kind == "molecule") {
        prefixes.push_back("carve");
        start.set("carving_instructions", Value::seq());
        for (const auto& [synonym, scheme] : DICT_CARVING_SYNONYMS())
            synonyms.emplace_back(synonym, scheme);
    }
    CritSearchOptions options;
    options.prefix_width = ATOM_PREFIX_CHARS;
    options.search_width = ATOM_SEARCH_CHARS;
    // The hint is a stem to which a digit is added, so "main_crit_ligand" leads to the catalogue
    // keys "main_crit_ligand1" and "main_crit_ligand2".
    const std::string hint = ATOM_PANEL_HINT[index];
    criteria_ = new CritSearch(owner, this, prefixes, std::move(words), start, hint + "1",
                               hint + "2", options, synonyms);
    layout->addWidget(criteria_, 1);
    // A local copy lets the button's lambda capture the search control alone instead of the whole
    // panel.
    CritSearch* criteria = criteria_;
    auto* buttons = new ButtonArray(owner, this,
                                    {{"remove_from_listbox", "remove entry",
                                      [criteria] { delete_search_terms(criteria->listbox); }},
                                     {index == 2 ? "radius_molecule" : "radius_coordination",
                                      "  set radius:", set_radius, set_radius}});
    // The cast is unchecked and relies on the radius row being second in the list above.
    // Reordering the rows without changing this index would treat a different button as a
    // ButtonEntry.
    radius_ = static_cast<ButtonEntry*>(buttons->buttons[1]);
    layout->addWidget(buttons);
    const QString title = QString::fromLatin1(ATOM_PANEL_TITLE[index]);
    name_for_readers(criteria_, title);
    radius_->field->setAccessibleName(title + QStringLiteral(" radius"));
}

ModelCriteriaPanel::ModelCriteriaPanel(const FormOwner& owner, QWidget* parent,
                                       const QStringList& words,
                                       std::function<void()> add_custom_model)
    : QWidget(parent) {
    auto* layout = bare_layout<QVBoxLayout>(this);
    CritSearchOptions options;
    options.prefix_width = MODEL_PREFIX_CHARS;
    options.search_width = MODEL_SEARCH_CHARS;
    options.list_height = MODEL_LIST_LINES;
    // The limit "°f_max" starts as NaN, which is unequal even to itself, so code testing for this
    // start value needs isnan rather than a comparison.
    criteria_ =
        new CritSearch(owner, this, {"and", "or", "not", "°f_max"}, words,
                       Value::map({{"model_criteria", Value::map()}, {"°f_max", Value(NAN)}}),
                       "main_crit_models1", "main_crit_models2", options);
    layout->addWidget(criteria_, 1);
    CritSearch* criteria = criteria_;
    auto* buttons = new ButtonArray(
        owner, this,
        {{"remove_from_listbox", "remove entry",
          [criteria] { delete_search_terms(criteria->listbox); }},
         {"button_main_to_custom", "add custom model", std::move(add_custom_model)}});
    // Index 1 is the second row above, so the two have to move together.
    name_button(buttons->buttons[1], "add_custom_model");
    layout->addWidget(buttons);
    name_for_readers(criteria_, QStringLiteral("model criteria"));
}

FitSettingsPanel::FitSettingsPanel(const FormOwner& owner, QWidget* parent) : QWidget(parent) {
    auto* layout = bare_layout<QVBoxLayout>(this);
    std::vector<CheckRow> rows;
    // The boxes are listed in table order, and the table key becomes the name by which box() finds
    // them.
    for (const FitBox& b : FIT_BOXES) rows.push_back({b.key, QString::fromUtf8(b.label)});
    boxes_ = new CheckArray(owner, this, rows);
    layout->addWidget(boxes_);
}

// Walks the names and returns the check box at the same position, which needs both lists to stay
// in step. An unknown key gives a null pointer, so callers using a key from outside the table must
// check the result.
QCheckBox* FitSettingsPanel::box(const std::string& key) const {
    for (size_t i = 0; i < boxes_->variables.size(); ++i)
        if (boxes_->variables[i] == key) return boxes_->boxes[i];
    return nullptr;
}

FilterPanel::FilterPanel(const FormOwner& owner, QWidget* parent) : QWidget(parent) {
    auto* layout = bare_layout<QVBoxLayout>(this);
    std::vector<EntryRow> rows;
    for (const FilterField& f : FILTER_FIELDS) {
        EntryRow row(f.key, QString::fromUtf8(f.label), QString::fromUtf8(f.start));
        row.width_chars = FILTER_CHARS;
        rows.push_back(row);
    }
    fields_ = new EntryArray(owner, this, rows, 3);
    layout->addWidget(fields_);
    // Cuts the last character, so "d_min:" is announced as "d_min". A label without a closing
    // colon would lose a letter here.
    for (const FilterField& f : FILTER_FIELDS)
        field(f.key)->setAccessibleName(QString::fromUtf8(f.label).chopped(1));
    for (const char* key : FILTERS_DISABLED_AT_START) field(key)->setEnabled(false);
}

// Works in two passes on the gathered input: first it fills missing values with defaults, then it
// pulls back values above their limits. The order matters because the limit checks read d_min,
// d_max and cn_max without asking whether they exist. Although const, the method can change the
// text of the fields on screen.
void FilterPanel::apply_defaults_and_limits(Value& gathered) const {
    const Value& defaults = DICT_INPUT_DEFAULT();
    for (const FilterField& f : FILTER_FIELDS) {
        const Value* v = gathered.find(Value(f.key));
        // A typed 0 counts as missing, just like an absent key or an empty collection, and is
        // replaced by the default.
        const bool missing = !v || (v->is_numeric() && v->as_number() == 0.0) ||
                             (v->is_collection() && v->size() == 0);
        // The lookup is used without a check, so the default dictionary needs an entry for each
        // key in FILTER_FIELDS. The field's own text is left as it was.
        if (missing) gathered.set(Value(f.key), *defaults.find(Value(f.key)));
    }
    // Changes the value and the visible text together, so the user sees what will be used. The
    // text is a separate literal, so changing one of the constants means changing its text below
    // as well.
    auto reset = [&](const char* key, Value value, const char* shown) {
        gathered.set(Value(key), std::move(value));
        field(key)->setText(QString::fromUtf8(shown));
    };
    // Too large a d_min goes back to a reset value, while d_max and cn_max are cut to the limit
    // itself. A value exactly at its limit is kept.
    if (gathered.at(Value("d_min")).as_number() > D_MIN_LIMIT) reset("d_min", D_MIN_RESET, "0.1");
    if (gathered.at(Value("d_max")).as_number() > D_MAX_LIMIT) reset("d_max", D_MAX_LIMIT, "20");
    if (gathered.at(Value("cn_max")).as_number() > static_cast<double>(CN_MAX_LIMIT))
        reset("cn_max", CN_MAX_LIMIT, "180");
}

AxisPanel::AxisPanel(const FormOwner& owner, QWidget* parent) : QWidget(parent) {
    auto* layout = bare_layout<QHBoxLayout>(this);
    field_ = new QLineEdit(this);
    field_->setFixedWidth(char_width(field_, AXIS_CHARS) + 8);
    give_hint_key(field_, owner, "custom_axis");
    field_->setAccessibleName(QStringLiteral("custom axis"));
    optimizable_ = new CheckArray(owner, this, {{"custom_axis_optimizable", "allow optimization"}});
    optimizable_->boxes[0]->setEnabled(false);
    layout->addWidget(field_);
    layout->addWidget(optimizable_);
    // The stretch takes up the spare width and keeps the field and its check box together on the
    // left.
    layout->addStretch(1);
}

PreviewPanel::PreviewPanel(const FormOwner& owner, QWidget* parent, const QString& name,
                           const std::string& list_hint, const std::string& button_hint,
                           std::function<void()> ignore)
    : QWidget(parent) {
    auto* layout = bare_layout<QVBoxLayout>(this);
    auto* framed = new FramedListbox(owner, this, list_hint, SelectionMode::Extended);
    list_ = framed->listbox;
    // One line height for all: the list lays out tens of thousands of lines without measuring each.
    list_->setUniformItemSizes(true);
    list_->setAccessibleName(name);
    layout->addWidget(framed, 1);
    layout->addWidget(new ButtonArray(owner, this, {{button_hint, "ignore entry", ignore}}));
}

ResultsPanel::ResultsPanel(const FormOwner& owner, QWidget* parent) : QWidget(parent) {
    auto* layout = bare_layout<QVBoxLayout>(this);
    auto* framed = new FramedListbox(owner, this, "listbox_results", SelectionMode::Browse, false,
                                     RESULTS_LINES, RESULTS_CHARS);
    list_ = framed->listbox;
    list_->setUniformItemSizes(true);
    list_->setAccessibleName(QStringLiteral("results"));
    // The font is copied, changed and set again, because the widget only hands out a read-only
    // reference to its own.
    QFont results_font = list_->font();
    results_font.setPointSizeF(RESULTS_FONT_POINTS);
    list_->setFont(results_font);
    layout->addWidget(framed);
}

ViewerPanel::ViewerPanel(const FormOwner& owner, QWidget* parent) : QWidget(parent) {
    auto* layout = bare_layout<QVBoxLayout>(this);
    canvas_ = new QFrame(this);
    canvas_->setObjectName(QStringLiteral("canvas"));
    // Half the nominal size is the lower bound, so the window can be made smaller, while the
    // expanding policy lets the canvas take spare room.
    canvas_->setMinimumSize(CANVAS_WIDTH / 2, CANVAS_HEIGHT / 2);
    canvas_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    canvas_->setStyleSheet(QStringLiteral("QFrame { background: #000000; }"));
    give_hint_key(canvas_, owner, "main_canvas");
    layout->addWidget(canvas_);
}

CommandBar::CommandBar(const FormOwner& owner, QWidget* parent, Actions actions) : QWidget(parent) {
    auto* layout = bare_layout<QVBoxLayout>(this);
    auto* buttons = new ButtonArray(owner, this,
                                    {{"load_input_files", "Load input files", actions.load},
                                     {"settings", "Settings", actions.settings},
                                     {"preview", "Preview", actions.preview},
                                     {"run", "Run", actions.run},
                                     {"generate_output", "Generate output files", actions.output}});
    // The positions follow the order of the rows above. The settings button at index 1 isn't kept,
    // since set_running leaves it alone.
    load_ = buttons->buttons[0];
    preview_ = buttons->buttons[2];
    run_ = buttons->buttons[3];
    output_ = buttons->buttons[4];
    // Names are matched to buttons by position, so this list needs the same order and at least as
    // many entries as the rows above.
    const char* names[] = {"load_input_files", "settings", "preview", "run", "generate_output"};
    for (size_t i = 0; i < buttons->buttons.size(); ++i) name_button(buttons->buttons[i], names[i]);
    layout->addWidget(buttons);

    auto* progress_row = new QWidget(this);
    auto* progress_layout = bare_layout<QHBoxLayout>(progress_row);
    progress_ = new QProgressBar(progress_row);
    progress_->setTextVisible(true);
    cancel_ = new BetterButton(progress_row, QStringLiteral("Cancel"), actions.cancel);
    name_button(cancel_, "cancel");
    progress_layout->addWidget(progress_, 1);
    progress_layout->addWidget(cancel_);
    for (QWidget* w : {static_cast<QWidget*>(progress_), static_cast<QWidget*>(cancel_)}) {
        QSizePolicy policy = w->sizePolicy();
        // Both widgets keep their space while hidden, so the buttons above don't shift when a run
        // starts or ends.
        policy.setRetainSizeWhenHidden(true);
        w->setSizePolicy(policy);
        w->setVisible(false);
    }
    layout->addWidget(progress_row);
}

// Called with true at the start of a run and false at its end. The bar and the cancel button show
// only during a run, while loading, preview, run and output are blocked for that time. Value and
// text are reset in both cases, so a new run never shows the last one's progress.
void CommandBar::set_running(bool running) {
    progress_->setVisible(running);
    cancel_->setVisible(running);
    progress_->setValue(0);
    progress_->setFormat(QStringLiteral("starting"));
    cancel_->butt->setEnabled(running);
    for (BetterButton* b : {load_, preview_, run_, output_}) b->butt->setEnabled(!running);
}

void CommandBar::show_progress(const QString& stage, int done, int total) {
    // The maximum has to be set before the value, because the bar ignores a value outside its
    // range: with an old maximum of 100, step 120 of 200 would be dropped. It is at least 1, since
    // a range of 0 to 0 would turn the bar into a busy indicator.
    progress_->setMaximum(std::max(total, 1));
    progress_->setValue(done);
    progress_->setFormat(QStringLiteral("%1: %2 of %3").arg(stage).arg(done).arg(total));
}

// Disabling the button stops a second request while the first is pending, and it stays disabled
// until set_running(true). A later show_progress call replaces the text again.
void CommandBar::show_cancelling() {
    progress_->setFormat(QStringLiteral("cancelling"));
    cancel_->butt->setEnabled(false);
}

QLabel* create_comment_line(QWidget* parent) {
    auto* line = new QLabel(parent);
    line->setObjectName(QStringLiteral("commentline"));
    // The name is the text shown; the description tells the line apart.
    line->setAccessibleDescription(QStringLiteral("comment line"));
    // Plain text keeps characters such as "<" in a hint or comment from being read as markup.
    line->setTextFormat(Qt::PlainText);
    line->setWordWrap(true);
    line->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    line->setMaximumWidth(COMMENTLINE_WRAP);
    line->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // Room for three lines is kept even when the line is empty, so with a line spacing of 15
    // pixels it is at least 45 high and short hints don't move the layout.
    line->setMinimumHeight(line->fontMetrics().lineSpacing() * COMMENTLINE_LINES);
    line->setStyleSheet(QStringLiteral("QLabel { color: #000000; background: #ffffff; }"));
    return line;
}

}  // namespace kv::ui

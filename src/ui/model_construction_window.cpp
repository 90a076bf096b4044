/*
 * Builds the form in which a custom model is put together and turns its entries into a blueprint.
 * The name and dict_info hold the general properties and parameter bundles, while the belts exist
 * only as text lines in their list and are parsed again whenever the model is needed. Changing
 * belts or bundles, or loading a model, ends in visualize(), which reads the form through
 * read_full(), tries to build the model and restarts the viewer. Saving takes the same reading
 * path, then files the checked blueprint in the shared workspace and tells the owner its name.
 */
#include "ui/model_construction_window.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QVBoxLayout>
#include <algorithm>
#include <charconv>

#include "geometry/text.h"
#include "models/custom_models.h"
#include "models/library.h"
#include "models/precursor.h"
#include "record/entry.h"

namespace kv::ui {

namespace {

// In characters: the constructor multiplies it by the font's average character width, so the
// list's width follows the font.
constexpr int PREDEFINED_LIST_CHARS = 30;

// Label and key of each text field. The keys are also written out in update_widgets() and
// read_info() and choose the check in process_entered_string(), so a renamed key has to change in
// all these places.
const std::pair<const char*, const char*> GENERAL_FIELDS[] = {
    {"name:", "name"},
    {"point group:", "point_group"},
    {"model axis symmetry:", "axis"},
    {"parent models:", "parent_models"},
    {"tags:", "tags"},
};
// Both update_widgets() and read_info() compare these keys one by one and take whatever is left as
// "oblate", so a new box needs its own case in both.
const std::pair<const char*, const char*> GENERAL_BOXES[] = {
    {"molecule only", "mol_exclusive"},
    {"atom centered", "atom_centered"},
    {"chiral", "chiral"},
    {"prolate", "prolate"},
    {"oblate", "oblate"},
};
// `start` is the field's first text and also what edit_belt() puts in when a belt lacks the key.
struct BeltField {
    const char* label;
    const char* key;
    const char* start;
};
const BeltField BELT_FIELDS[] = {
    {"n_vertices:", "n", ""},         {"sc parameter:", "sc", ""},   {"h_init:", "h_init", "1.0"},
    {"h parameter:", "h", ""},        {"w_init:", "w_init", "1.0"},  {"w parameter:", "w", ""},
    {"phi_init:", "phi_init", "0.0"}, {"phi parameter:", "phi", ""},
};
// The function field gets a row of its own in the layout; it stands last so that the other five
// fill columns 0 to 4.
const std::pair<const char*, const char*> BUNDLE_FIELDS[] = {
    {"variable:", "bundle"},
    {"min:", "min"},
    {"initial:", "init"},
    {"max:", "max"},
    {"constrained parameter:", "parameter"},
    {"function:", "dependency"},
};

std::string text_of(const QLineEdit* field) {
    return field->text().toStdString();
}

// "~~h_frq" is entered like "~h_frq".
std::string unstacked(const std::string& prefix) {
    size_t tildes = 0;
    while (tildes < prefix.size() && prefix[tildes] == '~') ++tildes;
    // Cuts all tildes but the last: for two the text starts at position 1, for three at position
    // 2. A prefix with one tilde or none is returned unchanged.
    return tildes > 1 ? prefix.substr(tildes - 1) : prefix;
}

// Tells edit_belt() which keys of a belt belong in the advanced list; a stacked key counts when
// its form with one tilde is known.
bool is_uncommon_key(const std::string& key) {
    return std::find(UNCOMMON_PREFIXES.begin(), UNCOMMON_PREFIXES.end(), unstacked(key)) !=
           UNCOMMON_PREFIXES.end();
}

std::string value_text(const Value& v) {
    return v.is_text() ? v.as_text() : to_text(v);
}

// An empty list gives an empty text, which clears the field it is written to.
std::string join(const std::vector<std::string>& items) {
    std::string out;
    for (const auto& s : items) out += (out.empty() ? "" : ", ") + s;
    return out;
}

// Returns null for an unknown key. The callers use the result without a test, so the keys they
// pass have to be in the field tables above.
QLineEdit* field_of(const std::vector<std::pair<std::string, QLineEdit*>>& fields,
                    const std::string& key) {
    for (const auto& [k, f] : fields)
        if (k == key) return f;
    return nullptr;
}

}  // namespace

// Creates the widgets and connects them. The fields are stored with their keys in table order,
// which is how the other methods find them again.
ModelConstructionWindow::ModelConstructionWindow(WindowHost& host_,
                                                 std::function<void(const std::string&)> saved,
                                                 QWidget* parent)
    : QWidget(parent, Qt::Window), host(host_), on_saved(std::move(saved)) {
    // Both maps have to exist from the start, since the bundle methods work inside them;
    // load_blueprint() restores the same condition for a loaded model.
    dict_info.set("parameter_bundles", Value::map());
    dict_info.set("bundle_domains", Value::map());
    setWindowTitle("Construct Custom Model");
    resize(1140, 740);
    move(100, 40);
    setStyleSheet("background: white;");
    auto* grid = new QGridLayout(this);
    grid->setRowStretch(1, 1);
    grid->setRowStretch(2, 2);
    grid->setColumnStretch(1, 1);
    grid->setColumnStretch(2, 1);

    auto* general = new QGroupBox("general properties:");
    auto* general_layout = new QGridLayout(general);
    int row = 0;
    for (const auto& [label, key] : GENERAL_FIELDS) {
        auto* field = new QLineEdit;
        general_layout->addWidget(new QLabel(label), row, 0);
        general_layout->addWidget(field, row, 1);
        general_fields.emplace_back(key, field);
        ++row;
    }
    int box_row = 0;
    for (const auto& [label, key] : GENERAL_BOXES) {
        auto* box = new QCheckBox(label);
        general_layout->addWidget(box, box_row++, 2);
        general_boxes.emplace_back(key, box);
    }
    grid->addWidget(general, 0, 0, 1, 3);

    auto* basic = new QGroupBox("new belt: basic parameters");
    auto* basic_layout = new QGridLayout(basic);
    int index = 0;
    for (const BeltField& f : BELT_FIELDS) {
        auto* field = new QLineEdit(f.start);
        // Two fields per row with the label above: field 3 has its label in grid row 2, column 1,
        // and its entry box in row 3.
        basic_layout->addWidget(new QLabel(f.label), (index / 2) * 2, index % 2);
        basic_layout->addWidget(field, (index / 2) * 2 + 1, index % 2);
        belt_fields.emplace_back(f.key, field);
        ++index;
    }
    grid->addWidget(basic, 1, 0);

    auto* advanced = new QGroupBox("new belt: advanced parameters");
    auto* advanced_layout = new QGridLayout(advanced);
    uncommon_prefix = new QComboBox;
    for (const std::string& p : UNCOMMON_PREFIXES)
        uncommon_prefix->addItem(QString::fromStdString(p));
    uncommon_field = new QLineEdit;
    connect(uncommon_field, &QLineEdit::returnPressed, this,
            &ModelConstructionWindow::enter_uncommon);
    uncommon_list = new QListWidget;
    auto* uncommon_remove = new QPushButton("remove entry");
    connect(uncommon_remove, &QPushButton::clicked, this, [this] {
        // From the bottom up, so that removing a line does not shift those still to be visited.
        for (int r = uncommon_list->count() - 1; r >= 0; --r)
            if (uncommon_list->item(r)->isSelected()) delete uncommon_list->takeItem(r);
    });
    advanced_layout->addWidget(uncommon_prefix, 0, 0);
    advanced_layout->addWidget(uncommon_field, 0, 1);
    advanced_layout->addWidget(uncommon_list, 1, 0, 1, 2);
    advanced_layout->addWidget(uncommon_remove, 2, 0, 1, 2);
    grid->addWidget(advanced, 1, 1);

    auto* predefined = new QGroupBox("predefined models:");
    auto* predefined_layout = new QVBoxLayout(predefined);
    listbox_predefined = new QListWidget;
    // Wide enough for the longer model names.
    listbox_predefined->setMinimumWidth(PREDEFINED_LIST_CHARS * fontMetrics().averageCharWidth());
    auto* load = new QPushButton("load");
    connect(load, &QPushButton::clicked, this, &ModelConstructionWindow::load_blueprint);
    predefined_layout->addWidget(listbox_predefined);
    predefined_layout->addWidget(load);
    grid->addWidget(predefined, 1, 2);

    auto* viewer = new QGroupBox("viewer:");
    auto* viewer_layout = new QVBoxLayout(viewer);
    canvas = new QWidget;
    canvas->setMinimumSize(390, 390);
    canvas->setStyleSheet("background: black;");
    viewer_layout->addWidget(canvas);
    grid->addWidget(viewer, 0, 3, 2, 1);

    auto* belts = new QGroupBox("all belts:");
    auto* belts_layout = new QGridLayout(belts);
    auto* insert = new QPushButton("  insert new belt at index:");
    index_field = new QLineEdit;
    index_field->setMaximumWidth(60);
    connect(insert, &QPushButton::clicked, this, &ModelConstructionWindow::add_belt);
    // The return key in the index field does the same as the button.
    connect(index_field, &QLineEdit::returnPressed, this, &ModelConstructionWindow::add_belt);
    auto* edit = new QPushButton("edit entry");
    connect(edit, &QPushButton::clicked, this, &ModelConstructionWindow::edit_belt);
    auto* remove = new QPushButton("remove entry");
    connect(remove, &QPushButton::clicked, this, &ModelConstructionWindow::remove_belt);
    auto* belt_buttons = new QHBoxLayout;
    belt_buttons->addWidget(insert);
    belt_buttons->addWidget(index_field);
    belt_buttons->addWidget(edit);
    belt_buttons->addWidget(remove);
    listbox_belts = new QListWidget;
    listbox_belts->setSelectionMode(QAbstractItemView::ExtendedSelection);
    belts_layout->addLayout(belt_buttons, 0, 0);
    belts_layout->addWidget(listbox_belts, 1, 0);
    grid->addWidget(belts, 2, 0, 1, 3);

    auto* bundles = new QGroupBox("parameter bundles:");
    auto* bundles_layout = new QGridLayout(bundles);
    int column = 0;
    for (const auto& [label, key] : BUNDLE_FIELDS) {
        auto* field = new QLineEdit;
        // The function goes below the others, spread over five columns; the rest stand side by
        // side with the label above the box.
        const bool function = std::string(key) == "dependency";
        bundles_layout->addWidget(new QLabel(label), function ? 2 : 0, function ? 0 : column);
        bundles_layout->addWidget(field, function ? 3 : 1, function ? 0 : column, 1,
                                  function ? 5 : 1);
        bundle_fields.emplace_back(key, field);
        ++column;
    }
    const std::pair<const char*, void (ModelConstructionWindow::*)()> bundle_buttons[] = {
        {"confirm entry", &ModelConstructionWindow::add_bundle_entry},
        {"edit entry", &ModelConstructionWindow::edit_bundle_entry},
        {"remove entry", &ModelConstructionWindow::remove_bundle_entry},
    };
    column = 0;
    for (const auto& [label, slot] : bundle_buttons) {
        auto* b = new QPushButton(label);
        connect(b, &QPushButton::clicked, this, slot);
        bundles_layout->addWidget(b, 4, column++);
    }
    listbox_bundles = new QListWidget;
    bundles_layout->addWidget(listbox_bundles, 5, 0, 1, 5);
    grid->addWidget(bundles, 2, 3);

    auto* bottom = new QHBoxLayout;
    commentline = new QLabel;
    commentline->setWordWrap(true);
    commentline->setMaximumWidth(960);
    auto* save_button = new QPushButton("save");
    connect(save_button, &QPushButton::clicked, this, &ModelConstructionWindow::save);
    bottom->addWidget(commentline, 1);
    bottom->addWidget(save_button);
    grid->addLayout(bottom, 3, 0, 1, 4);

    fill_listbox_predefined_models();
}

void ModelConstructionWindow::error(const QString& text) {
    show_comment(commentline, text, true);
}

// Keeps predefined_blueprints parallel to the list rows: a heading gets an empty entry, a model
// its name. Blocked models are greyed but can still be loaded.
void ModelConstructionWindow::fill_listbox_predefined_models() {
    listbox_predefined->clear();
    predefined_blueprints.clear();
    for (const LibraryBucket& bucket : host.workspace.dict_blueprints_by_cn) {
        listbox_predefined->addItem(QString("n_vertices = %1:").arg(bucket.n_vertices));
        predefined_blueprints.emplace_back(std::nullopt);
        for (const Blueprint& bp : bucket.blueprints) {
            auto* item = new QListWidgetItem(QString::fromStdString(bp.name), listbox_predefined);
            if (host.workspace.set_blocked_blueprints.contains(bp.name))
                item->setForeground(COLOUR_INACTIVE);
            predefined_blueprints.emplace_back(bp.name);
        }
    }
}

// Replaces the name, properties, bundles and belts in the form by those of the selected model;
// belts not yet saved are lost.
void ModelConstructionWindow::load_blueprint() {
    const int row = listbox_predefined->currentRow();
    // The current row can remain set after the selection is gone, so both are tested.
    if (row < 0 || !listbox_predefined->item(row)->isSelected()) return;
    const auto& model = predefined_blueprints[static_cast<size_t>(row)];
    // A heading line has no model behind it.
    if (!model) return;
    // Built from the workspace at each call, so models filed since the window was opened are found
    // too.
    const auto by_name = make_library_by_name(host.workspace.dict_blueprints_by_cn);
    const auto it = by_name.find(*model);
    if (it == by_name.end()) return;
    name = it->second->name;
    dict_info = it->second->info;
    // A model without bundles may lack these entries; empty maps are put in so that the bundle
    // methods find what they expect.
    for (const char* key : {"parameter_bundles", "bundle_domains"})
        if (const Value* v = dict_info.find(key); !v || !v->is_map())
            dict_info.set(key, Value::map());
    update_widgets(it->second->belts);
}

// Writes the name, dict_info and the given belts into the widgets, discarding what was entered
// there.
void ModelConstructionWindow::update_widgets(const Value& belts) {
    const GeneralFields g = get_general_fields(name, dict_info);
    field_of(general_fields, "name")->setText(QString::fromStdString(g.name));
    field_of(general_fields, "point_group")->setText(QString::fromStdString(g.point_group));
    field_of(general_fields, "axis")->setText(QString::fromStdString(g.axis));
    field_of(general_fields, "parent_models")
        ->setText(QString::fromStdString(join(g.parent_models)));
    field_of(general_fields, "tags")->setText(QString::fromStdString(join(g.tags)));
    for (const auto& [key, box] : general_boxes) {
        const bool on = key == "mol_exclusive"   ? g.mol_exclusive
                        : key == "atom_centered" ? g.atom_centered
                        : key == "chiral"        ? g.chiral
                        : key == "prolate"       ? g.prolate
                                                 : g.oblate;
        box->setChecked(on);
    }
    listbox_belts->clear();
    // The old rows are gone, so a belt edit in progress ends here; the next add_belt() inserts a
    // new belt.
    editing_row = -1;
    for (const Value& belt : belts.items())
        listbox_belts->addItem(QString::fromStdString(format_belt_line(belt)));
    fill_listbox_bundles();
    // Has to come last: it reads the whole form back, and half-filled widgets would overwrite the
    // properties in dict_info.
    visualize();
}

// Puts one advanced parameter into the list, replacing an earlier line with the same prefix. The
// value is not checked until add_belt() reads the list.
void ModelConstructionWindow::enter_uncommon() {
    const std::string prefix = uncommon_prefix->currentText().toStdString();
    const std::string value(strip_blanks(text_of(uncommon_field)));
    if (value.empty()) return;
    // The blank belongs to the comparison: without it the prefix "~h" would also remove a line
    // that begins with "~h_frq".
    for (int r = uncommon_list->count() - 1; r >= 0; --r)
        if (uncommon_list->item(r)->text().toStdString().starts_with(prefix + " "))
            delete uncommon_list->takeItem(r);
    uncommon_list->addItem(QString::fromStdString(prefix + " " + value));
    uncommon_field->clear();
}

// The list texts are the stored form of the belts, and their order is the order of the belts in
// the model.
std::vector<std::string> ModelConstructionWindow::belt_lines() const {
    std::vector<std::string> lines;
    for (int r = 0; r < listbox_belts->count(); ++r)
        lines.push_back(listbox_belts->item(r)->text().toStdString());
    return lines;
}

// Greys the belt under edit. It has to follow each change of editing_row, since the colours are
// not derived anywhere else.
void ModelConstructionWindow::recolour_belts() {
    for (int r = 0; r < listbox_belts->count(); ++r)
        listbox_belts->item(r)->setForeground(r == editing_row ? COLOUR_INACTIVE : COLOUR_INFO);
}

// Builds a belt from the basic fields and the advanced list, then inserts it or puts it in place
// of the belt being edited. All checks come before the list is touched, so after an error the
// belts and the edit in progress are as before.
void ModelConstructionWindow::add_belt() {
    Value belt = Value::map();
    for (const auto& [key, field] : belt_fields) {
        // An empty field is no error: its key is simply left out of the belt, and check_new_belt()
        // judges the result.
        try {
            belt.set(Value(key), process_entered_string(key, text_of(field)));
        } catch (const EmptyEntry&) {
        } catch (const InvalidEntry&) {
            error(QString("Entry for %1 invalid!").arg(QString::fromStdString(key)));
            return;
        }
    }
    for (int r = 0; r < uncommon_list->count(); ++r) {
        const std::string line = uncommon_list->item(r)->text().toStdString();
        // Split at the first blank, so the value itself may contain blanks.
        const size_t space = line.find(' ');
        const std::string key = line.substr(0, space);
        const std::string text = space == std::string::npos ? "" : line.substr(space + 1);
        try {
            // Stored under the key with all its tildes, but checked by the rules of the form with
            // one tilde, so that "~~h_frq" and "~h_frq" can stand in one belt.
            belt.set(Value(key), process_entered_string(unstacked(key), text));
        } catch (const std::runtime_error&) {
            error(QString("Entry for %1 invalid!").arg(QString::fromStdString(key)));
            return;
        }
    }
    const FormMessage message = check_new_belt(belt);
    if (message.is_error()) {
        error(QString::fromStdString(message.text));
        return;
    }
    // The default is the end of the list, counted without the belt being replaced: with four belts
    // and one under edit the last position is 3.
    long long position = listbox_belts->count() - (editing_row >= 0 ? 1 : 0);
    const std::string index_text(strip_blanks(text_of(index_field)));
    long long wanted = -1;
    const auto parsed =
        std::from_chars(index_text.data(), index_text.data() + index_text.size(), wanted);
    // The index counts only if the whole text is a number from 0 to `position`. With three belts,
    // "1" inserts before the second, while "2x", "-1" and "7" fall back to the end without a
    // message.
    if (!index_text.empty() && parsed.ec == std::errc() &&
        parsed.ptr == index_text.data() + index_text.size() && wanted >= 0 && wanted <= position)
        position = wanted;
    // Removed before the insertion, because the position was worked out for the list without it;
    // the index that edit_belt() entered thus puts the belt back in its old place.
    if (editing_row >= 0) delete listbox_belts->takeItem(editing_row);
    editing_row = -1;
    listbox_belts->insertItem(static_cast<int>(position),
                              QString::fromStdString(format_belt_line(belt)));
    recolour_belts();
    // A belt that passed may still bring a remark with a colour of its own. It is shown before
    // visualize(), so an error found there replaces it.
    show_comment_coloured(commentline, QString::fromStdString(message.text),
                          QColor(QString::fromUtf8(message.colour.data(),
                                                   static_cast<qsizetype>(message.colour.size()))));
    visualize();
}

// Copies the first selected belt, or the first belt when none is selected, into the entry fields.
// The line stays in the list, greyed, until add_belt() replaces it, so a dropped edit loses
// nothing.
void ModelConstructionWindow::edit_belt() {
    if (listbox_belts->count() == 0) return;
    int row = 0;
    for (int r = 0; r < listbox_belts->count(); ++r)
        if (listbox_belts->item(r)->isSelected()) {
            row = r;
            break;
        }
    editing_row = row;
    recolour_belts();
    index_field->setText(QString::number(row));
    // read_belt() collects parameter names as it parses; they are not needed here and must not mix
    // with parameter_names.
    ParameterNames ignored;
    const Value belt = read_belt(listbox_belts->item(row)->text().toStdString(), ignored);
    for (const BeltField& f : BELT_FIELDS) {
        const Value* v = belt.find(f.key);
        // A key the belt lacks gets its starting text, for example "1.0" for h_init, not what was
        // typed for another belt.
        field_of(belt_fields, f.key)->setText(QString::fromStdString(v ? value_text(*v) : f.start));
    }
    uncommon_list->clear();
    // The list was emptied first, so that advanced values of another belt do not slip into this
    // one.
    for (const auto& [key, value] : belt.entries())
        if (is_uncommon_key(key.as_text()))
            uncommon_list->addItem(QString::fromStdString(key.as_text() + " " + value_text(value)));
}

// Removes the first selected belt, or the first belt when none is selected.
void ModelConstructionWindow::remove_belt() {
    if (listbox_belts->count() == 0) return;
    int row = 0;
    for (int r = 0; r < listbox_belts->count(); ++r)
        if (listbox_belts->item(r)->isSelected()) {
            row = r;
            break;
        }
    delete listbox_belts->takeItem(row);
    // Any edit in progress ends, whichever belt was removed, because the stored row might now
    // point to another belt.
    editing_row = -1;
    recolour_belts();
    visualize();
}

// Passes the six texts unparsed to the function of the same name in kv, which enters them in
// dict_info and answers with an error text, empty on success. The qualifier is needed because the
// member hides that function.
void ModelConstructionWindow::add_bundle_entry() {
    BundleEntry entry{text_of(field_of(bundle_fields, "bundle")),
                      text_of(field_of(bundle_fields, "min")),
                      text_of(field_of(bundle_fields, "init")),
                      text_of(field_of(bundle_fields, "max")),
                      text_of(field_of(bundle_fields, "parameter")),
                      text_of(field_of(bundle_fields, "dependency"))};
    const std::string message = kv::add_bundle_entry(dict_info, entry);
    if (!message.empty()) {
        error(QString::fromStdString(message));
        return;
    }
    fill_listbox_bundles();
    visualize();
}

// Rebuilt from dict_info after each change. The lines are also read back: editing and removing
// depend on the header format and on the four blanks before a parameter.
void ModelConstructionWindow::fill_listbox_bundles() {
    listbox_bundles->clear();
    for (const std::string& line : format_bundle_lines(dict_info))
        listbox_bundles->addItem(QString::fromStdString(line));
}

namespace {

// "{variable} ({min} <= {init} <= {max}):" into its four texts.
std::array<std::string, 4> read_bundle_header(const std::string& line) {
    std::array<std::string, 4> parts;
    // The last " (" is taken, so the variable's own text may contain one.
    const size_t open = line.rfind(" (");
    parts[0] = line.substr(0, open);
    std::string range = line.substr(open + 2);
    // Drops the closing "):". From "x (0.5 <= 1 <= 2):" this leaves "0.5 <= 1 <= 2", with
    // separators at 3 and 8, which gives "0.5", "1" and "2".
    if (range.size() >= 2) range.resize(range.size() - 2);
    const size_t first = range.find(" <= ");
    const size_t second = range.find(" <= ", first + 4);
    parts[1] = range.substr(0, first);
    parts[2] = range.substr(first + 4, second - first - 4);
    parts[3] = range.substr(second + 4);
    return parts;
}

// The selected line of the bundle list (the last line when none is selected) and the header
// line of its bundle; (-1, -1) for an empty list.
std::pair<int, int> selected_bundle_rows(const QListWidget* list) {
    const int count = list->count();
    if (count == 0) return {-1, -1};
    // The last line is the default, and the loop lets the lowest selected line win.
    int row = count - 1;
    for (int r = 0; r < count; ++r)
        if (list->item(r)->isSelected()) row = r;
    // Parameter lines are indented by four blanks, so the first line above without them is the
    // header; a selected header is its own.
    int header = row;
    while (header > 0 && list->item(header)->text().startsWith("    ")) --header;
    return {row, header};
}

}  // namespace

// Only fills the entry fields; dict_info does not change until the entry is confirmed with
// add_bundle_entry().
void ModelConstructionWindow::edit_bundle_entry() {
    const auto [row, header] = selected_bundle_rows(listbox_bundles);
    if (row < 0) return;
    const auto h = read_bundle_header(listbox_bundles->item(header)->text().toStdString());
    // All fields are cleared first, so that a selected header leaves the parameter and function
    // fields empty.
    for (const auto& [key, field] : bundle_fields) field->clear();
    field_of(bundle_fields, "bundle")->setText(QString::fromStdString(h[0]));
    field_of(bundle_fields, "min")->setText(QString::fromStdString(h[1]));
    field_of(bundle_fields, "init")->setText(QString::fromStdString(h[2]));
    field_of(bundle_fields, "max")->setText(QString::fromStdString(h[3]));
    if (row != header) {
        // Without its indent, "    h = 2*x" gives the parameter "h" and the function "2*x"; a line
        // without " = " is taken whole as the parameter.
        const std::string line = listbox_bundles->item(row)->text().toStdString().substr(4);
        const size_t eq = line.find(" = ");
        field_of(bundle_fields, "parameter")->setText(QString::fromStdString(line.substr(0, eq)));
        field_of(bundle_fields, "dependency")
            ->setText(QString::fromStdString(eq == std::string::npos ? "" : line.substr(eq + 3)));
    }
}

// A selected header removes the whole bundle with its range, a parameter line only that parameter;
// the bundle then stays, even if it has no parameters left.
void ModelConstructionWindow::remove_bundle_entry() {
    const auto [row, header] = selected_bundle_rows(listbox_bundles);
    if (row < 0) return;
    const Value variable(
        read_bundle_header(listbox_bundles->item(header)->text().toStdString())[0]);
    Value& bundles = dict_info["parameter_bundles"];
    if (row == header) {
        bundles.erase(variable);
        // The range is kept in a separate map and would otherwise outlast its bundle.
        if (Value* domains = dict_info.find("bundle_domains"); domains && domains->is_map())
            domains->erase(variable);
    } else if (Value* parameters = bundles.find(variable); parameters && parameters->is_map()) {
        const std::string line = listbox_bundles->item(row)->text().toStdString().substr(4);
        // The key is the text before " = ", the same part that edit_bundle_entry() shows as the
        // parameter.
        parameters->erase(Value(line.substr(0, line.find(" = "))));
    }
    fill_listbox_bundles();
    visualize();
}

// Collects all general entries in a local record and passes them on only when each one is valid;
// on a bad entry it shows the message, returns false and leaves name and dict_info unchanged.
bool ModelConstructionWindow::read_info() {
    GeneralFields g;
    for (const auto& [key, field] : general_fields) {
        Value v;
        try {
            v = process_entered_string(key, text_of(field));
        } catch (const EmptyEntry&) {
            // An empty field keeps the default of GeneralFields, so clearing a field also clears
            // the property.
            continue;
        } catch (const InvalidEntry&) {
            error(QString("Entry for %1 invalid!").arg(QString::fromStdString(key)));
            return false;
        }
        if (key == "name") g.name = v.as_text();
        if (key == "point_group") g.point_group = v.as_text();
        if (key == "axis") g.axis = v.as_text();
        if (key == "parent_models" || key == "tags")
            for (const Value& item : v.items())
                (key == "tags" ? g.tags : g.parent_models).push_back(value_text(item));
    }
    for (const auto& [key, box] : general_boxes) {
        bool& flag = key == "mol_exclusive"   ? g.mol_exclusive
                     : key == "atom_centered" ? g.atom_centered
                     : key == "chiral"        ? g.chiral
                     : key == "prolate"       ? g.prolate
                                              : g.oblate;
        flag = box->isChecked();
    }
    name = g.name;
    apply_general_fields(dict_info, g);
    return true;
}

// Turns the form into a blueprint, or into nothing when a general entry is invalid; the message is
// then already shown.
std::optional<Blueprint> ModelConstructionWindow::read_full() {
    if (!read_info()) return std::nullopt;
    Blueprint bp = kv::read_full(name, dict_info, belt_lines());
    // Collected anew from the present belts, so that names from removed belts disappear;
    // read_belt() is called here for the names alone.
    parameter_names = {};
    for (const std::string& line : belt_lines()) read_belt(line, parameter_names);
    return bp;
}

// Shows the model as the form now describes it. As read_full() also stores the general entries,
// this brings name and dict_info up to date as well.
void ModelConstructionWindow::visualize() {
    // Stopped before the form is read, so that an invalid or empty model does not leave the old
    // picture running.
    if (host.stop_viewer) host.stop_viewer(canvas);
    const std::optional<Blueprint> bp = read_full();
    if (!bp || bp->belts.items().empty()) return;
    try {
        // The trial build gets a copy, and the viewer receives the blueprint as it was read. The
        // built object is dropped: it serves only to bring out the exceptions of a model that
        // cannot be built.
        Blueprint test = *bp;
        const ModelPrecursor precursor(test);
    } catch (const std::exception& e) {
        error(QString::fromStdString(e.what()));
        return;
    }
    // The host may leave either viewer function unset; the form then works without a picture.
    if (host.start_model_viewer) host.start_model_viewer(canvas, *bp);
}

// Reads and checks the model, adds its words to the shared keywords and files it in the workspace.
// An error at either step returns before anything shared is changed.
void ModelConstructionWindow::save() {
    const std::optional<Blueprint> bp = read_full();
    if (!bp) return;
    SaveResult result = check_model_for_save(*bp);
    if (!result.error.empty()) {
        error(QString::fromStdString(result.error));
        return;
    }
    // From here on the blueprint returned by the check is used, not the one read from the form.
    Blueprint& saved = result.blueprint;
    std::vector<std::string>& words = host.model_keywords;
    // The name, the point group and the tags become search words; those already known are skipped,
    // so repeated saving adds no duplicates.
    std::vector<std::string> new_words{saved.name, value_text(saved.info.at("point_group"))};
    for (const Value& tag : saved.info.at("tags").items()) new_words.push_back(value_text(tag));
    for (const std::string& w : new_words)
        if (std::find(words.begin(), words.end(), w) == words.end()) words.push_back(w);
    std::sort(words.begin(), words.end());
    // Copied now, because the blueprint is moved away in the next step and its name is still
    // needed twice.
    const std::string saved_name = saved.name;
    file_custom_model(host.workspace.dict_blueprints_by_cn, host.workspace.dict_custom_blueprints,
                      std::move(saved));
    // Keeps the colour the comment line has at this moment.
    show_comment_coloured(commentline, QString::fromStdString(saved_name + " saved successfully!"),
                          comment_colour(commentline));
    // Called last, when the library and the keywords already contain the model, so the receiver
    // can look it up.
    if (on_saved) on_saved(saved_name);
}

}  // namespace kv::ui

/*
 * Shows a form for entering carving schemes beside a list of the existing ones. Adding, editing
 * and deleting work on the window's own dict_carving_instructions and keep the list box in step
 * with it, while the host stays unchanged. Only save_and_close passes the edited map and the
 * connectivity words rebuilt from it to the host. The form fields are reached by key through
 * widget_entries, so the constructor has to fill that before anything calls entry().
 */
#include "ui/carving_scheme_window.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <QGridLayout>
#include <QGroupBox>
#include <QPushButton>
#include <QStringListModel>
#include <QVBoxLayout>
#include <algorithm>

#include "record/entry.h"

namespace kv::ui {

namespace {

const QString FIELD_GREYED = QStringLiteral("#cccccc");
constexpr int WINDOW_WIDTH = 540, WINDOW_HEIGHT = 340;
constexpr int FIELD_CHARS = 21;

}  // namespace

CarvingSchemeWindow::CarvingSchemeWindow(WindowHost& host_, QWidget* parent)
    : QWidget(parent, Qt::Window),
      host(host_),
      dict_carving_instructions(host_.workspace.dict_carving_instructions) {
    setWindowTitle("Custom Carving Instructions");
    move(700, 40);
    setStyleSheet("background: white;");
    auto* grid = new QGridLayout(this);
    grid->setSpacing(4);

    auto* parameters = new QGroupBox("parameters");
    auto* fields = new QGridLayout(parameters);
    int index = 0;
    for (const auto& [label, key] : SCHEME_FIELDS) {
        auto* field = new QLineEdit;
        field->setMinimumWidth(FIELD_CHARS * fontMetrics().averageCharWidth());
        // Two label and field pairs share a row of the form, with each label above its field:
        // index 3 puts the label at row 2, column 1 and the field at row 3, column 1. The size is
        // passed because a string view need not end in a null character.
        fields->addWidget(new QLabel(QString::fromUtf8(label.data(), label.size())),
                          (index / 2) * 2, index % 2);
        fields->addWidget(field, (index / 2) * 2 + 1, index % 2);
        // These pointers do not own the fields; the group box does, through its layout, and
        // destroys them with the window.
        widget_entries.emplace_back(std::string(key), field);
        ++index;
    }
    QStringList strategies;
    for (const std::string& s : host.carving_rules.strategies)
        strategies << QString::fromStdString(s);
    auto* completer = new QCompleter(strategies, this);
    // The completer only suggests: text that is not among the strategies can still be typed.
    completer->setCompletionMode(QCompleter::PopupCompletion);
    entry("strategy")->setCompleter(completer);
    connect(entry("strategy"), &QLineEdit::textChanged, this, &CarvingSchemeWindow::toggle_fields);
    grid->addWidget(parameters, 0, 0);

    auto* existing = new QGroupBox("existing schemes");
    auto* existing_layout = new QGridLayout(existing);
    listbox = new QListWidget;
    listbox->setSelectionMode(QAbstractItemView::SingleSelection);
    listbox->setStyleSheet("border: 1px solid #808080;");
    for (const auto& [name, record] : dict_carving_instructions)
        listbox->addItem(QString::fromStdString(name));
    existing_layout->addWidget(listbox, 0, 0, 1, 3);
    // Button labels with their handlers, placed from left to right under the list box, which spans
    // three columns to match.
    const std::pair<const char*, void (CarvingSchemeWindow::*)()> buttons[] = {
        {"add", &CarvingSchemeWindow::add_custom_scheme},
        {"edit", &CarvingSchemeWindow::load_scheme_from_listbox},
        {"delete", &CarvingSchemeWindow::delete_custom_scheme},
    };
    int column = 0;
    for (const auto& [label, slot] : buttons) {
        auto* b = new QPushButton(label);
        connect(b, &QPushButton::clicked, this, slot);
        existing_layout->addWidget(b, 1, column++);
    }
    grid->addWidget(existing, 0, 1);

    auto* bottom = new QGridLayout;
    commentline = new QLabel;
    commentline->setWordWrap(true);
    commentline->setMaximumWidth(450);
    commentline->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // Qt reads a single ampersand in a button text as a shortcut marker, so it is doubled to show
    // one.
    auto* save = new QPushButton("save &&\nclose");
    connect(save, &QPushButton::clicked, this, &CarvingSchemeWindow::save_and_close);
    bottom->addWidget(commentline, 0, 0);
    bottom->addWidget(save, 0, 1);
    grid->addLayout(bottom, 1, 0, 1, 2);
    // Not resizable, and never smaller than its labels and fields need at the font in use.
    const QSize needed = sizeHint();
    // The larger value is taken per dimension: a hint of 600 by 300 gives a window of 600 by 340.
    setFixedSize(std::max(WINDOW_WIDTH, needed.width()), std::max(WINDOW_HEIGHT, needed.height()));
}

// Null for a key that has no field. The callers here use the result unchecked, so SCHEME_FIELDS
// must keep "strategy" and "carving_name".
QLineEdit* CarvingSchemeWindow::entry(std::string_view key) const {
    for (const auto& [k, field] : widget_entries)
        if (k == key) return field;
    return nullptr;
}

// Without a selection this is row 0, so edit and delete then act on the first scheme. An empty
// list has no item at row 0 either, which is why callers check count() first.
int CarvingSchemeWindow::chosen_row() const {
    const auto selected = listbox->selectedItems();
    return selected.isEmpty() ? 0 : listbox->row(selected.front());
}

// Runs on every change of the strategy text, half-typed names included. A disabled field keeps its
// text, and add_custom_scheme still reads it.
void CarvingSchemeWindow::toggle_fields() {
    const std::vector<std::string> ignored =
        get_ignored_keys(host.carving_rules, entry("strategy")->text().toStdString());
    for (const auto& [key, field] : widget_entries) {
        const bool off = std::find(ignored.begin(), ignored.end(), key) != ignored.end();
        field->setEnabled(!off);
        field->setStyleSheet(off ? "color: " + FIELD_GREYED + ";" : "color: black;");
    }
}

void CarvingSchemeWindow::add_custom_scheme() {
    Value entered = Value::map();
    for (const auto& [key, field] : widget_entries) {
        try {
            // An empty field throws EmptyEntry and its key is simply left out of the entered map;
            // an invalid one ends the whole attempt with a message.
            entered.set(Value(key), process_entered_string(key, field->text().toStdString()));
        } catch (const EmptyEntry&) {
        } catch (const InvalidEntry&) {
            show_comment(commentline,
                         QString("Entry for %1 invalid!").arg(QString::fromStdString(key)), true);
            return;
        }
    }
    NewScheme scheme = check_new_scheme(entered, dict_carving_instructions, host.carving_rules);
    if (!scheme.error.empty()) {
        show_comment(commentline, QString::fromStdString(scheme.error), true);
        return;
    }
    // Reached only when every check has passed, so a rejected entry leaves both the map and the
    // list box as they were.
    dict_carving_instructions[scheme.name] = std::move(scheme.record);
    listbox->addItem(QString::fromStdString(scheme.name));
    show_comment(commentline,
                 "Scheme accepted. It will be permanently integrated upon exiting this window via "
                 "save & close.",
                 false);
}

void CarvingSchemeWindow::load_scheme_from_listbox() {
    if (listbox->count() == 0) return;
    const std::string name = listbox->item(chosen_row())->text().toStdString();
    const Value* record = dict_carving_instructions.find(name);
    for (const auto& [key, field] : widget_entries) {
        // Clearing first keeps values of a previously loaded scheme from staying in fields that
        // this record lacks or holds as a false value. Changing the strategy text also triggers
        // toggle_fields, so the greying follows the loaded scheme.
        field->clear();
        const Value* v = record ? record->find(Value(key)) : nullptr;
        if (v && v->truthy()) field->setText(QString::fromStdString(scheme_field_text(*v)));
    }
    // Set after the loop so that the name shown in the list wins over whatever the record gave for
    // this field.
    entry("carving_name")->setText(QString::fromStdString(name));
    if (QCompleter* completer = entry("strategy")->completer()) completer->popup()->hide();
}

void CarvingSchemeWindow::delete_custom_scheme() {
    if (listbox->count() == 0) return;
    const int row = chosen_row();
    const std::string name = listbox->item(row)->text().toStdString();
    // Built-in schemes are refused before anything is touched, so the map and the list box lose a
    // scheme together or not at all.
    if (host.carving_rules.builtin_schemes.contains(name)) {
        show_comment(commentline, "Only custom schemes can be deleted!", true);
        return;
    }
    std::erase_if(dict_carving_instructions.entries,
                  [&](const auto& e) { return e.first == name; });
    // takeItem only detaches the item from the list box and leaves its ownership to the caller,
    // hence the delete.
    delete listbox->takeItem(row);
    show_comment(commentline,
                 "The deleted scheme will be permanently removed upon exiting this window via save "
                 "& close.",
                 false);
}

void CarvingSchemeWindow::save_and_close() {
    // The rebuild is given both the edited map and the workspace's previous one, so it must come
    // before the assignment below; afterwards the two would be equal and removed schemes could no
    // longer be told apart.
    host.connectivity_words =
        rebuild_connectivity_words(host.connectivity_words, dict_carving_instructions,
                                   host.workspace.dict_carving_instructions, host.carving_rules);
    // The map first: the main window takes both over when told the words changed.
    host.workspace.dict_carving_instructions = dict_carving_instructions;
    // The callback is optional, and it is called only once both the words and the map are in
    // place.
    if (host.connectivity_words_changed) host.connectivity_words_changed();
    close();
}

}  // namespace kv::ui

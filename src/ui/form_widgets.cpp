/*
 * Builds the compound widgets that forms are made of: outlined buttons, framed lists, and grids of
 * check boxes, radio buttons and entry fields. The arrays turn row descriptions into widgets and
 * later hand their state back as a map through read. Check and radio arrays take their start state
 * from the owner's settings record, entry fields from the text in their rows. Parallel vectors tie
 * each widget to its key or value, so they must grow together and in the same order. Qt parents
 * own the widgets; the pointers kept here do not.
 */
#include "ui/form_widgets.h"

#include <QButtonGroup>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QVBoxLayout>
#include <algorithm>

#include "record/entry.h"
#include "record/settings.h"
#include "record/warnings.h"
#include "ui/hints.h"

namespace kv::ui {

namespace {

constexpr int FRAME_SPACING = 4;
constexpr int LIST_LINE_PADDING = 6;
constexpr int MIN_LIST_LINES = 2;
constexpr int MIN_LIST_CHARS = 10;

QString colour_rule(const char* selector, const QColor& colour) {
    return QStringLiteral("%1 { background: %2; }").arg(QLatin1String(selector), colour.name());
}

// A list that asks for its given lines and characters but can shrink to a few lines, so that a
// window of fixed size still fits on screens with larger fonts.
class SizedList : public QListWidget {
  public:
    SizedList(QWidget* parent, int lines, int chars)
        : QListWidget(parent), lines_(lines), chars_(chars) {}
    // A count of zero or less falls back to Qt's own size in that direction. Seven lines at a font
    // height of 16 ask for 7 · 18 + 6 = 132 pixels.
    QSize sizeHint() const override {
        const QSize base = QListWidget::sizeHint();
        const int w = chars_ > 0 ? fontMetrics().averageCharWidth() * chars_ : base.width();
        const int h =
            lines_ > 0 ? lines_ * (fontMetrics().height() + 2) + LIST_LINE_PADDING : base.height();
        return {w, h};
    }
    // Ignores the requested size on purpose of shrinking: at a font height of 16 a layout may
    // press the list down to 36 pixels, two lines.
    QSize minimumSizeHint() const override {
        return {fontMetrics().averageCharWidth() * MIN_LIST_CHARS,
                MIN_LIST_LINES * (fontMetrics().height() + 2)};
    }

  private:
    int lines_, chars_;
};

}  // namespace

int char_width(const QWidget* widget, int chars) {
    return widget->fontMetrics().averageCharWidth() * chars;
}

BetterButton::BetterButton(QWidget* parent, const QString& label, std::function<void()> action,
                           int width_chars)
    : QFrame(parent), frame(this) {
    setObjectName(QStringLiteral("better_button_frame"));
    // The outline is the frame's background showing through the one-pixel layout margin. Selecting
    // by object name keeps the rule away from child widgets, which would otherwise inherit it.
    setStyleSheet(QStringLiteral("QFrame#better_button_frame { background: %1; border: none; }")
                      .arg(COLOUR_BUTTON_OUTLINE.name()));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(1, 1, 1, 1);
    layout->setSpacing(0);
    butt = new QPushButton(literal_label(label), this);
    butt->setFlat(true);
    butt->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    butt->setAutoFillBackground(true);
    butt->setStyleSheet(
        QStringLiteral("QPushButton { background: %1; border: none; padding: 2px 6px; }"
                       "QPushButton:pressed { background: #c8c8c8; }"
                       "QPushButton:disabled { color: #a0a0a0; }")
            .arg(COLOUR_BUTTON_FACE.name()));
    if (width_chars > 0) butt->setMinimumWidth(char_width(butt, width_chars));
    // Calling an empty std::function throws, so a button without an action stays unconnected.
    if (action) connect(butt, &QPushButton::clicked, this, [action] { action(); });
    layout->addWidget(butt);
}

ButtonEntry::ButtonEntry(QWidget* parent, const QString& label, std::function<void()> button_action,
                         std::function<void()> field_action, int width_chars)
    : BetterButton(parent, label, std::move(button_action), width_chars) {
    // setStyleSheet replaces the whole sheet, so the base button's rules are read back and
    // extended.
    butt->setStyleSheet(butt->styleSheet() + QStringLiteral("QPushButton { text-align: left; }"));
    auto* face = new QWidget(this);
    face->setAutoFillBackground(true);
    // The face carries the button colour so that label and field look like one piece. The rule
    // reaches child widgets too, which is why the field sets its own white background.
    face->setStyleSheet(colour_rule("QWidget", COLOUR_BUTTON_FACE));
    auto* face_layout = new QHBoxLayout(face);
    face_layout->setContentsMargins(0, 2, 4, 2);
    field = new QLineEdit(face);
    field->setStyleSheet(QStringLiteral("QLineEdit { background: #ffffff; }"));
    field->setFixedWidth(char_width(field, ENTRY_BUTTON_FIELD_CHARS) + 8);
    face_layout->addWidget(field);
    // Relies on BetterButton having installed a QHBoxLayout; another layout type there would make
    // this cast invalid.
    static_cast<QHBoxLayout*>(layout())->addWidget(face);
    if (field_action)
        connect(field, &QLineEdit::returnPressed, this, [field_action] { field_action(); });
}

ButtonArray::ButtonArray(const FormOwner& owner, QWidget* parent,
                         const std::vector<ButtonRow>& rows)
    : QWidget(parent) {
    auto* layout = new QGridLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(FRAME_SPACING);
    int column = 0;
    for (const ButtonRow& row : rows) {
        // The presence of a field action alone decides whether a row becomes a button with an
        // entry field or a plain one. Both go into one grid row with equal stretch.
        BetterButton* button = row.entry_action
                                   ? new ButtonEntry(this, row.label, row.action, row.entry_action)
                                   : new BetterButton(this, row.label, row.action);
        if (!row.hint_key.empty()) give_hint_key(button, owner, row.hint_key);
        layout->addWidget(button, 0, column);
        layout->setColumnStretch(column, 1);
        buttons.push_back(button);
        ++column;
    }
}

FramedListbox::FramedListbox(const FormOwner& owner, QWidget* parent, const std::string& hint_key,
                             SelectionMode mode, bool delete_on_backspace, int height_lines,
                             int width_chars)
    : QFrame(parent), delete_on_backspace_(delete_on_backspace) {
    setObjectName(QStringLiteral("framed_listbox"));
    setStyleSheet(QStringLiteral("QFrame#framed_listbox { border: 1px solid %1; }")
                      .arg(COLOUR_LIST_OUTLINE.name()));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(1, 1, 1, 1);
    listbox = new SizedList(this, height_lines, width_chars);
    listbox->setFrameShape(QFrame::NoFrame);
    listbox->setAttribute(Qt::WA_MacShowFocusRect, false);
    listbox->setStyleSheet(
        QStringLiteral("QListWidget { background: #ffffff; outline: 0; }"
                       "QListWidget::item:selected { background: #cfe3ff; color: #000000; }"));
    // Browse holds one line at a time, Extended takes ranges with Shift and single lines with Ctrl
    // or Command, and Multiple toggles a line with each click.
    switch (mode) {
        case SelectionMode::Browse:
            listbox->setSelectionMode(QAbstractItemView::SingleSelection);
            break;
        case SelectionMode::Extended:
            listbox->setSelectionMode(QAbstractItemView::ExtendedSelection);
            break;
        case SelectionMode::Multiple:
            listbox->setSelectionMode(QAbstractItemView::MultiSelection);
            break;
    }
    layout->addWidget(listbox);
    // Key presses go to the list, not to the frame around it, so the frame has to watch the list
    // to see Backspace.
    listbox->installEventFilter(this);
    if (!hint_key.empty()) give_hint_key(listbox, owner, hint_key);
}

bool FramedListbox::eventFilter(QObject* watched, QEvent* event) {
    if (delete_on_backspace_ && watched == listbox && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Backspace) {
        delete_search_terms(listbox);
        // Returning true ends the event here, so the list does not handle the key as well.
        return true;
    }
    return QFrame::eventFilter(watched, event);
}

// With nothing selected the last line goes, so repeated calls empty the list from the end.
// takeItem hands the item over to the caller, hence the delete.
void delete_search_terms(QListWidget* list) {
    if (list->count() == 0) return;
    const QList<QListWidgetItem*> selected = list->selectedItems();
    if (selected.isEmpty()) {
        delete list->takeItem(list->count() - 1);
        return;
    }
    // Rows are looked up anew for each item, because every removal shifts the lines below it:
    // after removing row 0, the former row 2 is found at row 1.
    for (QListWidgetItem* item : selected) delete list->takeItem(list->row(item));
}

void set_line_colour(QListWidgetItem* item, const QColor& colour) {
    item->setForeground(colour);
}

void paint_it_black(QListWidget* list) {
    for (int i = 0; i < list->count(); ++i) set_line_colour(list->item(i), COLOUR_INFO);
}

// The text colour is itself the record of a line's state, so inactive lines must be painted with
// exactly COLOUR_INACTIVE to be recognised.
bool is_grey(const QListWidgetItem* item) {
    return item->foreground().color() == COLOUR_INACTIVE;
}

std::vector<std::string> list_lines(const QListWidget* list) {
    std::vector<std::string> lines;
    for (int i = 0; i < list->count(); ++i) lines.push_back(list->item(i)->text().toStdString());
    return lines;
}

CheckArray::CheckArray(const FormOwner& owner, QWidget* parent, const std::vector<CheckRow>& rows,
                       int columns)
    : QWidget(parent) {
    auto* layout = new QGridLayout(this);
    layout->setContentsMargins(FRAME_SPACING, FRAME_SPACING, FRAME_SPACING, FRAME_SPACING);
    // Rounds up so that the given number of columns is enough, and the boxes then run down each
    // column. Seven boxes in three columns give (7 + 2) / 3 = 3 per column; index 4 lands in row
    // 1, column 1.
    const int per_column = (static_cast<int>(rows.size()) + columns - 1) / std::max(columns, 1);
    for (size_t i = 0; i < rows.size(); ++i) {
        auto* box = new QCheckBox(literal_label(rows[i].label), this);
        // Without a settings record the boxes start unchecked.
        box->setChecked(owner.dict_input && get_flag(*owner.dict_input, rows[i].key));
        give_hint_key(box, owner, rows[i].key);
        const int index = static_cast<int>(i);
        layout->addWidget(box, index % std::max(per_column, 1), index / std::max(per_column, 1),
                          Qt::AlignLeft | Qt::AlignTop);
        boxes.push_back(box);
        variables.push_back(rows[i].key);
    }
    // The empty row below the boxes takes up spare height, which keeps them together at the top.
    layout->setRowStretch(per_column, 1);
}

// Unchecked boxes are written as false, so the map holds a value for each key and can switch a
// setting off.
Value CheckArray::read() const {
    Value out = Value::map();
    for (size_t i = 0; i < boxes.size(); ++i) out.set(Value(variables[i]), boxes[i]->isChecked());
    return out;
}

RadioArray::RadioArray(const FormOwner& owner, QWidget* parent, const std::string& key,
                       const QString& title, const std::vector<RadioChoice>& choices, int columns)
    : QWidget(parent), key_(key) {
    auto* layout = new QGridLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new QLabel(title, this), 0, 0, 1, std::max(columns, 1));
    // The group makes the buttons exclude one another, and it belongs to this widget.
    auto* group = new QButtonGroup(this);
    const std::string current = owner.dict_input ? get_text(*owner.dict_input, key) : "";
    for (const RadioChoice& choice : choices) {
        auto* button = new QRadioButton(literal_label(choice.label), this);
        group->addButton(button);
        // When the record's text matches none of the choices, no button is checked and read
        // returns an empty map until the user picks one.
        button->setChecked(choice.value == current);
        give_hint_key(button, owner, choice.value);
        const int cols = std::max(columns, 1);
        // Row 0 holds the title, so choices start at row 1. Position 5 in three columns goes to
        // row 2, column 2; positions may leave gaps.
        layout->addWidget(button, 1 + choice.position / cols, choice.position % cols);
        buttons.push_back(button);
        values_.push_back(choice.value);
    }
}

Value RadioArray::read() const {
    Value out = Value::map();
    for (size_t i = 0; i < buttons.size(); ++i)
        if (buttons[i]->isChecked()) out.set(Value(key_), Value(values_[i]));
    return out;
}

EntryArray::EntryArray(const FormOwner& owner, QWidget* parent, const std::vector<EntryRow>& rows,
                       int columns)
    : QWidget(parent), owner_(owner) {
    auto* layout = new QGridLayout(this);
    layout->setContentsMargins(FRAME_SPACING, FRAME_SPACING, FRAME_SPACING, FRAME_SPACING);
    const int cols = std::max(columns, 1);
    for (size_t i = 0; i < rows.size(); ++i) {
        const EntryRow& r = rows[i];
        const int index = static_cast<int>(i);
        // A negative row or column means automatic placement from the index. Rows placed by hand
        // still use up an index, so those after them do not close the gap.
        const int grid_row = r.row >= 0 ? r.row : index / cols;
        const int grid_column = r.column >= 0 ? r.column : index % cols;
        auto* label = new QLabel(r.label, this);
        QLineEdit* field = nullptr;
        if (!r.combo.isEmpty()) {
            auto* combo = new ImprovedCombobox(owner, this, r.combo, ImprovedCombobox::Kind::Prefix,
                                               r.width_chars);
            comboxes.push_back(combo);
            // A combobox is kept as a QLineEdit, so start text, hints and reading work the same
            // for both kinds of field.
            field = combo;
        } else {
            field = new QLineEdit(this);
            field->setFixedWidth(char_width(field, r.width_chars) + 8);
        }
        field->setText(r.start_text);
        give_hint_key(field, owner, r.key);
        // Each entry takes two grid rows, the label above its field: entry row 2 uses grid rows 4
        // and 5.
        layout->addWidget(label, 2 * grid_row, grid_column, 1, r.span, Qt::AlignLeft);
        layout->addWidget(field, 2 * grid_row + 1, grid_column, 1, r.span, Qt::AlignLeft);
        field->setContentsMargins(r.pad_x, 0, r.pad_x, r.pad_y);
        fields.push_back(field);
        labels.push_back(label);
        entrystuff.push_back(r.key);
    }
}

// Returns null for an unknown key, so callers that cannot be sure of the key must check.
QLineEdit* EntryArray::field(const std::string& key) const {
    for (size_t i = 0; i < entrystuff.size(); ++i)
        if (entrystuff[i] == key) return fields[i];
    return nullptr;
}

// An empty field leaves its key out of the map, unlike a check box, which always gives a value.
// The first entry that cannot be processed stops the reading: its message goes to the comment
// line, RunFailure is thrown and the values gathered so far are dropped.
Value EntryArray::read() const {
    Value out = Value::map();
    for (size_t i = 0; i < fields.size(); ++i) {
        const std::string& key = entrystuff[i];
        try {
            out.set(Value(key), process_entered_string(key, fields[i]->text().toStdString()));
        } catch (const EmptyEntry&) {
        } catch (const std::runtime_error&) {
            const std::string message = "Entry for " + key + " invalid!";
            show_comment(owner_.commentline, QString::fromStdString(message), true);
            throw RunFailure(message);
        }
    }
    return out;
}

// The frames exist after construction but are placed only by display, so a form can fill them in
// between. The grid becomes the layout of outer, which must not have one already, as Qt accepts
// one layout per widget.
FrameArray::FrameArray(QWidget* outer, std::vector<FrameRow> rows, std::vector<int> row_weights,
                       std::vector<int> column_weights)
    : outer_(outer),
      grid_(new QGridLayout(outer)),
      rows_(std::move(rows)),
      row_weights_(std::move(row_weights)),
      column_weights_(std::move(column_weights)) {
    for (const FrameRow& row : rows_) {
        QWidget* frame = nullptr;
        if (row.untitled) {
            frame = new QFrame(outer_);
        } else {
            auto* box = new QGroupBox(literal_label(row.title), outer_);
            frame = box;
        }
        frames_.push_back(frame);
    }
}

void FrameArray::display() {
    grid_->setSpacing(FRAME_SPACING);
    grid_->setContentsMargins(FRAME_SPACING, FRAME_SPACING, FRAME_SPACING, FRAME_SPACING);
    // frames_ was filled in the order of rows_, so one index serves both.
    for (size_t i = 0; i < rows_.size(); ++i) {
        const FrameRow& r = rows_[i];
        grid_->addWidget(frames_[i], r.row, r.column, r.row_span, r.column_span, r.sticky);
    }
    // A weight's place in the list is its grid row; rows beyond the list keep Qt's default stretch
    // of 0.
    for (size_t i = 0; i < row_weights_.size(); ++i)
        grid_->setRowStretch(static_cast<int>(i), row_weights_[i]);
    for (size_t i = 0; i < column_weights_.size(); ++i)
        grid_->setColumnStretch(static_cast<int>(i), column_weights_[i]);
}

}  // namespace kv::ui

// The kit the windows are built from: flat grey-framed buttons (alone, with an inner field, in
// rows), framed lists, rows of check boxes, radio groups, grids of labelled fields and the grid of
// titled panels; each widget shows the hint of its key in the owner's comment line. Reading a
// group gives the settings it stands for as a record map.
#pragma once

#include <QCheckBox>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QString>
#include <functional>
#include <string>
#include <vector>

#include "record/value.h"
#include "ui/form_owner.h"
#include "ui/improved_combobox.h"

namespace kv::ui {

inline const QColor COLOUR_BUTTON_FACE{0xe0, 0xe0, 0xe0};
inline const QColor COLOUR_BUTTON_OUTLINE{0xa0, 0xa0, 0xa0};
inline const QColor COLOUR_LIST_OUTLINE{0x80, 0x80, 0x80};
inline constexpr int ENTRY_BUTTON_FIELD_CHARS = 6;

// Width in pixels of `chars` average characters of the widget's font.
int char_width(const QWidget* widget, int chars);

// A flat button with a light grey face inside a frame one pixel wider on every side.
class BetterButton : public QFrame {
    Q_OBJECT
  public:
    BetterButton(QWidget* parent, const QString& label, std::function<void()> action,
                 int width_chars = 0);
    QPushButton* butt;
    QFrame* frame;  // this frame, named as the other windows address it
};

// A BetterButton with a left-aligned label and a small field at its right; Return in the field
// runs the field's action.
class ButtonEntry : public BetterButton {
    Q_OBJECT
  public:
    ButtonEntry(QWidget* parent, const QString& label, std::function<void()> button_action,
                std::function<void()> field_action, int width_chars = 0);
    QString read() const { return field->text(); }
    QLineEdit* field;
};

struct ButtonRow {
    ButtonRow(std::string hint, QString text, std::function<void()> on_click,
              std::function<void()> on_field_return = {})
        : hint_key(std::move(hint)),
          label(std::move(text)),
          action(std::move(on_click)),
          entry_action(std::move(on_field_return)) {}
    std::string hint_key;
    QString label;
    std::function<void()> action;
    std::function<void()> entry_action;  // set: the button carries a field
};

// A row of buttons, every column stretching equally; the row widths are what the buttons ask
// for, never more than the row is given.
class ButtonArray : public QWidget {
    Q_OBJECT
  public:
    ButtonArray(const FormOwner& owner, QWidget* parent, const std::vector<ButtonRow>& rows);
    std::vector<BetterButton*> buttons;
};

enum class SelectionMode { Browse, Extended, Multiple };

// A flat list without focus highlight in a frame with a one-pixel grey border.
class FramedListbox : public QFrame {
    Q_OBJECT
  public:
    FramedListbox(const FormOwner& owner, QWidget* parent, const std::string& hint_key,
                  SelectionMode mode = SelectionMode::Browse, bool delete_on_backspace = false,
                  int height_lines = 0, int width_chars = 0);
    QListWidget* listbox;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    bool delete_on_backspace_;
};

// Removes the selected lines, or the last line when none is selected.
void delete_search_terms(QListWidget* list);
// Paints every line black.
void paint_it_black(QListWidget* list);
// Lines of a list as text, in order.
std::vector<std::string> list_lines(const QListWidget* list);
// Whether a line is shown grey (inactive).
bool is_grey(const QListWidgetItem* item);
void set_line_colour(QListWidgetItem* item, const QColor& colour);

struct CheckRow {
    std::string key;
    QString label;
};

// Check boxes in columns; each starts ticked when the owner's record holds a true value for it.
class CheckArray : public QWidget {
    Q_OBJECT
  public:
    CheckArray(const FormOwner& owner, QWidget* parent, const std::vector<CheckRow>& rows,
               int columns = 1);
    Value read() const;
    std::vector<QCheckBox*> boxes;
    std::vector<std::string> variables;
};

struct RadioChoice {
    std::string value;
    QString label;
    int position = 0;
};

// A titled group of radio buttons for one setting; the button of the current value starts on.
class RadioArray : public QWidget {
    Q_OBJECT
  public:
    RadioArray(const FormOwner& owner, QWidget* parent, const std::string& key,
               const QString& title, const std::vector<RadioChoice>& choices, int columns = 1);
    Value read() const;
    std::vector<QRadioButton*> buttons;

  private:
    std::string key_;
    std::vector<std::string> values_;
};

struct EntryRow {
    EntryRow(std::string setting, QString text, QString start = {})
        : key(std::move(setting)), label(std::move(text)), start_text(std::move(start)) {}
    std::string key;
    QString label;
    QString start_text;
    int width_chars = 12;
    int row = -1;  // -1: next place of the grid
    int column = -1;
    int span = 1;
    int pad_x = 0;
    int pad_y = 0;
    QStringList combo;  // set: the field is a prefix suggestion box of these words
};

// Labelled fields on a grid, label above field. Reading converts every non-empty field by its
// key; an invalid one shows "Entry for {key} invalid!" in red and raises RunFailure.
class EntryArray : public QWidget {
    Q_OBJECT
  public:
    EntryArray(const FormOwner& owner, QWidget* parent, const std::vector<EntryRow>& rows,
               int columns = 2);
    Value read() const;
    QLineEdit* field(const std::string& key) const;
    std::vector<QLineEdit*> fields;
    std::vector<ImprovedCombobox*> comboxes;
    std::vector<QLabel*> labels;
    std::vector<std::string> entrystuff;  // the keys, parallel to fields

  private:
    FormOwner owner_;
};

struct FrameRow {
    FrameRow(QString text, int r, int c, int r_span = 1, int c_span = 1, bool no_title = false)
        : title(std::move(text)),
          row(r),
          column(c),
          row_span(r_span),
          column_span(c_span),
          untitled(no_title) {}
    QString title;  // empty with untitled set: a plain frame
    int row = 0;
    int column = 0;
    int row_span = 1;
    int column_span = 1;
    bool untitled = false;
    Qt::Alignment sticky = {};  // empty: stretch in all directions
};

// Titled panels placed on the outer widget's grid.
class FrameArray {
  public:
    FrameArray(QWidget* outer, std::vector<FrameRow> rows, std::vector<int> row_weights,
               std::vector<int> column_weights);
    QWidget* operator[](size_t index) const { return frames_[index]; }
    size_t size() const { return frames_.size(); }
    void display();
    QGridLayout* grid() const { return grid_; }

  private:
    QWidget* outer_;
    QGridLayout* grid_;
    std::vector<FrameRow> rows_;
    std::vector<QWidget*> frames_;
    std::vector<int> row_weights_, column_weights_;
};

}  // namespace kv::ui

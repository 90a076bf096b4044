// Suggestion box: an entry field with its own pop-up list in a frameless top-level window right
// under the field. Every change of the text refilters the box's words (containing the text, or
// starting with it capitalised; a prefix box offers all words); Down moves into the list, Up at
// its top returns to the field, Return or a click takes a word. A prefix box takes a word as its
// text; a general box hands the text to its owner and empties itself unless the owner refused.
#pragma once

#include <QLineEdit>
#include <QListWidget>
#include <QString>
#include <QStringList>
#include <functional>

#include "ui/form_owner.h"

namespace kv::ui {

inline constexpr int POPUP_ROW_HEIGHT = 16;
inline constexpr int POPUP_PADDING = 4;
inline constexpr int POPUP_MAX_HEIGHT = 132;

class ImprovedCombobox : public QLineEdit {
    Q_OBJECT
  public:
    enum class Kind { Prefix, General };

    ImprovedCombobox(const FormOwner& owner, QWidget* parent, QStringList words, Kind kind,
                     int width_chars);
    ~ImprovedCombobox() override;

    // Receives the taken text of a general box; false means the entry was refused and the text
    // stays in the field.
    std::function<bool(const QString&)> on_entry;

    Kind kind() const { return kind_; }
    const QStringList& words() const { return words_; }
    void set_words(QStringList words);
    QListWidget* popup_list() const { return list_; }
    QWidget* popup_window() const { return popup_; }
    bool popup_visible() const;
    void close_popup();
    // The suggestions for a text, in word order.
    QStringList suggestions_for(const QString& text) const;

  protected:
    void keyPressEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void refresh(const QString& text);
    void show_suggestions(const QStringList& suggestions);
    void take(const QString& text);
    void return_to_field();

    FormOwner owner_;
    QStringList words_;
    Kind kind_;
    QWidget* popup_;
    QListWidget* list_;
};

}  // namespace kv::ui

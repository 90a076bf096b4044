/*
 * Pairs a line edit with a pop-up list that lives in its own window. Each text change runs
 * refresh, which filters the words and shows or hides the list, while Down fills the list and
 * moves the focus into it. From there the event filter handles the list's keys and clicks, and a
 * chosen word ends in take, which returns the focus to the field. The pop-up has no parent, so
 * this class hides it with the field and deletes it itself.
 */
#include "ui/improved_combobox.h"

#include <QApplication>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

#include "ui/hints.h"

namespace kv::ui {

namespace {

constexpr int FIELD_PADDING = 8;
constexpr int MIN_FIELD_CHARS = 4;

}  // namespace

ImprovedCombobox::ImprovedCombobox(const FormOwner& owner, QWidget* parent, QStringList words,
                                   Kind kind, int width_chars)
    : QLineEdit(parent),
      owner_(owner),
      words_(std::move(words)),
      kind_(kind),
      width_chars_(width_chars) {
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // A top-level window of its own, so the list may reach beyond the owner's frame.
    popup_ = new QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint);
    // Showing the list must not take the focus, or typing would stop after the first letter.
    popup_->setAttribute(Qt::WA_ShowWithoutActivating);
    auto* layout = new QVBoxLayout(popup_);
    layout->setContentsMargins(0, 0, 0, 0);
    list_ = new QListWidget(popup_);
    list_->setStyleSheet(QStringLiteral("QListWidget { background: #ffffff; }"));
    // Lets the list shrink to a one-row pop-up, which is only 16 + 4 = 20 pixels high.
    list_->setMinimumSize(1, 1);
    layout->addWidget(list_);
    list_->installEventFilter(this);
    // Keys arrive at the list itself but mouse events at its viewport, so both need the filter.
    list_->viewport()->installEventFilter(this);
    connect(this, &QLineEdit::textChanged, this, &ImprovedCombobox::refresh);
    connect(list_, &QListWidget::currentRowChanged, this, [this](int row) {
        // Clearing the list reports row -1, for which there is no item to read.
        if (row < 0 || row >= list_->count()) return;
        show_hint(owner_.commentline, prefix_comment(list_->item(row)->text().toStdString()));
    });
}

ImprovedCombobox::~ImprovedCombobox() {
    // The pop-up's focus leaving during its deletion must not reach a comment line that may
    // already be gone.
    list_->removeEventFilter(this);
    list_->viewport()->removeEventFilter(this);
    // Deletes the list and the layout too, as both are children of the pop-up.
    delete popup_;
}

QSize ImprovedCombobox::sizeHint() const {
    return {fontMetrics().averageCharWidth() * width_chars_ + FIELD_PADDING,
            QLineEdit::sizeHint().height()};
}

QSize ImprovedCombobox::minimumSizeHint() const {
    return {
        fontMetrics().averageCharWidth() * std::min(width_chars_, MIN_FIELD_CHARS) + FIELD_PADDING,
        QLineEdit::minimumSizeHint().height()};
}

// An open list keeps its old rows; the new words count from the next text change or Down key.
void ImprovedCombobox::set_words(QStringList words) {
    words_ = std::move(words);
}

bool ImprovedCombobox::popup_visible() const {
    return popup_->isVisible();
}

void ImprovedCombobox::close_popup() {
    popup_->hide();
}

QStringList ImprovedCombobox::suggestions_for(const QString& text) const {
    if (kind_ == Kind::Prefix) return words_;
    QString capitalised = text;
    // Typing "ox" thus finds "dioxide" through the contained text and "Oxide" through the
    // capitalised start.
    if (!capitalised.isEmpty()) capitalised[0] = capitalised[0].toUpper();
    QStringList out;
    for (const QString& w : words_)
        if (w.contains(text) || w.startsWith(capitalised)) out.push_back(w);
    return out;
}

void ImprovedCombobox::refresh(const QString& text) {
    if (text.isEmpty()) {
        close_popup();
        return;
    }
    show_suggestions(suggestions_for(text));
}

void ImprovedCombobox::show_suggestions(const QStringList& suggestions) {
    list_->clear();
    list_->addItems(suggestions);
    // Text set while the field is hidden must not open a list, as it would float without a field.
    if (suggestions.isEmpty() || !isVisible()) {
        close_popup();
        return;
    }
    const int n = static_cast<int>(suggestions.size());
    // Three words give 52 pixels; eight give exactly the limit of 132, and from nine on the list
    // scrolls.
    const int height = std::min(POPUP_ROW_HEIGHT * n + POPUP_PADDING, POPUP_MAX_HEIGHT);
    popup_->move(mapToGlobal(QPoint(0, this->height())));
    popup_->setFixedSize(width() - 1, height);
    popup_->show();
    popup_->raise();
}

void ImprovedCombobox::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Down) {
        show_suggestions(text().isEmpty() ? words_ : suggestions_for(text()));
        // With no suggestions the pop-up stays closed, and the focus must then remain in the
        // field.
        if (popup_visible()) {
            popup_->activateWindow();
            list_->setFocus(Qt::OtherFocusReason);
            list_->setCurrentRow(0);
        }
        return;
    }
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        take(text());
        return;
    }
    QLineEdit::keyPressEvent(event);
}

void ImprovedCombobox::focusOutEvent(QFocusEvent* event) {
    QLineEdit::focusOutEvent(event);
    // The new focus is known only once the change is complete.
    QPointer<ImprovedCombobox> self(this);
    QTimer::singleShot(0, this, [self] {
        if (!self) return;
        QWidget* now = QApplication::focusWidget();
        // Switching to another program leaves neither an active window nor a focus widget, and the
        // list then stays open.
        const bool left_program = QApplication::activeWindow() == nullptr && now == nullptr;
        if (now == self || now == self->list_ || left_program) return;
        self->close_popup();
    });
}

void ImprovedCombobox::hideEvent(QHideEvent* event) {
    // The pop-up is a separate window, so hiding the field would otherwise leave it on screen.
    close_popup();
    QLineEdit::hideEvent(event);
}

bool ImprovedCombobox::eventFilter(QObject* watched, QEvent* event) {
    if (watched == list_ && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Up) {
            const bool at_top = list_->currentRow() == 0 && text().isEmpty();
            if (list_->count() == 0 || at_top) {
                return_to_field();
                return true;
            }
        } else if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            // A lone suggestion is taken even when it isn't selected; among several, only a
            // selected one counts.
            if (list_->count() == 1) {
                take(list_->item(0)->text());
            } else if (list_->currentItem() && list_->currentItem()->isSelected()) {
                take(list_->currentItem()->text());
            } else {
                return_to_field();
            }
            return true;
        }
    } else if (watched == list_ && event->type() == QEvent::FocusOut) {
        end_hint(owner_.commentline);
    } else if (watched == list_->viewport() && event->type() == QEvent::MouseButtonRelease) {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        if (QListWidgetItem* item = list_->itemAt(mouse->position().toPoint())) {
            list_->setCurrentItem(item);
            // The item's text is a copy, so it survives the list being rebuilt when take changes
            // the field.
            take(item->text());
            return true;
        }
    }
    return QLineEdit::eventFilter(watched, event);
}

void ImprovedCombobox::take(const QString& taken) {
    if (kind_ == Kind::Prefix) {
        // Setting the text can reopen the list through refresh, so the closing in return_to_field
        // has to come afterwards.
        setText(taken);
    } else {
        // An empty search text never reaches the panel.
        if (taken.isEmpty()) {
            return_to_field();
            return;
        }
        // Without a callback the entry counts as accepted; calling an empty std::function would
        // throw.
        const bool accepted = !on_entry || on_entry(taken);
        if (accepted) clear();
    }
    return_to_field();
}

void ImprovedCombobox::return_to_field() {
    close_popup();
    activateWindow();
    setFocus(Qt::OtherFocusReason);
    setCursorPosition(static_cast<int>(text().size()));
}

}  // namespace kv::ui

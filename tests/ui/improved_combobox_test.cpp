/*
 * Exercises a line edit with a suggestion pop-up by sending real key and mouse events to a shown,
 * active window, then checks the small form widgets around it. The combobox tests read the pop-up
 * list, the keyboard focus, the field text and the words handed to the entry callback, because one
 * key press may change all four. The form tests share the owner's comment line: hints, messages
 * and refused entries all write there, so the order of the events decides which text is left.
 */
#include "ui/improved_combobox.h"

#include <gtest/gtest.h>

#include <QTest>

#include "record/warnings.h"
#include "ui/form_widgets.h"
#include "ui/hints.h"
#include "ui_test_support.h"

namespace kv::ui {
namespace {

using testing::TestOwner;

// The callback captures this fixture's address, so the fixture must stay where it was built. The
// plain line edit is a child of the test window and is deleted with it, hence the raw pointer.
struct BoxFixture {
    TestOwner t;
    ImprovedCombobox* box;
    QLineEdit* other;
    QStringList taken;

    explicit BoxFixture(ImprovedCombobox::Kind kind) {
        box = new ImprovedCombobox(t.owner, t.window.get(), {"and", "or", "not", "Fe", "Fm"}, kind,
                                   10);
        other = new QLineEdit(t.window.get());
        other->move(0, 60);
        box->on_entry = [this](const QString& text) {
            taken.push_back(text);
            return true;
        };
        // Qt reports a focus widget only while one of the application's windows is active, so
        // activation is awaited before the box asks for focus.
        t.window->show();
        t.window->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(t.window.get()));
        box->setFocus();
    }
};

TEST(ImprovedCombobox, SuggestionsFollowTheText) {
    BoxFixture f(ImprovedCombobox::Kind::General);
    EXPECT_EQ(f.box->suggestions_for("fe"), QStringList{"Fe"});
    // Matching ignores case and looks inside the word: "o" finds "or" at its start and "not" in
    // its middle, in the order of the word list.
    EXPECT_EQ(f.box->suggestions_for("o"), (QStringList{"or", "not"}));
    QTest::keyClicks(f.box, "F");
    EXPECT_TRUE(f.box->popup_visible());
    // Of the five words only "Fe" and "Fm" contain an f, which gives the two rows used in the
    // height check below.
    EXPECT_EQ(f.box->popup_list()->count(), 2);
    // The pop-up sits right under the field and is one pixel narrower.
    EXPECT_EQ(f.box->popup_window()->width(), f.box->width() - 1);
    EXPECT_EQ(f.box->popup_window()->height(), 2 * POPUP_ROW_HEIGHT + POPUP_PADDING);
    EXPECT_EQ(f.box->popup_window()->geometry().topLeft(),
              f.box->mapToGlobal(QPoint(0, f.box->height())));
    f.box->clear();
    EXPECT_FALSE(f.box->popup_visible());
    ImprovedCombobox prefix(f.t.owner, f.t.window.get(), {"and", "or"},
                            ImprovedCombobox::Kind::Prefix, 6);
    // A prefix box with no match offers its whole list instead of an empty pop-up.
    EXPECT_EQ(prefix.suggestions_for("zz"), (QStringList{"and", "or"}));
}

TEST(ImprovedCombobox, DownUpAndReturnMoveFocusAsTheRulesSay) {
    BoxFixture f(ImprovedCombobox::Kind::General);
    QTest::keyClick(f.box, Qt::Key_Down);
    ASSERT_TRUE(f.box->popup_visible());
    EXPECT_EQ(f.box->popup_list()->count(), 5);  // an empty box lists every word
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return QApplication::focusWidget() == f.box->popup_list(); }));
    EXPECT_EQ(f.box->popup_list()->currentRow(), 0);
    // Selecting a word shows its comment; the list losing the focus empties the line.
    EXPECT_EQ(f.t.comment().toStdString(),
              "Every criterion marked with 'and' needs to be met for a given candidate item to be "
              "valid.");
    // Up on row 0 has no row above to go to, so it closes the pop-up and hands the focus back to
    // the field.
    QTest::keyClick(f.box->popup_list(), Qt::Key_Up);
    EXPECT_FALSE(f.box->popup_visible());
    EXPECT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == f.box; }));
    EXPECT_EQ(f.t.comment(), "");

    // The first Down opens the list on row 0, "and"; the second moves to row 1, so Return takes
    // "or" and the field is emptied.
    QTest::keyClick(f.box, Qt::Key_Down);
    QTest::keyClick(f.box->popup_list(), Qt::Key_Down);
    QTest::keyClick(f.box->popup_list(), Qt::Key_Return);
    EXPECT_EQ(f.taken, QStringList{"or"});
    EXPECT_EQ(f.box->text(), "");
    EXPECT_FALSE(f.box->popup_visible());
    EXPECT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == f.box; }));

    // One suggestion is taken by Return whatever is selected.
    QTest::keyClicks(f.box, "Fm");
    QTest::keyClick(f.box, Qt::Key_Down);
    f.box->popup_list()->clearSelection();
    QTest::keyClick(f.box->popup_list(), Qt::Key_Return);
    EXPECT_EQ(f.taken.back(), "Fm");
}

TEST(ImprovedCombobox, ClickTakesTheRowAndPrefixBoxKeepsTheWord) {
    BoxFixture f(ImprovedCombobox::Kind::Prefix);
    QTest::keyClick(f.box, Qt::Key_Down);
    QListWidget* list = f.box->popup_list();
    // visualItemRect answers in viewport coordinates, so the click has to go to the viewport and
    // not to the list itself.
    const QRect row = list->visualItemRect(list->item(2));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, row.center());
    EXPECT_EQ(f.box->text(), "not");
    // A prefix box puts the chosen word in its own field and does not pass it to on_entry, unlike
    // the general kind.
    EXPECT_TRUE(f.taken.isEmpty());
    EXPECT_FALSE(f.box->popup_visible());
}

TEST(ImprovedCombobox, FocusLeavingForAnotherWidgetClosesThePopup) {
    BoxFixture f(ImprovedCombobox::Kind::General);
    QTest::keyClicks(f.box, "o");
    ASSERT_TRUE(f.box->popup_visible());
    f.other->setFocus();
    // The short wait lets the event loop deliver whatever the focus change has queued before the
    // pop-up is checked.
    QTest::qWait(20);
    EXPECT_FALSE(f.box->popup_visible());
}

TEST(FormWidgets, AmpersandIsShownAsWritten) {
    TestOwner t;
    BetterButton button(t.window.get(), "save & close", nullptr);
    // Qt takes a single ampersand in a button text as a shortcut marker, so a literal one must be
    // doubled.
    EXPECT_EQ(button.butt->text(), "save && close");
    // No mnemonic: the rendered text keeps the ampersand.
    EXPECT_EQ(QKeySequence::mnemonic(button.butt->text()), QKeySequence());
}

TEST(FormWidgets, HintsFollowShowComments) {
    TestOwner t;
    auto* field = new QLineEdit(t.window.get());
    give_hint(field, t.owner, "a hint");
    // sendEvent delivers at once and does not take ownership, so events on the stack can be sent
    // repeatedly.
    QEvent enter(QEvent::Enter), leave(QEvent::Leave);
    QApplication::sendEvent(field, &enter);
    EXPECT_EQ(t.comment(), "a hint");
    QApplication::sendEvent(field, &leave);
    EXPECT_EQ(t.comment(), "");
    // With comments switched off, entering leaves the line alone, but leaving still clears it.
    t.dict_input.set("show_comments", false);
    t.commentline->setText("kept");
    QApplication::sendEvent(field, &enter);
    EXPECT_EQ(t.comment(), "kept");
    QApplication::sendEvent(field, &leave);
    EXPECT_EQ(t.comment(), "");
}

TEST(FormWidgets, TheLastMessageComesBackWhenAHintGoes) {
    TestOwner t;
    auto* field = new QLineEdit(t.window.get());
    give_hint(field, t.owner, "a hint");
    show_comment(t.commentline, "Entry for d_max invalid!", true);
    QEvent enter(QEvent::Enter), leave(QEvent::Leave);
    QApplication::sendEvent(field, &enter);
    EXPECT_EQ(t.comment(), "a hint");
    EXPECT_FALSE(t.comment_is_red());
    QApplication::sendEvent(field, &leave);
    EXPECT_EQ(t.comment(), "Entry for d_max invalid!");
    EXPECT_TRUE(t.comment_is_red());
}

TEST(FormWidgets, EntryArrayReadsAndRefusesInvalidFields) {
    TestOwner t;
    EntryArray fields(
        t.owner, t.window.get(),
        {{"d_min", "d_min:", "0.1"}, {"d_max", "d_max:", ""}, {"cn_max", "CN:", "x"}});
    EXPECT_THROW(fields.read(), RunFailure);
    EXPECT_EQ(t.comment(), "Entry for cn_max invalid!");
    // Disabling a field does not drop it from the result: 12 is still read. The blank d_max is
    // what gets left out, without an error.
    fields.fields[2]->setText("12");
    fields.fields[2]->setEnabled(false);
    EXPECT_EQ(to_text(fields.read()), "{'d_min': 0.1, 'cn_max': 12}");
}

}  // namespace
}  // namespace kv::ui

// The one QApplication of the UI tests (offscreen platform) and a comment line owner.
#pragma once

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <memory>

#include "record/settings.h"
#include "ui/form_owner.h"

namespace kv::ui::testing {

// The application made by the tests' main().
inline QApplication& test_app() {
    return *qApp;
}

// A button of a window by its object name ("run", "settings", "cancel", "add_custom_model").
inline QPushButton* named_button(const QWidget& window, const char* name) {
    return window.findChild<QPushButton*>(QString::fromLatin1(name));
}

// A window with a settings record and a comment line, as the form widgets expect of their owner.
struct TestOwner {
    Value dict_input = create_dict_input();
    std::unique_ptr<QWidget> window;
    QLabel* commentline = nullptr;
    FormOwner owner;

    TestOwner() {
        test_app();
        window = std::make_unique<QWidget>();
        commentline = new QLabel(window.get());
        owner = FormOwner{&dict_input, commentline, nullptr};
    }
    QString comment() const { return commentline->text(); }
    bool comment_is_red() const { return commentline->styleSheet().contains("#ff0000"); }
};

}  // namespace kv::ui::testing

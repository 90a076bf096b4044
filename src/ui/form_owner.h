// What every form widget needs from the window that holds it: the settings record it reads
// start values and options from, the comment line its messages and hints go to, and (main
// window only) the carving scheme map the connectivity panel resolves "$" words against.
#pragma once

#include <QColor>
#include <QLabel>
#include <QString>

#include "record/value.h"

namespace kv::ui {

inline const QColor COLOUR_ERROR{0xff, 0x00, 0x00};
inline const QColor COLOUR_INFO{0x00, 0x00, 0x00};
inline const QColor COLOUR_INACTIVE{0xbb, 0xbb, 0xbb};

struct FormOwner {
    Value* dict_input = nullptr;
    QLabel* commentline = nullptr;
    const Value* dict_carving_instructions = nullptr;
};

// Writes a message into the owner's comment line: red for errors, black for everything else.
// The line keeps it as its standing message.
void show_comment(const FormOwner& owner, const QString& text, bool error = false);
// A hint covers the standing message while the pointer rests on a widget; when the pointer
// leaves, the standing message (a run's summary, an error) is shown again, so moving the mouse
// never loses it.
void show_hint(QLabel* commentline, const QString& text);
void end_hint(QLabel* commentline);
// Sets the line's text and colour and keeps them as the standing message.
void set_standing_message(QLabel* commentline, const QString& text, const QColor& colour);
// Qt reads "&" in button, box and frame titles as a mnemonic marker; labels are shown as written.
QString literal_label(const QString& text);

}  // namespace kv::ui

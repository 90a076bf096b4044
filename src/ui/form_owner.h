// What every form widget needs from the window that holds it: the settings record it reads
// start values and options from, the comment line its messages and hints go to, and (main
// window only) the carving scheme map the connectivity panel resolves "$" words against. Also
// the one way every window writes its comment line, and the colours of messages and list lines.
#pragma once

#include <QColor>
#include <QLabel>
#include <QString>

#include "record/value.h"

namespace kv::ui {

// Messages: red for errors, black for information. List lines: black active, grey inactive
// (ignored, blocked, without a matching model).
inline const QColor COLOUR_ERROR{0xff, 0x00, 0x00};
inline const QColor COLOUR_INFO{0x00, 0x00, 0x00};
inline const QColor COLOUR_INACTIVE{0xbb, 0xbb, 0xbb};

struct FormOwner {
    Value* dict_input = nullptr;
    QLabel* commentline = nullptr;
    const Value* dict_carving_instructions = nullptr;
};

// Writes a message into a comment line (none: nothing happens): red for errors, black for
// everything else. The line keeps it as its standing message.
void show_comment(QLabel* commentline, const QString& text, bool error = false);
// The same in a colour of the caller's (a form's warning colour, or the line's own).
void show_comment_coloured(QLabel* commentline, const QString& text, const QColor& colour);
// The colour of the line's standing message (black before the first).
QColor comment_colour(const QLabel* commentline);
// A hint covers the standing message while the pointer rests on a widget; when the pointer
// leaves, the standing message (a run's summary, an error) is shown again, so moving the mouse
// never loses it.
void show_hint(QLabel* commentline, const QString& text);
void end_hint(QLabel* commentline);
// Qt reads "&" in button, box and frame titles as a mnemonic marker; labels are shown as written.
QString literal_label(const QString& text);

}  // namespace kv::ui

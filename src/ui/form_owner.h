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
void show_comment(const FormOwner& owner, const QString& text, bool error = false);
// Qt reads "&" in button, box and frame titles as a mnemonic marker; labels are shown as written.
QString literal_label(const QString& text);

}  // namespace kv::ui

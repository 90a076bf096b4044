// The program's window icon (a ring of six yellow hexagons), read from the resource compiled
// into the program: no icon file is written or removed in the working directory.
#pragma once

#include <QIcon>

namespace kv::ui {

QIcon load_window_icon();

}  // namespace kv::ui

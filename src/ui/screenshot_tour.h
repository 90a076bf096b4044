// A scripted walk through the main window for review images: enter criteria, open a suggestion
// pop-up, preview, run (caught while in progress), select a result, and save a PNG of the window
// at each state into a folder; then the program quits. Started by the desktop program when
// KESTROVAN_SCREENSHOT_DIR is set; not part of normal use.
#pragma once

#include <QString>

#include "ui/main_window.h"

namespace kv::ui {

void start_screenshot_tour(MainWindow& window, const QString& folder);

}  // namespace kv::ui

// A scripted walk through the program for review images: enter criteria, open a suggestion
// pop-up, preview (a model preview in the viewer), run (caught while in progress), show a fitted
// model, an arrangement and the unit cell with its Voronoi vertices, then open the settings,
// carving scheme, model construction and shape map windows, saving a PNG of each state into a
// folder; then the program quits. Started by the desktop program when
// KESTROVAN_SCREENSHOT_DIR is set; not part of normal use.
#pragma once

#include <QString>

#include "ui/main_window.h"

namespace kv::ui {

void start_screenshot_tour(MainWindow& window, const QString& folder);

}  // namespace kv::ui

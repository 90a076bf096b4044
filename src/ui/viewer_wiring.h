// Connects the windows to the polyhedron viewer: each request of the main window replaces the
// viewer on its canvas (the old one is stopped and deleted first) with one for the selected unit
// cell, arrangement (bonds from its atoms' radii), model or fitted model; the settings and model
// construction windows show model previews on their canvases the same way. Messages go to the
// comment line of the window that holds the canvas. Viewers are children of their canvas, so
// they close with its window.
#pragma once

#include <QLabel>
#include <QWidget>
#include <memory>

#include "models/blueprint.h"
#include "ui/visual_scene.h"

namespace kv::ui {

class MainWindow;

void attach_viewer(MainWindow& window);

// Stops and removes the viewer of a canvas, if any.
void stop_canvas_viewer(QWidget* canvas);
// Shows a moving preview of the model (default settings, so no central atom) on the canvas;
// its messages go to `commentline`.
void show_model_on_canvas(QWidget* canvas, const Blueprint& blueprint,
                          std::shared_ptr<VisualPreferences> prefs, QLabel* commentline);

}  // namespace kv::ui

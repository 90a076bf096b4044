// Connects the main window's selections to the polyhedron viewer: each request replaces the
// viewer on the window's canvas (the old one is stopped and deleted first) with one for the
// selected unit cell, arrangement, model or fitted model; its messages go to the window's
// comment line. Viewers are children of the canvas, so they close with the window.
#pragma once

namespace kv::ui {

class MainWindow;

void attach_viewer(MainWindow& window);

}  // namespace kv::ui

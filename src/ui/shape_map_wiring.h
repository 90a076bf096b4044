// Opens shape maps from the main window's results: the context menu of a selected fitted model
// offers every other model fitted to the same arrangement (so of the same vertex count), and
// picking one plots S of the first against S of the second over the whole run.
#pragma once

namespace kv::ui {

class MainWindow;

void attach_shape_maps(MainWindow& window);

}  // namespace kv::ui

// Connects the main window to its configuration: the files of the working directory are read
// into a workspace when the window opens (custom models join the library, blocked models and
// custom schemes are taken over, unreadable lines are counted in the comment line), the
// settings, model construction and carving scheme windows open from its buttons and change the
// workspace, and the files are rewritten when the window closes.
#pragma once

namespace kv::ui {

class MainWindow;

void attach_configuration(MainWindow& window);

}  // namespace kv::ui

/*
 * Builds the main window, attaches the viewer, configuration and shape map wiring to it, and only
 * then gives it input files: the paths passed in, or its stored files when there are none.
 */
#include <QFileInfo>

#include "ui/config_wiring.h"
#include "ui/main_window.h"
#include "ui/shape_map_wiring.h"
#include "ui/viewer_wiring.h"

namespace kv::ui {

std::unique_ptr<MainWindow> create_main_window(const QStringList& paths,
                                               const std::filesystem::path& config_dir) {
    auto window = std::make_unique<MainWindow>(config_dir);
    attach_viewer(*window);
    attach_configuration(*window);
    attach_shape_maps(*window);
    if (paths.isEmpty()) {
        window->list_stored_input_files();
    } else {
        window->set_input_files(paths);
    }
    return window;
}

}  // namespace kv::ui

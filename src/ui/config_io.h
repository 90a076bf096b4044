// Writing the configuration files from the desktop program: each file through QSaveFile (a
// temporary file committed by rename), so a crash or a full disk during the write leaves the
// old file whole. The rules of which files may be rewritten are the core's.
#pragma once

#include <QString>
#include <filesystem>
#include <vector>

#include "run/configuration.h"

namespace kv::ui {

// Rewrites the four files of `dir`; returns one message per file left unwritten.
std::vector<QString> save_config_files(const Workspace& workspace,
                                       const std::filesystem::path& dir);

}  // namespace kv::ui

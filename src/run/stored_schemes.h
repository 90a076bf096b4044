// The carving schemes a working directory adds to the built-in ones: the built-in table in its
// order with the usable custom schemes of carving_schemes.cfg behind it (a line that cannot be
// read is left out here; the desktop program keeps it in the file). Both the desktop program
// and the batch tool resolve "$name" criteria against this table, so a scheme defined in the
// scheme window carves in either.
#pragma once

#include <filesystem>

#include "run/configuration.h"
#include "topology/carving_schemes.h"

namespace kv {

// The scheme tables transfer_config needs: the built-in schemes and the knife's record check.
SchemeTables get_scheme_tables();

// Built-in plus custom schemes of `dir` (read only; a missing file adds nothing).
CarvingSchemeTable read_stored_carving_schemes(const std::filesystem::path& dir);

}  // namespace kv

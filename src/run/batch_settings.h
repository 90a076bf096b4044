// The settings record the batch tool's options describe: the defaults, settings.cfg of the
// configuration folder, --settings and --set (each value checked against its key's kind and
// range), then the criteria options read through the panels the desktop program uses, with
// stored carving schemes resolved.
#pragma once

#include "record/value.h"
#include "run/batch_inputs.h"

namespace kv {

// Throws std::invalid_argument with a message naming the offending key or text when an option
// cannot be used.
Value build_batch_settings(const BatchOptions& options);

}  // namespace kv

// The batch tool's pipeline: builds the settings record from the options, collects the input
// files (arguments, --files-from, --shard; batch_inputs.h), runs the per-structure pipeline once
// per output folder on --jobs worker threads, writes each structure's files as soon as it is
// fitted, the tables and the log at the end, streams the JSON summary (json_summary.h), shows
// the progress (batch_progress.h), and merges the output folders of a split run (--merge).
#pragma once

#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <vector>

#include "record/value.h"
#include "run/batch_inputs.h"
#include "run/batch_settings.h"

namespace kv {

// Exit status of the batch tool.
enum BatchStatus : int {
    BATCH_DONE = 0,
    BATCH_RUN_FAILED = 1,
    BATCH_BAD_ARGUMENTS = 2,
    BATCH_FILES_SKIPPED = 3,
};

int run_batch(const BatchOptions& options, std::ostream& out, std::ostream& err);

}  // namespace kv

// The batch tool's pipeline: builds the settings record from the options, collects the input
// files (arguments, --files-from, --shard; batch_inputs.h), runs the per-structure pipeline once
// per output folder on --jobs worker threads, writes each structure's files as soon as it is
// fitted, the tables and the log at the end, streams the JSON summary (json_summary.h), shows
// the progress (batch_progress.h), and merges the output folders of a split run (--merge).
#pragma once

#include <atomic>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <vector>

#include "record/value.h"

namespace kv {

struct BatchOptions {
    std::vector<std::string> files;
    std::string settings_path;
    std::vector<std::string> assignments;  // KEY=LITERAL
    std::string central, ligand, molecule, models;
    bool preview = false;
    bool list_models = false;
    std::string json_path;
    std::string files_from;  // "-": standard input
    int jobs = 0;            // 0: every core
    std::string shard;       // "K/N"; empty: every input
    std::string output_dir;
    std::vector<std::string> merge_dirs;
    // Folder of the configuration files (custom models, blocked models, stored settings).
    std::string config_dir = ".";
    std::string shape_map;  // "A,B": plot S(A) against S(B) into shape_map_png
    std::string shape_map_png;
    // Progress lines on standard error: -1 when standard error is a terminal, 0 never, 1 always.
    int progress = -1;
    bool err_is_terminal = false;  // progress as one updating line rather than plain lines
    // Set to a signal number by a signal handler: the run stops after the arrangements in hand
    // and the exit status is 128 + that number.
    const std::atomic<int>* stop_signal = nullptr;
};

// Exit status of the batch tool.
enum BatchStatus : int {
    BATCH_DONE = 0,
    BATCH_RUN_FAILED = 1,
    BATCH_BAD_ARGUMENTS = 2,
    BATCH_FILES_SKIPPED = 3,
};

int run_batch(const BatchOptions& options, std::ostream& out, std::ostream& err);

// The settings record the options describe; throws std::invalid_argument with a message
// naming the offending key or text when an option cannot be used.
Value build_batch_settings(const BatchOptions& options);

}  // namespace kv

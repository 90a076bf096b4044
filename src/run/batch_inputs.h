// The options and inputs of a batch run: the command-line options, the FILE arguments and the
// --files-from list, checked for their endings and cut to the --shard, and the plan of the run:
// one settings record per input folder and one output group per output folder (each input
// folder's kestrovan_output/, or the --output-dir folder for all).
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "record/value.h"
#include "run/pipeline.h"

namespace kv {

// The options of a batch run as the command line gives them.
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
    // When set, the last group's driver and sink (prepared models, table rows, input records)
    // are handed here at the end instead of destroyed: freeing them is serial time at the end of
    // a run that a caller about to end its process can leave to the system. Destroying them
    // later touches nothing but themselves.
    std::vector<std::shared_ptr<void>>* leftovers = nullptr;
};

struct InputFile {
    std::string path;
    int index = 0;  // position in the whole input list
};

struct Shard {
    int k = 1;
    int n = 1;
};

// One run of the pipeline: its output folder, settings record and inputs.
struct OutputGroup {
    std::string folder;
    Value* dict_input = nullptr;
    std::vector<PipelineInput> inputs;
    std::vector<int> indices;  // position of each input in the whole input list
};

// The settings record of each input folder, and the groups: one per input folder writing into
// its kestrovan_output/, or one over every input writing into --output-dir.
struct RunPlan {
    std::map<std::string, Value> records;  // by input folder; nodes stay put
    std::vector<OutputGroup> groups;
    int n_inputs = 0;
};

bool is_structure_file(const std::string& path);
// Paths of --files-from: one a line, blank lines and lines beginning with '#' skipped.
std::vector<std::string> read_file_list(std::string_view text);
// "K/N"; throws std::invalid_argument for anything else.
Shard parse_shard(const std::string& text);
// Every input in order, then those of the shard; throws std::invalid_argument for unusable ones.
std::vector<InputFile> collect_inputs(const BatchOptions& options);
// The folder of a path with its "/" ("./" for a bare name), and a folder with its "/".
std::string folder_of(const std::string& path);
std::string with_slash(const std::string& dir);
RunPlan plan_run(const std::vector<InputFile>& inputs, Value& base, const BatchOptions& options);

}  // namespace kv

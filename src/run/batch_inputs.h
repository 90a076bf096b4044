// The inputs of a batch run: the FILE arguments and the --files-from list, checked for their
// endings and cut to the --shard, and the plan of the run: one settings record per input folder
// and one output group per output folder (each input folder's kestrovan_output/, or the
// --output-dir folder for all).
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "record/value.h"
#include "run/batch.h"
#include "run/pipeline.h"

namespace kv {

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

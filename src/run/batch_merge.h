// The record a batch run with an output folder keeps beside its summary, and the merge of the
// output folders of a split run: per input file its position in the whole input list and its
// share of the tables, counts and log, so that the tables, log and summary of the shards can be
// put together in input order exactly as one run over all inputs writes them.
#pragma once

#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "record/value.h"
#include "run/json_stream.h"

namespace kv {

inline constexpr std::string_view SUMMARY_FILE_NAME = "kestrovan_summary.json";
inline constexpr std::string_view RUN_RECORD_FILE_NAME = "kestrovan_run_record.json";

// One input file's share of a run.
struct InputRecord {
    int index = 0;  // position in the whole input list
    std::string file;
    bool skipped = false;
    int n_skipped_entries = 0;  // entries it added to skipped_files
    int n_arrangements = 0;     // rows of the arrangement table
    int n_model_rows = 0;       // rows of the model table
    int n_models = 0;
    int n_discarded_models = 0;
    int n_output = 0;
    std::set<std::string> model_names;
    std::set<std::string> table_models_head;
    // Warning key -> the entries it added, each in literal text form, in catalogue order.
    std::vector<std::pair<std::string, std::vector<std::string>>> warnings;
};

OrderedJson run_record_json(const Value& dict_input, const std::vector<InputRecord>& inputs);

// Writes `text` whole to `path` through a temporary file in the same folder, replacing only a
// regular file; "" or the message naming the path (nothing partial is left).
std::string write_whole_file(const std::string& path, const std::string& text);

// Merges the output folders `dirs` of a split run into `out_dir` (tables, log, summary and
// record); the summary also goes to `json_path` when given ("-": `out`). Returns the exit
// status; messages go to `err`.
int merge_output_folders(const std::vector<std::string>& dirs, const std::string& out_dir,
                         const std::string& json_path, std::ostream& out, std::ostream& err);

}  // namespace kv

// The texts a finished preview, run or output step leaves in the main window's comment line:
// why nothing could be fitted (no arrangement; no model left by the model criteria; no model of
// the arrangements' vertex counts), or the counts of a successful run or preview with the
// warnings and the elapsed time. Counts take a plural "s" unless they are 1.
#pragma once

#include <cstddef>
#include <string>

namespace kv {

struct RunSummaryCounts {
    bool full_run = true;
    long long n_models = 0, n_unique_models = 0, n_discarded_models = 0;
    long long n_arrangements = 0, n_structures = 0;
    size_t n_warnings = 0;
    double seconds = 0.0;
    bool model_criteria_given = false;  // the model criteria list holds lines
    bool no_models_listed = false;      // the model preview list is empty
};

struct SummaryText {
    std::string text;
    bool is_error = false;
};

// "s" unless n is 1.
const char* plural(long long n);

SummaryText get_run_summary(const RunSummaryCounts& counts);
// After "Generate output files".
std::string get_output_summary(long long n_output, const std::string& input_dir);
// After a stopped preview or run.
std::string get_cancel_summary(bool full_run);

}  // namespace kv

/*
 * Turns the counts of a preview or run into the sentences shown to the user. get_run_summary first
 * looks for a reason why nothing could be fitted and returns it as an error; otherwise it joins a
 * preview or run sentence to a shared tail with warnings and time. Nothing here keeps state, so
 * the functions can be called in any order.
 */
#include "run/run_summary.h"

#include "geometry/number_format.h"

namespace kv {

const char* plural(long long n) {
    return n == 1 ? "" : "s";
}

namespace {

std::string count(long long n, const char* noun) {
    return std::to_string(n) + " " + noun + plural(n);
}

}  // namespace

SummaryText get_run_summary(const RunSummaryCounts& c) {
    // The first matching reason wins, so the order counts: zero arrangements are reported even if
    // the model list is empty too, and the user's criteria are blamed before the vertex counts.
    if (c.n_arrangements == 0)
        return {
            "No atom arrangements to be evaluated! Your atom criteria are most likely too "
            "exclusive.",
            true};
    if (c.model_criteria_given && c.no_models_listed)
        return {
            "No models appropriate for the atom arrangements to be evaluated fit the criteria "
            "you entered!",
            true};
    if (c.no_models_listed)
        return {
            "There are currently no models appropriate for the atom arrangements to be "
            "evaluated (the number of vertices doesn't match any models)! You can manipulate "
            "the atom arrangements by using the criteria at the top, atomic radii and the atom "
            "arrangement filters panel in the center.",
            true};
    const std::string tail = "\n" + count(static_cast<long long>(c.n_warnings), "warning") +
                             " | Elapsed time: " + rounded_string(c.seconds, 3) + " s";
    if (!c.full_run)
        return {"Preview successful. Found " + count(c.n_arrangements, "atom arrangement") +
                    " in " + count(c.n_structures, "input file") + "." + tail,
                false};
    std::string text = "Run successful. Fitted " + count(c.n_models, "model") + " (" +
                       std::to_string(c.n_unique_models) + " unique) to " +
                       count(c.n_arrangements, "atom arrangement") + " found in " +
                       count(c.n_structures, "input file") + ".";
    // Zero discarded fits add nothing; 1 gives "1 additional fit was", 2 gives "2 additional fits
    // were".
    if (c.n_discarded_models != 0)
        text += " " + std::to_string(c.n_discarded_models) + " additional fit" +
                (c.n_discarded_models == 1 ? " was" : "s were") +
                " carried out, but later discarded.";
    return {text + tail, false};
}

std::string get_output_summary(long long n_output, const std::string& input_dir) {
    // input_dir is joined without a separator, so it has to end in one: "data/" gives
    // 'data/kestrovan_output/'.
    return count(n_output, "output file") + " written to '" + input_dir + "kestrovan_output/'.";
}

std::string get_cancel_summary(bool full_run) {
    return full_run ? "Run cancelled. No results kept, no files written." : "Preview cancelled.";
}

}  // namespace kv

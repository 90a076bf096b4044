// Runs for a host program that links the core (the Python module): the batch tool's run with
// its JSON summary handed back as text and its progress handed to a callback, and the fit of
// one bare arrangement of points against the model library. Both go through the batch tool's
// own entry points (run_batch, build_batch_settings, the run driver and the per-arrangement fit
// of the pipeline), so results and messages are the batch tool's. This file is the only place
// the host depends on those entry points.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "geometry/vec.h"
#include "run/batch.h"

namespace kv {

struct EmbeddedProgress {
    int files_done = 0;
    int n_files = 0;
    int arrangements_done = 0;
};

// Called on the thread that runs the batch; returning false stops the run after the
// arrangements in hand, as SIGINT stops the batch tool.
using EmbeddedProgressCallback = std::function<bool(const EmbeddedProgress&)>;

struct EmbeddedRun {
    int status = BATCH_DONE;  // the batch tool's exit status
    // The JSON summary (or, for a model listing, {"models": [...]}); empty when the run did
    // not get as far as writing one.
    std::string summary_json;
    // What the batch tool said on standard error, one line each, progress lines left out.
    std::vector<std::string> messages;
};

// The batch tool's run of `options` with the summary written to a temporary file and read back;
// json_path, progress and stop_signal of `options` are set here. Never throws for what the batch
// tool reports by its exit status.
EmbeddedRun run_batch_embedded(BatchOptions options, const EmbeddedProgressCallback& on_progress);

// A bare arrangement: ligand positions in Å (any origin), an optional central atom, and the
// model criteria, settings (KEY=LITERAL) and configuration folder as the batch tool takes them.
struct PointsFitRequest {
    std::vector<Vec> points;
    std::optional<Vec> centre;
    std::string models;
    std::vector<std::string> assignments;
    std::string config_dir = ".";
};

// Fits every matching model of the selection to the points and returns a JSON array with one
// object per fit in result-list order: the summary's model members plus "vertices", the fitted
// model vertex of each point in the order of `points`, and "centre_vertex" where the model has
// a vertex at the central atom (else null). With a centre the points are a coordination
// environment of a central atom; without one they are fitted like a molecule, about their
// centroid. Throws std::invalid_argument for unusable points or criteria, std::runtime_error
// when the fit fails.
std::string fit_points_json(const PointsFitRequest& request);

}  // namespace kv

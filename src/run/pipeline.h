// The per-structure run pipeline, shared by the batch tool and the desktop program: each input
// file is read and its arrangements found (one task per file), every arrangement is wrapped for
// fitting and fitted (one task per arrangement, so the arrangements of one large structure are
// fitted side by side; a run of them per task when nothing is fitted) on a pool of worker
// threads, and the results reach a sink on the calling thread strictly in input
// order, arrangement by arrangement. Whatever the sink will need of a result beyond the fit
// (texts of output files, summary fragments) is composed by hooks in the same worker task, so
// the calling thread is left with writing them out.
//
// Scheduling: the calling thread hands out work in input order and, while the result at the
// front is still pending, keeps handing out the work behind it, so every worker stays busy
// within a bounded look-ahead: at most FILES_AHEAD_PER_JOB * jobs + 1 files read and not yet
// delivered, and at most ARRANGEMENTS_AHEAD_PER_JOB * jobs arrangements submitted and not yet
// delivered (running, queued, or done and waiting for their turn). Memory thus does not grow
// with the number of files; with keep_results off each file and arrangement is released once
// its sink call returns, and destroyed on a worker. Every task works on its own structure or
// arrangement with warning catalogues and trees of its own, merged in input order by the sink,
// so the results are the same for every number of threads.
#pragma once

#include <any>
#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "crystal/structure.h"
#include "fitting/atom_arrangement.h"
#include "record/value.h"
#include "run/main_process.h"
#include "trees/symmetry_tree.h"

namespace kv {

// One input file: the settings record it is read with (its input_dir is the file's folder; the
// record must outlive the run) and its name in that folder.
struct PipelineInput {
    const Value* dict_input = nullptr;
    std::string file_name;
    // Which structure of the file (its data blocks with an atom table), and the name it is
    // reported under; empty for the file name.
    size_t block_index = 0;
    std::string name;
    const std::string& reported_name() const { return name.empty() ? file_name : name; }
};

// A file as read: its structure with the arrangements found, or the message it was skipped with.
struct StructureResult {
    int index = 0;  // position in the input list
    const PipelineInput* input = nullptr;
    std::unique_ptr<Structure> structure;  // none when skipped
    std::string skip_message;
    // Warnings raised while reading and finding arrangements.
    Value dict_warnings;
    // What PipelineControl::compose_structure made of the file; empty without that hook.
    std::any composed;
};

// A fitted arrangement with its tree, its listing and what the fitting raised.
struct ArrangementResult {
    std::shared_ptr<AtomArrangement> arrangement;
    std::unique_ptr<RunSymmetrees> symmetrees;
    std::vector<ListedFit> listed;  // the fits in result-list order
    Value dict_warnings;
    Value set_table_models_head;
    int n_discarded_models = 0;
    std::string failure;  // message of an unforeseen failure of the fit; empty when none
    // What PipelineControl::compose_arrangement made of the result; empty without that hook.
    std::any composed;
};

// Receives the results on the thread that runs the pipeline, in input order: for each file
// either skipped, or structure_started, arrangement_done for each arrangement in order, and
// structure_done. A sink that keeps results (keep_results) moves them out of the references
// it is given: the file in structure_done, the tree of each arrangement in arrangement_done.
class PipelineSink {
  public:
    virtual ~PipelineSink() = default;
    virtual void skipped(const StructureResult& file) = 0;
    virtual void structure_started(StructureResult& file) = 0;
    virtual void arrangement_done(StructureResult& file, ArrangementResult& arrangement) = 0;
    virtual void structure_done(StructureResult& file) = 0;
};

struct PipelineProgress {
    int n_files = 0;
    int files_done = 0;
    int arrangements_done = 0;
};

// Work handed out ahead of the result being delivered, per worker thread. A slow front file (a
// protein entry takes some 30-60 ms) leaves the other workers room for a run of small files
// each: a typical CIF takes about 1 ms, so with 16 files each they had run dry behind it (950
// real files at --jobs 8: 0.23 s with 16, 0.21 s with 64). The arrangement budget bounds the
// fits in hand, and more of it gains nothing.
inline constexpr size_t FILES_AHEAD_PER_JOB = 64;
inline constexpr size_t ARRANGEMENTS_AHEAD_PER_JOB = 16;
// Arrangements that are not fitted are handed out up to this many to a task, so that a large
// structure's preview does not wake the calling thread for each of them (a few such runs fit
// in the look-ahead of one worker, so it is not left idle while they are delivered); delivered
// arrangements are released this many to a task.
inline constexpr size_t UNFITTED_ARRANGEMENTS_PER_TASK = 8;
inline constexpr size_t RELEASED_ARRANGEMENTS_PER_TASK = 32;

struct PipelineControl {
    int jobs = 1;     // worker threads
    bool fit = true;  // false: read and find arrangements only
    bool keep_results = false;
    // Nonzero asks the run to stop: no new work starts, the arrangements in hand are finished
    // and delivered (in order, up to the first one that did not run), then the run returns.
    const std::atomic<int>* stop = nullptr;
    // Called on the pipeline's thread after each delivered arrangement and file.
    std::function<void(const PipelineProgress&)> on_progress;
    // Run on a worker thread: after a file was read (not for skipped files), and after each
    // arrangement was fitted (also when fit is off). They may read the file's structure and
    // the settings, and change only the result they are given (its fits, e.g. their hulls, and
    // its own warning catalogue included). A hook that fails leaves `composed` empty.
    std::function<void(StructureResult&)> compose_structure;
    std::function<void(const StructureResult&, ArrangementResult&)> compose_arrangement;
};

// Runs the inputs through the driver's selection and prepared models (prepare them first when
// fitting). Returns false when stopped before every file was delivered.
bool run_pipeline(const MainProcess& driver, const std::vector<PipelineInput>& inputs,
                  const PipelineControl& control, PipelineSink& sink);

// Reads one file and finds its arrangements, wrapped for fitting unless `wrap_arrangements` is
// off; a failure of any kind makes it skipped. Returns false when `stop` ended it first (the
// file is then neither read nor skipped).
bool load_structure(StructureResult& file, const SelectedLibrary& selected, int sphere_limit,
                    const std::atomic<int>* stop = nullptr, bool wrap_arrangements = true);

// Fits one arrangement of a loaded file with a tree and warning catalogue of its own. Returns
// false when `stop` ended it between two models.
bool fit_arrangement_alone(ArrangementResult& result, const MainProcess& driver,
                           const std::set<std::string>& auxiliary, double delta_max,
                           const std::atomic<int>* stop = nullptr);

}  // namespace kv

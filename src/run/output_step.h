// The output step of a run. The files of one fitted arrangement (its reported models, each with
// its hull and mini-CIF files, and the arrangement's two reports) are composed apart from being
// written: composing reads and completes only that arrangement, so it can run on the worker
// thread that fitted it, and so can staging (writing each text into a temporary file of the
// output folder), while placing names the files and so happens on one thread, in input order. The
// whole step of a finished run walks structures -> arrangements, then writes the tables and the
// log.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "crystal/structure.h"
#include "fitting/atom_arrangement.h"
#include "record/value.h"
#include "run/main_process.h"
#include "run/output_files.h"

namespace kv {

// One file as composed: its name (base without ending, sanitised) and its whole text, or the
// message of a failure nobody foresaw while composing it. Once staged, the text is in a
// temporary file of the output folder instead (shared, as results travel in a std::any, which
// copies).
struct ComposedFile {
    std::string base;
    std::string ending;
    std::string text;
    std::string failure;  // empty when composed
    std::shared_ptr<StagedFile> staged;
};

// Picks the arrangement's reported models (models_to_write_home_about: the best by taxed delta
// with output_only_best_model, else all), builds each one's hull (convex_hull_model into
// `dict_warnings` on failure where a hull was due) and composes its mini-CIF files and the
// arrangement's reports, each as enabled in the settings, in writing order. Touches nothing
// but the arrangement and `dict_warnings`.
std::vector<ComposedFile> compose_arrangement_outputs(const Structure& structure,
                                                      AtomArrangement& arrangement,
                                                      const Value& dict_input,
                                                      Value& dict_warnings);

// Stages every composed file not yet staged into `folder` (checked once) and frees its text; any
// thread may do this.
void stage_composed_files(const std::string& folder, std::vector<ComposedFile>& files);

// Writes composed files into the context's folder in the given order (placing those staged,
// staging the others first); a refused file records writing_permission_denied, a failure sets
// the context's error_message, and either way the file is listed in `skipped`.
void write_composed_files(OutputContext& context, std::vector<ComposedFile>& files);
// The same through a placer: the files are recorded when it settles.
void write_composed_files(OutputPlacer& placer, std::vector<ComposedFile>& files);

// Composes and writes the files of one arrangement.
void write_arrangement_outputs(const Structure& structure, AtomArrangement& arrangement,
                               OutputContext& context);

// The output step of a finished run: the files of every structure and arrangement, then the
// two tables and the log, each as enabled in the settings. Sets n_output to the number of files
// actually written and, when a file was skipped for an unforeseen reason, the driver's
// error_message. A refused log raises RunFailure (message set). Returns the step's record of
// written and skipped files.
OutputContext write_output_files(MainProcess& process);

}  // namespace kv

/*
 * Turns the fitted arrangements of a run into output files, in two phases that can run apart.
 * Composing picks the reported models, builds their hulls and collects names and texts in a list
 * of ComposedFile; writing stages those texts in the output folder and then places them in list
 * order through an OutputPlacer. A failure travels with its file as a message, so the other files
 * still go out. For a whole run, the tables follow the arrangements and the log comes last, once
 * the count and error message of the earlier files are in the process record.
 */
#include "run/output_step.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <optional>

#include "geometry/number_format.h"
#include "hull_voronoi/convex_hull.h"
#include "record/settings.h"
#include "record/warnings.h"
#include "run/minicif.h"
#include "run/report.h"
#include "run/tables.h"

namespace kv {

namespace {

bool is_unhullable_shape(const std::string& shape_type) {
    return shape_type == "regular" || shape_type == "planar" || shape_type == "planar*" ||
           shape_type == "linear";
}

// A failed hull never stops the output: the exception ends here, the fit is left with a null
// model_hull, and a warning is recorded only when a hull could be expected.
void build_model_hull(const AtomArrangement& arrangement, ModelFit& fit, Value& dict_warnings) {
    try {
        fit.model_hull = std::make_shared<const ConvexHull>(fit.belts_model, true);
        return;
    } catch (const std::exception&) {
        fit.model_hull.reset();
    }
    // All three conditions must hold for a warning. A fit with one belt, or one whose model has
    // the shape "planar*", fails silently; a fit without a model passes the shape test and depends
    // on the other two.
    const bool due = fit.n_belts() > 1 &&
                     !(fit.model && is_unhullable_shape(fit.model->shape_type)) &&
                     arrangement.delta_planar > FLAT_DELTA_PLANAR;
    if (!due) return;
    add_warning(dict_warnings, "convex_hull_model",
                {{Value("file_name"), Value(arrangement.source.file_name)},
                 {Value("coordinates"),
                  Value(rounded_vec_string(arrangement.coordinates_fitted_centroid_fract, 3))},
                 {Value("composition"), Value(arrangement.identifier)},
                 {Value("model_name"), Value(fit.name)}});
}

// The reported models of an arrangement as indices into its model_objects.
std::vector<int> choose_models_to_write_home_about(const AtomArrangement& arrangement,
                                                   bool only_best) {
    std::vector<int> chosen;
    const auto& models = arrangement.model_objects;
    // With no models this falls through to the loop below, which then returns an empty list, so
    // index 0 is never reported for an empty vector.
    if (only_best && !models.empty()) {
        int best = 0;
        // The strict comparison keeps the earliest model on a tie: taxed deltas of 3.0, 1.5 and
        // 1.5 choose index 1.
        for (int i = 1; i < static_cast<int>(models.size()); ++i)
            if (models[i].delta_taxed < models[best].delta_taxed) best = i;
        chosen.push_back(best);
        return chosen;
    }
    for (int i = 0; i < static_cast<int>(models.size()); ++i) chosen.push_back(i);
    return chosen;
}

// Adds one composed file; a failure nobody foresaw loses that file only.
template <class Composer>
void compose(std::vector<ComposedFile>& files, std::string base, const char* ending,
             Composer&& composer) {
    ComposedFile file{std::move(base), ending, {}, {}, {}};
    try {
        file.text = composer();
    } catch (const std::exception& e) {
        file.failure = e.what();
    }
    // Added after a failure too, so that the writing step can report the file in its place in the
    // order.
    files.push_back(std::move(file));
}

// Runs one writer; a failure nobody foresaw skips that file only.
template <class Writer>
void guarded(OutputContext& context, const std::string& what, Writer&& writer) {
    try {
        writer();
    } catch (const RunFailure&) {
        // A RunFailure is meant to end the step, so it must be caught ahead of the general
        // handler, which would otherwise turn it into a skipped file.
        throw;
    } catch (const std::exception& e) {
        context.skipped.push_back({what, e.what()});
        // A later failure replaces this message, while the skipped list keeps one entry for each.
        context.error_message = "Couldn't write the output file '" + what + "': " + e.what();
    }
}

}  // namespace

std::vector<ComposedFile> compose_arrangement_outputs(const Structure& structure,
                                                      AtomArrangement& arrangement,
                                                      const Value& dict_input,
                                                      Value& dict_warnings) {
    std::vector<ComposedFile> files;
    arrangement.models_to_write_home_about = choose_models_to_write_home_about(
        arrangement, get_flag(dict_input, "output_only_best_model"));
    for (int index : arrangement.models_to_write_home_about) {
        ModelFit& fit = arrangement.model_objects[index];
        // The hull is built before the mini-CIF texts, which are composed from the same fit, and
        // even when both kinds are switched off.
        build_model_hull(arrangement, fit, dict_warnings);
        for (MinicifKind kind : {MinicifKind::minicart, MinicifKind::minifract}) {
            if (!get_flag(dict_input,
                          kind == MinicifKind::minicart ? "output_minicart" : "output_minifract"))
                continue;
            compose(files, get_minicif_base_name(structure, arrangement, fit, kind, dict_input),
                    ".cif", [&] { return get_minicif_text(structure, arrangement, fit, kind); });
        }
    }
    // Reports of arrangements with fewer than two atoms to fit are not written.
    if (arrangement.n_atoms_to_fit < 2) return files;
    const std::string report = get_report_name(structure, arrangement);
    const std::vector<const ModelFit*> reported = get_reported_models(arrangement);
    if (get_flag(dict_input, "output_general"))
        compose(files, report, ".out",
                [&] { return get_general_output(arrangement, reported, dict_input); });
    if (get_flag(dict_input, "output_atom_specific"))
        compose(files, report, ".aso",
                [&] { return get_atom_specific_output(arrangement, reported, dict_input); });
    return files;
}

void stage_composed_files(const std::string& folder, std::vector<ComposedFile>& files) {
    // A file is due when it was composed without failure and has no staged result yet, so a second
    // call passes over what an earlier one finished.
    const auto due = [](const ComposedFile& file) { return file.failure.empty() && !file.staged; };
    // With nothing due, the folder is not even checked.
    if (std::none_of(files.begin(), files.end(), due)) return;
    const std::optional<StagedFile> failed = check_staging_folder(folder);
    for (ComposedFile& file : files) {
        if (!due(file)) continue;
        // The folder's one failure is copied into a separate StagedFile for each due file, and
        // folder_failed marks it as the folder's, not the file's.
        if (failed) {
            file.staged = std::make_shared<StagedFile>();
            file.staged->reason = failed->reason;
            file.staged->failure = failed->failure;
            file.staged->folder_failed = true;
        } else {
            file.staged =
                std::make_shared<StagedFile>(stage_into_checked_folder(folder, file.text));
        }
        // Swapping with an empty string gives up the buffer, where clear() could keep its
        // capacity. The text is dropped even if the folder check failed.
        std::string().swap(file.text);
    }
}

void write_composed_files(OutputPlacer& placer, std::vector<ComposedFile>& files) {
    const std::string& folder = placer.context().folder;
    try {
        stage_composed_files(folder, files);
    } catch (const std::exception& e) {
        // Only files without a staged result take the message; those staged before the exception
        // are still placed below.
        for (ComposedFile& file : files)
            if (file.failure.empty() && !file.staged) file.failure = e.what();
    }
    for (ComposedFile& file : files) {
        const std::string what = file.base + file.ending;
        if (!file.failure.empty())
            placer.fail(what, file.failure);
        else
            placer.place(file.base, file.ending, file.staged, folder + what);
    }
    placer.hand_over();
}

void write_composed_files(OutputContext& context, std::vector<ComposedFile>& files) {
    // The placer lives for this one list, so settling it here completes the record in the context
    // before the caller goes on.
    OutputPlacer placer(context, 0);
    write_composed_files(placer, files);
    placer.settle();
}

void write_arrangement_outputs(const Structure& structure, AtomArrangement& arrangement,
                               OutputContext& context) {
    std::vector<ComposedFile> files = compose_arrangement_outputs(
        structure, arrangement, context.dict_input, context.dict_warnings);
    write_composed_files(context, files);
}

OutputContext write_output_files(MainProcess& process) {
    OutputContext context(process.dict_input, process.dict_warnings);
    const Value& dict_input = process.dict_input;
    process.n_output = 0;
    for (const auto& structure : process.structures)
        for (const auto& arrangement : structure->arrangement_objects)
            write_arrangement_outputs(*structure, *arrangement, context);
    if (get_flag(dict_input, "output_tables")) {
        guarded(context, "real_atom_arrangements.csv",
                [&] { write_table_arrangements(process, context); });
        guarded(context, "model_fits.csv", [&] { write_table_models(process, context); });
    }
    // Count and error are stored before the log is written, because write_logfile receives the
    // process. The count is then taken again to include the log: with four files written, n_output
    // is 4 during the log and 5 after it.
    process.n_output = context.n_written();
    if (!context.error_message.empty()) process.error_message = context.error_message;
    if (get_flag(dict_input, "output_log")) {
        // Not wrapped in guarded, so any exception from the log leaves this function.
        write_logfile(process, context);
        process.n_output = context.n_written();
    }
    return context;
}

// The driver's own entry to the step lives here, beside the step, so that the driver does not
// depend on the writers of the files.
void MainProcess::write_output_files() {
    // The kv:: is needed: inside the member, the plain name would find the member itself and hide
    // the free function.
    OutputContext context = kv::write_output_files(*this);
    // The written list is replaced, whereas skipped files are appended to those already recorded.
    output_files_written = std::move(context.written);
    for (const SkippedOutput& skipped : context.skipped)
        skipped_files.push_back({skipped.path, skipped.message});
}

}  // namespace kv

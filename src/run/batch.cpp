#include "run/batch.h"

#include <unistd.h>

#include <algorithm>
#include <any>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <system_error>

#include "arrangements/molecules.h"
#include "crystal/criteria.h"
#include "geometry/number_format.h"
#include "geometry/output_file.h"
#include "geometry/text.h"
#include "hull_voronoi/convex_hull.h"
#include "record/settings.h"
#include "record/warnings.h"
#include "run/batch_inputs.h"
#include "run/batch_merge.h"
#include "run/batch_progress.h"
#include "run/batch_settings.h"
#include "run/configuration.h"
#include "run/json_stream.h"
#include "run/json_summary.h"
#include "run/main_process.h"
#include "run/model_listing.h"
#include "run/output_files.h"
#include "run/output_step.h"
#include "run/pipeline.h"
#include "run/shape_map.h"
#include "run/tables.h"
#include "run/voronoi_summary.h"
#include "run/work_pool.h"

namespace kv {

namespace fs = std::filesystem;

namespace {

constexpr const char* TOOL = "kestrovan-batch: ";

// Workers from which on they write the output texts into temporary files themselves. With fewer
// the sink keeps up with writing and naming them and would otherwise wait, idle beside workers
// that then take longer; with more it is what holds the run up.
constexpr int MIN_JOBS_STAGING_ON_WORKERS = 5;
// Threads that link the staged files under the names the sink chose, when the workers stage.
// Links into one folder wait on its lock in the kernel, so more threads gain little; two keep
// the folder busy while one waits (40,000 files at --jobs 8: one thread 0.67 s, two 0.55 s,
// three 0.56 s).
constexpr int PLACING_THREADS = 2;
// Model table rows below which a slice is not worth a thread of its own.
constexpr size_t MIN_ROWS_PER_SLICE = 2000;

// ---- Criteria terms that select nothing -------------------------------------------------------

struct CriteriaTerm {
    const char* option;
    std::string gate, qualifier;
    Value criteria;  // the term alone as an "or" criteria record
    // Stays true once set. The terms are shared by all groups, so a match in one folder is enough
    // for the whole run.
    bool matched = false;
};

// Breaks the inclusive criteria of the three options into single qualifiers, so that run_batch can
// name each one that found nothing. A criteria value that is not a map, or a missing gate,
// contributes no terms.
std::vector<CriteriaTerm> inclusive_terms(const Value& dict_input) {
    std::vector<CriteriaTerm> terms;
    for (const auto& [option, key] : {std::pair{"--central", "central_atom_criteria"},
                                      std::pair{"--ligand", "ligand_atom_criteria"},
                                      std::pair{"--molecule", "molecule_atom_criteria"}}) {
        const Value& criteria = get_value(dict_input, key);
        if (!criteria.is_map()) continue;
        for (const char* gate : {"and", "or"}) {
            const Value* qualifiers = criteria.find(Value(gate));
            if (!qualifiers || !qualifiers->is_map()) continue;
            for (const auto& [qualifier, radius] : qualifiers->entries()) {
                if (!qualifier.is_text()) continue;
                Value alone = Value::map();
                // Each qualifier is tested alone under "or", even when it came from "and". A term
                // is thus reported for matching nothing itself, not because its combination with
                // others is empty.
                alone.set("or", Value::map({{qualifier, radius}}));
                terms.push_back({option, gate, qualifier.as_text(), std::move(alone)});
            }
        }
    }
    return terms;
}

// The sites of a structure as rows, mixed sites split into their parts.
std::vector<AtomRow> site_rows(const Structure& structure) {
    std::vector<AtomRow> rows;
    // Turns "(A1,B1)" into A1 and B1 and leaves a text without enclosing parentheses whole. Blanks
    // around the commas are kept as part of the names.
    const auto split = [](const std::string& text) {
        std::vector<std::string> parts;
        if (text.size() < 2 || text.front() != '(' || text.back() != ')') return parts = {text};
        std::string part;
        for (char c : text.substr(1, text.size() - 2)) {
            if (c == ',') {
                parts.push_back(part);
                part.clear();
            } else {
                part += c;
            }
        }
        // The last part has no comma after it, so it is added once the loop has ended.
        parts.push_back(part);
        return parts;
    };
    // A site found in two selections gives two rows. That does not matter to mark_matched_terms,
    // which only asks whether a search finds anything.
    for (const SiteMap* selection :
         {&structure.dict_central, &structure.dict_ligand, &structure.dict_molecule})
        for (const SiteEntry& site : *selection) {
            const auto names = split(site.name);
            const auto elements = split(site.element);
            // Names and elements are paired by position: name "(A1,B1)" with element "(A,B)" gives
            // the rows A1/A and B1/B. If there are fewer elements than names, the remaining rows
            // carry the whole element text.
            for (size_t i = 0; i < names.size(); ++i)
                rows.push_back(
                    {names[i], i < elements.size() ? elements[i] : site.element, site.vec_fract});
        }
    return rows;
}

void mark_matched_terms(std::vector<CriteriaTerm>& terms, const Structure& structure) {
    // Skips building the rows once nothing is left to find. all_of is true for an empty list, so a
    // run without terms leaves here as well.
    if (std::all_of(terms.begin(), terms.end(), [](const auto& t) { return t.matched; })) return;
    const std::vector<AtomRow> rows = site_rows(structure);
    for (CriteriaTerm& term : terms)
        if (!term.matched && !atom_search(rows, term.criteria).empty()) term.matched = true;
}

// ---- What every group adds to the summary -------------------------------------------------------

struct SummaryState {
    JsonStream* json = nullptr;  // none without --json or an output folder
    OrderedJson skipped_files = OrderedJson::array();
    Counts counts;
    OrderedJson warnings = OrderedJson::object();
    int n_skipped_entries = 0;
    std::set<std::string> elements_without_radius;  // already named on standard error
    std::string shape_map_a, shape_map_b;           // --shape-map models, empty without it
    std::vector<ShapeMapPoint> shape_map_points;
};

// Appends the entries of one result to the catalogue of the group. The two must be different
// Values, because adding to a list while reading the same list would invalidate the loop.
void append_warnings(Value& into, const Value& from) {
    if (!from.is_map()) return;  // nothing ran that could warn
    for (const auto& [key, list] : from.entries()) {
        if (!list.is_collection() || list.items().empty()) continue;
        Value* target = into.find(key);
        if (!target) {
            // A key that into does not have yet is appended at its end, so the positions of the
            // existing keys, which warning_sizes and end_record rely on, do not shift.
            into.set(key, list);
            continue;
        }
        for (const Value& entry : list.items()) target->items().push_back(entry);
    }
}

// Takes a snapshot with one size per key in catalogue order; end_record compares it position by
// position with the later state.
std::vector<size_t> warning_sizes(const Value& dict_warnings) {
    std::vector<size_t> sizes;
    for (const auto& [key, list] : dict_warnings.entries())
        sizes.push_back(list.is_collection() ? list.items().size() : 0);
    return sizes;
}

// ---- One group: the sink that writes each arrangement's files as it comes ----------------------

// What a worker composes of one fitted arrangement, so that the sink only writes it: the texts
// of its files, its table rows, its summary fragment and its line on standard output.
struct ComposedArrangement {
    std::vector<ComposedFile> files;
    std::string arrangement_row;
    std::vector<ModelTableRow> model_rows;
    std::string json;  // dumped; empty without a summary
    std::optional<ShapeMapPoint> shape_map_point;
    std::string best_model_line;           // empty in a preview
    std::vector<std::string> model_names;  // of the arrangement's fits, in their order
    // Warnings raised while composing output files (model hulls), kept apart from the fit's so
    // that a composition that fails and is done again does not record them twice; none (not a
    // catalogue) when no files are composed, as in a preview of every atom of a large cell.
    Value warnings;
};

class GroupRun : public PipelineSink {
  public:
    GroupRun(const OutputGroup& group, MainProcess& driver, SummaryState& summary,
             const BatchOptions& options, std::ostream& human, std::ostream& err,
             ProgressLine& progress, std::vector<CriteriaTerm>& terms)
        : group_(group),
          driver_(driver),
          summary_(summary),
          options_(options),
          human_(human),
          err_(err),
          progress_(progress),
          terms_(terms),
          context_(*group.dict_input, driver.dict_warnings),
          write_outputs_(get_flag(*group.dict_input, "automatic_output") && !options.preview),
          keep_record_(!options.output_dir.empty()),
          jobs_(resolve_job_count(options.jobs)),
          stage_on_workers_(jobs_ >= MIN_JOBS_STAGING_ON_WORKERS),
          placer_(context_, write_outputs_ && stage_on_workers_ ? PLACING_THREADS : 0) {
        context_.folder = group.folder;
    }

    void skipped(const StructureResult& file) override {
        InputRecord& record = begin_record(file);
        record.skipped = true;
        add_skipped(file.input->reported_name(), file.skip_message);
        end_record(record);
    }

    void structure_started(StructureResult& file) override {
        begin_record(file);
        append_warnings(driver_.dict_warnings, file.dict_warnings);
        mark_matched_terms(terms_, *file.structure);
        name_elements_without_radius(*file.structure);
        ++own_.n_structures;
        if (JsonStream* json = summary_.json) {
            json->begin_object();
            const OrderedJson* composed = std::any_cast<OrderedJson>(&file.composed);
            const OrderedJson members = composed ? *composed : structure_json(*file.structure);
            for (const auto& [key, value] : members.items()) {
                json->key(key);
                json->value(value);
            }
            json->key("arrangements");
            json->begin_array();
        }
    }

    void arrangement_done(StructureResult& file, ArrangementResult& result) override {
        const Structure& structure = *file.structure;
        AtomArrangement& arrangement = *result.arrangement;
        ComposedArrangement* composed = std::any_cast<ComposedArrangement>(&result.composed);
        if (!composed) {
            // Composing failed on the worker: once more here, where a failure shows.
            result.composed = compose(file, result);
            composed = std::any_cast<ComposedArrangement>(&result.composed);
        }
        InputRecord& record = records_.back();
        append_warnings(driver_.dict_warnings, result.dict_warnings);
        append_warnings(driver_.dict_warnings, composed->warnings);
        if (!result.failure.empty()) add_skipped(structure.file_name, result.failure);
        if (arrangement.matching_blueprints.empty())
            add_warning(driver_.dict_warnings, "unpopulated_number_of_vertices",
                        {{Value("file_name"), Value(structure.file_name)},
                         {Value("composition"), Value(arrangement.identifier)},
                         {Value("number_of_atoms"), Value(arrangement.n_atoms_to_assign)}});
        if (result.set_table_models_head.is_collection())
            for (const Value& name : result.set_table_models_head.items()) {
                table_head_.insert(name);
                if (name.is_text()) record.table_models_head.insert(name.as_text());
            }
        ++own_.n_arrangements;
        ++record.n_arrangements;
        own_.n_discarded_models += result.n_discarded_models;
        record.n_discarded_models += result.n_discarded_models;
        own_.n_models += static_cast<int>(composed->model_names.size());
        record.n_models += static_cast<int>(composed->model_names.size());
        for (const std::string& name : composed->model_names) {
            own_.model_names.insert(name);
            record.model_names.insert(name);
        }
        if (write_outputs_) write_files(*composed, record);
        if (summary_.json) summary_.json->dumped_value(composed->json);
        if (composed->shape_map_point)
            summary_.shape_map_points.push_back(std::move(*composed->shape_map_point));
        human_ << composed->best_model_line;
    }

    // Run by the worker that fitted the arrangement: reads the structure, the settings and the
    // options, and changes only the arrangement and its result.
    ComposedArrangement compose(const StructureResult& file,
                                const ArrangementResult& result) const {
        const Structure& structure = *file.structure;
        AtomArrangement& arrangement = *result.arrangement;
        const Value& dict_input = *group_.dict_input;
        ComposedArrangement composed;
        if (write_outputs_) {
            composed.warnings = create_warning_catalogue();
            composed.files =
                compose_arrangement_outputs(structure, arrangement, dict_input, composed.warnings);
            // Into temporary files here, so that the sink only names them.
            if (stage_on_workers_) stage_composed_files(group_.folder, composed.files);
            composed.arrangement_row =
                get_table_arrangements_row(structure.source_name(), arrangement, dict_input);
            for (const ListedFit& listed : result.listed) {
                // The arrangement's own fit carries the model hull the output step built.
                const ModelFit* own = arrangement.find_fit(listed.fit->name);
                composed.model_rows.push_back(get_table_models_row(
                    structure.source_name(), arrangement, own ? *own : *listed.fit, dict_input));
            }
        }
        if (summary_.json) composed.json = arrangement_json_text(arrangement, result.listed);
        if (!summary_.shape_map_a.empty())
            composed.shape_map_point = get_shape_map_point(
                structure.file_name, arrangement, summary_.shape_map_a, summary_.shape_map_b);
        if (!options_.preview) composed.best_model_line = best_model_line(structure, arrangement);
        for (const ModelFit& m : arrangement.model_objects) composed.model_names.push_back(m.name);
        return composed;
    }

    // Once composed on the worker, the fits are no longer read: freed there, on the thread
    // that made them (freed on another, a tenth of a large run's time went to the allocator
    // handing their memory back across threads).
    static void release_fits(ArrangementResult& result) {
        result.symmetrees.reset();
        result.listed.clear();
        result.arrangement->model_objects.clear();
        result.arrangement->model_objects.shrink_to_fit();
    }

    void structure_done(StructureResult& /*file*/) override {
        if (JsonStream* json = summary_.json) {
            json->end();
            json->end();
        }
        settle_outputs(records_.back());
        end_record(records_.back());
    }

    // Tables and log; false when the run failed as a whole (its message already shown).
    bool finish() {
        bool ok = true;
        // Every input is recorded by now, so the run record is composed while the tables and
        // the log are written.
        std::future<std::string> record_text;
        if (keep_record_) record_text = compose_record();
        if (write_outputs_) {
            placer_.settle();
            const Value& dict_input = *group_.dict_input;
            if (get_flag(dict_input, "output_tables")) {
                if (own_.n_structures > 0)
                    write_output_file(
                        context_, "real_atom_arrangements", ".csv",
                        get_table_arrangements_header(dict_input) + "\n" + arrangement_rows_,
                        "real_atom_arrangements.csv");
                write_output_file(context_, "model_fits", ".csv", model_table_text(),
                                  "model_fits.csv");
            }
            if (get_flag(dict_input, "output_log")) {
                try {
                    write_logfile(own_.run_counts(), context_, driver_.error_message);
                } catch (const RunFailure&) {
                    // Reported once: the log is not tried again.
                    progress_.close();
                    err_ << escape_non_text(driver_.error_message) << "\n";
                    ok = false;
                }
            }
            report_skipped_outputs();
            own_.n_output = context_.n_written();
        }
        if (own_.n_output > 0)
            human_ << own_.n_output << " output files written to " << escape_non_text(group_.folder)
                   << "\n";
        summary_.counts.add(own_);
        add_warning_counts(summary_.warnings, driver_.dict_warnings);
        if (keep_record_ && !write_record(record_text.get())) ok = false;
        return ok;
    }

  private:
    // Names, once per run, each element whose molecule atoms bond to nothing for want of a radius.
    void name_elements_without_radius(const Structure& structure) {
        for (const std::string& element : get_elements_without_radius(structure))
            if (summary_.elements_without_radius.insert(element).second)
                err_ << "kestrovan-batch: element " << element
                     << " has no bonding radius, so its atoms bond to nothing; give one with "
                        "--molecule \""
                     << element << " (r = ...)\"\n";
    }

    InputRecord& begin_record(const StructureResult& file) {
        InputRecord record;
        record.index = group_.indices[static_cast<size_t>(file.index)];
        record.file = file.input->reported_name();
        records_.push_back(std::move(record));
        warnings_before_ = warning_sizes(driver_.dict_warnings);
        skipped_before_ = summary_.n_skipped_entries;
        written_before_ = context_.n_written();
        return records_.back();
    }

    void end_record(InputRecord& record) {
        record.n_skipped_entries = summary_.n_skipped_entries - skipped_before_;
        if (!keep_record_) {
            // Without --output-dir nothing reads the records, so they are dropped to keep a long
            // run from piling them up. The reference passed in is dead after this, which is why
            // callers make end_record their last use of it.
            records_.pop_back();
            return;
        }
        size_t k = 0;
        for (const auto& [key, list] : driver_.dict_warnings.entries()) {
            // A key that came in after the snapshot has no size in it and starts from 0. With 2
            // entries before and 5 now, the items at 2, 3 and 4 belong to this input. This holds
            // only while the lists grow and nothing clears them in between.
            const size_t before = k < warnings_before_.size() ? warnings_before_[k] : 0;
            ++k;
            if (!list.is_collection() || list.items().size() <= before) continue;
            std::vector<std::string> added;
            for (size_t i = before; i < list.items().size(); ++i)
                added.push_back(to_text(list.items()[i]));
            record.warnings.emplace_back(key.as_text(), std::move(added));
        }
    }

    void add_skipped(const std::string& file, const std::string& message) {
        // The progress line is ended first so that the message starts on a line of its own. The
        // JSON entry gets the raw texts, while those for standard error go through
        // escape_non_text.
        progress_.close();
        summary_.skipped_files.push_back({{"file", file}, {"message", message}});
        ++summary_.n_skipped_entries;
        err_ << TOOL << "skipped " << escape_non_text(file) << ": " << escape_non_text(message)
             << "\n";
    }

    void report_skipped_outputs() {
        // reported_outputs_ remembers how far the list has been read. The function runs after each
        // arrangement and again in finish(), and each skipped output is still reported once.
        for (; reported_outputs_ < context_.skipped.size(); ++reported_outputs_) {
            const SkippedOutput& s = context_.skipped[reported_outputs_];
            add_skipped(s.path, s.message);
        }
    }

    // The files of a structure are placed meanwhile and recorded when it is done.
    void settle_outputs(InputRecord& record) {
        if (!write_outputs_) return;
        placer_.settle();
        report_skipped_outputs();
        record.n_output += context_.n_written() - written_before_;
    }

    void write_files(ComposedArrangement& composed, InputRecord& record) {
        write_composed_files(placer_, composed.files);
        arrangement_rows_ += composed.arrangement_row;
        for (ModelTableRow& row : composed.model_rows) {
            model_rows_.push_back(std::move(row));
            ++record.n_model_rows;
        }
    }

    // The row texts need the columns, known only once every arrangement is in, so they are the
    // end of a run: composed in slices on threads of their own, then joined in order.
    std::string model_table_text() const {
        const std::vector<std::string> head = get_table_models_head(table_head_);
        const size_t n_slices = std::clamp<size_t>(model_rows_.size() / MIN_ROWS_PER_SLICE, 1,
                                                   static_cast<size_t>(jobs_));
        std::vector<std::string> slices(n_slices);
        const auto compose_slice = [&](size_t k) {
            const size_t begin = model_rows_.size() * k / n_slices;
            const size_t end = model_rows_.size() * (k + 1) / n_slices;
            for (size_t i = begin; i < end; ++i)
                append_table_models_row_text(slices[k], model_rows_[i], head);
        };
        std::unique_ptr<WorkPool> pool;
        if (n_slices > 1) {
            try {
                pool = std::make_unique<WorkPool>(static_cast<int>(n_slices) - 1);
            } catch (const std::system_error&) {
                // No thread to be had: this thread composes every slice, as it would with one job.
            }
        }
        std::vector<std::future<void>> done;
        for (size_t k = 1; k < n_slices; ++k) {
            if (pool)
                done.push_back(pool->submit([&compose_slice, k] { compose_slice(k); }));
            else
                compose_slice(k);
        }
        compose_slice(0);
        for (std::future<void>& f : done) f.get();
        std::string text = get_table_models_header(table_head_, *group_.dict_input) + "\n";
        size_t size = text.size();
        for (const std::string& slice : slices) size += slice.size();
        text.reserve(size);
        for (const std::string& slice : slices) text += slice;
        return text;
    }

    // One line per arrangement with its best model by taxed delta.
    static std::string best_model_line(const Structure& structure,
                                       const AtomArrangement& arrangement) {
        const ModelFit* best = nullptr;
        for (const ModelFit& m : arrangement.model_objects)
            if (!best || m.delta_taxed < best->delta_taxed) best = &m;
        std::string line = escape_non_text(structure.file_name) + "  " +
                           escape_non_text(arrangement.identifier) + "  ";
        if (!best) return line + "(no model)\n";
        return line + escape_non_text(best->name) + "  delta " + rounded_string(best->delta, 3) +
               "  S " + rounded_string(best->get_shape_measure(), 4) + "\n";
    }

    std::future<std::string> compose_record() const {
        const auto compose = [this] {
            return dump_json(run_record_json(*group_.dict_input, records_)) + "\n";
        };
        try {
            return std::async(std::launch::async, compose);
        } catch (const std::system_error&) {
            // No thread to be had: composed when it is asked for, on this thread.
            return std::async(std::launch::deferred, compose);
        }
    }

    bool write_record(const std::string& text) {
        const std::string path = group_.folder + std::string(RUN_RECORD_FILE_NAME);
        const std::string problem = write_whole_file(path, text);
        if (problem.empty()) return true;
        progress_.close();
        err_ << TOOL << escape_non_text(problem) << "\n";
        return false;
    }

    const OutputGroup& group_;
    MainProcess& driver_;
    SummaryState& summary_;
    const BatchOptions& options_;
    std::ostream& human_;
    std::ostream& err_;
    ProgressLine& progress_;
    std::vector<CriteriaTerm>& terms_;
    OutputContext context_;
    const bool write_outputs_;
    const bool keep_record_;
    const int jobs_;
    const bool stage_on_workers_;
    OutputPlacer placer_;
    Counts own_;
    std::string arrangement_rows_;
    std::vector<ModelTableRow> model_rows_;
    Value table_head_ = Value::set();
    std::vector<InputRecord> records_;
    std::vector<size_t> warnings_before_;
    int skipped_before_ = 0;
    int written_before_ = 0;
    size_t reported_outputs_ = 0;
};

// What one group's run holds until its end: the driver with its prepared models and the sink
// with the rows of the tables and the records of the inputs; the sink goes first, as it refers
// to the driver.
struct GroupState {
    Value catalogue = create_warning_catalogue();
    std::optional<MainProcess> driver;
    std::optional<GroupRun> sink;
};

// Follows the shell convention of 128 plus the signal number, so an interrupt (signal 2) gives
// 130. The result 0 means the run was not stopped or has no signal to look at.
int stop_status(const BatchOptions& options) {
    const int signal = options.stop_signal ? options.stop_signal->load() : 0;
    return signal != 0 ? 128 + signal : 0;
}

}  // namespace

int run_batch(const BatchOptions& options, std::ostream& out, std::ostream& err) {
    const auto start = std::chrono::steady_clock::now();
    // With the summary on standard output, the human lines go to standard error.
    std::ostream& human = names_standard_output(options.json_path) ? err : out;
    Value base;
    std::vector<InputFile> inputs;
    std::string shape_map_a, shape_map_b;
    try {
        base = build_batch_settings(options);
        if (!options.merge_dirs.empty() && options.output_dir.empty())
            throw std::invalid_argument("--merge needs --output-dir for the merged folder");
        if (!options.list_models && options.merge_dirs.empty()) inputs = collect_inputs(options);
        if (!options.shape_map.empty() &&
            !split_shape_map_models(options.shape_map, shape_map_a, shape_map_b))
            throw std::invalid_argument("--shape-map takes two model names as A,B");
        if (!options.shape_map.empty() &&
            get_shape_map_csv_path(options.shape_map_png) == options.shape_map_png)
            throw std::invalid_argument("--shape-map: the table beside the plot '" +
                                        options.shape_map_png +
                                        "' would take the plot's own name; give the plot a "
                                        "name ending in .png");
    } catch (const std::invalid_argument& e) {
        err << TOOL << escape_non_text(e.what()) << "\n";
        return BATCH_BAD_ARGUMENTS;
    }
    const BatchLibrary config = read_batch_library(options.config_dir, base, err);
    if (options.list_models) {
        const std::string problem = list_library_models(base, *config.library, options, out);
        if (problem.empty()) return BATCH_DONE;
        err << TOOL << escape_non_text(problem) << "\n";
        return BATCH_RUN_FAILED;
    }
    if (!options.merge_dirs.empty())
        return merge_output_folders(options.merge_dirs, with_slash(options.output_dir),
                                    options.json_path, out, err);

    RunPlan plan = plan_run(inputs, base, options);
    std::vector<std::string> summary_paths;
    if (!options.json_path.empty()) summary_paths.push_back(options.json_path);
    if (!options.output_dir.empty()) {
        std::error_code ec;
        fs::create_directories(options.output_dir, ec);
        if (ec) {
            err << TOOL << "cannot make the output folder '" << options.output_dir
                << "': " << ec.message() << "\n";
            return BATCH_RUN_FAILED;
        }
        summary_paths.push_back(with_slash(options.output_dir) + std::string(SUMMARY_FILE_NAME));
    }
    // Unusable summary paths are refused before anything is made in an output folder.
    std::optional<SummaryFiles> files;
    try {
        files.emplace(out, summary_paths);
    } catch (const std::invalid_argument& e) {
        err << TOOL << escape_non_text(e.what()) << "\n";
        return BATCH_BAD_ARGUMENTS;
    }
    // One run at a time per output folder.
    std::vector<OutputFolderLock> locks;
    for (const OutputGroup& group : plan.groups) {
        const bool writes = get_flag(*group.dict_input, "automatic_output") && !options.preview;
        if (!writes && options.output_dir.empty()) continue;
        if (const std::string problem = locks.emplace_back().take(group.folder); !problem.empty()) {
            err << TOOL << escape_non_text(problem) << "\n";
            return BATCH_RUN_FAILED;
        }
    }
    std::optional<JsonStream> json;
    SummaryState summary;
    summary.shape_map_a = shape_map_a;
    summary.shape_map_b = shape_map_b;
    if (!summary_paths.empty()) {
        json.emplace(files->streams());
        json->begin_object();
        json->key("structures");
        json->begin_array();
        summary.json = &*json;
    }
    const bool show_progress =
        options.progress == 1 || (options.progress == -1 && options.err_is_terminal);
    ProgressLine progress(err, show_progress, options.err_is_terminal, plan.n_inputs);
    std::vector<CriteriaTerm> terms = inclusive_terms(base);
    if (options.jobs > MAX_JOBS)
        err << TOOL << "--jobs " << options.jobs << " is more than the " << MAX_JOBS
            << " worker threads a run uses; running " << MAX_JOBS << "\n";
    bool ok = true;
    bool finished = true;
    int files_before = 0, arrangements_before = 0;
    // A group's results are freed when the next group starts; the last group's go to
    // options.leftovers when it is set.
    std::shared_ptr<GroupState> state;
    for (const OutputGroup& group : plan.groups) {
        state.reset();
        state = std::make_shared<GroupState>();
        MainProcess& driver = state->driver.emplace(*group.dict_input, state->catalogue,
                                                    *config.full, *config.minimal, human);
        if (!options.preview) {
            for (const LibraryBucket& bucket : driver.dict_blueprints_by_cn)
                for (const Blueprint& bp : bucket.blueprints)
                    driver.set_all_blueprint_names.insert(Value(bp.name));
            driver.prepare_models();
        }
        GroupRun& sink =
            state->sink.emplace(group, driver, summary, options, human, err, progress, terms);
        PipelineControl control;
        control.jobs = resolve_job_count(options.jobs);
        control.fit = !options.preview;
        control.stop = options.stop_signal;
        // Everything but the writing is composed on the workers.
        if (summary.json)
            control.compose_structure = [](StructureResult& file) {
                file.composed = structure_json(*file.structure);
            };
        control.compose_arrangement = [&sink](const StructureResult& file,
                                              ArrangementResult& result) {
            result.composed = sink.compose(file, result);
            GroupRun::release_fits(result);
        };
        int files_done = 0, arrangements_done = 0;
        control.on_progress = [&](const PipelineProgress& p) {
            const bool file_finished = p.files_done != files_done;
            files_done = p.files_done;
            arrangements_done = p.arrangements_done;
            progress.update(files_before + files_done, arrangements_before + arrangements_done,
                            file_finished);
        };
        try {
            finished = run_pipeline(driver, group.inputs, control, sink);
        } catch (const std::system_error& e) {
            progress.close();
            err << TOOL << "cannot start the worker threads: " << e.what() << "\n";
            return BATCH_RUN_FAILED;
        }
        files_before += files_done;
        arrangements_before += arrangements_done;
        progress.close();
        ok = sink.finish() && ok;
        if (!finished || !ok) break;
    }
    if (options.leftovers && state) options.leftovers->push_back(std::move(state));
    for (const CriteriaTerm& term : terms)
        if (!term.matched && summary.counts.n_structures > 0)
            err << TOOL << term.option << " term '" << escape_non_text(term.qualifier)
                << "' matches no atom of any structure\n";
    if (json) {
        json->end();
        json->key("skipped_files");
        json->value(summary.skipped_files);
        json->key("counts");
        json->value(counts_json(summary.counts));
        json->key("warnings");
        json->value(summary.warnings);
        json->key("elapsed_s");
        json->value(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        json->end();
        json->finish();
        if (const std::string problem = files->place(); !problem.empty()) {
            err << TOOL << escape_non_text(problem) << "\n";
            ok = false;
        }
    }
    if (const int status = stop_status(options)) return status;
    if (ok && !options.shape_map.empty() && !options.preview)
        ok = write_batch_shape_map(std::move(summary.shape_map_points), shape_map_a, shape_map_b,
                                   options.shape_map_png, err) == 0;
    if (!ok) return BATCH_RUN_FAILED;
    return summary.n_skipped_entries > 0 ? BATCH_FILES_SKIPPED : BATCH_DONE;
}

}  // namespace kv

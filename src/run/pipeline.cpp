#include "run/pipeline.h"

#include <chrono>
#include <deque>
#include <exception>
#include <future>

#include "record/settings.h"
#include "record/warnings.h"
#include "run/work_pool.h"
#include "topology/knife_budget.h"

namespace kv {

namespace {

// Files read ahead and arrangements in flight per worker: enough queued work to keep every
// worker busy while the results ahead of it are delivered, little enough to bound memory.
constexpr size_t FILES_AHEAD_PER_JOB = 2;
constexpr size_t ARRANGEMENTS_AHEAD_PER_JOB = 4;

std::string unknown_failure_message(const std::string& file_name) {
    return "Couldn't read the input file '" + file_name +
           "' for unknown reasons. Are you sure the file is formatted correctly? Consider "
           "running CheckCif on it.";
}

void fit_failed(ArrangementResult& result, const std::string& reason) {
    result.arrangement->model_objects.clear();
    result.listed.clear();
    result.failure = "Couldn't fit the atom arrangement '" + result.arrangement->identifier +
                     "' of '" + result.arrangement->source.file_name + "': " + reason;
}

bool is_ready(const std::future<void>& f) {
    return f.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

struct ArrangementSlot {
    ArrangementResult result;
    std::future<void> done;
    bool submitted = false;
    bool ran = false;  // set by the task; read after its future is ready
};

struct FileSlot {
    StructureResult result;
    std::future<void> loaded;
    bool ran = false;
    bool expanded = false;  // arrangement slots made
    bool started = false;   // structure_started delivered
    std::vector<std::unique_ptr<ArrangementSlot>> arrangements;
    size_t next_submit = 0;
    size_t next_deliver = 0;
};

class Pipeline {
  public:
    Pipeline(const MainProcess& driver, const std::vector<PipelineInput>& inputs,
             const PipelineControl& control, PipelineSink& sink)
        : driver_(driver),
          inputs_(inputs),
          control_(control),
          sink_(sink),
          selected_(driver.get_selected_library()),
          sphere_limit_(largest_vertex_count(driver.dict_blueprints_by_cn)),
          auxiliary_(driver.get_auxiliary_model_names()),
          delta_max_(get_number(driver.dict_input, "delta_max")),
          jobs_(static_cast<size_t>(std::max(1, control.jobs))),
          pool_(control.jobs) {
        progress_.n_files = static_cast<int>(inputs.size());
    }

    ~Pipeline() { pool_.drop_pending(); }

    bool run() {
        while (true) {
            if (!stopping_ && control_.stop && control_.stop->load() != 0) {
                stopping_ = true;
                pool_.drop_pending();
            }
            if (!stopping_) schedule();
            if (slots_.empty()) return next_input_ == inputs_.size();
            if (!deliver_front()) return false;
        }
    }

  private:
    void schedule() {
        while (slots_.size() < FILES_AHEAD_PER_JOB * jobs_ + 1 && next_input_ < inputs_.size()) {
            auto slot = std::make_unique<FileSlot>();
            slot->result.index = static_cast<int>(next_input_);
            slot->result.input = &inputs_[next_input_];
            FileSlot* s = slot.get();
            s->loaded = pool_.submit([this, s] {
                load_structure(s->result, selected_, sphere_limit_, control_.stop);
                s->ran = true;
            });
            slots_.push_back(std::move(slot));
            ++next_input_;
        }
        for (auto& slot : slots_) {
            if (!is_ready(slot->loaded)) return;
            expand(*slot);
            while (slot->next_submit < slot->arrangements.size() &&
                   in_flight_ < ARRANGEMENTS_AHEAD_PER_JOB * jobs_)
                submit_fit(*slot->arrangements[slot->next_submit++]);
            if (slot->next_submit < slot->arrangements.size()) return;
        }
    }

    void expand(FileSlot& slot) {
        if (slot.expanded) return;
        slot.expanded = true;
        if (!slot.ran || !slot.result.structure) return;
        for (const auto& arrangement : slot.result.structure->arrangement_objects) {
            auto a = std::make_unique<ArrangementSlot>();
            a->result.arrangement = arrangement;
            slot.arrangements.push_back(std::move(a));
        }
    }

    void submit_fit(ArrangementSlot& a) {
        a.submitted = true;
        ++in_flight_;
        if (!control_.fit) {
            std::promise<void> nothing_to_do;
            a.done = nothing_to_do.get_future();
            nothing_to_do.set_value();
            a.ran = true;
            return;
        }
        ArrangementSlot* p = &a;
        a.done = pool_.submit([this, p] {
            fit_arrangement_alone(p->result, driver_, auxiliary_, delta_max_);
            p->ran = true;
        });
    }

    // Delivers what the front file has ready, waiting for the next piece; false when the run
    // stops here.
    bool deliver_front() {
        FileSlot& slot = *slots_.front();
        slot.loaded.wait();
        if (!slot.ran) return false;
        expand(slot);
        if (!slot.result.structure) {
            sink_.skipped(slot.result);
            finish_front();
            return true;
        }
        if (slot.next_deliver < slot.arrangements.size()) {
            ArrangementSlot& a = *slot.arrangements[slot.next_deliver];
            if (!a.submitted) {
                if (stopping_) return stop_in(slot);
                submit_fit(a);
                ++slot.next_submit;
            }
            a.done.wait();
            --in_flight_;
            if (!a.ran) return stop_in(slot);
            start(slot);
            sink_.arrangement_done(slot.result, a.result);
            release(slot, slot.next_deliver);
            ++slot.next_deliver;
            ++progress_.arrangements_done;
            report();
            return true;
        }
        start(slot);
        sink_.structure_done(slot.result);
        finish_front();
        return true;
    }

    void start(FileSlot& slot) {
        if (slot.started) return;
        slot.started = true;
        sink_.structure_started(slot.result);
    }

    // A stop inside a file: what was delivered of it is closed as done.
    bool stop_in(FileSlot& slot) {
        if (slot.started) {
            sink_.structure_done(slot.result);
            ++progress_.files_done;
            report();
        }
        return false;
    }

    void release(FileSlot& slot, size_t k) {
        if (control_.keep_results) return;
        slot.arrangements[k]->result = ArrangementResult{};
        slot.result.structure->arrangement_objects[k].reset();
        slot.result.structure->data_for_arrangements[k].atoms.clear();
    }

    void finish_front() {
        slots_.pop_front();
        ++progress_.files_done;
        report();
    }

    void report() {
        if (control_.on_progress) control_.on_progress(progress_);
    }

    const MainProcess& driver_;
    const std::vector<PipelineInput>& inputs_;
    const PipelineControl& control_;
    PipelineSink& sink_;
    const SelectedLibrary selected_;
    const int sphere_limit_;
    const std::set<std::string> auxiliary_;
    const double delta_max_;
    const size_t jobs_;
    // Declared before the pool: the pool is destroyed first, so no task outlives its slot.
    std::deque<std::unique_ptr<FileSlot>> slots_;
    WorkPool pool_;
    size_t next_input_ = 0;
    size_t in_flight_ = 0;
    bool stopping_ = false;
    PipelineProgress progress_;
};

}  // namespace

void load_structure(StructureResult& file, const SelectedLibrary& selected, int sphere_limit,
                    const std::atomic<int>* stop) {
    file.dict_warnings = std::make_unique<Value>(create_warning_catalogue());
    const std::string& name = file.input->file_name;
    const Value& settings = *file.input->dict_input;
    try {
        file.structure = std::make_unique<Structure>(
            read_structure({get_text(settings, "input_dir"), name, file.input->block_index},
                           settings, *file.dict_warnings));
        file.structure->stop_signal = stop;
        create_arrangement_objects(*file.structure, *file.input->dict_input, *file.dict_warnings,
                                   selected, sphere_limit);
    } catch (const RunFailure& failure) {
        file.structure.reset();
        file.skip_message = failure.what();
    } catch (const CarvingStopped&) {
        // Stopped halfway: the file is neither skipped nor delivered.
        throw;
    } catch (...) {
        file.structure.reset();
        file.skip_message = unknown_failure_message(name);
    }
}

void fit_arrangement_alone(ArrangementResult& result, const MainProcess& driver,
                           const std::set<std::string>& auxiliary, double delta_max) {
    AtomArrangement& arrangement = *result.arrangement;
    result.dict_warnings = create_warning_catalogue();
    result.set_table_models_head = Value::set();
    // Warnings of the fit go to a catalogue of its own, merged in order by the sink.
    Value* structure_warnings = arrangement.dict_warnings;
    arrangement.dict_warnings = &result.dict_warnings;
    result.symmetrees = std::make_unique<RunSymmetrees>(driver.library_trees);
    try {
        arrangement.model_objects.clear();
        if (!is_ignored_arrangement(driver.dict_input, arrangement))
            result.n_discarded_models =
                fit_arrangement(arrangement, driver.prepared_models, result.set_table_models_head,
                                *result.symmetrees, auxiliary, delta_max);
        result.listed = list_symmetree(result.symmetrees->tree_of(arrangement), auxiliary);
    } catch (const std::exception& e) {
        fit_failed(result, e.what());
    } catch (...) {
        fit_failed(result, "unknown failure");
    }
    arrangement.dict_warnings = structure_warnings;
}

bool run_pipeline(const MainProcess& driver, const std::vector<PipelineInput>& inputs,
                  const PipelineControl& control, PipelineSink& sink) {
    return Pipeline(driver, inputs, control, sink).run();
}

}  // namespace kv

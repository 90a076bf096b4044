#include "run/pipeline.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <deque>
#include <exception>
#include <future>
#include <iterator>
#include <utility>

#include "geometry/input_file.h"
#include "record/settings.h"
#include "record/warnings.h"
#include "run/work_pool.h"
#include "topology/knife_budget.h"

namespace kv {

namespace {

// How long the calling thread sleeps at most before it looks at the stop request again.
constexpr std::chrono::milliseconds STOP_POLL_INTERVAL{50};

std::string unknown_failure_message(const std::string& file_name) {
    return "Couldn't read the input file '" + file_name +
           "' for unknown reasons. Are you sure the file is formatted correctly? Consider "
           "running CheckCif on it.";
}

// Drops the models and listing that a broken fit may have left half made, so the sink sees a
// message and no partial result.
void fit_failed(ArrangementResult& result, const std::string& reason) {
    result.arrangement->model_objects.clear();
    result.listed.clear();
    result.failure = "Couldn't fit the atom arrangement '" + result.arrangement->identifier +
                     "' of '" + result.arrangement->source.file_name + "': " + reason;
}

// A zero timeout makes this a poll that does not block. The future must already come from a
// submitted task.
bool is_ready(const std::future<void>& f) {
    return f.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

// Puts the entries of `first` before those of `into` under each key.
void put_first(Value& into, Value first) {
    if (!into.is_map()) {
        into = std::move(first);
        return;
    }
    for (auto& [key, list] : first.entries()) {
        if (list.items().empty()) continue;
        Value::Items& items = into.find(key)->items();
        items.insert(items.begin(), std::make_move_iterator(list.items().begin()),
                     std::make_move_iterator(list.items().end()));
    }
}

bool is_ready(const std::shared_future<void>& f) {
    return f.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

std::shared_future<void> ready_future() {
    std::promise<void> nothing_to_do;
    nothing_to_do.set_value();
    return nothing_to_do.get_future().share();
}

// An arrangement handed out and not yet delivered.
struct ArrangementSlot {
    size_t index = 0;  // in the structure's arrangement data
    ArrangementResult result;
    std::shared_future<void> done;  // shared by the arrangements of one task
    bool ran = false;               // set by the task; read after its future is ready
};

struct FileSlot {
    StructureResult result;
    std::future<void> loaded;
    bool ran = false;
    bool expanded = false;  // n_arrangements known
    bool started = false;   // structure_started delivered
    size_t n_arrangements = 0;
    // The arrangements from next_deliver up to next_submit; a large structure has no slot for
    // each of its atoms.
    std::deque<std::unique_ptr<ArrangementSlot>> in_hand;
    size_t next_submit = 0;
    size_t next_deliver = 0;
};

// What a delivered arrangement leaves to be destroyed on a worker.
using Garbage = std::pair<ArrangementResult, std::vector<AtomPtr>>;

// What one look at the front of the queue achieved.
enum class Delivery { delivered, pending, stopped };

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
          files_ahead_(FILES_AHEAD_PER_JOB * static_cast<size_t>(std::max(1, control.jobs)) + 1),
          arrangements_ahead_(ARRANGEMENTS_AHEAD_PER_JOB *
                              static_cast<size_t>(std::max(1, control.jobs))),
          wrap_on_workers_(!control.keep_results),
          per_task_(control.fit ? 1 : UNFITTED_ARRANGEMENTS_PER_TASK),
          pool_(control.jobs) {
        progress_.n_files = static_cast<int>(inputs.size());
    }

    // Discards queued tasks first, so leaving early, also through an exception from the sink, does
    // not work through the rest of the queue.
    ~Pipeline() { pool_.drop_pending(); }

    bool run() {
        while (true) {
            // Read before looking, so that a task finishing meanwhile ends the wait below.
            const std::uint64_t seen = pool_.n_completed();
            if (!stopping_ && control_.stop && control_.stop->load() != 0) {
                stopping_ = true;
                pool_.drop_pending();
            }
            if (!stopping_) schedule();
            if (slots_.empty()) return next_input_ == inputs_.size();
            // A stopping run hands out nothing more, so it may block on the front; dropped
            // tasks have ready (broken) futures.
            Delivery delivery = deliver_front(stopping_);
            // What else is ready goes out before more is handed out, so that the places it
            // frees are handed out together (a run to a task when nothing is fitted).
            bool delivered = false;
            while (delivery == Delivery::delivered && !stopping_ && !slots_.empty()) {
                delivered = true;
                delivery = deliver_front(false);
            }
            if (delivery == Delivery::stopped) return false;
            if (delivery == Delivery::pending && !delivered)
                pool_.wait_for_completion(seen, STOP_POLL_INTERVAL);
        }
    }

  private:
    // Hands out work in input order: files to read up to the look-ahead, then the fits of every
    // file read so far, skipping files still being read, up to the arrangement budget.
    void schedule() {
        while (slots_.size() < files_ahead_ && next_input_ < inputs_.size()) {
            auto slot = std::make_unique<FileSlot>();
            slot->result.index = static_cast<int>(next_input_);
            slot->result.input = &inputs_[next_input_];
            FileSlot* s = slot.get();
            s->loaded = pool_.submit([this, s] {
                s->ran = load_structure(s->result, selected_, sphere_limit_, control_.stop,
                                        !wrap_on_workers_);
                if (s->ran && s->result.structure && control_.compose_structure)
                    compose_structure(*s);
            });
            slots_.push_back(std::move(slot));
            ++next_input_;
        }
        for (auto& slot : slots_) {
            // One place of the budget is kept for the front, so that the front never waits
            // for work behind it that cannot be delivered before it.
            const size_t budget =
                slot == slots_.front() ? arrangements_ahead_ : arrangements_ahead_ - 1;
            if (in_flight_ >= budget) return;
            if (!is_ready(slot->loaded)) continue;
            expand(*slot);
            while (slot->next_submit < slot->n_arrangements && in_flight_ < budget)
                submit_fits(*slot, budget - in_flight_);
        }
    }

    // A hook that fails leaves nothing composed; the sink then composes on its own thread.
    void compose_structure(FileSlot& slot) {
        try {
            control_.compose_structure(slot.result);
        } catch (...) {
            slot.result.composed.reset();
        }
    }

    void expand(FileSlot& slot) {
        if (slot.expanded) return;
        slot.expanded = true;
        if (!slot.ran || !slot.result.structure) return;
        Structure& structure = *slot.result.structure;
        if (wrap_on_workers_)
            structure.arrangement_objects.resize(structure.data_for_arrangements.size());
        slot.n_arrangements = structure.arrangement_objects.size();
    }

    // Wraps an arrangement in the task that fits it. Its construction warnings are kept apart
    // until the fit has made its catalogue, and go first there, as they would have come from
    // the file's catalogue.
    Value wrap(const StructureResult& file, ArrangementSlot& a) const {
        // Reused while nothing is recorded: a fresh catalogue per arrangement would cost more
        // than the wrapping of a small one.
        thread_local Value scratch = create_warning_catalogue();
        Structure& structure = *file.structure;
        a.result.arrangement =
            make_arrangement_object(structure, structure.data_for_arrangements[a.index],
                                    *file.input->dict_input, scratch, selected_);
        structure.arrangement_objects[a.index] = a.result.arrangement;
        if (count_warnings(scratch) == 0) return Value();
        return std::exchange(scratch, create_warning_catalogue());
    }

    // Hands out the next arrangements of a file, at most `room`: one per task when fitting, a
    // run of them per task when not, since an arrangement that is only composed takes little
    // more than handing it out and waking the calling thread would.
    void submit_fits(FileSlot& slot, size_t room) {
        const size_t n = std::min({per_task_, room, slot.n_arrangements - slot.next_submit});
        std::vector<ArrangementSlot*> run;
        for (size_t i = 0; i < n; ++i) {
            auto a = std::make_unique<ArrangementSlot>();
            a->index = slot.next_submit++;
            if (!wrap_on_workers_)
                a->result.arrangement = slot.result.structure->arrangement_objects[a->index];
            run.push_back(a.get());
            slot.in_hand.push_back(std::move(a));
        }
        in_flight_ += n;
        if (!control_.fit && !control_.compose_arrangement && !wrap_on_workers_) {
            for (ArrangementSlot* a : run) {
                a->done = ready_future();
                a->ran = true;
            }
            return;
        }
        const StructureResult* file = &slot.result;
        auto task = [this, file, run] {
            for (ArrangementSlot* a : run) {
                run_one(*file, *a);
                if (!a->ran) return;
            }
        };
        const std::shared_future<void> done = pool_.submit(std::move(task)).share();
        for (ArrangementSlot* a : run) a->done = done;
    }

    void run_one(const StructureResult& file, ArrangementSlot& a) {
        Value wrapping_warnings;
        if (wrap_on_workers_) {
            try {
                wrapping_warnings = wrap(file, a);
            } catch (const std::exception& e) {
                wrap_failed(file, a, e.what());
                return;
            } catch (...) {
                wrap_failed(file, a, "unknown failure");
                return;
            }
        }
        a.ran = !control_.fit ||
                fit_arrangement_alone(a.result, driver_, auxiliary_, delta_max_, control_.stop);
        if (wrapping_warnings.is_map())
            put_first(a.result.dict_warnings, std::move(wrapping_warnings));
        if (a.ran && control_.compose_arrangement) compose_arrangement(file, a.result);
    }

    // An arrangement that could not be wrapped is delivered empty, with the reason.
    static void wrap_failed(const StructureResult& file, ArrangementSlot& a,
                            const std::string& reason) {
        a.result.arrangement = std::make_shared<AtomArrangement>();
        a.result.failure = "Couldn't build atom arrangement " + std::to_string(a.index + 1) +
                           " of '" + file.input->reported_name() + "': " + reason;
        a.ran = true;
    }

    void compose_arrangement(const StructureResult& file, ArrangementResult& result) {
        try {
            control_.compose_arrangement(file, result);
        } catch (...) {
            result.composed.reset();
        }
    }

    // Delivers the next piece of the front file when it is ready (with `wait`, once it is);
    // stopped when the run stops here.
    Delivery deliver_front(bool wait) {
        FileSlot& slot = *slots_.front();
        if (!wait && !is_ready(slot.loaded)) return Delivery::pending;
        slot.loaded.wait();
        if (!slot.ran) return Delivery::stopped;
        expand(slot);
        if (!slot.result.structure) {
            sink_.skipped(slot.result);
            finish_front();
            return Delivery::delivered;
        }
        if (slot.next_deliver < slot.n_arrangements) {
            if (slot.in_hand.empty()) {
                if (stopping_) return stop_in(slot);
                // Not handed out yet (the front was read after the work behind it): the
                // place kept for the front takes it.
                submit_fits(slot, 1);
            }
            ArrangementSlot& a = *slot.in_hand.front();
            if (!wait && !is_ready(a.done)) return Delivery::pending;
            a.done.wait();
            --in_flight_;
            if (!a.ran) return stop_in(slot);
            start(slot);
            sink_.arrangement_done(slot.result, a.result);
            release(slot);
            ++slot.next_deliver;
            ++progress_.arrangements_done;
            report();
            return Delivery::delivered;
        }
        start(slot);
        sink_.structure_done(slot.result);
        finish_front();
        return Delivery::delivered;
    }

    void start(FileSlot& slot) {
        if (slot.started) return;
        slot.started = true;
        sink_.structure_started(slot.result);
    }

    // A stop inside a file: what was delivered of it is closed as done.
    Delivery stop_in(FileSlot& slot) {
        if (slot.started) {
            sink_.structure_done(slot.result);
            ++progress_.files_done;
            report();
        }
        return Delivery::stopped;
    }

    // Hands delivered arrangements to a worker to be destroyed, a run of them at a time, so that
    // freeing their fits does not hold up the writing.
    void release(FileSlot& slot) {
        std::unique_ptr<ArrangementSlot> a = std::move(slot.in_hand.front());
        slot.in_hand.pop_front();
        if (control_.keep_results) return;
        const size_t k = a->index;
        Structure& structure = *slot.result.structure;
        garbage_.emplace_back(std::move(a->result),
                              std::move(structure.data_for_arrangements[k].atoms));
        structure.arrangement_objects[k].reset();
        structure.data_for_arrangements[k].atoms.clear();
        structure.data_for_arrangements[k].voronoi_polyhedron.reset();
        if (garbage_.size() >= RELEASED_ARRANGEMENTS_PER_TASK) flush_garbage();
    }

    void flush_garbage() {
        if (garbage_.empty()) return;
        auto garbage = std::make_shared<std::vector<Garbage>>(std::move(garbage_));
        garbage_.clear();
        // Moved in, so that the task holds the last reference whenever it runs.
        pool_.submit([garbage = std::move(garbage)]() mutable { garbage.reset(); });
    }

    void finish_front() {
        flush_garbage();
        std::shared_ptr<FileSlot> done = std::move(slots_.front());
        slots_.pop_front();
        ++progress_.files_done;
        report();
        pool_.submit([done = std::move(done)]() mutable { done.reset(); });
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
    const size_t files_ahead_;
    const size_t arrangements_ahead_;
    // Arrangements are wrapped by the task that fits them, unless results are kept.
    const bool wrap_on_workers_;
    const size_t per_task_;  // arrangements handed out to one task
    // Declared before the pool: the pool is destroyed first, so no task outlives its slot.
    std::deque<std::unique_ptr<FileSlot>> slots_;
    WorkPool pool_;
    size_t next_input_ = 0;
    size_t in_flight_ = 0;
    std::vector<Garbage> garbage_;  // delivered, not yet handed to a worker
    bool stopping_ = false;
    PipelineProgress progress_;
};

}  // namespace

bool load_structure(StructureResult& file, const SelectedLibrary& selected, int sphere_limit,
                    const std::atomic<int>* stop, bool wrap_arrangements) {
    file.dict_warnings = create_warning_catalogue();
    const std::string& name = file.input->file_name;
    const Value& settings = *file.input->dict_input;
    if (!get_flag(settings, "canvas_mode")) {
        // A pipe or a device must not block the reader, nor a huge file exhaust memory; a
        // missing file is the reader's to report.
        bool missing = false;
        const std::string problem = check_input_file(get_text(settings, "input_dir") + name,
                                                     STRUCTURE_FILE_SIZE_LIMIT, &missing);
        if (!problem.empty() && !missing) {
            file.skip_message = "Couldn't read the input file '" + name + "': it " + problem + ".";
            return true;
        }
    }
    try {
        file.structure = std::make_unique<Structure>(
            read_structure({get_text(settings, "input_dir"), name, file.input->block_index},
                           settings, file.dict_warnings));
        file.structure->stop_signal = stop;
        if (wrap_arrangements)
            create_arrangement_objects(*file.structure, *file.input->dict_input, file.dict_warnings,
                                       selected, sphere_limit, stop);
        else
            find_arrangements(*file.structure, *file.input->dict_input, file.dict_warnings,
                              sphere_limit, stop);
    } catch (const RunCancelled&) {
        file.structure.reset();
        return false;
    } catch (const CarvingStopped&) {
        file.structure.reset();
        return false;
    } catch (const RunFailure& failure) {
        file.structure.reset();
        file.skip_message = failure.what();
    } catch (...) {
        file.structure.reset();
        file.skip_message = unknown_failure_message(name);
    }
    return true;
}

bool fit_arrangement_alone(ArrangementResult& result, const MainProcess& driver,
                           const std::set<std::string>& auxiliary, double delta_max,
                           const std::atomic<int>* stop) {
    AtomArrangement& arrangement = *result.arrangement;
    // Warnings of the fit go to a catalogue of its own, merged in order by the sink.
    result.dict_warnings = create_warning_catalogue();
    result.set_table_models_head = Value::set();
    result.symmetrees = std::make_unique<RunSymmetrees>(driver.library_trees);
    try {
        arrangement.model_objects.clear();
        if (!is_ignored_arrangement(driver.dict_input, arrangement))
            result.n_discarded_models = fit_arrangement(
                arrangement, driver.prepared_models, result.set_table_models_head,
                *result.symmetrees, auxiliary, delta_max, result.dict_warnings, stop);
        result.listed = list_symmetree(result.symmetrees->tree_of(arrangement), auxiliary);
    } catch (const RunCancelled&) {
        return false;
    } catch (const std::exception& e) {
        fit_failed(result, e.what());
    } catch (...) {
        fit_failed(result, "unknown failure");
    }
    return true;
}

bool run_pipeline(const MainProcess& driver, const std::vector<PipelineInput>& inputs,
                  const PipelineControl& control, PipelineSink& sink) {
    return Pipeline(driver, inputs, control, sink).run();
}

}  // namespace kv

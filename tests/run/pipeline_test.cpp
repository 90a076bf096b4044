/*
 * Runs the pipeline on real structure files and checks what its sink receives: the order of
 * delivery, the work done ahead of a file that is held up, and the sharing of one structure's
 * arrangements among threads. PipelineRun builds the records, driver and inputs for a run; a test
 * then sets the hooks and the number of jobs in a PipelineControl and calls run_pipeline. Hooks
 * run on worker threads and store text in a result's composed field, which LoggingSink turns into
 * log lines. Comparing these logs across settings shows whether threading changed anything.
 */
#include "run/pipeline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <any>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "geometry/number_format.h"
#include "record/settings.h"
#include "record/warnings.h"

namespace {

const std::string STRUCTURES = std::string(KESTROVAN_FIXTURES) + "/structures/";
// Long enough for any loaded machine; only reached when the pipeline fails to hand out work.
constexpr auto PATIENCE = std::chrono::seconds(60);

// Files with few and with many arrangements, and one that is not there (skipped), repeated so
// that the list is longer than the look-ahead.
std::vector<std::string> file_list(int repeats) {
    std::vector<std::string> names;
    // Each round adds five names with the missing file third, so file_list(3) has indexes 0 to 14
    // and the missing ones are at 2, 7 and 12.
    for (int i = 0; i < repeats; ++i)
        for (const char* name :
             {"La4Fe4O12.cif", "grossular_p1_cell.cif", "missing.cif", "CoO19128.cif", "Li.cif"})
            names.emplace_back(name);
    return names;
}

// Owns everything a run refers to, so runs share no settings or warnings. The records and the
// stream are declared before the driver and therefore outlive it. The inputs hold pointers to
// dict_input, so an instance must stay where it was built.
struct PipelineRun {
    kv::Value dict_input = kv::create_dict_input();
    kv::Value dict_warnings = kv::create_warning_catalogue();
    std::ostringstream start_line;
    std::unique_ptr<kv::MainProcess> driver;
    std::vector<kv::PipelineInput> inputs;

    // The criteria are set before the driver is created from the same records. Models are prepared
    // just for runs that fit, which saves that work in the tests about scheduling.
    PipelineRun(const std::vector<std::string>& names, bool fit) {
        dict_input.set("input_dir", STRUCTURES);
        dict_input.set("central_atom_criteria",
                       kv::parse_literal("{'or': {'Fe': nan, 'Co': nan, 'Ca': nan}}"));
        dict_input.set("ligand_atom_criteria", kv::parse_literal("{'or': {'O': nan}}"));
        dict_input.set("model_criteria",
                       kv::parse_literal("{'or': {'octahedron': nan, 'cube': nan}}"));
        driver = std::make_unique<kv::MainProcess>(dict_input, dict_warnings, start_line);
        if (fit) {
            // Registers every blueprint of the library by name before prepare_models is called, so
            // the models to prepare are already known to the driver.
            for (const kv::LibraryBucket& bucket : driver->dict_blueprints_by_cn)
                for (const kv::Blueprint& bp : bucket.blueprints)
                    driver->set_all_blueprint_names.insert(kv::Value(bp.name));
            driver->prepare_models();
        }
        for (const std::string& name : names) inputs.push_back({&dict_input, name, 0, {}});
    }
};

// Logs what reaches it, in the order it arrives, with what the hooks composed.
class LoggingSink : public kv::PipelineSink {
  public:
    // Has no lock, so it relies on the pipeline calling the sink from one thread at a time.
    std::vector<std::string> log;
    // Atomic, unlike the log, because the hooks of the look-ahead test read both counters from
    // worker threads while the sink raises them.
    std::atomic<int> files_delivered{0};
    std::atomic<int> arrangements_delivered{0};

    // A skipped file counts as delivered although neither hook ran for it.
    void skipped(const kv::StructureResult& file) override {
        log.push_back("skipped " + std::to_string(file.index));
        ++files_delivered;
    }
    void structure_started(kv::StructureResult& file) override {
        // The pointer form of any_cast gives null for an empty or differently typed value, so a
        // result that no hook filled shows up in the log instead of throwing.
        const std::string* composed = std::any_cast<std::string>(&file.composed);
        log.push_back("started " + std::to_string(file.index) + " " +
                      (composed ? *composed : "(nothing composed)"));
    }
    void arrangement_done(kv::StructureResult& file, kv::ArrangementResult& result) override {
        const std::string* composed = std::any_cast<std::string>(&result.composed);
        log.push_back("arrangement " + std::to_string(file.index) + " " +
                      (composed ? *composed : "(nothing composed)"));
        ++arrangements_delivered;
    }
    void structure_done(kv::StructureResult& file) override {
        log.push_back("done " + std::to_string(file.index));
        ++files_delivered;
    }
};

// Rounding to 6 places makes a fit's result comparable as text between runs.
std::string describe_fits(const kv::ArrangementResult& result) {
    std::string text = result.arrangement->identifier;
    for (const kv::ModelFit& fit : result.arrangement->model_objects)
        text += " " + fit.name + " " + kv::rounded_string(fit.delta, 6);
    return text;
}

}  // namespace

TEST(Pipeline, DeliversInInputOrderWhatTheWorkersComposedForAnyNumberOfJobs) {
    std::vector<std::string> reference;
    for (int jobs : {1, 2, 8}) {
        PipelineRun run(file_list(3), true);
        LoggingSink sink;
        const std::thread::id caller = std::this_thread::get_id();
        // Counts hooks that ran on the calling thread. It must stay 0 for one job too, so
        // composing is left to workers even then.
        std::atomic<int> composed_here{0};
        kv::PipelineControl control;
        control.jobs = jobs;
        control.compose_structure = [&](kv::StructureResult& file) {
            if (std::this_thread::get_id() == caller) ++composed_here;
            file.composed = file.structure->file_name;
        };
        control.compose_arrangement = [&](const kv::StructureResult&,
                                          kv::ArrangementResult& result) {
            if (std::this_thread::get_id() == caller) ++composed_here;
            result.composed = describe_fits(result);
        };
        ASSERT_TRUE(kv::run_pipeline(*run.driver, run.inputs, control, sink));
        EXPECT_EQ(composed_here, 0) << jobs;
        // The run with one job sets the reference, and those with 2 and 8 jobs must reproduce its
        // log line by line.
        if (reference.empty()) {
            reference = sink.log;
            // Every file in order: the missing ones skipped, the others whole.
            ASSERT_EQ(reference.front(), "started 0 La4Fe4O12.cif");
            EXPECT_EQ(std::count(reference.begin(), reference.end(), "skipped 2"), 1);
            EXPECT_EQ(reference.back(), "done 14");
            // The first two files give 4 and 24 arrangements per round, 84 over three rounds. The
            // comparison is strict because CoO19128.cif has to contribute some as well.
            EXPECT_GT(sink.arrangements_delivered, 3 * (4 + 24));
        } else {
            EXPECT_EQ(sink.log, reference) << jobs;
        }
    }
}

// The front file is held back; the files behind it are read and their arrangements composed
// anyway, as far as the look-ahead reaches and no further.
TEST(Pipeline, WorkBehindAPendingFrontGoesOnWithinTheLookAhead) {
    const int jobs = 2;
    // The front file itself plus the files allowed behind it, so the indexes within reach run from
    // 0 to files_ahead - 1.
    const int files_ahead = static_cast<int>(kv::FILES_AHEAD_PER_JOB) * jobs + 1;
    const int arrangements_ahead = static_cast<int>(kv::ARRANGEMENTS_AHEAD_PER_JOB) * jobs;
    // Files past the look-ahead, five to a list.
    const std::vector<std::string> names = file_list(files_ahead / 5 + 2);

    // Arrangements per file, from a run that holds nothing back.
    std::vector<int> per_file(names.size(), 0);
    {
        PipelineRun run(names, false);
        LoggingSink sink;
        kv::PipelineControl control;
        control.fit = false;
        control.compose_arrangement = [&](const kv::StructureResult& file, kv::ArrangementResult&) {
            ++per_file[static_cast<size_t>(file.index)];  // one file's arrangements in turn
        };
        control.jobs = 1;
        ASSERT_TRUE(kv::run_pipeline(*run.driver, run.inputs, control, sink));
    }
    // Adds up the arrangements of the files behind the front that may be read while it is held,
    // leaving out index 0.
    int behind_in_reach = 0;
    for (int i = 1; i < files_ahead; ++i) behind_in_reach += per_file[static_cast<size_t>(i)];
    // One place of the budget stays free for the front.
    const int expected_behind = std::min(behind_in_reach, arrangements_ahead - 1);
    // With nothing expected behind the front, the wait below would end at once and the test would
    // prove nothing.
    ASSERT_GT(expected_behind, 0);

    PipelineRun run(names, false);
    LoggingSink sink;
    // Guards the counters below, which both hooks change from different threads.
    std::mutex mutex;
    std::condition_variable changed;
    int composed_behind = 0;
    int furthest_file_read = 0;
    int most_files_pending = 0, most_arrangements_pending = 0;
    int composed_total = 0, files_read = 0;
    // Stays -1 if the front file's hook does not run, which the final checks would then report.
    int behind_when_released = -1, furthest_when_released = -1;
    kv::PipelineControl control;
    control.jobs = jobs;
    control.fit = false;
    control.compose_structure = [&](kv::StructureResult& file) {
        std::unique_lock lock(mutex);
        ++files_read;
        furthest_file_read = std::max(furthest_file_read, file.index);
        // Skipped files are delivered without a hook, so this over-counts the files pending.
        most_files_pending = std::max(most_files_pending, files_read - sink.files_delivered);
        changed.notify_all();
        // Files behind the front pass through. The front alone waits, and waiting gives up the
        // mutex, so the other hooks can go on counting.
        if (file.index != 0) return;
        // The time limit turns a pipeline that hands out too little work into a failed check
        // instead of a hang.
        changed.wait_for(lock, PATIENCE, [&] { return composed_behind >= expected_behind; });
        // Both values are taken under the lock at the moment of release, before the front's own
        // delivery can open up further work.
        behind_when_released = composed_behind;
        furthest_when_released = furthest_file_read;
    };
    control.compose_arrangement = [&](const kv::StructureResult& file, kv::ArrangementResult&) {
        std::lock_guard lock(mutex);
        ++composed_total;
        // Arrangements composed but not yet delivered; the highest value seen is compared with the
        // budget at the end.
        most_arrangements_pending =
            std::max(most_arrangements_pending, composed_total - sink.arrangements_delivered);
        if (file.index != 0) ++composed_behind;
        changed.notify_all();
    };
    ASSERT_TRUE(kv::run_pipeline(*run.driver, run.inputs, control, sink));
    // An exact match: less would mean idle workers, more would mean that the place kept for the
    // front was used up.
    EXPECT_EQ(behind_when_released, expected_behind);
    EXPECT_LT(furthest_when_released, files_ahead);
    EXPECT_LE(most_arrangements_pending, arrangements_ahead);
    EXPECT_LE(most_files_pending, files_ahead);
    EXPECT_EQ(sink.files_delivered, static_cast<int>(names.size()));
}

// One large structure: its arrangements are fitted side by side. The first one waits until
// another thread has fitted a second one, which never happens if they run one after another.
TEST(Pipeline, ArrangementsOfOneStructureAreFittedInParallel) {
    // With one file in the list, any parallel work has to come from within that structure.
    PipelineRun run({"grossular_p1_cell.cif"}, true);
    LoggingSink sink;
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::thread::id> threads;
    bool met_another = false;
    kv::PipelineControl control;
    control.jobs = 4;
    int k = 0;
    control.compose_arrangement = [&](const kv::StructureResult&, kv::ArrangementResult&) {
        std::unique_lock lock(mutex);
        // The number is drawn under the lock, so exactly one call gets 0 and becomes the one that
        // waits.
        const int mine = k++;
        threads.push_back(std::this_thread::get_id());
        changed.notify_all();
        if (mine != 0) return;
        // The waiting call was the first to add its id, so threads.front() is its own and any
        // different id belongs to a second worker. If the time runs out first, the result is
        // false.
        met_another = changed.wait_for(lock, PATIENCE, [&] {
            return std::any_of(threads.begin(), threads.end(),
                               [&](std::thread::id t) { return t != threads.front(); });
        });
    };
    ASSERT_TRUE(kv::run_pipeline(*run.driver, run.inputs, control, sink));
    EXPECT_TRUE(met_another);
    EXPECT_EQ(sink.arrangements_delivered, 24);
}

// Without keep_results each arrangement is wrapped by the task that fits it; the results, and
// the warnings in the order the sink merges them, are those of arrangements wrapped on reading.
TEST(Pipeline, ArrangementsWrappedByTheirTasksMatchThoseWrappedOnReading) {
    // Adds to the log a merged catalogue of warnings, filled at delivery: a structure's own when
    // it starts, then those of each arrangement. The order of the entries therefore follows the
    // order of delivery, not the order in which workers finished.
    class MergingSink : public LoggingSink {
      public:
        kv::Value merged = kv::create_warning_catalogue();
        void structure_started(kv::StructureResult& file) override {
            LoggingSink::structure_started(file);
            merge(file.dict_warnings);
        }
        void arrangement_done(kv::StructureResult& file, kv::ArrangementResult& result) override {
            LoggingSink::arrangement_done(file, result);
            merge(result.dict_warnings);
        }

      private:
        void merge(const kv::Value& warnings) {
            // Warnings that are not a map hold nothing to merge.
            if (!warnings.is_map()) return;
            // Relies on each key being in the full catalogue that merged starts from, as the
            // result of find is used without a check.
            for (const auto& [key, list] : warnings.entries())
                for (const kv::Value& entry : list.items()) merged.find(key)->push_back(entry);
        }
    };
    const std::vector<std::string> names{"La4Fe4O12.cif", "missing.cif", "grossular_p1_cell.cif",
                                         "CoO19128.cif"};
    for (const bool fit : {false, true}) {
        // Declared inside the loop over fit, so runs with and without fitting each have their own
        // reference.
        std::vector<std::string> reference;
        std::string reference_warnings;
        // Keeping results comes first, so the reference is the one-job run whose arrangements were
        // wrapped on reading; the three other combinations are compared with it.
        for (const bool keep : {true, false})
            for (const int jobs : {1, 3}) {
                PipelineRun run(names, fit);
                MergingSink sink;
                kv::PipelineControl control;
                control.fit = fit;
                control.keep_results = keep;
                control.jobs = jobs;
                control.compose_arrangement = [](const kv::StructureResult&,
                                                 kv::ArrangementResult& result) {
                    const kv::AtomArrangement& a = *result.arrangement;
                    // Besides the fits, the text takes in values of the wrapped arrangement
                    // itself, so a difference in wrapping shows even when nothing is fitted.
                    std::string text =
                        describe_fits(result) + " " + a.composition + " " +
                        std::to_string(a.atom_data.size()) + " " +
                        std::to_string(a.matching_blueprints.size()) + " " +
                        kv::rounded_string(a.total_squared_distances_from_centroid, 6);
                    // An arrangement may have no hull, and its text then ends without a volume.
                    if (a.real_hull) text += " " + kv::rounded_string(a.real_hull->volume, 6);
                    result.composed = text;
                };
                ASSERT_TRUE(kv::run_pipeline(*run.driver, run.inputs, control, sink));
                const std::string warnings = kv::to_text(sink.merged);
                if (reference.empty()) {
                    reference = sink.log;
                    reference_warnings = warnings;
                    // More than the 28 arrangements of the first and third file, so two empty logs
                    // cannot pass as equal.
                    EXPECT_GT(sink.arrangements_delivered, 4 + 24);
                } else {
                    EXPECT_EQ(sink.log, reference) << fit << keep << jobs;
                    EXPECT_EQ(warnings, reference_warnings) << fit << keep << jobs;
                }
            }
    }
}

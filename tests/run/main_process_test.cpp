/*
 * Drives kv::MainProcess from settings to results and checks what it leaves in its public members.
 * The tests change dict_input first and then build the process, because the constructor already
 * acts on the settings: it reports them and sorts out ignored models. After that they either call
 * run_full or go through the stages one at a time, with create_structures ahead of
 * create_arrangement_objects. The constructor's report goes to standard output unless a stream is
 * passed, which is why the tests capture the one or supply the other.
 */
#include "run/main_process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "record/settings.h"
#include "record/warnings.h"

namespace fs = std::filesystem;

namespace {

// Holds the two values a process is built from. It is declared ahead of the process in the tests,
// so it is destroyed after it, and a fresh one per test or case keeps changed settings from
// leaking into the next.
struct Driver {
    kv::Value dict_input = kv::create_dict_input();
    kv::Value dict_warnings = kv::create_warning_catalogue();
};

}  // namespace

TEST(MainProcess, NoInputFilesCountsNothing) {
    Driver d;
    testing::internal::CaptureStdout();
    kv::MainProcess process(d.dict_input, d.dict_warnings);
    // The capture ends before run_full, so the text compared below is the constructor's alone.
    const std::string start = testing::internal::GetCapturedStdout();
    EXPECT_EQ(start, "started process - dict_input: " + kv::to_text(d.dict_input) + "\n");
    // This is the text the process starts with, before any failure has replaced it.
    EXPECT_EQ(process.error_message, "Something went wrong. Not sure what. Sorry about that.");
    process.run_full();
    EXPECT_TRUE(process.structures.empty());
    EXPECT_TRUE(process.all_objects.empty());
    // One sum stands for six counters; it is zero only if they all are, as long as none goes
    // negative.
    EXPECT_EQ(process.n_structures + process.n_arrangements + process.n_models +
                  process.n_unique_models + process.n_discarded_models + process.n_output,
              0);
}

TEST(MainProcess, CanvasModeIgnoresTheListedFiles) {
    Driver d;
    d.dict_input.set("canvas_mode", true);
    // Two names are listed, yet a single structure called "canvas" must come out. Had the list
    // been read, the count or the name would differ.
    d.dict_input.set("input_file_names", kv::parse_literal("['missing.cif', 'other.xyz']"));
    testing::internal::CaptureStdout();
    kv::MainProcess process(d.dict_input, d.dict_warnings);
    process.create_structures();
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(process.structures.size(), 1u);
    EXPECT_EQ(process.structures[0]->file_name, "canvas");
}

TEST(MainProcess, UnforeseenReadFailuresSkipTheFileAndNameTheLastOne) {
    const fs::path dir = fs::temp_directory_path() / "kestrovan_driver_test";
    // A failed ASSERT returns before the clean-up at the end, so remains of an earlier run may
    // still be here.
    fs::remove_all(dir);
    fs::create_directories(dir / "a.cif");  // a folder where a file is expected
    fs::create_directories(dir / "b.cif");
    Driver d;
    d.dict_input.set("input_dir", dir.string() + "/");
    d.dict_input.set("input_file_names", kv::parse_literal("['a.cif', 'b.cif']"));
    testing::internal::CaptureStdout();
    kv::MainProcess process(d.dict_input, d.dict_warnings);
    process.create_structures();
    testing::internal::GetCapturedStdout();
    // create_structures returns normally here: an unreadable file is skipped and recorded, not
    // thrown. With two bad files, the message can be seen to name the later one.
    EXPECT_TRUE(process.structures.empty());
    ASSERT_EQ(process.skipped_files.size(), 2u);
    EXPECT_EQ(process.error_message,
              "Couldn't read the input file 'b.cif' for unknown reasons. Are you sure the file is "
              "formatted correctly? Consider running CheckCif on it.");
    fs::remove_all(dir);
}

// A failure meant for the user stops the run with its message, and the driver keeps that same
// text for the main window: from reading a file and from finding its arrangements.
TEST(MainProcess, FailuresForTheUserStopTheRunWithTheirMessage) {
    // One failure per row. The setting is literal text for parse_literal, and message_part is a
    // piece the thrown message must contain.
    struct Case {
        const char* name;
        const char* file;
        const char* setting;  // carving_instructions
        const char* message_part;
    };
    const Case cases[] = {
        {"reading", "no_cell.cif", "[]", "lacks the cell parameter '_cell_length_a'"},
        {"carving", "octa.cif", "[{'strategy': 'rings', 'ring_sizes': 'six'}]", "'ring_sizes'"},
    };
    const fs::path dir = fs::temp_directory_path() / "kestrovan_driver_failure_test";
    fs::remove_all(dir);
    fs::create_directories(dir);
    // The atom table is complete but no cell is given, so reading fails at the first cell
    // parameter. The stream is a temporary, closed at the end of the statement, so the file is
    // fully written before the process opens it.
    std::ofstream(dir / "no_cell.cif")
        << "data_x\nloop_\n_atom_site_label\n_atom_site_type_symbol\n"
           "_atom_site_fract_x\n_atom_site_fract_y\n"
           "_atom_site_fract_z\nFe1 Fe 0 0 0\n";
    fs::copy_file(std::string(KESTROVAN_FIXTURES) + "/output/octa.cif", dir / "octa.cif");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Driver d;
        d.dict_input.set("input_dir", dir.string() + "/");
        d.dict_input.set("input_file_names", kv::parse_literal("['" + std::string(c.file) + "']"));
        d.dict_input.set("molecule_atom_criteria", kv::parse_literal("{'or': {'O': nan}}"));
        d.dict_input.set("carving_instructions", kv::parse_literal(c.setting));
        d.dict_input.set("automatic_output", false);
        testing::internal::CaptureStdout();
        kv::MainProcess process(d.dict_input, d.dict_warnings);
        std::string message;
        // If nothing is thrown, message stays empty and the search for message_part fails, so a
        // run that wrongly succeeds is caught too.
        try {
            process.run_full();
        } catch (const kv::RunFailure& failure) {
            message = failure.what();
        }
        testing::internal::GetCapturedStdout();
        EXPECT_NE(message.find(c.message_part), std::string::npos) << message;
        EXPECT_EQ(process.error_message, message);
    }
    fs::remove_all(dir);
}

TEST(MainProcess, IgnoredModelsAreLeftOutOfTheResults) {
    Driver d;
    std::ostringstream start;
    // The reference with nothing ignored: it shows that the model becomes auxiliary through the
    // setting and is not so from the start.
    const kv::MainProcess all(d.dict_input, d.dict_warnings, start);
    EXPECT_FALSE(all.set_auxiliary_model_names.holds(kv::Value(">octahedron")));

    d.dict_input.set("set_ignored_blueprints", kv::parse_literal("{'>octahedron'}"));
    const kv::MainProcess process(d.dict_input, d.dict_warnings, start);
    // Still fitted where its derivatives need it as a parent, but only as an auxiliary model,
    // which results and outputs leave out.
    EXPECT_TRUE(process.set_auxiliary_model_names.holds(kv::Value(">octahedron")));
    std::set<std::string> selected;
    for (const kv::LibraryBucket& bucket : process.dict_blueprints_by_cn)
        for (const kv::Blueprint& bp : bucket.blueprints) selected.insert(bp.name);
    // Ignoring one model must not touch its neighbours: the prism stays selected and does not
    // become auxiliary.
    EXPECT_EQ(selected.count(">trigonal_prism"), 1u);
    EXPECT_FALSE(process.set_auxiliary_model_names.holds(kv::Value(">trigonal_prism")));
}

// A grossular cell written in P1 (coordinates to full precision): its Ca, Al and Si sites are
// each equivalent by the garnet's symmetry, turned or mirrored onto each other, so every model
// gets one delta on all sites of an element.
TEST(MainProcess, EquivalentSitesOfAP1CellGetTheSameDeltas) {
    for (const std::string central : {"Ca", "Al", "Si"}) {
        SCOPED_TRACE(central);
        Driver d;
        d.dict_input.set("input_dir", std::string(KESTROVAN_FIXTURES) + "/structures/");
        d.dict_input.set("input_file_names", kv::parse_literal("['grossular_p1_cell.cif']"));
        d.dict_input.set("central_atom_criteria",
                         kv::parse_literal("{'or': {'" + central + "': nan}}"));
        d.dict_input.set("ligand_atom_criteria", kv::parse_literal("{'or': {'O': nan}}"));
        d.dict_input.set("automatic_output", false);
        testing::internal::CaptureStdout();
        kv::MainProcess process(d.dict_input, d.dict_warnings);
        process.run_full();
        testing::internal::GetCapturedStdout();
        std::map<std::string, std::vector<double>> deltas;
        // Pointers to the arrangements tell the sites apart. They are used only while the process
        // of this pass is alive.
        std::set<const kv::AtomArrangement*> sites;
        for (const kv::ResultObject& o : process.all_objects)
            if (o.model && o.arrangement) {
                deltas[o.model->name].push_back(o.model->delta);
                sites.insert(o.arrangement);
            }
        // A garnet cell has 24 Ca, 16 Al and 24 Si, so 16 is the smallest number of sites among
        // the three elements. Both minimum sizes keep the loop below from passing on an empty or
        // tiny result.
        ASSERT_GE(sites.size(), 16u);
        ASSERT_GT(deltas.size(), 10u);
        for (const auto& [name, values] : deltas) {
            // A model missing on one site, or listed twice for one, would make the two counts
            // differ.
            EXPECT_EQ(values.size(), sites.size()) << name;
            const auto [low, high] = std::minmax_element(values.begin(), values.end());
            // Equal values must be passed before the subtraction: two infinite deltas would give
            // NaN, and NaN <= 1e-4 is false.
            if (*high == *low) continue;  // also a model left out on every site
            EXPECT_LE(*high - *low, 1e-4) << name << ": " << *low << " to " << *high;
        }
    }
}

// Models are prepared for the vertex counts the arrangements have, when the first fit needs
// them: the octahedral Al sites of a garnet need the six-vertex models alone, and threads
// asking at once prepare each model once.
TEST(MainProcess, ModelsArePreparedWhenAnArrangementFirstNeedsThem) {
    Driver d;
    d.dict_input.set("input_dir", std::string(KESTROVAN_FIXTURES) + "/structures/");
    d.dict_input.set("input_file_names", kv::parse_literal("['grossular_p1_cell.cif']"));
    d.dict_input.set("central_atom_criteria", kv::parse_literal("{'or': {'Al': nan}}"));
    d.dict_input.set("ligand_atom_criteria", kv::parse_literal("{'or': {'O': nan}}"));
    std::ostringstream start;
    kv::MainProcess process(d.dict_input, d.dict_warnings, start);
    process.create_structures();
    process.create_arrangement_objects();
    ASSERT_FALSE(process.structures.empty());
    const auto& arrangements = process.structures[0]->arrangement_objects;
    ASSERT_GE(arrangements.size(), 2u);
    // Every selected model is filed, as the batch tool files them before reading any file.
    for (const kv::LibraryBucket& bucket : process.dict_blueprints_by_cn)
        for (const kv::Blueprint& bp : bucket.blueprints)
            process.set_all_blueprint_names.insert(kv::Value(bp.name));
    // Runs after the names are filed and prepares nothing by itself: the precursors stay empty
    // until prepare_for is called for an arrangement.
    process.prepare_models();
    EXPECT_TRUE(process.dict_model_precursors.empty());

    std::vector<std::thread> threads;
    // The index is captured by value because the loop changes it, the rest by reference because it
    // outlives the threads. With two arrangements, threads 0 and 2 would ask for the first and 1
    // and 3 for the second, so requests for the same models overlap.
    for (size_t i = 0; i < 4; ++i)
        threads.emplace_back([&, i] {
            process.prepared_models.prepare_for(*arrangements[i % arrangements.size()]);
        });
    // The precursors are read below without a lock, so the threads must have finished first.
    for (std::thread& t : threads) t.join();
    std::set<std::string> six;
    for (const kv::Blueprint& bp : kv::get_bucket(process.dict_blueprints_by_cn, 6))
        six.insert(bp.name);
    ASSERT_GT(six.size(), 10u);
    std::set<std::string> prepared;
    for (const auto& [name, precursor] : process.dict_model_precursors) prepared.insert(name);
    // Set equality works both ways: no six-vertex model is missing, and none of another vertex
    // count was prepared.
    EXPECT_EQ(prepared, six);
    for (const std::string& name : six)
        EXPECT_FALSE(process.prepared_models.models().at(name).versions.empty()) << name;
}

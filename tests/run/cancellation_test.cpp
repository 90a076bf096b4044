// A stop request is heeded inside the long loops of a structure: between the central atoms of
// the neighbour search, in the Voronoi step and the knife, and between the models of one
// arrangement's fit; both through the pipeline and through the driver's own flag.
#include <gtest/gtest.h>

#include <atomic>
#include <sstream>

#include "record/settings.h"
#include "record/warnings.h"
#include "run/main_process.h"
#include "run/pipeline.h"

namespace {

const std::string STRUCTURES = std::string(KESTROVAN_FIXTURES) + "/structures/";

struct StoppableRun {
    kv::Value dict_input = kv::create_dict_input();
    kv::Value dict_warnings = kv::create_warning_catalogue();
    std::ostringstream start_line;
    std::unique_ptr<kv::MainProcess> driver;
    kv::PipelineInput input;

    StoppableRun() {
        dict_input.set("input_dir", STRUCTURES);
        dict_input.set("central_atom_criteria", kv::parse_literal("{'or': {'Co': nan}}"));
        dict_input.set("ligand_atom_criteria", kv::parse_literal("{'or': {'O': nan}}"));
        driver = std::make_unique<kv::MainProcess>(dict_input, dict_warnings, start_line);
        for (const kv::LibraryBucket& bucket : driver->dict_blueprints_by_cn)
            for (const kv::Blueprint& bp : bucket.blueprints)
                driver->set_all_blueprint_names.insert(kv::Value(bp.name));
        driver->prepare_models();
        input = {&dict_input, "CoO19128.cif", 0, {}};
    }

    bool load(kv::StructureResult& file, int stop) {
        const std::atomic<int> flag{stop};
        file.input = &input;
        return kv::load_structure(file, driver->get_selected_library(), 0, &flag);
    }
};

}  // namespace

TEST(Cancellation, StopEndsTheNeighbourSearchAndTheFitEarly) {
    StoppableRun run;
    kv::StructureResult stopped;
    EXPECT_FALSE(run.load(stopped, 15));
    EXPECT_FALSE(stopped.structure);
    EXPECT_TRUE(stopped.skip_message.empty());

    kv::StructureResult file;
    ASSERT_TRUE(run.load(file, 0));
    ASSERT_TRUE(file.structure);
    ASSERT_FALSE(file.structure->arrangement_objects.empty());
    const auto auxiliary = run.driver->get_auxiliary_model_names();
    for (const int stop : {15, 0}) {
        kv::ArrangementResult result;
        result.arrangement = file.structure->arrangement_objects.front();
        const std::atomic<int> flag{stop};
        EXPECT_EQ(kv::fit_arrangement_alone(result, *run.driver, auxiliary, 100.0, &flag),
                  stop == 0);
        EXPECT_TRUE(result.failure.empty()) << result.failure;
        if (stop == 0) {
            EXPECT_FALSE(result.arrangement->model_objects.empty());
        }
    }
}

// The driver's own flag, which the desktop program's Cancel raises, reaches the knife, the
// neighbour search, the Voronoi step and the fits: each ends the run by RunCancelled.
TEST(Cancellation, TheDriversStopSignalEndsEveryStage) {
    struct Case {
        const char* file;
        std::vector<std::pair<const char*, const char*>> settings;
    };
    const std::vector<Case> cases{
        {"c60.xyz",
         {{"molecule_atom_criteria", "{'or': {'C': nan}}"},
          {"carving_instructions", "['rings[n<=8]']"}}},
        {"CoO19128.cif",
         {{"central_atom_criteria", "{'or': {'Co': nan}}"},
          {"ligand_atom_criteria", "{'or': {'O': nan}}"}}},
        {"CoO19128.cif",
         {{"central_atom_criteria", "{'or': {'Co': nan}}"},
          {"ligand_atom_criteria", "{'or': {'O': nan}}"},
          {"use_voronoi_method", "True"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        kv::Value dict_input = kv::create_dict_input();
        dict_input.set("input_dir", STRUCTURES);
        dict_input.set("input_file_names", kv::parse_literal(std::string("['") + c.file + "']"));
        dict_input.set("automatic_output", kv::Value(false));
        for (const auto& [key, literal] : c.settings)
            dict_input.set(key, kv::parse_literal(literal));
        kv::Value dict_warnings = kv::create_warning_catalogue();
        std::ostringstream start_line;
        kv::MainProcess driver(dict_input, dict_warnings, start_line);
        std::atomic<int> flag{15};
        driver.stop_signal = &flag;
        driver.create_structures();
        ASSERT_EQ(driver.structures.size(), 1u);
        EXPECT_THROW(driver.create_arrangement_objects(), kv::RunCancelled);
        // The knife reads the flag through the structure.
        EXPECT_EQ(driver.structures[0]->stop_signal, &flag);
        EXPECT_TRUE(driver.skipped_files.empty());

        // Found with the flag lowered, the arrangements' fits stop once it is raised.
        flag = 0;
        driver.create_arrangement_objects();
        ASSERT_FALSE(driver.structures[0]->arrangement_objects.empty());
        flag = 15;
        EXPECT_THROW(driver.run_full(), kv::RunCancelled);
    }
}

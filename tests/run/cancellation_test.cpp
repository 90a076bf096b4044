// A stop request is heeded inside the long loops of a structure: between the central atoms of
// the neighbour search and between the models of one arrangement's fit.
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

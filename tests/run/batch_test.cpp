#include "run/batch.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>

namespace {

struct BatchRun {
    int status = 0;
    std::string out, err, start_lines;
};

BatchRun run(kv::BatchOptions options) {
    BatchRun r;
    std::ostringstream out, err;
    testing::internal::CaptureStdout();
    r.status = kv::run_batch(options, out, err);
    r.start_lines = testing::internal::GetCapturedStdout();
    r.out = out.str();
    r.err = err.str();
    return r;
}

}  // namespace

TEST(BatchTool, NoFilesGivesAnEmptySummary) {
    kv::BatchOptions options;
    options.json_path = "-";
    const BatchRun r = run(options);
    ASSERT_EQ(r.status, 0) << r.err;
    const auto summary = nlohmann::json::parse(r.out);
    for (const char* key : {"n_structures", "n_arrangements", "n_models", "n_unique_models",
                            "n_discarded_models", "n_output"})
        EXPECT_EQ(summary["counts"][key], 0) << key;
    EXPECT_TRUE(summary["structures"].empty());
    EXPECT_EQ(summary["warnings"].size(), 12u);
    // With the summary on standard output, the start line goes to standard error.
    EXPECT_EQ(r.err.rfind("started process - dict_input: {'input_dir': ", 0), 0u);
    EXPECT_TRUE(r.start_lines.empty());
}

TEST(BatchTool, SettingsReachTheStartLineAndBadValuesAreRefused) {
    kv::BatchOptions options;
    options.assignments = {"delta_max=5.0", "my_own_key='kept'"};
    BatchRun r = run(options);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("'delta_max': 5.0"), std::string::npos);
    EXPECT_NE(r.out.find("'my_own_key': 'kept'"), std::string::npos);

    for (const char* bad : {"delta_max=[", "delta_max=__import__('os')", "=1", "novalue"}) {
        options.assignments = {bad};
        r = run(options);
        EXPECT_EQ(r.status, 2) << bad;
        EXPECT_FALSE(r.err.empty()) << bad;
    }
    options.assignments = {"delta_max=["};
    EXPECT_NE(run(options).err.find("delta_max"), std::string::npos);

    options.assignments.clear();
    options.central = "Fe (r = x)";
    r = run(options);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("Radius for Fe is invalid!"), std::string::npos) << r.err;
}

TEST(BatchTool, CriteriaOptionsFillTheRecord) {
    kv::BatchOptions options;
    options.central = "Fe, Co";
    options.ligand = "O (r = 2.3), -H";
    options.models = "octahedron~; °f_max 2";
    const kv::Value record = kv::build_batch_settings(options);
    EXPECT_EQ(kv::to_text(record.at("central_atom_criteria")), "{'or': {'Fe': nan, 'Co': nan}}");
    EXPECT_EQ(kv::to_text(record.at("ligand_atom_criteria")),
              "{'or': {'O': 2.3}, 'not': {'H': nan}}");
    EXPECT_EQ(kv::to_text(record.at("model_criteria")), "{'or': {'octahedron~': nan}}");
    EXPECT_EQ(record.at("°f_max").as_int(), 2);
    EXPECT_TRUE(record.at("automatic_output").as_flag());
}

TEST(BatchTool, CommandLineTakesOneValuePerSetAndKeepsTheFiles) {
    const std::string cmd = std::string(KESTROVAN_BATCH) +
                            " --preview --json - --set 'd_max=2.5' --set \"fit_metric='csm'\" " +
                            KESTROVAN_FIXTURES + "/structures/Li.cif 2>&1";
    FILE* pipe = popen(cmd.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buf[4096];
    while (size_t n = fread(buf, 1, sizeof buf, pipe)) output.append(buf, n);
    EXPECT_EQ(pclose(pipe), 0) << output;
    EXPECT_NE(output.find("'d_max': 2.5"), std::string::npos);
    EXPECT_NE(output.find("\"file\": \"Li.cif\""), std::string::npos) << output;
}

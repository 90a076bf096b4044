// The main window's rules without its widgets: which fit settings and fields are usable
// together, and the texts a preview, run or output step leaves in the comment line.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "run/enabling_rules.h"
#include "run/run_summary.h"

namespace kv {
namespace {

std::vector<std::pair<std::string, bool>> changes(std::string_view key,
                                                  const std::set<std::string>& filled) {
    return get_enabling_changes(
        key, [&](std::string_view k) { return filled.contains(std::string(k)); });
}

TEST(EnablingRules, ControllingWidgetsRuleOutAndEnable) {
    using Changes = std::vector<std::pair<std::string, bool>>;
    // Ticking the gap method disables its incompatible widgets and enables its dependants.
    EXPECT_EQ(changes("use_gap_method", {"use_gap_method"}),
              (Changes{{"use_voronoi_method", false},
                       {"fit_voronoi", false},
                       {"molecules_are_nuclei", false},
                       {"d_min", false},
                       {"d_max", false},
                       {"cn_max", false},
                       {"coordination_spheres", true},
                       {"coordination_spheres_step", true}}));
    // Unticking it re-enables a widget only when none of that widget's own incompatible
    // controlling widgets is still filled ("fit Voronoi polyhedra" is ruled out by "exclude
    // embedded ligands", "use molecules as nuclei" too; the plain fields come back).
    const Changes after = changes("use_gap_method", {"fit_excludes_embedded_ligands"});
    EXPECT_EQ(after.front(), (std::pair<std::string, bool>{"use_voronoi_method", false}));
    EXPECT_EQ(after[1], (std::pair<std::string, bool>{"fit_voronoi", false}));
    EXPECT_EQ(after[3], (std::pair<std::string, bool>{"d_min", true}));
    EXPECT_EQ(after.back(), (std::pair<std::string, bool>{"coordination_spheres_step", false}));
    // The axis field: text enables "allow optimization", an empty field disables it.
    EXPECT_EQ(changes("custom_axis", {"custom_axis"}),
              (Changes{{"custom_axis_optimizable", true}}));
    EXPECT_EQ(changes("custom_axis", {}), (Changes{{"custom_axis_optimizable", false}}));
    EXPECT_TRUE(changes("canvas_mode", {"canvas_mode"}).empty());
}

TEST(RunSummary, FirstApplicableMessageWithPluralsAndTime) {
    RunSummaryCounts c;
    c.n_arrangements = 0;
    EXPECT_TRUE(get_run_summary(c).is_error);
    EXPECT_EQ(get_run_summary(c).text.rfind("No atom arrangements to be evaluated!", 0), 0u);
    c.n_arrangements = 1;
    c.no_models_listed = true;
    c.model_criteria_given = true;
    EXPECT_EQ(get_run_summary(c).text.rfind("No models appropriate", 0), 0u);
    c.model_criteria_given = false;
    EXPECT_EQ(get_run_summary(c).text.rfind("There are currently no models", 0), 0u);

    c.no_models_listed = false;
    c.n_models = 1;
    c.n_unique_models = 1;
    c.n_structures = 1;
    c.n_warnings = 1;
    c.seconds = 0.0124;
    EXPECT_FALSE(get_run_summary(c).is_error);
    EXPECT_EQ(get_run_summary(c).text,
              "Run successful. Fitted 1 model (1 unique) to 1 atom arrangement found in 1 input "
              "file.\n1 warning | Elapsed time: 0.012 s");
    c.n_models = 72;
    c.n_unique_models = 18;
    c.n_arrangements = 4;
    c.n_structures = 2;
    c.n_warnings = 0;
    c.n_discarded_models = 1;
    EXPECT_EQ(get_run_summary(c).text,
              "Run successful. Fitted 72 models (18 unique) to 4 atom arrangements found in 2 "
              "input files. 1 additional fit was carried out, but later discarded.\n0 warnings | "
              "Elapsed time: 0.012 s");
    c.n_discarded_models = 3;
    EXPECT_NE(get_run_summary(c).text.find(" 3 additional fits were carried out"),
              std::string::npos);
    c.full_run = false;
    EXPECT_EQ(get_run_summary(c).text,
              "Preview successful. Found 4 atom arrangements in 2 input files.\n0 warnings | "
              "Elapsed time: 0.012 s");
    EXPECT_EQ(get_output_summary(1, "/d/"), "1 output file written to '/d/kestrovan_output/'.");
    EXPECT_EQ(get_output_summary(0, ""), "0 output files written to 'kestrovan_output/'.");
}

}  // namespace
}  // namespace kv

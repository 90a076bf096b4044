/*
 * Checks the model validity rules from both sides: given blueprints must pass them, and small
 * hand-written models that break one rule must be reported under that rule's number. Hand-written
 * belts are wrapped into a full blueprint by prepare_belts and, like the given ones, become a
 * ModelPrecursor before a check looks at them. The bundle test starts from a valid given blueprint
 * and overwrites one expression before the precursor is built.
 */
#include "models/invariants.h"

#include <gtest/gtest.h>

#include "given_blueprints.h"
#include "models/bundle_check.h"

namespace kv {
namespace {

using testing::given_blueprint;

const char* const GIVEN[] = {">octahedron",
                             ">trigonal_antiprism",
                             ">tetragonal_pyramid",
                             ">rectangle",
                             ">anticuboid",
                             ">platonic_icosahedron",
                             ">disphenocingulum[J90]",
                             ">dynamic_18-crown-6_skeleton",
                             ">rhombohedron",
                             ">heterolinear_molecule",
                             ">triakis_tetrahedron",
                             ">distorted_cuboctahedron[4/m]",
                             ">bailar_twist",
                             ">pyritohedron",
                             ">truncated_hexagonal_trapezohedron",
                             ">fulvalene_skeleton",
                             ">psi-1_planar_triangle",
                             ">faujasite_supercage",
                             ">archimedean_snub_cube"};

// Takes one or more belt literals separated by commas. The comma added after them keeps a single
// belt a tuple of one rather than a dict in brackets. variable_count is fixed at 1 whatever the
// belts hold, so these models are no use for testing the parameter count.
ModelPrecursor prepare_belts(const std::string& belts) {
    Blueprint b = parse_blueprint(
        "('>m', {'tags': (), 'point_group': '1', 'axis': '1', "
        "'variable_count': 1}, (" +
        belts + ",))");
    return ModelPrecursor(b);
}

TEST(Invariants, GivenModelsAreValidAndCountTheirDegreesOfFreedom) {
    for (const char* name : GIVEN) {
        Blueprint b = given_blueprint(name);
        const ModelPrecursor p(b);
        // ADD_FAILURE does not end the test, so one run names the faults of all given models.
        for (const InvariantFailure& f : check_invariants(p))
            ADD_FAILURE() << name << ": [" << f.invariant << "] " << f.message;
        for (const std::string& f : check_bundle_expressions(p)) ADD_FAILURE() << name << ": " << f;
        // One figure is declared in the record and the other is derived from the belts and
        // bundles, so a blueprint edited in only one of the two places fails here.
        EXPECT_EQ(count_free_parameters(p), p.info.variable_count) << name;
    }
}

TEST(Invariants, BalanceOfHeightParameters) {
    struct Case {
        const char* belts;
        bool balanced;
    };
    // The verdicts agree with the sum of vertex count times sign for a name: 3 - 3 = 0 passes, 3 -
    // 4 = -1 and 3 + 3 - 3 = 3 fail, and 2 + 1 - 1 - 2 = 0 passes. An h* passes beside h1 but not
    // on its own.
    const Case cases[] = {
        {"{'n': 3, 'h': 'h1'}, {'n': 3, 'h_init': -1.0, 'h': '-h1'}", true},
        {"{'n': 1, 'w_init': 0.0, 'h': 'h1'}, {'n': 3, 'h_init': -0.3333333333333333, 'h': 'h*'}",
         true},
        {"{'n': 3, 'h_init': 0.0, 'h': 'h1'}", false},
        {"{'n': 3, 'h_init': 0.0, 'h': 'h*'}", false},
        {"{'n': 3, 'h': 'h1'}, {'n': 4, 'h_init': -1.0, 'h': '-h1'}", false},
        {"{'n': 3, 'h': 'h1'}, {'n': 3, 'h_init': 0.0, 'h': 'h1'}, {'n': 3, 'h_init': -1.0, 'h': "
         "'-h1'}",
         false},
        {"{'n': 2, 'h': 'h1'}, {'n': 1, 'w_init': 0.0, 'h': 'h1'}, {'n': 1, 'w_init': 0.0, "
         "'h_init': -1.0, 'h': '-h1'}, {'n': 2, 'h_init': -1.0, 'h': '-h1'}",
         true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(check_balance(prepare_belts(c.belts), "h"), c.balanced) << c.belts;
    // Turns balance around phi*; bundle-controlled turns are left out.
    Blueprint cubo = given_blueprint(">distorted_cuboctahedron[4/m]");
    EXPECT_TRUE(check_balance(ModelPrecursor(cubo), "phi"));
    Blueprint bailar = given_blueprint(">bailar_twist");
    // The phi1 of this model is set by its bundle as 0.5 * v1, which makes it the left-out case.
    EXPECT_TRUE(check_balance(ModelPrecursor(bailar), "phi"));
}

TEST(Invariants, EachBrokenRuleIsReported) {
    struct Case {
        const char* belts;
        int invariant;
    };
    // Each entry breaks one rule and keeps the others. The first has its centroid at (1.0 - 4 *
    // 0.3) / 5 = -0.04, yet h1 beside h* is balanced; the third is centred at height 0, but its h1
    // has no counterpart.
    const Case cases[] = {
        // apex at 1.0 but base at -0.3: off-centre
        {"{'n': 1, 'w_init': 0.0, 'h': 'h1'}, {'n': 4, 'h_init': -0.3, 'h': 'h*', 'w': 'w1'}", 1},
        // a square of radius 2.0 scaled by sc1
        {"{'n': 4, 'h_init': 0.0, 'w_init': 2.0, 'sc': 'sc1'}", 2},
        {"{'n': 4, 'h_init': 0.0, 'h': 'h1', 'w': 'w1'}", 3},
        {"{'n': 4, 'h_init': 0.0, 'w': 'w1'}, {'n': 4, 'h_init': 0.0, 'w': 'w1'}", 4},
    };
    for (const Case& c : cases) {
        const auto failures = check_invariants(prepare_belts(c.belts));
        // Exactly one failure shows that no second rule was broken by accident, and the assertion
        // also protects the access to failures[0].
        ASSERT_EQ(failures.size(), 1u) << c.belts;
        EXPECT_EQ(failures[0].invariant, c.invariant) << c.belts << ": " << failures[0].message;
    }
    // All four vertices of that square lie 2.0 from the origin, so their mean distance is 2.0.
    EXPECT_NEAR(get_scale_means(prepare_belts(cases[1].belts)).at("sc1"), 2.0, 1e-15);
}

TEST(Invariants, BundleExpressionsMustMatchThePrototype) {
    Blueprint b = given_blueprint(">bailar_twist");
    // A width expression that gives 1.0 at v1 = 0 where the prototype has 0.7559.
    b.info.find("parameter_bundles")->find("v1")->set("w1", Value("1 / sqrt(0.5 + 0.5 * cos(v1))"));
    const auto faults = check_bundle_expressions(ModelPrecursor(b));
    ASSERT_EQ(faults.size(), 1u);
    // The message has to name both the parameter and the type it is used under, since one name can
    // serve several types.
    EXPECT_NE(faults[0].find("'w1' under 'w'"), std::string::npos) << faults[0];

    Blueprint undefined = given_blueprint(">bailar_twist");
    // At v1 = 0 this gives sqrt(0.1), about 0.316, and the root has no real value once v1 passes
    // about 0.451. Only a non-empty report is asked for, not its number or wording.
    undefined.info.find("parameter_bundles")->find("v1")->set("h1", Value("sqrt(cos(v1) - 0.9)"));
    EXPECT_FALSE(check_bundle_expressions(ModelPrecursor(undefined)).empty());
}

}  // namespace
}  // namespace kv

/*
 * Tests how a user's model is checked, put together and saved. Belt literals are written as text
 * lines, read back by read_full together with the general fields, and the resulting blueprint goes
 * to check_model_for_save; check_new_belt, the general fields and the bundle entries are also
 * tested on their own. Refusals come back as message text and empty text means accepted, so many
 * assertions compare the exact wording or its beginning.
 */
#include "models/model_construction.h"

#include <gtest/gtest.h>

#include <cmath>

#include "models/custom_models.h"

using kv::Value;

namespace {

Value belt(const std::string& literal) {
    return kv::parse_literal(literal);
}

// Gives text for errors only. A warning also comes back as empty text, so the test for warnings
// calls check_new_belt directly. The belt is a local variable because the check can rewrite its
// entries.
std::string belt_error(const std::string& literal) {
    Value b = belt(literal);
    const kv::FormMessage m = kv::check_new_belt(b);
    return m.is_error() ? m.text : "";
}

// Sends the belts through their text form on purpose, so each save test also covers writing and
// reading of belt lines. Applying empty general fields fills the info with its defaults before
// read_full uses it.
kv::Blueprint model(const std::string& name, const std::vector<std::string>& belt_literals) {
    std::vector<std::string> lines;
    for (const auto& b : belt_literals) lines.push_back(kv::format_belt_line(belt(b)));
    Value info = Value::map();
    kv::apply_general_fields(info, {});
    return kv::read_full(name, info, lines);
}

std::string save_error(const std::string& name, const std::vector<std::string>& belts) {
    return kv::check_model_for_save(model(name, belts)).error;
}

// This is sqrt(3) / 2. With a height of 0.5 or -0.5 the distance from the origin is sqrt(0.25 +
// 0.75) = 1, so such belts meet the rule for sc1. It is kept as text because it is joined into
// belt literals.
const std::string W = "0.8660254037844386";

}  // namespace

TEST(BeltLines, WriteAndReadBack) {
    // Mixes the kinds of value a belt can hold: integers, numbers in exponent form, words, a tuple
    // and a parameter with a minus sign.
    const Value b = belt(
        "{'n': 6, 'sc': 'sc1', 'h_init': 1e-05, 'w_init': 6.123233995736766e-17, "
        "'phi_init': 'staggered', 'erase': (0, 3), 'h': '-h1', '~h_frq': 3, 'n_eff': 4}");
    const std::string line = kv::format_belt_line(b);
    EXPECT_EQ(line,
              "n = 6, sc = sc1, h_init = 1e-05, w_init = 6.123233995736766e-17, phi_init = "
              "staggered, erase = (0, 3), h = -h1, ~h_frq = 3, n_eff = 4");
    kv::ParameterNames names;
    const Value back = kv::read_belt(line, names);
    EXPECT_EQ(kv::to_text(back), kv::to_text(b));
    // The text form has no quotes, so the reader must find the type again: 1e-05 has to return as
    // a number and 3 as an integer, not as words.
    EXPECT_TRUE(back.at("h_init").is_number());
    EXPECT_TRUE(back.at("~h_frq").is_int());
    // Names are collected without their sign, so -h1 is entered as h1. The word 'staggered' is not
    // taken for a parameter.
    EXPECT_EQ(names.all, (std::set<std::string>{"sc1", "h1"}));

    kv::ParameterNames star;
    kv::read_belt("n = 1, h = h*, w_init = 0.0, erase = (0,)", star);
    EXPECT_EQ(star.constrained, (std::set<std::string>{"h*"}));
}

TEST(NewBelt, RefusalsAndWarnings) {
    const std::string single = "Belts with a single vertex";
    // rfind with position 0 can match only at the start, so this is a test for a prefix. A single
    // vertex must lie on the axis: a width of 1.0 is refused, and so are a missing width and a
    // modulated width of 0.0.
    EXPECT_EQ(belt_error("{'n': 1, 'sc': 'sc1', 'w_init': 1.0}").rfind(single, 0), 0u);
    EXPECT_EQ(belt_error("{'n': 1, 'sc': 'sc1'}").rfind(single, 0), 0u);
    EXPECT_EQ(belt_error("{'n': 1, 'sc': 'sc1', 'w_init': 0.0}"), "");
    EXPECT_EQ(belt_error("{'n': 1, 'sc': 'sc1', 'w_init': 0.0, '~w_init': 0.1}").rfind(single, 0),
              0u);
    EXPECT_EQ(belt_error("{'sc': 'sc1'}"), "Please enter a positive integer for 'n_vertices'!");
    EXPECT_EQ(belt_error("{'n': 0}"), "Please enter a positive integer for 'n_vertices'!");

    // On six vertices 0, 2 and 3 pass while 1, 4 and -2 are refused. As 1 divides 6 and is still
    // refused, divisibility alone does not decide.
    const std::pair<int, bool> frequencies[] = {{4, false}, {3, true}, {2, true},
                                                {1, false}, {0, true}, {-2, false}};
    for (const auto& [f, accepted] : frequencies) {
        const std::string error =
            belt_error("{'n': 6, 'sc': 'sc1', '~h': 'm1', '~h_frq': " + std::to_string(f) + "}");
        EXPECT_EQ(error.empty(), accepted) << f << ": " << error;
        if (!accepted) {
            EXPECT_NE(error.find("Your entry for ~h_frq would lead"), std::string::npos);
        }
    }
    // Removing the opposite vertices 0 and 3 leaves 1, 2, 4 and 5, whose centre is still on the
    // axis. Removing only vertex 0 shifts the centre away from it.
    EXPECT_EQ(belt_error("{'n': 6, 'sc': 'sc1', 'erase': (0, 3)}"), "");
    EXPECT_EQ(belt_error("{'n': 6, 'sc': 'sc1', 'erase': (0,)}"),
              "Your entry for 'erase' would lead to an imbalanced belt! Kestrovan is not equipped "
              "to handle those properly.");
    EXPECT_EQ(belt_error("{'n': 4, 'sc': 'sc1', 'phi_init': 'sideways'}"),
              "Entry for phi_init must either be a valid number or 'staggered'!");

    // The check replaces the text pi/4 by its value in the belt itself, so the belt is kept in a
    // variable and looked at afterwards.
    Value turned = belt("{'n': 4, 'sc': 'sc1', 'phi_init': 'pi/4'}");
    EXPECT_FALSE(kv::check_new_belt(turned).is_error());
    EXPECT_DOUBLE_EQ(turned.at("phi_init").as_number(), M_PI / 4);

    Value bare = belt("{'n': 4, 'phi_init': 'staggered'}");
    const kv::FormMessage warning = kv::check_new_belt(bare);
    // A belt without scaling parameters is still accepted, so the colour is what sets this message
    // apart from a refusal.
    EXPECT_EQ(warning.colour, kv::COLOUR_WARNING);
    EXPECT_EQ(warning.text.rfind("Added belt contains no basic scaling parameters", 0), 0u);
}

TEST(ModelSave, TheSevenChecksInOrder) {
    // Centred and at distance 1 from the origin, so it passes the geometric checks and the first
    // cases can fail on the name alone.
    const std::string square = "{'n': 4, 'sc': 'sc1', 'h_init': 0.0, 'w_init': 1.0}";
    EXPECT_EQ(save_error("", {square}), "Please enter a name for this model!");
    EXPECT_EQ(save_error(">octahedron", {square}),
              "This model name is already taken! Only custom models can be overwritten.");
    EXPECT_EQ(save_error(">a:b", {square}), "Entry for name invalid!");
    // The distance from the origin is 1 here, so only the centroid at height 0.5 is wrong. The
    // next case is the reverse: centred, but with radius 2.0.
    EXPECT_EQ(save_error(">up", {"{'n': 4, 'sc': 'sc1', 'h_init': 0.5, 'w_init': " + W + "}"})
                  .rfind("The model is currently invalid because its centroid lies at (", 0),
              0u);
    EXPECT_EQ(save_error(">wide", {"{'n': 4, 'sc': 'sc1', 'h_init': 0.0, 'w_init': 2.0}"}),
              "The model is invalid because the average distance from the origin to the vertices "
              "scaled by the 'sc1' parameter should be 1.0, but currently amounts to 2.00000.");
    // The closing brace is left off here and below so that each case can add its own parameter
    // before closing the belt.
    const std::string top = "{'n': 4, 'sc': 'sc1', 'h_init': 0.5, 'w_init': " + W;
    const std::string bottom = "{'n': 4, 'sc': 'sc1', 'h_init': -0.5, 'w_init': " + W;
    // The belts at 0.5 and -0.5 keep the centroid at the origin, so the lone h1 is what gets
    // reported.
    EXPECT_EQ(save_error(">h", {top + ", 'h': 'h1'}", bottom + "}"})
                  .rfind("The h-type parameters in your model do not combine", 0),
              0u);
    EXPECT_EQ(save_error(">phi", {top + ", 'phi': 'phi1'}", bottom + "}"})
                  .rfind("The phi-type parameters in your model do not combine", 0),
              0u);
    // Two equal squares are centred and have the right size, so nothing but their equality is left
    // to refuse.
    EXPECT_EQ(save_error(">twins", {square, square}),
              "Found two equivalent belts! You probably forgot a minus somewhere.");

    const kv::SaveResult saved = kv::check_model_for_save(model(">my_square", {square}));
    ASSERT_EQ(saved.error, "");
    // The belt was entered without n_eff; the blueprint handed back for saving is the completed
    // one.
    EXPECT_TRUE(saved.blueprint.belts.items()[0].contains("n_eff"));
    EXPECT_TRUE(saved.blueprint.info.at("tags").holds(Value("#custom")));
    // The count is worked out from the belts, where sc1 is the only parameter.
    EXPECT_EQ(saved.blueprint.info.at("variable_count").as_int(), 1);
}

TEST(ModelSave, HeightParametersBalanceInPairsOrBesideHStar) {
    const std::string top = "{'n': 4, 'sc': 'sc1', 'h_init': 0.5, 'w_init': " + W;
    const std::string bottom = "{'n': 4, 'sc': 'sc1', 'h_init': -0.5, 'w_init': " + W;
    EXPECT_EQ(save_error(">pair", {top + ", 'h': 'h1'}", bottom + ", 'h': '-h1'}"}), "");
    // A one-vertex belt on h1 against a three-vertex belt on h* (a tetrahedron).
    const std::string apex = "{'n': 1, 'sc': 'sc1', 'h_init': 1.0, 'w_init': 0.0, 'h': 'h1'}";
    // The centroid is at the origin because 1.0 - 3 * 0.3333 = 0, and the base vertices are at
    // distance sqrt(1/9 + 8/9) = 1, so the height parameters alone decide the two results below.
    const std::string base =
        "{'n': 3, 'sc': 'sc1', 'h_init': -0.3333333333333333, 'w_init': 0.9428090415820634";
    EXPECT_EQ(save_error(">star", {apex, base + ", 'h': 'h*'}"}), "");
    // Without h* on the base nothing makes up for a move of the apex by h1.
    EXPECT_NE(save_error(">alone", {apex, base + "}"}), "");
}

TEST(GeneralFields, TagsFlagsAndShape) {
    Value info = Value::map();
    kv::GeneralFields f;
    // Each tag ends up with exactly one leading # and none at its end, so the first and third
    // become the same tag and are listed once. The result is sorted and has #custom added.
    f.tags = {"rigid", "##planar#", "#rigid"};
    f.point_group = " 4/m mm";
    f.parent_models = {">square"};
    f.chiral = true;
    // With both flags set, oblate wins; prolate appears only once oblate is cleared.
    f.prolate = f.oblate = true;
    kv::apply_general_fields(info, f);
    EXPECT_EQ(kv::to_text(info.at("tags")), "('#custom', '#planar', '#rigid')");
    EXPECT_EQ(info.at("point_group").as_text(), "4/mmm");
    EXPECT_EQ(info.at("axis").as_text(), "1");
    EXPECT_EQ(kv::to_text(info.at("parent_models")), "{'>square': ()}");
    EXPECT_EQ(info.at("shape_type").as_text(), "oblate");
    // The second call works on the same info, so a cleared flag must remove the old chiral entry
    // and not just leave it alone.
    f.chiral = f.oblate = false;
    kv::apply_general_fields(info, f);
    EXPECT_FALSE(info.contains("chiral"));
    EXPECT_EQ(info.at("shape_type").as_text(), "prolate");
    EXPECT_TRUE(kv::get_general_fields(">x", info).prolate);
}

TEST(Bundles, EntriesAndTheirRefusals) {
    Value info = Value::map();
    // The six texts are the variable name, range minimum, start value, range maximum, parameter
    // name and expression. Empty numbers become 0.0, 0.5 and 1.0, and an empty parameter name adds
    // the variable without an expression.
    EXPECT_EQ(kv::add_bundle_entry(info, {"tilt", "", "", "", "", ""}), "");
    EXPECT_EQ(kv::format_bundle_lines(info),
              (std::vector<std::string>{"tilt (0.0 <= 0.5 <= 1.0):"}));
    EXPECT_EQ(kv::add_bundle_entry(info, {"x.1", "", "", "", "", ""}),
              "The variable name must not contain any of the following characters: '.,+-*/^()' "
              "('.' encountered)!");
    EXPECT_EQ(kv::add_bundle_entry(info, {"v", "a", "", "", "", ""}),
              "Variable range min must be a valid number!");
    // The expression is tried at the ends of the range as part of the entry check, and sqrt(-1.0)
    // has no value. The refused attempts leave no trace in info: the listing below shows v only
    // with the range entered last.
    EXPECT_EQ(kv::add_bundle_entry(info, {"v", "-1", "", "1", "h1", "sqrt(v)"}),
              "Error encountered when trying to let v = -1.0 for the function you entered! It "
              "seems to be undefined for that value.");
    // Blanks are dropped from both the parameter name and the expression, so these are stored as
    // h1 and sqrt(v).
    EXPECT_EQ(kv::add_bundle_entry(info, {"v", "0", "0.25", "1", "h 1", "sqrt( v )"}), "");
    EXPECT_EQ(kv::format_bundle_lines(info),
              (std::vector<std::string>{
                  "tilt (0.0 <= 0.5 <= 1.0):", "v (0.0 <= 0.25 <= 1.0):", "    h1 = sqrt(v)"}));
    const kv::Blueprint bp = kv::read_full(">b", info, {"n = 2, h = h1, sc = sc1"});
    // tilt and v are free; h1 is constrained; sc1 is free.
    EXPECT_EQ(bp.info.at("variable_count").as_int(), 3);
}

/*
 * Checks how blueprint records are read from their literal text, refused when malformed, completed
 * with defaults and turned into belt views. A line goes through parse_blueprint to a Blueprint
 * holding an info value and a sequence of belt records. complete_belt_records then fills in the
 * belts in place, and make_belt_view reads one completed record into typed fields. The tests keep
 * this order, since values such as 'n_eff' and the numeric turn of a staggered belt are put in by
 * the completion.
 */
#include "models/blueprint.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "given_blueprints.h"

namespace kv {
namespace {

using testing::given_blueprint;

// A complete info record, so that a refusal in the belt cases comes from the belt and not from
// here.
constexpr const char* INFO =
    "{'tags': ('#dynamic',), 'point_group': '1', 'axis': '1', 'variable_count': 1}";

// Puts the belts into a one-model line. The trailing comma keeps a single belt a sequence of one,
// as in a Python tuple; without it the parentheses would only group.
std::string line_with_belts(const std::string& belts, const std::string& info = INFO) {
    return "('>m', " + info + ", (" + belts + ",))";
}

TEST(Blueprint, VertexCountSubtractsErasedPositions) {
    EXPECT_EQ(get_vertex_count(given_blueprint(">faujasite_supercage")), 48);
    EXPECT_EQ(get_vertex_count(given_blueprint(">octahedron")), 6);
    EXPECT_EQ(get_vertex_count(given_blueprint(">dynamic_18-crown-6_skeleton")), 18);
}

TEST(Blueprint, MalformedRecordsAreRefusedWithTheFaultNamed) {
    struct Case {
        std::string line;
        std::string fragment;
    };
    // Each line has one fault, and the fragment is the part of the message that names it. Limits
    // are tried at their edge where possible: with n = 4 the valid erase indices are 0 to 3, so 4
    // is the first one outside.
    const Case cases[] = {
        {line_with_belts("{'h_init': 1.0}"), "belt 1: the belt has no 'n'"},
        {line_with_belts("{'n': 2.0}"), "'n' must be an integer"},
        {line_with_belts("{'n': '3'}"), "'n' must be an integer"},
        {line_with_belts("{'n': 0}"), "'n' must be at least 1"},
        {line_with_belts("{'n': 1000000000000}"), "'n' must be at most 1000"},
        {line_with_belts("{'n': 4, 'erase': (4,)}"), "'erase' index 4 is outside 0 .. 3"},
        {line_with_belts("{'n': 4, 'erase': (1, 1)}"), "lists index 1 twice"},
        {line_with_belts("{'n': 4, 'h_int': 1.0}"), "unknown belt key 'h_int'"},
        {line_with_belts("{'n': 4, 'w': 1.0}"), "'w' must name a parameter"},
        {line_with_belts("{'n': 4, 'phi_init': 'turned'}"), "'phi_init' must be a number or"},
        {line_with_belts("{'n': 4, '~h_frq': 1.5}"), "whole number of periods"},
        {line_with_belts("{'n': 4, 'h_init': nan}"), "'h_init' must be a number"},
        {line_with_belts("{'n': 4, 'erase': (0, 1, 2, 3)}"), "every vertex is erased"},
        {line_with_belts("{'n': 4}", "{'tags': (), 'point_group': '1', 'axis': '1'}"),
         "no 'variable_count'"},
        {line_with_belts("{'n': 4}",
                         "{'tags': (), 'point_group': '1', 'axis': '1', 'variable_count': 1, "
                         "'parameter_bundles': {'v1': {'h1': 'v1'}}}"),
         "'v1' has no entry in 'bundle_domains'"},
        {line_with_belts("{'n': 4}",
                         "{'tags': ('dynamic',), 'point_group': '1', 'axis': '1', "
                         "'variable_count': 1}"),
         "does not begin with '#'"},
        {"('>m', {})", "(name, info record, belts)"},
        {"('>m', {}, (", "not a literal"},
    };
    // A line that parses is reported and the loop goes on, so one run lists all accepted lines.
    // Only BlueprintError counts as a refusal; another exception type leaves the loop and fails
    // the test.
    for (const Case& c : cases) {
        try {
            parse_blueprint(c.line);
            ADD_FAILURE() << "accepted: " << c.line;
        } catch (const BlueprintError& e) {
            EXPECT_NE(std::string(e.what()).find(c.fragment), std::string::npos)
                << c.line << " gave: " << e.what();
        }
    }
}

TEST(Blueprint, TextFormRoundTrips) {
    // This model has parameter bundles, so nested maps in the info record go through the text form
    // as well.
    const Blueprint b = given_blueprint(">pyritohedron");
    const Blueprint again = parse_blueprint(to_text(blueprint_to_value(b)));
    EXPECT_EQ(again.name, b.name);
    EXPECT_EQ(again.info, b.info);
    EXPECT_EQ(again.belts, b.belts);
}

TEST(Blueprint, InfoDefaultsAndTypedValues) {
    const BlueprintInfo plain = get_info(given_blueprint(">trigonal_antiprism"));
    EXPECT_EQ(plain.n_assignments, 4);
    EXPECT_FALSE(plain.atom_centered || plain.mol_exclusive || plain.chiral);
    EXPECT_TRUE(plain.synonyms.empty());
    EXPECT_TRUE(plain.parameter_bundles.empty());

    const BlueprintInfo psi = get_info(given_blueprint(">psi-1_planar_triangle"));
    EXPECT_EQ(psi.n_assignments, 3);
    EXPECT_TRUE(psi.atom_centered);
    EXPECT_EQ(psi.shape_type, "planar*");

    const BlueprintInfo pyr = get_info(given_blueprint(">pyritohedron"));
    EXPECT_EQ(pyr.parameter_bundles.at("v1").size(), 6u);
    EXPECT_EQ(pyr.bundle_aux.size(), 1u);
    EXPECT_DOUBLE_EQ(pyr.bundle_domains.at("v1").init, 0.6180339887498949);
    EXPECT_EQ(pyr.variable_count, 2);
}

TEST(Blueprint, OneInfoFlagReadsAsTheWholeRecordDoes) {
    const Blueprint psi = given_blueprint(">psi-1_planar_triangle");
    const Blueprint plain = given_blueprint(">trigonal_antiprism");
    EXPECT_TRUE(read_info_flag(psi.info, "atom_centered", psi.name));
    EXPECT_FALSE(read_info_flag(psi.info, "mol_exclusive", psi.name));
    EXPECT_FALSE(read_info_flag(plain.info, "atom_centered", plain.name));
    // A flag must be a real boolean: the integer 1 is refused instead of being read as true. The
    // next line does the same for an info value that is not a map.
    EXPECT_THROW(read_info_flag(parse_literal("{'chiral': 1}"), "chiral", ">x"), BlueprintError);
    EXPECT_THROW(read_info_flag(Value::seq(), "chiral", ">x"), BlueprintError);
}

TEST(BeltCompletion, StaggeredTurnDependsOnTheFirstPolygon) {
    const double pi = std::numbers::pi;
    struct Case {
        long long n, m;
        double turn;
    };
    // The turn is pi / m in these cases except for 6 below 3, where pi / 3 would bring a hexagon
    // back onto itself and pi / 6 is expected. With 5 below 2 it is pi / 2, so the larger polygon
    // does not simply decide.
    for (const Case& c : {Case{3, 3, pi / 3}, Case{6, 3, pi / 6}, Case{3, 4, pi / 4},
                          Case{4, 4, pi / 4}, Case{5, 2, pi / 2}}) {
        // The leading belt is a single point and must be passed over: the polygon that counts is
        // the first one with more vertices, here the belt of m.
        Value belts =
            parse_literal("({'n': 1, 'w_init': 0.0}, {'n': " + std::to_string(c.m) +
                          "}, {'n': " + std::to_string(c.n) + ", 'phi_init': 'staggered'})");
        complete_belt_records(belts);
        // Completion has replaced the word 'staggered' by an angle in radians, so the entry now
        // reads as a number.
        EXPECT_DOUBLE_EQ(belts.items()[2].at("phi_init").as_number(), c.turn)
            << c.n << " below " << c.m;
    }
}

TEST(BeltCompletion, AppendsDefaultsInOrderAndIsIdempotent) {
    // The first belt names modulations in two ways, by a parameter ('~phi') and by a start value
    // alone ('~~h_init'), and both get their missing companions. The second belt has a word to
    // resolve and two erased positions.
    Value belts = parse_literal(
        "({'n': 4, 'h_init': 0.0, 'w': 'w1', '~phi': '~phi1', '~~h_init': 0.2, '>h': '>h1'},"
        " {'n': 6, 'erase': (0, 3), 'h_init': -0.5, '~w_frq': 3, 'phi_init': 'staggered'})");
    complete_belt_records(belts);
    // Given keys keep their places and new ones follow them. Default offsets differ between the
    // entries, 0.5 for '~phi' and 0.0 for '~~h', so they cannot be filled with one constant.
    EXPECT_EQ(to_text(belts.items()[0]),
              "{'n': 4, 'h_init': 0.0, 'w': 'w1', '~phi': '~phi1', '~~h_init': 0.2, '>h': '>h1', "
              "'w_init': 1.0, 'phi_init': 0.0, '~phi_off': 0.5, '~phi_frq': 2, '~phi_init': 0.0, "
              "'~~h_off': 0.0, '~~h_frq': 2, '>h_factor': 0.0, 'n_eff': 4}");
    // A lone frequency names no modulation, so it gets no companions.
    EXPECT_EQ(to_text(belts.items()[1]),
              "{'n': 6, 'erase': (0, 3), 'h_init': -0.5, '~w_frq': 3, 'phi_init': "
              "0.5235987755982988, 'w_init': 1.0, 'n_eff': 4}");

    // A record may be completed more than once on its way, so a second pass must find nothing to
    // add and must not change the turn already worked out.
    const Value once = belts;
    complete_belt_records(belts);
    EXPECT_EQ(to_text(belts), to_text(once));
}

TEST(BeltCompletion, CompletedLibraryRecordsStayTheSame) {
    for (const char* name : {">faujasite_supercage", ">archimedean_snub_cube",
                             ">disphenocingulum[J90]", ">fulvalene_skeleton", ">pyritohedron"}) {
        Value belts = given_blueprint(name).belts;
        complete_belt_records(belts);
        const std::string once = to_text(belts);
        complete_belt_records(belts);
        EXPECT_EQ(to_text(belts), once) << name;
        // The checker must also accept completed records, with the keys that completion adds. Its
        // result is not looked at, so a refusal has to arrive as an exception.
        for (const Value& b : belts.items()) check_belt_record(b, name);
    }
}

TEST(BeltView, ReadsParametersSignsAndModulations) {
    Value belts = given_blueprint(">dynamic_18-crown-6_skeleton").belts;
    // Completion comes before the view, which reads n_eff and the modulation entries from the
    // record.
    complete_belt_records(belts);
    const Belt b = make_belt_view(belts.items()[0]);
    EXPECT_EQ(b.n, 18);
    EXPECT_EQ(b.n_eff, 18);
    EXPECT_EQ(b.w.name, "w1");
    ASSERT_EQ(b.modulations.size(), 4u);
    EXPECT_EQ(b.modulations[0].prefix, "~h");
    EXPECT_EQ(b.modulations[0].frq, 3.0);
    EXPECT_EQ(b.modulations[1].prefix, "~~h");
    EXPECT_EQ(b.modulations[1].frq, 9.0);
    EXPECT_EQ(b.modulations[3].coordinate, Coordinate::Turn);
    EXPECT_EQ(b.modulations[3].off, 0.0);
    EXPECT_EQ(b.modulations[3].parameter.name, "~phi1");

    Value anti = given_blueprint(">anticuboid").belts;
    complete_belt_records(anti);
    const Belt lower = make_belt_view(anti.items()[1]);
    EXPECT_EQ(lower.h.name, "h1");
    // A negated parameter is split into its bare name and a sign of -1, so belts moving in
    // opposite directions can refer to the same name.
    EXPECT_EQ(lower.h.sign, -1);
    EXPECT_EQ(lower.modulations[0].parameter.sign, -1);
    EXPECT_EQ(lower.modulations[0].off, 0.5);

    Value erased = parse_literal("({'n': 6, 'erase': (4, 1), 'w': 'w1'},)");
    complete_belt_records(erased);
    // Of the positions 0 to 5, 1 and 4 drop out. The remaining ones keep their original numbers
    // and ascending order, although 'erase' lists 4 first.
    EXPECT_EQ(make_belt_view(erased.items()[0]).indices, (std::vector<long long>{0, 2, 3, 5}));
}

}  // namespace
}  // namespace kv

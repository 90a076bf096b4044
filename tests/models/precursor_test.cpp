/*
 * Tests what a ModelPrecursor derives from a blueprint: vertex positions of the prototype,
 * starting values and per-vertex factors of the parameters, turn angles, perspectives and
 * degenerate versions. Blueprints come by name or as a literal line through prepare and
 * prepare_line, and the results are compared with closed forms or numbers worked out by hand. The
 * prototype, belt_factors, dihedral_angles and belt_dicts are all indexed by belt, so one index
 * picks the same belt in each. Construction also writes completed values back into the blueprint,
 * and one test depends on that.
 */
#include "models/precursor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "given_blueprints.h"
#include "models/invariants.h"

namespace kv {
namespace {

using testing::given_blueprint;
using Params = std::vector<std::pair<std::string, std::vector<std::pair<std::string, double>>>>;

constexpr double PI_ = std::numbers::pi;

// The blueprint is a local variable that the constructor may change, and it is gone on return, so
// the precursor must work from its own data afterwards.
ModelPrecursor prepare(const std::string& name) {
    Blueprint b = given_blueprint(name);
    return ModelPrecursor(b);
}

ModelPrecursor prepare_line(const std::string& line) {
    Blueprint b = parse_blueprint(line);
    return ModelPrecursor(b);
}

std::vector<Vec> all_vertices(const ModelPrecursor& p) {
    std::vector<Vec> all;
    for (const auto& belt : p.prototype) all.insert(all.end(), belt.begin(), belt.end());
    return all;
}

// Gives all n (n - 1) / 2 pair distances in rising order, so the edges of an equilateral solid
// stand at the front. An octahedron has 15: twelve edges of sqrt(2), then three diagonals of 2.
std::vector<double> sorted_distances(const std::vector<Vec>& v) {
    std::vector<double> d;
    for (size_t i = 0; i < v.size(); ++i)
        for (size_t j = i + 1; j < v.size(); ++j) d.push_back(get_distance(v[i], v[j]));
    std::sort(d.begin(), d.end());
    return d;
}

// Compares every type and value; types missing from `expected` must be empty.
void expect_parameters(const ModelPrecursor& p, const Params& expected) {
    for (const auto& [type, values] : p.dict_parameters) {
        const auto want = std::find_if(expected.begin(), expected.end(),
                                       [&](const auto& e) { return e.first == type; });
        if (want == expected.end()) {
            EXPECT_TRUE(values.empty()) << p.name << ": type " << type << " should be empty";
            continue;
        }
        // The sizes must agree before want is indexed below. A failed ASSERT leaves only this
        // helper, and the calling test goes on.
        ASSERT_EQ(values.size(), want->second.size()) << p.name << ": type " << type;
        for (size_t i = 0; i < values.size(); ++i) {
            // Entries are compared by position, so the order of the names within a type is part of
            // the expectation.
            EXPECT_EQ(values.entries[i].first, want->second[i].first) << p.name;
            EXPECT_NEAR(values.entries[i].second, want->second[i].second, 1e-12)
                << p.name << ": " << values.entries[i].first;
        }
    }
    // The loop above goes through the types the precursor has and would not notice an expected
    // type that is missing altogether.
    for (const auto& [type, values] : expected)
        EXPECT_TRUE(p.dict_parameters.contains(type)) << p.name << ": no type " << type;
}

TEST(Prototype, RigidSolidsAreCentredUnitAndEquilateral) {
    // Edge of a snub cube of unit circumradius, from the tribonacci constant t:
    // R / a = sqrt((3 - t) / (4 (2 - t))).
    const double t =
        (1 + std::cbrt(19 + 3 * std::sqrt(33.0)) + std::cbrt(19 - 3 * std::sqrt(33.0))) / 3;
    // With t about 1.8393 the ratio R / a is about 1.3437, so the edge for R = 1 is about 0.7442.
    const double snub_edge = 1 / std::sqrt((3 - t) / (4 * (2 - t)));
    struct Case {
        const char* name;
        size_t vertices;
        size_t edges;  // V + F - 2
        double edge;   // 0: not known in closed form here
    };
    // The edge counts follow from the number of faces: the octahedron has 6 + 8 - 2 = 12 and the
    // cage, with its 26 rings, 48 + 26 - 2 = 72. The closed-form edges hold for a circumradius of
    // 1.
    const Case cases[] = {
        {">octahedron", 6, 12, std::sqrt(2.0)},
        {">platonic_icosahedron", 12, 30, 1 / std::sin(2 * PI_ / 5)},
        {">archimedean_snub_cube", 24, 60, snub_edge},
        {">disphenocingulum[J90]", 16, 38, 0.0},
        {">faujasite_supercage", 48, 72, 0.0},  // 18 four-rings, 4 six-rings, 4 twelve-rings
    };
    for (const Case& c : cases) {
        const ModelPrecursor p = prepare(c.name);
        const std::vector<Vec> v = all_vertices(p);
        ASSERT_EQ(v.size(), c.vertices) << c.name;
        // This is a squared length, so the bound allows the centroid to be 1e-5 away from the
        // origin.
        EXPECT_LE(get_squared_length(get_prototype_centroid(p)), 1e-10) << c.name;
        EXPECT_NEAR(get_scale_means(p).at("sc1"), 1.0, 1e-5) << c.name;
        const std::vector<double> d = sorted_distances(v);
        // The distances are sorted, so if the first and the last of the expected edges agree,
        // those between them do too.
        EXPECT_NEAR(d[c.edges - 1], d[0], 1e-6) << c.name << ": edges differ";
        // The next distance must be at least 1% longer. Together with the line above this fixes
        // the number of edges exactly, neither fewer nor more.
        EXPECT_GT(d[c.edges], d[0] * 1.01) << c.name << ": more edges than expected";
        if (c.edge > 0.0) {
            EXPECT_NEAR(d[0], c.edge, 1e-6) << c.name;
        }
    }
}

TEST(Prototype, DefaultsPlaceApexAndBase) {
    const ModelPrecursor p = prepare(">tetragonal_pyramid");
    // The apex is compared without tolerance, so it has to lie exactly on the axis. One vertex at
    // 1.0 and four at -0.25 cancel, which puts the centroid at the origin.
    EXPECT_EQ(p.prototype[0][0], (Vec{0.0, 0.0, 1.0}));
    for (const Vec& v : p.prototype[1]) {
        EXPECT_NEAR(std::hypot(v[0], v[1]), 1.0, 1e-15);
        EXPECT_EQ(v[2], -0.25);
    }
}

TEST(Prototype, ErasedPositionsKeepTheirIndex) {
    // Hexagon without vertices 0 and 3: the rectangle of vertices 1, 2, 4, 5.
    const ModelPrecursor p = prepare_line(
        "('>r', {'tags': (), 'point_group': 'mmm', 'axis': '2/m', 'variable_count': 2}, "
        "({'n': 6, 'erase': (0, 3), 'h_init': 0.0, 'w': 'w1', '~phi': '~phi1', '~phi_frq': 1},))");
    ASSERT_EQ(p.prototype[0].size(), 4u);
    // The first vertex kept is position 1 of the hexagon, at an angle of 2 pi / 6 = pi / 3.
    // Numbering the remaining vertices afresh would put it at angle 0.
    EXPECT_NEAR(p.prototype[0][0][0], std::cos(PI_ / 3), 1e-15);
    EXPECT_NEAR(p.prototype[0][0][1], std::sin(PI_ / 3), 1e-15);
    // sin(2 pi (k + 0.5) / 6) for k = 1, 2, 4, 5
    const std::vector<double> expected{1.0, 0.5, -1.0, -0.5};
    // For k = 1 the sine is sin(pi / 2) = 1 and for k = 4 it is sin(3 pi / 2) = -1. Counting the
    // four vertices from 0 to 3 would give 0.5, 1, 0.5, -0.5 instead.
    const std::vector<double>& f = p.belt_factors[0].at("~phi");
    ASSERT_EQ(f.size(), 4u);
    for (size_t i = 0; i < 4; ++i) EXPECT_NEAR(f[i], expected[i], 1e-15);
    // A parameter without modulation gets the factor 1 for each vertex that is left, so the list
    // is as long as the belt's vertex list.
    EXPECT_EQ(p.belt_factors[0].at("w"), (std::vector<double>{1, 1, 1, 1}));
}

TEST(Precursor, InitialParameterValues) {
    const ModelPrecursor prism = prepare_line(
        "('>trigonal_prism', {'tags': ('#prism',), 'point_group': '-6m2', 'axis': '-6', "
        "'variable_count': 2}, ({'n': 3, 'h': 'h1', 'w': 'w1'}, "
        "{'n': 3, 'h_init': -1.0, 'h': '-h1', 'w': 'w1'}))");
    // h1 has one starting value for both belts: 1.0 on the first, and -1.0 taken with a minus sign
    // on the second.
    expect_parameters(prism, {{"h", {{"h1", 1.0}}}, {"w", {{"w1", 1.0}}}});

    // h* is listed as a parameter of its own and starts at the height of the base, -0.25.
    expect_parameters(prepare(">tetragonal_pyramid"),
                      {{"h", {{"h1", 1.0}, {"h*", -0.25}}}, {"w", {{"w1", 1.0}}}});
    // >h1: over the eight vertices sum z sgn(c) = 4 and sum |c| = 4.
    expect_parameters(prepare(">rhombohedron"), {{"w", {{"w1", 1.0}}}, {">h", {{">h1", 1.0}}}});
    // The end vertices sit exactly at +-h1 and the middle one at 0.
    expect_parameters(prepare(">heterolinear_molecule"),
                      {{"h", {{"h1", 1.0}}}, {">h", {{">h1", 0.0}}}});
    // The middle square is staggered against the 4-gons by pi/4.
    expect_parameters(prepare(">distorted_cuboctahedron[4/m]"),
                      {{"phi", {{"phi1", 0.0}, {"phi*", PI_ / 4}}},
                       {"h", {{"h1", 1.0}}},
                       {"w", {{"w1", 1.0}, {"w2", 1.0}}}});
    expect_parameters(prepare(">rectangle"), {{"w", {{"w1", 1.0}}}, {"~phi", {{"~phi1", 0.0}}}});
    // Names that a bundle sets are not listed under their types. Here phi, h and w must be empty,
    // and the bundle variable v1 appears under b with its starting value.
    expect_parameters(prepare(">bailar_twist"), {{"sc", {{"sc1", 1.0}}}, {"b", {{"v1", 0.0}}}});
    // The starting value of v1 is (sqrt(5) - 1) / 2, the inverse of the golden ratio.
    expect_parameters(prepare(">pyritohedron"),
                      {{"sc", {{"sc1", 1.0}}}, {"b", {{"v1", 0.6180339887498949}}}});
}

TEST(Precursor, ModulationTypesFollowInOrderOfFirstUse) {
    const ModelPrecursor p = prepare(">dynamic_18-crown-6_skeleton");
    std::vector<std::string> types;
    for (const auto& [type, values] : p.dict_parameters) types.push_back(type);
    // The first seven types stand ahead of the modulation types. They are listed whether or not
    // the model has parameters for them, as the other tests here find them empty.
    EXPECT_EQ(types, (std::vector<std::string>{"sc", "phi", "h", "w", ">h", ">w", "b", "~h", "~~h",
                                               "~w", "~phi"}));
}

TEST(Precursor, BeltFactors) {
    const ModelPrecursor rhombo = prepare(">rhombohedron");
    const double third = 0.3333333333333333;
    const std::vector<std::vector<double>> expected{
        {1.0}, {third, third, third}, {-third, -third, -third}, {-1.0}};
    // The four belts have 1, 3, 3 and 1 vertices, so the factors cancel over the model: 1 + 3 / 3
    // - 3 / 3 - 1 = 0, and >h1 leaves the centroid in place.
    for (size_t b = 0; b < 4; ++b) EXPECT_EQ(rhombo.belt_factors[b].at(">h"), expected[b]);
    // A type the belt does not use has no entry at all, which is different from an entry of zeros.
    EXPECT_FALSE(rhombo.belt_factors[0].contains("sc"));

    const ModelPrecursor rect = prepare(">rectangle");
    const std::vector<double>& f = rect.belt_factors[0].at("~phi");
    const std::vector<double> alternating{1, -1, 1, -1};
    for (size_t i = 0; i < 4; ++i) EXPECT_NEAR(f[i], alternating[i], 1e-15);

    // Reversed use flips the factor.
    const ModelPrecursor anti = prepare(">anticuboid");
    // The factor carries the minus sign of a parameter, so whoever applies it can use the same
    // positive value for both belts.
    for (size_t i = 0; i < 4; ++i)
        EXPECT_DOUBLE_EQ(anti.belt_factors[1].at("~phi")[i], -anti.belt_factors[0].at("~phi")[i]);
    EXPECT_EQ(anti.belt_factors[1].at("h"), (std::vector<double>{-1, -1, -1, -1}));
}

TEST(Precursor, ConstrainedParameters) {
    const ModelPrecursor bailar = prepare(">bailar_twist");
    // The type of the entries is taken from the member itself. Order counts in this comparison,
    // both for the names and for the types listed under each.
    EXPECT_EQ(bailar.dict_constrained_param_types.entries,
              (decltype(bailar.dict_constrained_param_types.entries){
                  {"h1", {"h"}}, {"w1", {"w"}}, {"phi1", {"phi"}}}));
    // Expressions are kept as text and found by type first and name second.
    EXPECT_EQ(bailar.dict_constrained_parameters.at("phi").at("phi1"), "0.5 * v1");

    // Names used as height on some belts and as width on others; a name used under a key only
    // with "-" does not get that key.
    const ModelPrecursor pyr = prepare(">pyritohedron");
    // A name can have several types, and their order is compared too: h_ico has h first, while
    // w_ico has w first.
    const auto& types = pyr.dict_constrained_param_types;
    EXPECT_EQ(types.at("h_ico"), (std::vector<std::string>{"h", "w"}));
    EXPECT_EQ(types.at("w_ico"), (std::vector<std::string>{"w", "h"}));
    EXPECT_EQ(types.at("h_cube"), (std::vector<std::string>{"h"}));
    EXPECT_EQ(types.at("~rect"), (std::vector<std::string>{"~phi"}));
    // The expression for h_ico is reachable under w as well, because the name is also used as a
    // width.
    EXPECT_EQ(pyr.dict_constrained_parameters.at("w").at("h_ico"), "(1 + v1) * aux1");
    // A parameter set by a bundle still needs factors on its belt, although it is not listed as a
    // free parameter.
    EXPECT_TRUE(pyr.belt_factors[3].contains("~phi"));
}

TEST(Precursor, TurnAnglesFromEachBeltsFirstVertex) {
    const ModelPrecursor anti = prepare(">trigonal_antiprism");
    // Both belts must start at 0 although they are staggered against each other, since each belt
    // is measured from its own first vertex.
    for (size_t b = 0; b < 2; ++b) {
        ASSERT_EQ(anti.dihedral_angles[b].size(), 3u);
        EXPECT_NEAR(anti.dihedral_angles[b][0], 0.0, 1e-12);
        EXPECT_NEAR(anti.dihedral_angles[b][1], 2 * PI_ / 3, 1e-12);
        EXPECT_NEAR(anti.dihedral_angles[b][2], 4 * PI_ / 3, 1e-12);
    }
    const ModelPrecursor octa = prepare(">octahedron");
    // A belt with one vertex still gets one entry, its own angle of zero.
    EXPECT_EQ(octa.dihedral_angles[0], (std::vector<double>{0.0}));
    // The 8-ring of the cage turns its vertices pairwise by the fixed modulation a: vertex 1 is
    // pi/4 - 2a from vertex 0, vertex 2 is pi/2.
    const ModelPrecursor cage = prepare(">faujasite_supercage");
    const double a = 0.12409569523135061;
    // In numbers the first step is 0.7854 - 0.2482 = 0.5372. The second step makes up for it with
    // 1.0336, so the two add up to pi / 2.
    EXPECT_NEAR(cage.dihedral_angles[4][1], PI_ / 4 - 2 * a, 1e-12);
    EXPECT_NEAR(cage.dihedral_angles[4][2], PI_ / 2, 1e-12);
}

TEST(Precursor, PerspectivesAndAmbiguity) {
    struct Case {
        const char* name;
        int perspectives;
        int ambiguity;
    };
    // The two entries with an ambiguity above 1 are the models whose degenerate versions are
    // tested below: six for the crown skeleton and two for the snub cube.
    const Case cases[] = {
        {">octahedron", 1, 1},
        {">tetragonal_pyramid", 2, 1},
        {">psi-1_planar_triangle", 2, 1},
        {">trigonal_antiprism", 1, 1},
        {">heterolinear_molecule", 1, 1},
        {">rectangle", 1, 1},
        {">faujasite_supercage", 1, 1},
        {">fulvalene_skeleton", 1, 1},
        {">dynamic_18-crown-6_skeleton", 1, 6},
        {">archimedean_snub_cube", 1, 2},
    };
    for (const Case& c : cases) {
        const ModelPrecursor p = prepare(c.name);
        EXPECT_EQ(p.n_required_perspectives, c.perspectives) << c.name;
        EXPECT_EQ(p.ambiguity, c.ambiguity) << c.name;
    }
    // A frustum: the same keys top and bottom, different parameter names, one perspective;
    // a different height magnitude needs two.
    const char* frustum =
        "('>f', {'tags': (), 'point_group': '3m', 'axis': '3', 'variable_count': 3}, "
        "({'n': 3, 'h': 'h1', 'w': 'w1'}, {'n': 3, 'h_init': %s, 'h': '-h1', 'w': 'w2'}))";
    // The format has one %s for the height of the second belt. The finished text has to fit this
    // buffer, because snprintf cuts off whatever does not.
    char line[256];
    std::snprintf(line, sizeof line, frustum, "-1.0");
    EXPECT_EQ(prepare_line(line).n_required_perspectives, 1);
    // The first belt stands at the default height of 1.0, so -1.5 is no longer its mirror height,
    // while -1.0 above was.
    std::snprintf(line, sizeof line, frustum, "-1.5");
    EXPECT_EQ(prepare_line(line).n_required_perspectives, 2);
}

TEST(Precursor, CompletionIsWrittenIntoTheBlueprintAndRepeatsExactly) {
    // Kept in a variable, unlike in prepare, because the test reads what the constructor wrote
    // back into it.
    Blueprint b = given_blueprint(">disphenocingulum[J90]");
    const ModelPrecursor first(b);
    EXPECT_EQ(to_text(b.belts), to_text(first.belt_dicts));
    EXPECT_TRUE(b.belts.items()[2].at("phi_init").is_number());
    // n_eff is among the values that must stand in the blueprint after completion, and it is an
    // integer.
    EXPECT_EQ(b.belts.items()[0].at("n_eff"), Value(2));
    // Built from the blueprint that is already completed. Completing it again must change nothing,
    // and the results are compared without tolerance.
    const ModelPrecursor second(b);
    EXPECT_EQ(to_text(second.belt_dicts), to_text(first.belt_dicts));
    EXPECT_EQ(second.prototype, first.prototype);
    EXPECT_EQ(second.dict_parameters, first.dict_parameters);
}

TEST(Precursor, CrownSkeletonVersionsShiftEveryOffset) {
    const ModelPrecursor p = prepare(">dynamic_18-crown-6_skeleton");
    const auto versions = p.get_degenerate_versions();
    ASSERT_EQ(versions.size(), 6u);
    // Version j has its offsets at j, from 0 to 5. All three modulations have to move together,
    // because shifting only some would change how they stand to each other and give a different
    // shape.
    for (size_t j = 0; j < versions.size(); ++j) {
        const Value& belt = versions[j]->belt_dicts.items()[0];
        // These versions share the model's name, while chiral versions get a suffix.
        EXPECT_EQ(versions[j]->name, p.name);
        EXPECT_DOUBLE_EQ(belt.at("~h_off").as_number(), static_cast<double>(j));
        EXPECT_DOUBLE_EQ(belt.at("~~h_off").as_number(), static_cast<double>(j));
        EXPECT_DOUBLE_EQ(belt.at("~phi_off").as_number(), static_cast<double>(j));
    }
    // The vectors hold pointers, so this holds only if a second call returns the same objects and
    // does not build new ones.
    EXPECT_EQ(p.get_degenerate_versions()[3], versions[3]);  // cached
    const ModelPrecursor octa = prepare(">octahedron");
    // With an ambiguity of 1 the only version is the precursor itself, so the pointer returned is
    // valid only as long as octa exists.
    EXPECT_EQ(octa.get_degenerate_versions(), (std::vector<const ModelPrecursor*>{&octa}));
}

TEST(Precursor, ChiralVersionsAreMirrorImages) {
    const ModelPrecursor snub = prepare(">archimedean_snub_cube");
    const auto versions = snub.get_degenerate_versions();
    ASSERT_EQ(versions.size(), 2u);
    EXPECT_EQ(versions[0]->name, ">archimedean_snub_cube[dextro]");
    EXPECT_EQ(versions[1]->name, ">archimedean_snub_cube[laevo]");
    // The first version is the model as given, vertex for vertex; only the second is mirrored.
    EXPECT_EQ(versions[0]->prototype, snub.prototype);
    const Value& laevo_belt = versions[1]->belt_dicts.items()[2];
    EXPECT_EQ(laevo_belt.at("phi_init").as_number(), 0.5748262975155555);
    EXPECT_EQ(versions[1]->belt_dicts.items()[3].at("phi_init").as_number(), 0.5748262975155555);
    // signbit is also true for -0.0, which a comparison with zero would not tell from 0.0.
    EXPECT_TRUE(std::signbit(laevo_belt.at("~w_off").as_number()));
    EXPECT_TRUE(std::signbit(laevo_belt.at("~h_off").as_number()));

    // With erased positions and offsets too (faujasite cage declared chiral for the test), the
    // laevo vertices are the dextro ones mirrored in the xz-plane.
    Blueprint cage = given_blueprint(">faujasite_supercage");
    // Set before the precursor is built, since the versions are derived from the info it was built
    // with.
    cage.info.set("chiral", Value(true));
    const ModelPrecursor p(cage);
    const auto mirrored = p.get_degenerate_versions();
    for (size_t b = 0; b < p.prototype.size(); ++b) {
        for (const Vec& v : mirrored[0]->prototype[b]) {
            const Vec image{v[0], -v[1], v[2]};
            const auto& laevo = mirrored[1]->prototype[b];
            // Searches the whole belt because mirroring can reverse the order of the vertices, so
            // equal indices need not belong together.
            const bool found = std::any_of(laevo.begin(), laevo.end(), [&](const Vec& w) {
                return get_distance(w, image) < 1e-12;
            });
            EXPECT_TRUE(found) << "belt " << b + 1;
        }
    }
}

TEST(Precursor, ZeroPrecursorIsEmpty) {
    EXPECT_EQ(ZERO_PRECURSOR().name, ">");
    EXPECT_TRUE(ZERO_PRECURSOR().prototype.empty());
    // All seven basic types are present but empty, so code that looks up a type by name also works
    // on this precursor.
    EXPECT_EQ(ZERO_PRECURSOR().dict_parameters.size(), 7u);
    for (const auto& [type, values] : ZERO_PRECURSOR().dict_parameters) EXPECT_TRUE(values.empty());
    EXPECT_EQ(ZERO_PRECURSOR().n_required_perspectives, 1);
    EXPECT_EQ(ZERO_PRECURSOR().ambiguity, 1);
    // Even without vertices there is one version, so a loop over the versions runs once.
    EXPECT_EQ(ZERO_PRECURSOR().get_degenerate_versions().size(), 1u);
}

}  // namespace
}  // namespace kv

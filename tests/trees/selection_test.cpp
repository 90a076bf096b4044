/*
 * Runs blueprint_search on a small handmade library without a tree and on the built-in library
 * with its symmetry trees. Each test builds a criteria record, searches with a minimal and a full
 * library, and compares the selected names in bucket order and the names of models added only as
 * ancestors. The record is both input and output, since a term ending in ~ is rewritten during the
 * search, and some tests inspect it afterwards. Without tree nodes no ancestors are added.
 */
#include "trees/selection.h"

#include <gtest/gtest.h>

#include <cmath>

namespace kv {
namespace {

// Pastes the pieces into a literal and parses it, so tags and synonyms must bring their own
// quotes. A single entry also needs a trailing comma, as in "'#dynamic',", to read as a tuple. An
// empty synonyms argument leaves the key out, and every model has one belt holding all its
// vertices.
Blueprint model(const std::string& name, const std::string& tags, const std::string& point_group,
                int variable_count, int n_vertices, const std::string& synonyms = "") {
    return parse_blueprint("('" + name + "', {'tags': (" + tags + "), " +
                           (synonyms.empty() ? "" : "'synonyms': (" + synonyms + "), ") +
                           "'point_group': '" + point_group +
                           "', 'axis': '1', 'variable_count': " + std::to_string(variable_count) +
                           "}, ({'n': " + std::to_string(n_vertices) + ", 'h_init': 0.0},))");
}

// A small library with tags, synonyms and point groups chosen for the cases below.
Library fixture_library() {
    Library lib;
    // Elements of an initializer list are const, so the loop variable is a copy that can then be
    // moved into the library.
    for (Blueprint b :
         {model(">square", "'#rigid', '#planar'", "4/mmm", 1, 4),
          model(">tetrahedron", "'#rigid', '#platonic'", "-43m", 1, 4, "'>platonic_tetrahedron',"),
          model(">rectangle", "'#dynamic', '#planar'", "mmm", 2, 4),
          model(">octahedron", "'#rigid', '#platonic'", "m-3m", 1, 6),
          model(">hexagonal_thing", "'#dynamic',", "6/mmm", 3, 6),
          model(">cube", "'#rigid', '#platonic'", "m-3m", 1, 8),
          model(">monocapped_cube[J8]", "'#rigid', '#johnson'", "4mm", 1, 9)})
        add_blueprint(lib, std::move(b));
    return lib;
}

// Builds a search record from pairs of gate and term. A NAN f_max sets no limit on the variable
// count, and a gate without terms is left out of the record.
Value criteria(std::vector<std::pair<std::string, std::string>> terms, double f_max = NAN,
               const std::string& notation = "hm", bool excluded = false) {
    Value gates = Value::map();
    for (const auto& [gate, term] : terms) {
        // The gate's map is created only once, so a later term joins the earlier ones: two "and"
        // pairs end up as two keys of one map instead of the second replacing the first.
        if (!gates.find(gate)) gates.set(gate, Value::map());
        gates[gate].set(term, NAN);
    }
    Value record = Value::map(
        {{"model_criteria", gates}, {"°f_max", f_max}, {"point_group_notation", notation}});
    if (excluded) record.set("excluded", true);
    return record;
}

// Flattens the buckets in library order. Empty buckets leave no trace here, so tests that care
// about them check the bucket count separately.
std::vector<std::string> selected_names(const BlueprintSelection& s) {
    std::vector<std::string> out;
    for (const LibraryBucket& bucket : s.selected)
        for (const Blueprint& b : bucket.blueprints) out.push_back(b.name);
    return out;
}

TEST(BlueprintSearch, CriteriaAndGates) {
    using Names = std::vector<std::string>;
    const Names all{">square",          ">tetrahedron", ">rectangle",          ">octahedron",
                    ">hexagonal_thing", ">cube",        ">monocapped_cube[J8]"};
    // The models tagged #rigid are also exactly those with a variable count of 1, so this list
    // serves both the case that vetoes #dynamic and the one that limits the freedom to 1.0.
    const Names rigid{">square", ">tetrahedron", ">octahedron", ">cube", ">monocapped_cube[J8]"};
    // Name terms match as parts of a name: "cube" also finds the monocapped cube, while ">cube"
    // does not because the > must come directly before it. In "ors and a not" the first two terms
    // give square, rectangle and monocapped cube, and ">rect" then removes the rectangle. The
    // limit is inclusive: of the dynamic models with 2 and 3 variables, a limit of 2.0 keeps the
    // first.
    const struct {
        const char* what;
        Value record;
        Names expected;
    } cases[] = {
        {"no terms", criteria({}), all},
        {"or tag", criteria({{"or", "#platonic"}}), {">tetrahedron", ">octahedron", ">cube"}},
        {"two ands",
         criteria({{"and", "#rigid"}, {"and", "#platonic"}}),
         {">tetrahedron", ">octahedron", ">cube"}},
        {"not alone vetoes everything", criteria({{"not", "#dynamic"}}), rigid},
        {"name with its >", criteria({{"or", ">cube"}}), {">cube"}},
        {"name inside others", criteria({{"or", "cube"}}), {">cube", ">monocapped_cube[J8]"}},
        {"case counts", criteria({{"or", "CUBE"}}), {}},
        {"an and overrides the ors",
         criteria({{"and", "#planar"}, {"or", "#platonic"}}),
         {">square", ">rectangle"}},
        {"ors and a not",
         criteria({{"or", "#planar"}, {"or", "#johnson"}, {"not", ">rect"}}),
         {">square", ">monocapped_cube[J8]"}},
        {"synonym", criteria({{"or", "platonic_tetra"}}), {">tetrahedron"}},
        {"Schoenflies", criteria({{"or", "Oh"}}, NAN, "sch"), {">octahedron", ">cube"}},
        {"Schoenflies has no m-3m", criteria({{"or", "m-3m"}}, NAN, "sch"), {}},
        {"Hermann-Mauguin", criteria({{"or", "m-3m"}}), {">octahedron", ">cube"}},
        {"Hermann-Mauguin has no Oh", criteria({{"or", "Oh"}}), {}},
        {"freedom limit", criteria({}, 1.0), rigid},
        {"freedom limit, excluded",
         criteria({}, 1.0, "hm", true),
         {">rectangle", ">hexagonal_thing"}},
        {"limit with a term", criteria({{"or", "#dynamic"}}, 2.0), {">rectangle"}},
    };
    const Library lib = fixture_library();
    // Cases are taken by copy because the array is const and the search needs a record it may
    // rewrite.
    for (auto c : cases) {
        const BlueprintSelection s = blueprint_search(lib, lib, c.record);
        EXPECT_EQ(selected_names(s), c.expected) << c.what;
        EXPECT_EQ(s.selected.size(), lib.size()) << c.what;  // every vertex count, maybe empty
        EXPECT_TRUE(s.auxiliary_model_names.empty()) << c.what;
    }
}

TEST(BlueprintSearch, DerivativesWithoutTreeMatchNothing) {
    const Library lib = fixture_library();
    Value with_and = criteria({{"and", ">octahedron~"}});
    EXPECT_TRUE(selected_names(blueprint_search(lib, lib, with_and)).empty());
    Value with_or = criteria({{"or", ">octahedron~"}});
    // The unresolved term is dropped from the "or" gate, which is then empty and restricts
    // nothing, so all seven models pass. Under "and" the same term lets no model through.
    EXPECT_EQ(selected_names(blueprint_search(lib, lib, with_or)).size(), 7u);
    EXPECT_TRUE(with_or.at("model_criteria").at("or").entries().empty());
}

// The octahedron and its ten derivatives, eleven names in all. A term with ~ covers the model
// itself as well, which the counts below rely on.
const std::vector<std::string> OCTAHEDRON_FAMILY{">octahedron",
                                                 ">trigonal_antiprism",
                                                 ">bailar_twist",
                                                 ">trigonal_antifrustum",
                                                 ">twisted_trigonal_prism",
                                                 ">tetragonal_bipyramid",
                                                 ">didigonal_scalenohedron",
                                                 ">rectangular_bipyramid",
                                                 ">rhombic_bipyramid",
                                                 ">tetragonal_heterobipyramid",
                                                 ">parallelogrammic_bipyramid"};

std::vector<std::string> bucket_names(const BlueprintSelection& s, long long n) {
    std::vector<std::string> out;
    for (const Blueprint& b : get_bucket(s.selected, n)) out.push_back(b.name);
    return out;
}

TEST(BlueprintSearch, DerivativesAndAuxiliaryParentsInTheLibrary) {
    const Library& lib = DICT_BLUEPRINTS();
    // nodes points into trees, so trees has to live as long as any search that uses it.
    const LibraryTrees trees = construct_symmetrees(lib);
    const BlueprintNodes* nodes = &trees.dict_blueprint_nodes;

    // Passing the tree does not by itself add ancestors: when everything is selected already, none
    // are auxiliary.
    Value none = criteria({});
    const BlueprintSelection everything = blueprint_search(lib, lib, none, nodes);
    EXPECT_EQ(count_blueprints(everything.selected), count_blueprints(lib));
    EXPECT_TRUE(everything.auxiliary_model_names.empty());

    // The family in library order, with the ancestors of the antiprism and the twisted prism.
    Value family = criteria({{"or", ">octahedron~"}});
    const BlueprintSelection s = blueprint_search(lib, lib, family, nodes);
    std::vector<std::string> expected;
    // The expected names are gathered by walking the library's own bucket, so the comparison also
    // fixes the order: ancestors stand at their library positions and are not appended at the end.
    for (const Blueprint& b : get_bucket(lib, 6))
        if (std::count(OCTAHEDRON_FAMILY.begin(), OCTAHEDRON_FAMILY.end(), b.name) ||
            b.name == ">regular_hexagon" || b.name == ">equilateral_trigonal_prism" ||
            b.name == ">trigonal_prism")
            expected.push_back(b.name);
    EXPECT_EQ(bucket_names(s, 6), expected);
    EXPECT_EQ(s.auxiliary_model_names,
              (std::set<std::string>{">regular_hexagon", ">equilateral_trigonal_prism",
                                     ">trigonal_prism"}));
    // Eleven family members and three ancestors.
    EXPECT_EQ(selected_names(s).size(), 14u);  // nothing of other vertex counts
    // The record now holds the derivatives as terms of their own.
    std::set<std::string> or_terms;
    for (const auto& [term, value] : family.at("model_criteria").at("or").entries())
        or_terms.insert(term.as_text());
    // Equality of the sets also shows that the term with ~ itself is gone from the gate.
    EXPECT_EQ(or_terms, std::set<std::string>(OCTAHEDRON_FAMILY.begin(), OCTAHEDRON_FAMILY.end()));

    // Under "and" the derivatives become one collection term.
    Value and_family = criteria({{"and", ">octahedron~"}, {"and", "#dynamic"}});
    const BlueprintSelection d = blueprint_search(lib, lib, and_family, nodes);
    const Value& and_gate = and_family.at("model_criteria").at("and");
    // The two entries are #dynamic and the collection. The expanded term was given first but its
    // collection now stands second, at index 1. Eleven separate "and" terms would all have to
    // match the same model, whereas one collection keeps the family together as a single
    // condition.
    ASSERT_EQ(and_gate.entries().size(), 2u);
    EXPECT_TRUE(and_gate.entries()[1].first.is_collection());
    EXPECT_EQ(and_gate.entries()[1].first.size(), 11u);
    // The rigid octahedron fails "#dynamic" and comes back as the ancestor of its derivatives.
    for (const std::string& name : OCTAHEDRON_FAMILY)
        EXPECT_EQ(d.auxiliary_model_names.count(name), name == ">octahedron" ? 1u : 0u) << name;

    // An exact name without ~ selects one model, yet the bucket holds three, because both of its
    // ancestors are brought in and reported as auxiliary.
    Value antiprism = criteria({{"and", ">trigonal_antiprism"}});
    const BlueprintSelection a = blueprint_search(lib, lib, antiprism, nodes);
    EXPECT_EQ(bucket_names(a, 6),
              (std::vector<std::string>{">regular_hexagon", ">octahedron", ">trigonal_antiprism"}));
    EXPECT_EQ(a.auxiliary_model_names, (std::set<std::string>{">regular_hexagon", ">octahedron"}));
}

// The ancestors come from the full library even when the minimal one lacks them (blocked
// models).
TEST(BlueprintSearch, AuxiliaryParentsComeFromTheFullLibrary) {
    const Library& full = DICT_BLUEPRINTS();
    Library minimal;
    for (const LibraryBucket& bucket : full) {
        // The bucket is kept even if it loses its models, so the minimal library has the same
        // vertex counts as the full one and differs by the octahedron alone.
        LibraryBucket kept{bucket.n_vertices, {}};
        for (const Blueprint& b : bucket.blueprints)
            if (b.name != ">octahedron") kept.blueprints.push_back(b);
        minimal.push_back(kept);
    }
    const LibraryTrees trees = construct_symmetrees(full);
    // The two terms select models with 6 and 4 vertices, so ancestors have to be added to each
    // bucket separately: two for the Bailar twist and the square for the rectangle.
    Value record = criteria({{"or", ">bailar_twist"}, {"or", ">rectangle"}});
    const BlueprintSelection s =
        blueprint_search(minimal, full, record, &trees.dict_blueprint_nodes);
    // The octahedron returns ahead of the model that was selected, not behind it, although the
    // minimal library has no place for it.
    EXPECT_EQ(
        bucket_names(s, 6),
        (std::vector<std::string>{">octahedron", ">equilateral_trigonal_prism", ">bailar_twist"}));
    EXPECT_EQ(bucket_names(s, 4), (std::vector<std::string>{">square", ">rectangle"}));
    EXPECT_EQ(s.auxiliary_model_names,
              (std::set<std::string>{">octahedron", ">equilateral_trigonal_prism", ">square"}));
}

}  // namespace
}  // namespace kv

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>

#include "../models/given_blueprints.h"
#include "models/library.h"
#include "models/precursor.h"
#include "trees/symmetry_relations.h"

namespace kv {
namespace {

std::unique_ptr<ModelPrecursor> library_precursor(const std::string& name) {
    const auto& by_name = DICT_BLUEPRINTS_BY_NAME();
    const auto it = by_name.find(name);
    if (it == by_name.end()) return nullptr;
    return std::make_unique<ModelPrecursor>(it->second->name, it->second->info, it->second->belts);
}

RelationInstruction mapping(std::vector<std::vector<int>> belts) {
    return {false, std::move(belts)};
}

// Every instruction against the built-in library: both models present, the parent earlier in
// the same bucket, the prototypes' check, and the child fitted through it onto the parent's
// prototype exactly with every vertex kept on its belt. All failures are listed at once.
TEST(SymmetryRelations, EveryInstructionFitsItsModels) {
    std::map<std::string, std::pair<long long, size_t>> position;
    for (const LibraryBucket& bucket : DICT_BLUEPRINTS())
        for (size_t i = 0; i < bucket.blueprints.size(); ++i)
            position[bucket.blueprints[i].name] = {bucket.n_vertices, i};
    std::map<std::string, std::unique_ptr<ModelPrecursor>> precursors;
    const auto get = [&](const std::string& name) -> const ModelPrecursor* {
        auto& p = precursors[name];
        if (!p) p = library_precursor(name);
        return p.get();
    };
    std::vector<std::string> failures;
    for (const auto& [child_name, schemes] : DICT_SYMMETRY_RELATIONS().entries)
        for (const auto& [parent_name, instructions] : schemes) {
            const std::string link = child_name + " <- " + parent_name;
            const ModelPrecursor* child = get(child_name);
            const ModelPrecursor* parent = get(parent_name);
            if (!child || !parent) {
                failures.push_back(link + ": not in the library");
                continue;
            }
            const auto c = position.at(child_name), p = position.at(parent_name);
            if (c.first != p.first || p.second >= c.second)
                failures.push_back(link + ": the parent does not precede the child");
            for (size_t i = 0; i < instructions.size(); ++i) {
                const std::string where = link + " #" + std::to_string(i + 1);
                for (const std::string& f :
                     check_relation_instruction(*child, *parent, instructions[i]))
                    failures.push_back(where + ": " + f);
                const RelationFit fit = fit_child_to_parent(*child, *parent, instructions[i]);
                if (!fit.exact())
                    failures.push_back(where + ": delta " + std::to_string(fit.delta) +
                                       (fit.belts_kept ? "" : ", vertices left their belts"));
            }
        }
    std::string list;
    for (const std::string& f : failures) list += "\n  " + f;
    EXPECT_TRUE(failures.empty()) << failures.size() << " failures:" << list;
}

// The parent links: 102 children, 134 links (76 children with one parent, 20 with two, 6 with
// three), 89 distinct parents, every parent with at least one instruction.
TEST(SymmetryRelations, TableHoldsEveryParentLink) {
    const SymmetryRelations& relations = DICT_SYMMETRY_RELATIONS();
    std::map<size_t, int> by_parent_count;
    std::set<std::string> parents;
    for (const auto& [child, schemes] : relations.entries) {
        ++by_parent_count[schemes.size()];
        for (const auto& [parent, instructions] : schemes) {
            parents.insert(parent);
            EXPECT_FALSE(instructions.empty()) << child << " <- " << parent;
        }
    }
    const RelationCounts counts = count_relations(relations);
    EXPECT_EQ(counts.children, 102);
    EXPECT_EQ(counts.links, 134);
    EXPECT_EQ(by_parent_count, (std::map<size_t, int>{{1, 76}, {2, 20}, {3, 6}}));
    EXPECT_EQ(parents.size(), 89u);
    EXPECT_EQ(
        relations.get_parent_names(">twisted_trigonal_prism"),
        (std::vector<std::string>{">trigonal_antiprism", ">trigonal_prism", ">bailar_twist"}));
    EXPECT_TRUE(relations.get_parent_names(">octahedron").empty());
}

// Rows that refer to vertex numbers of fixed records stay as they were written.
TEST(SymmetryRelations, FixedRowsAsWritten) {
    const auto faces = [] {
        return Instructions{mapping({{0, 1, 2}, {3, 4, 5}}), mapping({{0, 2, 3}, {1, 4, 5}}),
                            mapping({{0, 3, 4}, {1, 2, 5}}), mapping({{0, 4, 1}, {2, 3, 5}})};
    };
    const struct {
        const char* child;
        const char* parent;
        Instructions instructions;
    } rows[] = {
        {">trigonal_antiprism", ">octahedron", faces()},
        {">bailar_twist", ">octahedron", faces()},
        {">tetragonal_bipyramid",
         ">octahedron",
         {{true, {}}, mapping({{1}, {0, 2, 4, 5}, {3}}), mapping({{2}, {0, 1, 3, 5}, {4}})}},
        {">rhombohedron",
         ">cube",
         {{true, {}},
          mapping({{1}, {0, 4, 6}, {2, 3, 7}, {5}}),
          mapping({{2}, {0, 4, 5}, {1, 3, 7}, {6}}),
          mapping({{3}, {0, 5, 6}, {1, 2, 7}, {4}})}},
        {">isosceles_wedge", ">ethene_unit", {mapping({{0, 5}, {1, 2, 3, 4}})}},
        {">dynamic_18-crown-6_skeleton",
         ">enneagonal_antiprism",
         {mapping({{0, 9, 1, 10, 2, 11, 3, 12, 4, 13, 5, 14, 6, 15, 7, 16, 8, 17}})}},
    };
    for (const auto& row : rows) {
        const ParentSchemes* schemes = DICT_SYMMETRY_RELATIONS().find(row.child);
        ASSERT_NE(schemes, nullptr) << row.child;
        const Instructions* found = schemes->find(row.parent);
        ASSERT_NE(found, nullptr) << row.child << " <- " << row.parent;
        EXPECT_EQ(*found, row.instructions) << row.child << " <- " << row.parent;
    }
}

// The check names what is wrong with an instruction of an antiprism in an octahedron.
TEST(SymmetryRelations, CheckFindsFaultyInstructions) {
    Blueprint child_b = testing::given_blueprint(">trigonal_antiprism");
    Blueprint parent_b = testing::given_blueprint(">octahedron");
    const ModelPrecursor child(child_b), parent(parent_b);
    const struct {
        RelationInstruction instruction;
        std::string fault;  // part of the first fault, "" when it passes
    } cases[] = {
        {mapping({{0, 1, 2}, {3, 4, 5}}), ""},
        {mapping({{0, 1, 2}, {3, 4, 4}}), "used 2 times"},
        {mapping({{0, 1}, {2, 3, 4, 5}}), "belt 1 takes 2 vertices"},
        {mapping({{0, 1, 2, 3, 4, 5}}), "1 belts for a child of 2"},
        {mapping({{0, 1, 2}, {3, 4, 9}}), "out of range"},
        {{true, {}}, "'same' needs equal belt sizes"},
        // Apex, equator vertex and the other apex: not a face, so no axis puts them level.
        {mapping({{0, 1, 5}, {2, 3, 4}}), "no axis"},
    };
    for (const auto& c : cases) {
        const auto faults = check_relation_instruction(child, parent, c.instruction);
        if (c.fault.empty()) {
            EXPECT_TRUE(faults.empty()) << faults.front();
        } else {
            ASSERT_FALSE(faults.empty()) << c.fault;
            EXPECT_NE(faults.front().find(c.fault), std::string::npos) << faults.front();
        }
    }
    // Opposite faces of an octahedron are an antiprism's two belts at one of its shapes.
    EXPECT_TRUE(fit_child_to_parent(child, parent, mapping({{0, 1, 2}, {3, 4, 5}})).exact());
}

TEST(SymmetryRelations, ReaderRefusesMalformedLines) {
    const char* bad[] = {
        "('>a', {'>b': ()})",                // no instruction
        "('>a', {'>b': ('twice',)})",        // unknown text
        "('>a', {'>b': ([[0, 1], []],)})",   // empty belt
        "('>a', {'>b': ([[0, -1]],)})",      // negative vertex
        "('>a', {'>b': [[0, 1], [2, 3]]})",  // instructions not wrapped in a tuple
        "('>a', {'>a': ('same',)})",         // own parent
        "('>a', {})",                        // no parent
        "('>a', {'>b': ('same',)})\n('>a', {'>c': ('same',)})",  // child twice
        "('>a', {'>b': ('same',)",                               // not a literal
    };
    for (const char* text : bad) EXPECT_THROW(read_relations_text(text), RelationError) << text;
    const SymmetryRelations r =
        read_relations_text("# note\n('>a', {'>c': ('same', [[1], [0]]), '>b': ([[0, 1]],)})\n");
    EXPECT_EQ(r.get_parent_names(">a"), (std::vector<std::string>{">c", ">b"}));
    EXPECT_EQ(format_relation_line(">a", *r.find(">a")),
              "('>a', {'>c': ('same', [[1], [0]]), '>b': ([[0, 1]],)})");
}

}  // namespace
}  // namespace kv

// The built-in library's own figures (tags, shape types, degrees of freedom, flags, belts,
// perspectives, comments), so that a change to the library is a deliberate one; docs/LIBRARY.md
// sets them beside the planned figures and explains each difference.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "models/library.h"
#include "models/precursor.h"

namespace kv {
namespace {

// Tallies over the whole library. Ordered maps are compared as a whole, so a missing key, a new
// key and a changed count each fail the test, and the order in which models are met plays no part.
struct Figures {
    // One model can add to several tags and several flags, so these two maps do not sum to the
    // number of models, while shapes takes one entry per model.
    std::map<std::string, int> tags, shapes, flags;
    // Keyed by the declared degrees of freedom and by the number of belts; each model adds one to
    // each map.
    std::map<long long, int> variable_counts, belt_counts;
    int one_perspective = 0, two_perspectives = 0, ambiguous = 0, comments = 0;
};

// Goes through every bucket once. Tags, shapes and flags come straight from the record, while
// perspectives and ambiguity are derived values that need a ModelPrecursor for each model.
Figures count_library() {
    Figures f;
    for (const LibraryBucket& bucket : DICT_BLUEPRINTS())
        for (const Blueprint& b : bucket.blueprints) {
            const BlueprintInfo info = get_info(b);
            for (const std::string& t : info.tags) ++f.tags[t];
            ++f.shapes[info.shape_type.empty() ? "(none)" : info.shape_type];
            ++f.variable_counts[info.variable_count];
            ++f.belt_counts[static_cast<long long>(b.belts.items().size())];
            // A bool adds 0 or 1. The key is created even when the flag is unset, so a flag that
            // no model uses would show up with count 0 and not be absent from the map.
            f.flags["atom_centered"] += info.atom_centered;
            f.flags["mol_exclusive"] += info.mol_exclusive;
            f.flags["chiral"] += info.chiral;
            f.flags["parameter_bundles"] += !info.parameter_bundles.empty();
            f.flags["bundle_aux"] += !info.bundle_aux.empty();
            // The ModelPrecursor constructor writes completed values into the blueprint it is
            // given, so it gets a copy and the shared library entry stays as it was read.
            Blueprint copy = b;
            const ModelPrecursor p(copy);
            // The conditional picks the counter to increase. Any value other than 1 is counted as
            // two perspectives, so the two counters together always give the number of models.
            ++(p.n_required_perspectives == 1 ? f.one_perspective : f.two_perspectives);
            // An ambiguity above 1 means that the model has several degenerate versions.
            f.ambiguous += p.ambiguity > 1;
            // The lookup returns empty text for a model without a comment, so only models with a
            // non-empty comment are counted.
            f.comments += !get_model_comment(b.name).empty();
        }
    return f;
}

// Adding, removing or retagging a model changes several of these tables at once. As a cross-check
// when editing them, the shape, variable, belt and perspective counts must each sum to the same
// total, now 216.
TEST(LibraryFigures, MatchTheDocumentedCounts) {
    const Figures f = count_library();
    const std::map<std::string, int> tags{{"#symmetry_aligned", 132},
                                          {"#dynamic", 130},
                                          {"#rigid", 86},
                                          {"#essential", 69},
                                          {"#equilateral", 68},
                                          {"#equidistant", 72},
                                          {"#johnson", 28},
                                          {"#planar", 20},
                                          {"#constrained_parameters", 19},
                                          {"#prism", 13},
                                          {"#pseudopolyhedron", 12},
                                          {"#antiprism", 10},
                                          {"#pyramid", 10},
                                          {"#frank_kasper", 10},
                                          {"#molecule", 9},
                                          {"#bipyramid", 9},
                                          {"#archimedean", 9},
                                          {"#equator-capped_prism", 10},
                                          {"#capped_cube", 8},
                                          {"#deltahedron", 8},
                                          {"#regular_polygon", 6},
                                          {"#axis-capped_prism", 6},
                                          {"#fullerene", 6},
                                          {"#platonic", 5},
                                          {"#twisted_prism", 5},
                                          {"#scalenohedron", 5},
                                          {"#oblate", 4},
                                          {"#heterobipyramid", 4},
                                          {"#capped_frustum", 4},
                                          {"#capped_antifrustum", 4},
                                          {"#fully_capped_prism", 4},
                                          {"#catalan", 4},
                                          {"#antifrustum", 2},
                                          {"#chiral", 3},
                                          {"#frustum", 2},
                                          {"#occupied", 2},
                                          {"#cage", 2},
                                          {"#prolate", 2}};
    EXPECT_EQ(f.tags, tags);
    const std::map<std::string, int> shapes{{"spherical", 52}, {"regular", 7}, {"planar", 7},
                                            {"planar*", 6},    {"linear", 2},  {"prolate", 2},
                                            {"(none)", 140}};
    EXPECT_EQ(f.shapes, shapes);
    const std::map<long long, int> variable_counts{{1, 86}, {2, 47}, {3, 47},
                                                   {4, 23}, {5, 10}, {6, 3}};
    EXPECT_EQ(f.variable_counts, variable_counts);
    const std::map<std::string, int> flags{{"atom_centered", 15},
                                           {"mol_exclusive", 11},
                                           {"chiral", 3},
                                           {"parameter_bundles", 19},
                                           {"bundle_aux", 3}};
    // Some flags go with a tag: chiral matches #chiral at 3, and parameter_bundles matches
    // #constrained_parameters at 19. They are counted from separate fields of the record, so both
    // numbers need the same change.
    EXPECT_EQ(f.flags, flags);
    const std::map<long long, int> belts{{1, 10}, {2, 61}, {3, 72}, {4, 36}, {5, 19},
                                         {6, 7},  {7, 6},  {8, 4},  {9, 1}};
    EXPECT_EQ(f.belt_counts, belts);
    // 152 + 64 = 216, one entry for each model.
    EXPECT_EQ(f.one_perspective, 152);
    EXPECT_EQ(f.two_perspectives, 64);
    EXPECT_EQ(f.ambiguous, 4);
    // With 216 models in the library, this leaves 13 without a comment text.
    EXPECT_EQ(f.comments, 203);
    // Every model is either rigid or dynamic, and rigid means one degree of freedom.
    EXPECT_EQ(f.tags.at("#rigid") + f.tags.at("#dynamic"), 216);
    // Compares the tag with the declared variable_count, 86 each. A tag or count that has vanished
    // from the tally makes at() throw, which also fails the test.
    EXPECT_EQ(f.tags.at("#rigid"), f.variable_counts.at(1));
}

}  // namespace
}  // namespace kv

/*
 * Follows a user's own model from name check to library. prepare_custom_model tags it, completes
 * its belts and refuses it if a rule is broken; file_custom_model then enters it both in the
 * library, whose buckets go by vertex count, and in the map of custom models. The two stores have
 * to stay in step when a model is replaced or removed.
 */
#include "models/custom_models.h"

#include <gtest/gtest.h>

using kv::Blueprint;

namespace {

// Makes one level ring of n vertices, so it is a square only for the default n. No 'w_init' is
// given, and completion supplies 1.0, which keeps the model within the rules until a test changes
// a value.
Blueprint square(const std::string& name, long long n = 4) {
    return kv::parse_blueprint("('" + name +
                               "', {'tags': (), 'point_group': '1', 'axis': '1', "
                               "'variable_count': 1}, ({'n': " +
                               std::to_string(n) + ", 'sc': 'sc1', 'h_init': 0.0},))");
}

// Searches only the bucket for n vertices, so -1 means absent from that bucket, not from the whole
// library.
long long position_in(const kv::Library& library, long long n, const std::string& name) {
    const auto& bucket = kv::get_bucket(library, n);
    for (size_t i = 0; i < bucket.size(); ++i)
        if (bucket[i].name == name) return static_cast<long long>(i);
    return -1;
}

}  // namespace

TEST(CustomModels, NamesAreCheckedLikeEnteredNamesAndForFiles) {
    for (const char* good : {">my_square", "square2", ">a-b_c"})
        EXPECT_EQ(kv::check_custom_model_name(good), "") << good;
    for (const char* bad : {"", "my.model", "1model", ">a>b", "a:b", "x<y", "q\"", "t\tab", "(a)"})
        EXPECT_NE(kv::check_custom_model_name(bad), "") << bad;
}

TEST(CustomModels, PreparingAddsTheTagCompletesTheBeltsAndEnforcesTheInvariants) {
    const Blueprint bp = kv::prepare_custom_model(square(">my_square"));
    EXPECT_TRUE(bp.info.at("tags").holds(kv::Value("#custom")));
    EXPECT_TRUE(bp.belts.items()[0].contains("n_eff"));
    // Preparing a prepared model changes nothing.
    EXPECT_EQ(kv::format_custom_model_line(kv::prepare_custom_model(bp)),
              kv::format_custom_model_line(bp));

    // The built-in octahedron has 6 vertices and this model 4, so the clash is found by name
    // across buckets.
    EXPECT_THROW(kv::prepare_custom_model(square(">octahedron", 4)), kv::CustomModelError);
    Blueprint wide = square(">wide");
    wide.belts.items()[0].set("w_init", 2.0);
    try {
        kv::prepare_custom_model(wide);
        FAIL();
    } catch (const kv::CustomModelError& e) {
        // The message must name the parameter concerned, so that the user can tell what to
        // correct.
        EXPECT_NE(std::string(e.what()).find("sc1"), std::string::npos) << e.what();
    }
    Blueprint off_centre = square(">off");
    // The only ring now lies at height 0.5, which moves the centre of the vertices away from the
    // origin.
    off_centre.belts.items()[0].set("h_init", 0.5);
    EXPECT_THROW(kv::prepare_custom_model(off_centre), kv::CustomModelError);
    // The line breaks off inside the record, and the parse failure has to arrive as the error type
    // of custom models.
    EXPECT_THROW(kv::read_custom_model_line("('>x', {"), kv::CustomModelError);
}

TEST(CustomModels, FilingReplacesTheOldVersionWhereverItStands) {
    kv::Library library = kv::DICT_BLUEPRINTS();
    kv::OrderedMap<Blueprint> custom;
    kv::file_custom_model(library, custom, kv::prepare_custom_model(square(">mine")));
    // Filed after '>mine' into the same bucket, so removing and appending '>mine' would change its
    // position, and the check below can tell that from replacement in place.
    kv::file_custom_model(library, custom, kv::prepare_custom_model(square(">other")));
    const long long at = position_in(library, 4, ">mine");
    ASSERT_GE(at, 0);
    // Same vertex count: replaced in place.
    Blueprint again = kv::prepare_custom_model(square(">mine"));
    again.info.set("point_group", "4/mmm");
    kv::file_custom_model(library, custom, again);
    EXPECT_EQ(position_in(library, 4, ">mine"), at);
    EXPECT_EQ(kv::get_bucket(library, 4)[at].info.at("point_group").as_text(), "4/mmm");
    // Another vertex count: the old version leaves its bucket.
    kv::file_custom_model(library, custom, kv::prepare_custom_model(square(">mine", 5)));
    // A name stands in the library once: with 5 vertices the model moves to another bucket, and a
    // copy left under 4 would be a stale duplicate.
    EXPECT_EQ(position_in(library, 4, ">mine"), -1);
    EXPECT_GE(position_in(library, 5, ">mine"), 0);
    // Replacing must not add entries, so three filings of '>mine' and one of '>other' leave two.
    EXPECT_EQ(custom.size(), 2u);

    kv::remove_custom_model(library, custom, ">mine");
    EXPECT_EQ(position_in(library, 5, ">mine"), -1);
    EXPECT_EQ(custom.size(), 1u);
    // Built-in models are not custom models and stay.
    kv::remove_custom_model(library, custom, ">octahedron");
    EXPECT_GE(position_in(library, 6, ">octahedron"), 0);
}

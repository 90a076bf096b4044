/*
 * Checks the form in which a user defines a carving scheme. A small rule table made by rules()
 * stands behind the cases: new entries are validated against it and cleaned, ignored fields are
 * looked up in it, and the word list for connectivities is rebuilt from it and the current
 * schemes.
 */
#include "record/scheme_form.h"

#include <gtest/gtest.h>

using kv::Value;

namespace {

// The parts of the knife's tables the cases below use.
kv::CarvingRules rules() {
    kv::CarvingRules r;
    r.strategies = {"chains",         "rings",    "dendrites",  "cages",  "chains_of_rings",
                    "rings_of_rings", "pyramids", "bipyramids", "prisms", "antiprisms"};
    r.mandatory_keys["chains"] = {"n_min", "n_max"};
    r.mandatory_keys["rings"] = {"ring_sizes"};
    r.mandatory_keys["pyramids"] = {"ring_sizes"};
    // Keys listed here are dropped from a new scheme with that strategy, even when the user filled
    // them in.
    r.keys_to_ignore["chains"] = {"connectivities", "connectivity_counts", "ring_sizes",
                                  "ring_counts",    "ring_connections",    "n_ring_sequences"};
    r.keys_to_ignore["rings"] = {"connectivities", "connectivity_counts", "ring_counts",
                                 "ring_connections", "n_ring_sequences"};
    r.keys_to_ignore["pyramids"] = {"n_min",           "n_max",
                                    "connectivities",  "connectivity_counts",
                                    "ring_counts",     "ring_connections",
                                    "n_ring_sequences"};
    r.builtin_schemes["tetragonal_antiprisms"] =
        kv::parse_literal("{'strategy': 'antiprisms', 'ring_sizes': (4,)}");
    r.builtin_schemes["tetrahedra"] =
        kv::parse_literal("{'strategy': 'pyramids', 'ring_sizes': (3,)}");
    // The synonym is not itself a key of builtin_schemes, so code that looks up names there alone
    // would miss it.
    r.synonyms["trigonal_pyramids"] = "tetrahedra";
    return r;
}

Value entered(const std::string& literal) {
    return kv::parse_literal(literal);
}

}  // namespace

TEST(SchemeForm, NewSchemesAndTheirRefusals) {
    const kv::CarvingRules r = rules();
    const kv::OrderedMap<Value>& schemes = r.builtin_schemes;
    // "$" and ";" are removed from the name, so '$my;rings' is stored as 'myrings'. ring_counts
    // goes because "rings" ignores it, while n_min stays although it is not mandatory.
    kv::NewScheme s = kv::check_new_scheme(
        entered(
            "{'carving_name': '$my;rings', 'strategy': 'rings', 'n_min': 3, 'ring_sizes': (5,), "
            "'ring_counts': (2,)}"),
        schemes, r);
    EXPECT_EQ(s.error, "");
    EXPECT_EQ(s.name, "myrings");
    // Values of ignored fields are dropped; the rest follow the field order.
    EXPECT_EQ(kv::to_text(s.record), "{'strategy': 'rings', 'n_min': 3, 'ring_sizes': (5,)}");

    // Each entry gets one message, and the name is judged first: the '$tetrahedra' entry also
    // lacks its ring sizes, yet the answer is about the name. That entry further shows that "$" is
    // removed before the name is compared with the taken ones. A name of nothing but removed
    // characters counts as none, and n_min 0 counts as no valid entry.
    const std::pair<const char*, const char*> refusals[] = {
        {"{'strategy': 'rings'}", "Please enter a name for your scheme!"},
        {"{'carving_name': '$;$', 'strategy': 'rings'}", "Please enter a name for your scheme!"},
        {"{'carving_name': 'a:b', 'strategy': 'rings', 'ring_sizes': (5,)}",
         "The scheme name must not hold ':', '<', '>', '\"' or control characters!"},
        {"{'carving_name': '$tetrahedra', 'strategy': 'rings'}", "This name is already taken!"},
        {"{'carving_name': 'x', 'strategy': 'ring'}",
         "The strategy you entered is invalid! You may choose from among 'chains', 'rings', "
         "'dendrites', 'cages', 'chains_of_rings', 'rings_of_rings', 'pyramids', 'bipyramids', "
         "'prisms', 'antiprisms'."},
        {"{'carving_name': 'x', 'strategy': 'rings'}",
         "There is no valid entry for ring sizes! This entry is mandatory for the selected "
         "strategy."},
        {"{'carving_name': 'x', 'strategy': 'chains', 'n_min': 0, 'n_max': 5}",
         "There is no valid entry for n_vertices_min! This entry is mandatory for the selected "
         "strategy."},
    };
    for (const auto& [fields, message] : refusals)
        EXPECT_EQ(kv::check_new_scheme(entered(fields), schemes, r).error, message) << fields;
}

TEST(SchemeForm, IgnoredKeysFieldTextsAndWords) {
    const kv::CarvingRules r = rules();
    EXPECT_EQ(kv::get_ignored_keys(r, "chains").size(), 6u);
    // A strategy without a list and a strategy that does not exist both give an empty result, not
    // an error.
    EXPECT_TRUE(kv::get_ignored_keys(r, "cages").empty());
    EXPECT_TRUE(kv::get_ignored_keys(r, "no strategy").empty());
    EXPECT_EQ(kv::get_ignored_keys(r, "pyramids").size(), 7u);

    // Brackets go, and so does the comma that marks a tuple of one.
    EXPECT_EQ(kv::scheme_field_text(entered("(3, 4)")), "3, 4");
    EXPECT_EQ(kv::scheme_field_text(entered("(3,)")), "3");
    EXPECT_EQ(kv::scheme_field_text(entered("20")), "20");
    EXPECT_EQ(kv::scheme_field_text(entered("(-1,)")), "-1");

    kv::OrderedMap<Value> now = r.builtin_schemes;
    now["myrings"] = entered("{'strategy': 'rings', 'ring_sizes': (5,)}");
    // A "$" word survives if it names a current scheme or a synonym, so "$gone" is dropped.
    // "$myrings" is added because it is a current scheme that is not built in. Words without "$"
    // are kept.
    const std::vector<std::string> words = kv::rebuild_connectivity_words(
        {"C", "$tetrahedra", "$gone", "$trigonal_pyramids", "$tetragonal_antiprisms"}, now,
        r.builtin_schemes, r);
    // The result is sorted, and "$" comes before letters in ASCII, which puts "C" last.
    EXPECT_EQ(words, (std::vector<std::string>{"$myrings", "$tetragonal_antiprisms", "$tetrahedra",
                                               "$trigonal_pyramids", "C"}));
}

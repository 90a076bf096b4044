// JSON written straight as text against the same value built as a tree and dumped: the bytes
// must be equal for every string, number and layout the summary can hold.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>

#include "batch_support.h"
#include "run/json_stream.h"
#include "run/json_summary.h"

namespace {

using kv::dump_json;
using kv::JsonText;
using kv::OrderedJson;

// No container is opened here, so the text is the bare quoted string and can be compared with the
// dump of a lone string value.
std::string as_string(std::string_view text) {
    JsonText out;
    out.string(text);
    return out.take();
}

// The smallest object that can carry a key. The member needs a value to be complete; the 1 written
// here matches the object[s] = 1 that the string test dumps.
std::string as_key(std::string_view name) {
    JsonText out;
    out.begin_object();
    out.key(name);
    out.integer(1);
    out.end();
    return out.take();
}

std::string as_number(double x) {
    JsonText out;
    out.number(x);
    return out.take();
}

TEST(JsonText, StringsAreEscapedAsTheTreeDoes) {
    // The string with a zero byte is built with its length, 10, because a plain literal would end
    // at that byte. The malformed UTF-8 cases do not fix what a bad byte turns into; they only
    // require both writers to treat it alike.
    const std::string cases[] = {
        "",
        "Ca1",
        "quote \" inside",
        "back\\slash / slash",
        "\b\t\n\f\r",
        std::string("nul \0 byte", 10),
        "\x01\x1f\x7f controls and delete",
        "UTF-8: \xc3\x98 \xe4\xb8\xad \xf0\x9f\x98\x80",
        "bad byte \xff here",
        "lone continuation \x80",
        "cut at the end \xc3",
        "cut inside \xe4\xb8 the text",
        "wrong follower \xc3\x28",
        "surrogate \xed\xa0\x80",
        "overlong \xc0\xaf",
        "\xc3\x98\"\x01\xff mixed",
    };
    // Values and keys go through different calls of the writer, string() and key(), so each case
    // is checked in both places.
    for (const std::string& s : cases) {
        EXPECT_EQ(as_string(s), dump_json(OrderedJson(s))) << s;
        OrderedJson object = OrderedJson::object();
        object[s] = 1;
        EXPECT_EQ(as_key(s), dump_json(object)) << s;
    }
}

TEST(JsonText, NumbersAreWrittenAsTheTreeDoes) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    const double cases[] = {NAN,
                            -NAN,
                            inf,
                            -inf,
                            0.0,
                            -0.0,
                            1.0,
                            -2.5,
                            0.1,
                            1.0 / 3.0,
                            1e-5,
                            1e-4,
                            123456789012345.0,
                            1e15,
                            1e16,
                            1e21,
                            12345678901234567890.0,
                            std::numeric_limits<double>::denorm_min(),
                            std::numeric_limits<double>::min(),
                            std::numeric_limits<double>::max(),
                            std::numeric_limits<double>::epsilon()};
    for (const double x : cases) EXPECT_EQ(as_number(x), dump_json(kv::json_number(x))) << x;
    // Any bit pattern, and values of the sizes a fit gives.
    std::mt19937_64 random(7);
    // The seed is fixed, so a failing value comes back on the next run.
    std::uniform_real_distribution<double> typical(-50.0, 50.0);
    // A raw 64-bit pattern has its 11 exponent bits all set once in 2048 times, so about ten of
    // the 20000 are NaN. ASSERT stops at the first mismatch instead of reporting thousands.
    for (int i = 0; i < 20000; ++i) {
        const double bits = std::bit_cast<double>(random());
        ASSERT_EQ(as_number(bits), dump_json(kv::json_number(bits))) << bits;
        const double x = typical(random);
        ASSERT_EQ(as_number(x), dump_json(kv::json_number(x))) << x;
    }
}

TEST(JsonText, IntegersAndLayoutMatchTheTree) {
    JsonText out;
    out.begin_object();
    out.key("int_min");
    out.integer(std::numeric_limits<int>::min());
    out.key("size_max");
    // With a 64-bit size_t this is 18446744073709551615, which a double cannot hold exactly, so a
    // detour through floating point would show in the digits.
    out.integer(std::numeric_limits<size_t>::max());
    out.key("empty_array");
    out.begin_array();
    out.end();
    out.key("empty_object");
    out.begin_object();
    out.end();
    out.key("nested");
    out.begin_array();
    out.begin_object();
    out.key("x");
    out.null();
    out.key("tree");
    // A finished tree is placed in the middle of the stream, two arrays or objects below the root.
    // Its lines must continue the indentation of that depth rather than start again at the margin.
    out.value({{"a", 1.5}, {"b", {1, 2}}, {"c", OrderedJson::object()}});
    out.end();
    out.value(nullptr);
    out.begin_array();
    out.string("s");
    // end() takes no argument and closes the innermost open container. These three close the array
    // with "s", then "nested", then the outer object.
    out.end();
    out.end();
    out.end();

    const OrderedJson tree = {
        {"int_min", std::numeric_limits<int>::min()},
        {"size_max", std::numeric_limits<size_t>::max()},
        {"empty_array", OrderedJson::array()},
        {"empty_object", OrderedJson::object()},
        {"nested",
         OrderedJson::array(
             {{{"x", nullptr}, {"tree", {{"a", 1.5}, {"b", {1, 2}}, {"c", OrderedJson::object()}}}},
              nullptr,
              OrderedJson::array({"s"})})}};
    EXPECT_EQ(out.text(), dump_json(tree));
}

// The whole summary of a run, read back and dumped again, gives the same bytes: every fragment
// written straight has the tree's layout, indented where the document holds it.
TEST(JsonText, SummaryOfARunIsWhatTheTreeDumps) {
    using namespace kv_test;
    TempFolder folder;
    for (const char* extra : {"", "--set use_voronoi_method=True "}) {
        const ToolRun r = run_tool(std::string("--quiet --jobs 2 --json - ") + extra +
                                       "--set automatic_output=False " + STRUCTURES + "Co8.cif " +
                                       STRUCTURES + "Li.cif",
                                   folder);
        ASSERT_EQ(r.status, 0) << r.err;
        const OrderedJson summary = OrderedJson::parse(r.out);
        // Without an arrangement the comparison below would pass while checking hardly any of the
        // summary.
        ASSERT_FALSE(summary["structures"][0]["arrangements"].empty()) << r.out;
        // The tool ends its output with one newline that the dump lacks. Equality also needs
        // members to come back in the order they were written.
        EXPECT_EQ(dump_json(summary) + "\n", r.out) << extra;
    }
}

}  // namespace

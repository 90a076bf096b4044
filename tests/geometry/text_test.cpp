/*
 * Checks that tabs, printable characters and valid UTF-8 pass through unchanged, while control
 * bytes and malformed sequences are written byte by byte as hex.
 */
#include "geometry/text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kv {
namespace {

TEST(EscapeNonText, KeepsTextAndWritesOtherBytesAsHex) {
    using namespace std::string_literals;
    struct Case {
        std::string in, out;
    };
    // The s suffix keeps the zero byte inside the string; a plain literal converted to std::string
    // would end before it.
    const std::vector<Case> cases{
        {"Fe1 | O2\tx", "Fe1 | O2\tx"},
        {"Å ≤ 2.5 😀", "Å ≤ 2.5 😀"},
        {"a\0b"s, "a\\x00b"},
        {"line\nbreak", "line\\x0abreak"},
        {"\x1b[31m", "\\x1b[31m"},
        {"\x7f", "\\x7f"},
        {"bad \xff\xfe", "bad \\xff\\xfe"},
        {"cut \xc3", "cut \\xc3"},
        {"overlong \xc0\xaf", "overlong \\xc0\\xaf"},
        {"surrogate \xed\xa0\x80", "surrogate \\xed\\xa0\\x80"},
        {"beyond \xf4\x90\x80\x80", "beyond \\xf4\\x90\\x80\\x80"},
        {"back\\slash", "back\\slash"},
    };
    for (const Case& c : cases) EXPECT_EQ(escape_non_text(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace kv

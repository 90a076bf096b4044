/*
 * Checks the literal syntax that values are written in and read from, along with the equality the
 * other tests lean on. Text goes to a value and back, malformed text must throw, and comparison
 * has its own rules for nan, maps and sets.
 */
#include "record/value.h"

#include <gtest/gtest.h>

#include <cmath>

using kv::parse_literal;
using kv::to_text;
using kv::Value;

TEST(ValueText, EveryKindRoundTrips) {
    // Each text is already in the writer's own form, so it must come back character for character.
    // A text holding an apostrophe is put in double quotes, and one holding both kinds goes back
    // to single quotes with an escape.
    const char* cases[] = {
        "'text'",
        "\"it's\"",
        "'say \"hi\" it\\'s'",
        "'a\\\\b\\nc\\td'",
        "12",
        "-3",
        "0.5",
        "100.0",
        "1e-05",
        "nan",
        "inf",
        "-inf",
        "True",
        "False",
        "[]",
        "[1, 2.5, 'x']",
        "()",
        "(5,)",
        "(1, (2,), [3])",
        "{}",
        "{'a': 1, 'b': {'c': (0.0, 0.0, 0.0)}}",
        "set()",
        "{'x'}",
        "{(0.5, 0.5, 0.5): nan}",
        "-0.0",
    };
    for (const char* c : cases) {
        const Value v = parse_literal(c);
        EXPECT_EQ(to_text(v), c) << c;
        EXPECT_EQ(parse_literal(to_text(v)), v) << c;
    }
}

TEST(ValueText, ReaderAcceptsEitherQuoteAndBlankSpace) {
    EXPECT_EQ(to_text(parse_literal(" (  1 ,2,\t 'a' , \"b\" ) ")), "(1, 2, 'a', 'b')");
    EXPECT_EQ(to_text(parse_literal("{ 'k' :[ 1 ,] }")), "{'k': [1]}");
    EXPECT_EQ(parse_literal("{1, 2}"), parse_literal("{2, 1}"));
}

TEST(ValueText, ReaderRefusesWhatIsNotALiteral) {
    // Nesting this deep must end in a LiteralError and not exhaust the call stack.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    const std::string long_garbage = "[" + std::string(1 << 20, '1') + "x]";
    for (const std::string& bad : std::vector<std::string>{
             "__import__('os')", "[1, 2", "(1)", "{'a' 1}", "'open", "1 2", "set(1)", "abc",
             "1.2.3", "", "99999999999999999999", deep, long_garbage}) {
        EXPECT_THROW(parse_literal(bad), kv::LiteralError) << bad.substr(0, 30);
    }
    try {
        parse_literal("[1, foo(2)]");
        FAIL();
    } catch (const kv::LiteralError& e) {
        EXPECT_NE(std::string(e.what()).find("foo(2)"), std::string::npos) << e.what();
    }
}

TEST(ValueEquality, NotANumberEqualsItselfAndOrderOfMapsDoesNotMatter) {
    EXPECT_EQ(Value(NAN), Value(NAN));
    // An integer equals a float of the same value, yet a flag does not equal a number, as the last
    // check shows.
    EXPECT_EQ(parse_literal("{'a': nan, 'b': 1}"), parse_literal("{'b': 1.0, 'a': nan}"));
    EXPECT_FALSE(parse_literal("(1, 2)") == parse_literal("[1, 2]"));
    EXPECT_FALSE(Value(true) == Value(1));
}

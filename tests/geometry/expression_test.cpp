#include "geometry/expression.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <string>
#include <vector>

using kv::ExpressionError;
using kv::parse_math;

namespace {

constexpr double pi = std::numbers::pi;

struct Case {
    const char* expression;
    double value;
};

std::string repeated(std::string_view piece, std::size_t count) {
    std::string s;
    s.reserve(piece.size() * count);
    for (std::size_t i = 0; i < count; ++i) s += piece;
    return s;
}

}  // namespace

TEST(ExpressionValues, ArithmeticAsTextReduction) {
    const Case cases[] = {
        {"1/3", 1.0 / 3.0},
        {"pi/2", pi / 2},
        {"sqrt(2)/2", std::sqrt(2.0) / 2},
        {"3-2-1", 0.0},
        {"--2", 2.0},
        {"-(2)", -2.0},
        {"2*-3", -6.0},
        {"1/-2", -0.5},
        {"1e-3", 0.001},
        {"1.5e+2", 150.0},
        {"0.25", 0.25},
        {"( )", 0.0},
        {"2*3/4*2", 3.0},  // left to right: (2*3/4)*2
        {"8/2/2", 2.0},
        {"2 ** 3", 8.0},
        // The value of a bracket becomes text: a number before it joins its digits, a sign
        // before it pairs up with the value's own sign.
        {"2(3)", 23.0},
        {"2(1e-5)", 21e-5},
        {"2sin(pi/6)", 20.5},  // sin gives 0.49999999999999994, read back as 20.49999999999999994
        {"(1-3)^2", 4.0},
        {"3-(-2)^2", -1.0},
        {"-(-(2))", 2.0},
        {"(1e16)*3", 3e16},  // the value's text 1e+16 is read back with its exponent sign
        // A sign belongs to its number and powers group from the right.
        {"-2^2", 4.0},
        {"2^-1", 0.5},
        {"2^3^2", 512.0},
        // An empty first term adds nothing.
        {"3+", 3.0},
        {"+3", 3.0},
        {"abs(-3)", 3.0},
        {"asin(1)", pi / 2},
        {"acos(-1)", pi},
        {"atan(1)", pi / 4},
        {"cos(0)", 1.0},
        {"tan(0)", 0.0},
        // Just outside the domain: tried again rounded to 8 decimals.
        {"acos(1.0000000001)", 0.0},
        {"asin(-1.000000001)", -pi / 2},
        {"sqrt(-1e-9)", 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expression);
        EXPECT_EQ(parse_math(c.expression), c.value);
    }
}

TEST(ExpressionValues, ReductionSteps) {
    EXPECT_EQ(kv::add_math(""), 0.0);
    EXPECT_EQ(kv::add_math("1-_2"), 3.0);  // "_" marks a minus sign
    EXPECT_EQ(kv::add_math("1e+2+1"), 101.0);
    EXPECT_EQ(kv::multiply_math("2*3/4*2"), 3.0);
    EXPECT_EQ(kv::raise_to_power("-2^2"), 4.0);
    EXPECT_EQ(kv::raise_to_power("2^3^2"), 512.0);
    EXPECT_EQ(kv::resolve_brackets("sqrt(abs(-16))"), 4.0);
    EXPECT_THROW(kv::multiply_math("2*"), ExpressionError);
}

TEST(ExpressionFailures, EveryCauseFails) {
    const char* cases[] = {
        // unknown functions; names are case-sensitive
        "foo(1)",
        "SIN(0)",
        // powers that are not real or too large
        "(-8)^(1/3)",
        "10^400",
        // division by zero, also as a negative power of zero
        "1/0",
        "1/(1-1)",
        "0^-1",
        // empty pieces; "**" is read before blanks are dropped, so "* *" leaves one empty
        "3-",
        "2*",
        "2* *3",
        // outside the domain even when rounded to 8 decimals
        "acos(1.00000001)",
        "sqrt(-1)",
        "sin(inf)",
        // texts that are no numbers: joined values, names without a value, unbalanced brackets
        "(2)(3)",
        "x",
        "(1",
        "1)",
        ")(",
    };
    for (const char* c : cases) EXPECT_THROW(parse_math(c), ExpressionError) << c;
}

TEST(ExpressionFailures, MessageNamesTheOffendingPiece) {
    const auto message = [](const char* expression) {
        try {
            parse_math(expression);
        } catch (const ExpressionError& e) {
            return std::string(e.what());
        }
        return std::string("no failure");
    };
    EXPECT_EQ(message("3-"), "not a number: '3-'");
    EXPECT_EQ(message("1+abc*2"), "not a number: 'abc'");
    EXPECT_NE(message("foo(1)").find("unknown function: 'foo'"), std::string::npos);
    EXPECT_NE(message("4/(2-2)").find("division by zero: '4/0.0'"), std::string::npos);
    EXPECT_NE(message("acos(2)").find("'acos(2.0)'"), std::string::npos);
}

TEST(ExpressionVariables, ValuesAreSubstitutedAsText) {
    EXPECT_EQ(parse_math("x^2", {{"x", -0.5}}), 0.25);
    EXPECT_EQ(parse_math("1/x", {{"x", -0.5}}), -2.0);
    EXPECT_EQ(parse_math("1-x", {{"x", -0.5}}), 1.5);
    EXPECT_EQ(parse_math("a + b", {{"a", 1.0}, {"b", 2.0}}), 3.0);
    EXPECT_EQ(parse_math("2x", {{"x", 3.0}}), 23.0);  // joins digits like 2(3)
    EXPECT_EQ(parse_math("x", {{"x", 1.0}, {"x", 2.0}}), 1.0);
}

TEST(ExpressionVariables, OnlyWholeNamesAreReplaced) {
    // Each of these would be corrupted by replacing the name wherever its letters occur.
    EXPECT_EQ(parse_math("sin(s)", {{"s", 0.5}}), std::sin(0.5));
    EXPECT_EQ(parse_math("1e-05*e", {{"e", 2.0}}), 2e-05);
    EXPECT_EQ(parse_math("e*1e-5", {{"e", 2.0}}), 2e-05);
    EXPECT_EQ(parse_math("v10-v1", {{"v1", 1.0}, {"v10", 10.0}}), 9.0);
    EXPECT_EQ(parse_math("spin*pi", {{"spin", 2.0}}), 2.0 * pi);
    EXPECT_EQ(parse_math("w_ico+aux1", {{"w", 5.0}, {"aux", 7.0}, {"w_ico", 1.0}, {"aux1", 2.0}}),
              3.0);
    // Parameter names may carry other characters than letters and digits.
    EXPECT_EQ(parse_math("~phi1*>h1", {{"~phi1", 0.5}, {">h1", 4.0}}), 2.0);
    EXPECT_THROW(parse_math("pix", {}), ExpressionError);
}

TEST(ExpressionLongInput, DeepNestingFinishesWithTheValue) {
    const std::size_t depth = 100000;
    EXPECT_EQ(parse_math(repeated("(", depth) + "1" + repeated(")", depth)), 1.0);
    EXPECT_EQ(parse_math(repeated("-(", depth) + "1" + repeated(")", depth)), 1.0);
    EXPECT_EQ(parse_math(repeated("sqrt(", depth) + "4" + repeated(")", depth)), 1.0);
    EXPECT_THROW(parse_math(repeated("(", depth) + "1"), ExpressionError);
    EXPECT_THROW(parse_math(repeated(")", depth) + "1"), ExpressionError);
}

TEST(ExpressionLongInput, MegabyteExpressionsFinish) {
    const std::size_t n = 1 << 19;
    EXPECT_EQ(parse_math(repeated("1+", n) + "1"), static_cast<double>(n + 1));
    EXPECT_EQ(parse_math(repeated("x + ", n) + "x", {{"x", 0.5}}),
              0.5 * static_cast<double>(n + 1));
    EXPECT_EQ(parse_math(repeated("(0.5)+", n) + "0"), 0.5 * static_cast<double>(n));
    EXPECT_EQ(parse_math(repeated("1^", n) + "2"), 1.0);
    EXPECT_THROW(parse_math(repeated("(1)", n)), ExpressionError);  // 1.01.01.0...
}

TEST(ExpressionCompiled, GivesExactlyWhatParseMathGives) {
    const std::vector<std::string> names{"v1", "aux1", "x"};
    const char* expressions[] = {
        "(1 - v1 ** 2) * aux1",
        "sqrt(v1 ** 4 - v1 ** 2 + 2 * v1 + 2) * aux1",
        "0.42053433528396517 - asin(sqrt(0.5) * (v1 ** 2 + v1) / (sqrt(v1 ** 4 - v1 ** 2 + 2 * "
        "v1 + 2)))",
        "2v1 - (x)",
        "acos(v1 / x)",
        "v1^x",
    };
    const std::vector<std::vector<double>> value_sets{
        {0.6180339887498949, 0.5, 3.0}, {-0.5, 1e-05, -0.0}, {2.0, 1e+16, INFINITY}};
    for (const char* expression : expressions) {
        const kv::CompiledMath compiled = kv::compile_math(expression, names);
        for (const std::vector<double>& values : value_sets) {
            SCOPED_TRACE(expression);
            const kv::ExpressionVariables variables{
                {names[0], values[0]}, {names[1], values[1]}, {names[2], values[2]}};
            bool parsed_fails = false;
            double parsed = 0.0;
            try {
                parsed = parse_math(expression, variables);
            } catch (const ExpressionError&) {
                parsed_fails = true;
            }
            if (parsed_fails) {
                EXPECT_THROW(kv::evaluate_math(compiled, values), ExpressionError);
            } else {
                EXPECT_EQ(std::bit_cast<std::uint64_t>(kv::evaluate_math(compiled, values)),
                          std::bit_cast<std::uint64_t>(parsed));
            }
        }
    }
    EXPECT_THROW(kv::evaluate_math(kv::compile_math("v1", names), std::vector<double>{1.0}),
                 std::invalid_argument);
}

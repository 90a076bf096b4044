// Arithmetic expressions over decimal numbers, evaluated by text reduction instead of a parse
// tree: each bracket, innermost first, is replaced by the text of its value, and the bracket-free
// text is split at "+" and "-", then "/" and "*", then "^". There is no precedence beyond that
// order of splitting, so a number written before a bracket joins its digits (2(3) is 23.0), a
// sign belongs to its number (-2^2 is 4.0) and powers group from the right (2^3^2 is 512.0).
// Open brackets are kept on an explicit stack over one growing text, so deep nesting and long
// texts take linear time and no recursion.
#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kv {

// Any failure of an expression: a piece that is not a number, an unknown function, a division by
// zero, an argument outside a function's domain, a power too large or not real. Callers treat
// all causes alike.
struct ExpressionError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A function that may stand directly before a bracket, in radians. An argument outside its
// domain gives not-a-number.
struct MathFunction {
    std::string_view name;
    double (*apply)(double);
};

inline constexpr std::array<MathFunction, 8> DICT_OPERATORS{{
    {"abs", [](double x) { return std::fabs(x); }},
    {"sqrt", [](double x) { return std::sqrt(x); }},
    {"asin", [](double x) { return std::asin(x); }},
    {"acos", [](double x) { return std::acos(x); }},
    {"atan", [](double x) { return std::atan(x); }},
    {"sin", [](double x) { return std::sin(x); }},
    {"cos", [](double x) { return std::cos(x); }},
    {"tan", [](double x) { return std::tan(x); }},
}};

// The text that the name pi stands for.
inline constexpr std::string_view PI_TEXT = "3.141592653589793";

using ExpressionVariables = std::vector<std::pair<std::string, double>>;

// Evaluates an expression: "**" means "^", blanks are dropped, the name pi and each variable name
// are replaced by the text of their values, then the text is reduced by resolve_brackets.
// Names are matched whole: a name is a run of characters other than + - * / ^ ( ) . , that does
// not start a number, so a variable s leaves sin alone, e leaves 1e-05 alone and v1 leaves v10
// alone. A name listed twice takes its first value.
double parse_math(std::string_view expression, const ExpressionVariables& variables = {});

// The reduction steps, each on a text without blanks.
// Brackets (with an optional function name before them) first, then add_math.
double resolve_brackets(std::string_view text);
// Sums and differences of products; a "-" after an operator, an "e" or at the start before a
// digit is a sign.
double add_math(std::string_view text);
// Products and quotients from left to right: 2*3/4*2 is 3.0.
double multiply_math(std::string_view text);
// Powers, grouped from the right; every part is a number with its sign.
double raise_to_power(std::string_view text);

// An expression prepared once for repeated evaluation with new values of the same variables,
// e.g. inside a fit. Gives exactly what parse_math gives for the same names and values.
struct CompiledMath {
    std::string text;  // blank-free text with pi written out and variable occurrences cut out
    std::vector<std::pair<std::size_t, std::size_t>> holes;  // (offset in text, variable index)
    std::size_t n_variables = 0;
};

CompiledMath compile_math(std::string_view expression,
                          const std::vector<std::string>& variable_names);
// values[i] is the value of variable_names[i] given to compile_math.
double evaluate_math(const CompiledMath& compiled, std::span<const double> values);

}  // namespace kv

// Bundle dependency expressions compiled once into a small stack program, so that the bundle
// search can evaluate them many times per pass without re-reading text. The grammar is that of
// the parameter expressions: + - * / and ^ (or **), brackets, the functions abs, sqrt, asin,
// acos, atan, sin, cos, tan and the constant pi; a sign binds to the number, name or bracket
// right after it (so -2^2 is 4), powers group from the right, and a function argument just
// outside its domain is retried rounded to 8 decimals. A failed evaluation (division by zero,
// an argument outside the domain, a power that is not a finite real number) gives NaN.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "geometry/expression.h"

namespace kv {

struct ExpressionOp {
    enum class Code : std::uint8_t { Const, Var, Neg, Add, Sub, Mul, Div, Pow, Func } code;
    std::uint8_t function = 0;  // for Func: index into the function table
    int variable = 0;           // for Var
    double value = 0.0;         // for Const
};

struct CompiledExpression {
    std::vector<ExpressionOp> ops;
};

// Most nested operands an expression may hold on the evaluation stack.
inline constexpr int MAX_EXPRESSION_DEPTH = 64;

// Compiles `text`; names are looked up in `variables` (their index is the slot read at
// evaluation). Throws ExpressionError for a malformed text or an unknown name.
CompiledExpression compile_expression(std::string_view text,
                                      const std::vector<std::string>& variables);
double evaluate_expression(const CompiledExpression& expression, const double* variables);

}  // namespace kv

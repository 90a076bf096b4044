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
    // Where a binary operation finds its right operand: on the stack, or in `variable` or
    // `value` when that operand is a single name or number (its push folded into the operation).
    enum class Operand : std::uint8_t { Stack, Var, Const } operand = Operand::Stack;
};

struct CompiledExpression {
    std::vector<ExpressionOp> ops;
};

// The variable slot an operation reads (a push or a folded right operand), -1 for none.
inline int get_read_variable(const ExpressionOp& op) {
    return op.code == ExpressionOp::Code::Var || op.operand == ExpressionOp::Operand::Var
               ? op.variable
               : -1;
}

// Most nested operands an expression may hold on the evaluation stack.
inline constexpr int MAX_EXPRESSION_DEPTH = 64;

// Compiles `text`; names are looked up in `variables` (their index is the slot read at
// evaluation). Throws ExpressionError for a malformed text or an unknown name.
CompiledExpression compile_expression(std::string_view text,
                                      const std::vector<std::string>& variables);
double evaluate_expression(const CompiledExpression& expression, const double* variables);

// Results of the costly functions and powers met in evaluations with one set of variable values,
// by their exact arguments, so that expressions sharing a part (cos(v1) in several of a
// variable's expressions) work it out once. Cleared whenever the values change, which also keeps
// it small; a full memo just stops recording.
struct ExpressionMemo {
    struct Entry {
        std::uint64_t a = 0, b = 0;
        std::uint8_t kind = 0;  // function index, or POWER
        double result = 0.0;
    };
    static constexpr std::uint8_t POWER = 255;
    static constexpr int CAPACITY = 8;
    Entry entries[CAPACITY];
    int size = 0;
    void clear() { size = 0; }
};
// The same value as evaluate_expression, reusing and recording results in `memo`.
double evaluate_expression(const CompiledExpression& expression, const double* variables,
                           ExpressionMemo& memo);

}  // namespace kv

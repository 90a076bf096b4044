/*
 * Turns the text of an arithmetic expression into a flat list of postfix operations, then
 * evaluates that list against an array of variable values. Compiling is recursive descent, one
 * method per precedence level, and each method appends its operations after those of its operands.
 * Syntax errors and unknown names throw while compiling; arithmetic without a usable result gives
 * NaN while evaluating. One evaluation loop serves both entry points and differs only in whether
 * costly calls go through a memo. Variables are stored as positions in the name list, so the
 * values passed later must follow that same order.
 */
#include "fitting/bundle_expression.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cctype>
#include <cmath>
#include <cstdlib>

namespace kv {

namespace {

// The position in this table is the function number stored in the compiled operation. The cases of
// in_domain and apply_function, and the memo's test for cheap functions, rely on this order, so
// they must change together with it.
constexpr std::array<std::string_view, 8> FUNCTIONS{"abs",  "sqrt", "asin", "acos",
                                                    "atan", "sin",  "cos",  "tan"};

// NaN fails these comparisons, so for sqrt, asin and acos it counts as outside the domain.
bool in_domain(int f, double x) {
    switch (f) {
        case 1:
            return x >= 0.0;
        case 2:
        case 3:
            return x >= -1.0 && x <= 1.0;
        default:
            return true;
    }
}

double apply_function(int f, double x) {
    switch (f) {
        case 0:
            return std::fabs(x);
        case 1:
            return std::sqrt(x);
        case 2:
            return std::asin(x);
        case 3:
            return std::acos(x);
        case 4:
            return std::atan(x);
        case 5:
            return std::sin(x);
        case 6:
            return std::cos(x);
        default:
            return std::tan(x);
    }
}

// An argument just outside the domain through rounding error is forgiven: it is rounded to 8
// decimals and tested again. asin(1.000000001) becomes asin(1), while asin(1.0000001) keeps its
// excess and gives NaN. Arguments already inside the domain are not rounded.
double call_function(int f, double x) {
    if (!in_domain(f, x)) {
        x = std::round(x * 1e8) / 1e8;
        if (!in_domain(f, x)) return NAN;
    }
    return apply_function(f, x);
}

// The cast is needed because isalnum is undefined for negative char values.
bool is_name_char(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

// Holds the text as a view and the names by reference, so both must outlive it. It serves one run,
// which moves the result out.
class Compiler {
  public:
    Compiler(std::string_view text, const std::vector<std::string>& variables)
        : text_(text), variables_(variables) {}

    CompiledExpression run() {
        parse_sum();
        skip_blanks();
        // The grammar stops at the first character it cannot use, so leftovers such as the 3 in "2
        // 3" are caught here.
        if (pos_ != text_.size()) fail("unexpected '" + std::string(1, text_[pos_]) + "'");
        // The evaluator's stack has a fixed size and is not checked while running, so deeper
        // expressions must be refused here.
        if (max_depth_ > MAX_EXPRESSION_DEPTH) fail("too deeply nested");
        return std::move(out_);
    }

  private:
    std::string_view text_;
    const std::vector<std::string>& variables_;
    size_t pos_ = 0;
    int depth_ = 0;
    int max_depth_ = 0;
    CompiledExpression out_;

    [[noreturn]] void fail(const std::string& what) const {
        throw ExpressionError("expression '" + std::string(text_) + "': " + what);
    }
    void skip_blanks() {
        while (pos_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[pos_]))) ++pos_;
    }
    // Skips blanks first, so afterwards pos_ is at the returned character; the end of the text
    // reads as '\0'.
    char peek() {
        skip_blanks();
        return pos_ < text_.size() ? text_[pos_] : '\0';
    }
    bool is_power() {
        if (peek() == '^') {
            ++pos_;
            return true;
        }
        if (text_.substr(pos_, 2) == "**") {
            pos_ += 2;
            return true;
        }
        return false;
    }
    // stack_change is the operation's net effect on the evaluation stack: 1 for a push, 0 for a
    // unary operation, -1 for a binary one.
    void emit(ExpressionOp op, int stack_change) {
        out_.ops.push_back(op);
        depth_ += stack_change;
        max_depth_ = std::max(max_depth_, depth_);
    }
    // A right operand that is a single push is folded into the operation, which then reads it
    // directly; the depth is counted as if it had been pushed.
    void emit_binary(ExpressionOp::Code code) {
        // In postfix order a compound right operand ends with an operator, so a final Var or Const
        // is the entire operand. "a-2*b" becomes push a, push 2, multiply by b, subtract: b is
        // folded, but the product has to come from the stack.
        ExpressionOp op{code};
        const ExpressionOp& last = out_.ops.back();
        if (last.code == ExpressionOp::Code::Var || last.code == ExpressionOp::Code::Const) {
            op.operand = last.code == ExpressionOp::Code::Var ? ExpressionOp::Operand::Var
                                                              : ExpressionOp::Operand::Const;
            op.variable = last.variable;
            op.value = last.value;
            // last refers into the vector, so its fields are copied before this removal.
            out_.ops.pop_back();
        }
        emit(op, -1);
    }

    void parse_sum() {
        parse_product();
        for (char c = peek(); c == '+' || c == '-'; c = peek()) {
            ++pos_;
            parse_product();
            emit_binary(c == '+' ? ExpressionOp::Code::Add : ExpressionOp::Code::Sub);
        }
    }
    // The loop groups from the left: 8/4/2 is (8/4)/2 = 1.
    void parse_product() {
        parse_power();
        for (char c = peek(); (c == '*' && text_.substr(pos_, 2) != "**") || c == '/'; c = peek()) {
            ++pos_;
            parse_power();
            emit_binary(c == '*' ? ExpressionOp::Code::Mul : ExpressionOp::Code::Div);
        }
    }
    // The exponent recurses, so powers group from the right: 2^3^2 is 2^9 = 512. Signs are read a
    // level below and bind tighter than the power, so -2^2 is (-2)^2 = 4, and 2^-1 needs no
    // parentheses.
    void parse_power() {
        parse_signed();
        if (is_power()) {
            parse_power();
            emit_binary(ExpressionOp::Code::Pow);
        }
    }
    // Only the parity of the minus signs matters: "--x" emits no negation. Neg follows the operand
    // because it acts on the value already on the stack.
    void parse_signed() {
        int negations = 0;
        for (char c = peek(); c == '-' || c == '+'; c = peek()) {
            if (c == '-') ++negations;
            ++pos_;
        }
        parse_primary();
        if (negations % 2) emit({ExpressionOp::Code::Neg}, 0);
    }
    void parse_primary() {
        const char c = peek();
        if (c == '(') {
            ++pos_;
            parse_sum();
            if (peek() != ')') fail("missing ')'");
            ++pos_;
            return;
        }
        if (std::isdigit(static_cast<unsigned char>(c)) || c == '.') return parse_number();
        if (is_name_char(c)) return parse_name();
        fail(c ? "unexpected '" + std::string(1, c) + "'" : "unexpected end");
    }
    void parse_number() {
        // strtod needs a terminated string, which a view does not guarantee. It also takes
        // exponents, so "2e3" is one number.
        const std::string rest(text_.substr(pos_));
        char* end = nullptr;
        const double v = std::strtod(rest.c_str(), &end);
        if (end == rest.c_str()) fail("bad number");
        pos_ += static_cast<size_t>(end - rest.c_str());
        emit({ExpressionOp::Code::Const, 0, 0, v}, 1);
    }
    void parse_name() {
        const size_t start = pos_;
        while (pos_ < text_.size() && is_name_char(text_[pos_])) ++pos_;
        const std::string name(text_.substr(start, pos_ - start));
        // A name followed by a parenthesis, even after blanks, is looked up only among the
        // functions.
        if (peek() == '(') {
            for (size_t f = 0; f < FUNCTIONS.size(); ++f)
                if (FUNCTIONS[f] == name) {
                    ++pos_;
                    parse_sum();
                    if (peek() != ')') fail("missing ')'");
                    ++pos_;
                    emit({ExpressionOp::Code::Func, static_cast<std::uint8_t>(f)}, 0);
                    return;
                }
            fail("unknown function '" + name + "'");
        }
        // These constants are matched before the variables, so a variable with one of these names
        // cannot be reached.
        if (name == "pi") return emit({ExpressionOp::Code::Const, 0, 0, 3.141592653589793}, 1);
        if (name == "inf" || name == "nan") {
            return emit({ExpressionOp::Code::Const, 0, 0, name == "inf" ? INFINITY : NAN}, 1);
        }
        for (size_t i = 0; i < variables_.size(); ++i)
            if (variables_[i] == name)
                return emit({ExpressionOp::Code::Var, 0, static_cast<int>(i)}, 1);
        fail("unknown name '" + name + "'");
    }
};

// Zero to a negative power and results that overflow give NaN instead of infinity.
double power(double a, double b) {
    if (a == 0.0 && b < 0.0) return NAN;
    const double r = std::pow(a, b);
    return std::isfinite(r) ? r : NAN;
}

// Computes without a memo.
struct NoMemo {
    double function(int f, double x) { return call_function(f, x); }
    double power(double a, double b) { return kv::power(a, b); }
};

// Looks the costly calls up in a memo first; abs and sqrt cost less than the look-up.
struct WithMemo {
    ExpressionMemo& memo;

    template <class F>
    double find_or_compute(std::uint8_t kind, double a, double b, F&& compute) {
        // Comparing bit patterns lets a NaN argument match itself, which == would not, and keeps
        // 0.0 apart from -0.0.
        const auto ba = std::bit_cast<std::uint64_t>(a), bb = std::bit_cast<std::uint64_t>(b);
        for (int i = 0; i < memo.size; ++i) {
            const ExpressionMemo::Entry& e = memo.entries[i];
            if (e.kind == kind && e.a == ba && e.b == bb) return e.result;
        }
        const double result = compute();
        // A full memo evicts nothing; further new calls are just computed each time.
        if (memo.size < ExpressionMemo::CAPACITY)
            memo.entries[memo.size++] = {ba, bb, kind, result};
        return result;
    }
    double function(int f, double x) {
        if (f <= 1) return call_function(f, x);
        return find_or_compute(static_cast<std::uint8_t>(f), x, 0.0,
                               [&] { return call_function(f, x); });
    }
    double power(double a, double b) {
        return find_or_compute(ExpressionMemo::POWER, a, b, [&] { return kv::power(a, b); });
    }
};

template <class Calls>
double run_program(const CompiledExpression& expression, const double* variables, Calls calls) {
    // Left uninitialised, as each slot is written by a push before it is read.
    std::array<double, MAX_EXPRESSION_DEPTH + 1> stack;
    int top = -1;
    for (const ExpressionOp& op : expression.ops) {
        switch (op.code) {
            case ExpressionOp::Code::Const:
                stack[++top] = op.value;
                break;
            case ExpressionOp::Code::Var:
                stack[++top] = variables[op.variable];
                break;
            case ExpressionOp::Code::Neg:
                stack[top] = -stack[top];
                break;
            case ExpressionOp::Code::Func:
                stack[top] = calls.function(op.function, stack[top]);
                break;
            default: {
                // The right operand must be taken first: popping it leaves top at the left
                // operand, which is then overwritten with the result. A folded operand leaves the
                // stack as it is.
                const double b = op.operand == ExpressionOp::Operand::Var ? variables[op.variable]
                                 : op.operand == ExpressionOp::Operand::Const ? op.value
                                                                              : stack[top--];
                double& a = stack[top];
                switch (op.code) {
                    case ExpressionOp::Code::Add:
                        a += b;
                        break;
                    case ExpressionOp::Code::Sub:
                        a -= b;
                        break;
                    case ExpressionOp::Code::Mul:
                        a *= b;
                        break;
                    case ExpressionOp::Code::Div:
                        a = b == 0.0 ? NAN : a / b;
                        break;
                    default:
                        a = calls.power(a, b);
                        break;
                }
            }
        }
    }
    // An operation list that is empty, or does not leave exactly one value, gives NaN.
    return top == 0 ? stack[0] : NAN;
}

}  // namespace

double evaluate_expression(const CompiledExpression& expression, const double* variables) {
    return run_program(expression, variables, NoMemo{});
}

double evaluate_expression(const CompiledExpression& expression, const double* variables,
                           ExpressionMemo& memo) {
    return run_program(expression, variables, WithMemo{memo});
}

CompiledExpression compile_expression(std::string_view text,
                                      const std::vector<std::string>& variables) {
    return Compiler(text, variables).run();
}

}  // namespace kv

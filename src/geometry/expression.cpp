#include "geometry/expression.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>

#include "geometry/number_format.h"

namespace kv {

namespace {

constexpr std::size_t npos = std::string_view::npos;

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}
bool is_letter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}
bool is_name_delimiter(char c) {
    switch (c) {
        case '+':
        case '-':
        case '*':
        case '/':
        case '^':
        case '(':
        case ')':
        case '.':
        case ',':
            return true;
        default:
            return false;
    }
}
bool equals_ignoring_case(std::string_view s, std::string_view lower) {
    return s.size() == lower.size() &&
           std::equal(s.begin(), s.end(), lower.begin(), [](char a, char b) {
               return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
           });
}

// Quotes a piece of an expression for a message, shortening pieces of very long texts.
std::string quoted(std::string_view piece) {
    constexpr std::size_t limit = 60;
    if (piece.size() <= limit) return "'" + std::string(piece) + "'";
    return "'" + std::string(piece.substr(0, limit - 3)) + "...'";
}

void append_number(std::string& text, double x) {
    ReprBuffer buf;
    text.append(write_repr_number(x, buf));
}

// A decimal number as a float literal: sign, digits with an optional point, optional exponent;
// or the words inf, infinity and nan in any case.
bool is_number_text(std::string_view s) {
    std::size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    const std::string_view body = s.substr(i);
    if (equals_ignoring_case(body, "inf") || equals_ignoring_case(body, "infinity") ||
        equals_ignoring_case(body, "nan"))
        return true;
    std::size_t n_digits = 0;
    for (; i < s.size() && is_digit(s[i]); ++i) ++n_digits;
    if (i < s.size() && s[i] == '.')
        for (++i; i < s.size() && is_digit(s[i]); ++i) ++n_digits;
    if (n_digits == 0) return false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        const std::size_t exp_begin = i;
        while (i < s.size() && is_digit(s[i])) ++i;
        if (i == exp_begin) return false;
    }
    return i == s.size();
}

// An empty piece is named by the text around it, which shows where the number is missing.
double read_number(std::string_view s, std::string_view context) {
    if (!is_number_text(s))
        throw ExpressionError("not a number: " + quoted(s.empty() ? context : s));
    const char* begin = s.data() + (s[0] == '+' ? 1 : 0);
    const char* end = s.data() + s.size();
    double value = 0.0;
    if (std::from_chars(begin, end, value).ec == std::errc::result_out_of_range)
        // Beyond the range of doubles the literal still means infinity or zero.
        return std::strtod(std::string(begin, end).c_str(), nullptr);
    return value;
}

// base^exponent with the failures of real arithmetic; the special cases of infinities and
// not-a-number follow the usual floating-point rules.
double power(double base, double exponent, std::string_view factor) {
    if (exponent == 0.0) return 1.0;
    if (std::isnan(base) || std::isnan(exponent) || std::isinf(base) || std::isinf(exponent))
        return std::pow(base, exponent);
    if (base == 0.0 && exponent < 0.0) throw ExpressionError("division by zero: " + quoted(factor));
    if (base < 0.0 && exponent != std::floor(exponent))
        throw ExpressionError("power is not a real number: " + quoted(factor));
    const double result = std::pow(base, exponent);
    if (std::isinf(result)) throw ExpressionError("power too large: " + quoted(factor));
    return result;
}

double power_chain(std::string_view s, std::string_view context) {
    std::size_t caret = s.rfind('^');
    if (caret == npos) return read_number(s, context);
    double result = read_number(s.substr(caret + 1), context);
    while (true) {
        const std::size_t previous = caret == 0 ? npos : s.rfind('^', caret - 1);
        const std::size_t begin = previous == npos ? 0 : previous + 1;
        result = power(read_number(s.substr(begin, caret - begin), context), result, s);
        if (previous == npos) return result;
        caret = previous;
    }
}

double product(std::string_view s, std::string_view context) {
    double result = 1.0;
    std::size_t begin = 0;
    bool divides = false;
    bool has_power = false;
    for (std::size_t i = 0; i <= s.size(); ++i) {
        if (i < s.size() && s[i] != '*' && s[i] != '/') {
            has_power = has_power || s[i] == '^';
            continue;
        }
        const std::string_view factor = s.substr(begin, i - begin);
        const double value =
            has_power ? power_chain(factor, context) : read_number(factor, context);
        if (divides) {
            if (value == 0.0) throw ExpressionError("division by zero: " + quoted(s));
            result /= value;
        } else {
            result *= value;
        }
        divides = i < s.size() && s[i] == '/';
        has_power = false;
        begin = i + 1;
    }
    return result;
}

// A "-" is a sign, not a subtraction, at the start before a digit and after an operator or the
// "e" of an exponent.
bool is_sign(std::string_view s, std::size_t i) {
    if (i == 0) return s.size() > 1 && is_digit(s[1]);
    switch (s[i - 1]) {
        case '+':
        case '-':
        case '*':
        case '/':
        case '^':
        case 'e':
            return true;
        default:
            return false;
    }
}

// One term of a sum, as raw text: "_" stands for a minus sign and an exponent's "+" is dropped
// before the term is read; scratch holds that cleaned copy when one is needed.
double term(std::string_view raw, bool needs_cleaning, std::string_view context,
            std::string& scratch) {
    if (!needs_cleaning) return product(raw, context);
    scratch.clear();
    for (char c : raw)
        if (c != '+') scratch.push_back(c == '_' ? '-' : c);
    return product(scratch, context);
}

double sum(std::string_view s, std::string& scratch) {
    double result = 0.0;
    std::size_t begin = 0;
    bool leading = true;  // the first term after a "+" or at the start is added only when present
    bool needs_cleaning = false;
    for (std::size_t i = 0; i <= s.size(); ++i) {
        bool plus = false;
        if (i < s.size()) {
            const char c = s[i];
            const bool exponent_plus = c == '+' && i > 0 && s[i - 1] == 'e';
            plus = c == '+' && !exponent_plus;
            if (!plus && !(c == '-' && !is_sign(s, i))) {
                needs_cleaning = needs_cleaning || exponent_plus || c == '_';
                continue;
            }
        }
        const std::string_view raw = s.substr(begin, i - begin);
        if (!leading)
            result -= term(raw, needs_cleaning, s, scratch);
        else if (!raw.empty())
            result += term(raw, needs_cleaning, s, scratch);
        leading = i == s.size() || plus;
        needs_cleaning = false;
        begin = i + 1;
    }
    return result;
}

// x rounded to 8 decimals, half to even on the exact binary value.
double round_to_8_decimals(double x) {
    if (!std::isfinite(x)) return x;
    char buf[400];
    const int len = std::snprintf(buf, sizeof buf, "%.8f", x);
    double rounded = x;
    std::from_chars(buf, buf + len, rounded);
    return rounded;
}

std::string known_function_names() {
    std::string names;
    for (const MathFunction& f : DICT_OPERATORS)
        names += (names.empty() ? "" : ", ") + std::string(f.name);
    return names;
}

// An argument just outside the domain, as acos of 1.0000000001 from rounding, is tried once more
// rounded to 8 decimals.
double apply_function(std::string_view name, double x) {
    const auto f = std::find_if(DICT_OPERATORS.begin(), DICT_OPERATORS.end(),
                                [name](const MathFunction& g) { return g.name == name; });
    if (f == DICT_OPERATORS.end())
        throw ExpressionError("unknown function: " + quoted(name) +
                              " (known: " + known_function_names() + ")");
    const double y = f->apply(x);
    if (!std::isnan(y) || std::isnan(x)) return y;
    const double retried = f->apply(round_to_8_decimals(x));
    if (std::isnan(retried)) {
        std::string call(name);
        call += "(";
        append_number(call, x);
        call += ")";
        throw ExpressionError("argument outside the domain: " + quoted(call));
    }
    return retried;
}

struct OpenBracket {
    std::size_t name_begin;     // the function name, possibly empty, runs up to content_begin
    std::size_t content_begin;  // the bracket itself is not kept in the text
};

// Scratch texts reused by every evaluation on a thread, so evaluations inside fits allocate
// nothing once the buffers have grown.
struct Workspace {
    std::string normalised;
    std::string text;
    std::vector<OpenBracket> open;
    std::string term;
};

Workspace& workspace() {
    thread_local Workspace ws;
    return ws;
}

// Receives the expression text piece by piece. Each ")" closes the innermost open bracket at
// once: its content is already free of brackets, since inner ones were closed before, so it is
// summed and its name, brackets and content are replaced by the text of the value. This is the
// order of a repeated leftmost-first replacement, done in one pass.
class BracketReduction {
  public:
    explicit BracketReduction(Workspace& ws) : ws_(ws) {
        ws_.text.clear();
        ws_.open.clear();
    }

    void put_text(std::string_view s) {
        for (const char c : s) {
            if (c == '(')
                open();
            else if (c == ')' && !ws_.open.empty())
                close();
            else
                ws_.text.push_back(c);  // an unmatched ")" stays and fails as a number
        }
    }

    void put_number(double x) { append_number(ws_.text, x); }

    double finish() {
        if (!ws_.open.empty()) {
            const OpenBracket& first = ws_.open.front();
            std::string piece =
                ws_.text.substr(first.name_begin, first.content_begin - first.name_begin);
            std::size_t from = first.content_begin;
            for (std::size_t k = 1; k <= ws_.open.size(); ++k) {
                const std::size_t to =
                    k < ws_.open.size() ? ws_.open[k].content_begin : ws_.text.size();
                piece += "(";
                piece.append(ws_.text, from, to - from);
                from = to;
            }
            throw ExpressionError("not a number: " + quoted(piece) + " (bracket not closed)");
        }
        return sum(ws_.text, ws_.term);
    }

  private:
    void open() {
        const std::size_t floor = ws_.open.empty() ? 0 : ws_.open.back().content_begin;
        std::size_t name_begin = ws_.text.size();
        while (name_begin > floor && is_letter(ws_.text[name_begin - 1])) --name_begin;
        ws_.open.push_back({name_begin, ws_.text.size()});
    }

    void close() {
        const OpenBracket b = ws_.open.back();
        ws_.open.pop_back();
        const std::string_view text = ws_.text;
        double value = sum(text.substr(b.content_begin), ws_.term);
        const std::string_view name = text.substr(b.name_begin, b.content_begin - b.name_begin);
        if (!name.empty()) value = apply_function(name, value);
        ws_.text.resize(b.name_begin);
        put_number(value);
    }

    Workspace& ws_;
};

// "**" becomes "^" before blanks are dropped, so "* *" stays two signs.
void normalise(std::string_view expression, std::string& out) {
    out.clear();
    for (std::size_t i = 0; i < expression.size(); ++i) {
        const char c = expression[i];
        if (c == '*' && i + 1 < expression.size() && expression[i + 1] == '*') {
            out.push_back('^');
            ++i;
        } else if (!is_blank(c)) {
            out.push_back(c);
        }
    }
}

// End of the number literal starting at i: digits and points, then an exponent if digits follow
// its "e", so the "e" of 1e-05 is never taken for a name.
std::size_t number_end(std::string_view s, std::size_t i) {
    while (i < s.size() && (is_digit(s[i]) || s[i] == '.')) ++i;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        std::size_t j = i + 1;
        if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
        if (j < s.size() && is_digit(s[j])) {
            while (j < s.size() && is_digit(s[j])) ++j;
            return j;
        }
    }
    return i;
}

// Passes the normalised text to the sink with pi and each known name replaced: the sink gets
// text(piece) for literal text and variable(index) where a name with that index stood.
template <class FindName, class Sink>
void substitute_names(std::string_view s, FindName find_name, Sink& sink) {
    std::size_t literal_begin = 0;
    std::size_t i = 0;
    while (i < s.size()) {
        if (is_digit(s[i]) || s[i] == '.') {
            i = number_end(s, i);
            continue;
        }
        if (is_name_delimiter(s[i])) {
            ++i;
            continue;
        }
        std::size_t end = i + 1;
        while (end < s.size() && !is_name_delimiter(s[end])) ++end;
        const std::string_view name = s.substr(i, end - i);
        if (name == "pi") {
            sink.text(s.substr(literal_begin, i - literal_begin));
            sink.text(PI_TEXT);
            literal_begin = end;
        } else if (const std::size_t index = find_name(name); index != npos) {
            sink.text(s.substr(literal_begin, i - literal_begin));
            sink.variable(index);
            literal_begin = end;
        }
        i = end;
    }
    sink.text(s.substr(literal_begin));
}

}  // namespace

double parse_math(std::string_view expression, const ExpressionVariables& variables) {
    Workspace& ws = workspace();
    normalise(expression, ws.normalised);
    BracketReduction reduction(ws);
    struct Sink {
        BracketReduction& reduction;
        const ExpressionVariables& variables;
        void text(std::string_view s) { reduction.put_text(s); }
        void variable(std::size_t i) { reduction.put_number(variables[i].second); }
    } sink{reduction, variables};
    const auto find_name = [&variables](std::string_view name) {
        for (std::size_t i = 0; i < variables.size(); ++i)
            if (variables[i].first == name) return i;
        return npos;
    };
    substitute_names(ws.normalised, find_name, sink);
    return reduction.finish();
}

double resolve_brackets(std::string_view text) {
    BracketReduction reduction(workspace());
    reduction.put_text(text);
    return reduction.finish();
}

double add_math(std::string_view text) {
    std::string scratch;
    return sum(text, scratch);
}

double multiply_math(std::string_view text) {
    return product(text, text);
}

double raise_to_power(std::string_view text) {
    return power_chain(text, text);
}

CompiledMath compile_math(std::string_view expression,
                          const std::vector<std::string>& variable_names) {
    CompiledMath compiled;
    compiled.n_variables = variable_names.size();
    std::string normalised;
    normalise(expression, normalised);
    struct Sink {
        CompiledMath& compiled;
        void text(std::string_view s) { compiled.text.append(s); }
        void variable(std::size_t i) { compiled.holes.emplace_back(compiled.text.size(), i); }
    } sink{compiled};
    const auto find_name = [&variable_names](std::string_view name) {
        for (std::size_t i = 0; i < variable_names.size(); ++i)
            if (variable_names[i] == name) return i;
        return npos;
    };
    substitute_names(normalised, find_name, sink);
    return compiled;
}

double evaluate_math(const CompiledMath& compiled, std::span<const double> values) {
    if (values.size() != compiled.n_variables)
        throw std::invalid_argument("evaluate_math: " + std::to_string(values.size()) +
                                    " values given for " + std::to_string(compiled.n_variables) +
                                    " variables");
    BracketReduction reduction(workspace());
    const std::string_view text = compiled.text;
    std::size_t from = 0;
    for (const auto& [offset, index] : compiled.holes) {
        reduction.put_text(text.substr(from, offset - from));
        reduction.put_number(values[index]);
        from = offset;
    }
    reduction.put_text(text.substr(from));
    return reduction.finish();
}

}  // namespace kv

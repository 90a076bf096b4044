/*
 * Turns the texts of symmetry operations into lists of added and subtracted terms and applies them
 * to fractional positions. compile_symmetry_operations comes first: it cuts each text at its
 * signs, reads the pieces as axes or constants, and throws at the first operation that does not
 * parse. generate_equivalent_positions then evaluates the compiled operations in order and keeps
 * an image only when no image kept earlier is close to it, also across cell borders. Constants are
 * reduced modulo 1 while parsing, and the sum of the terms is reduced again on evaluation.
 */
#include "crystal/symmetry.h"

#include <cmath>
#include <optional>
#include <string_view>

#include "crystal/cif_number.h"
#include "record/value.h"

namespace kv {

namespace {

// A constant term: a decimal ("0.5", ".5", "2"), or a fraction of two of them ("7/6"). A value
// within SYMMETRY_CONSTANT_SNAP of a twelfth is that twelfth, so "0.6667" gives 2/3 exactly.
std::optional<double> read_symmetry_constant(std::string_view text) {
    const size_t slash = text.find('/');
    const std::optional<double> numerator = parse_cif_number(text.substr(0, slash));
    if (!numerator) return std::nullopt;
    double value = *numerator;
    if (slash != std::string_view::npos) {
        const std::optional<double> denominator = parse_cif_number(text.substr(slash + 1));
        if (!denominator || *denominator == 0.0 ||
            text.substr(slash + 1).find('/') != std::string_view::npos)
            return std::nullopt;
        value /= *denominator;
    }
    // Only the value modulo 1 matters; an absurd constant must not overflow the rounding below.
    value -= std::floor(value);
    // For 7/6 the reduced value 0.16667 times 12 rounds to 2, giving 2/12. A value such as 0.9999
    // becomes exactly 1.0 here; that whole cell disappears when reduce_modulo_one is applied to
    // the sum of the terms.
    const double twelfths = std::nearbyint(value * 12.0);
    if (std::fabs(value - twelfths / 12.0) < SYMMETRY_CONSTANT_SNAP) value = twelfths / 12.0;
    return value;
}

std::optional<SymmetryTerm> read_symmetry_term(std::string_view text) {
    if (text.size() == 1 && text[0] >= 'x' && text[0] <= 'z')
        return SymmetryTerm{text[0] - 'x', 0.0};
    // Exponents would be read as subtractions; a constant is plain digits, a point and a slash.
    for (char c : text)
        if (!(c == '.' || c == '/' || (c >= '0' && c <= '9'))) return std::nullopt;
    if (const std::optional<double> value = read_symmetry_constant(text))
        return SymmetryTerm{-1, *value};
    return std::nullopt;
}

std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    while (true) {
        const size_t at = text.find(separator, start);
        // For the last part `at` is npos, so the count covers at least all that remains and substr
        // stops at the end of the text.
        parts.push_back(text.substr(start, at - start));
        if (at == std::string_view::npos) return parts;
        start = at + 1;
    }
}

// Splits at "+", then each piece at "-": a piece's first part (when not empty) is added, every
// further part subtracted. Empty when a term is not valid.
std::optional<SymmetryExpression> compile_expression(std::string_view text) {
    SymmetryExpression expression;
    for (std::string_view piece : split(text, '+')) {
        const std::vector<std::string_view> parts = split(piece, '-');
        for (size_t i = 0; i < parts.size(); ++i) {
            // In "-x+1/2" the piece "-x" splits into an empty part and "x"; the empty one only
            // reflects the leading sign and is skipped, so x is subtracted and 1/2 added.
            if (i == 0 && parts[0].empty()) continue;
            const std::optional<SymmetryTerm> term = read_symmetry_term(parts[i]);
            if (!term) return std::nullopt;
            (i == 0 ? expression.added : expression.subtracted).push_back(*term);
        }
    }
    return expression;
}

double evaluate_expression(const SymmetryExpression& expression, const Vec& v) {
    const auto value = [&](const SymmetryTerm& t) { return t.axis < 0 ? t.constant : v[t.axis]; };
    double added = 0.0, subtracted = 0.0;
    for (const SymmetryTerm& t : expression.added) added += value(t);
    for (const SymmetryTerm& t : expression.subtracted) subtracted += value(t);
    return reduce_modulo_one(added - subtracted);
}

}  // namespace

const SymmetryCoordinates& IDENTITY_OPERATION() {
    static const SymmetryCoordinates identity{"x", "y", "z"};
    return identity;
}

double reduce_modulo_one(double v) {
    // Floor rounds toward minus infinity, so -0.25 becomes 0.75; NaN fails the comparison below
    // and is returned as NaN.
    const double r = v - std::floor(v);
    // A tiny negative v rounds up to 1.0, which is the cell's origin again.
    return r >= 1.0 ? 0.0 : r;
}

std::vector<SymmetryOperation> compile_symmetry_operations(
    const std::vector<SymmetryCoordinates>& operations, const std::string& file_name) {
    std::vector<SymmetryOperation> compiled;
    compiled.reserve(operations.size());
    for (size_t i = 0; i < operations.size(); ++i) {
        const SymmetryCoordinates& texts = operations[i];
        SymmetryOperation operation;
        // The count is tested first so that texts[k] stays in range; the first bad expression ends
        // the loop.
        bool valid = texts.size() == 3;
        for (size_t k = 0; valid && k < 3; ++k) {
            const std::optional<SymmetryExpression> expression = compile_expression(texts[k]);
            valid = expression.has_value();
            if (valid) operation[k] = *expression;
        }
        if (!valid)
            throw InputFileError("The input file '" + file_name +
                                 "' seems to contain invalid symmetry operations: '" +
                                 to_text(Value::tuple(Value::Items(texts.begin(), texts.end()))) +
                                 "' was found in the list of symmetry operations at line " +
                                 std::to_string(i + 1) + " of that list.");
        compiled.push_back(std::move(operation));
    }
    return compiled;
}

// An image is compared only with those kept so far, so the earliest of a close pair stays. Once
// one is dropped, places in the result no longer match operation numbers: if the second
// operation's image merges with the first, the third's lands at index 1.
std::vector<Vec> generate_equivalent_positions(const std::vector<SymmetryOperation>& operations,
                                               const Mat& matrix_to_cart, const Vec& vec_fract,
                                               MergeCount* merged) {
    constexpr double LIMIT_SQUARED = SYMMETRY_MERGE_DISTANCE * SYMMETRY_MERGE_DISTANCE;
    std::vector<Vec> positions;
    positions.reserve(operations.size());
    for (const SymmetryOperation& operation : operations) {
        const Vec position{evaluate_expression(operation[0], vec_fract),
                           evaluate_expression(operation[1], vec_fract),
                           evaluate_expression(operation[2], vec_fract)};
        double nearest_squared = INFINITY;
        for (const Vec& kept : positions) {
            Vec d = diff(position, kept);
            // A difference of 0.98 along an axis, as between 0.99 and 0.01, becomes -0.02, so
            // images on either side of a cell border are measured by their short distance.
            for (double& c : d) c -= std::nearbyint(c);
            const Vec cart = multiply_matrix(d, matrix_to_cart);
            nearest_squared = std::min(nearest_squared, dot(cart, cart));
            // The search ends at the first kept image within the limit, so the distance recorded
            // below belongs to that image, not necessarily to the closest one.
            if (nearest_squared < LIMIT_SQUARED) break;
        }
        // A position that is not a number is never near another; it is kept once, first.
        if (!(nearest_squared < LIMIT_SQUARED)) {
            if (positions.empty() || std::isfinite(position[0] + position[1] + position[2]))
                positions.push_back(position);
            continue;
        }
        const double distance = std::sqrt(nearest_squared);
        // The counters are added to and not reset here, so one MergeCount can gather the totals of
        // several sites; a null pointer turns the counting off.
        if (merged && distance > EXACT_MERGE_DISTANCE) {
            ++merged->n_merged;
            merged->largest_distance = std::max(merged->largest_distance, distance);
        }
    }
    return positions;
}

}  // namespace kv

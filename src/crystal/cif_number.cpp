/*
 * Checks the whole text against the number grammar in one left-to-right scan and converts it only
 * if every character is accounted for, so a malformed tail yields an empty result instead of a
 * shortened number.
 */
#include "crystal/cif_number.h"

#include <charconv>
#include <cmath>
#include <system_error>

namespace kv {

namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

}  // namespace

std::optional<double> parse_cif_number(std::string_view text) {
    // The standard uncertainty: digits in brackets at the end.
    if (const size_t open = text.find('('); open != std::string_view::npos) {
        const std::string_view su = text.substr(open);
        // At least one digit must stand between the brackets: "1.234(5)" goes on as "1.234", while
        // "1.2()" and "1.2(5" are refused.
        if (su.size() < 3 || su.back() != ')') return std::nullopt;
        for (char c : su.substr(1, su.size() - 2))
            if (!is_digit(c)) return std::nullopt;
        text = text.substr(0, open);
    }
    size_t i = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    size_t digits = 0;
    while (i < text.size() && is_digit(text[i])) ++i, ++digits;
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && is_digit(text[i])) ++i, ++digits;
    }
    // Counts digits on both sides of the point, so "5." and "-.5" pass but "." and "-" fail; it
    // also guarantees that text[0] exists below.
    if (digits == 0) return std::nullopt;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
        const size_t exponent = i;
        while (i < text.size() && is_digit(text[i])) ++i;
        if (i == exponent) return std::nullopt;
    }
    if (i != text.size()) return std::nullopt;
    // from_chars takes no leading "+".
    const size_t from = text[0] == '+' ? 1 : 0;
    double value = 0.0;
    const auto [end, error] = std::from_chars(text.data() + from, text.data() + text.size(), value);
    // A well-formed number can still be out of range, as "1e999" is.
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

}  // namespace kv

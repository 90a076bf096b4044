/*
 * Doubles become text here in two ways. For the shortest form, std::to_chars supplies the digits
 * and the exponent, and the code below only decides where the point, the padding zeros and the
 * exponent go; the string version wraps the buffer version. The fixed form leaves all rounding to
 * snprintf. Infinities and NaN leave both paths early through one shared helper, so the digit code
 * sees finite values only.
 */
#include "geometry/number_format.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace kv {

namespace {

// Expects NaN or an infinity; a finite x would be named as an infinity. The sign of a NaN is
// dropped.
std::string_view special(double x) {
    if (std::isnan(x)) return "nan";
    return x > 0 ? "inf" : "-inf";
}

}  // namespace

std::string repr_number(double x) {
    ReprBuffer buf;
    return std::string(write_repr_number(x, buf));
}

std::string_view write_repr_number(double x, ReprBuffer& buf) {
    char* out = buf.data();
    if (!std::isfinite(x)) {
        const std::string_view s = special(x);
        std::copy(s.begin(), s.end(), out);
        return {out, s.size()};
    }
    // Shortest digits in scientific form, e.g. "-1.2345e-05"; then place the point ourselves.
    char sci[32];
    const char* const end =
        std::to_chars(sci, sci + sizeof sci, x, std::chars_format::scientific).ptr;
    const char* p = sci;
    if (*p == '-') {
        *out++ = '-';
        ++p;
    }
    // The shortest form of a double has at most 17 significant digits, so they fit.
    char digits[24];
    int n_digits = 0;
    for (; *p != 'e'; ++p)
        if (*p != '.') digits[n_digits++] = *p;
    const bool negative_exp = p[1] == '-';
    int exp = 0;
    // Parsing starts after the sign because from_chars does not accept a leading plus.
    std::from_chars(p + 2, end, exp);
    if (negative_exp) exp = -exp;

    const auto put_digits = [&](int from, int to) {
        for (int i = from; i < to; ++i) *out++ = digits[i];
    };
    if (exp >= -4 && exp < 16) {
        if (exp < 0) {
            *out++ = '0';
            *out++ = '.';
            // 0.0012 arrives as digits 12 with exponent -3, so two zeros follow the point.
            for (int i = 0; i < -exp - 1; ++i) *out++ = '0';
            put_digits(0, n_digits);
        } else if (n_digits <= exp + 1) {
            put_digits(0, n_digits);
            // 1200 arrives as digits 12 with exponent 3 and is padded to four digits before the
            // ".0".
            for (int i = n_digits; i < exp + 1; ++i) *out++ = '0';
            *out++ = '.';
            *out++ = '0';
        } else {
            put_digits(0, exp + 1);
            *out++ = '.';
            put_digits(exp + 1, n_digits);
        }
    } else {
        put_digits(0, 1);
        if (n_digits > 1) {
            *out++ = '.';
            put_digits(1, n_digits);
        }
        *out++ = 'e';
        *out++ = exp < 0 ? '-' : '+';
        const int mag = exp < 0 ? -exp : exp;
        if (mag < 10) *out++ = '0';
        out = std::to_chars(out, buf.data() + buf.size(), mag).ptr;
    }
    return {buf.data(), static_cast<std::size_t>(out - buf.data())};
}

std::string rounded_string(double x, int places) {
    if (!std::isfinite(x)) return std::string(special(x));
    if (places < 0) places = 0;
    // glibc's printf rounds the exact binary value, ties to even, and keeps the sign of -0.
    if (places > 340) places = 340;
    // The largest double has 309 digits before the point; sign, point and terminator fit in the
    // rest.
    std::vector<char> buf(static_cast<size_t>(places) + 330);
    const int len = std::snprintf(buf.data(), buf.size(), "%.*f", places, x);
    return std::string(buf.data(), static_cast<size_t>(len));
}

std::string rounded_vec_string(const Vec& v, int places) {
    return "(" + rounded_string(v[0], places) + ", " + rounded_string(v[1], places) + ", " +
           rounded_string(v[2], places) + ")";
}

}  // namespace kv

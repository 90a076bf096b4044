#include "geometry/number_format.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>
#include <cstdlib>

namespace kv {

namespace {

std::string special(double x) {
    if (std::isnan(x)) return "nan";
    return x > 0 ? "inf" : "-inf";
}

}  // namespace

std::string repr_number(double x) {
    if (!std::isfinite(x)) return special(x);
    // Shortest digits in scientific form, e.g. "-1.2345e-05"; then place the point ourselves.
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific);
    std::string sci(buf, res.ptr);
    const auto epos = sci.find('e');
    std::string mant = sci.substr(0, epos);
    const int exp = std::atoi(sci.c_str() + epos + 1);
    std::string sign;
    if (mant[0] == '-') {
        sign = "-";
        mant.erase(0, 1);
    }
    std::string digits;
    for (char c : mant)
        if (c != '.') digits += c;
    if (exp >= -4 && exp < 16) {
        std::string out;
        if (exp < 0) {
            out = "0." + std::string(static_cast<size_t>(-exp - 1), '0') + digits;
        } else {
            const size_t int_len = static_cast<size_t>(exp) + 1;
            if (digits.size() <= int_len) {
                out = digits + std::string(int_len - digits.size(), '0') + ".0";
            } else {
                out = digits.substr(0, int_len) + "." + digits.substr(int_len);
            }
        }
        return sign + out;
    }
    std::string m = digits.substr(0, 1);
    if (digits.size() > 1) m += "." + digits.substr(1);
    std::string e = std::to_string(std::abs(exp));
    if (e.size() < 2) e.insert(0, "0");
    return sign + m + (exp < 0 ? "e-" : "e+") + e;
}

std::string rounded_string(double x, int places) {
    if (!std::isfinite(x)) return special(x);
    if (places < 0) places = 0;
    // glibc's printf rounds the exact binary value, ties to even, and keeps the sign of -0.
    if (places > 340) places = 340;
    std::vector<char> buf(static_cast<size_t>(places) + 330);
    const int len = std::snprintf(buf.data(), buf.size(), "%.*f", places, x);
    return std::string(buf.data(), static_cast<size_t>(len));
}

std::string rounded_vec_string(const Vec& v, int places) {
    return "(" + rounded_string(v[0], places) + ", " + rounded_string(v[1], places) + ", " +
           rounded_string(v[2], places) + ")";
}

}  // namespace kv

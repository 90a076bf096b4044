// Decimal floating point with 28 significant digits for near-degenerate geometric predicates.
// A value is sign x coefficient x 10^exponent with an arbitrary-size integer coefficient
// (Boost.Multiprecision cpp_int). Conversion from a double is exact (the coefficient may then
// hold more than 28 digits); every +, -, x and / computes the exact result and rounds it once,
// half to even, to 28 significant digits. Comparison is exact. Not-a-number propagates through
// arithmetic and compares false; division by zero throws DecimalDivisionByZero.
#pragma once

#include <array>
#include <boost/multiprecision/cpp_int.hpp>
#include <stdexcept>
#include <string>
#include <string_view>

namespace kv {

inline constexpr int DECIMAL_PRECISION = 28;

struct DecimalDivisionByZero : std::domain_error {
    DecimalDivisionByZero() : std::domain_error("decimal division by zero") {}
};

class Decimal {
  public:
    using Integer = boost::multiprecision::cpp_int;

    Decimal() = default;         // zero
    explicit Decimal(double x);  // exact; NaN stays NaN, infinities become NaN
    explicit Decimal(long long x);

    // Exact value of a decimal literal such as "-1.25e-3"; throws std::invalid_argument.
    static Decimal from_string(std::string_view text);
    static Decimal nan();

    bool is_nan() const { return nan_; }
    bool is_zero() const { return !nan_ && coefficient_ == 0; }
    // The nearest double (round to nearest even on the exact value).
    double to_double() const;
    // Scientific form "[-]d.ddd...E[+-]n" of the exact value held, or "NaN".
    std::string str() const;

    friend Decimal operator+(const Decimal& a, const Decimal& b);
    friend Decimal operator-(const Decimal& a, const Decimal& b);
    friend Decimal operator*(const Decimal& a, const Decimal& b);
    friend Decimal operator/(const Decimal& a, const Decimal& b);
    Decimal operator-() const;

    friend bool operator==(const Decimal& a, const Decimal& b) { return compare(a, b) == 0; }
    friend bool operator<(const Decimal& a, const Decimal& b) { return compare(a, b) == -1; }
    friend bool operator>(const Decimal& a, const Decimal& b) { return compare(a, b) == 1; }
    friend bool operator<=(const Decimal& a, const Decimal& b) {
        const int c = compare(a, b);
        return c == -1 || c == 0;
    }
    friend bool operator>=(const Decimal& a, const Decimal& b) {
        const int c = compare(a, b);
        return c == 1 || c == 0;
    }

  private:
    Decimal(bool negative, Integer coefficient, long exponent);
    // -1, 0, 1 by value; 2 when either is NaN.
    static int compare(const Decimal& a, const Decimal& b);
    // Rounds to DECIMAL_PRECISION digits, half to even; `sticky` marks a nonzero remainder
    // below the held digits (from division).
    static Decimal rounded(bool negative, Integer coefficient, long exponent, bool sticky = false);

    bool negative_ = false;
    bool nan_ = false;
    Integer coefficient_ = 0;
    long exponent_ = 0;
};

using DecimalVec = std::array<Decimal, 3>;

}  // namespace kv

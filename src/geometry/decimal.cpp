/*
 * Builds decimal values as sign, integer coefficient and power of ten, and does arithmetic and
 * comparison on them with whole numbers. The constructors and the parser store their input without
 * rounding; the arithmetic operators first form an exact integer result, or for division a
 * quotient and remainder, and pass it to one rounding routine. Scaling goes through tables of
 * powers that are built on first use and then shared by later calls.
 */
#include "geometry/decimal.h"

#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <utility>
#include <vector>

namespace kv {

namespace {

using Integer = Decimal::Integer;

// Powers of ten up to the largest exponent gap of two doubles and their products; larger ones
// are computed on demand.
constexpr int CACHED_POWERS_OF_TEN = 1400;

// Powers of five up to the smallest binary exponent of a double.
constexpr int CACHED_POWERS_OF_FIVE = 1100;

std::vector<Integer> make_powers(int base, int count) {
    std::vector<Integer> p(static_cast<size_t>(count));
    p[0] = 1;
    for (size_t k = 1; k < p.size(); ++k) p[k] = p[k - 1] * base;
    return p;
}

const std::vector<Integer>& powers_of_ten() {
    static const std::vector<Integer> powers = make_powers(10, CACHED_POWERS_OF_TEN);
    return powers;
}

// An index past the table throws std::out_of_range. The double constructor needs at most 5^1074,
// for the smallest subnormal.
const Integer& pow5(unsigned k) {
    static const std::vector<Integer> powers = make_powers(5, CACHED_POWERS_OF_FIVE);
    return powers.at(k);
}

const Integer& precision_limit() {
    return powers_of_ten()[DECIMAL_PRECISION];
}

// k must not be negative, since it is cast to an unsigned index; callers pass digit counts or the
// larger exponent minus the smaller.
Integer pow10(long k) {
    if (k < CACHED_POWERS_OF_TEN) return powers_of_ten()[static_cast<size_t>(k)];
    return boost::multiprecision::pow(Integer(10), static_cast<unsigned>(k));
}

// Number of decimal digits of c > 0 (1 for zero).
long count_digits(const Integer& c) {
    if (c == 0) return 1;
    const long bits = static_cast<long>(boost::multiprecision::msb(c)) + 1;
    // The bit length gives only an estimate, which the two loops correct. For c = 1000 there are
    // 10 bits, so 9 * 30103 / 100000 + 1 = 3, and the second loop raises it to 4.
    long d = (bits - 1) * 30103 / 100000 + 1;  // log10(2) = 0.30103
    while (d > 1 && c < pow10(d - 1)) --d;
    while (c >= pow10(d)) ++d;
    return d;
}

}  // namespace

// A zero never carries a sign. The sign is initialised before the coefficient is moved from,
// because negative_ is declared first in the class.
Decimal::Decimal(bool negative, Integer coefficient, long exponent)
    : negative_(negative && coefficient != 0),
      coefficient_(std::move(coefficient)),
      exponent_(exponent) {}

Decimal Decimal::nan() {
    Decimal d;
    d.nan_ = true;
    return d;
}

Decimal::Decimal(double x) {
    if (!std::isfinite(x)) {
        nan_ = true;
        return;
    }
    // Zero must leave here: the loop below that strips factors of two would never end on m = 0.
    if (x == 0.0) return;
    negative_ = x < 0.0;
    int e2 = 0;
    const double f = std::frexp(std::fabs(x), &e2);
    auto m = static_cast<std::uint64_t>(std::ldexp(f, 53));
    e2 -= 53;
    // An odd m keeps the power of five as small as possible, and within its table for subnormals.
    // For 0.75, m = 3 * 2^51 and e2 = -53 become 3 and -2, stored as 3 * 25 = 75 with exponent -2.
    while ((m & 1u) == 0) {
        m >>= 1;
        ++e2;
    }
    if (e2 >= 0) {
        coefficient_ = m;
        coefficient_ <<= e2;
    } else {
        // m * 2^e2 = m * 5^-e2 * 10^e2, exactly.
        coefficient_ = Integer(m) * pow5(static_cast<unsigned>(-e2));
        exponent_ = e2;
    }
}

Decimal::Decimal(long long x) : negative_(x < 0) {
    coefficient_ = Integer(x);
    // Negating the wide integer rather than x avoids overflow for the smallest long long.
    if (negative_) coefficient_ = -coefficient_;
}

Decimal Decimal::from_string(std::string_view text) {
    size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    std::string digits;
    long exponent = 0;
    bool point = false;
    for (; i < text.size() && (std::isdigit(static_cast<unsigned char>(text[i])) || text[i] == '.');
         ++i) {
        if (text[i] == '.') {
            if (point) throw std::invalid_argument("not a decimal number: " + std::string(text));
            point = true;
        } else {
            digits += text[i];
            // The point is dropped and each digit after it lowers the exponent: "-1.25e-3" gives
            // digits 125 and -2, then -5 once the written exponent is added.
            if (point) --exponent;
        }
    }
    if (digits.empty()) throw std::invalid_argument("not a decimal number: " + std::string(text));
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        const std::string tail(text.substr(i + 1));
        char* end = nullptr;
        const long e = std::strtol(tail.c_str(), &end, 10);
        if (tail.empty() || *end != '\0')
            throw std::invalid_argument("not a decimal number: " + std::string(text));
        exponent += e;
        i = text.size();
    }
    if (i != text.size()) throw std::invalid_argument("not a decimal number: " + std::string(text));
    return Decimal(negative, Integer(digits), exponent);
}

Decimal Decimal::rounded(bool negative, Integer coefficient, long exponent, bool sticky) {
    if (coefficient < precision_limit()) return Decimal(negative, std::move(coefficient), exponent);
    const long digits = count_digits(coefficient);
    if (digits <= DECIMAL_PRECISION) return Decimal(negative, std::move(coefficient), exponent);
    const long drop = digits - DECIMAL_PRECISION;
    const Integer unit = pow10(drop);
    Integer q, r;
    boost::multiprecision::divide_qr(coefficient, unit, q, r);
    const Integer half = unit / 2;
    // With 29 digits, unit is 10 and half is 5: a remainder of 5 goes up if q is odd, or if sticky
    // shows that the true value lies above the tie.
    const bool up = r > half || (r == half && (sticky || (q & 1) != 0));
    exponent += drop;
    if (up) {
        ++q;
        // Rounding up 28 nines gives 10^28, one digit too many; 10^27 with the next exponent is
        // the same value.
        if (q == pow10(DECIMAL_PRECISION)) {
            q = pow10(DECIMAL_PRECISION - 1);
            ++exponent;
        }
    }
    return Decimal(negative, std::move(q), exponent);
}

Decimal operator+(const Decimal& a, const Decimal& b) {
    if (a.nan_ || b.nan_) return Decimal::nan();
    const Decimal& lo = a.exponent_ <= b.exponent_ ? a : b;
    const Decimal& hi = a.exponent_ <= b.exponent_ ? b : a;
    Integer x = lo.negative_ ? Integer(-lo.coefficient_) : lo.coefficient_;
    // Both operands are now counted in units of the smaller exponent's power of ten: 15e-1 + 2e1
    // becomes 15 + 200 = 215, with exponent -1.
    Integer y = hi.coefficient_ * pow10(hi.exponent_ - lo.exponent_);
    if (hi.negative_) y = -y;
    Integer sum = x + y;
    const bool negative = sum < 0;
    if (negative) sum = -sum;
    return Decimal::rounded(negative, std::move(sum), lo.exponent_);
}

Decimal Decimal::operator-() const {
    Decimal d = *this;
    if (!d.nan_ && d.coefficient_ != 0) d.negative_ = !d.negative_;
    return d;
}

Decimal operator-(const Decimal& a, const Decimal& b) {
    return a + (-b);
}

Decimal operator*(const Decimal& a, const Decimal& b) {
    if (a.nan_ || b.nan_) return Decimal::nan();
    return Decimal::rounded(a.negative_ != b.negative_, a.coefficient_ * b.coefficient_,
                            a.exponent_ + b.exponent_);
}

Decimal operator/(const Decimal& a, const Decimal& b) {
    if (a.nan_ || b.nan_) return Decimal::nan();
    // NaN has been handled already, so NaN / 0 is NaN, while 0 / 0 throws.
    if (b.coefficient_ == 0) throw DecimalDivisionByZero();
    if (a.coefficient_ == 0) return Decimal();
    // Scale the dividend so that the quotient holds more digits than are kept; the remainder
    // then only decides ties.
    const long k = std::max(
        0L, DECIMAL_PRECISION + 1 + count_digits(b.coefficient_) - count_digits(a.coefficient_));
    Integer q, r;
    boost::multiprecision::divide_qr(a.coefficient_ * pow10(k), b.coefficient_, q, r);
    // The quotient has at least 29 digits, so rounding always takes place and the sticky flag is
    // never passed over. For 1 / 3, k = 29 and q is 29 threes, cut to 28 with exponent -28.
    return Decimal::rounded(a.negative_ != b.negative_, std::move(q), a.exponent_ - b.exponent_ - k,
                            r != 0);
}

int Decimal::compare(const Decimal& a, const Decimal& b) {
    // 2 matches none of the results the comparison operators test for, so each of them is false
    // for NaN.
    if (a.nan_ || b.nan_) return 2;
    const bool a_zero = a.coefficient_ == 0, b_zero = b.coefficient_ == 0;
    if (a_zero && b_zero) return 0;
    const int a_sign = a_zero ? 0 : (a.negative_ ? -1 : 1);
    const int b_sign = b_zero ? 0 : (b.negative_ ? -1 : 1);
    if (a_sign != b_sign) return a_sign < b_sign ? -1 : 1;
    // The position of the leading digit settles most unequal magnitudes without scaling either
    // coefficient; only when it agrees, as for 15e-1 and 150e-2 (both 1), are the two aligned and
    // compared in full.
    const long a_adjusted = count_digits(a.coefficient_) + a.exponent_;
    const long b_adjusted = count_digits(b.coefficient_) + b.exponent_;
    int magnitude = 0;
    if (a_adjusted != b_adjusted) {
        magnitude = a_adjusted < b_adjusted ? -1 : 1;
    } else {
        const long e = std::min(a.exponent_, b.exponent_);
        const Integer x = a.coefficient_ * pow10(a.exponent_ - e);
        const Integer y = b.coefficient_ * pow10(b.exponent_ - e);
        magnitude = x < y ? -1 : (x > y ? 1 : 0);
    }
    // Among negatives the larger magnitude is the smaller value: -3 against -2 gives 1 * -1 = -1.
    return a_sign * magnitude;
}

double Decimal::to_double() const {
    if (nan_) return NAN;
    // strtod does the only rounding, and the text has no decimal point, so the locale's separator
    // plays no part.
    const std::string text =
        (negative_ ? "-" : "") + coefficient_.str() + "e" + std::to_string(exponent_);
    return std::strtod(text.c_str(), nullptr);
}

std::string Decimal::str() const {
    if (nan_) return "NaN";
    const std::string digits = coefficient_.str();
    // Exponent of the leading digit: 125 with exponent -5 gives -3, printed as 1.25E-3. Trailing
    // zeros of the coefficient are kept, so equal values can print differently.
    const long adjusted = exponent_ + static_cast<long>(digits.size()) - 1;
    std::string out = negative_ ? "-" : "";
    out += digits[0];
    if (digits.size() > 1) out += "." + digits.substr(1);
    out += "E";
    out += adjusted < 0 ? "-" : "+";
    out += std::to_string(std::labs(adjusted));
    return out;
}

}  // namespace kv

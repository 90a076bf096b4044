#include "geometry/decimal.h"

#include <gtest/gtest.h>

#include <cmath>

namespace kv {
namespace {

Decimal dec(const char* text) {
    return Decimal::from_string(text);
}

TEST(Decimal, ConversionFromDoubleIsExact) {
    EXPECT_EQ(Decimal(0.1).str(), "1.000000000000000055511151231257827021181583404541015625E-1");
    EXPECT_EQ(Decimal(-2.5).str(), "-2.5E+0");
    EXPECT_EQ(Decimal(1e30).str(), "1.000000000000000019884624838656E+30");
    const Decimal smallest(5e-324);
    EXPECT_TRUE(smallest > Decimal());
    EXPECT_EQ(smallest.to_double(), 5e-324);
    for (double x : {0.1, -1e-8, 123456.789, 1.0 / 3.0, 1e-300, 6.02e23})
        EXPECT_EQ(Decimal(x).to_double(), x);
}

struct RoundingCase {
    Decimal result;
    const char* expected;
};

TEST(Decimal, EachOperationRoundsHalfToEvenTo28Digits) {
    const RoundingCase cases[] = {
        {Decimal(1LL) / Decimal(3LL), "3.333333333333333333333333333E-1"},
        {Decimal(2LL) / Decimal(3LL), "6.666666666666666666666666667E-1"},
        {Decimal(-2LL) / Decimal(3LL), "-6.666666666666666666666666667E-1"},
        {Decimal(1LL) / Decimal(7LL), "1.428571428571428571428571429E-1"},
        {Decimal(1LL) / Decimal(3LL) * Decimal(3LL), "9.999999999999999999999999999E-1"},
        // Ties in multiplication: ...001|5 rounds up to even 2, ...004|5 stays at 4.
        {dec("1.000000000000000000000000001") * dec("1.5"), "1.500000000000000000000000002E+0"},
        {dec("1.000000000000000000000000003") * dec("1.5"), "1.500000000000000000000000004E+0"},
        // Ties in addition, including a carry into a new digit.
        {dec("1234567890123456789012345678.5") + Decimal(), "1.234567890123456789012345678E+27"},
        {dec("1234567890123456789012345679.5") + Decimal(), "1.234567890123456789012345680E+27"},
        {dec("9999999999999999999999999999.5") + Decimal(), "1.000000000000000000000000000E+28"},
        // Ties in division: exact halves go to even, a remainder beyond the half rounds up.
        {dec("10000000000000000000000000001") / Decimal(2LL), "5.000000000000000000000000000E+27"},
        {dec("10000000000000000000000000003") / Decimal(2LL), "5.000000000000000000000000002E+27"},
        {dec("10000000000000000000000000005") / Decimal(2LL), "5.000000000000000000000000002E+27"},
        // The sum of the exact values of 0.1 and 0.2, rounded once.
        {Decimal(0.1) + Decimal(0.2), "3.000000000000000166533453694E-1"},
        // 1e30 + 1 keeps 28 digits of the exact double, so the difference is what was kept.
        {Decimal(1e30) + Decimal(1LL) - Decimal(1e30), "3.44E+2"},
    };
    for (const RoundingCase& c : cases) EXPECT_EQ(c.result.str(), c.expected);
}

TEST(Decimal, ComparisonIsExact) {
    EXPECT_TRUE(Decimal(0.1) > dec("0.1"));
    EXPECT_TRUE(Decimal(0.3) < dec("0.3"));
    EXPECT_TRUE(Decimal(-1e-8) < Decimal());
    EXPECT_TRUE(dec("-1E-8") > Decimal(-1e-8));  // -1e-8 as a double is slightly below -1e-8
    EXPECT_TRUE(dec("1.50") == dec("1.5"));
    EXPECT_TRUE(dec("-0") == Decimal());
    EXPECT_TRUE(dec("1E+5") >= Decimal(100000LL));
    EXPECT_TRUE(dec("2") > dec("-3"));
}

TEST(Decimal, NotANumberAndDivisionByZero) {
    const Decimal n = Decimal(NAN);
    EXPECT_TRUE(n.is_nan());
    EXPECT_TRUE((n + Decimal(1LL)).is_nan());
    EXPECT_TRUE((Decimal(2LL) * n).is_nan());
    EXPECT_FALSE(n == n);
    EXPECT_FALSE(n < Decimal(1LL));
    EXPECT_FALSE(n >= Decimal(1LL));
    EXPECT_TRUE(std::isnan(n.to_double()));
    EXPECT_THROW(Decimal(1LL) / Decimal(), DecimalDivisionByZero);
    EXPECT_THROW(Decimal::from_string("1.2.3"), std::invalid_argument);
    EXPECT_THROW(Decimal::from_string("e5"), std::invalid_argument);
}

}  // namespace
}  // namespace kv

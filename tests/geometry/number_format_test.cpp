/*
 * Checks how doubles become text, both in the shortest form that reads back to the same value and
 * rounded to a fixed number of decimals.
 */
#include "geometry/number_format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

// Plain notation holds for 0.0001 and 1e15, while 1e-05 and 1e16 switch to an exponent. Whole
// numbers keep a trailing .0.
TEST(NumberFormat, ShortestRoundTripForm) {
    const std::pair<double, const char*> cases[] = {
        {0.0001, "0.0001"},
        {12.0, "12.0"},
        {-0.0, "-0.0"},
        {1e-05, "1e-05"},
        {1e16, "1e+16"},
        {1.2345678901234568e+17, "1.2345678901234568e+17"},
        {0.5, "0.5"},
        {100.0, "100.0"},
        {1e15, "1000000000000000.0"},
        {0.1 + 0.2, "0.30000000000000004"},
        {-2.5e-300, "-2.5e-300"},
        {123.456, "123.456"},
        {NAN, "nan"},
        {INFINITY, "inf"},
        {-INFINITY, "-inf"},
    };
    for (const auto& [x, want] : cases) EXPECT_EQ(kv::repr_number(x), want);
}

// Only an exact binary half is a tie: 2.5 goes to 2 and 3.5 to 4. A negative value rounded to zero
// keeps its sign.
TEST(NumberFormat, RoundedStringIsHalfToEvenOnTheBinaryValue) {
    EXPECT_EQ(kv::rounded_string(2.5, 0), "2");
    EXPECT_EQ(kv::rounded_string(3.5, 0), "4");
    EXPECT_EQ(kv::rounded_string(0.125, 2), "0.12");
    EXPECT_EQ(kv::rounded_string(2.675, 2), "2.67");  // 2.67499999... in binary
    EXPECT_EQ(kv::rounded_string(-0.0001, 3), "-0.000");
    EXPECT_EQ(kv::rounded_string(NAN, 3), "nan");
    EXPECT_EQ(kv::rounded_string(-INFINITY, 3), "-inf");
    EXPECT_EQ(kv::rounded_vec_string({0.5, 0.25, 1.0}), "(0.500, 0.250, 1.000)");
}

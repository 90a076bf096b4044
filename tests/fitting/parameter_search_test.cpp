// Compiled bundle expressions and the one-dimensional searches of the parameter adjustment.
#include <gtest/gtest.h>

#include <cmath>

#include "fitting/bundle_expression.h"
#include "fitting/model_fit.h"
#include "fitting/parameter_adjustment.h"

namespace kv {
namespace {

// x is bound to the only variable name the cases are compiled with; rows whose text has no x carry
// 0.0 as a filler.
struct ExpressionCase {
    const char* text;
    double x;
    double expected;
};

// Pins the grouping rules. A leading sign belongs to its number, so -2^2 is (-2)^2 = 4, and powers
// group from the right, so 2^3^2 is 2^9 = 512. An argument of acos just above 1 must give 0, not
// NaN.
TEST(BundleExpression, EvaluatesLikeTheParameterExpressions) {
    const std::vector<ExpressionCase> cases{
        {"1/3", 0.0, 1.0 / 3.0},
        {"3-2-1", 0.0, 0.0},
        {"--2", 0.0, 2.0},
        {"2*-3", 0.0, -6.0},
        {"8/2/2", 0.0, 2.0},
        {"2*3/4*2", 0.0, 3.0},
        {"2^3^2", 0.0, 512.0},
        {"-2^2", 0.0, 4.0},
        {"2**-1", 0.0, 0.5},
        {"x^2", -0.5, 0.25},
        {"1/x", -0.5, -2.0},
        {"sqrt(2)/2", 0.0, std::sqrt(2.0) / 2.0},
        {"pi/2", 0.0, PI / 2},
        {"acos(x)", 1.0000000001, 0.0},
        {"1.5e+2 + 1e-3", 0.0, 150.001},
        {"(1 + x) * 5 / (sqrt(12) + 3 * sqrt(x ** 4 - x ** 2 + 2 * x + 2))", 0.6180339887498949,
         1.6180339887498949 / std::sqrt(3.0)},
    };
    for (const ExpressionCase& c : cases) {
        const double x = c.x;
        EXPECT_NEAR(evaluate_expression(compile_expression(c.text, {"x"}), &x), c.expected, 1e-12)
            << c.text;
    }
    const double x = 0.0;
    // Two kinds of failure are kept apart: an undefined or overflowing value turns up as NaN on
    // evaluation, while an unknown name or a missing operand already throws on compilation.
    EXPECT_TRUE(std::isnan(evaluate_expression(compile_expression("1/x", {"x"}), &x)));
    EXPECT_TRUE(std::isnan(evaluate_expression(compile_expression("(0-8)^(1/3)", {}), &x)));
    EXPECT_TRUE(std::isnan(evaluate_expression(compile_expression("10^400", {}), &x)));
    EXPECT_THROW(compile_expression("foo(1)", {}), ExpressionError);
    EXPECT_THROW(compile_expression("y + 1", {"x"}), ExpressionError);
    EXPECT_THROW(compile_expression("3-", {}), ExpressionError);
}

TEST(ParameterSearch, LinearSearchFindsTheLeastSquaresFactor) {
    // Factors of unequal size, as for a factor parameter across belts.
    const std::vector<double> factors{1.0, 1.0 / 3.0, -1.0 / 3.0, -1.0};
    std::vector<double> reals;
    for (double f : factors) reals.push_back(1.37 * f);
    // Breaks the exact proportion, so the best factor is no longer 1.37. The squared factors sum
    // to 20/9, which moves it by (0.01/3)/(20/9) = 0.0015, far more than the tolerance below.
    reals[1] += 0.01;
    double num = 0.0, den = 0.0;
    for (size_t i = 0; i < reals.size(); ++i) {
        num += reals[i] * factors[i];
        den += factors[i] * factors[i];
    }
    EXPECT_NEAR(iterative_optimization(reals, factors, 1.0, 2), num / den, 1e-5);
}

TEST(ParameterSearch, TurnSearchFindsTheTurnAboutTheAxis) {
    const Vec axis = unit(Vec{0.2, -0.3, 1.0});
    std::vector<Vec> models{{1.0, 0.0, 0.2}, {0.0, 1.2, 0.0}, {-0.7, 0.1, -0.3}};
    std::vector<Vec> reals;
    const std::vector<double> factors{1.0, -1.0, 1.0};
    // The second vector turns by -0.31, so only a search that applies each factor to the trial
    // angle can fit all three with one turn.
    for (size_t i = 0; i < models.size(); ++i)
        reals.push_back(rotate(models[i], axis, 0.31 * factors[i]));
    EXPECT_NEAR(iterative_rotational_optimization(reals, models, factors, axis, 3), 0.31, 1e-6);
}

}  // namespace
}  // namespace kv

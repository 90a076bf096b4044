// Dynamic models fitted to shapes built from them at chosen parameter values, then rotated and
// shifted: the fit must find the shape exactly and read the parameters back.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "fitting_support.h"

namespace kv::testing {
namespace {

// Vertices of a regular n-gon at height h, distance w from the axis, vertex 0 at angle `turn`,
// with an optional turn modulation a*sin(2pi(k + 0.5)f/n) of frequency f.
void add_belt(std::vector<Vec>& out, int n, double h, double w, double turn, double a = 0.0,
              double f = 2.0) {
    for (int k = 0; k < n; ++k) {
        const double t = turn + 2 * PI * k / n + a * std::sin(2 * PI * (k + 0.5) * f / n);
        out.push_back({w * std::cos(t), w * std::sin(t), h});
    }
}

std::vector<Vec> stretched_octahedron() {  // a trigonal antiprism
    std::vector<Vec> v;
    add_belt(v, 3, 0.8, 1.1, 0.0);
    add_belt(v, 3, -0.8, 1.1, PI / 3);
    return v;
}

std::vector<Vec> twisted_prism() {
    std::vector<Vec> v;
    add_belt(v, 3, 0.9, 1.2, 0.25);
    add_belt(v, 3, -0.9, 1.2, -0.25);
    return v;
}

std::vector<Vec> bailar_twist(double v1) {
    const double h = std::sqrt((0.25 + 0.5 * std::cos(v1)) / (1.25 + 0.5 * std::cos(v1)));
    const double w = 1.0 / std::sqrt(1.25 + 0.5 * std::cos(v1));
    std::vector<Vec> v;
    add_belt(v, 3, h, w, 0.5 * v1);
    add_belt(v, 3, -h, w, -0.5 * v1);
    return v;
}

// The pyritohedron family: v1 = 0 is the cube with capped faces flattened, (sqrt 5 - 1)/2 the
// regular dodecahedron.
std::vector<Vec> pyritohedron(double v1) {
    const double q = std::sqrt(std::pow(v1, 4) - v1 * v1 + 2 * v1 + 2);
    const double aux = 5 / (std::sqrt(12.0) + 3 * q);
    const double w_ico = (1 - v1 * v1) * aux, h_ico = (1 + v1) * aux, sc_ico = q * aux;
    const double w_cube = std::sqrt(50.0) / (std::sqrt(12.0) + 3 * q), h_cube = aux;
    const double rect = 0.42053433528396517 - std::asin(std::sqrt(0.5) * (v1 * v1 + v1) / q);
    std::vector<Vec> v;
    add_belt(v, 2, h_ico, w_ico, 0.0);
    add_belt(v, 4, h_cube, w_cube, PI / 4);
    add_belt(v, 2, w_ico, h_ico, PI / 2);
    add_belt(v, 4, 0.0, sc_ico, PI / 4, rect - 0.42053433528396517);
    add_belt(v, 2, -w_ico, h_ico, PI / 2);
    add_belt(v, 4, -h_cube, w_cube, PI / 4);
    add_belt(v, 2, -h_ico, w_ico, 0.0);
    return v;
}

struct Expected {
    std::string parameter;
    double value;
    double period = 0.0;  // turns are known up to the model's symmetry
};

struct DynamicCase {
    std::string model;
    std::vector<Vec> shape;
    double size;
    std::vector<Expected> expected;
    Mat rotation = skew_rotation(0.9);
};

TEST(DynamicFit, RecoversShapeAndParametersOfMovedSyntheticShapes) {
    const std::vector<DynamicCase> cases{
        {">trigonal_antiprism", stretched_octahedron(), 1.0, {{"h1", 0.8}, {"w1", 1.1}}},
        {">twisted_trigonal_prism",
         twisted_prism(),
         1.0,
         {{"h1", 0.9}, {"w1", 1.2}, {"phi1", 0.25, PI / 3}}},
        {">bailar_twist", bailar_twist(0.5), 2.1, {{"v1", 0.5}, {"sc1", 2.1}}},
        // Its belts at v1 = 0.3 are close in height, so the scan finds them only along a
        // direction near the twofold axis; off such directions a child of the dodecahedron is
        // assigned from its parent's fit instead. Turned about the scan's first direction.
        {">pyritohedron",
         pyritohedron(0.3),
         1.6,
         {{"v1", 0.3}, {"sc1", 1.6}},
         get_rotation_matrix({0.0, 0.0, 1.0}, 0.9)},
    };
    for (const DynamicCase& c : cases) {
        SCOPED_TRACE(c.model);
        ModelSet set({c.model});
        RunRecords run;
        const Vec shift{3.0, -2.0, 1.0};
        auto arrangement =
            make_arrangement(run, set, move_points(c.shape, c.rotation, c.size, shift), shift);
        const ModelFit fit =
            arrangement->run_model(set.prepared(c.model), run.dict_warnings).front();
        EXPECT_LT(fit.delta, 1e-3);
        const auto parameters = fit.get_dict_parameters();
        for (const Expected& e : c.expected) {
            const double* value = find_parameter_value(parameters, e.parameter);
            ASSERT_TRUE(value) << e.parameter;
            const double d =
                e.period > 0 ? std::remainder(*value - e.value, e.period) : *value - e.value;
            EXPECT_NEAR(d, 0.0, 1e-4) << e.parameter << " = " << *value;
        }
    }
}

// A twisted shape and its mirror image fit equally well with opposite twists, at several turns
// of each: whichever is fitted as its own mirror image internally, the reported twist belongs to
// the atoms (a plain turn, and a bundle variable that drives one).
TEST(DynamicFit, MirrorImageGetsTheOppositeTwist) {
    struct Twisted {
        std::string model, parameter;
        std::vector<Vec> shape;
        double twist, period;
    };
    const std::vector<Twisted> cases{
        {">twisted_trigonal_prism", "phi1", twisted_prism(), 0.25, PI / 3},
        {">bailar_twist", "v1", bailar_twist(0.5), 0.5, 0.0},
    };
    for (const Twisted& c : cases) {
        SCOPED_TRACE(c.model);
        ModelSet set({c.model});
        for (const double sign : {1.0, -1.0})
            for (const double angle : {0.0, 0.7, 2.1}) {
                std::vector<Vec> shape = c.shape;
                for (Vec& v : shape) v[0] *= sign;
                RunRecords run;
                auto arrangement = make_arrangement(
                    run, set,
                    move_points(shape, get_rotation_matrix(unit(Vec{1.0, 2.0, 0.5}), angle)));
                const ModelFit fit =
                    arrangement->run_model(set.prepared(c.model), run.dict_warnings).front();
                const auto parameters = fit.get_dict_parameters();
                const double* value = find_parameter_value(parameters, c.parameter);
                ASSERT_TRUE(value);
                const double d = sign * *value - c.twist;
                EXPECT_NEAR(c.period > 0 ? std::remainder(d, c.period) : d, 0.0, 1e-4)
                    << sign << " " << angle << ": " << *value;
                EXPECT_LT(fit.delta, 1e-3);
            }
    }
}

}  // namespace
}  // namespace kv::testing

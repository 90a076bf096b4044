/*
 * Coordinate differences, their cross product and the final dot product are built as expansions,
 * with components from smallest to largest. `grow` adds one double to an expansion, and sums and
 * products are chains of it, so the sign can be read off the last nonzero component.
 */
#include "geometry/exact_sign.h"

#include <cmath>
#include <vector>

namespace kv {

namespace {

using Expansion = std::vector<double>;

// Works whichever of a and b is larger: 1e16 + 1 gives sum 1e16 and error 1. Reassociating these
// operations would lose the error.
void two_sum(double a, double b, double& sum, double& error) {
    sum = a + b;
    const double b_virtual = sum - a;
    const double a_virtual = sum - b_virtual;
    error = (a - a_virtual) + (b - b_virtual);
}

// e + b, zero components dropped.
Expansion grow(const Expansion& e, double b) {
    Expansion out;
    out.reserve(e.size() + 1);
    double q = b;
    for (double component : e) {
        double sum = 0.0, error = 0.0;
        two_sum(q, component, sum, error);
        if (error != 0.0) out.push_back(error);
        q = sum;
    }
    if (q != 0.0 || out.empty()) out.push_back(q);
    return out;
}

Expansion add(const Expansion& e, const Expansion& f) {
    Expansion out = e;
    for (double component : f) out = grow(out, component);
    return out;
}

Expansion negate(Expansion e) {
    for (double& component : e) component = -component;
    return e;
}

Expansion multiply(const Expansion& e, const Expansion& f) {
    Expansion out{0.0};
    for (double a : e)
        for (double b : f) {
            const double product = a * b;
            // fma rounds only once, so it recovers what rounding took from `product`, barring
            // underflow.
            const double error = std::fma(a, b, -product);
            out = grow(grow(out, error), product);
        }
    return out;
}

Expansion difference(double a, double b) {
    return grow(Expansion{a}, -b);
}

int sign(const Expansion& e) {
    // The last nonzero component outweighs all the smaller ones together.
    for (auto it = e.rbegin(); it != e.rend(); ++it)
        if (*it != 0.0) return *it > 0.0 ? 1 : -1;
    return 0;
}

}  // namespace

// With f0 at the origin, f1 = (1,0,0), f2 = (0,1,0) and x = (0,0,1) the result is -1; swapping f1
// and f2 flips it. Collinear f0, f1, f2 give 0 for every x.
int exact_plane_side(const Vec& f0, const Vec& f1, const Vec& f2, const Vec& x) {
    Expansion a[3], b[3], c[3];
    for (int k = 0; k < 3; ++k) {
        a[k] = difference(f2[k], f0[k]);
        b[k] = difference(f1[k], f0[k]);
        c[k] = difference(x[k], f0[k]);
    }
    const auto cross_component = [&](int i, int j) {
        return add(multiply(a[i], b[j]), negate(multiply(a[j], b[i])));
    };
    const Expansion n0 = cross_component(1, 2), n1 = cross_component(2, 0),
                    n2 = cross_component(0, 1);
    return sign(add(add(multiply(c[0], n0), multiply(c[1], n1)), multiply(c[2], n2)));
}

}  // namespace kv

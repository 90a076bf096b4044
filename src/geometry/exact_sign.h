// Exact sign of small polynomials in doubles by floating-point expansions: a value is held as
// a sum of non-overlapping doubles of increasing magnitude (error-free sums and products), so
// nothing is rounded and a value that is exactly zero is found to be zero.
#pragma once

#include "geometry/vec.h"

namespace kv {

// Sign (-1, 0, 1) of dot(x - f0, (f2 - f0) x (f1 - f0)), exactly.
int exact_plane_side(const Vec& f0, const Vec& f1, const Vec& f2, const Vec& x);

}  // namespace kv

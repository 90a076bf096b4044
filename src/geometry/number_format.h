// Number formats of every report and record: the shortest round-trip form (shortest digits that
// read back to the same double, positional for exponents -4..15) and fixed places rounded half
// to even on the exact binary value.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "geometry/vec.h"

namespace kv {

// Room for the longest shortest round-trip form, e.g. "-1.2345678901234567e-308".
using ReprBuffer = std::array<char, 32>;

// "0.0001", "12.0", "-0.0", "1e-05", "1e+16", "nan", "inf", "-inf".
std::string repr_number(double x);
// The same text written into buf without allocating, for hot paths; the view points into buf.
std::string_view write_repr_number(double x, ReprBuffer& buf);
// x rounded to `places` decimals, half to even, fixed-point with exactly `places` decimals.
std::string rounded_string(double x, int places);
// The number that rounded_string writes, read back exactly; not-a-number and infinities as
// they are.
double rounded_value(double x, int places);
// "(x, y, z)" with each component by rounded_string.
std::string rounded_vec_string(const Vec& v, int places = 3);

}  // namespace kv

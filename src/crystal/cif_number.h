// Numbers as CIF files write them: an optional sign, digits with at most one point, an
// exponent, and a standard uncertainty in brackets, read by std::from_chars once the form is
// checked (so "1.0E1" is 10 and "5e0" is 5, never the digits alone).
#pragma once

#include <optional>
#include <string_view>

namespace kv {

// A number in CIF form: sign, digits with at most one point, an exponent, and a standard
// uncertainty in brackets ("1.234(5)", "-.5", "1.0E1", "5e0"). Empty for anything else, for
// "?" and "." and for values that are not finite.
std::optional<double> parse_cif_number(std::string_view text);

}  // namespace kv

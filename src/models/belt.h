// Belt records of a blueprint: the key grammar, the structural check of one record, completion
// with defaults (in place, idempotent) and a typed view of a completed record for the fit.
//
// A belt is a regular n-gon at height h_init, distance w_init from the model axis and turn
// phi_init; named parameters (sc, h, w, phi, >h, >w) and periodic modulations (keys made of
// tildes and h, w or phi, with _init, _frq and _off companions) deform it.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "record/value.h"

namespace kv {

// A malformed blueprint or belt record; the message names the model, belt and key.
struct BlueprintError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

enum class Coordinate { Height, Width, Turn };

// A key of a modulation: tildes, then h, w or phi, then nothing (the amplitude parameter) or
// one of "_init", "_frq", "_off".
struct ModulationKey {
    std::string prefix;  // "~h", "~~w", "~phi", ...
    Coordinate coordinate;
    std::string suffix;  // "", "_init", "_frq" or "_off"
};
std::optional<ModulationKey> parse_modulation_key(std::string_view key);

// Keys whose value is a parameter name: sc, h, w, phi, >h, >w and the modulation amplitudes.
bool is_parameter_key(std::string_view key);

// Largest n a belt may have: far above any polyhedron fitted, small enough to keep every
// per-vertex table cheap whatever a configuration file says.
inline constexpr long long MAX_BELT_VERTICES = 1000;

// Throws BlueprintError for an unknown key, a missing or non-integer n, n outside
// 1 .. MAX_BELT_VERTICES, an erase index out
// of range or repeated, a non-numeric number field, a phi_init that is neither a number nor
// "staggered", a parameter key whose value is not a text, a negative or fractional frequency.
// `where` prefixes the message (model name and belt number).
void check_belt_record(const Value& belt, const std::string& where);

// Turn of a "staggered" belt with n vertices below a first polygon of m vertices.
double resolve_staggered(long long n, long long m);

// Completes every belt record in place: "staggered" resolved, h_init/w_init/phi_init defaults,
// the _off/_frq/_init companions of every modulation, >h_factor/>w_factor, and n_eff. Added keys
// are appended in the order they are added; completing a completed record changes nothing.
void complete_belt_records(Value& belts);

// A parameter named on a belt; `name` is empty when the belt has no such key.
struct ParameterRef {
    std::string name;  // without a leading "-"
    int sign = 1;      // -1 when the belt writes "-name"
    bool present() const { return !name.empty(); }
};

// One modulation of a completed belt (a fixed amplitude, a parameter, or both).
struct Modulation {
    std::string prefix;  // "~h", "~~h", "~w", "~phi", ...
    Coordinate coordinate = Coordinate::Height;
    double init = 0.0;  // fixed amplitude built into the prototype
    double frq = 2.0;
    double off = 0.0;
    ParameterRef parameter;  // the amplitude parameter named under `prefix`, if any
};

// Typed view of a completed belt record, for code that must not look keys up in loops.
struct Belt {
    long long n = 0;
    long long n_eff = 0;
    std::vector<long long> indices;  // the remaining k = 0 .. n-1, increasing
    double h_init = 1.0;
    double w_init = 1.0;
    double phi_init = 0.0;
    ParameterRef sc, h, w, phi, factor_h, factor_w;  // factor_h/factor_w: keys ">h" / ">w"
    double h_factor = 0.0;                // >h_factor; meaningful when factor_h is present
    double w_factor = 0.0;                // >w_factor; meaningful when factor_w is present
    std::vector<Modulation> modulations;  // in order of first appearance of their keys
};

// The view of one completed record (throws BlueprintError when it is not completed).
Belt make_belt_view(const Value& completed_belt);

// Reads a parameter key's value: "-h1" gives {"h1", -1}; an absent key gives an empty name.
ParameterRef get_parameter_ref(const Value& belt, std::string_view key);

// The parameter a belt names under a parameter type ("sc", "h", "w", "phi", ">h", ">w" or a
// modulation's prefix); empty when the belt names none.
ParameterRef get_belt_parameter(const Belt& belt, std::string_view type);

}  // namespace kv

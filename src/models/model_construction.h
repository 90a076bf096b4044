// The model construction form without its widgets: belt lines ("n = 4, sc = sc1, h_init = 0.0")
// written from and read back into belt records, the checks of a new belt, the info record built
// from the general fields, parameter bundles entered as texts, and the checks a model passes
// before it is saved as a custom model (each with the message the form shows).
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "models/blueprint.h"
#include "models/library.h"
#include "record/value.h"

namespace kv {

// Parameter names met while reading a model (for its variable_count).
struct ParameterNames {
    std::set<std::string> all;
    std::set<std::string> constrained;
};

// A belt record as one line: "key = value" pairs in record order joined by ", ", without
// quotes, numbers in their shortest form, erase as "(0, 3)".
std::string format_belt_line(const Value& belt);
// Reads a belt line back. Values of the parameter keys (ending in "h", "w", "phi", or "sc") are
// names and are recorded in `names`; any other value is an integer or a number when it reads
// whole as one ("1e-05" too), else text ("staggered").
Value read_belt(std::string_view line, ParameterNames& names);

// Colours of the messages the forms show.
inline constexpr std::string_view COLOUR_ERROR = "#ff0000";
inline constexpr std::string_view COLOUR_INFO = "#000000";
inline constexpr std::string_view COLOUR_WARNING = "#0088cc";

struct FormMessage {
    std::string text;
    std::string_view colour = COLOUR_ERROR;
    bool is_error() const { return !text.empty() && colour == COLOUR_ERROR; }
};

// Checks a belt read from the fields (n an integer, phi_init as entered, the uncommon entries
// typed) and settles phi_init: a number text becomes its value, "staggered" stays. Gives an
// error, the blue warning of a belt without scaling parameters, or nothing.
FormMessage check_new_belt(Value& belt);

// The general fields of the form.
struct GeneralFields {
    std::string name;
    std::string point_group;
    std::string axis;
    std::vector<std::string> parent_models;
    std::vector<std::string> tags;
    bool mol_exclusive = false;
    bool atom_centered = false;
    bool chiral = false;
    bool prolate = false;
    bool oblate = false;
};
// Writes the general fields into an info record (tags sorted with "#custom", empty point group
// and axis as "1", the three flags set or removed, shape_type from the two boxes).
void apply_general_fields(Value& info, const GeneralFields& fields);
// The general fields an info record shows.
GeneralFields get_general_fields(const std::string& name, const Value& info);

// A bundle entry as typed.
struct BundleEntry {
    std::string variable, min, init, max, parameter, function;
};
// Adds an entry to the info record's parameter_bundles and bundle_domains; returns the error
// message, or "" when taken.
std::string add_bundle_entry(Value& info, BundleEntry entry);
// The lines of the bundle list: "{variable} ({min} <= {init} <= {max}):" then
// "    {parameter} = {function}" per constrained parameter.
std::vector<std::string> format_bundle_lines(const Value& info);
// A blueprint from the form: name, info and belt lines; variable_count counted from the
// parameters met, bundle variables among them.
Blueprint read_full(const std::string& name, Value info,
                    const std::vector<std::string>& belt_lines);

// The checks of "save", in order, each with its message; on success the blueprint as saved
// (belts completed, "#custom" among the tags, the library invariants checked).
struct SaveResult {
    std::string error;
    Blueprint blueprint;
};
SaveResult check_model_for_save(Blueprint blueprint);

}  // namespace kv

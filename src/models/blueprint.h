// Blueprints: the record that defines a model polyhedron, read from and written to its literal
// text form (name, info map, tuple of belt maps), checked for structural faults with messages
// that name the model, belt and key, and read once into typed info for code that needs speed.
//
// The record stays a Value because it is open: reports and configuration files write it back
// exactly as stored (including the keys added by completion).
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "models/belt.h"
#include "record/ordered_map.h"
#include "record/value.h"

namespace kv {

struct Blueprint {
    std::string name;              // ">trigonal_prism"
    Value info = Value::map();     // the info record (dict_info)
    Value belts = Value::tuple();  // belt records, top to bottom
};

// (lower bound, upper bound, initial value) of a bundle variable.
struct BundleDomain {
    double lower = 0.0;
    double upper = 0.0;
    double init = 0.0;
};

// Typed copy of an info record; absent keys hold their defaults.
struct BlueprintInfo {
    std::vector<std::string> tags;
    std::vector<std::string> synonyms;
    std::string shape_type;  // "" when absent
    std::string point_group;
    std::string axis;
    long long variable_count = 1;
    bool atom_centered = false;
    bool mol_exclusive = false;
    long long n_assignments = 4;
    bool chiral = false;
    // bundle variable -> (constrained parameter -> expression text)
    OrderedMap<OrderedMap<std::string>> parameter_bundles;
    OrderedMap<BundleDomain> bundle_domains;
    OrderedMap<std::string> bundle_aux;  // auxiliary name -> expression text, evaluated in order
    std::vector<std::string> parent_models;
};

// The shape types a blueprint may declare.
inline constexpr std::array<std::string_view, 7> SHAPE_TYPES{
    "spherical", "regular", "planar", "planar*", "linear", "prolate", "oblate"};

// Reads the info record; throws BlueprintError for a value of the wrong kind, an unknown key,
// a missing always-present key (tags, point_group, axis, variable_count) or bundles whose
// variables lack a domain. `require_keys` false lets a bare record (the empty model) through.
BlueprintInfo read_blueprint_info(const Value& info, const std::string& where = "blueprint",
                                  bool require_keys = true);

// One flag of the info record (atom_centered, mol_exclusive, chiral), false when absent, without
// reading the rest; throws BlueprintError for a value that is not a flag.
bool read_info_flag(const Value& info, const std::string& key, const std::string& where);

// Structural check of a whole record (name, info, every belt); throws BlueprintError.
void check_blueprint(const Blueprint& blueprint);

// From the literal value (a tuple or sequence of three); checks the record.
Blueprint blueprint_from_value(const Value& record);
Blueprint blueprint_from_value(Value&& record);
// From one line of literal text; literal faults become BlueprintError too.
Blueprint parse_blueprint(std::string_view line);
// The literal value (name, info, belts) as a tuple.
Value blueprint_to_value(const Blueprint& blueprint);

// Vertex count: sum over belts of n minus the number of erased indices.
long long get_vertex_count(const Blueprint& blueprint);

// Typed info of a blueprint (checks it).
inline BlueprintInfo get_info(const Blueprint& blueprint) {
    return read_blueprint_info(blueprint.info, blueprint.name);
}

}  // namespace kv

/*
 * Holds the default run settings and reads single settings by key without throwing on a missing
 * key or an unsuitable kind. The typed readers go through get_value, which yields a none value for
 * an absent key, and then fall back to false, 0 or empty text.
 */
#include "record/settings.h"

#include <cmath>

namespace kv {

const Value& DICT_INPUT_DEFAULT() {
    // Built on the first call and shared afterwards; callers that want to change settings work on
    // a copy. Value::set appends new keys, so the order of these lines is the order of the record.
    static const Value dict = [] {
        Value d = Value::map();
        d.set("input_dir", "");
        d.set("input_file_names", Value::seq());
        d.set("central_atom_criteria", Value::map());
        d.set("ligand_atom_criteria", Value::map());
        d.set("molecule_atom_criteria", Value::map());
        d.set("central_coordinates", Value::map());
        d.set("ligand_coordinates", Value::map());
        d.set("molecule_coordinates", Value::map());
        d.set("model_criteria", Value::map());
        d.set("carving_instructions", Value::seq());
        d.set("set_ignored_arrangements", Value::set());
        d.set("set_ignored_blueprints", Value::set());
        d.set("d_min", 0.5);
        d.set("d_max", 3.5);
        d.set("cn_max", 60);
        d.set("coordination_spheres", Value::tuple());
        d.set("coordination_spheres_step", 0.2);
        d.set("canvas_mode", false);
        d.set("custom_axis", Value::tuple({0.0, 0.0, 0.0}));
        d.set("custom_axis_optimizable", false);
        // NaN compares equal to NaN in Value's operator==, so an untouched record still equals the
        // default.
        d.set("°f_max", NAN);
        d.set("fit_includes_central_atoms", false);
        d.set("fit_excludes_embedded_ligands", true);
        d.set("fit_voronoi", false);
        d.set("use_gap_method", false);
        d.set("use_voronoi_method", false);
        d.set("molecules_are_nuclei", false);
        d.set("min_solid_angle_voronoi", 0.0);
        d.set("delta_max", 100.0);
        d.set("variable_tax", 1.5);
        d.set("skip_redundant_models", true);
        d.set("output_general", true);
        d.set("output_atom_specific", false);
        d.set("output_minicart", true);
        d.set("output_minifract", false);
        d.set("output_tables", true);
        d.set("output_log", true);
        d.set("output_only_best_model", false);
        d.set("overwrite_output", true);
        d.set("automatic_output", false);
        d.set("show_comments", true);
        d.set("fit_metric", "delta");
        d.set("point_group_notation", "hm");
        return d;
    }();
    return dict;
}

// The reference points into dict_input or to the shared none value, so it must not outlive
// dict_input or a change to it. The is_map test comes first because find throws on other kinds.
const Value& get_value(const Value& dict_input, std::string_view key) {
    static const Value none;
    const Value* v = dict_input.is_map() ? dict_input.find(Value(key)) : nullptr;
    return v ? *v : none;
}

// Works by truthiness, not by kind: a non-empty text reads as true, even 'False'.
bool get_flag(const Value& dict_input, std::string_view key) {
    return get_value(dict_input, key).truthy();
}

double get_number(const Value& dict_input, std::string_view key) {
    const Value& v = get_value(dict_input, key);
    return v.is_numeric() ? v.as_number() : 0.0;
}

// Fractions are cut toward zero, 3.9 to 3 and -3.9 to -3, where as_int would throw. NaN and
// infinity give 0.
long long get_integer(const Value& dict_input, std::string_view key) {
    const Value& v = get_value(dict_input, key);
    if (v.is_int()) return v.as_int();
    if (v.is_number() && std::isfinite(v.as_number())) return static_cast<long long>(v.as_number());
    return 0;
}

std::string get_text(const Value& dict_input, std::string_view key) {
    const Value& v = get_value(dict_input, key);
    return v.is_text() ? v.as_text() : std::string();
}

}  // namespace kv

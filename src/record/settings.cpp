/*
 * Holds the default run settings and checks values before they enter a record. conform_setting
 * looks a key up in SETTING_RULES and hands the value to conform, which returns it in its stored
 * form or gives a reason for refusing it. That check sees one value at a time, so contradictions
 * between two settings are found by check_setting_pairs on a whole record. The readers go through
 * get_value and throw nothing for a missing key or a value of another kind: they fall back to
 * false, 0 or an empty text.
 */
#include "record/settings.h"

#include <cmath>

namespace kv {

// Built once, on the first call, by the lambda; later calls return the same constant object.
// Value::set appends each new key, so the order of the calls below is the order in which the
// record is walked and written out. A key added here also needs a row in SETTING_RULES, because
// conform_setting accepts a key without a row unchecked.
const Value& DICT_INPUT_DEFAULT() {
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
        // Not a number stands for "no limit" here. The DegreesOfFreedom rule accepts it beside
        // whole numbers from 1, while get_integer would turn it into 0, so a reader has to test
        // for it before asking for an integer.
        d.set("°f_max", NAN);
        d.set("fit_includes_central_atoms", false);
        d.set("fit_excludes_embedded_ligands", true);
        d.set("fit_voronoi", false);
        d.set("use_gap_method", false);
        d.set("use_voronoi_method", false);
        d.set("molecules_are_nuclei", false);
        d.set("min_solid_angle_voronoi", 0.0);
        // Written with a decimal point to match the form conform gives this key: its Ceiling rule
        // returns a floating number even when an integer was entered.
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

namespace {

// What a key of the record accepts.
enum class Rule {
    Text,
    TextList,        // sequence or tuple of texts, kept as a sequence
    TextCollection,  // sequence, tuple or set of texts, kept as given
    AnyCollection,   // sequence, tuple or set of anything (arrangements)
    Schemes,         // sequence or tuple of scheme names or records
    Criteria,        // {gate: {qualifier: radius}}
    DummyMap,        // {(x, y, z): radius}
    Flag,
    Number,            // finite, at least `minimum`
    Ceiling,           // not a number is refused, infinity allowed, at least `minimum`
    Integer,           // at least `minimum`
    DegreesOfFreedom,  // an integer of at least 1, or not a number (no limit)
    Spheres,           // tuple of integers of at least 1
    Axis,              // three finite numbers, kept as a tuple
    Choice,
};

// One row of the rule table. `minimum` is read by the Number, Ceiling and Integer rules, `choices`
// by Choice alone; the other rules carry their limits in their own code.
struct SettingRule {
    std::string_view key;
    Rule rule;
    double minimum = 0.0;
    // The two permitted texts of a Choice row. They follow `minimum` in the aggregate, which is
    // why the Choice rows spell out 0.0 before their texts.
    std::string_view choices[2] = {};
};

// Searched from the top by conform_setting, first match wins. The rows follow the key order of
// DICT_INPUT_DEFAULT, which makes it easy to see that each default key has its rule.
constexpr SettingRule SETTING_RULES[] = {
    {"input_dir", Rule::Text},
    {"input_file_names", Rule::TextList},
    {"central_atom_criteria", Rule::Criteria},
    {"ligand_atom_criteria", Rule::Criteria},
    {"molecule_atom_criteria", Rule::Criteria},
    {"central_coordinates", Rule::DummyMap},
    {"ligand_coordinates", Rule::DummyMap},
    {"molecule_coordinates", Rule::DummyMap},
    {"model_criteria", Rule::Criteria},
    {"carving_instructions", Rule::Schemes},
    {"set_ignored_arrangements", Rule::AnyCollection},
    {"set_ignored_blueprints", Rule::TextCollection},
    {"d_min", Rule::Number},
    {"d_max", Rule::Number},
    {"cn_max", Rule::Integer},
    {"coordination_spheres", Rule::Spheres},
    {"coordination_spheres_step", Rule::Number},
    {"canvas_mode", Rule::Flag},
    {"custom_axis", Rule::Axis},
    {"custom_axis_optimizable", Rule::Flag},
    {"°f_max", Rule::DegreesOfFreedom},
    {"fit_includes_central_atoms", Rule::Flag},
    {"fit_excludes_embedded_ligands", Rule::Flag},
    {"fit_voronoi", Rule::Flag},
    {"use_gap_method", Rule::Flag},
    {"use_voronoi_method", Rule::Flag},
    {"molecules_are_nuclei", Rule::Flag},
    {"min_solid_angle_voronoi", Rule::Number},
    {"delta_max", Rule::Ceiling},
    {"variable_tax", Rule::Number},
    {"skip_redundant_models", Rule::Flag},
    {"output_general", Rule::Flag},
    {"output_atom_specific", Rule::Flag},
    {"output_minicart", Rule::Flag},
    {"output_minifract", Rule::Flag},
    {"output_tables", Rule::Flag},
    {"output_log", Rule::Flag},
    {"output_only_best_model", Rule::Flag},
    {"overwrite_output", Rule::Flag},
    {"automatic_output", Rule::Flag},
    {"show_comments", Rule::Flag},
    {"fit_metric", Rule::Choice, 0.0, {"delta", "csm"}},
    {"point_group_notation", Rule::Choice, 0.0, {"hm", "sch"}},
};

// Needs a sequence, tuple or set, since items() throws for other kinds; callers test the kind
// first. An empty collection passes.
bool all_texts(const Value& v) {
    for (const Value& item : v.items())
        if (!item.is_text()) return false;
    return true;
}

bool is_list(const Value& v) {
    return v.is_seq() || v.is_tuple();
}

// A radius of a criteria record or a dummy atom: not a number (none given) or at least 0.
bool is_radius(const Value& v) {
    // The is_numeric test has to come first because as_number throws on other kinds. Not a number
    // passes through the first branch; infinity and negative radii fail both.
    return v.is_numeric() &&
           (std::isnan(v.as_number()) || (std::isfinite(v.as_number()) && v.as_number() >= 0.0));
}

bool is_finite_number(const Value& v) {
    return v.is_numeric() && std::isfinite(v.as_number());
}

// Accepts, for example, {'or': {'Fe': nan}, 'not': {'O': 2.3}}. It refuses {'xor': {}} for its
// gate and {'or': {'Fe': -1}} for its radius. A map without gates, or a gate without qualifiers,
// passes, which the empty default records depend on.
bool is_criteria(const Value& v) {
    if (!v.is_map()) return false;
    for (const auto& [gate, qualifiers] : v.entries()) {
        if (!gate.is_text() || !qualifiers.is_map()) return false;
        const std::string& g = gate.as_text();
        if (g != "and" && g != "or" && g != "not") return false;
        // A qualifier is a single text or a tuple made up of texts. The tuple test guards
        // all_texts, which would throw on a number used as a key.
        for (const auto& [qualifier, radius] : qualifiers.entries())
            if (!(qualifier.is_text() || (qualifier.is_tuple() && all_texts(qualifier))) ||
                !is_radius(radius))
                return false;
    }
    return true;
}

// Keys must be tuples of exactly three finite numbers, so {(0.5, 0, 0): nan} passes and a sequence
// as key does not. The map is judged only; conform returns it with its coordinates unchanged.
bool is_dummy_map(const Value& v) {
    if (!v.is_map()) return false;
    for (const auto& [point, radius] : v.entries()) {
        if (!point.is_tuple() || point.items().size() != 3 || !is_radius(radius)) return false;
        for (const Value& x : point.items())
            if (!is_finite_number(x)) return false;
    }
    return true;
}

std::string at_least(double minimum) {
    return minimum == 0.0 ? "0" : "1";
}

// Each case either returns the accepted value or fills `reason` and breaks to the nullopt at the
// end. `reason` is left untouched on success, so callers must judge by the returned optional and
// not by whether the text is empty. The reasons are phrased to follow a key name, as in "d_min
// takes a finite number of at least 0".
std::optional<Value> conform(const SettingRule& r, const Value& v, std::string& reason) {
    switch (r.rule) {
        case Rule::Text:
            if (v.is_text()) return v;
            reason = "takes a text";
            break;
        case Rule::TextList:
            // A tuple is rebuilt as a sequence, so later stages meet one kind whichever way the
            // list was written.
            if (is_list(v) && all_texts(v)) return Value::seq(v.items());
            reason = "takes a list of texts";
            break;
        case Rule::TextCollection:
            if (v.is_collection() && all_texts(v)) return v;
            reason = "takes a set of texts";
            break;
        case Rule::AnyCollection:
            if (v.is_collection()) return v;
            reason = "takes a set";
            break;
        case Rule::Schemes:
            if (is_list(v)) {
                bool ok = true;
                // Only the kind of each item is tested. Whether a name belongs to a known scheme,
                // or a record has the needed keys, is not decided here.
                for (const Value& item : v.items()) ok = ok && (item.is_text() || item.is_map());
                if (ok) return Value::seq(v.items());
            }
            reason = "takes a list of carving scheme names or records";
            break;
        case Rule::Criteria:
            if (is_criteria(v)) return v;
            reason =
                "takes a criteria record {gate: {qualifier: radius}} with the gates 'and', "
                "'or', 'not' and radii of at least 0 (or nan)";
            break;
        case Rule::DummyMap:
            if (is_dummy_map(v)) return v;
            reason =
                "takes a dummy-atom map {(x, y, z): radius} of three finite fractional "
                "coordinates and a radius of at least 0 (or nan)";
            break;
        case Rule::Flag:
            if (v.is_flag()) return v;
            reason = "takes True or False";
            break;
        case Rule::Number:
            // An entered integer is stored as a floating number, so 3 becomes 3.0 and the setting
            // keeps one kind.
            if (is_finite_number(v) && v.as_number() >= r.minimum) return Value(v.as_number());
            reason = "takes a finite number of at least " + at_least(r.minimum);
            break;
        case Rule::Ceiling:
            // No separate test for not a number is needed: it compares false with the minimum and
            // is refused, while infinity compares true and is kept.
            if (v.is_numeric() && v.as_number() >= r.minimum) return Value(v.as_number());
            reason = "takes a number of at least " + at_least(r.minimum) + " (inf for no limit)";
            break;
        case Rule::Integer:
            if (v.is_int() && static_cast<double>(v.as_int()) >= r.minimum) return v;
            reason = "takes a whole number of at least " + at_least(r.minimum);
            break;
        case Rule::DegreesOfFreedom:
            if ((v.is_int() && v.as_int() >= 1) || (v.is_number() && std::isnan(v.as_number())))
                return v;
            reason = "takes a whole number of at least 1, or nan for no limit";
            break;
        case Rule::Spheres:
            if (is_list(v)) {
                bool ok = true;
                // The && chain stops calling as_int once an item has failed, so an item of another
                // kind leads to a refusal instead of an exception. An empty list passes, as the
                // default does; order and repeats are not examined.
                for (const Value& item : v.items()) ok = ok && item.is_int() && item.as_int() >= 1;
                if (ok) return Value::tuple(v.items());
            }
            reason = "takes a tuple of whole numbers of at least 1, such as (1, 2)";
            break;
        case Rule::Axis:
            if (is_list(v) && v.items().size() == 3) {
                Value::Items axis;
                // Unfit items are left out, so the size test below doubles as the validity test:
                // (0, nan, 1) collects two numbers and is refused, while (0, 0, 1) becomes (0.0,
                // 0.0, 1.0).
                for (const Value& x : v.items())
                    if (is_finite_number(x)) axis.push_back(Value(x.as_number()));
                if (axis.size() == 3) return Value::tuple(std::move(axis));
            }
            reason = "takes three finite numbers, such as (0.0, 0.0, 1.0)";
            break;
        case Rule::Choice:
            if (v.is_text() && (v.as_text() == r.choices[0] || v.as_text() == r.choices[1]))
                return v;
            reason =
                "takes '" + std::string(r.choices[0]) + "' or '" + std::string(r.choices[1]) + "'";
            break;
    }
    return std::nullopt;
}

}  // namespace

// A key without a rule comes back unchanged and leaves `reason` alone, which keeps the record open
// for additional keys.
std::optional<Value> conform_setting(std::string_view key, const Value& value,
                                     std::string& reason) {
    for (const SettingRule& r : SETTING_RULES)
        if (r.key == key) return conform(r, value, reason);
    return value;
}

// Equal distances are allowed. If either key is missing or not numeric nothing is reported, and a
// distance that is not a number never compares as larger, so kinds and ranges have to be checked
// by conform_setting beforehand.
std::string check_setting_pairs(const Value& dict_input) {
    const Value& d_min = get_value(dict_input, "d_min");
    const Value& d_max = get_value(dict_input, "d_max");
    if (d_min.is_numeric() && d_max.is_numeric() && d_min.as_number() > d_max.as_number())
        return "d_min " + to_text(d_min) + " is larger than d_max " + to_text(d_max);
    return "";
}

// Returns a reference into the record, or to one shared empty value when the key is absent or
// dict_input is not a map. A reference into the record is valid only while the record lives and
// that entry stays in place, so do not call this on a temporary record and keep the result.
const Value& get_value(const Value& dict_input, std::string_view key) {
    static const Value none;
    const Value* v = dict_input.is_map() ? dict_input.find(Value(key)) : nullptr;
    return v ? *v : none;
}

// Follows truthy, so values of other kinds count too: a non-empty text is true, even the text
// "False".
bool get_flag(const Value& dict_input, std::string_view key) {
    return get_value(dict_input, key).truthy();
}

double get_number(const Value& dict_input, std::string_view key) {
    const Value& v = get_value(dict_input, key);
    return v.is_numeric() ? v.as_number() : 0.0;
}

// A floating value is cut toward zero, so 3.7 gives 3 and -3.7 gives -3. Infinity and not a number
// give 0, because converting them to an integer is undefined.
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

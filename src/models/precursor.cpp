/*
 * Computes the geometry and starting values of a model from its belt records. The constructor
 * checks and completes the records, then derives belt views, factors, constrained parameters,
 * prototype vertices, turn angles and parameter values, each step reading what earlier ones
 * stored, so their order matters. The vectors run parallel: index b means the same belt in
 * records, belts, belt_factors and prototype, and within a belt, factors and vertices both follow
 * belt.indices. get_degenerate_versions builds further precursors from altered copies of the
 * completed records when ambiguity is above 1.
 */
#include "models/precursor.h"

#include <algorithm>
#include <cmath>
#include <set>

namespace kv {

namespace {

// Keys of a completed record that carry a parameter name, in record order.
std::vector<std::string> get_named_keys(const Value& belt) {
    // Asks for a text value as well as a parameter key, so entries holding numbers are left out.
    std::vector<std::string> keys;
    for (const auto& [k, v] : belt.entries())
        if (v.is_text() && is_parameter_key(k.as_text())) keys.push_back(k.as_text());
    return keys;
}

// A value that is present but not numeric gives the fallback as well.
double get_number(const Value& belt, const std::string& key, double fallback = 0.0) {
    const Value* v = belt.find(key);
    return (v && v->is_numeric()) ? v->as_number() : fallback;
}

// off is added to the vertex index, so it counts in vertex steps. With n = 6, frq = 3 and off = 0
// the phase grows by pi per vertex, and its cosine alternates between 1 and -1.
double get_phase(long long k, double off, double frq, long long n) {
    return 2.0 * PI * (static_cast<double>(k) + off) * frq / static_cast<double>(n);
}

// Gives, for each named parameter but "sc", one factor per vertex: how much the coordinate moves
// when the parameter grows by one. A minus in front of the name flips the whole row.
OrderedMap<std::vector<double>> compute_belt_factors(const Value& record, const Belt& belt) {
    OrderedMap<std::vector<double>> factors;
    for (const std::string& key : get_named_keys(record)) {
        if (key == "sc") continue;
        const double s = get_parameter_ref(record, key).sign;
        std::vector<double> f;
        f.reserve(belt.indices.size());
        const auto mk = parse_modulation_key(key);
        const double off = mk ? get_number(record, mk->prefix + "_off") : 0.0;
        const double frq = mk ? get_number(record, mk->prefix + "_frq") : 0.0;
        for (long long k : belt.indices) {
            if (mk) {
                const double phase = get_phase(k, off, frq, belt.n);
                // Sine for the turn and cosine for width and height must match
                // compute_prototype_belt, or the factors would not describe the prototype's own
                // modulation.
                f.push_back(
                    s * (mk->coordinate == Coordinate::Turn ? std::sin(phase) : std::cos(phase)));
            } else if (key == ">h") {
                f.push_back(s * belt.h_factor);
            } else if (key == ">w") {
                f.push_back(s * belt.w_factor);
            } else {
                f.push_back(s);
            }
        }
        factors[key] = std::move(f);
    }
    return factors;
}

// A fixed modulation amplitude of a belt with its frequency and offset.
struct FixedModulation {
    Coordinate coordinate;
    double amplitude;
    double off;
    double frq;
};

// Works in cylindrical coordinates: the even spacing around the axis plus phi_init, then the
// modulations, then the change to x, y and z. With n = 4, w_init = 1 and phi_init and h_init at 0,
// vertex 1 lands at (0, 1, 0).
std::vector<Vec> compute_prototype_belt(const Value& record, const Belt& belt) {
    // The amplitudes in record order, read once for all vertices.
    std::vector<FixedModulation> fixed;
    for (const auto& [key, value] : record.entries()) {
        const auto mk = parse_modulation_key(key.as_text());
        // Just the fixed amplitudes shape the prototype; their offset and frequency come from the
        // sibling keys with the same prefix.
        if (!mk || mk->suffix != "_init") continue;
        fixed.push_back({mk->coordinate, value.as_number(), get_number(record, mk->prefix + "_off"),
                         get_number(record, mk->prefix + "_frq")});
    }
    std::vector<Vec> vertices;
    vertices.reserve(belt.indices.size());
    for (long long k : belt.indices) {
        double phi =
            belt.phi_init + 2.0 * PI * static_cast<double>(k) / static_cast<double>(belt.n);
        double w = belt.w_init;
        double h = belt.h_init;
        for (const FixedModulation& m : fixed) {
            const double phase = get_phase(k, m.off, m.frq, belt.n);
            switch (m.coordinate) {
                // Turn uses the sine and the others the cosine. With n = 6, frq = 3 and off = 0.5
                // the phases are pi/2, 3pi/2 and so on, so the turn alternates at full strength
                // while width and height stay practically still; with off = 0 it is the other way
                // round.
                case Coordinate::Turn:
                    phi += m.amplitude * std::sin(phase);
                    break;
                case Coordinate::Width:
                    w += m.amplitude * std::cos(phase);
                    break;
                case Coordinate::Height:
                    h += m.amplitude * std::cos(phase);
                    break;
            }
        }
        vertices.push_back({w * std::cos(phi), w * std::sin(phi), h});
    }
    return vertices;
}

// Measures the angles about the z axis, with the heights set to zero so that they play no part.
// The reference is the direction of the first vertex, or the x axis when w_init is zero.
std::vector<double> compute_turn_angles(const std::vector<Vec>& vertices, double w_init) {
    static constexpr Vec Z{0.0, 0.0, 1.0};
    Vec reference{1.0, 0.0, 0.0};
    if (w_init != 0.0 && !vertices.empty()) {
        const Vec first{vertices[0][0], vertices[0][1], 0.0};
        // A first vertex on the axis has no direction to normalise, so the x axis stays the
        // reference.
        if (get_squared_length(first) > 0.0) reference = unit(first);
    }
    std::vector<double> angles;
    for (const Vec& v : vertices)
        angles.push_back(get_dihedral_angle({v[0], v[1], 0.0}, reference, Z));
    return angles;
}

bool is_constrained(const OrderedMap<std::vector<std::string>>& types, const std::string& name) {
    return types.contains(name);
}

// Does the belt carry `name` under `type`? The width family takes the name only as written.
int get_carrying_sign(const Value& record, const std::string& type, const std::string& name) {
    const Value* v = record.find(type);
    if (!v || !v->is_text()) return 0;
    // 1 means carried as written, -1 carried with a minus, 0 not carried: a belt with "-h1" under
    // "h" gives -1 for "h1".
    if (v->as_text() == name) return 1;
    if (!type.ends_with("w") && v->as_text() == "-" + name) return -1;
    return 0;
}

// A parameter without any weight thus starts at 0.0 instead of NaN.
double safe_ratio(double num, double den) {
    return den == 0.0 ? 0.0 : num / den;
}

}  // namespace

// Searches the types in order and returns the first match, or null. The pointer leads into
// dict_parameters and is not a copy.
const double* find_parameter_value(const OrderedMap<OrderedMap<double>>& dict_parameters,
                                   std::string_view name) {
    for (const auto& [type, values] : dict_parameters)
        if (const double* v = values.find(name)) return v;
    return nullptr;
}

namespace {

// Holds references, so it must not outlive the vectors it was made from, and these must be filled
// before it is used.
struct Preparation {
    const Value& records;
    const std::vector<Belt>& belts;
    const std::vector<OrderedMap<std::vector<double>>>& factors;
    const std::vector<std::vector<Vec>>& prototype;
};

// Estimates the starting value of a parameter by reading it off the prototype across the belts
// that carry it. values holds what was evaluated before this call.
double evaluate_parameter(const Preparation& p, const std::string& type, const std::string& name,
                          const OrderedMap<OrderedMap<double>>& values) {
    const auto& records = p.records.items();
    if (type == "sc") {
        double sum = 0.0;
        size_t count = 0;
        for (size_t b = 0; b < records.size(); ++b) {
            const ParameterRef sc = get_parameter_ref(records[b], "sc");
            if (sc.sign != 1 || sc.name != name) continue;
            // The scale is the mean distance from the origin over the vertices, not over the
            // belts: four at 1.0 and two at 0.7 give 5.4 / 6 = 0.9.
            for (const Vec& v : p.prototype[b]) sum += get_length(v);
            count += p.prototype[b].size();
        }
        return count ? sum / static_cast<double>(count) : 0.0;
    }
    const bool factor_type = type == ">h" || type == ">w";
    if (type.ends_with("phi")) {
        double num = 0.0, den = 0.0;
        const std::string init_key = type == "phi" ? "phi_init" : type + "_init";
        for (size_t b = 0; b < records.size(); ++b) {
            const int d = get_carrying_sign(records[b], type, name);
            if (d == 0) continue;
            const double n = static_cast<double>(p.belts[b].n);
            // A mean weighted by n, with the sign undone. "phi1" at 0.2 with n = 4 and "-phi1" at
            // -0.5 with n = 2 give (0.8 + 1.0) / 6 = 0.3.
            num += n * get_number(records[b], init_key) * d;
            den += n;
        }
        return safe_ratio(num, den);
    }
    const bool height = type.ends_with("h");
    double num = 0.0, den = 0.0;
    for (size_t b = 0; b < records.size(); ++b) {
        if (get_carrying_sign(records[b], type, name) == 0) continue;
        const std::vector<double>& c = p.factors[b].at(type);
        double own = 0.0;
        // For ">h" and ">w" the part already explained by the belt's own "h" or "w" parameter is
        // taken off first. That parameter must have been evaluated earlier; if its value is not
        // found, as for a constrained one, own stays 0.
        if (factor_type) {
            const ParameterRef ref = get_parameter_ref(records[b], height ? "h" : "w");
            if (ref.present())
                if (const double* v = find_parameter_value(values, ref.name)) own = ref.sign * *v;
        }
        for (size_t i = 0; i < c.size(); ++i) {
            const Vec& v = p.prototype[b][i];
            // The width is a distance from the axis and so never negative.
            const double coordinate = height ? v[2] : std::hypot(v[0], v[1]);
            if (factor_type) {
                // The sign alone goes in here, as the size of the factor is in the denominator:
                // height 0.7, own 0.2 and factor 0.5 give 0.5 / 0.5 = 1.0.
                num += (coordinate - own) * (c[i] > 0.0 ? 1.0 : -1.0);
            } else {
                // Multiplying by the factor undoes signs and filters out a constant base. Heights
                // alternating between 0.6 and 0.4 with factors 1 and -1 over six vertices give
                // (1.8 - 1.2) / 6 = 0.1, whatever h_init is.
                num += coordinate * c[i];
            }
            den += std::fabs(c[i]);
        }
    }
    return safe_ratio(num, den);
}

int count_erased(const Value& belt) {
    const Value* erase = belt.find("erase");
    return erase ? static_cast<int>(erase->items().size()) : 0;
}

bool belts_mirror(const Value& a, const Value& b) {
    if (a.at("n").as_int() != b.at("n").as_int()) return false;
    if (count_erased(a) != count_erased(b)) return false;
    // Compares sizes without signs, so h_init of 0.5 and -0.5 match, with a tolerance of 0.001.
    for (const char* key : {"h_init", "w_init", "~h_init", "~w_init", "~phi_init"})
        if (std::fabs(std::fabs(get_number(a, key)) - std::fabs(get_number(b, key))) > 0.001)
            return false;
    // Asks whether both belts have the same kinds of parameter; their names are not compared.
    for (const char* key : {"h", "w", "phi", "~h", "~w", "~phi", "sc", ">h", ">w"})
        if (a.contains(key) != b.contains(key)) return false;
    return true;
}

int compute_perspectives(const Value& records) {
    const auto& r = records.items();
    // Pairs the first belt with the last, the second with the last but one, and so on, so the
    // order of belts in the record matters. A middle belt has no partner and is not compared.
    for (size_t i = 0; i < r.size() / 2; ++i)
        if (!belts_mirror(r[i], r[r.size() - 1 - i])) return 2;
    return 1;
}

// Gives the number of versions get_degenerate_versions will make. The order of the tests decides:
// a model of single-vertex belts gets 1 even when chiral, and a chiral one gets 2 whatever its
// modulations.
int compute_ambiguity(const Value& records, bool chiral) {
    const auto& r = records.items();
    const bool all_single =
        std::all_of(r.begin(), r.end(), [](const Value& b) { return b.at("n").as_int() == 1; });
    if (r.empty() || all_single) return 1;
    if (chiral) return 2;
    std::set<long long> wide_sizes;
    for (const Value& b : r)
        if (get_number(b, "w_init") != 0.0) wide_sizes.insert(b.at("n").as_int());
    // Belts off the axis with differing vertex counts settle it at 1.
    if (wide_sizes.size() > 1) return 1;
    int ambiguity = 1;
    for (const Value& b : r) {
        const long long n = b.at("n").as_int();
        for (const std::string key : {"~phi", "~w", "~h"}) {
            if (!b.contains(key)) continue;
            const double f = get_number(b, key + "_frq", 2.0);
            if (f == 0.0) continue;
            // n / f is the number of vertices in one period of the modulation. For n = 12 and f =
            // 3 it is 4; for n = 6 and f = 3 it is 2, which does not count. The largest one found
            // wins, and the zero test above guards the division.
            const int q = static_cast<int>(static_cast<double>(n) / f);
            if (q > 2 && q > ambiguity) ambiguity = q;
        }
    }
    return ambiguity;
}

// Reflects the model by negating angles in a copy of the records. Negated offsets flip the sines
// of the turn but leave the cosines of width and height alone, once vertex k is matched with -k.
Value make_mirrored_records(const Value& records) {
    Value out = records;
    for (Value& belt : out.items()) {
        const long long n = belt.at("n").as_int();
        for (auto& [k, v] : belt.entries()) {
            const std::string& key = k.as_text();
            if (key == "phi_init" || key.ends_with("_off")) {
                v = Value(-v.as_number());
            } else if (key == "erase") {
                // Vertex i changes places with n - i, and the remainder keeps 0 at 0: for n = 6, 2
                // becomes 4.
                for (Value& i : v.items()) i = Value((n - i.as_int()) % n);
            }
        }
    }
    return out;
}

// Moves the modulations along by shift vertices while the vertices' base positions stay. With n =
// 12 and frq = 3, a shift of 4 adds a full 2 pi to the phase, so 0 to 3 are the distinct ones.
Value make_shifted_records(const Value& records, int shift) {
    Value out = records;
    for (Value& belt : out.items())
        for (auto& [k, v] : belt.entries())
            if (k.as_text().ends_with("_off")) v = Value(v.as_number() + shift);
    return out;
}

}  // namespace

// Works on copies of the fields and afterwards hands the completed belts back to the caller's
// blueprint; its info is left unchanged.
ModelPrecursor::ModelPrecursor(Blueprint& blueprint)
    : ModelPrecursor(blueprint.name, blueprint.info, blueprint.belts) {
    blueprint.belts = belt_dicts;
}

ModelPrecursor::ModelPrecursor(std::string model_name, Value info_record, Value belt_records)
    : name(std::move(model_name)),
      dict_info(std::move(info_record)),
      belt_dicts(std::move(belt_records)) {
    info = read_blueprint_info(dict_info, name, false);
    if (!belt_dicts.is_collection())
        throw BlueprintError(name + ": the belts must be a sequence of belt records");
    size_t index = 0;
    // The records are checked before completion, so a bad one throws with its belt number, counted
    // from 1, and no precursor comes into being.
    for (const Value& record : belt_dicts.items())
        check_belt_record(record, name + ", belt " + std::to_string(++index));
    dict_bundles = info.parameter_bundles;

    // 1. completion, and the typed view of the completed records
    complete_belt_records(belt_dicts);
    // A reference into belt_dicts, taken after completion, so the steps below see the completed
    // records.
    const auto& records = belt_dicts.items();
    for (const Value& record : records) belts.push_back(make_belt_view(record));

    // 2. belt factors
    for (size_t b = 0; b < records.size(); ++b)
        belt_factors.push_back(compute_belt_factors(records[b], belts[b]));

    // 3. constrained parameters
    for (const auto& [variable, parameters] : dict_bundles) {
        for (const Value& record : records) {
            for (const std::string& key : get_named_keys(record)) {
                const std::string& param = record.at(key).as_text();
                const std::string* expression = parameters.find(param);
                // Just the plain spelling is registered; a name written with a minus is passed
                // over here.
                if (param.starts_with("-") || !expression) continue;
                dict_constrained_parameters[key][param] = *expression;
                auto& keys = dict_constrained_param_types[param];
                if (std::find(keys.begin(), keys.end(), key) == keys.end()) keys.push_back(key);
            }
        }
    }

    // 4. prototype and 5. turn angles
    for (size_t b = 0; b < records.size(); ++b) {
        prototype.push_back(compute_prototype_belt(records[b], belts[b]));
        dihedral_angles.push_back(compute_turn_angles(prototype[b], belts[b].w_init));
    }

    // 6. initial parameter values
    for (const std::string_view type : BASE_PARAMETER_TYPES) dict_parameters[type];
    std::vector<std::pair<std::string, std::string>> collected;  // (type, name)
    for (const Value& record : records) {
        for (const std::string& key : get_named_keys(record)) {
            // The sign is stripped, so "h1" and "-h1" are collected once, under the type where the
            // name first appears. Constrained names are left out, as they get their values from a
            // bundle variable.
            std::string param = get_parameter_ref(record, key).name;
            const bool seen = std::any_of(collected.begin(), collected.end(),
                                          [&](const auto& c) { return c.second == param; });
            if (!seen && !is_constrained(dict_constrained_param_types, param))
                collected.emplace_back(key, std::move(param));
        }
    }
    const Preparation prep{belt_dicts, belts, belt_factors, prototype};
    for (const auto& [type, param] : collected) {
        const double value = evaluate_parameter(prep, type, param, dict_parameters);
        // Stored at once because evaluate_parameter looks up earlier results for ">h" and ">w";
        // the order of collection is therefore the order of evaluation.
        dict_parameters[type][param] = value;
    }
    OrderedMap<double>& bundle_values = dict_parameters["b"];
    bundle_values = {};
    // Bundle variables are not measured on the prototype but start at their init, so each needs an
    // entry in bundle_domains.
    for (const auto& [variable, parameters] : dict_bundles)
        bundle_values[variable] = info.bundle_domains.at(variable).init;

    // 7. perspectives and 8. ambiguity
    n_required_perspectives = compute_perspectives(belt_dicts);
    ambiguity = compute_ambiguity(belt_dicts, info.chiral);
}

// With ambiguity 1 the precursor stands for itself. Otherwise the versions are built on the first
// call and kept, and the pointers lead into that stored vector, so they are not to be used once it
// is gone.
std::vector<const ModelPrecursor*> ModelPrecursor::get_degenerate_versions() const {
    if (ambiguity == 1) return {this};
    if (!degenerate_versions) {
        auto versions = std::make_shared<std::vector<ModelPrecursor>>();
        if (info.chiral) {
            versions->emplace_back(name + "[dextro]", dict_info, belt_dicts);
            versions->emplace_back(name + "[laevo]", dict_info, make_mirrored_records(belt_dicts));
        } else {
            // Version j has its offsets raised by j, starting with an unshifted one, which makes
            // ambiguity versions in all.
            for (int j = 0; j < ambiguity; ++j)
                versions->emplace_back(name, dict_info, make_shifted_records(belt_dicts, j));
        }
        // Stored after the last version is built, so a throw on the way leaves nothing half-filled
        // behind.
        degenerate_versions = std::move(versions);
    }
    std::vector<const ModelPrecursor*> out;
    for (const ModelPrecursor& v : *degenerate_versions) out.push_back(&v);
    return out;
}

// A model without belts, built on the first call and shared from then on; its perspectives and
// ambiguity both come out as 1.
const ModelPrecursor& ZERO_PRECURSOR() {
    static const ModelPrecursor zero(">", Value::map({{Value("tags"), Value::tuple()}}),
                                     Value::tuple());
    return zero;
}

}  // namespace kv

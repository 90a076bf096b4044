/*
 * Validates belt records held as generic Values, fills in their defaults and turns them into typed
 * Belt structs. A record passes check_belt_record first, then complete_belt_records, then
 * make_belt_view, because the later steps read n and the erase indices without testing them again.
 * The grammar of tilde keys lives in parse_modulation_key, which checking, completion and the view
 * share. The record itself is the only state handed from step to step.
 */
#include "models/belt.h"

#include <algorithm>
#include <cmath>

#include "geometry/vec.h"

namespace kv {

namespace {

struct ModulationDefaults {
    double off;
    long long frq;
    double init;
};

// Defaults shared by every modulation of a coordinate, whatever its number of tildes.
ModulationDefaults get_modulation_defaults(Coordinate c) {
    switch (c) {
        case Coordinate::Height:
            return {0.0, 2, 0.0};
        case Coordinate::Width:
            return {0.0, 2, 0.0};
        case Coordinate::Turn:
            return {0.5, 2, 0.0};
    }
    // Reached only by a value outside the enumerators; it keeps control from running off the end
    // of a non-void function.
    return {0.0, 2, 0.0};
}

bool is_named_key(std::string_view key) {
    return key == "sc" || key == "h" || key == "w" || key == "phi" || key == ">h" || key == ">w";
}

bool is_number_key(std::string_view key) {
    return key == "h_init" || key == "w_init" || key == ">h_factor" || key == ">w_factor";
}

[[noreturn]] void fail(const std::string& where, const std::string& what) {
    throw BlueprintError(where + ": " + what);
}

// The type test comes first so that as_number is asked only of numeric values; infinities and NaN
// are refused.
bool is_finite_number(const Value& v) {
    return v.is_numeric() && std::isfinite(v.as_number());
}

// Indices are zero-based, so n = 5 admits 0 to 4. Repeats are refused because count_erased and
// get_vertex_count subtract the length of this list, which equals the number of removed vertices
// only when the entries are distinct.
void check_erase(const Value& erase, long long n, const std::string& where) {
    if (!erase.is_collection()) fail(where, "'erase' must be a sequence of vertex indices");
    std::vector<long long> seen;
    for (const Value& i : erase.items()) {
        if (!i.is_int()) fail(where, "'erase' holds " + to_text(i) + ", which is not an integer");
        const long long k = i.as_int();
        if (k < 0 || k >= n)
            fail(where, "'erase' index " + std::to_string(k) + " is outside 0 .. " +
                            std::to_string(n - 1));
        if (std::find(seen.begin(), seen.end(), k) != seen.end())
            fail(where, "'erase' lists index " + std::to_string(k) + " twice");
        seen.push_back(k);
    }
}

// With no suffix the value names the amplitude parameter. A lone "-" is refused since
// get_parameter_ref would strip the sign and leave an empty name, which means "no parameter". The
// companions must be finite numbers.
void check_modulation_value(const std::string& key, const ModulationKey& mk, const Value& v,
                            const std::string& where) {
    if (mk.suffix.empty()) {
        if (!v.is_text() || v.as_text().empty() || v.as_text() == "-")
            fail(where, "'" + key + "' must name a parameter, found " + to_text(v));
        return;
    }
    if (!is_finite_number(v)) fail(where, "'" + key + "' must be a number, found " + to_text(v));
    if (mk.suffix == "_frq") {
        // The test is on the value, not the type: 2.0 and 0 pass, 2.5 and -1 do not.
        const double f = v.as_number();
        if (f < 0.0 || std::floor(f) != f)
            fail(where, "'" + key + "' must be a whole number of periods, found " + to_text(v));
    }
}

// Yields 0 when 'erase' is absent. The length counts as the number of erased vertices, which
// relies on check_erase having refused repeats.
long long count_erased(const Value& belt) {
    const Value* erase = belt.find("erase");
    return (erase && erase->is_collection()) ? static_cast<long long>(erase->items().size()) : 0;
}

}  // namespace

// Splits a key into prefix and suffix: "~~w_frq" has two tildes, then "w", so the prefix is "~~w"
// and the suffix "_frq". Keys without a tilde, a bare "~" and unknown endings such as "~height"
// (suffix "eight") give nullopt.
std::optional<ModulationKey> parse_modulation_key(std::string_view key) {
    size_t tildes = 0;
    while (tildes < key.size() && key[tildes] == '~') ++tildes;
    if (tildes == 0) return std::nullopt;
    std::string_view rest = key.substr(tildes);
    Coordinate c;
    size_t len;
    if (rest.starts_with("phi")) {
        c = Coordinate::Turn;
        len = 3;
    } else if (rest.starts_with("h")) {
        c = Coordinate::Height;
        len = 1;
    } else if (rest.starts_with("w")) {
        c = Coordinate::Width;
        len = 1;
    } else {
        return std::nullopt;
    }
    const std::string_view suffix = rest.substr(len);
    if (!(suffix.empty() || suffix == "_init" || suffix == "_frq" || suffix == "_off"))
        return std::nullopt;
    return ModulationKey{std::string(key.substr(0, tildes + len)), c, std::string(suffix)};
}

// A modulation key counts only without a suffix: "~h" names a parameter, while "~h_init" holds a
// number.
bool is_parameter_key(std::string_view key) {
    if (is_named_key(key)) return true;
    const auto mk = parse_modulation_key(key);
    return mk && mk->suffix.empty();
}

// n is settled before the loop because the erase check needs it as the upper limit, wherever the
// keys stand in the record.
void check_belt_record(const Value& belt, const std::string& where) {
    if (!belt.is_map()) fail(where, "a belt record must be a map, found " + to_text(belt));
    const Value* n = belt.find("n");
    if (!n) fail(where, "the belt has no 'n' (number of vertex positions)");
    if (!n->is_int()) fail(where, "'n' must be an integer, found " + to_text(*n));
    if (n->as_int() < 1) fail(where, "'n' must be at least 1, found " + to_text(*n));
    if (n->as_int() > MAX_BELT_VERTICES)
        fail(where,
             "'n' must be at most " + std::to_string(MAX_BELT_VERTICES) + ", found " + to_text(*n));
    for (const auto& [k, v] : belt.entries()) {
        if (!k.is_text()) fail(where, "belt keys must be texts, found " + to_text(k));
        const std::string& key = k.as_text();
        if (key == "n") continue;
        if (key == "n_eff") {
            if (!v.is_int()) fail(where, "'n_eff' must be an integer, found " + to_text(v));
        } else if (key == "erase") {
            check_erase(v, n->as_int(), where);
        } else if (key == "phi_init") {
            if (!is_finite_number(v) && !(v.is_text() && v.as_text() == "staggered"))
                fail(where, "'phi_init' must be a number or 'staggered', found " + to_text(v));
        } else if (is_number_key(key)) {
            if (!is_finite_number(v))
                fail(where, "'" + key + "' must be a number, found " + to_text(v));
        } else if (is_named_key(key)) {
            if (!v.is_text() || v.as_text().empty() || v.as_text() == "-")
                fail(where, "'" + key + "' must name a parameter, found " + to_text(v));
        } else if (const auto mk = parse_modulation_key(key)) {
            check_modulation_value(key, *mk, v, where);
        } else {
            fail(where, "unknown belt key '" + key + "'");
        }
    }
    // Runs after the loop, when n_eff is known to be an integer and the erase list to be free of
    // repeats. With n = 6 and two erased indices only 4 is accepted.
    if (const Value* n_eff = belt.find("n_eff")) {
        if (n_eff->as_int() != n->as_int() - count_erased(belt))
            fail(where,
                 "'n_eff' " + to_text(*n_eff) + " does not match n minus the erased indices");
    }
}

// When exactly one of the counts is even, that one sets the angle: n = 5 with m = 4 gives pi/4.
// With equal parity the larger does: n = 3 with m = 5 gives pi/5, and two squares give pi/4.
double resolve_staggered(long long n, long long m) {
    if (n % 2 == 1 && m % 2 == 0) return PI / static_cast<double>(m);
    if (m % 2 == 1 && n % 2 == 0) return PI / static_cast<double>(n);
    return PI / static_cast<double>(std::max(m, n));
}

void complete_belt_records(Value& belts) {
    // The reference polygon is the first belt with more than one vertex, so for belts of 1, 4 and
    // 3 vertices m is 4. It stays 1 when every belt is a single vertex.
    long long m = 1;
    for (const Value& b : belts.items()) {
        if (b.at("n").as_int() > 1) {
            m = b.at("n").as_int();
            break;
        }
    }
    for (Value& belt : belts.items()) {
        const long long n = belt.at("n").as_int();
        // The keys are copied because the loop below appends to the record, and iterating over its
        // entries while they grow would be unsound.
        std::vector<std::string> keys;
        keys.reserve(belt.entries().size());
        for (const auto& e : belt.entries()) keys.push_back(e.first.as_text());
        // Room for every key completion may add (three per modulation key, the three inits, the
        // two factors and n_eff), so that appending never moves the record.
        size_t room = 6;
        for (const std::string& key : keys)
            if (key.starts_with("~")) room += 3;
        belt.entries().reserve(belt.entries().size() + room);

        // Overwrites the value where it stands, so the key keeps its position and a second
        // completion finds a number here.
        if (Value* phi = belt.find("phi_init");
            phi && phi->is_text() && phi->as_text() == "staggered")
            *phi = Value(resolve_staggered(n, m));
        if (!belt.contains("h_init")) belt.set("h_init", Value(1.0));
        if (!belt.contains("w_init")) belt.set("w_init", Value(1.0));
        if (!belt.contains("phi_init")) belt.set("phi_init", Value(0.0));

        // The keys present now: the inits just added are no modulation and no factor key.
        for (const std::string& key : keys) {
            // Either an amplitude parameter or a fixed "_init" amplitude brings in the missing
            // companions. A lone "~h" gains "~h_off" 0.0, "~h_frq" 2 and "~h_init" 0.0. A belt
            // with only "_frq" or "_off" gains nothing.
            if (const auto mk = parse_modulation_key(key);
                mk && (mk->suffix.empty() || mk->suffix == "_init")) {
                const ModulationDefaults d = get_modulation_defaults(mk->coordinate);
                if (!belt.contains(mk->prefix + "_off"))
                    belt.set(mk->prefix + "_off", Value(d.off));
                if (!belt.contains(mk->prefix + "_frq"))
                    belt.set(mk->prefix + "_frq", Value(d.frq));
                if (!belt.contains(mk->prefix + "_init"))
                    belt.set(mk->prefix + "_init", Value(d.init));
            } else if (key == ">h" && !belt.contains(">h_factor")) {
                // The factor starts from the belt's own height, which is present by now because
                // the inits were filled in above.
                belt.set(">h_factor", belt.at("h_init"));
            } else if (key == ">w" && !belt.contains(">w_factor")) {
                belt.set(">w_factor", belt.at("w_init"));
            }
        }
        // Recomputed on each call rather than only when absent; it comes out the same as long as n
        // and 'erase' do.
        belt.set("n_eff", Value(n - count_erased(belt)));
    }
}

// An empty result covers both an absent key and a value that is not a text. Only one leading "-"
// is taken as the sign.
ParameterRef get_parameter_ref(const Value& belt, std::string_view key) {
    const Value* v = belt.find(Value(key));
    if (!v || !v->is_text()) return {};
    const std::string& text = v->as_text();
    if (text.starts_with("-")) return {text.substr(1), -1};
    return {text, 1};
}

// Does not repeat the structural check: n must be a positive integer and the erase indices must
// lie below it, since they address the vector of flags directly.
Belt make_belt_view(const Value& belt) {
    auto number = [&](const std::string& key) {
        const Value* v = belt.find(key);
        if (!v || !v->is_numeric())
            throw BlueprintError("belt record is not completed: '" + key + "' is not a number");
        return v->as_number();
    };
    Belt b;
    b.n = belt.at("n").as_int();
    std::vector<bool> erased(static_cast<size_t>(b.n), false);
    if (const Value* erase = belt.find("erase"))
        for (const Value& i : erase->items()) erased[static_cast<size_t>(i.as_int())] = true;
    // Surviving vertices keep their original numbers: n = 5 with 1 and 3 erased gives indices 0,
    // 2, 4 and n_eff 3, counted here instead of read from the record.
    for (long long k = 0; k < b.n; ++k)
        if (!erased[static_cast<size_t>(k)]) b.indices.push_back(k);
    b.n_eff = static_cast<long long>(b.indices.size());
    b.h_init = number("h_init");
    b.w_init = number("w_init");
    b.phi_init = number("phi_init");
    b.sc = get_parameter_ref(belt, "sc");
    b.h = get_parameter_ref(belt, "h");
    b.w = get_parameter_ref(belt, "w");
    b.phi = get_parameter_ref(belt, "phi");
    b.factor_h = get_parameter_ref(belt, ">h");
    b.factor_w = get_parameter_ref(belt, ">w");
    // Completion adds a factor only beside its ">h" or ">w" key, so asking for it unconditionally
    // would throw on belts without one.
    if (b.factor_h.present()) b.h_factor = number(">h_factor");
    if (b.factor_w.present()) b.w_factor = number(">w_factor");
    for (const auto& e : belt.entries()) {
        const auto mk = parse_modulation_key(e.first.as_text());
        if (!mk) continue;
        // "~h", "~h_init", "~h_frq" and "~h_off" all share the prefix "~h"; the first one met
        // creates the modulation and the others are skipped.
        const bool seen = std::any_of(b.modulations.begin(), b.modulations.end(),
                                      [&](const Modulation& m) { return m.prefix == mk->prefix; });
        // Stray companions (an _frq or _off without amplitude) shape nothing.
        if (seen || !(belt.contains(mk->prefix) || belt.contains(mk->prefix + "_init"))) continue;
        Modulation m;
        m.prefix = mk->prefix;
        m.coordinate = mk->coordinate;
        m.init = number(mk->prefix + "_init");
        m.frq = number(mk->prefix + "_frq");
        m.off = number(mk->prefix + "_off");
        // Stays empty for a modulation that has only a fixed amplitude.
        m.parameter = get_parameter_ref(belt, mk->prefix);
        b.modulations.push_back(std::move(m));
    }
    return b;
}

// Modulations are matched by their whole prefix, so "~h" does not find "~~h". An unknown type
// gives an empty reference, not an error.
ParameterRef get_belt_parameter(const Belt& belt, std::string_view type) {
    if (type == "sc") return belt.sc;
    if (type == "h") return belt.h;
    if (type == "w") return belt.w;
    if (type == "phi") return belt.phi;
    if (type == ">h") return belt.factor_h;
    if (type == ">w") return belt.factor_w;
    for (const Modulation& m : belt.modulations)
        if (m.prefix == type) return m.parameter;
    return {};
}

}  // namespace kv

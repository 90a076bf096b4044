/*
 * Reads blueprints, each a name, an info record and a sequence of belts, and refuses malformed
 * ones with a BlueprintError. Text goes through parse_blueprint into blueprint_from_value, which
 * takes the three parts over and runs check_blueprint before returning. That check reads the info
 * record through read_blueprint_info, passes each belt to check_belt_record and finally counts the
 * remaining vertices. The small read_ helpers each test a value's type before extracting it, so a
 * wrong type ends in a message naming the key. Belts are checked here but not completed with
 * defaults.
 */
#include "models/blueprint.h"

#include <algorithm>
#include <cmath>

namespace kv {

namespace {

[[noreturn]] void fail(const std::string& where, const std::string& what) {
    throw BlueprintError(where + ": " + what);
}

std::vector<std::string> read_texts(const Value& v, const std::string& key,
                                    const std::string& where) {
    if (!v.is_collection()) fail(where, "'" + key + "' must be a sequence of texts");
    std::vector<std::string> out;
    for (const Value& t : v.items()) {
        if (!t.is_text())
            fail(where, "'" + key + "' holds " + to_text(t) + ", which is not a text");
        out.push_back(t.as_text());
    }
    return out;
}

// Returns a reference into `v`, so the result must not outlive that value.
const std::string& read_text(const Value& v, const std::string& key, const std::string& where) {
    if (!v.is_text()) fail(where, "'" + key + "' must be a text, found " + to_text(v));
    return v.as_text();
}

bool read_flag(const Value& v, const std::string& key, const std::string& where) {
    if (!v.is_flag()) fail(where, "'" + key + "' must be True or False, found " + to_text(v));
    return v.as_flag();
}

// The integer test stands first so that as_int is reached only for integers; zero and negative
// counts are refused.
long long read_count(const Value& v, const std::string& key, const std::string& where) {
    if (!v.is_int() || v.as_int() < 1)
        fail(where, "'" + key + "' must be an integer of at least 1, found " + to_text(v));
    return v.as_int();
}

OrderedMap<std::string> read_text_map(const Value& v, const std::string& key,
                                      const std::string& where) {
    if (!v.is_map()) fail(where, "'" + key + "' must be a map, found " + to_text(v));
    OrderedMap<std::string> out;
    for (const auto& [k, e] : v.entries()) {
        if (!k.is_text() || !e.is_text())
            fail(where, "'" + key + "' must map texts to expression texts, found " + to_text(k) +
                            ": " + to_text(e));
        out[k.as_text()] = e.as_text();
    }
    return out;
}

OrderedMap<OrderedMap<std::string>> read_bundles(const Value& v, const std::string& where) {
    if (!v.is_map()) fail(where, "'parameter_bundles' must be a map, found " + to_text(v));
    OrderedMap<OrderedMap<std::string>> out;
    for (const auto& [k, e] : v.entries()) {
        if (!k.is_text()) fail(where, "bundle variables must be texts, found " + to_text(k));
        // The unbalanced quotes are deliberate: read_text_map puts a quote on either side of the
        // key, so for variable x the message reads 'parameter_bundles' entry 'x' must be a map.
        out[k.as_text()] = read_text_map(e, "parameter_bundles' entry '" + k.as_text(), where);
    }
    return out;
}

OrderedMap<BundleDomain> read_domains(const Value& v, const std::string& where) {
    if (!v.is_map()) fail(where, "'bundle_domains' must be a map, found " + to_text(v));
    OrderedMap<BundleDomain> out;
    for (const auto& [k, e] : v.entries()) {
        if (!k.is_text()) fail(where, "bundle variables must be texts, found " + to_text(k));
        // The order matters: the size is asked only of a collection, and the three numbers are
        // read below only once this has held. A non-finite bound fails as well.
        const bool ok = e.is_collection() && e.items().size() == 3 &&
                        std::all_of(e.items().begin(), e.items().end(), [](const Value& x) {
                            return x.is_numeric() && std::isfinite(x.as_number());
                        });
        if (!ok)
            fail(where, "the domain of '" + k.as_text() +
                            "' must be (lower bound, upper bound, initial value), found " +
                            to_text(e));
        out[k.as_text()] = {e.items()[0].as_number(), e.items()[1].as_number(),
                            e.items()[2].as_number()};
    }
    return out;
}

}  // namespace

// Walks the record once and dispatches on the key, so absent keys leave the defaults of
// BlueprintInfo and an unknown key is an error instead of being ignored. Conditions that involve
// several keys wait until the loop is done.
BlueprintInfo read_blueprint_info(const Value& info, const std::string& where, bool require_keys) {
    if (!info.is_map()) fail(where, "the info record must be a map, found " + to_text(info));
    BlueprintInfo out;
    for (const auto& [k, v] : info.entries()) {
        if (!k.is_text()) fail(where, "info keys must be texts, found " + to_text(k));
        const std::string& key = k.as_text();
        if (key == "tags") {
            out.tags = read_texts(v, key, where);
            for (const auto& t : out.tags)
                if (!t.starts_with("#")) fail(where, "tag '" + t + "' does not begin with '#'");
        } else if (key == "synonyms") {
            out.synonyms = read_texts(v, key, where);
        } else if (key == "shape_type") {
            out.shape_type = read_text(v, key, where);
            if (std::find(SHAPE_TYPES.begin(), SHAPE_TYPES.end(), out.shape_type) ==
                SHAPE_TYPES.end())
                fail(where, "unknown shape_type '" + out.shape_type + "'");
        } else if (key == "point_group") {
            out.point_group = read_text(v, key, where);
        } else if (key == "axis") {
            out.axis = read_text(v, key, where);
        } else if (key == "variable_count") {
            out.variable_count = read_count(v, key, where);
        } else if (key == "atom_centered") {
            out.atom_centered = read_flag(v, key, where);
        } else if (key == "mol_exclusive") {
            out.mol_exclusive = read_flag(v, key, where);
        } else if (key == "chiral") {
            out.chiral = read_flag(v, key, where);
        } else if (key == "n_assignments") {
            out.n_assignments = read_count(v, key, where);
        } else if (key == "parameter_bundles") {
            out.parameter_bundles = read_bundles(v, where);
        } else if (key == "bundle_domains") {
            out.bundle_domains = read_domains(v, where);
        } else if (key == "bundle_aux") {
            out.bundle_aux = read_text_map(v, key, where);
        } else if (key == "parent_models") {
            if (!v.is_map()) fail(where, "'parent_models' must be a map, found " + to_text(v));
            // Only the keys of the map are kept, in entry order; the values are neither read nor
            // checked.
            for (const auto& e : v.entries())
                out.parent_models.push_back(read_text(e.first, "parent_models", where));
        } else {
            fail(where, "unknown info key '" + key + "'");
        }
    }
    // With `require_keys` false a partial info record passes, though whatever it does contain is
    // still checked.
    for (const char* key : {"tags", "point_group", "axis", "variable_count"})
        if (require_keys && !info.contains(key))
            fail(where, std::string("the info record has no '") + key + "'");
    // Placed after the loop because 'bundle_domains' may follow 'parameter_bundles' in the record.
    // The test goes one way: a domain without a bundle is accepted.
    for (const auto& [variable, params] : out.parameter_bundles)
        if (!out.bundle_domains.contains(variable))
            fail(where, "bundle variable '" + variable + "' has no entry in 'bundle_domains'");
    return out;
}

void check_blueprint(const Blueprint& blueprint) {
    const std::string& where = blueprint.name;
    // The name is tested first because it prefixes the messages of all later checks.
    if (blueprint.name.empty()) throw BlueprintError("a blueprint needs a non-empty name");
    // Called for its exceptions; the typed result is dropped.
    read_blueprint_info(blueprint.info, where);
    // Belt order carries meaning, since completion takes its reference polygon from the first belt
    // with more than one vertex.
    if (!blueprint.belts.is_seq() && !blueprint.belts.is_tuple())
        fail(where,
             "the belts must be a sequence of belt records, found " + to_text(blueprint.belts));
    if (blueprint.belts.items().empty()) fail(where, "the blueprint has no belts");
    size_t i = 0;
    for (const Value& belt : blueprint.belts.items())
        check_belt_record(belt, where + ", belt " + std::to_string(++i));
    // Comes last because get_vertex_count relies on each belt having an integer n and a valid
    // erase list. A single belt with n = 2 and both indices erased gives 0 and is refused.
    if (get_vertex_count(blueprint) < 1) fail(where, "every vertex is erased");
}

// Looks at one key without validating the rest of the record. An absent key reads as false, while
// a present value that is not a flag throws.
bool read_info_flag(const Value& info, const std::string& key, const std::string& where) {
    if (!info.is_map()) fail(where, "the info record must be a map, found " + to_text(info));
    const Value* v = info.find(Value(key));
    return v && read_flag(*v, key, where);
}

Blueprint blueprint_from_value(const Value& record) {
    // The explicit copy is a temporary, so this picks the rvalue overload below instead of calling
    // itself, and the caller's record stays intact.
    return blueprint_from_value(Value(record));
}

// Moves the info and belts out of `record`, so the caller should not use its contents afterwards,
// even when the check throws.
Blueprint blueprint_from_value(Value&& record) {
    // The shape is tested before the parts are indexed. The message quotes at most 80 characters,
    // as a whole record can be long.
    if (!(record.is_tuple() || record.is_seq()) || record.items().size() != 3)
        throw BlueprintError("a blueprint must be (name, info record, belts), found " +
                             to_text(record).substr(0, 80));
    Value::Items& parts = record.items();
    if (!parts[0].is_text())
        throw BlueprintError("a blueprint name must be a text, found " + to_text(parts[0]));
    Blueprint b{parts[0].as_text(), std::move(parts[1]), std::move(parts[2])};
    check_blueprint(b);
    return b;
}

Blueprint parse_blueprint(std::string_view line) {
    Value record;
    try {
        record = parse_literal(line);
    } catch (const LiteralError& e) {
        // Translated so that callers handle syntax errors and malformed records through one
        // exception type.
        throw BlueprintError(e.what());
    }
    return blueprint_from_value(std::move(record));
}

// Puts the parts in the order blueprint_from_value expects, copying them and leaving the blueprint
// unchanged. Nothing is checked on this path.
Value blueprint_to_value(const Blueprint& blueprint) {
    return Value::tuple({Value(blueprint.name), blueprint.info, blueprint.belts});
}

// Subtracts the length of each erase list, so it needs belts whose indices are distinct and in
// range. Belts of n = 6 and n = 5 with two indices erased from the second give 6 + 5 - 2 = 9. A
// stored n_eff is not consulted, so the count works before completion too.
long long get_vertex_count(const Blueprint& blueprint) {
    long long count = 0;
    for (const Value& belt : blueprint.belts.items()) {
        count += belt.at("n").as_int();
        if (const Value* erase = belt.find("erase"))
            count -= static_cast<long long>(erase->items().size());
    }
    return count;
}

}  // namespace kv

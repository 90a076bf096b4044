/*
 * Turns the texts and ticks of a model form into a blueprint that can be saved, and records back
 * into texts for editing. Belt lines go through read_belt, which notes the parameter names it
 * meets in a ParameterNames that read_full shares across the belts, so a name used twice counts
 * once. The info record is changed in place by apply_general_fields and add_bundle_entry;
 * read_full counts the bundles found in it, so they must be entered before it runs. check_new_belt
 * judges a belt on its own, while check_model_for_save builds a ModelPrecursor from the whole
 * blueprint and judges the resulting geometry. Failed checks come back as message texts, not as
 * exceptions.
 */
#include "models/model_construction.h"

#include <charconv>
#include <cmath>
#include <numbers>
#include <tuple>

#include "geometry/expression.h"
#include "geometry/number_format.h"
#include "geometry/text.h"
#include "geometry/vec.h"
#include "models/belt.h"
#include "models/custom_models.h"
#include "models/invariants.h"
#include "models/precursor.h"

namespace kv {

namespace {

// Text goes out without quotes and numbers through repr_number; to_text is left for the rest, such
// as the erase tuple.
std::string value_text(const Value& v) {
    if (v.is_text()) return v.as_text();
    if (v.is_number()) return repr_number(v.as_number());
    return to_text(v);
}

// The suffix test takes in prefixed keys such as ">h" and "~phi", while "h_init" or "~w_frq" fall
// through and are read as ordinary values.
bool is_name_key(std::string_view key) {
    return key == "sc" || key.ends_with("h") || key.ends_with("w") || key.ends_with("phi");
}

// An integer or a number when the whole text reads as one, else nullopt.
std::optional<Value> read_number_text(std::string_view text) {
    // std::from_chars does not accept a leading plus, so it is dropped first; a lone "+" then
    // counts as empty.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    const char* end = text.data() + text.size();
    long long i = 0;
    // The integer reading comes first so that "4" stays an integer, which later is_int checks rely
    // on. Requiring r.ptr == end refuses partial reads: "4.5" stops at the dot and goes on to the
    // double. An integer too large for long long also ends up there.
    if (auto r = std::from_chars(text.data(), end, i); r.ec == std::errc() && r.ptr == end)
        return Value(i);
    double d = 0.0;
    if (auto r = std::from_chars(text.data(), end, d); r.ec == std::errc() && r.ptr == end)
        return Value(d);
    return std::nullopt;
}

// Takes the text between the brackets. Blank pieces are skipped, so "3," gives one entry and an
// empty text gives an empty tuple. A piece that is not an integer is kept as text, not dropped,
// and is left to the later checks.
Value read_erase(std::string_view inside) {
    Value erase = Value::tuple();
    size_t pos = 0;
    while (pos <= inside.size()) {
        size_t comma = inside.find(',', pos);
        if (comma == std::string_view::npos) comma = inside.size();
        const std::string_view piece = strip_blanks(inside.substr(pos, comma - pos));
        if (!piece.empty()) {
            const auto number = read_number_text(piece);
            erase.push_back(number && number->is_int() ? *number : Value(std::string(piece)));
        }
        pos = comma + 1;
    }
    return erase;
}

// A number held as a double is not taken, even if it has no fraction; text is taken when it reads
// as an integer.
std::optional<long long> whole_number(const Value& v) {
    if (v.is_int()) return v.as_int();
    if (v.is_text())
        if (auto n = read_number_text(strip_blanks(v.as_text())); n && n->is_int())
            return n->as_int();
    return std::nullopt;
}

}  // namespace

std::string format_belt_line(const Value& belt) {
    std::string line;
    for (const auto& [key, value] : belt.entries()) {
        if (!line.empty()) line += ", ";
        line += value_text(key) + " = " + value_text(value);
    }
    return line;
}

// Cuts the line at ", " and each piece at its first " = ". The erase tuple contains the same
// separator, so it gets a branch of its own that looks for the closing bracket in the whole line.
Value read_belt(std::string_view line, ParameterNames& names) {
    Value belt = Value::map();
    size_t pos = 0;
    while (pos < line.size()) {
        size_t end = line.find(", ", pos);
        if (end == std::string_view::npos) end = line.size();
        std::string_view piece = line.substr(pos, end - pos);
        const size_t eq = piece.find(" = ");
        if (eq == std::string_view::npos) {
            // A piece without " = " is passed over silently, so an incomplete entry does not stop
            // the rest of the line from being read.
            pos = end + 2;
            continue;
        }
        const std::string key(strip_blanks(piece.substr(0, eq)));
        if (key == "erase" && piece.substr(eq + 3).starts_with("(")) {
            // In "n = 6, erase = (0, 3), sc = sc1" the piece at position 7 is just "erase = (0".
            // The bracket is found at 20, the text between is "0, 3", and reading resumes at 23
            // with "sc". Without a closing bracket the tuple runs to the end of the line.
            const size_t close = line.find(')', pos + eq + 3);
            const size_t stop = close == std::string_view::npos ? line.size() : close;
            belt.set(Value(key), read_erase(line.substr(pos + eq + 4, stop - pos - eq - 4)));
            end = line.find(", ", stop);
            if (end == std::string_view::npos) end = line.size();
            pos = end + 2;
            continue;
        }
        const std::string text(strip_blanks(piece.substr(eq + 3)));
        if (is_name_key(key)) {
            // The minus is removed for counting, so "h1" and "-h1" are one parameter, but the belt
            // keeps the text with its sign. The names "h*" and "phi*" are marked constrained,
            // which keeps them out of variable_count.
            const std::string bare = text.starts_with("-") ? text.substr(1) : text;
            names.all.insert(bare);
            if (bare == "h*" || bare == "phi*") names.constrained.insert(bare);
            belt.set(Value(key), Value(text));
        } else {
            belt.set(Value(key), read_number_text(text).value_or(Value(text)));
        }
        pos = end + 2;
    }
    return belt;
}

// The checks run in order and the first failure is returned. The belt is changed in one place,
// where a phi_init text is replaced by its number; that happens before check_belt_record sees it.
FormMessage check_new_belt(Value& belt) {
    const Value* n_value = belt.find("n");
    if (!n_value || !n_value->is_int() || n_value->as_int() < 1)
        return {"Please enter a positive integer for 'n_vertices'!"};
    const long long n = n_value->as_int();
    if (n == 1) {
        const Value* w_init = belt.find("w_init");
        // Starts out true unless w_init is present as a numeric zero, so a single-vertex belt
        // without w_init is refused. The loop can then only turn it on, for a width or turn
        // parameter or a modulation of the width.
        bool lateral = !w_init || !w_init->is_numeric() || w_init->as_number() != 0.0;
        for (const auto& [key, value] : belt.entries()) {
            const std::string& k = key.as_text();
            const auto modulation = parse_modulation_key(k);
            if (k == "w" || k == ">w" || k == "phi" ||
                (modulation && modulation->coordinate == Coordinate::Width))
                lateral = true;
        }
        if (lateral)
            return {
                "Belts with a single vertex (n_vertices = 1) cannot have a nonzero width or any "
                "w-type parameters! Those would introduce a lateral imbalance, which Kestrovan "
                "is not equipped to handle propperly."};
    }
    if (Value* phi_init = belt.find("phi_init");
        phi_init && phi_init->is_text() && phi_init->as_text() != "staggered") {
        // x stays NaN when parse_math throws, so the one isfinite test below covers both
        // unreadable text and expressions without a finite result.
        double x = NAN;
        try {
            x = parse_math(phi_init->as_text());
        } catch (const ExpressionError&) {
        }
        if (!std::isfinite(x))
            return {"Entry for phi_init must either be a valid number or 'staggered'!"};
        *phi_init = Value(x);
    }
    for (const auto& [key, value] : belt.entries()) {
        const std::string& k = key.as_text();
        if (!k.ends_with("_frq")) continue;
        // Zero is let through. Otherwise the frequency must be a divisor of n above 1: for n = 6
        // the values 2, 3 and 6 pass, while 1, 4, negative numbers and fractions are refused.
        const auto f = whole_number(value);
        if (f && *f == 0) continue;
        if (!f || *f < 0 || *f == 1 || n % *f != 0)
            return {"Your entry for " + k +
                    " would lead to a skewed or otherwise imbalanced belt! Kestrovan is not "
                    "equipped to handle those properly. Values for " +
                    k +
                    " must be a product of one or more prime factors of the number of vertices "
                    "in this belt (n_vertices)!"};
    }
    // Places the vertices that remain on a unit circle and asks for their centroid to be at the
    // origin. With n = 6, erasing 0 and 3 leaves two opposite pairs, which cancel; erasing just 0
    // leaves a centroid 0.2 away from the origin.
    if (const Value* erase = belt.find("erase"); erase && erase->truthy()) {
        std::vector<Vec> points;
        for (long long i = 0; i < n; ++i) {
            if (erase->is_collection() && erase->holds(Value(i))) continue;
            const double a =
                2.0 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(n);
            points.push_back({std::cos(a), std::sin(a), 0.0});
        }
        // The limit applies to the squared length, so it stands for a distance of 1e-5. The empty
        // test comes first because a belt with everything erased has no centroid to take.
        if (!points.empty() && get_squared_length(get_centroid(points)) > 1e-10)
            return {
                "Your entry for 'erase' would lead to an imbalanced belt! Kestrovan is not "
                "equipped to handle those properly."};
    }
    try {
        check_belt_record(belt, "new belt");
    } catch (const BlueprintError& e) {
        return {e.what()};
    }
    // This is a warning, not an error: is_error() is false for its colour, so callers can still
    // accept the belt.
    for (const char* key : {"sc", "h", "w", ">h", ">w"})
        if (belt.contains(key)) return {};
    return {
        "Added belt contains no basic scaling parameters ('sc', 'h', 'w')! This is probably "
        "not what you intended.",
        COLOUR_WARNING};
}

void apply_general_fields(Value& info, const GeneralFields& fields) {
    // The set sorts the tags and merges duplicates, and starting with the custom tag means it is
    // present whatever the form holds.
    std::set<std::string> tags{std::string(CUSTOM_TAG)};
    for (const std::string& tag : fields.tags) {
        size_t b = 0, e = tag.size();
        while (b < e && tag[b] == '#') ++b;
        while (e > b && tag[e - 1] == '#') --e;
        // Hashes at both ends are stripped and one is put back in front, so "cage", "#cage" and
        // "##cage#" all become "#cage". A tag made of hashes alone is dropped.
        if (e > b) tags.insert("#" + tag.substr(b, e - b));
    }
    Value::Items tag_items;
    for (const std::string& tag : tags) tag_items.push_back(Value(tag));
    info.set("tags", Value::tuple(tag_items));
    auto without_blanks = [](const std::string& s) {
        std::string out;
        for (const char c : s)
            if (BLANKS.find(c) == std::string_view::npos) out += c;
        return out.empty() ? std::string("1") : out;
    };
    info.set("point_group", without_blanks(fields.point_group));
    info.set("axis", without_blanks(fields.axis));
    // The parent map is rebuilt from the names with empty tuples as values, so anything stored
    // under the former parents is replaced.
    Value parents = Value::map();
    for (const std::string& p : fields.parent_models) parents.set(Value(p), Value::tuple());
    info.set("parent_models", parents);
    const std::pair<const char*, bool> flags[] = {{"mol_exclusive", fields.mol_exclusive},
                                                  {"atom_centered", fields.atom_centered},
                                                  {"chiral", fields.chiral}};
    // An unticked flag is removed instead of being stored as false; get_general_fields reads a
    // missing key as false.
    for (const auto& [key, ticked] : flags) {
        if (ticked)
            info.set(key, true);
        else
            info.erase(key);
    }
    for (const auto& [word, ticked] :
         {std::pair{"prolate", fields.prolate}, std::pair{"oblate", fields.oblate}}) {
        // Looked up again in each round because the round before may have set or erased it. An
        // unticked box erases the shape only if it is its own word, so unticking "oblate" leaves
        // "prolate" alone, and another shape_type survives too. If both are ticked, "oblate" comes
        // last and stays.
        const Value* shape = info.find("shape_type");
        if (ticked)
            info.set("shape_type", word);
        else if (shape && *shape == Value(word))
            info.erase("shape_type");
    }
}

// Entries that are missing or of the wrong kind give empty fields, not errors. Tags keep their "#"
// and include the custom one; apply_general_fields normalises and merges them, so reading and
// writing back does not multiply them.
GeneralFields get_general_fields(const std::string& name, const Value& info) {
    GeneralFields f;
    f.name = name;
    auto text = [&info](const char* key) {
        const Value* v = info.find(key);
        return v && v->is_text() ? v->as_text() : std::string();
    };
    f.point_group = text("point_group");
    f.axis = text("axis");
    if (const Value* parents = info.find("parent_models"); parents && parents->is_map())
        for (const auto& [parent, unused] : parents->entries())
            f.parent_models.push_back(value_text(parent));
    if (const Value* tags = info.find("tags"); tags && tags->is_collection())
        for (const Value& tag : tags->items()) f.tags.push_back(value_text(tag));
    auto flag = [&info](const char* key) {
        const Value* v = info.find(key);
        return v && v->truthy();
    };
    f.mol_exclusive = flag("mol_exclusive");
    f.atom_centered = flag("atom_centered");
    f.chiral = flag("chiral");
    f.prolate = text("shape_type") == "prolate";
    f.oblate = text("shape_type") == "oblate";
    return f;
}

namespace {

// Removes blanks inside the text too and leaves an empty text empty, unlike the helper in
// apply_general_fields that fills in "1".
std::string without_any_blank(std::string_view s) {
    std::string out;
    for (const char c : s)
        if (BLANKS.find(c) == std::string_view::npos) out += c;
    return out;
}

// Replaces a missing entry, or one that is not a map, by an empty map. The reference leads into
// info itself, so writing through it changes the record.
Value& get_map(Value& info, const char* key) {
    Value* v = info.find(key);
    if (!v || !v->is_map()) {
        info.set(key, Value::map());
        v = info.find(key);
    }
    return *v;
}

}  // namespace

// The entry is taken by value so its texts can be cleaned here. info is first touched after the
// last check, so a refused entry leaves the record as it was.
std::string add_bundle_entry(Value& info, BundleEntry entry) {
    entry.variable = without_any_blank(entry.variable);
    entry.parameter = without_any_blank(entry.parameter);
    entry.function = without_any_blank(entry.function);
    if (entry.variable.empty()) return "Please enter a name for the bundle variable!";
    for (const char c : std::string_view(".,+-*/^()"))
        if (entry.variable.find(c) != std::string::npos)
            return std::string(
                       "The variable name must not contain any of the following "
                       "characters: '.,+-*/^()' ('") +
                   c + "' encountered)!";
    double min = 0.0, max = 1.0, init = 0.5;
    for (auto [field, text, target] :
         {std::tuple{"min", &entry.min, &min}, std::tuple{"max", &entry.max, &max},
          std::tuple{"init", &entry.init, &init}}) {
        // A blank field keeps its default: 0.0 for min, 1.0 for max and 0.5 for init.
        if (strip_blanks(*text).empty()) continue;
        double x = NAN;
        try {
            x = parse_math(*text);
        } catch (const ExpressionError&) {
        }
        if (!std::isfinite(x))
            return std::string("Variable range ") + field + " must be a valid number!";
        *target = x;
    }
    if (!entry.function.empty()) {
        // The function is tried with the variable bound to min, max and init in turn; a thrown
        // error and an infinite or NaN result are refused alike.
        for (const double value : {min, max, init}) {
            double y = NAN;
            try {
                y = parse_math(entry.function, {{entry.variable, value}});
            } catch (const ExpressionError&) {
            }
            if (!std::isfinite(y))
                return "Error encountered when trying to let " + entry.variable + " = " +
                       repr_number(value) +
                       " for the function you entered! It seems to be undefined for that value.";
        }
    }
    Value& bundles = get_map(info, "parameter_bundles");
    // Indexing creates the variable if it is new; for a known one the parameters already there are
    // kept and the new one joins them. A variable can be entered alone, since the pair is stored
    // only when both texts are given.
    Value& parameters = bundles[Value(entry.variable)];
    if (!parameters.is_map()) parameters = Value::map();
    if (!entry.parameter.empty() && !entry.function.empty())
        parameters.set(Value(entry.parameter), Value(entry.function));
    // Stored as min, max, init, the order format_bundle_lines reads, not the min, init, max order
    // of BundleEntry. Entering a known variable again replaces its range.
    get_map(info, "bundle_domains").set(Value(entry.variable), Value::tuple({min, max, init}));
    return "";
}

std::vector<std::string> format_bundle_lines(const Value& info) {
    std::vector<std::string> lines;
    const Value* bundles = info.find("parameter_bundles");
    if (!bundles || !bundles->is_map()) return lines;
    const Value* domains = info.find("bundle_domains");
    for (const auto& [variable, parameters] : bundles->entries()) {
        double min = 0.0, max = 1.0, init = 0.5;
        const Value* d = domains && domains->is_map() ? domains->find(variable) : nullptr;
        // A domain that is missing or not made of three numbers falls back to the same defaults as
        // in add_bundle_entry.
        if (d && d->is_collection() && d->items().size() == 3 && d->items()[0].is_numeric() &&
            d->items()[1].is_numeric() && d->items()[2].is_numeric()) {
            min = d->items()[0].as_number();
            max = d->items()[1].as_number();
            init = d->items()[2].as_number();
        }
        lines.push_back(value_text(variable) + " (" + repr_number(min) +
                        " <= " + repr_number(init) + " <= " + repr_number(max) + "):");
        if (parameters.is_map())
            for (const auto& [parameter, function] : parameters.entries())
                lines.push_back("    " + value_text(parameter) + " = " + value_text(function));
    }
    return lines;
}

Blueprint read_full(const std::string& name, Value info,
                    const std::vector<std::string>& belt_lines) {
    // Shared by the belt lines, so a name that appears in several belts is held once.
    ParameterNames names;
    Value::Items belts;
    for (const std::string& line : belt_lines) belts.push_back(read_belt(line, names));
    if (const Value* bundles = info.find("parameter_bundles"); bundles && bundles->is_map()) {
        for (const auto& [variable, parameters] : bundles->entries()) {
            names.all.insert(value_text(variable));
            // A bundled parameter follows from its variable, so the variable counts and the
            // parameter does not.
            if (parameters.is_map())
                for (const auto& [parameter, function] : parameters.entries())
                    names.constrained.insert(value_text(parameter));
        }
    }
    long long count = 0;
    // Walks the names met, so a constrained name that no belt uses takes nothing off. With sc1,
    // sc2 and h1 in the belts and a bundle variable t constraining h1, the names are four and the
    // count is 3.
    for (const std::string& n : names.all) count += names.constrained.contains(n) ? 0 : 1;
    info.set("variable_count", count);
    return {name, std::move(info), Value::tuple(std::move(belts))};
}

// The cheap checks of name and belts come first, as the geometric ones need a precursor that can
// be built.
SaveResult check_model_for_save(Blueprint blueprint) {
    const std::string& name = blueprint.name;
    if (name.empty()) return {"Please enter a name for this model!", {}};
    if (!check_custom_model_name(name).empty()) return {"Entry for name invalid!", {}};
    if (is_builtin_model_name(name))
        return {"This model name is already taken! Only custom models can be overwritten.", {}};
    if (blueprint.belts.items().empty()) return {"Please add at least one belt to this model!", {}};
    try {
        // The precursor's constructor writes the completed belts back into test, and test is what
        // gets prepared for saving at the end. The blueprint itself stays as given, and name
        // refers to it.
        Blueprint test = blueprint;
        const ModelPrecursor precursor(test);
        const Vec c = get_prototype_centroid(precursor);
        if (get_squared_length(c) > 1e-10)
            return {"The model is currently invalid because its centroid lies at " +
                        rounded_vec_string(c, 5) +
                        ". The model must be centered at the origin to ensure valid fitting "
                        "behavior.",
                    {}};
        // Written as a negated range so that a NaN mean is refused too.
        for (const auto& [parameter, mean] : get_scale_means(precursor))
            if (!(mean >= 0.99999 && mean <= 1.00001))
                return {
                    "The model is invalid because the average distance from the origin to the "
                    "vertices scaled by the '" +
                        parameter + "' parameter should be 1.0, but currently amounts to " +
                        rounded_string(mean, 5) + ".",
                    {}};
        if (!check_balance(precursor, "h"))
            return {
                "The h-type parameters in your model do not combine in a valid way. Belts with "
                "h-parameters must either come in counterbalancing pairs or else there must be "
                "multiple h-type parameters, with one of them named 'h*'. Counterbalance is "
                "achieved by prefixing one of the parameter names with a minus sign",
                {}};
        if (!check_balance(precursor, "phi"))
            return {
                "The phi-type parameters in your model do not combine in a valid way. Belts "
                "with phi-parameters must either come in counterrotating pairs or else there "
                "must be multiple phi-type parameters, with one of them named 'phi*'. "
                "Counterrotation is achieved by prefixing one of the parameter names with a "
                "minus sign",
                {}};
        // A first index of 0 or more means that a pair was found.
        if (find_identical_belts(precursor).first >= 0)
            return {"Found two equivalent belts! You probably forgot a minus somewhere.", {}};
        return {"", prepare_custom_model(std::move(test))};
    } catch (const std::exception& e) {
        // Errors thrown while building the precursor or preparing the model end up as the message,
        // with an empty blueprint.
        return {e.what(), {}};
    }
}

}  // namespace kv

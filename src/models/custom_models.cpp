/*
 * Admits user blueprints to a working library and takes them out again. A line of text passes
 * through parse_blueprint into prepare_custom_model, which tests the name, adds the custom tag,
 * checks structure and invariants, and reports failures as CustomModelError. A prepared blueprint
 * is held twice, in the custom map and in the library bucket of its vertex count, so filing and
 * removing change both. Filing does no checks of its own, so a blueprint has to be prepared first.
 */
#include "models/custom_models.h"

#include <algorithm>

#include "models/invariants.h"
#include "models/precursor.h"
#include "record/config_files.h"
#include "record/entry.h"

namespace kv {

std::string check_custom_model_name(std::string_view name) {
    if (std::string reason = check_stored_name(name, true); !reason.empty()) return reason;
    try {
        // Called only for its exception; the result is dropped.
        process_entered_string("name", name);
    } catch (const std::runtime_error&) {
        return "the name must begin with a letter or '>' and hold none of / \\ | ? . , ' * ( )";
    }
    return "";
}

bool is_builtin_model_name(std::string_view name) {
    return DICT_BLUEPRINTS_BY_NAME().contains(std::string(name));
}

namespace {

// A tags value that is not a collection stays as it is, for the structural check to judge.
void add_custom_tag(Value& info) {
    Value* tags = info.find("tags");
    if (!tags) {
        info.set("tags", Value::tuple({Value(CUSTOM_TAG)}));
        return;
    }
    if (tags->is_collection() && !tags->holds(Value(CUSTOM_TAG)))
        tags->push_back(Value(CUSTOM_TAG));
}

}  // namespace

Blueprint prepare_custom_model(Blueprint blueprint) {
    const std::string& name = blueprint.name;
    if (std::string reason = check_custom_model_name(name); !reason.empty())
        throw CustomModelError("invalid model name '" + name + "': " + reason);
    if (is_builtin_model_name(name))
        throw CustomModelError("the name '" + name + "' belongs to a built-in model");
    // Must come before check_blueprint, because tags is a required key and this call supplies it
    // when the record has none.
    add_custom_tag(blueprint.info);
    try {
        check_blueprint(blueprint);
        if (blueprint.belts.items().empty())
            throw CustomModelError(name + ": the model has no belts");
        // Building the precursor also completes the belt records that the returned blueprint
        // carries, so this is more than a preparation for the invariants.
        const ModelPrecursor precursor(blueprint);
        const std::vector<InvariantFailure> failures = check_invariants(precursor);
        if (!failures.empty()) throw CustomModelError(name + ": " + failures.front().message);
    } catch (const CustomModelError&) {
        // CustomModelError is itself a std::exception, so without this clause the next one would
        // wrap it a second time.
        throw;
    } catch (const std::exception& e) {
        throw CustomModelError(e.what());
    }
    return blueprint;
}

Blueprint read_custom_model_line(std::string_view line) {
    Blueprint blueprint;
    try {
        blueprint = parse_blueprint(strip_carriage_return(line));
    } catch (const std::exception& e) {
        throw CustomModelError(e.what());
    }
    return prepare_custom_model(std::move(blueprint));
}

std::string format_custom_model_line(const Blueprint& blueprint) {
    return to_text(blueprint_to_value(blueprint));
}

namespace {

// Removes the model from every bucket; returns the bucket and position it had, if any.
std::pair<long long, long long> take_out(Library& library, std::string_view name) {
    for (LibraryBucket& bucket : library) {
        auto& list = bucket.blueprints;
        const auto it = std::find_if(list.begin(), list.end(),
                                     [&](const Blueprint& b) { return b.name == name; });
        if (it == list.end()) continue;
        // The position is taken before the erase, which invalidates the iterator.
        const long long position = it - list.begin();
        list.erase(it);
        return {bucket.n_vertices, position};
    }
    return {-1, -1};
}

}  // namespace

void file_custom_model(Library& library, OrderedMap<Blueprint>& custom, Blueprint blueprint) {
    const long long count = get_vertex_count(blueprint);
    // Looked up before the assignment below, after which the name would always be found. For
    // example, {8, 1} means that the old model was second in the bucket of 8 vertices.
    const auto [old_count, position] = custom.contains(blueprint.name)
                                           ? take_out(library, blueprint.name)
                                           : std::pair<long long, long long>{-1, -1};
    custom[blueprint.name] = blueprint;
    // With an unchanged count the new model goes back to the old position, so the listing order
    // holds. With another count it falls through to add_blueprint.
    if (old_count == count) {
        for (LibraryBucket& bucket : library) {
            if (bucket.n_vertices != count) continue;
            bucket.blueprints.insert(bucket.blueprints.begin() + position, std::move(blueprint));
            return;
        }
    }
    add_blueprint(library, std::move(blueprint));
}

void remove_custom_model(Library& library, OrderedMap<Blueprint>& custom, std::string_view name) {
    // This guard keeps built-in models in place: take_out matches by name alone and would remove
    // one just as readily.
    if (!custom.contains(name)) return;
    take_out(library, name);
    std::erase_if(custom.entries, [&](const auto& e) { return e.first == name; });
}

}  // namespace kv

/*
 * Lists models of a library, as one text line each on a stream or as a JSON document written to a
 * file. The public function decides what is listed: the whole library when nothing restricts it,
 * otherwise the result of a search through the symmetry trees, with the names of auxiliary models
 * gathered into a set. The inner function then walks the buckets and formats each blueprint.
 * Whether the options hold a JSON path decides the form, and the returned text is empty unless
 * writing the JSON file reported something.
 */
#include "run/model_listing.h"

#include <cmath>
#include <vector>

#include "geometry/output_file.h"
#include "models/blueprint.h"
#include "models/precursor.h"
#include "record/settings.h"
#include "run/json_stream.h"
#include "run/json_summary.h"
#include "trees/selection.h"
#include "trees/symmetry_relations.h"
#include "trees/symmetry_tree.h"

namespace kv {

namespace {

// The model library (or a selection of it) as text lines or as JSON.
std::string list_models(const Library& library, const Value& auxiliary, const BatchOptions& options,
                        std::ostream& out) {
    OrderedJson models = OrderedJson::array();
    for (const LibraryBucket& bucket : library) {
        for (const Blueprint& original : bucket.blueprints) {
            Blueprint bp = original;
            // The info is read for each model, since the point group, axis, tags and synonyms are
            // not fields taken from the bucket; only the vertex count is.
            const BlueprintInfo info = read_blueprint_info(bp.info, bp.name, false);
            std::vector<std::string> parents;
            // A model without an entry in the relations keeps an empty parent list, which appears
            // as [] in JSON and as "-" in the text line.
            if (const ParentSchemes* schemes = DICT_SYMMETRY_RELATIONS().find(bp.name))
                for (const auto& [parent, instructions] : schemes->entries)
                    parents.push_back(parent);
            OrderedJson entry = {{"name", bp.name},
                                 {"n_vertices", bucket.n_vertices},
                                 {"point_group", info.point_group},
                                 {"axis", info.axis},
                                 {"variable_count", info.variable_count},
                                 {"shape_type", info.shape_type},
                                 {"tags", info.tags},
                                 {"synonyms", info.synonyms},
                                 {"parents", parents}};
            // The key is present only for auxiliary models, so a reader of the JSON must take its
            // absence as false.
            if (auxiliary.holds(Value(bp.name))) entry["auxiliary"] = true;
            if (!options.json_path.empty()) {
                // The prototype is built only for JSON, as the text line has no place for it. Its
                // belts are flattened into one list of points in belt order, so the borders
                // between belts are not kept.
                const ModelPrecursor precursor(bp);
                OrderedJson prototype = OrderedJson::array();
                for (const auto& belt : precursor.prototype)
                    for (const Vec& v : belt) prototype.push_back(vec_json(v));
                entry["prototype"] = prototype;
            } else {
                // An empty list becomes "-" so that no label in the line is left without a value;
                // {"a", "b"} becomes "a b".
                auto join = [](const std::vector<std::string>& xs) {
                    std::string t;
                    for (const auto& x : xs) t += (t.empty() ? "" : " ") + x;
                    return t.empty() ? std::string("-") : t;
                };
                out << bp.name << (auxiliary.holds(Value(bp.name)) ? " (auxiliary)" : "")
                    << "  n=" << bucket.n_vertices << "  " << info.point_group << "  axis "
                    << info.axis << "  °f=" << info.variable_count << "  "
                    << (info.shape_type.empty() ? "-" : info.shape_type)
                    << "  tags: " << join(info.tags) << "  synonyms: " << join(info.synonyms)
                    << "  parents: " << join(parents) << "\n";
            }
            models.push_back(std::move(entry));
        }
    }
    if (options.json_path.empty()) return {};
    return write_output_text(options.json_path, OrderedJson{{"models", models}}.dump(2) + "\n",
                             out);
}

}  // namespace

std::string list_library_models(Value& base, const Library& library, const BatchOptions& options,
                                std::ostream& out) {
    // NaN stands for a °f_max that is not set. Without it and without named models there is
    // nothing to select, so the trees are not built and the empty set leaves every model unmarked.
    if (options.models.empty() && std::isnan(get_number(base, "°f_max")))
        return list_models(library, Value::set(), options, out);
    const LibraryTrees trees = construct_symmetrees(library);
    const BlueprintSelection selection =
        blueprint_search(library, library, base, &trees.dict_blueprint_nodes);
    // The names go into a set because list_models asks for membership once or twice per model.
    Value auxiliary = Value::set();
    for (const std::string& name : selection.auxiliary_model_names) auxiliary.insert(Value(name));
    return list_models(selection.selected, auxiliary, options, out);
}

}  // namespace kv

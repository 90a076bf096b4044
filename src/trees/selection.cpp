/*
 * Turns the search terms of a criteria record into lists of models, one list per vertex count.
 * Terms ending in "~" are first rewritten in the record itself, then the terms of each gate are
 * copied out and tested against the models of the minimal library. With the library trees at hand,
 * a second pass adds ancestors and rebuilds the partly selected lists from the full library. The
 * choice holds pointers into both libraries; the search built on it copies the models, so its
 * result owns them.
 */
#include "trees/selection.h"

#include <algorithm>
#include <cmath>

namespace kv {

namespace {

const char* const GATES[] = {"and", "or", "not"};

// A text term is a substring test, so "C4" also finds the point group "C4v". A collection instead
// needs one of its texts to equal the model's whole name, and an empty collection matches nothing.
// Terms of other kinds match nothing.
bool matches(const std::vector<std::string>& checklist, const Value& term,
             const std::string& name) {
    if (term.is_text())
        return std::any_of(checklist.begin(), checklist.end(), [&](const std::string& item) {
            return item.find(term.as_text()) != std::string::npos;
        });
    if (term.is_collection())
        return std::any_of(term.items().begin(), term.items().end(),
                           [&](const Value& v) { return v.is_text() && v.as_text() == name; });
    return false;
}

// The text must be exactly "hm"; a missing key, another type or another text leaves the
// Schoenflies notation in force.
bool uses_hermann_mauguin(const Value& criteria) {
    const Value* notation = criteria.is_map() ? criteria.find("point_group_notation") : nullptr;
    return notation && notation->is_text() && notation->as_text() == "hm";
}

// Names of the models whose checklist holds the text, and of everything below them in the
// library trees, in the order of the node map.
std::vector<std::string> get_derivative_names(const std::string& text, const BlueprintNodes& nodes,
                                              bool hermann_mauguin) {
    // Matched models can share descendants, so a set gathers the names and each comes out once.
    std::set<std::string> derivatives;
    for (const auto& [name, node] : nodes.entries) {
        if (!node->content) continue;
        const std::vector<std::string> checklist = get_checklist(*node->content, hermann_mauguin);
        if (!matches(checklist, Value(text), name)) continue;
        for (LibraryNode* d : node->get_descendants())
            if (d->content) derivatives.insert(d->content->name);
    }
    // The second pass over the node map restores its order, which the alphabetical set has lost.
    std::vector<std::string> out;
    for (const auto& [name, node] : nodes.entries)
        if (derivatives.count(name)) out.push_back(name);
    return out;
}

// Replaces every text term ending in "~" by the derivatives of the models it matches.
void expand_derivative_terms(Value& model_criteria, const BlueprintNodes* nodes,
                             bool hermann_mauguin) {
    for (const char* gate_name : GATES) {
        Value* gate = model_criteria.find(gate_name);
        if (!gate || !gate->is_map()) continue;
        // The terms are copied out first because the loop below erases and adds entries in the
        // same gate, which must not happen while walking through it.
        std::vector<Value::Entry> tilde_terms;
        for (const auto& entry : gate->entries())
            if (entry.first.is_text() && entry.first.as_text().ends_with("~"))
                tilde_terms.push_back(entry);
        for (const auto& [term, value] : tilde_terms) {
            const std::string text = term.as_text().substr(0, term.as_text().size() - 1);
            const std::vector<std::string> names =
                nodes ? get_derivative_names(text, *nodes, hermann_mauguin)
                      : std::vector<std::string>{};
            gate->erase(term);
            if (std::string(gate_name) == "and") {
                // All "and" terms must match the same model, and no model bears several names at
                // once. One collection turns the list into "one of these names".
                Value collection = Value::tuple();
                for (const std::string& n : names) collection.push_back(Value(n));
                gate->set(collection, value);
            } else {
                // Here one term per name is enough, since a single matching term decides under
                // "or" and "not".
                for (const std::string& n : names) gate->set(Value(n), value);
            }
        }
    }
}

std::vector<Value> gate_terms(const Value& model_criteria, const char* gate_name) {
    std::vector<Value> terms;
    const Value* gate = model_criteria.is_map() ? model_criteria.find(gate_name) : nullptr;
    if (gate && gate->is_map())
        for (const auto& entry : gate->entries()) terms.push_back(entry.first);
    return terms;
}

// Whether the degrees of freedom keep the blueprint: at most °f_max for a selection, more than
// it for an exclusion; everything when there is no limit.
bool passes_freedom_limit(const Blueprint& blueprint, const Value& criteria, bool excluded) {
    const Value* limit = criteria.is_map() ? criteria.find("°f_max") : nullptr;
    // A limit that is absent, not a number or NaN counts as no limit, for selections and
    // exclusions alike.
    if (!limit || !limit->is_numeric() || std::isnan(limit->as_number())) return true;
    const double count = static_cast<double>(get_info(blueprint).variable_count);
    // The two cases are complements: with a limit of 3, a model with 3 variables passes for a
    // selection, and one with 4 passes for an exclusion.
    return excluded ? count > limit->as_number() : count <= limit->as_number();
}

}  // namespace

std::vector<std::string> get_checklist(const Blueprint& blueprint, bool hermann_mauguin) {
    const BlueprintInfo info = get_info(blueprint);
    std::vector<std::string> checklist{blueprint.name};
    checklist.push_back(hermann_mauguin ? info.point_group
                                        : std::string(get_schoenflies_symbol(info.point_group)));
    checklist.insert(checklist.end(), info.tags.begin(), info.tags.end());
    checklist.insert(checklist.end(), info.synonyms.begin(), info.synonyms.end());
    return checklist;
}

// Works in two stages: filter `minimal` by freedom limit and gates, then complete the buckets with
// ancestors from `full`. The record is changed on the way if it holds "~" terms, so a second call
// with it sees the expanded names.
BlueprintChoice choose_blueprints(const Library& minimal, const Library& full, Value& criteria,
                                  const BlueprintNodes* dict_blueprint_nodes) {
    const bool hermann_mauguin = uses_hermann_mauguin(criteria);
    const Value* excluded_flag = criteria.is_map() ? criteria.find("excluded") : nullptr;
    const bool excluded = excluded_flag && excluded_flag->truthy();
    // Gives the steps below a map to work on when the record has no usable model_criteria; it has
    // no gates, so no term restricts the choice.
    Value empty = Value::map();
    Value* model_criteria = criteria.is_map() ? criteria.find("model_criteria") : nullptr;
    if (!model_criteria || !model_criteria->is_map()) model_criteria = &empty;
    // Must come before the gates are read, because gate_terms copies the terms and would otherwise
    // hand on the unexpanded "~" texts.
    expand_derivative_terms(*model_criteria, dict_blueprint_nodes, hermann_mauguin);
    const std::vector<Value> and_terms = gate_terms(*model_criteria, "and");
    const std::vector<Value> or_terms = gate_terms(*model_criteria, "or");
    const std::vector<Value> not_terms = gate_terms(*model_criteria, "not");
    const bool has_terms = !and_terms.empty() || !or_terms.empty() || !not_terms.empty();

    BlueprintChoice choice;
    for (const LibraryBucket& bucket : minimal) {
        // The bucket is added before any model is tested, so a vertex count without matches still
        // appears, with an empty list.
        auto& [n_vertices, chosen] =
            choice.buckets.emplace_back(bucket.n_vertices, std::vector<const Blueprint*>{});
        for (const Blueprint& blueprint : bucket.blueprints) {
            // The limit comes before the terms, so no "or" term can bring back a model that
            // exceeds it.
            if (!passes_freedom_limit(blueprint, criteria, excluded)) continue;
            // Without terms every model matches, and nothing needs its checklist.
            const std::vector<std::string> checklist =
                has_terms ? get_checklist(blueprint, hermann_mauguin) : std::vector<std::string>{};
            bool match = false;
            for (const Value& term : or_terms)
                if (matches(checklist, term, blueprint.name)) match = true;
            // With "and" terms every one must match, whatever the "or" terms say.
            for (const Value& term : and_terms) {
                // The assignment overwrites what the "or" terms found, and the break keeps the
                // first failure from being overwritten by a later match.
                match = matches(checklist, term, blueprint.name);
                if (!match) break;
            }
            // With "not" terms alone, the selection starts from all models and the exclusions are
            // taken away from it.
            if (and_terms.empty() && or_terms.empty()) match = true;
            // Runs last, so an exclusion wins over a match under the other gates.
            for (const Value& term : not_terms)
                if (matches(checklist, term, blueprint.name)) match = false;
            if (match) chosen.push_back(&blueprint);
        }
    }
    if (!dict_blueprint_nodes) return choice;

    for (auto& [n_vertices, chosen] : choice.buckets) {
        const std::vector<Blueprint>& whole = get_bucket(full, n_vertices);
        // An empty bucket has no ancestors to add, and one with as many models as the full bucket
        // stays as it is, still pointing into `minimal`.
        if (chosen.empty() || chosen.size() == whole.size()) continue;
        std::set<std::string> needed, selected_names;
        for (const Blueprint* b : chosen) {
            selected_names.insert(b->name);
            needed.insert(b->name);
            if (LibraryNode* node = dict_blueprint_nodes->find(b->name))
                for (LibraryNode* a : node->get_ancestors())
                    if (a->content) needed.insert(a->content->name);
        }
        // The list is refilled by name from the full library, which brings in ancestors that
        // `minimal` lacks and sets the full library's order. Selected models now point into `full`
        // as well.
        chosen.clear();
        for (const Blueprint& b : whole)
            if (needed.count(b.name)) chosen.push_back(&b);
        // A model that was selected itself is not auxiliary, even when it is also an ancestor of
        // another selected model.
        for (const std::string& name : needed)
            if (!selected_names.count(name)) choice.auxiliary_model_names.insert(name);
    }
    return choice;
}

// Copies the chosen models bucket by bucket, keeping the order of the choice.
BlueprintSelection blueprint_search(const Library& minimal, const Library& full, Value& criteria,
                                    const BlueprintNodes* dict_blueprint_nodes) {
    BlueprintChoice choice = choose_blueprints(minimal, full, criteria, dict_blueprint_nodes);
    BlueprintSelection selection;
    for (const auto& [n_vertices, chosen] : choice.buckets) {
        LibraryBucket& bucket = selection.selected.emplace_back();
        bucket.n_vertices = n_vertices;
        bucket.blueprints.reserve(chosen.size());
        for (const Blueprint* b : chosen) bucket.blueprints.push_back(*b);
    }
    selection.auxiliary_model_names = std::move(choice.auxiliary_model_names);
    return selection;
}

}  // namespace kv

// Selection of blueprints by model criteria: search terms under the gates "and", "or" and "not",
// an upper limit on the degrees of freedom (°f_max), and a trailing "~" that widens a term to
// every derivative of the models it matches in the library trees. A text term matches a
// blueprint when it is a substring of its name, its point group (in the chosen notation), one of
// its tags or one of its synonyms. For a run, the parents that selected models descend from are
// added back as auxiliary models: they are fitted so that their children can inherit their
// pairing and be tested for redundancy, but they are not reported.
#pragma once

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "models/library.h"
#include "record/value.h"
#include "trees/symmetry_tree.h"

namespace kv {

struct BlueprintSelection {
    // One bucket for every vertex count of the minimal library (possibly empty), in its order;
    // within a bucket the selected models and their auxiliary ancestors in full-library order.
    Library selected;
    // Ancestors added for the selected models, over all vertex counts.
    std::set<std::string> auxiliary_model_names;
};

// The texts a term is matched against: name, point group (the stored Hermann-Mauguin symbol, or
// its Schoenflies symbol, "?" when it has none), tags, synonyms.
std::vector<std::string> get_checklist(const Blueprint& blueprint, bool hermann_mauguin);

// The blueprints a selection takes, as pointers into the libraries it was made from (which
// must outlive it), by vertex count in the order of `minimal`.
struct BlueprintChoice {
    std::vector<std::pair<long long, std::vector<const Blueprint*>>> buckets;
    std::set<std::string> auxiliary_model_names;
};

// Selects from `minimal` by the criteria record (keys model_criteria, °f_max, excluded,
// point_group_notation; absent keys select everything). With the library trees' node map,
// "~" terms become the derivatives of the models they match (written back into the record's
// model_criteria: one term holding the collection of names under "and", one text term per name
// under "or" and "not") and every partly selected vertex count gets the ancestors of its
// selected models from `full`. Without the map a "~" term matches nothing.
BlueprintSelection blueprint_search(const Library& minimal, const Library& full, Value& criteria,
                                    const BlueprintNodes* dict_blueprint_nodes = nullptr);
// The same selection without copies of the blueprints.
BlueprintChoice choose_blueprints(const Library& minimal, const Library& full, Value& criteria,
                                  const BlueprintNodes* dict_blueprint_nodes = nullptr);

}  // namespace kv

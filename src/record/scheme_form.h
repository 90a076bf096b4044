// The carving scheme form without its widgets: the ten fields, the checks of a new custom scheme
// (a name left after removing "$" and ";" that is free and fit for files, one of the strategies,
// the strategy's mandatory keys present and not zero, its ignored keys dropped), the text a field
// shows for a stored value, and the "$" words of the connectivity criteria after the scheme map
// changed. The scheme tables themselves come from the knife and are handed in.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "record/ordered_map.h"
#include "record/value.h"

namespace kv {

// The knife's scheme tables, as the form needs them.
struct CarvingRules {
    std::vector<std::string> strategies;
    OrderedMap<std::vector<std::string>> mandatory_keys;  // strategy -> keys
    OrderedMap<std::vector<std::string>> keys_to_ignore;  // strategy -> keys
    OrderedMap<Value> builtin_schemes;                    // name -> record
    OrderedMap<std::string> synonyms;                     // synonym -> scheme name
};

// Label and key of the ten fields, in order.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 10> SCHEME_FIELDS{{
    {"name:", "carving_name"},
    {"strategy:", "strategy"},
    {"n_vertices_min:", "n_min"},
    {"n_vertices_max:", "n_max"},
    {"vertex connectivities:", "connectivities"},
    {"n_vertices per connectivity:", "connectivity_counts"},
    {"ring sizes:", "ring_sizes"},
    {"n_rings per size:", "ring_counts"},
    {"ring connections:", "ring_connections"},
    {"n_ring_sequences:", "n_ring_sequences"},
}};

// The keys a strategy ignores (none for a text that is not a strategy).
std::vector<std::string> get_ignored_keys(const CarvingRules& rules, std::string_view strategy);

struct NewScheme {
    std::string error;  // "" when the scheme is taken
    std::string name;
    Value record;
};
// Checks the entered values (field key -> converted value; empty fields absent) against the
// window's scheme map.
NewScheme check_new_scheme(const Value& entered, const OrderedMap<Value>& schemes,
                           const CarvingRules& rules);

// The text a field shows for a stored value: its literal text without "(", "," and ")" at both
// ends: (3, 4) gives "3, 4", (3,) gives "3", 20 gives "20".
std::string scheme_field_text(const Value& value);

// The connectivity panel's words after "save & close": "$" words naming neither a scheme of the
// new map nor a synonym are removed, "$name" is added for each new scheme the old map lacks, and
// the list is sorted by character code.
std::vector<std::string> rebuild_connectivity_words(std::vector<std::string> words,
                                                    const OrderedMap<Value>& new_schemes,
                                                    const OrderedMap<Value>& old_schemes,
                                                    const CarvingRules& rules);

}  // namespace kv

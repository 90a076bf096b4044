// Carving schemes: what the topological knife cuts out of a molecule, cluster or network. A
// scheme is an open record (key -> value) as users store it; it is checked once and read into a
// typed CarvingScheme before any carving. Holds the 56 built-in schemes and their 7 synonyms,
// the mandatory and ignored keys per strategy, the "$" keyword resolution of the molecule
// criteria and the overlay of user schemes on the built-in ones.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "record/criteria_panel.h"
#include "record/value.h"

namespace kv {

enum class CarvingStrategy {
    chains,
    rings,
    dendrites,
    cages,
    chains_of_rings,
    rings_of_rings,
    pyramids,
    bipyramids,
    prisms,
    antiprisms,
};

// "chains", "rings", ... in the order of the enumeration.
const std::vector<std::string>& CARVING_STRATEGY_NAMES();
std::string_view to_text(CarvingStrategy strategy);
std::optional<CarvingStrategy> read_carving_strategy(std::string_view text);

// The keys of a scheme record, in the order the scheme window lists them.
const std::vector<std::string>& CARVING_SCHEME_KEYS();

// A scheme record read into plain typed fields; absent keys stay empty.
struct CarvingScheme {
    CarvingStrategy strategy = CarvingStrategy::rings;
    std::optional<long long> n_min;
    std::optional<long long> n_max;
    std::optional<std::vector<long long>> connectivities;
    std::optional<std::vector<long long>> connectivity_counts;
    std::optional<std::vector<long long>> ring_sizes;
    std::optional<std::vector<long long>> ring_counts;
    std::optional<std::vector<long long>> ring_connections;
    std::optional<long long> n_ring_sequences;
};

// The entries of an optional sequence key; none when the key is absent.
inline const std::vector<long long>& entries_or_empty(
    const std::optional<std::vector<long long>>& entries) {
    static const std::vector<long long> none;
    return entries ? *entries : none;
}

// A scheme record that cannot be used; the message names the offending key.
struct InvalidCarvingScheme : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Reads a scheme record. Throws InvalidCarvingScheme when it is not a map, lacks a known
// `strategy`, or holds a key of the wrong type (a text where an integer or a sequence of integers
// belongs); the message names the key. Unknown keys and `carving_name` are ignored; absent keys
// stay empty (several built-in schemes leave out keys a new scheme must have).
CarvingScheme read_carving_scheme(const Value& record, std::string_view scheme_name = {});
// The message read_carving_scheme would throw, or "" when the record is usable. A new scheme
// (the scheme window, the user's file) must also hold the mandatory keys of its strategy.
std::string validate_carving_scheme(const Value& record, std::string_view scheme_name = {},
                                    bool new_scheme = true);

// Keys a scheme of the strategy must have, and keys it does not use.
const std::vector<std::string>& DICT_MANDATORY_KEYS(CarvingStrategy strategy);
const std::vector<std::string>& DICT_KEYS_TO_IGNORE(CarvingStrategy strategy);

// Ordered map of scheme name -> record.
using CarvingSchemeTable = std::vector<std::pair<std::string, Value>>;

// The 56 built-in schemes, in order.
const CarvingSchemeTable& DICT_CARVING_INSTRUCTIONS();
// Synonym -> built-in scheme name, 7 entries.
const std::vector<std::pair<std::string, std::string>>& DICT_CARVING_SYNONYMS();
// Names of the built-in schemes, in order.
std::vector<std::string> list_builtin_carving_schemes();

// A scheme name as stored: every "$" and ";" removed.
std::string clean_carving_name(std::string_view name);

// The built-in schemes with the user's schemes added behind them; a user scheme with a built-in
// name takes that scheme's place. Throws InvalidCarvingScheme for a user record that is not a
// valid new scheme, naming the scheme and the key.
CarvingSchemeTable overlay_user_schemes(const CarvingSchemeTable& builtin,
                                        const CarvingSchemeTable& user);

// The record of `name` in `table`, resolving a synonym; nullptr when unknown.
const Value* find_carving_scheme(const CarvingSchemeTable& table, std::string_view name);

// Offers "$name" for every scheme of the table, then "$synonym", as keywords of a molecule
// criteria panel.
void offer_carving_schemes(CriteriaPanel& panel, const CarvingSchemeTable& table);

// Replaces every scheme name in `carving_instructions` of the settings record by its record
// from the table (records stay). Throws InvalidCarvingScheme for an unknown name or an unusable
// record.
void resolve_carving_instructions(Value& dict_input, const CarvingSchemeTable& table);

}  // namespace kv

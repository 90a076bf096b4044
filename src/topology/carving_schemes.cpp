/*
 * Reads carving scheme records into typed structs and keeps the name tables around them. Built-in
 * records are held as literal text and parsed on first use into one static table;
 * overlay_user_schemes copies a table and lays checked user records over it. Such a table is what
 * find_carving_scheme searches, offer_carving_schemes lists as keywords and
 * resolve_carving_instructions uses to swap names in the settings for records. read_carving_scheme
 * does the type checking for user and settings records alike, and validate_carving_scheme adds the
 * test for mandatory keys. The per-strategy tables are indexed by the CarvingStrategy value, which
 * ties their order to the enumeration.
 */
#include "topology/carving_schemes.h"

#include <algorithm>

namespace kv {

namespace {

// The built-in schemes as records in the text form of the settings; read once.
constexpr std::pair<const char*, const char*> BUILTIN_SCHEME_TEXTS[] = {
    {"rings[n<=8]", "{'strategy': 'rings', 'ring_sizes': (3, 4, 5, 6, 7, 8)}"},
    {"pyramids[n_base<=6]", "{'strategy': 'pyramids', 'ring_sizes': (3, 4, 5, 6)}"},
    {"bipyramids[n_base<=6]", "{'strategy': 'bipyramids', 'ring_sizes': (3, 4, 5, 6)}"},
    {"prisms[n_base<=6]", "{'strategy': 'prisms', 'ring_sizes': (3, 4, 5, 6)}"},
    {"antiprisms[n_base<=6]", "{'strategy': 'antiprisms', 'ring_sizes': (3, 4, 5, 6)}"},
    {"fullerenes",
     "{'strategy': 'cages', 'n_min': 20, 'connectivities': (3,), 'ring_sizes': (5, 6)}"},
    {"deltahedra",
     "{'strategy': 'cages', 'n_min': 4, 'connectivities': (3, 4, 5, 6, 7, 8), "
     "'ring_sizes': (3,)}"},
    {"tetrahedra", "{'strategy': 'pyramids', 'ring_sizes': (3,)}"},
    {"octahedra", "{'strategy': 'antiprisms', 'ring_sizes': (3,)}"},
    {"cubes", "{'strategy': 'prisms', 'ring_sizes': (4,)}"},
    {"icosahedra",
     "{'strategy': 'cages', 'n_min': 12, 'n_max': 12, 'connectivities': (5,), "
     "'ring_sizes': (3,)}"},
    {"pentagonal_dodecahedra",
     "{'strategy': 'cages', 'n_min': 20, 'n_max': 20, 'connectivities': (3,), "
     "'ring_sizes': (5,)}"},
    {"cuboctahedra",
     "{'strategy': 'cages', 'n_min': 12, 'n_max': 12, 'connectivities': (4,), "
     "'ring_sizes': (3, 4), 'n_ring_sequences': 1}"},
    {"gyrobifastigia",
     "{'strategy': 'rings_of_rings', 'n_min': 8, 'n_max': 8, 'connectivities': (3, 4), "
     "'ring_sizes': (3,), 'ring_counts': (4,), 'ring_connections': (1,)}"},
    {"anticuboctahedra",
     "{'strategy': 'cages', 'n_min': 12, 'n_max': 12, 'connectivities': (4,), "
     "'ring_sizes': (3, 4), 'ring_counts': (8, 6), 'n_ring_sequences': 2}"},
    {"adamantane_cages",
     "{'strategy': 'cages', 'n_min': 10, 'n_max': 10, 'connectivities': (2, 3), "
     "'connectivity_counts': (6, 4), 'ring_sizes': (6,), 'ring_counts': (4,)}"},
    {"sodalite_cages",
     "{'strategy': 'cages', 'n_min': 24, 'n_max': 24, 'connectivities': (3,), "
     "'ring_sizes': (4, 6)}"},
    {"faujasite_supercages",
     "{'strategy': 'cages', 'n_min': 48, 'n_max': 48, 'connectivities': (3,), "
     "'ring_sizes': (4, 6, 12), 'ring_counts': (18, 4, 4), 'n_ring_sequences': 3}"},
    {"ZTA_supercages",
     "{'strategy': 'cages', 'n_min': 48, 'n_max': 48, 'connectivities': (3,), "
     "'ring_sizes': (4, 6, 8), 'ring_counts': (12, 8, 6), 'n_ring_sequences': 2}"},
    {"snub_cubes",
     "{'strategy': 'cages', 'n_min': 24, 'n_max': 24, 'connectivities': (5,), "
     "'ring_sizes': (3, 4), 'ring_counts': (32, 6), 'n_ring_sequences': 1}"},
    {"rhombicuboctahedra",
     "{'strategy': 'cages', 'n_min': 24, 'n_max': 24, 'connectivities': (4,), "
     "'ring_sizes': (3, 4), 'ring_counts': (8, 18), 'n_ring_sequences': 1}"},
    {"rhombic_dodecahedra",
     "{'strategy': 'cages', 'n_min': 14, 'n_max': 14, 'connectivities': (3, 4), "
     "'ring_sizes': (4,), 'n_ring_sequences': 2}"},
    {"tripods",
     "{'strategy': 'dendrites', 'connectivities': (1, 3), 'connectivity_counts': (3, 1)}"},
    {"methane_units",
     "{'strategy': 'dendrites', 'connectivities': (1, 4), 'connectivity_counts': (4, 1)}"},
    {"ethene_units",
     "{'strategy': 'dendrites', 'connectivities': (1, 3), 'connectivity_counts': (4, 2)}"},
    {"ethane_units",
     "{'strategy': 'dendrites', 'connectivities': (1, 4), 'connectivity_counts': (6, 2)}"},
    {"fulvalene_skeletons",
     "{'strategy': 'chains_of_rings', 'connectivities': (2, 3), 'ring_sizes': (5,), "
     "'ring_counts': (2,), 'ring_connections': (0,)}"},
    {"biphenyl_skeletons",
     "{'strategy': 'chains_of_rings', 'connectivities': (2, 3), 'ring_sizes': (6,), "
     "'ring_counts': (2,), 'ring_connections': (0,)}"},
    {"naphthalene_skeletons",
     "{'strategy': 'chains_of_rings', 'connectivities': (2, 3), 'ring_sizes': (6,), "
     "'ring_counts': (2,), 'ring_connections': (2,)}"},
    {"barrelene_skeletons",
     "{'strategy': 'rings_of_rings', 'n_min': 8, 'n_max': 8, 'connectivities': (2, 3), "
     "'connectivity_counts': (6, 2), 'ring_sizes': (6,), 'ring_counts': (3,), "
     "'ring_connections': (4,)}"},
    {"norbornene_skeletons",
     "{'strategy': 'rings_of_rings', 'n_min': 7, 'n_max': 7, 'connectivities': (2, 3), "
     "'connectivity_counts': (5, 2), 'ring_sizes': (5, 6), 'ring_counts': (2, 1), "
     "'ring_connections': (3, 4)}"},
    {"porphyrin_skeletons",
     "{'strategy': 'rings_of_rings', 'connectivities': (2, 3), 'ring_sizes': (5,), "
     "'ring_counts': (4,), 'ring_connections': (-1,)}"},
    {"3-membered_rings", "{'strategy': 'rings', 'ring_sizes': (3,)}"},
    {"4-membered_rings", "{'strategy': 'rings', 'ring_sizes': (4,)}"},
    {"5-membered_rings", "{'strategy': 'rings', 'ring_sizes': (5,)}"},
    {"6-membered_rings", "{'strategy': 'rings', 'ring_sizes': (6,)}"},
    {"7-membered_rings", "{'strategy': 'rings', 'ring_sizes': (7,)}"},
    {"8-membered_rings", "{'strategy': 'rings', 'ring_sizes': (8,)}"},
    {"12-membered_rings", "{'strategy': 'rings', 'ring_sizes': (12,)}"},
    {"18-membered_rings", "{'strategy': 'rings', 'ring_sizes': (18,)}"},
    {"tetragonal_pyramids", "{'strategy': 'pyramids', 'ring_sizes': (4,)}"},
    {"pentagonal_pyramids", "{'strategy': 'pyramids', 'ring_sizes': (5,)}"},
    {"hexagonal_pyramids", "{'strategy': 'pyramids', 'ring_sizes': (6,)}"},
    {"trigonal_bipyramids", "{'strategy': 'bipyramids', 'ring_sizes': (3,)}"},
    {"pentagonal_bipyramids", "{'strategy': 'bipyramids', 'ring_sizes': (5,)}"},
    {"hexagonal_bipyramids", "{'strategy': 'bipyramids', 'ring_sizes': (6,)}"},
    {"trigonal_prisms", "{'strategy': 'prisms', 'ring_sizes': (3,)}"},
    {"pentagonal_prisms", "{'strategy': 'prisms', 'ring_sizes': (5,)}"},
    {"hexagonal_prisms", "{'strategy': 'prisms', 'ring_sizes': (6,)}"},
    {"heptagonal_prisms", "{'strategy': 'prisms', 'ring_sizes': (7,)}"},
    {"octagonal_prisms", "{'strategy': 'prisms', 'ring_sizes': (8,)}"},
    {"tetragonal_antiprisms", "{'strategy': 'antiprisms', 'ring_sizes': (4,)}"},
    {"pentagonal_antiprisms", "{'strategy': 'antiprisms', 'ring_sizes': (5,)}"},
    {"hexagonal_antiprisms", "{'strategy': 'antiprisms', 'ring_sizes': (6,)}"},
    {"heptagonal_antiprisms", "{'strategy': 'antiprisms', 'ring_sizes': (7,)}"},
    {"octagonal_antiprisms", "{'strategy': 'antiprisms', 'ring_sizes': (8,)}"},
};

const std::string STRATEGY_KEY = "strategy";
// read_carving_scheme sends any name here other than n_min and n_max to n_ring_sequences, so a
// fourth integer key needs its own branch there.
const std::vector<std::string> INTEGER_KEYS{"n_min", "n_max", "n_ring_sequences"};
// The order must match the `sequences` array in read_carving_scheme, which pairs key and field by
// position.
const std::vector<std::string> SEQUENCE_KEYS{"connectivities", "connectivity_counts", "ring_sizes",
                                             "ring_counts", "ring_connections"};

// Start of an error message: "Carving scheme 'cubes': " for a named scheme, or "Carving scheme: "
// when the caller has no name to give, as in resolve_carving_instructions.
std::string scheme_prefix(std::string_view scheme_name) {
    return scheme_name.empty() ? "Carving scheme: "
                               : "Carving scheme '" + std::string(scheme_name) + "': ";
}

long long read_integer(const Value& value, const std::string& key, std::string_view scheme) {
    if (value.is_int()) return value.as_int();
    throw InvalidCarvingScheme(scheme_prefix(scheme) + "'" + key + "' must be an integer, not " +
                               to_text(value) + ".");
}

// Collects integers up to the first item of another type and then compares counts. For (3, 'a', 5)
// the loop stops with one number against three items, so the whole value is refused. An empty
// sequence passes with 0 against 0 and gives an empty vector, which the caller stores as a present
// field, unlike an absent key.
std::vector<long long> read_integers(const Value& value, const std::string& key,
                                     std::string_view scheme) {
    std::vector<long long> numbers;
    if (value.is_seq() || value.is_tuple())
        for (const Value& item : value.items()) {
            if (!item.is_int()) break;
            numbers.push_back(item.as_int());
        }
    // The type test comes first, so items() is not called on a value that is no sequence.
    if (!(value.is_seq() || value.is_tuple()) || numbers.size() != value.items().size())
        throw InvalidCarvingScheme(scheme_prefix(scheme) + "'" + key +
                                   "' must be a sequence of integers, not " + to_text(value) + ".");
    return numbers;
}

}  // namespace

// Position in this list is the numeric value of the enumerator, and to_text and
// read_carving_strategy both convert by that position. Reordering one side without the other would
// silently map names to the wrong strategy.
const std::vector<std::string>& CARVING_STRATEGY_NAMES() {
    static const std::vector<std::string> names{
        "chains",         "rings",    "dendrites",  "cages",  "chains_of_rings",
        "rings_of_rings", "pyramids", "bipyramids", "prisms", "antiprisms"};
    return names;
}

// The view points into the static name list, so it stays valid after the call. There is no bounds
// check: the argument must be one of the declared enumerators.
std::string_view to_text(CarvingStrategy strategy) {
    return CARVING_STRATEGY_NAMES()[static_cast<size_t>(strategy)];
}

// Exact, case-sensitive lookup; the offset of the match is cast back to the enumeration. "cages"
// is found at offset 3, which is CarvingStrategy::cages.
std::optional<CarvingStrategy> read_carving_strategy(std::string_view text) {
    const auto& names = CARVING_STRATEGY_NAMES();
    const auto it = std::find(names.begin(), names.end(), text);
    if (it == names.end()) return std::nullopt;
    return static_cast<CarvingStrategy>(it - names.begin());
}

// Holds `carving_name`, `strategy` and the names of INTEGER_KEYS and SEQUENCE_KEYS, so a key added
// to either of those belongs here too.
const std::vector<std::string>& CARVING_SCHEME_KEYS() {
    static const std::vector<std::string> keys{
        "carving_name",    "strategy",       "n_min",
        "n_max",           "connectivities", "connectivity_counts",
        "ring_sizes",      "ring_counts",    "ring_connections",
        "n_ring_sequences"};
    return keys;
}

// One row per strategy in enumeration order: prisms has value 8 and so gets the ninth row, which
// asks for ring_sizes alone. validate_carving_scheme walks a row from the left and reports the
// first key that is missing, so the order within a row decides which one the user hears about.
const std::vector<std::string>& DICT_MANDATORY_KEYS(CarvingStrategy strategy) {
    static const std::vector<std::vector<std::string>> table{
        {"n_min", "n_max"},
        {"ring_sizes"},
        {"connectivities", "connectivity_counts"},
        {"n_min", "n_max", "connectivities", "ring_sizes"},
        {"ring_sizes", "ring_counts", "ring_connections"},
        {"ring_sizes", "ring_counts", "ring_connections"},
        {"ring_sizes"},
        {"ring_sizes"},
        {"ring_sizes"},
        {"ring_sizes"}};
    return table[static_cast<size_t>(strategy)];
}

// Rows follow the enumeration as well, and the four polyhedron strategies at the end share one
// list. The empty row belongs to cages, which ignores no key. Being listed here does not exempt a
// key from type checking: read_carving_scheme reads every known key whatever the strategy, so a
// pyramids record with a text as n_min is still refused.
const std::vector<std::string>& DICT_KEYS_TO_IGNORE(CarvingStrategy strategy) {
    // Must be declared before `table`, whose initializer copies it.
    static const std::vector<std::string> polyhedra{"n_min",           "n_max",
                                                    "connectivities",  "connectivity_counts",
                                                    "ring_counts",     "ring_connections",
                                                    "n_ring_sequences"};
    static const std::vector<std::vector<std::string>> table{
        {"connectivities", "connectivity_counts", "ring_sizes", "ring_counts", "ring_connections",
         "n_ring_sequences"},
        {"connectivities", "connectivity_counts", "ring_counts", "ring_connections",
         "n_ring_sequences"},
        {"ring_sizes", "ring_counts", "ring_connections", "n_ring_sequences"},
        {},
        {"n_ring_sequences"},
        {"n_ring_sequences"},
        polyhedra,
        polyhedra,
        polyhedra,
        polyhedra};
    return table[static_cast<size_t>(strategy)];
}

// Works in three steps: the strategy, then the single integers, then the integer sequences,
// throwing at the first value that does not fit. Only types are checked here; ranges, matching
// lengths of related sequences and mandatory keys are not.
CarvingScheme read_carving_scheme(const Value& record, std::string_view scheme_name) {
    if (!record.is_map())
        throw InvalidCarvingScheme(scheme_prefix(scheme_name) + "a scheme must be a record, not " +
                                   to_text(record) + ".");
    CarvingScheme scheme;
    const Value* strategy = record.find(Value(STRATEGY_KEY));
    // A missing strategy, one that is not a text and an unknown name all end as an empty optional
    // and share the error below.
    const std::optional<CarvingStrategy> known =
        strategy && strategy->is_text() ? read_carving_strategy(strategy->as_text()) : std::nullopt;
    // The names in this message are written out by hand, so a new strategy has to be added here as
    // well as to CARVING_STRATEGY_NAMES. The offending value is appended only if the key was
    // present.
    if (!known)
        throw InvalidCarvingScheme(
            scheme_prefix(scheme_name) + "'strategy' must be one of chains, rings, dendrites, " +
            "cages, chains_of_rings, rings_of_rings, pyramids, bipyramids, prisms, antiprisms" +
            (strategy ? ", not " + to_text(*strategy) : std::string()) + ".");
    scheme.strategy = *known;
    for (const std::string& key : INTEGER_KEYS) {
        const Value* value = record.find(Value(key));
        if (!value) continue;
        // Read before the field is chosen, so a wrong type throws with the key's name. The
        // conditional below yields the field itself, not a copy, which is why it can stand on the
        // left of the assignment.
        const long long n = read_integer(*value, key, scheme_name);
        (key == "n_min"   ? scheme.n_min
         : key == "n_max" ? scheme.n_max
                          : scheme.n_ring_sequences) = n;
    }
    // Pointers to the optional fields, in the order of SEQUENCE_KEYS. All five fields have the
    // same type, so a swapped pair would compile and fill the wrong field.
    std::optional<std::vector<long long>>* sequences[] = {
        &scheme.connectivities, &scheme.connectivity_counts, &scheme.ring_sizes,
        &scheme.ring_counts, &scheme.ring_connections};
    for (size_t i = 0; i < SEQUENCE_KEYS.size(); ++i)
        if (const Value* value = record.find(Value(SEQUENCE_KEYS[i])))
            *sequences[i] = read_integers(*value, SEQUENCE_KEYS[i], scheme_name);
    return scheme;
}

// Turns the exception into a returned message and, for a new scheme, also looks for missing
// mandatory keys. The built-in fullerenes record reads without error but would fail as a new
// scheme: cages needs n_min, n_max, connectivities and ring_sizes, and the first one it lacks
// gives "a cages scheme needs 'n_max'."
std::string validate_carving_scheme(const Value& record, std::string_view scheme_name,
                                    bool new_scheme) {
    try {
        const CarvingScheme scheme = read_carving_scheme(record, scheme_name);
        // Presence is enough at this point, because the read above has already refused values of
        // the wrong type.
        if (new_scheme)
            for (const std::string& key : DICT_MANDATORY_KEYS(scheme.strategy))
                if (!record.contains(Value(key)))
                    return scheme_prefix(scheme_name) + "a " +
                           std::string(to_text(scheme.strategy)) + " scheme needs '" + key + "'.";
        // The empty string means usable; overlay_user_schemes tests for exactly that.
        return {};
    } catch (const InvalidCarvingScheme& e) {
        return e.what();
    }
}

const CarvingSchemeTable& DICT_CARVING_INSTRUCTIONS() {
    // The lambda runs once, on the first call, and later calls return the same table. Record
    // pointers that find_carving_scheme takes from it therefore stay valid. The records are parsed
    // but not validated here.
    static const CarvingSchemeTable table = [] {
        CarvingSchemeTable t;
        for (const auto& [name, text] : BUILTIN_SCHEME_TEXTS)
            t.emplace_back(name, parse_literal(text));
        return t;
    }();
    return table;
}

// Each target is the name of a built-in scheme, not another synonym, because find_carving_scheme
// follows a single step. Two synonyms may share a target: tetragonal_bipyramids and
// trigonal_antiprisms both lead to octahedra.
const std::vector<std::pair<std::string, std::string>>& DICT_CARVING_SYNONYMS() {
    static const std::vector<std::pair<std::string, std::string>> synonyms{
        {"trigonal_pyramids", "tetrahedra"},
        {"tetragonal_bipyramids", "octahedra"},
        {"dodecahedra", "pentagonal_dodecahedra"},
        {"trigonal_antiprisms", "octahedra"},
        {"tetragonal_prisms", "cubes"},
        {"truncated_octahedra", "sodalite_cages"},
        {"truncated_cuboctahedra", "ZTA_supercages"}};
    return synonyms;
}

std::vector<std::string> list_builtin_carving_schemes() {
    std::vector<std::string> names;
    for (const auto& [name, record] : DICT_CARVING_INSTRUCTIONS()) names.push_back(name);
    return names;
}

// Removes the characters wherever they stand, not just at the front: "$my;rings" becomes
// "myrings". The "$" is the mark that offer_carving_schemes puts before each name, so a stored
// name must not carry its own.
std::string clean_carving_name(std::string_view name) {
    std::string cleaned;
    for (char c : name)
        if (c != '$' && c != ';') cleaned += c;
    return cleaned;
}

CarvingSchemeTable overlay_user_schemes(const CarvingSchemeTable& builtin,
                                        const CarvingSchemeTable& user) {
    // Work goes on in a copy, so a refused user record leaves the caller's table as it was.
    CarvingSchemeTable table = builtin;
    for (const auto& [raw_name, record] : user) {
        const std::string name = clean_carving_name(raw_name);
        // The default new_scheme = true applies, so user records need the mandatory keys even when
        // they take the place of a built-in scheme that lacks some.
        const std::string message = validate_carving_scheme(record, name);
        if (!message.empty()) throw InvalidCarvingScheme(message);
        // The search also covers user schemes added earlier in this loop. If "a$b" and "ab" are
        // both given, they clean to the same name and the later record wins. A replaced scheme
        // keeps its position; a new name goes to the end.
        const auto it = std::find_if(table.begin(), table.end(),
                                     [&](const auto& entry) { return entry.first == name; });
        if (it != table.end())
            it->second = record;
        else
            table.emplace_back(name, record);
    }
    return table;
}

// Matches exactly and returns a pointer into `table`, not a copy, so it must not be used after the
// table is changed or destroyed.
const Value* find_carving_scheme(const CarvingSchemeTable& table, std::string_view name) {
    std::string_view scheme = name;
    // Compares with `name` rather than with the resolved `scheme`, so a synonym is followed once:
    // "dodecahedra" becomes "pentagonal_dodecahedra" and the search below uses that.
    for (const auto& [synonym, target] : DICT_CARVING_SYNONYMS())
        if (synonym == name) scheme = target;
    for (const auto& [entry_name, record] : table)
        if (entry_name == scheme) return &record;
    return nullptr;
}

// Clears the word list first, so offering again after the user's schemes have changed replaces the
// old keywords instead of adding to them. The synonyms are also handed over as pairs, without the
// "$".
void offer_carving_schemes(CriteriaPanel& panel, const CarvingSchemeTable& table) {
    panel.scheme_words.clear();
    for (const auto& [name, record] : table) panel.scheme_words.push_back("$" + name);
    for (const auto& [synonym, target] : DICT_CARVING_SYNONYMS())
        panel.scheme_words.push_back("$" + synonym);
    panel.scheme_synonyms = DICT_CARVING_SYNONYMS();
}

// Edits the settings record in place, one entry at a time. When an entry throws, the entries
// before it have already been replaced, so the caller is left with a partly resolved list.
void resolve_carving_instructions(Value& dict_input, const CarvingSchemeTable& table) {
    Value* instructions = dict_input.find(Value("carving_instructions"));
    // An absent value or one that is not a sequence is left untouched, without an error.
    if (!instructions || !(instructions->is_seq() || instructions->is_tuple())) return;
    for (Value& entry : instructions->items()) {
        if (entry.is_text()) {
            const Value* record = find_carving_scheme(table, entry.as_text());
            if (!record)
                throw InvalidCarvingScheme("Carving scheme undefined: '" + entry.as_text() + "'.");
            // Copies the record into the settings, which no longer depend on the table for this
            // entry.
            entry = *record;
        }
        // Called only for its exception; the typed result is dropped and the entry stays a record.
        // Mandatory keys are not asked for, since built-in schemes such as fullerenes leave some
        // out.
        read_carving_scheme(entry);
    }
}

}  // namespace kv

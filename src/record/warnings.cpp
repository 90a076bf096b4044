/*
 * Builds and maintains the record of warnings a run collects, as a map from fixed keys to growing
 * lists of entries. The message table is the source of the keys: a fresh catalogue takes one empty
 * list per row, and adding an entry relies on its key being there already. The catalogue must
 * therefore be created before the first warning is added. Clearing empties the lists of one stage
 * but keeps their keys, so the same catalogue can be filled again. The state lives in the caller's
 * value; the two tables here are constant.
 */
#include "record/warnings.h"

#include <algorithm>
#include <stdexcept>

namespace kv {

// Row order becomes the entry order of every new catalogue, and the batch sink compares list sizes
// by position, so catalogues must not be reordered in mid-run. Each key must appear once, because
// rows are appended to the catalogue without a duplicate check.
const std::vector<std::pair<std::string, std::string>> DICT_WARNING_MESSAGES{
    {"incomplete_atom_table_entries",
     "One or more input files seem to contain incomplete information in the atom site table for "
     "the following atoms (skipped these atoms)"},
    {"invalid_atom_coordinates",
     "One or more input files seem to contain invalid coordinates for the following atoms "
     "(skipped these atoms)"},
    {"voronoi",
     "Failed to compute the Voronoi diagram of the following structures (skipped these "
     "structures)"},
    {"topology_overload",
     "The atoms in one or more molecules or clusters are too highly connected for a carving "
     "operation. This is probably due to oversized atomic radii. Carrying out the operation "
     "could take a very long time. (skipped carving operations, attempted to evaluate full "
     "molecules or clusters instead)"},
    {"unpopulated_number_of_vertices",
     "The number of atoms to be assigned to the following atom arrangements does not match the "
     "number of vertices of any model"},
    {"coincident_ligands",
     "Two or more atoms to be fitted in the following atom arrangements lie closer than 0.1 "
     "Angstrom to each other, probably a site listed twice or a dummy atom placed on an atom. No "
     "model can tell such atoms apart (fitted no models to these arrangements)"},
    {"convex_hull_arrangement",
     "Encountered an error when constructing the convex hull of the following atom arrangements "
     "(surface area and volume of these arrangements unknown)"},
    {"convex_hull_embedded",
     "Encountered an error when trying to remove the embedded ligands in one or more atom "
     "arrangements (included embedded ligands instead)"},
    {"convex_hull_model",
     "Encountered an error when constructing the convex hull of the following models (surface "
     "area and volume of these model unknown)"},
    {"worse_than_parent",
     "When fitting one or more models to their respective atom arrangement, the resulting fit "
     "was worse than that of at least one respective parent model. This probably indicates "
     "errors in the assignment process, as the underlying assumptions do not necessarily hold "
     "if a model fits very badly (fits are invalid, delta values were set to 100.0)"},
    {"fit_deteriorated",
     "The delta value of one or more models increased during optimization. This may occur if a "
     "negative width is encountered. In this case, the fitted model will also have an incorrect "
     "shape. Should only occur if a model fits very badly (fits are invalid, delta values were "
     "set to 100.0)"},
    {"slow_convergence",
     "Slow convergence encountered when fitting one or more models to their respective atom "
     "arrangement. This behavior is to be expected if a range of orientations is very close to "
     "optimal, e.g. when fitting a trapezoid to a tetrahedron (delta value should be close to "
     "correct, model shape and orientation may be far from optimal)"},
    {"assumed_symmetry",
     "One or more input files give no symmetry operations, and no space group that could be "
     "read (read their atom sites as they stand, in space group P1)"},
    {"elements_from_labels",
     "One or more input files have no '_atom_site_type_symbol' column (took each element from "
     "the atom label: the longest element symbol it begins with)"},
    {"merged_symmetry_images",
     "Symmetry images of the same atom site in one or more input files lie closer than 0.05 "
     "Angstrom to each other without coinciding (merged them into one atom each; the site is "
     "probably on a special position given with few decimals)"},
    {"cif_syntax_repaired",
     "One or more input files break the CIF syntax on the following lines (read these lines as "
     "comments, and the rest of the file as it stands)"},
    {"writing_permission_denied",
     "Could not overwrite one or more output files. They might be opened in another window "
     "(skipped writing these files)"},
};

// Membership alone matters here, not order. A key of the message table that is missing from this
// list counts as run stage, so a misspelling raises no error but moves that warning to the other
// group when lists are cleared.
const std::vector<std::string> STRUCTURE_STAGE_WARNINGS{"incomplete_atom_table_entries",
                                                        "invalid_atom_coordinates",
                                                        "voronoi",
                                                        "topology_overload",
                                                        "convex_hull_arrangement",
                                                        "convex_hull_embedded",
                                                        "assumed_symmetry",
                                                        "elements_from_labels",
                                                        "merged_symmetry_images",
                                                        "cif_syntax_repaired"};

Value create_warning_catalogue() {
    // Made for every file and arrangement, so the keys, distinct by construction, are appended
    // without the search that set() makes for each.
    Value dict = Value::map();
    // Bound by reference so that the appends below land in dict itself; a copy would leave the
    // returned map empty.
    Value::Entries& entries = dict.entries();
    entries.reserve(DICT_WARNING_MESSAGES.size());
    for (const auto& [key, message] : DICT_WARNING_MESSAGES)
        entries.emplace_back(Value(key), Value::seq());
    return dict;
}

// Entries are appended without comparing them to earlier ones, so recording the same problem twice
// gives two entries and raises the total by two.
void add_warning(Value& dict_warnings, std::string_view key, Value::Entries fields) {
    // The pointer leads into the catalogue's own entry, so the append below changes the catalogue
    // in place.
    Value* list = dict_warnings.find(Value(key));
    // Stops a mistyped key at its first use instead of quietly opening a list that has no message.
    if (!list) throw std::logic_error("unknown warning key " + std::string(key));
    list->push_back(Value::map(std::move(fields)));
}

// One call handles one stage; emptying the whole catalogue takes two calls, one with true and one
// with false.
void clear_warnings(Value& dict_warnings, bool structure_stage) {
    for (auto& [key, list] : dict_warnings.entries()) {
        const bool is_structure =
            std::find(STRUCTURE_STAGE_WARNINGS.begin(), STRUCTURE_STAGE_WARNINGS.end(),
                      key.as_text()) != STRUCTURE_STAGE_WARNINGS.end();
        // Equal flags mean the key belongs to the requested stage. With structure_stage false,
        // "slow_convergence" is not in the list (false == false) and is emptied, while "voronoi"
        // (true) keeps its entries. Only the list is replaced; the key and its position stay, so
        // add_warning still finds it.
        if (is_structure == structure_stage) list = Value::seq();
    }
}

// Counts entries, not keys: two under "voronoi" and one under "slow_convergence" give 3, and a
// fresh catalogue gives 0.
size_t count_warnings(const Value& dict_warnings) {
    size_t n = 0;
    for (const auto& [key, list] : dict_warnings.entries()) n += list.size();
    return n;
}

}  // namespace kv

// Criteria panel model: the lines a user types into a criteria panel ("or Fe", "not O",
// "dummy atom (1/2, 0, 0)", "max °f = 3", ...) and their reading into the settings record.
// Shared by the desktop panels and the batch tool's --central/--ligand/--molecule/--models.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "record/value.h"

namespace kv {

struct CriteriaPanel {
    std::vector<std::string> prefixes;
    // Record read from this panel, with its start values (e.g. {'central_atom_criteria': {},
    // 'central_coordinates': {}}); the first key is the criteria map.
    Value start_record = Value::map();
    // Scheme names offered as "$" words, in order; synonyms resolve to scheme names.
    std::vector<std::string> scheme_words;
    std::vector<std::pair<std::string, std::string>> scheme_synonyms;
    bool unique_terms = true;
    bool unique_prefixes = false;
    std::vector<std::string> lines;

    // Whether P is one of the prefixes, or "~" stacked in front of an offered "~" prefix.
    bool accepts_prefix(std::string_view prefix) const;
    // Handles an entry T under prefix P; returns the message to show in red, or "" when fine.
    std::string receive_combox_entry(std::string_view text, std::string_view prefix);
    // Sets the radius of the line of `term`, as the radius assignment does; false when absent.
    bool assign_radius(std::string_view term, std::string_view radius_text);
    // Reads the lines into a copy of the start record. Throws InvalidEntry with the message
    // "Radius for {term} is invalid!" when a radius does not evaluate.
    Value read() const;
};

// The panels of the main window, as the batch tool uses them.
CriteriaPanel create_atom_panel(std::string_view kind);  // "central", "ligand" or "molecule"
CriteriaPanel create_model_panel();

// Applies a batch option text such as "Fe, Co", "+Fe -O", "Ti (r = 2.3)" or
// "dummy 1/2 0 0; or Fe" to a panel: entries are separated by ";"; an entry may begin with a
// prefix word of the panel; "TERM (r = X)" assigns a radius. Returns the first error message,
// or "" when every entry was taken.
std::string enter_option_text(CriteriaPanel& panel, std::string_view text);

}  // namespace kv

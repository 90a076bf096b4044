/*
 * Builds the settings of a batch run in layers, each overriding the one before: defaults, stored
 * settings, the --settings file, --set assignments and finally the criteria options. File and
 * --set values pass through set_checked, while the criteria options go through a panel that parses
 * their text. Bad input surfaces as std::invalid_argument naming its source.
 */
#include "run/batch_settings.h"

#include <cmath>
#include <optional>
#include <stdexcept>
#include <string>

#include "geometry/input_file.h"
#include "geometry/text.h"
#include "record/config_files.h"
#include "record/criteria_panel.h"
#include "record/settings.h"
#include "run/configuration.h"
#include "run/stored_schemes.h"
#include "topology/carving_schemes.h"

namespace kv {

namespace {

// Empty text means the option was not given and changes nothing.
void apply_panel(Value& dict_input, CriteriaPanel panel, const std::string& text,
                 const char* option) {
    if (text.empty()) return;
    const std::string error = enter_option_text(panel, text);
    if (!error.empty()) throw std::invalid_argument(std::string(option) + ": " + error);
    Value record;
    try {
        record = panel.read();
    } catch (const std::runtime_error& e) {
        throw std::invalid_argument(std::string(option) + ": " + e.what());
    }
    // Keys the panel left at their start values (e.g. °f_max without a "max" line) keep what
    // --settings or --set gave them.
    for (const auto& [key, value] : record.entries()) {
        const Value* start = panel.start_record.find(key);
        if (!start || !(*start == value)) dict_input.set(key, value);
    }
}

// Sets a value after checking it against its key's kind and range; throws
// std::invalid_argument naming where it came from, the key and the value.
void set_checked(Value& dict_input, const std::string& key, Value value, const std::string& where) {
    // The value stored is the one conform_setting returns, not the one passed in.
    std::string reason;
    std::optional<Value> conformed = conform_setting(key, value, reason);
    if (!conformed)
        throw std::invalid_argument(where + ": " + escape_non_text(key) + "=" +
                                    escape_non_text(to_text(value)) + " is refused: " + key + " " +
                                    reason);
    dict_input.set(Value(key), std::move(*conformed));
}

}  // namespace

Value build_batch_settings(const BatchOptions& options) {
    Value dict_input = create_dict_input();
    apply_batch_stored_settings(dict_input, options.config_dir);
    // Set after the stored settings, which therefore can't turn it off; the settings file and
    // --set come later and can.
    dict_input.set("automatic_output", true);
    if (!options.settings_path.empty()) {
        std::string error;
        const std::optional<std::string> text =
            read_input_file(options.settings_path, CONFIG_FILE_SIZE_LIMIT, error);
        if (!text)
            throw std::invalid_argument("cannot read settings file '" + options.settings_path +
                                        "': it " + error);
        size_t number = 0;
        for (const std::string& line : split_config_lines(*text)) {
            // Counted before lines without a setting are passed over, so messages give the true
            // line number.
            ++number;
            const auto split = split_settings_line(line);
            if (!split) continue;
            set_checked(dict_input, split->first, read_settings_value(split->second),
                        "--settings " + options.settings_path + " line " + std::to_string(number));
        }
    }
    for (const std::string& a : options.assignments) {
        // Splits at the first "=", so the literal may contain more of them; "=5" has no key and is
        // refused.
        const auto eq = a.find('=');
        if (eq == std::string::npos || eq == 0)
            throw std::invalid_argument("--set needs KEY=LITERAL, got '" + escape_non_text(a) +
                                        "'");
        const std::string key = a.substr(0, eq);
        Value value;
        try {
            value = parse_literal(a.substr(eq + 1));
        } catch (const LiteralError& e) {
            throw std::invalid_argument("--set " + escape_non_text(key) + ": " + e.what());
        }
        set_checked(dict_input, key, std::move(value), "--set");
    }
    // Checked once after both sources, so the order in which two related keys are given doesn't
    // matter.
    if (const std::string clash = check_setting_pairs(dict_input); !clash.empty())
        throw std::invalid_argument(clash);
    apply_panel(dict_input, create_atom_panel("central"), options.central, "--central");
    apply_panel(dict_input, create_atom_panel("ligand"), options.ligand, "--ligand");
    CriteriaPanel molecule_panel = create_atom_panel("molecule");
    const CarvingSchemeTable schemes = read_stored_carving_schemes(options.config_dir);
    offer_carving_schemes(molecule_panel, schemes);
    apply_panel(dict_input, molecule_panel, options.molecule, "--molecule");
    // Must follow the --molecule panel, which can still change the settings, and uses the same
    // scheme table that was offered there.
    try {
        resolve_carving_instructions(dict_input, schemes);
    } catch (const InvalidCarvingScheme& e) {
        throw std::invalid_argument(e.what());
    }
    apply_panel(dict_input, create_model_panel(), options.models, "--models");
    return dict_input;
}

}  // namespace kv

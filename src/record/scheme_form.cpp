/*
 * Checks a newly entered carving scheme and builds its record, and prepares texts for the form.
 * check_new_scheme runs its tests in a fixed order and returns at the first failure with a
 * message; on success the error is empty and the name and record are filled. The record is built
 * before the mandatory keys are tested, so that test sees what would really be stored. The
 * functions keep no state and change none of the maps handed in.
 */
#include "record/scheme_form.h"

#include <algorithm>

#include "record/config_files.h"

namespace kv {

std::vector<std::string> get_ignored_keys(const CarvingRules& rules, std::string_view strategy) {
    if (const auto* keys = rules.keys_to_ignore.find(strategy)) return *keys;
    return {};
}

namespace {

// Drops the label's closing colon, so n_min gives 'n_vertices_min'. A key without a field comes
// back as it is, and that view lasts no longer than the caller's text.
std::string_view label_of(std::string_view key) {
    for (const auto& [label, k] : SCHEME_FIELDS)
        if (k == key) return label.substr(0, label.size() - 1);
    return key;
}

std::string strategy_list(const CarvingRules& rules) {
    std::string list;
    for (const std::string& s : rules.strategies) list += (list.empty() ? "'" : ", '") + s + "'";
    return list;
}

}  // namespace

NewScheme check_new_scheme(const Value& entered, const OrderedMap<Value>& schemes,
                           const CarvingRules& rules) {
    const Value* name_value = entered.find("carving_name");
    if (!name_value || !name_value->is_text() || name_value->as_text().empty())
        return {"Please enter a name for your scheme!", "", {}};
    std::string name;
    // '$' marks scheme names among the connectivity words, so it must not be part of the name
    // itself. The later tests use the stripped name: '$cage' is refused if 'cage' exists.
    for (const char c : name_value->as_text())
        if (c != '$' && c != ';') name += c;
    if (name.empty()) return {"Please enter a name for your scheme!", "", {}};
    if (!check_stored_name(name, false).empty())
        return {"The scheme name must not hold ':', '<', '>', '\"' or control characters!", "", {}};
    if (schemes.contains(name)) return {"This name is already taken!", "", {}};
    const Value* strategy = entered.find("strategy");
    const std::string strategy_text = strategy && strategy->is_text() ? strategy->as_text() : "";
    if (std::find(rules.strategies.begin(), rules.strategies.end(), strategy_text) ==
        rules.strategies.end())
        return {"The strategy you entered is invalid! You may choose from among " +
                    strategy_list(rules) + ".",
                "",
                {}};
    const std::vector<std::string> ignored = get_ignored_keys(rules, strategy_text);
    Value record = Value::map();
    record.set("strategy", strategy_text);
    // Walking the field table gives the record a fixed key order and leaves out entered keys that
    // have no field.
    for (const auto& [label, key] : SCHEME_FIELDS) {
        if (key == "carving_name" || key == "strategy") continue;
        if (std::find(ignored.begin(), ignored.end(), key) != ignored.end()) continue;
        if (const Value* v = entered.find(Value(key))) record.set(Value(key), *v);
    }
    if (const auto* mandatory = rules.mandatory_keys.find(strategy_text))
        for (const std::string& key : *mandatory) {
            const Value* v = record.find(Value(key));
            // A value of 0 or an empty tuple counts as missing here, just like an absent key.
            if (!v || !v->truthy())
                return {"There is no valid entry for " + std::string(label_of(key)) +
                            "! This entry is mandatory for the selected strategy.",
                        "",
                        {}};
        }
    return {"", name, record};
}

// Text is taken as it stands because to_text would put quotes around it. An empty tuple prints as
// '()' and is trimmed to nothing.
std::string scheme_field_text(const Value& value) {
    const std::string text = value.is_text() ? value.as_text() : to_text(value);
    size_t b = 0, e = text.size();
    auto trimmed = [](char c) { return c == '(' || c == ',' || c == ')'; };
    while (b < e && trimmed(text[b])) ++b;
    while (e > b && trimmed(text[e - 1])) --e;
    return text.substr(b, e - b);
}

std::vector<std::string> rebuild_connectivity_words(std::vector<std::string> words,
                                                    const OrderedMap<Value>& new_schemes,
                                                    const OrderedMap<Value>& old_schemes,
                                                    const CarvingRules& rules) {
    std::erase_if(words, [&](const std::string& w) {
        if (!w.starts_with("$")) return false;
        const std::string_view n = std::string_view(w).substr(1);
        return !new_schemes.contains(n) && !rules.synonyms.contains(n);
    });
    // A scheme that the old map already had is not added again, so a word the user took out stays
    // out. The search in words prevents a second copy of one already there.
    for (const auto& [name, record] : new_schemes)
        if (!old_schemes.contains(name) &&
            std::find(words.begin(), words.end(), "$" + name) == words.end())
            words.push_back("$" + name);
    std::sort(words.begin(), words.end());
    return words;
}

}  // namespace kv

// The run settings record: one open map (key -> literal value) that carries every choice of the
// user into a run, created as a deep copy of DICT_INPUT_DEFAULT; plus typed readers for the
// stages that take their settings from it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "record/value.h"

namespace kv {

// The default record, keys in their fixed order. Value semantics make every copy deep.
const Value& DICT_INPUT_DEFAULT();
inline Value create_dict_input() {
    return DICT_INPUT_DEFAULT();
}

// Checks a value for a key of the record by the kind and range its readers need (a number that
// is finite and not below its minimum, an integer, a flag, one of the texts of a choice, a
// tuple of three numbers, a criteria record, a dummy-atom map, ...). Returns the value in the
// form the record keeps (integers of number settings as numbers, lists of texts as
// sequences, axes as tuples), or nullopt with the reason in `reason` ("takes a finite number
// of at least 0"). Keys that are not the record's own are taken as they are.
std::optional<Value> conform_setting(std::string_view key, const Value& value, std::string& reason);

// The first pair of settings that contradict each other (d_min above d_max), or "".
std::string check_setting_pairs(const Value& dict_input);

// Typed readers; a missing key reads as false / 0 / empty, as the record's readers expect.
bool get_flag(const Value& dict_input, std::string_view key);
double get_number(const Value& dict_input, std::string_view key);
long long get_integer(const Value& dict_input, std::string_view key);
std::string get_text(const Value& dict_input, std::string_view key);
// The value under key, or an empty (none) value when absent.
const Value& get_value(const Value& dict_input, std::string_view key);

}  // namespace kv

// The run settings record: one open map (key -> literal value) that carries every choice of the
// user into a run, created as a deep copy of DICT_INPUT_DEFAULT; plus typed readers for the
// stages that take their settings from it.
#pragma once

#include <string>
#include <string_view>

#include "record/value.h"

namespace kv {

// The default record, keys in their fixed order. Value semantics make every copy deep.
const Value& DICT_INPUT_DEFAULT();
inline Value create_dict_input() {
    return DICT_INPUT_DEFAULT();
}

// Typed readers; a missing key reads as false / 0 / empty, as the record's readers expect.
bool get_flag(const Value& dict_input, std::string_view key);
double get_number(const Value& dict_input, std::string_view key);
long long get_integer(const Value& dict_input, std::string_view key);
std::string get_text(const Value& dict_input, std::string_view key);
// The value under key, or an empty (none) value when absent.
const Value& get_value(const Value& dict_input, std::string_view key);

}  // namespace kv

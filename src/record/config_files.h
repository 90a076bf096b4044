// Reading of configuration lines: settings lines "'key';literal" as stored in settings.cfg and
// given to the batch tool with --settings.
#pragma once

#include <string>
#include <string_view>

#include "record/value.h"

namespace kv {

// Applies one settings line to the record; a line without ";" is not used (returns false).
// The value is the second ";"-piece read as a literal, or else that piece as text with single
// quotes removed from both ends.
bool apply_settings_line(Value& dict_input, std::string_view line);

}  // namespace kv

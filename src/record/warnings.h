// Warnings catalogue of a run: seventeen keys in a fixed order, each holding the entries (ordered
// field maps) that the stages record; and RunFailure, the exception that stops a run after the
// driver's error message has been set.
#pragma once

#include <exception>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "record/value.h"

namespace kv {

// Key and message of every warning, in catalogue order.
extern const std::vector<std::pair<std::string, std::string>> DICT_WARNING_MESSAGES;
// Keys recorded while structures and arrangements are built; the others belong to the run stage.
extern const std::vector<std::string> STRUCTURE_STAGE_WARNINGS;

// A fresh catalogue: a map from each of the seventeen keys to an empty sequence.
Value create_warning_catalogue();
// Appends one entry (fields in order) under `key`; an unknown key is a programming error.
void add_warning(Value& dict_warnings, std::string_view key, Value::Entries fields);
// Empties the lists of the structure stage (structure_stage true) or of the run stage.
void clear_warnings(Value& dict_warnings, bool structure_stage);
// Total number of entries over all keys.
size_t count_warnings(const Value& dict_warnings);

// Raised by a stage that cannot go on, with the message for the user; the driver copies it into
// its error_message.
struct RunFailure : std::runtime_error {
    explicit RunFailure(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace kv

// Conversion and validation of typed entries: every text a user types into a field or a
// criteria line is converted by process_entered_string according to the keyword's kind
// (tables DICT_DATA_TYPES, DICT_TUPLE_HANDLING, DICT_STRING_VALIDATION).
#pragma once

#include <limits>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "record/value.h"

namespace kv {

// Nothing was entered: callers keep the key's default or ignore the field.
struct EmptyEntry : std::runtime_error {
    EmptyEntry() : std::runtime_error("empty entry") {}
};
// The text is not valid for the keyword.
struct InvalidEntry : std::runtime_error {
    explicit InvalidEntry(const std::string& what) : std::runtime_error(what) {}
};

enum class EntryKind { AsEntered, Text, Integer, Number, Tuple };

// Kind of each entry keyword; keywords not listed are taken as entered.
extern const std::map<std::string, EntryKind, std::less<>> DICT_DATA_TYPES;
// Element kind and required element count (0: any number, at least one) of each tuple keyword.
extern const std::map<std::string, std::pair<EntryKind, int>, std::less<>> DICT_TUPLE_HANDLING;
// Characters that may begin a text besides letters, and substrings it must not contain.
struct StringValidation {
    std::string may_begin_with;  // empty: any character
    std::vector<std::string> forbidden;
};
extern const std::map<std::string, StringValidation, std::less<>> DICT_STRING_VALIDATION;

// Converts an entered text. Numbers are evaluated as expressions and must be finite.
Value process_entered_string(std::string_view keyword, std::string_view text,
                             std::optional<EntryKind> overriding_kind = std::nullopt,
                             double minimum = -std::numeric_limits<double>::infinity());

}  // namespace kv

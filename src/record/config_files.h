// Configuration lines and files: the settings lines "'key';literal" of settings.cfg (also given
// to the batch tool with --settings), the stored settings CONFIGURABLES with the kind of value
// each accepts, the names that the configuration files may hold, the splitting of a file into
// its lines, and the atomic rewrite of a file (a temporary file created exclusively beside it,
// flushed to disk, then renamed over the old one, so an interrupted write leaves the old file
// whole; a link or anything but a regular file at the path is left as it is).
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "record/value.h"

namespace kv {

// What a stored setting accepts.
enum class SettingKind {
    Text,          // any text
    TextSequence,  // a sequence (or tuple) of texts, kept as a sequence
    Number,        // an integer or a number that is not "not a number"
    Flag,          // True or False
    Choice,        // one of two texts
};

struct Configurable {
    std::string_view key;
    SettingKind kind;
    std::array<std::string_view, 2> choices{};
};

// The settings kept in settings.cfg, in the order in which they are written.
inline constexpr std::array<Configurable, 19> CONFIGURABLES{{
    {"input_dir", SettingKind::Text},
    {"input_file_names", SettingKind::TextSequence},
    {"coordination_spheres_step", SettingKind::Number},
    {"min_solid_angle_voronoi", SettingKind::Number},
    {"fit_includes_central_atoms", SettingKind::Flag},
    {"skip_redundant_models", SettingKind::Flag},
    {"delta_max", SettingKind::Number},
    {"variable_tax", SettingKind::Number},
    {"output_general", SettingKind::Flag},
    {"output_atom_specific", SettingKind::Flag},
    {"output_minicart", SettingKind::Flag},
    {"output_minifract", SettingKind::Flag},
    {"output_tables", SettingKind::Flag},
    {"output_only_best_model", SettingKind::Flag},
    {"overwrite_output", SettingKind::Flag},
    {"automatic_output", SettingKind::Flag},
    {"show_comments", SettingKind::Flag},
    {"fit_metric", SettingKind::Choice, {"delta", "csm"}},
    {"point_group_notation", SettingKind::Choice, {"hm", "sch"}},
}};

// The stored setting of a key, or nullptr.
const Configurable* find_configurable(std::string_view key);

// Splits a settings line at its first ";" into the key (single quotes removed from both ends)
// and the value text; nullopt for a line without ";".
std::optional<std::pair<std::string, std::string_view>> split_settings_line(std::string_view line);

// Reads one line of settings.cfg: a stored key and a value of its kind, or nullopt. A text
// setting whose value is not a literal takes the text with single quotes removed from both
// ends, as files written without escapes hold it; integers of number settings become numbers.
std::optional<std::pair<std::string, Value>> read_stored_setting(std::string_view line);

// The line "'key';literal" of a setting.
std::string format_settings_line(std::string_view key, const Value& value);

// The value of a settings line: the text read as a literal, or else that text with single
// quotes removed from both ends.
Value read_settings_value(std::string_view text);

// Applies one line of a --settings file to the record, whatever its key: the value is the text
// after the first ";" read as a literal, or else that text with single quotes removed from both
// ends. A line without ";" is not used (returns false).
bool apply_settings_line(Value& dict_input, std::string_view line);

// Why a name may not be stored, or "" when it may. Names end up in file names and in lines of
// the configuration files: none may be empty or hold ":", "<", '"', a control character, or
// ">" other than as a model name's leading marker (`leading_marker`).
std::string check_stored_name(std::string_view name, bool leading_marker);

// The lines of a file's text, without their "\n" (a final line without one counts too).
std::vector<std::string> split_config_lines(std::string_view text);
// A line as the readers see it: without a trailing "\r".
std::string_view strip_carriage_return(std::string_view line);

// Reads a whole configuration file (a regular file of at most CONFIG_FILE_SIZE_LIMIT bytes,
// geometry/input_file.h); nullopt when it cannot be read, with the reason in `error`.
std::optional<std::string> read_text_file(const std::filesystem::path& path,
                                          std::string* error = nullptr);
// Replaces a file by `text` atomically (temporary file, flushed to disk, renamed over it; the
// old file's permissions are kept). Returns "" on success, else a message naming the file; the
// old file is then unchanged. A symbolic link or anything but a regular file is not replaced.
std::string write_text_file_atomically(const std::filesystem::path& path, std::string_view text);

}  // namespace kv

// The configuration files of a working directory and the state they carry between sessions:
// custom_models.cfg (one custom blueprint literal a line), blocked_models.cfg (one model name a
// line), settings.cfg (one stored setting "'key';literal" a line) and carving_schemes.cfg (one
// custom scheme "name;record literal" a line). They are read once at start (transfer_config) and
// rewritten once at the end (write_config_files).
//
// No line is ever lost: a line that cannot be read (a malformed literal, a model that breaks the
// library invariants or takes a built-in name, a setting that is not stored or has a value of
// the wrong kind, a scheme without a usable name or record) is kept and written back unchanged
// after the lines written from the state, and the start message says how many lines of which
// file could not be read and names the first of them by file, line number and text. Each file is
// rewritten atomically; a file that existed but could not be read at start, or that is missing or
// read-only at the end, is left as it is.
#pragma once

#include <array>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "models/blueprint.h"
#include "models/library.h"
#include "record/ordered_map.h"
#include "record/value.h"
#include "run/main_process.h"

namespace kv {

// The files, by name without ".cfg", in the order they are read and written.
inline constexpr std::array<std::string_view, 4> CONFIG_FILE_NAMES{
    "custom_models", "blocked_models", "settings", "carving_schemes"};

// The stored settings the batch tool takes from its command line instead of settings.cfg.
inline constexpr std::array<std::string_view, 3> BATCH_OWN_SETTINGS{"input_dir", "input_file_names",
                                                                    "automatic_output"};

// The scheme table the custom schemes extend, and the check of a custom scheme record ("" when
// the record is usable). Without a check any map is taken.
struct SchemeTables {
    OrderedMap<Value> builtin;
    std::function<std::string(const Value& record)> check;
};

// Everything the configuration files hold, in the form the program keeps it while it runs.
struct Workspace {
    // DICT_INPUT_DEFAULT overlaid by the stored settings.
    Value dict_input;
    // The built-in library with the custom models filed in.
    Library dict_blueprints_by_cn;
    // Custom models by name, in file order and then in order of saving.
    OrderedMap<Blueprint> dict_custom_blueprints;
    std::set<std::string> set_blocked_blueprints;
    // Built-in schemes in their order, then the custom ones in file order.
    OrderedMap<Value> dict_carving_instructions;
    std::set<std::string> builtin_scheme_names;
    // File name (without ".cfg") -> the lines that could not be read, in file order.
    OrderedMap<std::vector<std::string>> unreadable_lines;
    // One message per unreadable line, in file order: "settings.cfg line 3: why: 'the line'",
    // the line's bytes that are not text escaped.
    std::vector<std::string> line_messages;
    // Files that existed at start but could not be read, with the reason; they are never
    // rewritten.
    std::map<std::string, std::string> files_not_read;
    // What to show in the comment line after reading ("" when every line was read).
    std::string message;
};

// Reads the four files of `dir` into a new workspace. With `create_missing` a missing file is
// created empty (the desktop program); the batch tool only reads.
Workspace transfer_config(const std::filesystem::path& dir, bool create_missing,
                          const SchemeTables& schemes = {});

// What transfer_config(dir, false, schemes) puts in dict_carving_instructions, without reading
// the other files or copying the library (the batch tool needs only the schemes up front).
OrderedMap<Value> read_carving_schemes_file(const std::filesystem::path& dir,
                                            const SchemeTables& schemes);

// The text of each file ("{name}.cfg", text), in file order: the lines written from the state
// followed by the unreadable lines kept from the start.
std::vector<std::pair<std::string, std::string>> render_config_files(const Workspace& workspace);

// Rewrites the files of `dir` from the workspace; returns one message per file left unwritten.
std::vector<std::string> write_config_files(const Workspace& workspace,
                                            const std::filesystem::path& dir);

// Whether a file of `dir` may be rewritten at the end: it was read at start and still exists
// and is writable.
bool may_rewrite_config_file(const Workspace& workspace, const std::filesystem::path& dir,
                             std::string_view name);

// A scheme name as entered, with every "$" and ";" removed.
std::string clean_scheme_name(std::string_view entered);
// Why a name may not be given to a custom scheme, or "" when it may.
std::string check_scheme_name(std::string_view name);

// The batch tool's use of the files of `dir` (read only): the stored settings other than
// BATCH_OWN_SETTINGS applied to a record ...
void apply_batch_stored_settings(Value& dict_input, const std::filesystem::path& dir);
// ... and the working library with its run views by the blocked models and the record's
// set_ignored_blueprints. What could not be read is said on `err`.
// The views share the working library when no model is left out, so a run copies it once.
struct BatchLibrary {
    std::shared_ptr<const Library> library;
    std::shared_ptr<const Library> full;
    std::shared_ptr<const Library> minimal;
};
BatchLibrary read_batch_library(const std::filesystem::path& dir, const Value& dict_input,
                                std::ostream& err);

}  // namespace kv

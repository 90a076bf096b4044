/*
 * Reads the line-based files of a configuration folder into a Workspace and turns that state back
 * into file text. A line reader per file either changes the workspace or returns a reason, and a
 * line with a reason is stored so that rendering can add it after the lines made from the state.
 * Writing depends on what reading recorded: files_not_read blocks a rewrite, and
 * builtin_scheme_names keeps built-in schemes out of the text. The batch functions parse the same
 * formats but write nothing to the folder.
 */
#include "run/configuration.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

#include "geometry/output_file.h"
#include "geometry/text.h"
#include "models/custom_models.h"
#include "record/config_files.h"
#include "record/settings.h"

namespace kv {

namespace fs = std::filesystem;

namespace {

std::filesystem::path config_path(const fs::path& dir, std::string_view name) {
    return dir / (std::string(name) + ".cfg");
}

bool is_blank(std::string_view line) {
    return strip_blanks(line).empty();
}

// Reads one line into the workspace; returns why it cannot be read, or "" when it was read.
using LineReader = std::function<std::string(Workspace&, std::string_view)>;

// The library is copied before the line is parsed, so even a bad custom line leaves
// dict_blueprints_by_cn filled. transfer_config and read_batch_library take an empty library as
// the sign that custom_models.cfg had no line to read.
std::string read_custom_model(Workspace& ws, std::string_view line) {
    // The built-in library is copied only once a custom model is to be filed in it.
    if (ws.dict_blueprints_by_cn.empty()) ws.dict_blueprints_by_cn = DICT_BLUEPRINTS();
    try {
        file_custom_model(ws.dict_blueprints_by_cn, ws.dict_custom_blueprints,
                          read_custom_model_line(line));
    } catch (const CustomModelError& e) {
        return e.what();
    }
    return "";
}

// Strips just the carriage return, so blanks around a name stay part of it and the name must equal
// a blueprint's name exactly to block it. No line is refused here.
std::string read_blocked_model(Workspace& ws, std::string_view line) {
    ws.set_blocked_blueprints.insert(std::string(strip_carriage_return(line)));
    return "";
}

std::string read_setting(Workspace& ws, std::string_view line) {
    auto setting = read_stored_setting(line);
    if (!setting) return "not a stored setting with a value of its kind";
    ws.dict_input.set(Value(setting->first), std::move(setting->second));
    return "";
}

// The returned reader holds a reference to the tables, so they must outlive it; both callers use
// it up before they return.
LineReader scheme_reader(const SchemeTables& tables) {
    return [&tables](Workspace& ws, std::string_view line) -> std::string {
        line = strip_carriage_return(line);
        // The first ';' ends the name, so the record literal may hold more of them. "A;{'k':
        // 'x;y'}" gives the name "A" and the literal "{'k': 'x;y'}".
        const size_t pos = line.find(';');
        if (pos == std::string_view::npos) return "no ';' after the name";
        const std::string name(strip_blanks(line.substr(0, pos)));
        if (std::string reason = check_scheme_name(name); !reason.empty()) return reason;
        // A record stored under a built-in name would replace the built-in scheme, and
        // render_config_files would then leave it out as built-in. Refusing it keeps the line
        // among the unreadable ones, which are written back.
        if (ws.builtin_scheme_names.contains(name)) return "the name belongs to a built-in scheme";
        Value record;
        try {
            record = parse_literal(line.substr(pos + 1));
        } catch (const LiteralError& e) {
            return e.what();
        }
        if (!record.is_map()) return "the scheme record is not a map";
        if (tables.check)
            if (std::string reason = tables.check(record); !reason.empty()) return reason;
        ws.dict_carving_instructions[name] = std::move(record);
        return "";
    };
}

// Unreadable lines named one by one in the start message; the rest are counted.
constexpr size_t LINES_NAMED_IN_MESSAGE = 10;

std::string plural_lines(size_t n) {
    return std::to_string(n) + (n == 1 ? " line" : " lines");
}

std::string compose_message(const Workspace& ws, const std::string& bad_custom_line,
                            const std::string& bad_custom_reason) {
    std::vector<std::string> parts;
    if (!bad_custom_line.empty())
        parts.push_back("Couldn't read all custom models from configuration file. Bad string: " +
                        bad_custom_line + " (" + bad_custom_reason + ")");
    std::string counts;
    for (const auto& [name, lines] : ws.unreadable_lines) {
        if (lines.empty()) continue;
        counts +=
            (counts.empty() ? "" : ", ") + plural_lines(lines.size()) + " of " + name + ".cfg";
    }
    if (!counts.empty()) parts.push_back("Could not read " + counts + "; they are kept unchanged.");
    // With 13 messages the first 10 are added and the text ends in "And 3 lines more."
    for (size_t i = 0; i < ws.line_messages.size() && i < LINES_NAMED_IN_MESSAGE; ++i)
        parts.push_back(ws.line_messages[i] + ".");
    if (ws.line_messages.size() > LINES_NAMED_IN_MESSAGE)
        parts.push_back("And " + plural_lines(ws.line_messages.size() - LINES_NAMED_IN_MESSAGE) +
                        " more.");
    for (const auto& [name, reason] : ws.files_not_read)
        parts.push_back("Could not read " + name + ".cfg (it " + reason +
                        "); it is left as it is.");
    std::string message;
    for (const std::string& p : parts) message += (message.empty() ? "" : " ") + p;
    return message;
}

// transfer_config, but the library is left empty when custom_models.cfg has no line to read.
Workspace read_workspace(const fs::path& dir, bool create_missing, const SchemeTables& schemes) {
    Workspace ws;
    ws.dict_input = create_dict_input();
    ws.dict_carving_instructions = schemes.builtin;
    for (const auto& [name, record] : schemes.builtin) ws.builtin_scheme_names.insert(name);
    // Readers are picked by position, so their order must match CONFIG_FILE_NAMES; a new file
    // needs an entry in both arrays.
    const std::array<LineReader, 4> readers{read_custom_model, read_blocked_model, read_setting,
                                            scheme_reader(schemes)};
    std::string bad_custom_line, bad_custom_reason;
    for (size_t f = 0; f < CONFIG_FILE_NAMES.size(); ++f) {
        const std::string name(CONFIG_FILE_NAMES[f]);
        auto& unreadable = ws.unreadable_lines[name];
        const fs::path path = config_path(dir, name);
        if (get_path_kind(path.string()) == PathKind::missing) {
            // Created where nothing stands: never through a dangling link.
            if (create_missing) {
                // O_EXCL makes the call fail if something has appeared at the path since the
                // check. A failure is not reported here: if the file is still missing at the end,
                // write_config_files says so.
                const int fd = ::open(path.c_str(),
                                      O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
                if (fd >= 0) ::close(fd);
            }
            continue;
        }
        std::string reason;
        const auto text = read_text_file(path, &reason);
        if (!text) {
            // Remembering the file makes may_rewrite_config_file refuse it later; otherwise its
            // unread content would be replaced by text made from the defaults.
            ws.files_not_read[name] = reason;
            continue;
        }
        size_t number = 0;
        for (const std::string& line : split_config_lines(*text)) {
            ++number;
            if (is_blank(line)) continue;
            const std::string reason = readers[f](ws, line);
            if (reason.empty()) continue;
            // The line is kept exactly as split, since it will be written back; stripping and
            // escaping are for the message alone.
            unreadable.push_back(line);
            ws.line_messages.push_back(name + ".cfg line " + std::to_string(number) + ": " +
                                       escape_non_text(reason) + ": '" +
                                       escape_non_text(strip_carriage_return(line)) + "'");
            // Each bad custom line overwrites the one before, so the opening sentence of the
            // message names the last of them.
            if (name == "custom_models") {
                bad_custom_line = std::string(strip_carriage_return(line));
                bad_custom_reason = reason;
            }
        }
    }
    ws.message = compose_message(ws, bad_custom_line, bad_custom_reason);
    return ws;
}

}  // namespace

Workspace transfer_config(const fs::path& dir, bool create_missing, const SchemeTables& schemes) {
    Workspace ws = read_workspace(dir, create_missing, schemes);
    if (ws.dict_blueprints_by_cn.empty()) ws.dict_blueprints_by_cn = DICT_BLUEPRINTS();
    return ws;
}

OrderedMap<Value> read_carving_schemes_file(const fs::path& dir, const SchemeTables& schemes) {
    Workspace ws;
    ws.dict_carving_instructions = schemes.builtin;
    for (const auto& [name, record] : schemes.builtin) ws.builtin_scheme_names.insert(name);
    const auto text = read_text_file(config_path(dir, "carving_schemes"));
    if (!text) return ws.dict_carving_instructions;
    const LineReader reader = scheme_reader(schemes);
    for (const std::string& line : split_config_lines(*text))
        if (!is_blank(line)) reader(ws, line);
    // A member of a local object is not moved by a plain return, so std::move is what saves a copy
    // of the table.
    return std::move(ws.dict_carving_instructions);
}

std::vector<std::pair<std::string, std::string>> render_config_files(const Workspace& ws) {
    std::vector<std::pair<std::string, std::string>> files;
    for (const std::string_view name : CONFIG_FILE_NAMES) {
        std::string text;
        auto add = [&text](std::string_view line) {
            text += line;
            text += '\n';
        };
        if (name == "custom_models") {
            for (const auto& [model, blueprint] : ws.dict_custom_blueprints)
                add(format_custom_model_line(blueprint));
        } else if (name == "blocked_models") {
            for (const std::string& model : ws.set_blocked_blueprints) add(model);
        } else if (name == "settings") {
            // The order of CONFIGURABLES decides the order of the written lines, whatever order
            // the file had, and a key without an entry there is not written.
            for (const Configurable& c : CONFIGURABLES)
                if (const Value* v = ws.dict_input.find(Value(c.key)))
                    add(format_settings_line(c.key, *v));
        } else {
            for (const auto& [scheme, record] : ws.dict_carving_instructions)
                if (!ws.builtin_scheme_names.contains(scheme)) add(scheme + ";" + to_text(record));
        }
        if (const auto* kept = ws.unreadable_lines.find(name))
            for (const std::string& line : *kept) add(line);
        files.emplace_back(std::string(name) + ".cfg", std::move(text));
    }
    return files;
}

bool may_rewrite_config_file(const Workspace& ws, const fs::path& dir, std::string_view name) {
    if (ws.files_not_read.contains(std::string(name))) return false;
    const fs::path path = config_path(dir, name);
    return ::access(path.c_str(), W_OK) == 0;
}

std::vector<std::string> write_config_files(const Workspace& ws, const fs::path& dir) {
    std::vector<std::string> messages;
    for (const auto& [file, text] : render_config_files(ws)) {
        // Drops the four characters of ".cfg" that render_config_files added: "settings.cfg"
        // becomes "settings", the form in which files_not_read is keyed.
        const std::string name = file.substr(0, file.size() - 4);
        if (!may_rewrite_config_file(ws, dir, name)) {
            messages.push_back("'" + config_path(dir, name).string() +
                               "' is missing, unreadable or read-only; it was left as it is");
            continue;
        }
        if (std::string error = write_text_file_atomically(config_path(dir, name), text);
            !error.empty())
            messages.push_back(error);
    }
    return messages;
}

// Blanks are stripped after the two characters are removed, so "$ My;scheme " becomes "Myscheme".
// The result can be empty, as for "$;".
std::string clean_scheme_name(std::string_view entered) {
    std::string name;
    for (const char c : entered)
        if (c != '$' && c != ';') name += c;
    return std::string(strip_blanks(name));
}

std::string check_scheme_name(std::string_view name) {
    if (std::string reason = check_stored_name(name, false); !reason.empty()) return reason;
    if (name.find_first_of("$;") != std::string_view::npos) return "the name holds '$' or ';'";
    // scheme_reader strips blanks around a stored name, so a name saved with them would come back
    // as a different one.
    if (strip_blanks(name).size() != name.size()) return "the name begins or ends with a blank";
    return "";
}

// Overwrites entries of a record that already holds the defaults. Lines that cannot be read are
// passed over in silence, because read_batch_library reads settings.cfg again and reports them.
void apply_batch_stored_settings(Value& dict_input, const fs::path& dir) {
    // A mistyped folder must not pass for one without configuration files.
    std::error_code ec;
    if (!fs::is_directory(dir, ec))
        throw std::invalid_argument("--config-dir: '" + dir.string() + "' is not a folder");
    const auto text = read_text_file(config_path(dir, "settings"));
    if (!text) return;
    for (const std::string& line : split_config_lines(*text)) {
        // The emptiness test has to come first in the condition below, as setting->first may be
        // read only when a setting was returned.
        auto setting = read_stored_setting(line);
        if (!setting || std::find(BATCH_OWN_SETTINGS.begin(), BATCH_OWN_SETTINGS.end(),
                                  setting->first) != BATCH_OWN_SETTINGS.end())
            continue;
        dict_input.set(Value(setting->first), std::move(setting->second));
    }
}

// Reads with empty scheme tables, so a scheme line is tested for its name and for being a map, not
// against the built-in names or a record check. Without custom lines the library pointer is a
// shared_ptr with no owner: it points at the object DICT_BLUEPRINTS() returns and deletes nothing,
// so that object must outlive the result.
BatchLibrary read_batch_library(const fs::path& dir, const Value& dict_input, std::ostream& err) {
    Workspace ws = read_workspace(dir, false, {});
    // Every unreadable line on a line of its own; what else the message says, once.
    for (const std::string& line : ws.line_messages)
        err << "kestrovan-batch: " << (dir / line).string() << "\n";
    for (const auto& [name, reason] : ws.files_not_read)
        err << "kestrovan-batch: could not read '" << config_path(dir, name).string() << "': it "
            << reason << "\n";
    const Value& ignored = get_value(dict_input, "set_ignored_blueprints");
    // Without custom models the run uses the built-in library itself.
    const std::shared_ptr<const Library> library =
        ws.dict_blueprints_by_cn.empty()
            ? std::shared_ptr<const Library>(std::shared_ptr<void>(), &DICT_BLUEPRINTS())
            : std::make_shared<const Library>(std::move(ws.dict_blueprints_by_cn));
    bool leaves_out = false;
    for (const LibraryBucket& bucket : *library) {
        // An empty bucket also sends the library through get_library_views, even when no model is
        // blocked or ignored.
        if (bucket.blueprints.empty()) leaves_out = true;
        for (const Blueprint& bp : bucket.blueprints)
            if (ws.set_blocked_blueprints.contains(bp.name) ||
                (ignored.is_collection() && ignored.holds(Value(bp.name))))
                leaves_out = true;
    }
    if (!leaves_out) return {library, library, library};
    LibraryViews views = get_library_views(*library, ignored, ws.set_blocked_blueprints);
    return {library, std::make_shared<const Library>(std::move(views.full)),
            std::make_shared<const Library>(std::move(views.minimal))};
}

}  // namespace kv

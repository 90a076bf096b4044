/*
 * Turns settings lines and whole configuration files into typed values and back. A line is cut by
 * split_settings_line; from there read_stored_setting is strict, taking only keys of CONFIGURABLES
 * whose value conform_setting accepts, while apply_settings_line stores whatever key it finds.
 * Files are read whole, and written through a temporary file that replaces the target as the last
 * step.
 */
#include "record/config_files.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <sstream>

#include "geometry/input_file.h"
#include "geometry/output_file.h"
#include "record/settings.h"

namespace kv {

namespace {

// Takes off whole runs of quotes, not one pair: ''a'' becomes a, it's keeps its inner quote, and a
// text of quotes alone becomes empty.
std::string strip_quotes(std::string_view s) {
    size_t b = 0, e = s.size();
    while (b < e && s[b] == '\'') ++b;
    while (e > b && s[e - 1] == '\'') --e;
    return std::string(s.substr(b, e - b));
}

}  // namespace

const Configurable* find_configurable(std::string_view key) {
    for (const Configurable& c : CONFIGURABLES)
        if (c.key == key) return &c;
    return nullptr;
}

std::string_view strip_carriage_return(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
}

// The value text is a view into the caller's line, so that buffer must outlive the result; only
// the key is copied. Later semicolons stay in the value: 'a';b;c gives a and b;c.
std::optional<std::pair<std::string, std::string_view>> split_settings_line(std::string_view line) {
    line = strip_carriage_return(line);
    const size_t pos = line.find(';');
    if (pos == std::string_view::npos) return std::nullopt;
    return std::make_pair(strip_quotes(line.substr(0, pos)), line.substr(pos + 1));
}

std::optional<std::pair<std::string, Value>> read_stored_setting(std::string_view line) {
    const auto split = split_settings_line(line);
    if (!split) return std::nullopt;
    const Configurable* c = find_configurable(split->first);
    if (!c) return std::nullopt;
    Value value;
    try {
        value = parse_literal(split->second);
    } catch (const LiteralError&) {
        // A number, flag or choice that does not parse is dropped; only a text setting may hold
        // something that is no literal.
        if (c->kind != SettingKind::Text) return std::nullopt;
        value = Value(strip_quotes(split->second));
    }
    std::string reason;
    std::optional<Value> conformed = conform_setting(c->key, value, reason);
    if (!conformed) return std::nullopt;
    return std::make_pair(split->first, std::move(*conformed));
}

std::string format_settings_line(std::string_view key, const Value& value) {
    return "'" + std::string(key) + "';" + to_text(value);
}

Value read_settings_value(std::string_view text) {
    try {
        return parse_literal(text);
    } catch (const LiteralError&) {
        return Value(strip_quotes(text));
    }
}

bool apply_settings_line(Value& dict_input, std::string_view line) {
    const auto split = split_settings_line(line);
    if (!split) return false;
    dict_input.set(Value(split->first), read_settings_value(split->second));
    return true;
}

std::string check_stored_name(std::string_view name, bool leading_marker) {
    if (name.empty()) return "the name is empty";
    for (size_t i = 0; i < name.size(); ++i) {
        // Compared as unsigned: where char is signed, the bytes of a non-ASCII letter would be
        // negative and count as control characters.
        const unsigned char c = static_cast<unsigned char>(name[i]);
        if (c < 0x20 || c == 0x7f) return "the name holds a control character";
        if (c == ':' || c == '<' || c == '"')
            return std::string("the name holds '") + name[i] + "'";
        if (c == '>' && !(leading_marker && i == 0)) return "the name holds '>'";
    }
    return "";
}

std::vector<std::string> split_config_lines(std::string_view text) {
    std::vector<std::string> lines;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        lines.emplace_back(text.substr(pos, end - pos));
        // Steps over the newline. After a final one pos equals the size and the loop ends, so
        // "a\n\nb\n" gives a, an empty line and b.
        pos = end + 1;
    }
    return lines;
}

std::optional<std::string> read_text_file(const std::filesystem::path& path, std::string* error) {
    std::string reason;
    std::optional<std::string> text =
        read_input_file(path.string(), CONFIG_FILE_SIZE_LIMIT, reason);
    if (!text && error) *error = reason;
    return text;
}

std::string write_text_file_atomically(const std::filesystem::path& path, std::string_view text) {
    const std::string target = path.string();
    if (std::string reason = check_output_target(target); !reason.empty())
        return "'" + target + "' " + reason + "; it was left as it is";
    struct stat old {};
    const bool existed = ::stat(target.c_str(), &old) == 0;
    std::string temp;
    // An existing file passes on its permission bits; the mask 07777 drops the file type that
    // st_mode also holds.
    const int error =
        write_temporary_file(folder_part(target), text, temp, true,
                             existed ? std::optional<mode_t>(old.st_mode & 07777) : std::nullopt);
    if (error != 0) return "could not write '" + target + "': " + std::strerror(error);
    if (std::string reason = place_temporary_file(temp, target); !reason.empty())
        return "could not replace '" + target + "': " + reason;
    return "";
}

}  // namespace kv

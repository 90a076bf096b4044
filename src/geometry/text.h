// Text helpers shared by the readers: line splitting, blank stripping and splitting, the walk
// over the record lines of an embedded data text, and escaping of bytes that are not text.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kv {

inline constexpr std::string_view BLANKS = " \t\n\r\v\f";

// Lines end at "\n", "\r\n" or "\r"; each is stripped of blanks at both ends.
std::vector<std::string_view> split_stripped_lines(std::string_view text);
std::string_view strip_blanks(std::string_view text);
std::vector<std::string_view> split_blanks(std::string_view text);
// `ending` given in lower case; "Fe2O3.CIF" ends with ".cif".
bool ends_with_ignoring_case(std::string_view text, std::string_view ending);
// The text with every byte that is not part of printable UTF-8 (control characters but tab,
// invalid or truncated sequences, overlong forms, surrogates) written as "\xNN"; a backslash
// itself stays as it is. Valid text comes back unchanged.
std::string escape_non_text(std::string_view text);

// Calls `f(line_number, line)` for every record line of a data text: lines are trimmed, blank
// lines and lines beginning with '#' are skipped; numbers count from 1.
template <class F>
void for_each_record_line(std::string_view text, F&& f) {
    size_t number = 0;
    size_t pos = 0;
    while (pos <= text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        ++number;
        pos = end + 1;
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
            line.remove_suffix(1);
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t'))
            line.remove_prefix(1);
        if (line.empty() || line.front() == '#') continue;
        f(number, line);
    }
}

}  // namespace kv

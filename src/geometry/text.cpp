/*
 * Splitting and stripping here copy no characters: they return views into the caller's text, which
 * must outlive them. Line splitting passes each line through the blank stripper, so a line of
 * blanks stays in the result as an empty view, whereas splitting at blanks yields no empty tokens.
 * Escaping builds a new string and relies on a strict UTF-8 check to decide which bytes from 0x80
 * up are kept.
 */
#include "geometry/text.h"

#include <algorithm>
#include <cctype>

namespace kv {

std::string_view strip_blanks(std::string_view text) {
    const size_t first = text.find_first_not_of(BLANKS);
    // Text made only of blanks has no first character to keep, and passing npos to substr would
    // throw.
    if (first == std::string_view::npos) return {};
    const size_t last = text.find_last_not_of(BLANKS);
    return text.substr(first, last - first + 1);
}

std::vector<std::string_view> split_stripped_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\n' && text[i] != '\r') continue;
        lines.push_back(strip_blanks(text.substr(start, i - start)));
        // Skipping the second half of "\r\n" keeps it from producing an extra empty line.
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        start = i + 1;
    }
    // A final line break adds no empty line: "a\n" gives one line, "a\n\n" two.
    if (start < text.size()) lines.push_back(strip_blanks(text.substr(start)));
    return lines;
}

std::vector<std::string_view> split_blanks(std::string_view text) {
    std::vector<std::string_view> tokens;
    size_t i = 0;
    while (true) {
        i = text.find_first_not_of(BLANKS, i);
        if (i == std::string_view::npos) break;
        // The last token may run to the end of the text, where the search gives npos; min turns
        // that into the size.
        const size_t end = std::min(text.find_first_of(BLANKS, i), text.size());
        tokens.push_back(text.substr(i, end - i));
        i = end;
    }
    return tokens;
}

bool ends_with_ignoring_case(std::string_view text, std::string_view ending) {
    if (text.size() < ending.size()) return false;
    const std::string_view tail = text.substr(text.size() - ending.size());
    return std::equal(tail.begin(), tail.end(), ending.begin(), [](char a, char b) {
        // Only the text is lowered. The cast matters because tolower is undefined for negative
        // char values.
        return std::tolower(static_cast<unsigned char>(a)) == b;
    });
}

namespace {

// Length of the valid UTF-8 sequence of two or more bytes starting at text[i], or 0.
size_t utf8_sequence_length(std::string_view text, size_t i) {
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    size_t length = 0;
    unsigned char low = 0x80, high = 0xbf;  // allowed range of the second byte
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        if (lead == 0xe0) low = 0xa0;   // overlong
        if (lead == 0xed) high = 0x9f;  // surrogates
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        if (lead == 0xf0) low = 0x90;   // overlong
        if (lead == 0xf4) high = 0x8f;  // beyond U+10FFFF
    } else {
        return 0;
    }
    // This must precede the reads below, which would otherwise run past a truncated sequence.
    if (i + length > text.size()) return 0;
    if (byte(i + 1) < low || byte(i + 1) > high) return 0;
    for (size_t k = 2; k < length; ++k)
        if (byte(i + k) < 0x80 || byte(i + k) > 0xbf) return 0;
    return length;
}

}  // namespace

std::string escape_non_text(std::string_view text) {
    static constexpr char HEX[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if ((c >= 0x20 && c < 0x7f) || c == '\t') {
            out += text[i++];
            continue;
        }
        if (const size_t n = c >= 0x80 ? utf8_sequence_length(text, i) : 0) {
            out.append(text.substr(i, n));
            i += n;
            continue;
        }
        out += "\\x";
        out += HEX[c >> 4];
        out += HEX[c & 0xf];
        // Only one byte is consumed, so the scan resumes right behind a bad lead byte: e2 41
        // becomes "\xe2A".
        ++i;
    }
    return out;
}

}  // namespace kv

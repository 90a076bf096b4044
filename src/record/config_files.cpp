#include "record/config_files.h"

#include <vector>

namespace kv {

namespace {

std::string strip_quotes(std::string_view s) {
    size_t b = 0, e = s.size();
    while (b < e && s[b] == '\'') ++b;
    while (e > b && s[e - 1] == '\'') --e;
    return std::string(s.substr(b, e - b));
}

}  // namespace

bool apply_settings_line(Value& dict_input, std::string_view line) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    std::vector<std::string_view> pieces;
    size_t start = 0;
    while (true) {
        const size_t pos = line.find(';', start);
        pieces.push_back(line.substr(start, pos == std::string_view::npos ? pos : pos - start));
        if (pos == std::string_view::npos) break;
        start = pos + 1;
    }
    if (pieces.size() < 2) return false;
    const std::string key = strip_quotes(pieces[0]);
    Value value;
    try {
        value = parse_literal(pieces[1]);
    } catch (const LiteralError&) {
        value = Value(strip_quotes(pieces[1]));
    }
    dict_input.set(Value(key), std::move(value));
    return true;
}

}  // namespace kv

/*
 * Writes JSON in the two-blank layout of nlohmann's dump, either into one string (JsonText) or
 * onto several streams at once (JsonStream). Both writers keep a stack of open levels with an item
 * count each; next_item runs before a key or value and uses that count to choose between a comma
 * and a bare line break. A flag set by key() keeps the following value on the key's line. Calls
 * must nest: end() needs an open level, and a member needs key() before its value.
 */
#include "run/json_stream.h"

#include <cmath>

namespace kv {

std::string dump_json(const OrderedJson& value) {
    return value.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

namespace {

// Appends a dumped value with every line after its first indented by `depth` spaces more. Strings
// in a dump never hold a raw line break, so every one starts a line to indent.
void append_indented(std::string& out, std::string_view text, size_t depth) {
    size_t start = 0;
    // Each pass copies one line with its break, then the blanks for the next line. With depth 2
    // the lines `[`, `  1`, `]` become `[`, `    1`, `  ]`; the tail after the last break is added
    // behind the loop.
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        out.append(text, start, end + 1 - start);
        out.append(depth, ' ');
    }
    out.append(text, start);
}

}  // namespace

void JsonText::indent() {
    out_ += '\n';
    out_.append(2 * levels_.size(), ' ');
}

void JsonText::next_item() {
    if (after_key_) {
        // The key already counted this member and wrote its line start, so its value adds nothing.
        after_key_ = false;
        return;
    }
    if (levels_.empty()) return;
    if (levels_.back().n_items++ > 0) out_ += ',';
    indent();
}

void JsonText::begin_object() {
    next_item();
    out_ += '{';
    levels_.push_back({true, 0});
}

void JsonText::begin_array() {
    next_item();
    out_ += '[';
    levels_.push_back({false, 0});
}

void JsonText::end() {
    const Level level = levels_.back();
    // The level is popped before indenting, so the closing bracket lines up with the line that
    // opened it. A level without items gets no break, which gives "[]" or "{}".
    levels_.pop_back();
    if (level.n_items > 0) indent();
    out_ += level.is_object ? '}' : ']';
}

void JsonText::key(std::string_view name) {
    next_item();
    append_string(name);
    out_ += ": ";
    after_key_ = true;
}

void JsonText::string(std::string_view text) {
    next_item();
    append_string(text);
}

void JsonText::number(double x) {
    next_item();
    if (!std::isfinite(x)) {
        out_ += "null";
        return;
    }
    // The tree's own conversion (Grisu2, not always the shortest form that std::to_chars
    // gives), so that every digit matches.
    char buffer[64];
    // to_chars returns the end of the digits and writes no terminator, so the text is appended as
    // a range.
    out_.append(buffer, nlohmann::detail::to_chars(buffer, buffer + sizeof buffer, x));
}

void JsonText::null() {
    next_item();
    out_ += "null";
}

void JsonText::value(const OrderedJson& value) {
    next_item();
    append_indented(out_, dump_json(value), 2 * levels_.size());
}

void JsonText::append_string(std::string_view text) {
    static constexpr char HEX[] = "0123456789abcdef";
    for (const char c : text)
        if (static_cast<unsigned char>(c) >= 0x80) {
            // Beyond ASCII the tree's own escaping decides, bad bytes included.
            out_ += dump_json(OrderedJson(std::string(text)));
            return;
        }
    out_ += '"';
    size_t start = 0;  // of the run of plain characters not yet appended
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // Plain characters only lengthen the current run; an escape first flushes the run, then
        // restarts it behind itself. For a"b the run a goes out, then \", and b follows after the
        // loop.
        if (static_cast<unsigned char>(c) >= 0x20 && c != '"' && c != '\\') continue;
        out_.append(text.data() + start, i - start);
        start = i + 1;
        switch (c) {
            case '"':
                out_ += "\\\"";
                break;
            case '\\':
                out_ += "\\\\";
                break;
            case '\b':
                out_ += "\\b";
                break;
            case '\t':
                out_ += "\\t";
                break;
            case '\n':
                out_ += "\\n";
                break;
            case '\f':
                out_ += "\\f";
                break;
            case '\r':
                out_ += "\\r";
                break;
            default:
                out_ += "\\u00";
                out_ += HEX[static_cast<unsigned char>(c) >> 4];
                out_ += HEX[c & 0xf];
        }
    }
    out_.append(text.data() + start, text.size() - start);
    out_ += '"';
}

JsonStream::JsonStream(std::vector<std::ostream*> outputs) : outputs_(std::move(outputs)) {}

void JsonStream::write(std::string_view text) {
    for (std::ostream* out : outputs_) out->write(text.data(), static_cast<long>(text.size()));
}

void JsonStream::next_item() {
    if (after_key_) {
        after_key_ = false;
        return;
    }
    if (levels_.empty()) return;
    Level& level = levels_.back();
    // The count rises for the first item too, since end() reads it to tell an empty level from a
    // filled one.
    write(level.n_items++ == 0 ? "\n" : ",\n");
    write(std::string(2 * levels_.size(), ' '));
}

void JsonStream::begin_object() {
    next_item();
    write("{");
    levels_.push_back({true, 0});
}

void JsonStream::begin_array() {
    next_item();
    write("[");
    levels_.push_back({false, 0});
}

void JsonStream::end() {
    const Level level = levels_.back();
    levels_.pop_back();
    if (level.n_items > 0) {
        write("\n");
        write(std::string(2 * levels_.size(), ' '));
    }
    write(level.is_object ? "}" : "]");
}

void JsonStream::key(std::string_view name) {
    next_item();
    write(dump_json(OrderedJson(std::string(name))));
    write(": ");
    after_key_ = true;
}

void JsonStream::value(const OrderedJson& value) {
    // Takes the same path as a fragment dumped elsewhere, so both are indented alike.
    dumped_value(dump_json(value));
}

void JsonStream::dumped_value(std::string_view text) {
    next_item();
    indented_.clear();
    append_indented(indented_, text, 2 * levels_.size());
    write(indented_);
}

bool JsonStream::finish() {
    write("\n");
    bool ok = true;
    // The flush stands left of &&, so every stream is flushed even after one has failed. A failed
    // earlier write shows here as well, because a stream keeps its error state.
    for (std::ostream* out : outputs_) ok = static_cast<bool>(out->flush()) && ok;
    return ok;
}

}  // namespace kv

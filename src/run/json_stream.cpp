#include "run/json_stream.h"

namespace kv {

std::string dump_json(const OrderedJson& value) {
    return value.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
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
    dumped_value(dump_json(value));
}

void JsonStream::dumped_value(std::string_view text) {
    next_item();
    const std::string indent = "\n" + std::string(2 * levels_.size(), ' ');
    // Strings in the dump never hold a raw line break, so every one starts a line to indent.
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        write(std::string_view(text).substr(start, end - start));
        write(indent);
    }
    write(std::string_view(text).substr(start));
}

bool JsonStream::finish() {
    write("\n");
    bool ok = true;
    for (std::ostream* out : outputs_) ok = static_cast<bool>(out->flush()) && ok;
    return ok;
}

}  // namespace kv

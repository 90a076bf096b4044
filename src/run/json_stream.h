// A JSON document written piece by piece in exactly the layout nlohmann::ordered_json::dump(2)
// gives the whole document (two blanks per level, one member or element a line, "[]" and "{}"
// when empty), so a summary of any size is written without holding it in memory, and reading
// it back and dumping it again gives the same bytes. Text that is not valid UTF-8 is written
// with U+FFFD in place of the bad bytes.
#pragma once

#include <charconv>
#include <concepts>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace kv {

using OrderedJson = nlohmann::ordered_json;

// Dump with two blanks per level; bytes that are not UTF-8 become U+FFFD instead of failing.
std::string dump_json(const OrderedJson& value);

// A value written straight as text, in exactly the bytes dump_json gives the same value built as a
// tree: strings escaped alike (control characters as \u00xx, other text as is, bytes that are not
// UTF-8 as U+FFFD), doubles in the tree's shortest round-trip form (null when not finite),
// integers in decimal. Saves building and freeing a tree per fragment written on the workers.
class JsonText {
  public:
    void begin_object();
    void begin_array();
    void end();  // closes the innermost object or array
    void key(std::string_view name);
    void string(std::string_view text);
    void number(double x);
    template <std::integral Int>
    void integer(Int n) {
        next_item();
        char buffer[24];
        out_.append(buffer, std::to_chars(buffer, buffer + sizeof buffer, n).ptr);
    }
    void null();
    // A value given as a tree, for the rare parts not worth writing by hand.
    void value(const OrderedJson& value);

    void reserve(size_t n_bytes) { out_.reserve(n_bytes); }
    const std::string& text() const { return out_; }
    std::string take() { return std::move(out_); }

  private:
    void next_item();
    void indent();
    void append_string(std::string_view text);

    struct Level {
        bool is_object;
        int n_items;
    };
    std::string out_;
    std::vector<Level> levels_;
    bool after_key_ = false;
};

class JsonStream {
  public:
    // Writes to every given stream; they must outlive the writer.
    explicit JsonStream(std::vector<std::ostream*> outputs);

    void begin_object();
    void begin_array();
    void end();  // closes the innermost object or array
    // The name of the next member of the innermost object.
    void key(std::string_view name);
    // A whole value: the next element of an array, or the value after key().
    void value(const OrderedJson& value);
    // The same for a value already dumped by dump_json (e.g. on another thread).
    void dumped_value(std::string_view text);
    // Ends the document with a line break and flushes every stream; false when one failed.
    bool finish();

  private:
    void next_item();
    void write(std::string_view text);

    struct Level {
        bool is_object;
        int n_items;
    };
    std::vector<std::ostream*> outputs_;
    std::vector<Level> levels_;
    bool after_key_ = false;
    std::string indented_;  // reused for each dumped value
};

}  // namespace kv

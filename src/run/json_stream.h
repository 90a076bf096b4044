// A JSON document written piece by piece in exactly the layout nlohmann::ordered_json::dump(2)
// gives the whole document (two blanks per level, one member or element a line, "[]" and "{}"
// when empty), so a summary of any size is written without holding it in memory, and reading
// it back and dumping it again gives the same bytes. Text that is not valid UTF-8 is written
// with U+FFFD in place of the bad bytes.
#pragma once

#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace kv {

using OrderedJson = nlohmann::ordered_json;

// Dump with two blanks per level; bytes that are not UTF-8 become U+FFFD instead of failing.
std::string dump_json(const OrderedJson& value);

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
};

}  // namespace kv

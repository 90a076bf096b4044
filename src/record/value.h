// Literal value type: one small variant (none, flag, integer, number, text, sequence, tuple, map
// with insertion order, set) for open records such as the settings record, blueprints and
// carving schemes, with the text-form writer and a strict recursive-descent reader of that form.
// The reader accepts literals only; it never evaluates anything else.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kv {

struct LiteralError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class Value {
  public:
    enum class Kind { None, Flag, Int, Number, Text, Seq, Tuple, Map, Set };
    using Items = std::vector<Value>;
    using Entry = std::pair<Value, Value>;
    using Entries = std::vector<Entry>;

    Value() = default;
    Value(bool b) : kind_(Kind::Flag), int_(b ? 1 : 0) {}
    Value(int i) : kind_(Kind::Int), int_(i) {}
    Value(long i) : kind_(Kind::Int), int_(i) {}
    Value(long long i) : kind_(Kind::Int), int_(i) {}
    Value(double d) : kind_(Kind::Number), num_(d) {}
    Value(std::string s) : kind_(Kind::Text), text_(std::move(s)) {}
    Value(const char* s) : kind_(Kind::Text), text_(s) {}
    Value(std::string_view s) : kind_(Kind::Text), text_(s) {}

    static Value seq(Items items = {});
    static Value tuple(Items items = {});
    static Value set(Items items = {});
    static Value map(Entries entries = {});

    Kind kind() const { return kind_; }
    bool is_none() const { return kind_ == Kind::None; }
    bool is_flag() const { return kind_ == Kind::Flag; }
    bool is_int() const { return kind_ == Kind::Int; }
    bool is_number() const { return kind_ == Kind::Number; }
    // Integer or number (flags excluded).
    bool is_numeric() const { return kind_ == Kind::Int || kind_ == Kind::Number; }
    bool is_text() const { return kind_ == Kind::Text; }
    bool is_seq() const { return kind_ == Kind::Seq; }
    bool is_tuple() const { return kind_ == Kind::Tuple; }
    bool is_map() const { return kind_ == Kind::Map; }
    bool is_set() const { return kind_ == Kind::Set; }
    // Sequence, tuple or set: anything holding plain elements.
    bool is_collection() const {
        return kind_ == Kind::Seq || kind_ == Kind::Tuple || kind_ == Kind::Set;
    }

    // Typed access; throws LiteralError naming the expected kind on a mismatch.
    bool as_flag() const;
    long long as_int() const;
    double as_number() const;  // integers convert
    const std::string& as_text() const;
    const Items& items() const;
    Items& items();
    const Entries& entries() const;
    Entries& entries();

    // Truth as a record reader sees it: none, false, 0, empty text/collection/map are false.
    bool truthy() const;
    size_t size() const;  // elements or entries

    // Map access. find() gives nullptr when absent; set() replaces in place or appends.
    const Value* find(const Value& key) const;
    Value* find(const Value& key);
    bool contains(const Value& key) const { return find(key) != nullptr; }
    void set(const Value& key, Value v);
    bool erase(const Value& key);
    // Lookup that must succeed (throws LiteralError naming the key).
    const Value& at(const Value& key) const;
    // Map insert-or-get.
    Value& operator[](const Value& key);

    void push_back(Value v) { items().push_back(std::move(v)); }
    // Set insertion without duplicates.
    void insert(Value v);
    // Whether a sequence, tuple or set holds an element equal to v.
    bool holds(const Value& v) const;

    // Equality as the records use it: numbers compare by value across integer and number, a
    // value that is not a number equals another one, maps and sets ignore order.
    friend bool operator==(const Value& a, const Value& b);

  private:
    Kind kind_ = Kind::None;
    long long int_ = 0;
    double num_ = 0.0;
    std::string text_;
    Items items_;
    Entries entries_;
};

// The text form: 'text', 12, 0.5, nan, True, [..], (x,), {k: v}, set().
std::string to_text(const Value& v);
// Strict reader of the text form; throws LiteralError naming the offending text.
Value parse_literal(std::string_view text);

}  // namespace kv

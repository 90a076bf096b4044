/*
 * Implements a value that holds one of nine kinds, and its conversion to and from literal text.
 * kind_ decides which member counts, and accessors asked for an unsuitable kind throw
 * LiteralError. Maps and sets are lists in insertion order, kept free of duplicates by set and
 * insert, which search linearly using the equality defined here. to_text writes a value
 * recursively, and parse_literal runs Reader over a text. Reader builds its maps and sets through
 * those same two methods, so a parsed record follows the same rules as one built in code.
 */
#include "record/value.h"

#include <cctype>
#include <charconv>
#include <cmath>

#include "geometry/number_format.h"

namespace kv {

namespace {

const char* kind_name(Value::Kind k) {
    switch (k) {
        case Value::Kind::None:
            return "none";
        case Value::Kind::Flag:
            return "flag";
        case Value::Kind::Int:
            return "integer";
        case Value::Kind::Number:
            return "number";
        case Value::Kind::Text:
            return "text";
        case Value::Kind::Seq:
            return "sequence";
        case Value::Kind::Tuple:
            return "tuple";
        case Value::Kind::Map:
            return "map";
        case Value::Kind::Set:
            return "set";
    }
    return "value";
}

// Marked noreturn so that accessors can end with this call and need no dummy return value. The
// message names both kinds, as in "expected a text, found a map".
[[noreturn]] void kind_mismatch(Value::Kind have, const char* want) {
    throw LiteralError(std::string("expected a ") + want + ", found a " + kind_name(have));
}

}  // namespace

Value Value::seq(Items items) {
    Value v;
    v.kind_ = Kind::Seq;
    v.items_ = std::move(items);
    return v;
}

Value Value::tuple(Items items) {
    Value v;
    v.kind_ = Kind::Tuple;
    v.items_ = std::move(items);
    return v;
}

// Goes through insert so that equal items collapse: the items 1, 1.0 and 2 leave a set of 1 and 2,
// the first of the equal ones staying.
Value Value::set(Items items) {
    Value v;
    v.kind_ = Kind::Set;
    for (auto& it : items) v.insert(std::move(it));
    return v;
}

// Goes through set, so of two entries with equal keys the later value wins while the first one's
// position is kept.
Value Value::map(Entries entries) {
    Value v;
    v.kind_ = Kind::Map;
    for (auto& [k, val] : entries) v.set(k, std::move(val));
    return v;
}

// Flags share int_ with integers, and only kind_ tells them apart; an integer 1 is therefore
// refused here, although truthy accepts it.
bool Value::as_flag() const {
    if (kind_ != Kind::Flag) kind_mismatch(kind_, "flag");
    return int_ != 0;
}

long long Value::as_int() const {
    if (kind_ == Kind::Int) return int_;
    // A floating number is taken only if it is whole: 2.0 gives 2, 2.5 throws. The bound of 9.0e18
    // lies below 2^63, about 9.22e18, so the cast cannot overflow.
    if (kind_ == Kind::Number && std::isfinite(num_) && std::floor(num_) == num_ &&
        std::fabs(num_) < 9.0e18)
        return static_cast<long long>(num_);
    kind_mismatch(kind_, "integer");
}

double Value::as_number() const {
    if (kind_ == Kind::Number) return num_;
    if (kind_ == Kind::Int) return static_cast<double>(int_);
    kind_mismatch(kind_, "number");
}

const std::string& Value::as_text() const {
    if (kind_ != Kind::Text) kind_mismatch(kind_, "text");
    return text_;
}

const Value::Items& Value::items() const {
    if (!is_collection()) kind_mismatch(kind_, "sequence, tuple or set");
    return items_;
}

// Gives direct access to the list. On a set, items pushed through this reference bypass the
// duplicate test of insert, and the set comparison relies on distinct items.
Value::Items& Value::items() {
    if (!is_collection()) kind_mismatch(kind_, "sequence, tuple or set");
    return items_;
}

const Value::Entries& Value::entries() const {
    if (kind_ != Kind::Map) kind_mismatch(kind_, "map");
    return entries_;
}

Value::Entries& Value::entries() {
    if (kind_ != Kind::Map) kind_mismatch(kind_, "map");
    return entries_;
}

bool Value::truthy() const {
    switch (kind_) {
        case Kind::None:
            return false;
        case Kind::Flag:
        case Kind::Int:
            return int_ != 0;
        case Kind::Number:
            // Not a number differs from 0.0 and therefore counts as true.
            return num_ != 0.0;
        case Kind::Text:
            return !text_.empty();
        case Kind::Map:
            return !entries_.empty();
        // The three collection kinds remain here, and they are true when they hold at least one
        // item.
        default:
            return !items_.empty();
    }
}

size_t Value::size() const {
    if (kind_ == Kind::Map) return entries_.size();
    // Counts bytes, not characters: in UTF-8 the degree sign alone adds 2.
    if (kind_ == Kind::Text) return text_.size();
    // items() throws for the kinds that have no size, such as none or a number.
    return items().size();
}

const Value* Value::find(const Value& key) const {
    const Entries& all = entries();
    // Record keys are texts, and a text equals only a text: compared as such, without the
    // general comparison.
    if (key.kind_ == Kind::Text) {
        for (const auto& e : all)
            if (e.first.kind_ == Kind::Text && e.first.text_ == key.text_) return &e.second;
        return nullptr;
    }
    // Other keys use the general equality, so the key (0, 0, 0) finds an entry stored under (0.0,
    // 0.0, 0.0).
    for (const auto& e : all) {
        if (e.first == key) return &e.second;
    }
    return nullptr;
}

Value* Value::find(const Value& key) {
    // Reuses the constant search. Dropping const is legitimate because this overload is only
    // called on an object that is not const.
    return const_cast<Value*>(std::as_const(*this).find(key));
}

// Replaces the value of an existing key in place, keeping the stored key and its position; a new
// key goes to the end. find throws if this is not a map, so entries_ can be used directly
// afterwards.
void Value::set(const Value& key, Value v) {
    if (Value* slot = find(key)) {
        *slot = std::move(v);
        return;
    }
    entries_.emplace_back(key, std::move(v));
}

bool Value::erase(const Value& key) {
    auto& es = entries();
    for (auto it = es.begin(); it != es.end(); ++it) {
        if (it->first == key) {
            es.erase(it);
            return true;
        }
    }
    return false;
}

const Value& Value::at(const Value& key) const {
    if (const Value* v = find(key)) return *v;
    throw LiteralError("missing key " + to_text(key));
}

// Inserts the key with a none value when it is missing, so merely reading through this operator
// can change the map. Use find or at for a lookup that must leave it alone.
Value& Value::operator[](const Value& key) {
    if (Value* v = find(key)) return *v;
    entries().emplace_back(key, Value());
    return entries_.back().second;
}

// Skips the value if an equal one is present. This applies to any collection kind, so a sequence
// filled through insert loses repeats as well; push to items() where they matter.
void Value::insert(Value v) {
    auto& its = items();
    for (const auto& it : its)
        if (it == v) return;
    its.push_back(std::move(v));
}

bool Value::holds(const Value& v) const {
    for (const auto& it : items())
        if (it == v) return true;
    return false;
}

// Kinds must match, except that integers and floating numbers compare by value. Sequences and
// tuples compare in order, sets and maps regardless of order. Map lookup and set membership both
// rest on this, so a change here also changes which keys and items count as duplicates.
bool operator==(const Value& a, const Value& b) {
    using K = Value::Kind;
    if (a.is_numeric() && b.is_numeric()) {
        // Two integers are compared exactly. As doubles, neighbours beyond 2^53 such as
        // 9007199254740992 and 9007199254740993 would look equal.
        if (a.kind_ == K::Int && b.kind_ == K::Int) return a.int_ == b.int_;
        const double x = a.as_number(), y = b.as_number();
        // Not a number equals itself here, unlike in plain C++. Without this, two copies of a
        // record holding a nan radius would differ, and a set could collect nan repeatedly.
        return x == y || (std::isnan(x) && std::isnan(y));
    }
    if (a.kind_ != b.kind_) return false;
    switch (a.kind_) {
        case K::None:
            return true;
        case K::Flag:
            return a.int_ == b.int_;
        case K::Text:
            return a.text_ == b.text_;
        case K::Seq:
        case K::Tuple:
            return a.items_ == b.items_;
        case K::Set: {
            // Equal sizes plus every item of a found in b are enough for equality, because the
            // items within a set are distinct. The reverse search would add nothing.
            if (a.items_.size() != b.items_.size()) return false;
            for (const auto& x : a.items_) {
                bool found = false;
                for (const auto& y : b.items_) {
                    if (x == y) {
                        found = true;
                        break;
                    }
                }
                if (!found) return false;
            }
            return true;
        }
        case K::Map: {
            // Works like the set case: with equal sizes and distinct keys, finding each key of a
            // in b with an equal value settles it.
            if (a.entries_.size() != b.entries_.size()) return false;
            for (const auto& [k, v] : a.entries_) {
                const Value* other = b.find(k);
                if (!other || !(*other == v)) return false;
            }
            return true;
        }
        default:
            return false;
    }
}

namespace {

// Prefers single quotes and switches to double quotes only when the text holds a single quote and
// no double one, so it's is written as "it's". With both present, the single quotes are escaped.
// Reader::read_text undoes each escape used here.
std::string quote_text(const std::string& s) {
    const bool has_single = s.find('\'') != std::string::npos;
    const bool has_double = s.find('"') != std::string::npos;
    const char q = (has_single && !has_double) ? '"' : '\'';
    std::string out(1, q);
    for (char c : s) {
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                if (c == q) out += '\\';
                out += c;
        }
    }
    out += q;
    return out;
}

// Declared ahead because write and write_items call each other for nested collections.
void write(const Value& v, std::string& out);

void write_items(const Value::Items& items, std::string& out) {
    for (size_t i = 0; i < items.size(); ++i) {
        if (i) out += ", ";
        write(items[i], out);
    }
}

void write(const Value& v, std::string& out) {
    using K = Value::Kind;
    switch (v.kind()) {
        case K::None:
            out += "None";
            break;
        case K::Flag:
            out += v.as_flag() ? "True" : "False";
            break;
        case K::Int:
            out += std::to_string(v.as_int());
            break;
        case K::Number:
            out += repr_number(v.as_number());
            break;
        case K::Text:
            out += quote_text(v.as_text());
            break;
        case K::Seq:
            out += '[';
            write_items(v.items(), out);
            out += ']';
            break;
        case K::Tuple:
            out += '(';
            write_items(v.items(), out);
            // A tuple of one needs the trailing comma: (3,) reads back as a tuple, whereas Reader
            // refuses (3).
            if (v.items().size() == 1) out += ',';
            out += ')';
            break;
        case K::Set:
            // An empty set has to be spelled out, since {} is read as an empty map.
            if (v.items().empty()) {
                out += "set()";
                break;
            }
            out += '{';
            write_items(v.items(), out);
            out += '}';
            break;
        case K::Map: {
            out += '{';
            bool first = true;
            for (const auto& [k, val] : v.entries()) {
                if (!first) out += ", ";
                first = false;
                write(k, out);
                out += ": ";
                write(val, out);
            }
            out += '}';
            break;
        }
    }
}

// Recursive descent over the literal grammar; depth is bounded so hostile nesting cannot
// overflow the stack.
class Reader {
  public:
    explicit Reader(std::string_view t) : t_(t) {}

    // The whole text must be one literal. Blanks around it are allowed, but "1 2" fails at the 2.
    Value read_all() {
        Value v = read_value(0);
        skip_blank();
        if (pos_ != t_.size()) fail("unexpected text");
        return v;
    }

  private:
    static constexpr int MAX_DEPTH = 200;
    std::string_view t_;
    size_t pos_ = 0;

    // Quotes up to 40 bytes from the current position, so code that has already moved on sets pos_
    // back to the start of the token first when the message should show all of it.
    [[noreturn]] void fail(const std::string& what) const {
        std::string excerpt(t_.substr(pos_, 40));
        if (pos_ + 40 < t_.size()) excerpt += "...";
        if (pos_ >= t_.size()) excerpt = "end of text";
        throw LiteralError("not a literal: " + what + " at '" + excerpt + "'");
    }

    void skip_blank() {
        while (pos_ < t_.size() &&
               (t_[pos_] == ' ' || t_[pos_] == '\t' || t_[pos_] == '\n' || t_[pos_] == '\r'))
            ++pos_;
    }

    // Blanks are skipped even when the character does not match. That loses nothing, as blanks
    // between tokens carry no meaning, and it lets callers try several characters in turn.
    bool accept(char c) {
        skip_blank();
        if (pos_ < t_.size() && t_[pos_] == c) {
            ++pos_;
            return true;
        }
        return false;
    }

    // Matches whole words only: "inf" is not taken from "info", nor "True" from "True_1". On a
    // mismatch the position stays put, so the next word can be tried at the same place.
    bool accept_word(std::string_view w) {
        if (t_.substr(pos_, w.size()) != w) return false;
        const size_t end = pos_ + w.size();
        if (end < t_.size() &&
            (std::isalnum(static_cast<unsigned char>(t_[end])) || t_[end] == '_'))
            return false;
        pos_ = end;
        return true;
    }

    // Chooses the reader by the first character, then tries the words, and leaves the rest to
    // read_number, which also rejects unknown words. The bracket readers expect the opening
    // bracket to be consumed already, while read_text consumes its own quote.
    Value read_value(int depth) {
        // The outermost value has depth 0, so a number inside 200 brackets is still read and one
        // more bracket fails.
        if (depth > MAX_DEPTH) fail("nesting too deep");
        skip_blank();
        if (pos_ >= t_.size()) fail("missing value");
        const char c = t_[pos_];
        if (c == '\'' || c == '"') return Value(read_text());
        if (c == '[') {
            ++pos_;
            return Value::seq(read_items(']', depth));
        }
        if (c == '(') {
            ++pos_;
            return read_tuple(depth);
        }
        if (c == '{') {
            ++pos_;
            return read_brace(depth);
        }
        if (accept_word("True")) return Value(true);
        if (accept_word("False")) return Value(false);
        if (accept_word("None")) return Value();
        if (accept_word("set")) {
            if (accept('(') && accept(')')) return Value::set();
            fail("expected set()");
        }
        return read_number();
    }

    // Must be called with the position on the opening quote, which also decides the closing one;
    // the other quote character is ordinary text inside.
    std::string read_text() {
        const char q = t_[pos_++];
        std::string s;
        while (true) {
            if (pos_ >= t_.size()) fail("unclosed text");
            char c = t_[pos_++];
            if (c == q) break;
            if (c == '\n') fail("line break inside text");
            if (c == '\\') {
                if (pos_ >= t_.size()) fail("unclosed text");
                const char e = t_[pos_++];
                switch (e) {
                    case 'n':
                        s += '\n';
                        break;
                    case 't':
                        s += '\t';
                        break;
                    case 'r':
                        s += '\r';
                        break;
                    case '\\':
                        s += '\\';
                        break;
                    case '\'':
                        s += '\'';
                        break;
                    case '"':
                        s += '"';
                        break;
                    // An unknown escape keeps its backslash, so \d stays two characters.
                    default:
                        s += '\\';
                        s += e;
                }
                continue;
            }
            s += c;
        }
        return s;
    }

    // Allows one trailing comma, as in [1, 2,]. A lone comma, [,], fails because read_value finds
    // no value there.
    Value::Items read_items(char close, int depth) {
        Value::Items items;
        if (accept(close)) return items;
        while (true) {
            items.push_back(read_value(depth + 1));
            if (accept(close)) return items;
            if (!accept(',')) fail(std::string("expected ',' or '") + close + "'");
            if (accept(close)) return items;
        }
    }

    // Kept apart from read_items because brackets without a comma are an error here: (1) is
    // refused, (1,) is a tuple of one and () is the empty tuple.
    Value read_tuple(int depth) {
        if (accept(')')) return Value::tuple();
        Value::Items items;
        items.push_back(read_value(depth + 1));
        if (accept(')')) fail("a bracketed value needs a trailing comma to be a tuple");
        if (!accept(',')) fail("expected ',' or ')'");
        if (accept(')')) return Value::tuple(std::move(items));
        while (true) {
            items.push_back(read_value(depth + 1));
            if (accept(')')) return Value::tuple(std::move(items));
            if (!accept(',')) fail("expected ',' or ')'");
            if (accept(')')) return Value::tuple(std::move(items));
        }
    }

    // Map or set is decided by what follows the first value: {1: 2} becomes a map, {1, 2} a set,
    // and {} a map. Once chosen, the forms cannot be mixed. Repeated keys and items follow the
    // rules of set and insert.
    Value read_brace(int depth) {
        if (accept('}')) return Value::map();
        Value first = read_value(depth + 1);
        if (accept(':')) {
            Value m = Value::map();
            m.set(first, read_value(depth + 1));
            while (true) {
                if (accept('}')) return m;
                if (!accept(',')) fail("expected ',' or '}'");
                if (accept('}')) return m;
                Value k = read_value(depth + 1);
                if (!accept(':')) fail("expected ':'");
                m.set(k, read_value(depth + 1));
            }
        }
        Value s = Value::set();
        s.insert(std::move(first));
        while (true) {
            if (accept('}')) return s;
            if (!accept(',')) fail("expected ',' or '}'");
            if (accept('}')) return s;
            s.insert(read_value(depth + 1));
        }
    }

    Value read_number() {
        const size_t start = pos_;
        bool negative = false;
        if (t_[pos_] == '-' || t_[pos_] == '+') {
            negative = t_[pos_] == '-';
            ++pos_;
        }
        // The sign has been consumed by now, so -inf works; for nan it is accepted and dropped.
        if (accept_word("inf")) return Value(negative ? -INFINITY : INFINITY);
        if (accept_word("nan")) return Value(NAN);
        const size_t body = pos_;
        bool is_float = false;
        // Collects characters loosely and leaves the strict check to from_chars: "1.2.3" is
        // gathered whole and then refused because the conversion stops before its end. A sign is
        // taken only directly after the exponent letter, as in 1e-5.
        while (pos_ < t_.size()) {
            const char c = t_[pos_];
            if (std::isdigit(static_cast<unsigned char>(c))) {
                ++pos_;
            } else if (c == '.' || c == 'e' || c == 'E') {
                is_float = true;
                ++pos_;
                if ((c == 'e' || c == 'E') && pos_ < t_.size() &&
                    (t_[pos_] == '-' || t_[pos_] == '+'))
                    ++pos_;
            } else {
                break;
            }
        }
        if (pos_ == body) {
            pos_ = start;
            fail("not a literal value");
        }
        // Refuses a number that runs into a word, such as 12abc, 0x10 or 1_000, instead of reading
        // its leading digits.
        if (pos_ < t_.size() &&
            (std::isalpha(static_cast<unsigned char>(t_[pos_])) || t_[pos_] == '_')) {
            pos_ = start;
            fail("not a literal value");
        }
        std::string token(t_.substr(body, pos_ - body));
        if (is_float) {
            double d = 0.0;
            // Pads the short forms, so .5 becomes 0.5 and 5. becomes 5.0 before conversion.
            if (token.front() == '.') token.insert(0, "0");
            if (token.back() == '.') token += "0";
            auto res = std::from_chars(token.data(), token.data() + token.size(), d);
            // Covers both leftover characters and values beyond the range of a double, such as
            // 1e999.
            if (res.ec != std::errc() || res.ptr != token.data() + token.size()) {
                pos_ = start;
                fail("malformed number");
            }
            // Negating the finished double preserves a negative zero: -0.0 keeps its sign.
            return Value(negative ? -d : d);
        }
        long long i = 0;
        auto res = std::from_chars(token.data(), token.data() + token.size(), i);
        // Digits too large for a long long are an error; they do not fall back to a floating
        // number, which would silently lose digits.
        if (res.ec != std::errc() || res.ptr != token.data() + token.size()) {
            pos_ = start;
            fail("integer out of range");
        }
        return Value(negative ? -i : i);
    }
};

}  // namespace

std::string to_text(const Value& v) {
    std::string out;
    write(v, out);
    return out;
}

// Reader only views the text while it parses; the texts in the result are copies, so the input may
// be released afterwards. Throws LiteralError when the text is not exactly one literal.
Value parse_literal(std::string_view text) {
    return Reader(text).read_all();
}

}  // namespace kv

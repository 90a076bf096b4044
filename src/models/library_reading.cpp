// Readers of the model library: the literal text (one record per line) and the tables made from
// it at build time.
#include <algorithm>
#include <unordered_map>
#include <utility>

#include "models/library.h"

namespace kv {

namespace {

// Keeps error messages short: a line of up to 60 characters is quoted whole, while one of 61 is
// cut to its first 60 and marked with "...".
std::string describe_line(size_t number, std::string_view line) {
    std::string excerpt(line.substr(0, 60));
    if (line.size() > 60) excerpt += "...";
    return "line " + std::to_string(number) + " (" + excerpt + ")";
}

}  // namespace

Library read_library_text(std::string_view text) {
    Library library;
    // Name to line number across the whole text. add_blueprint compares names only inside one
    // bucket, and replaces on a match, so without this map a repeated name would either overwrite
    // the earlier record or sit unnoticed in another bucket.
    std::unordered_map<std::string, size_t> names;
    for_each_record_line(text, [&](size_t number, std::string_view line) {
        Blueprint b;
        try {
            b = parse_blueprint(line);
        } catch (const BlueprintError& e) {
            throw LibraryError("model library " + describe_line(number, line) + ": " + e.what());
        }
        if (!b.name.starts_with(">"))
            throw LibraryError("model library " + describe_line(number, line) +
                               ": model names begin with '>'");
        if (const auto it = names.find(b.name); it != names.end())
            throw LibraryError("model library " + describe_line(number, line) + ": the name " +
                               b.name + " is already used on line " + std::to_string(it->second));
        // The name has to be copied here, before the record is moved away on the next line.
        names.emplace(b.name, number);
        add_blueprint(library, std::move(b));
    });
    // add_blueprint opens buckets in the order their vertex counts first turn up, so they are put
    // in increasing order at the end. No two buckets share a count, so an unstable sort is enough,
    // and blueprints inside a bucket keep their text order.
    std::sort(library.begin(), library.end(), [](const LibraryBucket& a, const LibraryBucket& b) {
        return a.n_vertices < b.n_vertices;
    });
    return library;
}

std::unordered_map<std::string, std::string> read_comments_text(std::string_view text) {
    std::unordered_map<std::string, std::string> comments;
    for_each_record_line(text, [&](size_t number, std::string_view line) {
        Value v;
        try {
            v = parse_literal(line);
        } catch (const LiteralError& e) {
            throw LibraryError("model comments " + describe_line(number, line) + ": " + e.what());
        }
        // The order of the tests matters: elements are asked for only once the value is known to
        // be a tuple or sequence, and indexed only once there are exactly two.
        const bool ok = (v.is_tuple() || v.is_seq()) && v.items().size() == 2 &&
                        v.items()[0].is_text() && v.items()[1].is_text();
        if (!ok)
            throw LibraryError("model comments " + describe_line(number, line) +
                               ": expected ('>name', 'comment')");
        // Unlike blueprint names, a repeated name is no error here: the later comment replaces the
        // earlier one.
        comments[v.items()[0].as_text()] = v.items()[1].as_text();
    });
    return comments;
}

const std::vector<Blueprint>& get_bucket(const Library& library, long long n_vertices) {
    // Shared by all lookups that find nothing, so that a reference can be returned in that case
    // too.
    static const std::vector<Blueprint> empty;
    for (const LibraryBucket& bucket : library)
        if (bucket.n_vertices == n_vertices) return bucket.blueprints;
    return empty;
}

// Only the bucket of the new vertex count is searched for the name. A blueprint of the same name
// filed under another count stays where it is, so a caller that changes a model's vertex count has
// to remove the old entry itself.
void add_blueprint(Library& library, Blueprint blueprint) {
    const long long count = get_vertex_count(blueprint);
    auto bucket = std::find_if(library.begin(), library.end(),
                               [&](const LibraryBucket& b) { return b.n_vertices == count; });
    if (bucket == library.end()) {
        library.push_back({count, {}});
        // push_back may have moved the storage, so the iterator from the search is no longer
        // usable and is taken afresh.
        bucket = library.end() - 1;
    }
    auto& list = bucket->blueprints;
    const auto same = std::find_if(list.begin(), list.end(),
                                   [&](const Blueprint& b) { return b.name == blueprint.name; });
    if (same != list.end()) {
        *same = std::move(blueprint);
    } else {
        list.push_back(std::move(blueprint));
    }
}

// The map points into the library's own vectors, so the library must outlive it.
std::unordered_map<std::string, const Blueprint*> make_library_by_name(const Library& library) {
    std::unordered_map<std::string, const Blueprint*> by_name;
    for (const LibraryBucket& bucket : library)
        for (const Blueprint& b : bucket.blueprints) by_name[b.name] = &b;
    return by_name;
}

size_t count_blueprints(const Library& library) {
    size_t n = 0;
    for (const LibraryBucket& bucket : library) n += bucket.blueprints.size();
    return n;
}

namespace {

// Writes values as a flat run of tokens, which Reader takes back in the same order. A change to
// the layout in one has to be made in the other.
struct Flattener {
    FlatLibrary flat;
    std::unordered_map<std::string, std::uint32_t> text_offsets;

    void add_text(const std::string& text) {
        // The offset is the block's size before the text is appended, hence its first character.
        // Starting from an empty block, "ab" gets 0 and "abc" gets 2; a second "ab" gets 0 again
        // and adds no characters. Texts have no terminator, so each token carries its own length.
        auto [it, added] =
            text_offsets.try_emplace(text, static_cast<std::uint32_t>(flat.texts.size()));
        if (added) flat.texts += text;
        LibraryToken t;
        t.kind = Value::Kind::Text;
        t.offset = it->second;
        t.size = static_cast<std::uint32_t>(text.size());
        flat.tokens.push_back(t);
    }

    // Scalars leave the switch and are pushed at the end. Texts and collections return early
    // because their token has already been pushed.
    void add(const Value& v) {
        LibraryToken t;
        t.kind = v.kind();
        switch (v.kind()) {
            case Value::Kind::None:
                break;
            case Value::Kind::Flag:
                t.integer = v.as_flag() ? 1 : 0;
                break;
            case Value::Kind::Int:
                t.integer = v.as_int();
                break;
            case Value::Kind::Number:
                t.number = v.as_number();
                break;
            case Value::Kind::Text:
                add_text(v.as_text());
                return;
            case Value::Kind::Seq:
            case Value::Kind::Tuple:
            case Value::Kind::Set:
                t.size = static_cast<std::uint32_t>(v.items().size());
                // The collection's token goes in ahead of its elements, so a reader knows how many
                // follow: a tuple of the integers 1 and 2 becomes Tuple with size 2, Int 1, Int 2.
                flat.tokens.push_back(t);
                for (const Value& item : v.items()) add(item);
                return;
            case Value::Kind::Map:
                // Counts entries, not tokens: a map of size 2 is followed by four values.
                t.size = static_cast<std::uint32_t>(v.entries().size());
                flat.tokens.push_back(t);
                for (const auto& [key, value] : v.entries()) {
                    add(key);
                    add(value);
                }
                return;
        }
        flat.tokens.push_back(t);
    }
};

// Rebuilds values from the tokens with a single cursor. The sizes in the tokens alone decide how
// far it runs, so the tables must be laid out exactly as Flattener writes them.
struct Reader {
    const LibraryData& data;
    std::size_t next = 0;

    Value read() {
        // The cursor moves past the token before any nested read, so each recursive call starts at
        // the next unread value.
        const LibraryToken& t = data.tokens[next++];
        switch (t.kind) {
            case Value::Kind::None:
                return Value();
            case Value::Kind::Flag:
                return Value(t.integer != 0);
            case Value::Kind::Int:
                return Value(t.integer);
            case Value::Kind::Number:
                return Value(t.number);
            case Value::Kind::Text:
                return Value(std::string_view(data.texts + t.offset, t.size));
            case Value::Kind::Seq:
            case Value::Kind::Tuple:
            case Value::Kind::Set: {
                Value v = t.kind == Value::Kind::Seq     ? Value::seq()
                          : t.kind == Value::Kind::Tuple ? Value::tuple()
                                                         : Value::set();
                // The elements were checked distinct when the tables were made.
                Value::Items& items = v.items();
                items.reserve(t.size);
                for (std::uint32_t i = 0; i < t.size; ++i) items.push_back(read());
                return v;
            }
            case Value::Kind::Map: {
                Value v = Value::map();
                Value::Entries& entries = v.entries();
                entries.reserve(t.size);
                for (std::uint32_t i = 0; i < t.size; ++i) {
                    // The key is read in a statement of its own because the order in which
                    // function arguments are evaluated is not fixed; two reads in one call could
                    // swap key and value.
                    Value key = read();
                    entries.emplace_back(std::move(key), read());
                }
                return v;
            }
        }
        return Value();
    }
};

}  // namespace

FlatLibrary flatten_library(const Library& library) {
    Flattener f;
    for (const LibraryBucket& bucket : library) {
        // A bucket without blueprints is recorded too, and comes back as an empty bucket.
        f.flat.buckets.push_back(
            {bucket.n_vertices, static_cast<std::uint32_t>(bucket.blueprints.size())});
        for (const Blueprint& b : bucket.blueprints) {
            f.add_text(b.name);
            f.add(b.info);
            f.add(b.belts);
        }
    }
    // A member is not moved implicitly on return, so without std::move the tables would be copied.
    return std::move(f.flat);
}

Library read_library_data(const LibraryData& data) {
    Library library;
    library.reserve(data.n_buckets);
    // One reader serves all buckets: the bucket records hold no token positions, so each bucket
    // starts where the one before it ended.
    Reader reader{data};
    for (std::size_t k = 0; k < data.n_buckets; ++k) {
        LibraryBucket& bucket = library.emplace_back();
        bucket.n_vertices = data.buckets[k].n_vertices;
        bucket.blueprints.reserve(data.buckets[k].n_blueprints);
        for (std::uint32_t i = 0; i < data.buckets[k].n_blueprints; ++i) {
            Blueprint& b = bucket.blueprints.emplace_back();
            // The name is a plain string in Blueprint, so its token is taken directly instead of
            // through read(), and the cursor has to be advanced here by hand.
            const LibraryToken& name = data.tokens[reader.next++];
            b.name.assign(data.texts + name.offset, name.size);
            b.info = reader.read();
            b.belts = reader.read();
        }
    }
    return library;
}

}  // namespace kv

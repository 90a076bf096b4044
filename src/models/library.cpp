/*
 * Turns the embedded library and comment texts into lookup tables and offers the bucket operations
 * that custom models use as well. The built-in tables are function-local statics: the first call
 * parses the text, later calls return the same object, and the name map is built from the finished
 * library. The operations that take a Library work on any library passed in, and every blueprint
 * enters through add_blueprint, which keeps one bucket per vertex count.
 */
#include "models/library.h"

#include <algorithm>

namespace kv {

namespace {

// Only the first 60 characters are quoted, so a long record does not swamp the message.
std::string describe_line(size_t number, std::string_view line) {
    std::string excerpt(line.substr(0, 60));
    if (line.size() > 60) excerpt += "...";
    return "line " + std::to_string(number) + " (" + excerpt + ")";
}

}  // namespace

Library read_library_text(std::string_view text) {
    Library library;
    // Name to the line that first used it, for the duplicate message.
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
        // Has to be tested here: add_blueprint would silently replace a namesake in the same
        // bucket and keep both when the vertex counts differ.
        if (const auto it = names.find(b.name); it != names.end())
            throw LibraryError("model library " + describe_line(number, line) + ": the name " +
                               b.name + " is already used on line " + std::to_string(it->second));
        // Must precede the move, after which b.name can no longer be relied on.
        names.emplace(b.name, number);
        add_blueprint(library, std::move(b));
    });
    // Vertex counts are unique among buckets, so the unstable sort has no ties to reorder. The
    // order inside a bucket is untouched.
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
        const bool ok = (v.is_tuple() || v.is_seq()) && v.items().size() == 2 &&
                        v.items()[0].is_text() && v.items()[1].is_text();
        if (!ok)
            throw LibraryError("model comments " + describe_line(number, line) +
                               ": expected ('>name', 'comment')");
        // A repeated name is no error here; the later comment replaces the earlier one.
        comments[v.items()[0].as_text()] = v.items()[1].as_text();
    });
    return comments;
}

const Library& DICT_BLUEPRINTS() {
    // If reading throws, the static stays uninitialised and the next call reads the text again.
    static const Library library = read_library_text(EMBEDDED_LIBRARY_TEXT);
    return library;
}

const std::unordered_map<std::string, const Blueprint*>& DICT_BLUEPRINTS_BY_NAME() {
    // The map holds pointers into the static library, which lives to the end of the program and is
    // handed out only as const.
    static const auto by_name = make_library_by_name(DICT_BLUEPRINTS());
    return by_name;
}

const std::unordered_map<std::string, std::string>& DICT_MODEL_COMMENTS() {
    static const auto comments = read_comments_text(EMBEDDED_COMMENTS_TEXT);
    return comments;
}

const std::vector<Blueprint>& get_bucket(const Library& library, long long n_vertices) {
    // A static object, so that a reference can be returned for a missing bucket.
    static const std::vector<Blueprint> empty;
    for (const LibraryBucket& bucket : library)
        if (bucket.n_vertices == n_vertices) return bucket.blueprints;
    return empty;
}

void add_blueprint(Library& library, Blueprint blueprint) {
    // Counted first, because the blueprint is moved from further down.
    const long long count = get_vertex_count(blueprint);
    auto bucket = std::find_if(library.begin(), library.end(),
                               [&](const LibraryBucket& b) { return b.n_vertices == count; });
    if (bucket == library.end()) {
        library.push_back({count, {}});
        // push_back may reallocate the vector, so the iterator is taken afresh.
        bucket = library.end() - 1;
    }
    auto& list = bucket->blueprints;
    // Only this bucket is searched. A namesake with another vertex count stays where it is, which
    // is why file_custom_model takes the old model out first.
    const auto same = std::find_if(list.begin(), list.end(),
                                   [&](const Blueprint& b) { return b.name == blueprint.name; });
    if (same != list.end()) {
        *same = std::move(blueprint);
    } else {
        list.push_back(std::move(blueprint));
    }
}

std::unordered_map<std::string, const Blueprint*> make_library_by_name(const Library& library) {
    std::unordered_map<std::string, const Blueprint*> by_name;
    // Adding or removing blueprints can move the elements and leave these pointers dangling, so
    // the map has to be rebuilt after a change.
    for (const LibraryBucket& bucket : library)
        for (const Blueprint& b : bucket.blueprints) by_name[b.name] = &b;
    return by_name;
}

size_t count_blueprints(const Library& library) {
    size_t n = 0;
    for (const LibraryBucket& bucket : library) n += bucket.blueprints.size();
    return n;
}

const std::string& get_model_comment(std::string_view name) {
    static const std::string none;
    const auto& comments = DICT_MODEL_COMMENTS();
    const auto it = comments.find(std::string(name));
    return it == comments.end() ? none : it->second;
}

std::string_view get_schoenflies_symbol(std::string_view hermann_mauguin) {
    // The returned view refers to the constant table and never expires.
    for (const auto& [hm, sch] : DICT_POINT_GROUP_TO_SCH)
        if (hm == hermann_mauguin) return sch;
    return "?";
}

}  // namespace kv

// The built-in model library and its companion tables. The blueprints and the model comments
// are literal text embedded at build time (one record per line; blank lines and lines starting
// with '#' are skipped). The blueprints are also read and checked at build time into tables of
// values (models/library_data.h), from which the program builds the library on first use, into
// buckets by vertex count (in order of vertex count, library order inside a bucket) and a map by
// model name; the comments are read on first use. A line that cannot be read is a fault of the
// built data and raises LibraryError naming the line (when the tables are made, for the
// blueprints).
#pragma once

#include <array>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "geometry/text.h"
#include "models/blueprint.h"
#include "models/library_data.h"

namespace kv {

extern const std::string_view EMBEDDED_LIBRARY_TEXT;
extern const std::string_view EMBEDDED_COMMENTS_TEXT;

struct LibraryError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Blueprints of one vertex count, in fitting and listing order (parents before children).
struct LibraryBucket {
    long long n_vertices = 0;
    std::vector<Blueprint> blueprints;
};

// Buckets in map order: the built-in library by increasing vertex count; custom blueprints of
// a new vertex count open a bucket at the end.
using Library = std::vector<LibraryBucket>;

// The built-in library (216 blueprints when complete).
const Library& DICT_BLUEPRINTS();
// The built-in library by model name; the pointers refer into DICT_BLUEPRINTS().
const std::unordered_map<std::string, const Blueprint*>& DICT_BLUEPRINTS_BY_NAME();
// Model name -> comment text of the built-in models.
const std::unordered_map<std::string, std::string>& DICT_MODEL_COMMENTS();

// Reads library text: every record line becomes a blueprint filed by its vertex count. Checks
// each record, that names begin with ">" and are unique. Throws LibraryError.
Library read_library_text(std::string_view text);
// The tables of a library's values (models/library_data.h), and the library they hold, bucket
// by bucket in their order. The tables are trusted: they were checked when they were made.
FlatLibrary flatten_library(const Library& library);
Library read_library_data(const LibraryData& data);
// Reads comment lines ('>name', 'comment'). Throws LibraryError.
std::unordered_map<std::string, std::string> read_comments_text(std::string_view text);

// The bucket of a vertex count (empty when there is none).
const std::vector<Blueprint>& get_bucket(const Library& library, long long n_vertices);
// Files a blueprint under its vertex count: replaces a blueprint of the same name in that
// bucket in place, else appends it, opening the bucket at the end when needed.
void add_blueprint(Library& library, Blueprint blueprint);
// Name -> blueprint over a library; the later of two equal names wins. Pointers stay valid
// while the library is not changed.
std::unordered_map<std::string, const Blueprint*> make_library_by_name(const Library& library);
// Total number of blueprints.
size_t count_blueprints(const Library& library);

// The comment of a built-in model, or "" when it has none.
const std::string& get_model_comment(std::string_view name);

// Hermann-Mauguin point group -> Schoenflies symbol.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 49>
    DICT_POINT_GROUP_TO_SCH{{
        {"m-3m", "Oh"},
        {"m-3", "Th"},
        {"-43m", "Td"},
        {"432", "O"},
        {"23", "T"},
        {"4/mmm", "D4h"},
        {"4/m", "C4h"},
        {"4mm", "C4v"},
        {"422", "D4"},
        {"-42m", "D2d"},
        {"4", "C4"},
        {"-4", "S4"},
        {"6/mmm", "D6h"},
        {"6/m", "C6h"},
        {"6mm", "C6v"},
        {"622", "D6"},
        {"-6m2", "D3h"},
        {"6", "C6"},
        {"-6", "C3h"},
        {"-3m", "D3d"},
        {"3m", "C3v"},
        {"32", "D3"},
        {"-3", "S6"},
        {"3", "C3"},
        {"mmm", "D2h"},
        {"mm2", "C2v"},
        {"222", "D2"},
        {"2/m", "C2h"},
        {"m", "Cs"},
        {"2", "C2"},
        {"-1", "Ci"},
        {"1", "C1"},
        {"-5m-3", "Ih"},
        {"523", "I"},
        {"532", "I"},  // the usual way of writing the chiral icosahedral group
        {"-[18]m2", "D9h"},
        {"-[16]2m", "D8d"},
        {"-[14]m2", "D7h"},
        {"-[12]2m", "D6d"},
        {"-[10]m2", "D5h"},
        {"-9m", "D9d"},
        {"8/mmm", "D8h"},
        {"-82m", "D4d"},
        {"-7m", "D7d"},
        {"-5m", "D5d"},
        {"5m", "C5v"},
        {"52", "D5"},
        {"[inf]mm", "C[inf]v"},
        {"[inf]/mmm", "D[inf]h"},
    }};

// Schoenflies symbol of a point group, "?" for a symbol not in the table.
std::string_view get_schoenflies_symbol(std::string_view hermann_mauguin);

}  // namespace kv

// The built-in model library as data compiled into the program: the records of the library text
// read, checked and flattened at build time (cmake/library_data_generator.cpp), so that a
// starting program only builds the values instead of reading and checking 216 records of text.
//
// Every value is one token in pre-order: a collection or map token gives its number of elements
// (a map's entries follow as key, value, key, value ...), a text token its place in one shared
// block of characters. Plain offsets instead of pointers leave the tables to be mapped as they
// are, with nothing for the loader to relocate.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "record/value.h"

namespace kv {

struct LibraryToken {
    Value::Kind kind = Value::Kind::None;
    std::uint32_t offset = 0;  // text: first character in LibraryData::texts
    std::uint32_t size = 0;    // text: characters; collection: elements; map: entries
    long long integer = 0;     // flag (0 or 1) or integer
    double number = 0.0;
};

// One bucket: its vertex count and how many blueprints follow in the tokens, each as three
// values (name, info record, belt records).
struct LibraryBucketData {
    long long n_vertices = 0;
    std::uint32_t n_blueprints = 0;
};

struct LibraryData {
    const char* texts = nullptr;
    const LibraryToken* tokens = nullptr;
    std::size_t n_tokens = 0;
    const LibraryBucketData* buckets = nullptr;
    std::size_t n_buckets = 0;
};

// Generated at build time from data/library.
extern const LibraryData BUILT_IN_LIBRARY_DATA;

// The tables of a library as the generator writes them out (models/library.h,
// flatten_library); equal texts are stored once.
struct FlatLibrary {
    std::string texts;
    std::vector<LibraryToken> tokens;
    std::vector<LibraryBucketData> buckets;
    LibraryData view() const {
        return {texts.data(), tokens.data(), tokens.size(), buckets.data(), buckets.size()};
    }
};

}  // namespace kv

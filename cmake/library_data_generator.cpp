// Build-time generator of the built-in library's tables: reads every *.txt file of the library
// folder in file-name order (as the embedded text joins them), reads and checks the records as
// the program would read the text, and writes a C++ source of the flattened values
// (models/library_data.h). A faulty record stops the build with the reader's message.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "models/library.h"
#include "models/library_data.h"

namespace {

namespace fs = std::filesystem;

// Subfolders are not entered. Directory iteration has no defined order, so the paths are sorted to
// make the output repeatable; the order is that of text, with b10.txt before b2.txt.
std::string read_folder_text(const fs::path& dir) {
    std::vector<fs::path> files;
    for (const fs::directory_entry& e : fs::directory_iterator(dir))
        if (e.is_regular_file() && e.path().extension() == ".txt") files.push_back(e.path());
    std::sort(files.begin(), files.end());
    std::string text;
    for (const fs::path& f : files) {
        std::ifstream in(f, std::ios::binary);
        std::ostringstream content;
        content << in.rdbuf();
        // The added newline keeps the last line of a file without a final line break from running
        // into the first line of the next file.
        text += content.str() + "\n";
    }
    return text;
}

// Octal escapes end after three digits, so the next character can never extend one.
std::string quote(const std::string& text) {
    std::string out = "\"";
    size_t column = 0;
    // The unsigned type matters: as a negative char, a byte above 0x7f would be widened to a large
    // value and print more than three octal digits.
    for (unsigned char c : text) {
        // Tested before a character is written, so an escape is never split between two literals;
        // a line may run to 99 columns. The compiler joins the adjacent literals again.
        if (column >= 96) {
            out += "\"\n    \"";
            column = 0;
        }
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
            column += 2;
        } else if (c >= 0x20 && c < 0x7f && c != '?') {
            // A question mark goes to the octal branch as \077, so that two of them in a row
            // cannot start a trigraph.
            out += static_cast<char>(c);
            ++column;
        } else {
            // Holds a backslash, three digits and the terminating NUL. A newline becomes \012.
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\%03o", c);
            out += escape;
            column += 4;
        }
    }
    return out + "\"";
}

std::string number_literal(double x) {
    // For these values printf writes nan or inf, which are no C++ literals, so they are named
    // through the <limits> header that the generated source includes.
    if (std::isnan(x)) return "std::numeric_limits<double>::quiet_NaN()";
    if (std::isinf(x))
        return x > 0 ? "std::numeric_limits<double>::infinity()"
                     : "-std::numeric_limits<double>::infinity()";
    // Hexadecimal floating literals are exact, the sign of a zero included.
    char text[64];
    // For example 0.1 becomes 0x1.999999999999ap-4 and a negative zero -0x0p+0.
    std::snprintf(text, sizeof text, "%a", x);
    return text;
}

// The names are pasted after K:: in the generated source, so they must match the enumerators
// letter for letter. A kind without a case here would be written as None.
const char* kind_name(kv::Value::Kind kind) {
    switch (kind) {
        case kv::Value::Kind::None:
            return "None";
        case kv::Value::Kind::Flag:
            return "Flag";
        case kv::Value::Kind::Int:
            return "Int";
        case kv::Value::Kind::Number:
            return "Number";
        case kv::Value::Kind::Text:
            return "Text";
        case kv::Value::Kind::Seq:
            return "Seq";
        case kv::Value::Kind::Tuple:
            return "Tuple";
        case kv::Value::Kind::Map:
            return "Map";
        case kv::Value::Kind::Set:
            return "Set";
    }
    return "None";
}

std::string write_source(const kv::FlatLibrary& flat) {
    std::ostringstream out;
    out << "// Generated at build time from data/library by cmake/library_data_generator.cpp; do "
           "not edit.\n"
        << "#include <iterator>\n#include <limits>\n\n#include "
           "\"models/library_data.h\"\n\nnamespace kv {\n\n"
        << "namespace {\n\nusing K = Value::Kind;\n\n"
        << "constexpr char TEXTS[] =\n    " << quote(flat.texts) << ";\n\n"
        << "constexpr LibraryToken TOKENS[] = {\n";
    // The braces are positional: the values must stay in the order in which LibraryToken takes
    // them.
    for (const kv::LibraryToken& t : flat.tokens)
        out << "    {K::" << kind_name(t.kind) << ", " << t.offset << "u, " << t.size << "u, "
            << t.integer << "LL, " << number_literal(t.number) << "},\n";
    out << "};\n\nconstexpr LibraryBucketData BUCKETS[] = {\n";
    for (const kv::LibraryBucketData& b : flat.buckets)
        out << "    {" << b.n_vertices << ", " << b.n_blueprints << "u},\n";
    out << "};\n\n}  // namespace\n\n"
        << "const LibraryData BUILT_IN_LIBRARY_DATA{TEXTS, TOKENS, std::size(TOKENS), BUCKETS,\n"
        << "                                        std::size(BUCKETS)};\n\n}  // namespace kv\n";
    return out.str();
}

}  // namespace

// Returns 2 for a wrong call and 1 when the library cannot be read or the temporary file cannot be
// written, so that the build stops.
int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: " << argv[0] << " LIBRARY_FOLDER OUTPUT.cpp\n";
        return 2;
    }
    kv::Library library;
    try {
        library = kv::read_library_text(read_folder_text(argv[1]));
    } catch (const std::exception& e) {
        std::cerr << argv[1] << ": " << e.what() << "\n";
        return 1;
    }
    const std::string source = write_source(kv::flatten_library(library));
    const fs::path output(argv[2]);
    // A bare file name has no parent folder to create.
    if (output.has_parent_path()) fs::create_directories(output.parent_path());
    // The text goes to a neighbouring file first, so an interrupted write leaves the previous
    // output in place.
    const std::string temporary = output.string() + ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary);
        out << source;
        if (!out) {
            std::cerr << "cannot write " << temporary << "\n";
            return 1;
        }
    }
    // The stream was closed at the end of its block; the rename then replaces an existing output
    // in one step.
    fs::rename(temporary, output);
    return 0;
}

/*
 * Checks the model library from its text form to the built-in tables. read_library_text files
 * blueprints into buckets by vertex count, add_blueprint changes such a library, and
 * flatten_library with read_library_data carries it through a flat form and back. The later tests
 * walk the data files on disk, prepare each model as a ModelPrecursor and compare the total with
 * the embedded library. Whole libraries are compared through library_texts, so order, bucket
 * limits and value kinds all count.
 */
#include "models/library.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <vector>

#include "models/bundle_check.h"
#include "models/invariants.h"
#include "models/library_data.h"
#include "models/precursor.h"

namespace kv {
namespace {

const std::string INFO =
    "{'tags': ('#rigid',), 'point_group': '1', 'axis': '1', 'variable_count': 1}";

// A single belt without erased positions, so the model has exactly n vertices and lands in bucket
// n.
std::string model_line(const std::string& name, int n) {
    return "('" + name + "', " + INFO + ", ({'n': " + std::to_string(n) + ", 'h_init': 0.0},))";
}

TEST(PointGroups, SchoenfliesSymbols) {
    // Besides valid symbols this holds near misses: a Schoenflies symbol, an empty text and a
    // trailing blank all give "?", so the lookup is exact and does not trim.
    const std::pair<const char*, const char*> cases[] = {{"-[10]m2", "D5h"},
                                                         {"-5m", "D5d"},
                                                         {"m-3m", "Oh"},
                                                         {"-5m-3", "Ih"},
                                                         {"-4", "S4"},
                                                         {"-3", "S6"},
                                                         {"[inf]/mmm", "D[inf]h"},
                                                         {"1", "C1"},
                                                         {"C2v", "?"},
                                                         {"", "?"},
                                                         {"4/m ", "?"},
                                                         {"532", "I"},
                                                         {"523", "I"}};
    for (const auto& [hm, sch] : cases) EXPECT_EQ(get_schoenflies_symbol(hm), sch) << hm;
    // Symbols may repeat, as 532 and 523 both give I, so the distinct keys are counted instead. A
    // key entered twice adds nothing to the set.
    std::set<std::string_view> keys;
    for (const auto& [hm, sch] : DICT_POINT_GROUP_TO_SCH) keys.insert(hm);
    EXPECT_EQ(keys.size(), 49u);
}

TEST(LibraryText, FilesRecordsByVertexCountInLineOrder) {
    // Comments, empty lines, a line of blanks and a Windows line end must all be passed over. The
    // model with 4 vertices comes first in the text, yet bucket 3 has to come first in the
    // library.
    const std::string text = "# comment line\n\n" + model_line(">b", 4) + "\n" +
                             model_line(">a", 3) + "\r\n   \n" + model_line(">c", 4) + "\n";
    const Library lib = read_library_text(text);
    ASSERT_EQ(lib.size(), 2u);
    EXPECT_EQ(lib[0].n_vertices, 3);
    EXPECT_EQ(lib[1].n_vertices, 4);
    EXPECT_EQ(lib[1].blueprints[0].name, ">b");
    EXPECT_EQ(lib[1].blueprints[1].name, ">c");
    // A vertex count without models gives an empty bucket, not an error.
    EXPECT_TRUE(get_bucket(lib, 5).empty());
    // The map holds pointers into the library's own blueprints. The library must outlive it, and a
    // change that moves the blueprints leaves the map stale.
    EXPECT_EQ(make_library_by_name(lib).at(">c"), &lib[1].blueprints[1]);
    EXPECT_EQ(count_blueprints(lib), 3u);
}

TEST(LibraryText, FaultyLinesAreNamed) {
    const std::pair<std::string, std::string> cases[] = {
        {model_line(">a", 3) + "\n" + "('>b', " + INFO + ", ({'n': 0},))",
         "line 2 (('>b', {'tags'"},
        {model_line(">a", 3) + "\n\n" + model_line(">a", 4), "line 3"},
        {model_line("a", 3), "model names begin with '>'"},
        {"('>a', {", "line 1"},
    };
    for (const auto& [text, fragment] : cases) {
        try {
            read_library_text(text);
            ADD_FAILURE() << "accepted: " << text;
        } catch (const LibraryError& e) {
            EXPECT_NE(std::string(e.what()).find(fragment), std::string::npos) << e.what();
        }
    }
}

TEST(LibraryText, CustomBlueprintsReplaceOrAppend) {
    Library lib = read_library_text(model_line(">a", 3) + "\n" + model_line(">b", 3));
    add_blueprint(lib, parse_blueprint(model_line(">x", 19)));
    // A repeated name is an error within a text but replaces the record here. Bucket 3 therefore
    // still holds two models and the order stays >a, >b.
    add_blueprint(lib, parse_blueprint(model_line(">a", 3)));
    ASSERT_EQ(lib.size(), 2u);
    EXPECT_EQ(lib[1].n_vertices, 19);  // a new vertex count opens a bucket at the end
    ASSERT_EQ(lib[0].blueprints.size(), 2u);
    EXPECT_EQ(lib[0].blueprints[0].name, ">a");  // replaced in place
}

// The text form tells integers from numbers and keeps every digit, so equal texts mean equal
// records, kinds included.
std::vector<std::string> library_texts(const Library& library) {
    // The bucket line is written even for a bucket without models, so empty buckets and the limits
    // between buckets take part in the comparison.
    std::vector<std::string> texts;
    for (const LibraryBucket& bucket : library) {
        texts.push_back("bucket " + std::to_string(bucket.n_vertices));
        for (const Blueprint& b : bucket.blueprints)
            texts.push_back(to_text(blueprint_to_value(b)));
    }
    return texts;
}

TEST(LibraryData, TablesMadeAtBuildTimeHoldTheTextLibrary) {
    // Both sides must agree in order as well as content, so tables that were not regenerated after
    // a text change fail here.
    EXPECT_EQ(library_texts(DICT_BLUEPRINTS()),
              library_texts(read_library_text(EMBEDDED_LIBRARY_TEXT)));
}

TEST(LibraryData, EveryKindOfValueComesBackAsItWent) {
    Blueprint odd;
    odd.name = ">odd";
    // Picks values that a flat form loses easily: the sign of zero, nan, the smallest positive
    // double, an integer beyond 32 bits, empty containers of each kind and a sequence inside a
    // set.
    odd.info = parse_literal(
        "{'tags': ('#x', '#y'), 'none': None, 'flag': True, 'no': False, 'zero': -0.0, 'nan': nan, "
        "'big': 123456789012345, 'tiny': 5e-324, 'set': {1, 'a', (2.5,)}, 'empty': set(), "
        "'seq': [[], (), {}], 'text': '°f \"quoted\" ?? x', 'same': '#x'}");
    odd.belts = parse_literal("({'n': 3, 'h_init': 0.1, 'erase': [0]}, {'n': 1})");
    // The buckets are out of order and one is empty, so reading back must neither sort nor drop
    // them.
    Library library{{3, {odd, odd}}, {1, {}}, {7, {odd}}};
    library[0].blueprints[1].name = ">odd2";
    const FlatLibrary flat = flatten_library(library);
    // Equal texts are stored once.
    EXPECT_EQ(flat.texts.find("#x"), flat.texts.rfind("#x"));
    const Library back = read_library_data(flat.view());
    // Comparing texts also lets nan match, which as a double is unequal to itself.
    EXPECT_EQ(library_texts(back), library_texts(library));
    // -0.0 == 0.0 holds, so the sign has to be asked for directly.
    EXPECT_TRUE(std::signbit(back[0].blueprints[0].info.at("zero").as_number()));
    EXPECT_TRUE(back[0].blueprints[0].info.at("big").is_int());
}

TEST(ModelComments, ReadAndLookedUp) {
    const auto comments = read_comments_text("# note\n('>a', 'first one')\n('>b', '')\n");
    EXPECT_EQ(comments.at(">a"), "first one");
    EXPECT_EQ(comments.at(">b"), "");
    EXPECT_THROW(read_comments_text("('>a',)"), LibraryError);
    EXPECT_EQ(get_model_comment(">no_such_model"), "");
}

// The library as built: every data file line must read, lie in the file of its vertex count
// and describe a valid model. Failures list every faulty model.
TEST(BuiltInLibrary, EveryModelReadsAndIsValid) {
    const std::filesystem::path dir =
        std::filesystem::path(KESTROVAN_FIXTURES) / ".." / ".." / "data" / "library";
    std::ostringstream faults;
    size_t lines = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        if (entry.path().extension() != ".txt") continue;
        // The file stem is the vertex count its models must have. A stem that is not a number
        // reads as 0, which no valid model has, so its lines are reported.
        const long long bucket = std::atoll(entry.path().stem().string().c_str());
        std::ifstream in(entry.path());
        std::string line;
        // The count goes up in the loop header, so skipped lines are included and the reported
        // number matches the file.
        for (size_t number = 1; std::getline(in, line); ++number) {
            const auto first = line.find_first_not_of(" \t\r");
            if (first == std::string::npos || line[first] == '#') continue;
            ++lines;
            const std::string where =
                entry.path().filename().string() + ":" + std::to_string(number);
            // An exception ends the checks of this line only; the walk goes on and collects the
            // faults of the others.
            try {
                Blueprint b = parse_blueprint(line);
                if (get_vertex_count(b) != bucket)
                    faults << where << " " << b.name << ": " << get_vertex_count(b)
                           << " vertices in the file of " << bucket << "\n";
                const ModelPrecursor p(b);
                for (const InvariantFailure& f : check_invariants(p))
                    faults << where << " " << b.name << ": [" << f.invariant << "] " << f.message
                           << "\n";
                for (const std::string& f : check_bundle_expressions(p))
                    faults << where << " " << b.name << ": [5] " << f << "\n";
                // The record states its number of variables by hand, so it is held against the
                // number the parameters give.
                if (count_free_parameters(p) != p.info.variable_count)
                    faults << where << " " << b.name << ": variable_count " << p.info.variable_count
                           << ", parameters give " << count_free_parameters(p) << "\n";
            } catch (const std::exception& e) {
                faults << where << ": " << e.what() << "\n";
            }
        }
    }
    // Past this point the stream is known to be empty, which is why it can be used again for the
    // comments below.
    ASSERT_EQ(faults.str(), "");
    // The embedded copy of the same files, and its comments.
    ASSERT_NO_THROW(DICT_BLUEPRINTS());
    // Each record line stands for one model, so a difference means the embedded copy and the files
    // have drifted apart.
    EXPECT_EQ(count_blueprints(DICT_BLUEPRINTS()), lines);
    for (const auto& [name, text] : DICT_MODEL_COMMENTS())
        if (!DICT_BLUEPRINTS_BY_NAME().count(name))
            faults << "comment for unknown model " << name << "\n";
    EXPECT_EQ(faults.str(), "");
}

TEST(BuiltInLibrary, HoldsThePlannedNumberOfModelsPerVertexCount) {
    const std::map<long long, size_t> planned{
        {3, 8},   {4, 15}, {5, 11}, {6, 20}, {7, 10}, {8, 26}, {9, 9},   {10, 17}, {11, 10},
        {12, 31}, {13, 3}, {14, 7}, {15, 2}, {16, 6}, {17, 1}, {18, 10}, {20, 4},  {24, 11},
        {26, 2},  {28, 2}, {30, 3}, {32, 4}, {38, 1}, {48, 2}, {60, 1}};
    std::map<long long, size_t> actual;
    for (const LibraryBucket& b : DICT_BLUEPRINTS()) actual[b.n_vertices] = b.blueprints.size();
    // A planned bucket that does not exist is created here with 0 and fails with its vertex count
    // named.
    for (const auto& [n, count] : planned) EXPECT_EQ(actual[n], count) << n << "-vertex bucket";
    // The planned counts add up to 216. The total also catches models in a bucket that the plan
    // does not list, which the loop never looks at.
    EXPECT_EQ(count_blueprints(DICT_BLUEPRINTS()), 216u);
}

TEST(BuiltInLibrary, TwoModulationsOfOneCoordinateAddUp) {
    const auto& by_name = DICT_BLUEPRINTS_BY_NAME();
    const auto it = by_name.find(">rigid_truncated_triakis_tetrahedron");
    if (it == by_name.end()) GTEST_SKIP() << "not in the library yet";
    // Works on a copy, so that preparing the model leaves the shared library alone.
    Blueprint b = *it->second;
    const ModelPrecursor p(b);
    const auto belt =
        std::find_if(p.belts.begin(), p.belts.end(), [](const Belt& x) { return x.n == 12; });
    ASSERT_NE(belt, p.belts.end());
    // The prototype has one vertex list per belt in the same order, so the belt's position selects
    // its vertices.
    const auto& vertices = p.prototype[static_cast<size_t>(belt - p.belts.begin())];
    for (size_t i = 0; i < vertices.size(); ++i) {
        // The phase follows the position in the full polygon, not the place in the list; the two
        // differ once positions are erased.
        const double k = static_cast<double>(belt->indices[i]);
        // The radius is a mean plus two cosines, of period 2 and period 4 in k. For k = 0, 1, 2 it
        // is about 0.9932, 1.0069 and 0.8939, k = 3 equals k = 1, and then it repeats.
        const double w = 0.9752618980269094 - 0.03168134050332738 * std::cos(M_PI * k) +
                         0.04966213460650435 * std::cos(M_PI * k / 2);
        EXPECT_NEAR(std::hypot(vertices[i][0], vertices[i][1]), w, 1e-12) << "k = " << k;
    }
}

}  // namespace
}  // namespace kv

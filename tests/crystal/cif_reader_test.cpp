/*
 * Checks how crystal input is read, at two levels. The symmetry helpers are called directly with
 * small operation lists, while whole CIF and XYZ texts are written to an InputFolder and read
 * through Reading, which holds either a structure with its warnings or the failure and its
 * message. CIF cases are mostly built from one good text by swapping a single fragment, so a
 * failure points at that fragment. Error messages are compared word for word or by their
 * beginning, so rewording one in the readers means changing it here too.
 */
#include "crystal/cif_reader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "crystal/xyz_reader.h"
#include "reading.h"

namespace kv {
namespace {

using testing::InputFolder;
using testing::Reading;

// A small orthorhombic cell with an inversion centre and two sites.
const std::string HEAD =
    "data_test\n"
    "_cell_length_a 4.0\n_cell_length_b 5.0\n_cell_length_c 6.0\n"
    "_cell_angle_alpha 90\n_cell_angle_beta 90\n_cell_angle_gamma 90\n";
const std::string SYMMETRY = "loop_\n_symmetry_equiv_pos_as_xyz\n'x, y, z'\n'-x, -y, -z'\n";
const std::string TABLE_HEAD =
    "loop_\n_atom_site_label\n_atom_site_type_symbol\n_atom_site_fract_x\n_atom_site_fract_y\n"
    "_atom_site_fract_z\n";
const std::string ROWS = "Fe1 Fe3+ 0.1 0.2 0.3\nO1 O2- 0.4 0.25 0.0\n";
// The cases below edit this text by exact fragments such as "_cell_length_b 5.0". If a fragment
// here is reworded, the replacement finds nothing and the case reads the good file instead.
const std::string GOOD = HEAD + SYMMETRY + TABLE_HEAD + ROWS;

// The search resumes after the inserted text, so a replacement that contains its own pattern, such
// as "\n" by "\r\n", is not matched again and the loop ends. The pattern must not be empty,
// because an empty one matches at every position.
std::string replace_all(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// A 10 Angstrom cube: fractional differences of 1e-5 are 1e-4 Angstrom.
const Mat CUBE{Vec{10.0, 0.0, 0.0}, Vec{0.0, 10.0, 0.0}, Vec{0.0, 0.0, 10.0}};

// Names come in the order in which dict_ligand is iterated, and the tests compare them as ordered
// lists.
std::vector<std::string> site_names(const Structure& s) {
    std::vector<std::string> names;
    for (const SiteEntry& e : s.dict_ligand) names.push_back(e.name);
    return names;
}

// Reading a line only drops blanks, lowers the case and splits at commas. Terms keep their order
// and a leading plus, and "x, y" passes with two parts; the refusal of such an operation comes
// later, in compile_symmetry_operations.
TEST(SymmetryLines, EveryCommonWritingGivesTheSameOperation) {
    // Operation values as the CIF parser hands them on, quotes already removed.
    const std::pair<const char*, SymmetryCoordinates> cases[] = {
        {"x, y, z", {"x", "y", "z"}},
        {"x,y,z", {"x", "y", "z"}},
        {"X, Y, Z", {"x", "y", "z"}},
        {"-x,-y,-z", {"-x", "-y", "-z"}},
        {"1/2-x, 1/2+Y, -z+1/2", {"1/2-x", "1/2+y", "-z+1/2"}},
        {"+x,1/2+y,1/2+z", {"+x", "1/2+y", "1/2+z"}},
        {"x, y", {"x", "y"}},
    };
    for (const auto& [line, want] : cases) EXPECT_EQ(read_symmetry_line(line), want) << line;
}

TEST(SymmetryOperations, EquivalentPositionsAreDistinctAndInTheCell) {
    // P2_1/c in the b-unique setting.
    const std::vector<SymmetryOperation> ops = compile_symmetry_operations(
        {{"x", "y", "z"}, {"-x", "y+1/2", "-z+1/2"}, {"-x", "-y", "-z"}, {"x", "-y+1/2", "z+1/2"}},
        "p21c.cif");
    // Images come back in the order of the operations. The second one turns (0.1, 0.2, 0.3) into
    // (-0.1, 0.7, 0.2), reduced to (0.9, 0.7, 0.2); the fourth gives (0.1, -0.2 + 0.5, 0.3 + 0.5)
    // = (0.1, 0.3, 0.8).
    const std::vector<Vec> general = generate_equivalent_positions(ops, CUBE, {0.1, 0.2, 0.3});
    ASSERT_EQ(general.size(), 4u);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(general[1][k], (Vec{0.9, 0.7, 0.2})[k], 1e-15);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(general[3][k], (Vec{0.1, 0.3, 0.8})[k], 1e-15);
    // The inversion centre at the origin has two images; -0 stays 0, never 1.
    const std::vector<Vec> centre = generate_equivalent_positions(ops, CUBE, {0.0, 0.0, 0.0});
    // For the origin the third and fourth operations repeat the images of the first and second, so
    // two of four remain. The values are exact in binary, which allows an exact comparison.
    ASSERT_EQ(centre.size(), 2u);
    EXPECT_EQ(centre[1], (Vec{0.0, 0.5, 0.5}));
    // Images 2e-6 apart across the cell edge are one position.
    const std::vector<SymmetryOperation> mirror =
        compile_symmetry_operations({{"x", "y", "z"}, {"-x", "y", "z"}}, "m.cif");
    // The images lie at x = 0.000001 and 0.999999. Their plain difference is almost a whole edge,
    // so they merge only if the distance is taken through the cell boundary: 2e-6 of 10 Angstrom
    // is 2e-5 Angstrom.
    EXPECT_EQ(generate_equivalent_positions(mirror, CUBE, {0.000001, 0.5, 0.5}).size(), 1u);
}

TEST(SymmetryOperations, ConstantsReduceModuloOne) {
    // The wanted values are for x = 0.3, y = 0.4, z = 0.9. For example, "x+5/4" gives 1.55 and
    // reduces to 0.55, and "-x-y-z+1/2" gives -1.1 and reduces to 0.9. An empty term counts as
    // zero.
    const std::pair<const char*, double> cases[] = {
        {"x+1", 0.3},
        {"x+5/4", 0.55},
        {"-x+3/2", 0.2},
        {"x-y", 0.9},
        {"z+1/6", 0.9 + 1.0 / 6.0 - 1.0},
        {"7/4-x", 0.45},
        {"x+0.75", 0.05},
        {"1/3", 1.0 / 3.0},
        {"", 0.0},
        {"-x-y-z+1/2", 0.9},
    };
    for (const auto& [text, want] : cases) {
        const auto ops = compile_symmetry_operations({{text, "y", "z"}}, "t.cif");
        // With a single operation the first position is its image, so [0][0] is the x that the
        // tested term produced.
        EXPECT_NEAR(generate_equivalent_positions(ops, CUBE, {0.3, 0.4, 0.9})[0][0], want, 1e-15)
            << text;
    }
}

TEST(SymmetryOperations, AnInvalidTermNamesTheOperationAndItsPlace) {
    // The refused terms are, in order, a coefficient, an unknown letter, an exponent, a division
    // by zero, a missing third coordinate and a doubled sign. Places count from 1, and the valid
    // first operation in two of the lists shows that the place is that of the faulty one.
    const std::pair<std::vector<SymmetryCoordinates>, std::string> cases[] = {
        {{{"x", "y", "z"}, {"x", "y", "2z"}},
         "'('x', 'y', '2z')' was found in the list of symmetry operations at line 2"},
        {{{"x", "y", "z+w"}},
         "'('x', 'y', 'z+w')' was found in the list of symmetry operations at line 1"},
        {{{"x", "y", "z+1e1"}},
         "'('x', 'y', 'z+1e1')' was found in the list of symmetry operations at line 1"},
        {{{"x", "y", "z+1/0"}},
         "'('x', 'y', 'z+1/0')' was found in the list of symmetry operations at line 1"},
        {{{"x", "y"}}, "'('x', 'y')' was found in the list of symmetry operations at line 1"},
        {{{"x", "y", "z"}, {"x--y", "y", "z"}}, "at line 2 of that list."},
    };
    for (const auto& [ops, want] : cases) {
        try {
            compile_symmetry_operations(ops, "bad.cif");
            // Reached only when nothing was thrown. An exception of another type is not caught
            // here and fails the test by itself.
            ADD_FAILURE() << want;
        } catch (const InputFileError& e) {
            const std::string message = e.what();
            // Searching backwards from position 0 can match only at the very start, so a result of
            // 0 means that the message begins with this text.
            EXPECT_EQ(
                message.rfind(
                    "The input file 'bad.cif' seems to contain invalid symmetry operations: ", 0),
                0u);
            EXPECT_NE(message.find(want), std::string::npos) << message;
        }
    }
}

// One input text with its outcome. An empty failure selects the check of the sites, and any other
// text selects the check of the message, so a case that fails can leave the sites out.
struct FileCase {
    const char* name;
    std::string file_name;
    std::string content;
    std::string failure;                  // expected error message (or its start, ending in
                                          // "..."); empty when the file reads
    std::vector<std::string> sites = {};  // expected ligand sites when it reads
};

// A trailing "..." is cut off and the rest is compared as a prefix, for messages whose end depends
// on details the case does not fix. Without it the whole message must be equal.
bool matches(const std::string& message, const std::string& want) {
    if (want.ends_with("..."))
        return message.starts_with(std::string_view(want).substr(0, want.size() - 3));
    return message == want;
}

TEST(InputFiles, BadInputFailsWithItsMessageOrIsReadWithoutHarm) {
    InputFolder folder;
    std::string long_line(10'000'000, 'x');
    std::string garbage(65536, '\0');
    std::mt19937 random(7);
    for (char& c : garbage) c = static_cast<char>(random());
    const std::string lacks = testing::lacks_columns_message("f.cif");
    const std::vector<FileCase> cases{
        {"good", "f.cif", GOOD, "", {"Fe1", "O1"}},
        {"CRLF line breaks", "f.cif", replace_all(GOOD, "\n", "\r\n"), "", {"Fe1", "O1"}},
        {"CR line breaks", "f.cif", replace_all(GOOD, "\n", "\r"), "", {"Fe1", "O1"}},
        {"capital ending", "f.CIF", GOOD, "", {"Fe1", "O1"}},
        {"capital operations",
         "f.cif",
         replace_all(GOOD, "'-x, -y, -z'", "'-X, -Y, -Z'"),
         "",
         {"Fe1", "O1"}},
        {"no symmetry loop", "f.cif", HEAD + TABLE_HEAD + ROWS, "", {"Fe1", "O1"}},
        {"empty", "f.cif", "", lacks},
        {"truncated in the table head", "f.cif",
         (HEAD + SYMMETRY + TABLE_HEAD).substr(0, (HEAD + SYMMETRY + TABLE_HEAD).size() - 2),
         lacks},
        // The line that breaks the syntax is read as a comment; nothing is left.
        {"10 MB line", "f.cif", long_line, lacks},
        {"binary garbage", "f.cif", garbage,
         "The input file 'f.cif' is not a readable CIF file at line 1: ..."},
        {"no data block with atoms", "f.cif", HEAD + SYMMETRY, lacks},
        {"row without its z", "f.cif",
         HEAD + SYMMETRY + TABLE_HEAD + "Fe1 Fe 0.1 0.2\nO1 O 0 0 0\n",
         "The input file 'f.cif' is not a readable CIF file: the loop that begins at line 12 has a "
         "number of values that is not a multiple of its number of tags (a row lacks a value, or "
         "a value with a blank is not quoted)."},
        {"missing column", "f.cif",
         replace_all(GOOD, "_atom_site_fract_y\n", "_atom_site_occupancy\n"), lacks},
        {"cell text", "f.cif", replace_all(GOOD, "_cell_length_b 5.0", "_cell_length_b five"),
         "Could not read cell parameter data in input file 'f.cif'. Problematic line: "
         "'_cell_length_b five'."},
        {"cell overflow", "f.cif",
         replace_all(GOOD, "_cell_length_c 6.0", "_cell_length_c 1" + std::string(400, '0')),
         "Could not read cell parameter data in input file 'f.cif'. Problematic line: "
         "'_cell_length_c 1" +
             std::string(400, '0') + "'."},
        {"invalid operation", "f.cif", replace_all(GOOD, "'-x, -y, -z'", "'-x, -y, 2z'"),
         "The input file 'f.cif' seems to contain invalid symmetry operations: '('-x', '-y', "
         "'2z')' was "
         "found in the list of symmetry operations at line 2 of that list."},
        {"ten-megabyte coordinate",
         "f.cif",
         GOOD + "Co1 Co " + std::string(10'000'000, '7') + " 0 0\n",
         "",
         {"Fe1", "O1"}},
    };
    for (const FileCase& c : cases) {
        folder.write(c.file_name, c.content);
        Reading r(folder.dir(), c.file_name);
        if (c.failure.empty()) {
            // A fatal check, because the next line dereferences the structure. It also ends the
            // test, so later cases are not run after such a failure.
            ASSERT_TRUE(r.structure) << c.name << ": " << r.error_message;
            EXPECT_EQ(site_names(*r.structure), c.sites) << c.name;
        } else {
            EXPECT_TRUE(r.run_failure) << c.name;
            EXPECT_TRUE(matches(r.error_message, c.failure)) << c.name << ": " << r.error_message;
        }
    }
}

TEST(InputFiles, CellParametersDropTheirUncertaintyAndAnglesTurnToRadians) {
    InputFolder folder;
    // The second value keeps a bare decimal point once its bracket is removed, "90.", and must
    // still read as 90.
    folder.write("f.cif",
                 replace_all(replace_all(GOOD, "_cell_length_a 4.0", "_cell_length_a 5.4307(2)"),
                             "_cell_angle_beta 90", "_cell_angle_beta 90.(0)"));
    Reading r(folder.dir(), "f.cif");
    ASSERT_TRUE(r.structure);
    EXPECT_EQ(r.structure->cell_parameters[0], 5.4307);
    // Parameters are stored as a, b, c, alpha, beta, gamma, so index 4 is beta. Lengths stay in
    // Angstrom while angles are converted to radians.
    EXPECT_DOUBLE_EQ(r.structure->cell_parameters[4], PI / 2);
}

TEST(InputFiles, AMissingCellParameterOrACellWithoutVolumeIsRefusedWithAMessage) {
    InputFolder folder;
    // Sets all three angles to the same value, leaving the edges at 4, 5 and 6.
    const auto angles = [](const char* value) {
        return replace_all(replace_all(replace_all(GOOD, "alpha 90", std::string("alpha ") + value),
                                       "beta 90", std::string("beta ") + value),
                           "gamma 90", std::string("gamma ") + value);
    };
    // Ends at the opening bracket so that a case can add either the full list of parameters or
    // "..." for any list.
    const std::string no_volume =
        "The cell of the input file 'f.cif' has zero or negative volume (";
    // The squared volume is proportional to 1 - 3c^2 + 2c^3 when all three angles have the cosine
    // c. At 120 degrees this is 1 - 0.75 - 0.25 = 0, at 150 about -2.55 and at 180 it is -4. At
    // 119.9 degrees, the case after the loop, it is about 0.0068, which is small but positive.
    const std::pair<std::string, std::string> cases[] = {
        {replace_all(GOOD, "_cell_angle_gamma 90\n", ""),
         "The input file 'f.cif' lacks the cell parameter '_cell_angle_gamma'."},
        {replace_all(GOOD, "_cell_length_a 4.0", "_cell_length_a 0"),
         no_volume + "a = 0.0, b = 5.0, c = 6.0, alpha = 90.0, beta = 90.0, gamma = 90.0). "
                     "Kestrovan needs positive edges and angles that span a cell."},
        {replace_all(GOOD, "_cell_length_a 4.0", "_cell_length_a -4.0"), no_volume + "..."},
        // Three edges at 120 degrees to each other lie in one plane; at 150 they cannot meet.
        {angles("120"), no_volume + "a = 4.0, b = 5.0, c = 6.0, alpha = 120.0, beta = 120.0, "
                                    "gamma = 120.0). Kestrovan needs positive edges and angles "
                                    "that span a cell."},
        {angles("150"), no_volume + "..."},
        {angles("180"), no_volume + "..."},
    };
    for (const auto& [content, want] : cases) {
        folder.write("f.cif", content);
        Reading r(folder.dir(), "f.cif");
        EXPECT_TRUE(r.run_failure) << want;
        EXPECT_TRUE(matches(r.error_message, want)) << r.error_message;
    }
    // Nearly flat but real: 119.9 degrees spans a thin cell.
    folder.write("f.cif", angles("119.9"));
    EXPECT_TRUE(Reading(folder.dir(), "f.cif").structure);
}

TEST(InputFiles, AMissingFileNamesItsFullPath) {
    for (const char* name : {"missing.cif", "missing.xyz"}) {
        // The folder ends in a slash because the message shows folder and name simply joined. Both
        // file endings must give the same text.
        Reading r("/nonexistent/folder/", name);
        EXPECT_TRUE(r.run_failure);
        EXPECT_EQ(r.error_message,
                  "The input file '/nonexistent/folder/" + std::string(name) +
                      "' was not found. Have you deleted, renamed, or relocated it?");
    }
}

TEST(InputFiles, CoordinatesAreReadAsExpressionsOrSkippedWithAWarning) {
    // Uncertainties in brackets are dropped, and rounded thirds and sixths are replaced by the
    // exact fraction before reduction into the cell: "-0.1667" becomes -1/6 and then 5/6. "(3)" is
    // nothing but an uncertainty and reads as 0.
    const std::pair<const char*, double> readable[] = {
        {"0.5(3)", 0.5},
        {"1/3", 1.0 / 3.0},
        {"0.3333(4)", 1.0 / 3.0},
        {"-0.1667", 5.0 / 6.0},
        {"-0.333333", 2.0 / 3.0},
        {"1.25", 0.25},
        {"-0.5", 0.5},
        {".5", 0.5},
        {"2.5E-1", 0.25},
        {"25e-2(1)", 0.25},
        {"(3)", 0.0},
    };
    // Includes the CIF placeholders "?" and ".", and texts that a number parser may accept but
    // that give no finite value, such as "nan" and "1e400".
    const char* invalid[] = {"?", ".", "nan", "1e400", "-inf", "abc", "1/0"};
    std::string rows;
    int n = 0;
    // Distinct y coordinates keep the sites apart from each other.
    for (const auto& [text, value] : readable) {
        // Starting at 10 keeps two digits after the point. Counting from 0 would give "0.1" for n
        // = 1 and "0.10" for n = 10, which are the same y.
        rows += "A" + std::to_string(n) + " C " + text + " 0." + std::to_string(n + 10) + " 0\n";
        ++n;
    }
    // The text is part of the label too, so each skipped row can be looked up by name below.
    for (const char* text : invalid) rows += "B" + std::string(text) + " C " + text + " 0 0\n";
    InputFolder folder;
    // The valid row at the end shows that reading goes on after the skipped ones. Without a
    // symmetry loop only the identity applies, so no images are added.
    folder.write("f.cif",
                 HEAD +
                     "loop_\n_atom_site_label\n_atom_site_type_symbol\n_atom_site_fract_x\n"
                     "_atom_site_fract_y\n_atom_site_fract_z\n" +
                     rows + "C1 C 1 0 0\n");
    Reading r(folder.dir(), "f.cif");
    ASSERT_TRUE(r.structure) << r.error_message;
    const SiteMap& sites = r.structure->dict_ligand;
    n = 0;
    for (const auto& [text, value] : readable) {
        const SiteEntry* site = sites.find("A" + std::to_string(n++));
        ASSERT_TRUE(site) << text;
        // Compared exactly, so a fraction that is merely close to the wanted one fails.
        EXPECT_EQ(site->vec_fract[0], value) << text;
        // The lookup has already advanced n, hence 9 and not 10: for A0, n is now 1 and y is
        // 10/100. The values 0.16 and 0.17 must stay as written and not be drawn to 1/6.
        EXPECT_EQ(site->vec_fract[1], (n + 9) / 100.0) << text;
    }
    // One warning per skipped row, in file order, so index i pairs each record with its text in
    // the list of invalid ones.
    const Value& warnings = r.warning_list("invalid_atom_coordinates");
    ASSERT_EQ(warnings.size(), std::size(invalid));
    for (size_t i = 0; i < std::size(invalid); ++i) {
        EXPECT_EQ(sites.find("B" + std::string(invalid[i])), nullptr);
        EXPECT_EQ(to_text(warnings.items()[i]),
                  "{'file_name': 'f.cif', 'line': 'B" + std::string(invalid[i]) + " C " +
                      invalid[i] + " 0 0', 'invalid_coordinate_string': '" + invalid[i] + "'}");
    }
    EXPECT_TRUE(sites.find("C1"));
    // An unreadable coordinate is reported in its own list and must not be counted as an
    // incomplete row as well.
    EXPECT_EQ(r.warning_list("incomplete_atom_table_entries").size(), 0u);

    // A row whose type symbol is unknown and whose label names no element.
    folder.write("g.cif",
                 HEAD +
                     "loop_\n_atom_site_label\n_atom_site_type_symbol\n_atom_site_occupancy\n"
                     "_atom_site_fract_x\n_atom_site_fract_y\n_atom_site_fract_z\n"
                     "Q1 ? 1 0.5 0.5 0.5\nO1 O 1 0 0 0\n");
    Reading g(folder.dir(), "g.cif");
    ASSERT_TRUE(g.structure);
    // Only the row without an element is dropped. The occupancy column before the coordinates
    // shows that columns are found by their tags and not by a fixed position.
    EXPECT_EQ(site_names(*g.structure), std::vector<std::string>{"O1"});
    EXPECT_EQ(to_text(g.warning_list("incomplete_atom_table_entries")),
              "[{'file_name': 'g.cif', 'line': 'Q1 ? 1 0.5 0.5 0.5'}]");
}

// The Zn1 row is spread over three lines and still gives one site. The next tag closes the table
// although it shares the _atom_site_ prefix, and Cu1 is a value of another loop, so it must not
// become a site.
TEST(InputFiles, RowsRunOverLinesAndTheTableEndsAtTheNextItem) {
    InputFolder folder;
    // Blank lines and line breaks inside a row are only white space; a tag or loop ends it.
    folder.write("f.cif", GOOD + "\nZn1 Zn\n0 0\n 0\n_atom_site_extra 1\nloop_\n_x\nCu1\n");
    Reading f(folder.dir(), "f.cif");
    ASSERT_TRUE(f.structure) << f.error_message;
    EXPECT_EQ(site_names(*f.structure), (std::vector<std::string>{"Fe1", "O1", "Zn1"}));
}

TEST(XyzFiles, LinesAfterTheCommentAreAtomsWhateverTheCountSays) {
    InputFolder folder;
    struct XyzCase {
        const char* name;
        std::string content;
        std::string failure;
        size_t n_sites = 0;
    };
    // The second line is the comment and may be blank, but a blank line after the atoms is an
    // invalid atom line. An unreadable or infinite coordinate fails the whole file here, unlike in
    // a CIF table, where only the row is skipped.
    const std::vector<XyzCase> cases{
        {"count too large", "5\ncomment\nC1 0 0 0\nO1 1.2 0 0\n", "", 2},
        {"count too small", "1\ncomment\nC1 0 0 0\nO1 1.2 0 0\nO2 -1.2 0 0\n", "", 3},
        {"CRLF", "2\r\ncomment\r\nC1 0 0 0\r\nO1 1.2 0 0\r\n", "", 2},
        {"empty", "", "", 0},
        {"count only", "3", "", 0},
        {"blank line after the atoms", "1\n\nC1 0 0 0\n\n",
         "Invalid line '' encountered when parsing the input file 'f.xyz'!"},
        {"three tokens", "1\n\nC1 0 0\n",
         "Invalid line 'C1 0 0' encountered when parsing the input file 'f.xyz'!"},
        {"bad coordinate", "1\n\nC1 0 ? 0\n",
         "Invalid line 'C1 0 ? 0' encountered when parsing the input file 'f.xyz'!"},
        {"infinite coordinate", "1\n\nC1 0 1e400 0\n",
         "Invalid line 'C1 0 1e400 0' encountered when parsing the input file 'f.xyz'!"},
    };
    for (const XyzCase& c : cases) {
        folder.write("f.xyz", c.content);
        Reading r(folder.dir(), "f.xyz");
        if (c.failure.empty()) {
            ASSERT_TRUE(r.structure) << c.name << ": " << r.error_message;
            EXPECT_EQ(r.structure->dict_ligand.size(), c.n_sites) << c.name;
        } else {
            EXPECT_TRUE(r.run_failure) << c.name;
            EXPECT_EQ(r.error_message, c.failure) << c.name;
        }
    }
}

TEST(XyzFiles, PositionsAreReducedIntoTheCubeOnlyBySymmetry) {
    // The label gives the element without its digits, and coordinates may be expressions. Angstrom
    // values are divided by 1000: -1.5 becomes -0.0015, sqrt(4) becomes 0.002 and 1/2 becomes
    // 0.0005. The negative value is left as it is at this stage.
    const std::vector<AtomRow> rows = read_xyz_text("1\n\nFe12 -1.5 sqrt(4) 1/2\n", "f.xyz");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].element, "Fe");
    EXPECT_EQ(rows[0].vec_fract, (Vec{-0.0015, 0.002, 0.0005}));
    // Even the identity operation reduces its result into the cell, which turns -0.0015 into
    // 0.9985. Code that uses the rows directly must therefore expect values outside 0 to 1.
    const auto identity = compile_symmetry_operations({IDENTITY_OPERATION()}, "f.xyz");
    EXPECT_NEAR(generate_equivalent_positions(identity, CUBE, rows[0].vec_fract)[0][0], 0.9985,
                1e-15);
}

}  // namespace
}  // namespace kv

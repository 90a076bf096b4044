// The two CSV tables and the log on the hand-worked octahedron and square (see
// output_support.h): headers, row values, CSV quoting, the summary line's words, warning
// entries in catalogue order, and the log's failure.
#include "run/tables.h"

#include <gtest/gtest.h>

#include "output_support.h"
#include "record/warnings.h"
#include "run/main_process.h"

namespace kv::testing {
namespace {

// A CSV reader as spreadsheets read it: quoted fields, doubled quotes inside them.
std::vector<std::vector<std::string>> parse_csv(const std::string& text) {
    // Reads one character at a time with a single state, quoted or not. Commas and line breaks
    // count as separators only outside quotes.
    std::vector<std::vector<std::string>> rows;
    std::vector<std::string> row;
    std::string field;
    bool quoted = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            // Must be tested before the closing quote: two quotes in a row inside a field stand
            // for one, and the index skips the second. So "say ""hi"".xyz" is read as say
            // "hi".xyz.
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
                field += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                field += c;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            row.push_back(field);
            field.clear();
        } else if (c == '\n') {
            // A row is stored only when its line break arrives, so a last line without one is not
            // returned. The tables are therefore expected to end with a line break.
            row.push_back(field);
            rows.push_back(row);
            row.clear();
            field.clear();
        } else {
            field += c;
        }
    }
    return rows;
}

// Each test gets a fresh temporary input folder, settings and warnings. structures stays empty
// until add_both is called, and message receives the text of a failed log.
struct TablesTest : ::testing::Test {
    InputFolder folder;
    RunRecords run;
    ModelSet set{{">octahedron", ">square"}};
    std::string message;
    StructureList structures;

    // Output is written to kestrovan_output below the input folder, so this setting keeps the
    // files of the tests within the temporary folder.
    TablesTest() { run.dict_input.set("input_dir", folder.dir()); }

    // octa.cif with the octahedron and its fit, square.xyz with the square and its fit.
    void add_both() {
        // The order is fixed: the tests rely on structures[0] being the octahedron and
        // structures[1] the square, each with one arrangement and one fit.
        structures.push_back(read_fixture_structure(folder, "octa.cif", run));
        auto octahedron = make_octahedron(run, set);
        octahedron->model_objects.push_back(make_octahedron_fit(*octahedron, set));
        structures.back()->arrangement_objects.push_back(octahedron);
        structures.push_back(read_fixture_structure(folder, "square.xyz", run));
        auto square = make_square(run, set);
        square->model_objects.push_back(make_square_fit(*square, set));
        structures.back()->arrangement_objects.push_back(square);
    }
    // Flattens the tree into one list in which a structure comes before its arrangements and an
    // arrangement before its fits; the unused pointers are null. The entries point into
    // structures, so the list must be made again after anything is added there.
    std::vector<ResultObject> result_list() const {
        std::vector<ResultObject> list;
        for (const auto& s : structures) {
            list.push_back({s.get(), nullptr, nullptr});
            for (const auto& a : s->arrangement_objects) {
                list.push_back({s.get(), a.get(), nullptr});
                for (const ModelFit& m : a->model_objects) list.push_back({s.get(), a.get(), &m});
            }
        }
        return list;
    }
};

TEST_F(TablesTest, ArrangementTable) {
    add_both();
    // The composition column holds the identifier of the arrangement. For the square it is read
    // from the object, as its form is not the subject of this test.
    const std::string text = get_table_arrangements_text(structures, run.dict_input);
    // Octahedron: volume 32/3, isotropic spread. Square of radius 1 in the yz plane: flat, on
    // a circle, and 100 sqrt(2/4) about any line in its plane.
    const std::string expected =
        "filename,composition,n_fitted_vertices,real_volume/Ang^3,delta(spherical),"
        "delta(linear),delta(planar),excentricity_length/pm\n"
        "octa.cif,Fe1_O6,6,10.667,0.0,81.64966,57.73503,0.000\n"
        "square.xyz," +
        structures[1]->arrangement_objects[0]->identifier + ",4,0.000,0.0,70.71068,0.0,0.000\n";
    EXPECT_EQ(text, expected);

    // Under csm the same spreads appear as S = 0.01 delta^2, so 81.64966 becomes 66.66667. Volume
    // and excentricity do not depend on the metric.
    run.dict_input.set("fit_metric", "csm");
    EXPECT_EQ(split_lines(get_table_arrangements_text(structures, run.dict_input))[1],
              "octa.cif,Fe1_O6,6,10.667,0.0,66.66667,33.33333,0.000");
    EXPECT_EQ(get_table_arrangements_header(run.dict_input),
              "filename,composition,n_fitted_vertices,real_volume/Ang^3,S(spherical),S(linear),"
              "S(planar),excentricity_length/pm");
}

TEST_F(TablesTest, ModelTableHasOneColumnPerParameterName) {
    add_both();
    // Given in the order sc1, phi1, h1, but the columns come out sorted by name as h1, phi1, sc1.
    // The unit in each heading follows from the kind of parameter.
    Value head = Value::set({Value("sc1"), Value("phi1"), Value("h1")});
    const std::string text = get_table_models_text(result_list(), head, run.dict_input);
    const auto rows = parse_csv(text);
    // The result list has six entries, yet only the two with a model give a row; the header is the
    // third.
    ASSERT_EQ(rows.size(), 3u);
    const std::vector<std::string> header{"filename",
                                          "composition",
                                          "model_name",
                                          "n_vertices",
                                          "delta",
                                          "avg_difference/pm",
                                          "avg_rad_difference/pm",
                                          "avg_ang_difference/deg",
                                          "variable_count",
                                          "real_volume/Ang^3",
                                          "model_volume/Ang^3",
                                          "h1/Angstrom",
                                          "phi1/rad",
                                          "sc1/Angstrom"};
    EXPECT_EQ(rows[0], header);
    // No hull was built for the models: nan; h1 and phi1 are not parameters of the model: 0.
    EXPECT_EQ(split_lines(text)[1],
              "octa.cif,Fe1_O6,>octahedron,6,2.04124,1.667,1.667,0.00000,1,10.667,nan,0,0,2.00000");
    // Column 13 is the last, sc1. The square has radius 1, hence 1.00000.
    EXPECT_EQ(rows[2][2], ">square");
    EXPECT_EQ(rows[2][13], "1.00000");

    // A run without structures still has the header.
    EXPECT_EQ(get_table_models_text({}, head, run.dict_input),
              "filename,composition,model_name,n_vertices,delta,avg_difference/pm,"
              "avg_rad_difference/pm,avg_ang_difference/deg,variable_count,real_volume/Ang^3,"
              "model_volume/Ang^3,h1/Angstrom,phi1/rad,sc1/Angstrom\n");
}

TEST_F(TablesTest, TurnParametersInRadiansAndZeroForAZeroValue) {
    add_both();
    ModelFit& fit = structures[1]->arrangement_objects[0]->model_objects[0];
    // Sets sc1, the one parameter of the square, to zero. A value of exactly zero prints as a bare
    // 0, the same as a parameter the model does not have, and not as 0.00000.
    fit.values = {0.0};
    const std::string text =
        get_table_models_text(result_list(), Value::set({Value("sc1")}), run.dict_input);
    // Eleven fixed columns come first, numbered 0 to 10, so the first parameter is at index 11.
    EXPECT_EQ(parse_csv(text)[2][11], "0");
    // The header without parameters is a prefix of the one with them, so cutting off its length
    // leaves only the added column. Angles are in radians here, while the report prints them in
    // degrees.
    EXPECT_EQ(get_table_models_header(Value::set({Value("phi1")}), run.dict_input)
                  .substr(get_table_models_header(Value::set(), run.dict_input).size()),
              ",phi1/rad");
}

TEST_F(TablesTest, FieldsWithCommasOrQuotesAreQuoted) {
    add_both();
    structures[0]->file_name = "a,b.cif";
    structures[1]->file_name = "say \"hi\".xyz";
    // A comma inside the identifier is turned into a slash, so that field needs no quotes. File
    // names are kept as they are and quoted instead.
    structures[0]->arrangement_objects[0]->identifier = "(Fe1,Co1)_O6";
    const std::string text = get_table_arrangements_text(structures, run.dict_input);
    const auto lines = split_lines(text);
    EXPECT_EQ(lines[1].rfind("\"a,b.cif\",(Fe1/Co1)_O6,6,", 0), 0u);
    EXPECT_EQ(lines[2].rfind("\"say \"\"hi\"\".xyz\",", 0), 0u);
    const auto rows = parse_csv(text);
    // If a comma escaped its quotes, the row would split into more than eight fields.
    for (const auto& row : rows) EXPECT_EQ(row.size(), 8u);
    EXPECT_EQ(rows[2][0], "say \"hi\".xyz");
    const auto model_rows =
        parse_csv(get_table_models_text(result_list(), Value::set(), run.dict_input));
    EXPECT_EQ(model_rows[1][0], "a,b.cif");
    EXPECT_EQ(model_rows[1][1], "(Fe1/Co1)_O6");
    // A field without special characters stays bare.
    EXPECT_EQ(csv_field("plain_name.cif"), "plain_name.cif");
}

// The columns of a run hold names a row lacks and a row may hold names before, between and
// after them; each column takes the row's value or "0".
TEST(ModelTableRowText, EachColumnTakesTheRowsValueOrZero) {
    // The first member is the finished fixed part of the row, the second its values sorted by
    // name. The column lists below are sorted as well, so both can be walked side by side.
    const ModelTableRow row{"f,c", {{"a", "1"}, {"c", "3"}, {"e", "5"}, {"g", "7"}}};
    // For the columns b, c, d the row has only c, which gives 0,3,0; its values a, e and g are
    // dropped because no column asks for them. The name 0 sorts before a, aa falls between a and
    // c, and h lies past the end.
    const struct {
        std::vector<std::string> head;
        const char* expected;
    } cases[] = {
        {{}, "f,c\n"},
        {{"a", "c", "e", "g"}, "f,c,1,3,5,7\n"},
        {{"b", "c", "d"}, "f,c,0,3,0\n"},
        {{"0", "a", "f", "h"}, "f,c,0,1,0,0\n"},
        {{"aa", "e"}, "f,c,0,5\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(get_table_models_row_text(row, c.head), c.expected);
        std::string appended = "x\n";
        // The appending form has to leave the text already in the string untouched.
        append_table_models_row_text(appended, row, c.head);
        EXPECT_EQ(appended, std::string("x\n") + c.expected);
    }
    // A row without any values still fills every column.
    EXPECT_EQ(get_table_models_row_text({"f", {}}, {"a", "b"}), "f,0,0\n");
}

TEST(LogSummary, WordsFollowTheCounts) {
    Value dict_input = create_dict_input();
    Value voronoi = create_dict_input();
    voronoi.set("fit_voronoi", true);
    // The counts are, in order, structures, arrangements, valid fits, different models and
    // discarded fits; the third case, with 1, 2, 5, 3 and 4, tells them all apart.
    struct Case {
        RunCounts counts;
        const Value* record;
        std::string expected;
    };
    // Singular forms go with exactly 1, so zero takes the plural. The setting fit_voronoi changes
    // the noun, with polyhedron and polyhedra as its two forms.
    const std::vector<Case> cases{
        {{2, 3, 0, 0, 0},
         &dict_input,
         "Fitted 0 different models to 3 atom arrangements found in 2 crystal structures (0 "
         "valid fits in total, 0 discarded)."},
        {{1, 1, 1, 1, 0},
         &voronoi,
         "Fitted 1 different model to 1 Voronoi polyhedron found in 1 crystal structure (1 "
         "valid fit in total, 0 discarded)."},
        {{1, 2, 5, 3, 4},
         &voronoi,
         "Fitted 3 different models to 2 Voronoi polyhedra found in 1 crystal structure (5 "
         "valid fits in total, 4 discarded)."},
    };
    for (const Case& c : cases) EXPECT_EQ(get_log_summary(c.counts, *c.record), c.expected);
}

TEST_F(TablesTest, LogListsWarningsInCatalogueOrderAndRebuildsUnpopulatedEntries) {
    add_both();
    // An arrangement of five atoms has no model of its vertex count here.
    std::vector<ArrangementAtom> atoms = octahedron_atoms("Co1");
    // Dropping the last of six ligands leaves five, which neither the octahedron with six vertices
    // nor the square with four can match.
    atoms.pop_back();
    auto pyramid = std::make_shared<AtomArrangement>(ArrangementSource{"octa.cif"}, atoms, 1,
                                                     ArrangementType::Coordination, run.dict_input,
                                                     run.dict_warnings, set.library);
    ASSERT_TRUE(pyramid->matching_blueprints.empty());
    structures[0]->arrangement_objects.push_back(pyramid);
    // Added in the reverse of the expected order: the log must put the Voronoi warning first and
    // this one last, as the catalogue does. No warning is added by hand for the pyramid, whose
    // entry is expected between the two.
    add_warning(run.dict_warnings, "writing_permission_denied",
                {{Value("name_output_file"), Value("model_fits.csv")}});
    add_warning(run.dict_warnings, "voronoi", {{Value("file_name"), Value("x.cif")}});

    OutputContext context(run.dict_input, run.dict_warnings);
    // The log is written twice over the same file, and the comparison with the whole text shows
    // that entries do not pile up in the second pass. claimed is cleared so that the second pass
    // starts as the first did.
    for (int pass = 0; pass < 2; ++pass) {
        context.claimed.clear();
        write_logfile(structures, {2, 3, 2, 2, 0}, context, message);
    }
    const std::string log = read_text(folder.dir() + "kestrovan_output/kestrovan_report.log");
    const std::string expected =
        "Fitted 2 different models to 3 atom arrangements found in 2 crystal structures (2 "
        "valid fits in total, 0 discarded).\n"
        "\n"
        "Warning: Failed to compute the Voronoi diagram of the following structures (skipped "
        "these structures):\n"
        "    file_name: x.cif\n"
        "\n"
        "Warning: The number of atoms to be assigned to the following atom arrangements does "
        "not match the number of vertices of any model:\n"
        "    file_name: octa.cif | composition: Co1_O5 | number_of_atoms: 5\n"
        "\n"
        "Warning: Could not overwrite one or more output files. They might be opened in "
        "another window (skipped writing these files):\n"
        "    name_output_file: model_fits.csv\n";
    EXPECT_EQ(log, expected);
}

TEST_F(TablesTest, RefusedLogIsARunFailure) {
    add_both();
    // A directory of the same name makes the file impossible to open for writing, whatever rights
    // the user running the tests has.
    std::filesystem::create_directories(folder.dir() + "kestrovan_output/kestrovan_report.log");
    OutputContext context(run.dict_input, run.dict_warnings);
    // A log that cannot be written ends the run with an exception and leaves its explanation in
    // message. A table in the same situation is only skipped, as the next test shows.
    EXPECT_THROW(write_logfile(structures, {}, context, message), RunFailure);
    EXPECT_EQ(message,
              "Cannot write on 'kestrovan_report.log' file! It might be opened in another window");
}

TEST_F(TablesTest, RefusedTableIsSkippedWithItsWarning) {
    add_both();
    std::filesystem::create_directories(folder.dir() + "kestrovan_output/model_fits.csv");
    OutputContext context(run.dict_input, run.dict_warnings);
    // A refused table returns false and does not stop the next one. n_written counts only the
    // arrangement table, which went through.
    EXPECT_FALSE(write_table_models(result_list(), Value::set(), context));
    EXPECT_TRUE(write_table_arrangements(structures, context));
    EXPECT_EQ(context.n_written(), 1);
    const Value& refused = run.dict_warnings.at(Value("writing_permission_denied"));
    // Asserted before the first entry is read, and it also shows that one refusal is recorded
    // once.
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(to_text(refused.items()[0]), "{'name_output_file': 'model_fits.csv'}");
}

}  // namespace
}  // namespace kv::testing

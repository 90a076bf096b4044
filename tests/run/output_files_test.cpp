// Choosing and writing output files: sanitised names, numbered copies, refused and failed
// writes that leave nothing behind, and the output step of a run over its structures,
// arrangements and reported models.
#include "run/output_files.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <fstream>
#include <string>
#include <thread>

#include "output_support.h"
#include "run/main_process.h"
#include "run/output_step.h"
#include "run/report.h"
#include "run/tables.h"

namespace kv::testing {
namespace {

namespace fs = std::filesystem;

// Separators, the colon and control characters each become one underscore, while dots, brackets
// and commas pass unchanged. "../../x" keeps its dots but loses both slashes, giving ".._.._x",
// which is one plain file name and no longer a path. The row with the embedded zero byte passes
// its length of 3 explicitly, because a string built from the bare literal would stop at "a".
TEST(SanitizeNamePart, NothingThatCanLeaveTheFolderSurvives) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"Fe1", "Fe1"},
        {"../../x", ".._.._x"},
        {"a/b\\c", "a_b_c"},
        {"C:evil", "C_evil"},
        {std::string("a\0b", 3), "a_b"},
        {"tab\there\n", "tab_here_"},
        {"(Fe1,Co1)", "(Fe1,Co1)"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(sanitize_name_part(in), out);
}

// Gives a test its own input folder and run records, with input_dir pointing at that folder. The
// constructor works out the output folder's path but does not create it, so a test can see whether
// a write creates it; touch is the helper that does so beforehand.
struct OutputFilesTest : ::testing::Test {
    InputFolder folder;
    RunRecords run;
    std::string out_dir;
    OutputFilesTest() {
        run.dict_input.set("input_dir", folder.dir());
        out_dir = folder.dir() + "kestrovan_output/";
    }
    // The text "old" marks a file that was there before the step under test, so a later read tells
    // whether it was kept or replaced.
    void touch(const std::string& name) const {
        fs::create_directories(out_dir);
        std::ofstream(out_dir + name) << "old";
    }
    const Value& refused() const { return refused_of(run); }
    // Takes the records as an argument so that a test with several RunRecords can look at the
    // refusals of one of them; refused() is the same lookup on the fixture's own run.
    static const Value& refused_of(const RunRecords& records) {
        return records.dict_warnings.at(Value("writing_permission_denied"));
    }
};

// With overwrite off the first free name wins: x_Fe1.out and x_Fe1_1.out exist, so the answer is
// x_Fe1_2.out. With overwrite on, what is on disk no longer matters and the plain name comes back.
TEST_F(OutputFilesTest, GetFileOverwritesOrNumbersCopies) {
    touch("x_Fe1.out");
    touch("x_Fe1_1.out");
    EXPECT_EQ(get_file(out_dir, "x_Fe1", ".out", false), out_dir + "x_Fe1_2.out");
    EXPECT_EQ(get_file(out_dir, "x_Fe1", ".out", true), out_dir + "x_Fe1.out");
    // The last argument holds names already claimed. The plain name is among them, so the next
    // number is taken even with overwrite on, and x_Fe1_1.out is acceptable although it exists on
    // disk, because it is not claimed.
    EXPECT_EQ(get_file(out_dir, "x_Fe1", ".out", true, {out_dir + "x_Fe1.out"}),
              out_dir + "x_Fe1_1.out");
    EXPECT_EQ(get_file(out_dir, "new", ".out", false), out_dir + "new.out");
}

// Two writes under one base through one context. With overwrite on, "first" replaces "old" in
// x_Fe1.out and "second" goes to x_Fe1_1.out. With it off, "old" stays and the two texts move on
// to x_Fe1_1.out and x_Fe1_2.out.
TEST_F(OutputFilesTest, WritesCreateTheFolderAndReplaceOrNumber) {
    for (bool overwrite : {true, false}) {
        // Files left by the first pass would shift the numbers of the second, so the folder starts
        // again with just the one old file.
        fs::remove_all(out_dir);
        touch("x_Fe1.out");
        OutputContext context(run.dict_input, run.dict_warnings);
        context.overwrite = overwrite;
        EXPECT_EQ(write_output_file(context, "x_Fe1", ".out", "first", "n"), WriteResult::written);
        EXPECT_EQ(write_output_file(context, "x_Fe1", ".out", "second", "n"), WriteResult::written);
        // Within one step a name is never written twice, so both texts survive either way.
        EXPECT_EQ(read_text(out_dir + "x_Fe1.out"), overwrite ? "first" : "old");
        EXPECT_EQ(read_text(out_dir + "x_Fe1_1.out"), overwrite ? "second" : "first");
        EXPECT_EQ(context.n_written(), 2);
    }
}

TEST_F(OutputFilesTest, AllNumbersTakenSkipsTheFileWithAWarning) {
    touch("x.out");
    // Together with x.out this takes the plain name and the numbers 1 to 999, so no candidate is
    // left and the write has to give up.
    for (int k = 1; k <= 999; ++k) touch("x_" + std::to_string(k) + ".out");
    OutputContext context(run.dict_input, run.dict_warnings);
    context.overwrite = false;
    EXPECT_EQ(write_output_file(context, "x", ".out", "text", out_dir + "x.out"),
              WriteResult::refused);
    EXPECT_EQ(context.n_written(), 0);
    ASSERT_EQ(refused().size(), 1u);
    // The warning carries the last argument of write_output_file word for word, which is why the
    // full path is passed there.
    EXPECT_EQ(to_text(refused().items()[0]), "{'name_output_file': '" + out_dir + "x.out'}");
    // Still the 1000 files made above, so the refused write left no temporary file either.
    EXPECT_EQ(list_folder(out_dir).size(), 1000u);
}

// Overwriting applies here, so x.out is chosen although a folder stands there, and the refusal
// comes when the text is to be put in place. The refusal shows up twice, as a warning in the run's
// records and as an entry in the context's skipped list.
TEST_F(OutputFilesTest, ADirectoryInTheWayIsRefusedAndLeavesNoPartialFile) {
    fs::create_directories(out_dir + "x.out");
    OutputContext context(run.dict_input, run.dict_warnings);
    EXPECT_EQ(write_output_file(context, "x", ".out", "text", "x.out"), WriteResult::refused);
    EXPECT_EQ(refused().size(), 1u);
    ASSERT_EQ(context.skipped.size(), 1u);
    // The skipped entry holds the full path that was chosen, not the short "x.out" passed for the
    // warning.
    EXPECT_EQ(context.skipped[0].path, out_dir + "x.out");
    EXPECT_EQ(list_folder(out_dir), std::vector<std::string>{"x.out"});
    EXPECT_TRUE(fs::is_directory(out_dir + "x.out"));
}

// Two ways for the output folder to be unusable: its parent does not exist, or a regular file
// occupies its name. Both end in unforeseen rather than refused, which puts the reason into
// error_message and the file into skipped but adds nothing to the permission warnings.
TEST_F(OutputFilesTest, AnUnusableOutputFolderIsAnUnforeseenFailure) {
    const std::vector<std::string> inputs{folder.dir() + "missing/", folder.dir() + "file/"};
    fs::create_directories(folder.dir() + "file");
    std::ofstream(folder.dir() + "file/kestrovan_output") << "a file, not a folder";
    for (const std::string& input : inputs) {
        run.dict_input.set("input_dir", input);
        OutputContext context(run.dict_input, run.dict_warnings);
        EXPECT_EQ(write_output_file(context, "x", ".out", "text", "x.out"),
                  WriteResult::unforeseen);
        EXPECT_NE(context.error_message.find("Couldn't write the output file '" + input +
                                             "kestrovan_output/x.out'"),
                  std::string::npos)
            << context.error_message;
        EXPECT_EQ(context.skipped.size(), 1u);
    }
    // The run's records are shared by both passes, so this covers the two failures together.
    EXPECT_EQ(refused().size(), 0u);
    // The output folder may be created when needed, but a missing input folder must not be created
    // along with it.
    EXPECT_FALSE(fs::exists(folder.dir() + "missing"));
}

TEST_F(OutputFilesTest, NamesFromInputStayInsideTheFolder) {
    OutputContext context(run.dict_input, run.dict_warnings);
    EXPECT_EQ(write_output_file(context, "../../evil", ".out", "text", "n"), WriteResult::written);
    EXPECT_EQ(write_output_file(context, "/abs/path", ".out", "text", "n"), WriteResult::written);
    // Every separator in the base became an underscore, so "/abs/path" is no longer absolute and
    // ends up as "_abs_path.out" next to the other file.
    EXPECT_EQ(list_folder(out_dir), (std::vector<std::string>{".._.._evil.out", "_abs_path.out"}));
    EXPECT_EQ(list_folder(folder.dir()), std::vector<std::string>{"kestrovan_output"});
}

// Files staged on other threads in any order take their names in the order they are placed,
// and a staged file that is never placed leaves nothing behind.
TEST_F(OutputFilesTest, StagedFilesAreNamedInPlacingOrderAndDroppedOnesVanish) {
    for (bool overwrite : {true, false}) {
        fs::remove_all(out_dir);
        touch("x_Fe1.out");
        OutputContext context(run.dict_input, run.dict_warnings);
        context.overwrite = overwrite;
        std::vector<StagedFile> staged(4);
        std::vector<std::thread> threads;
        // Threads start from the highest index down, so staging order does not match placing
        // order. The index is captured by value because the loop goes on changing it, and each
        // thread writes to its own element of the vector, so no lock is needed.
        for (size_t i = staged.size(); i-- > 0;)
            threads.emplace_back([&, i] {
                staged[i] = stage_output_file(context.folder, "text " + std::to_string(i));
            });
        // All staging must be finished before the loop below reads the elements.
        for (std::thread& t : threads) t.join();
        for (size_t i = 0; i < 3; ++i)
            EXPECT_EQ(place_output_file(context, "x_Fe1", ".out", staged[i], "n"),
                      WriteResult::written);
        staged.clear();  // the fourth, never placed
        const std::vector<std::string> names =
            overwrite ? std::vector<std::string>{"x_Fe1.out", "x_Fe1_1.out", "x_Fe1_2.out"}
                      : std::vector<std::string>{"x_Fe1.out", "x_Fe1_1.out", "x_Fe1_2.out",
                                                 "x_Fe1_3.out"};
        EXPECT_EQ(list_folder(out_dir), names);
        // Counting from the end finds the first placed file in both cases: index 0 of three names
        // with overwrite, x_Fe1.out, and index 1 of four names without it, x_Fe1_1.out, because
        // the old file keeps the plain name.
        EXPECT_EQ(read_text(out_dir + names[names.size() - 3]), "text 0");
        EXPECT_EQ(read_text(out_dir + names.back()), "text 2");
        EXPECT_EQ(read_text(out_dir + "x_Fe1.out"), overwrite ? "text 0" : "old");
    }
}

// Past the budget of files held open, staged files get unpredictable names of their own; they
// are placed the same way and vanish as well when dropped.
TEST_F(OutputFilesTest, StagedFilesPastTheOpenFileBudgetAreNamedTemporaryFiles) {
    struct rlimit limit {};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    // The test expects a quarter of the soft limit on open files as the budget. A limit of 1024
    // gives 256, and the 258 files staged below then go two past it. An unlimited or very high
    // limit would mean staging too many files, so the test is skipped there.
    const rlim_t budget = limit.rlim_cur / 4;
    if (limit.rlim_cur == RLIM_INFINITY || budget > 20000) GTEST_SKIP() << "file limit too high";
    fs::create_directories(out_dir);
    OutputContext context(run.dict_input, run.dict_warnings);
    std::vector<StagedFile> staged;
    // The first one grows the table of open files to the whole budget at once.
    staged.push_back(stage_output_file(out_dir, "text"));
    // On Linux, FDSize in this file is the number of descriptor slots currently allocated to the
    // process. The label is 7 characters long, and stol skips the blank space after it.
    std::ifstream status("/proc/self/status");
    long table = 0;
    for (std::string line; std::getline(status, line);)
        if (line.rfind("FDSize:", 0) == 0) table = std::stol(line.substr(7));
    EXPECT_GE(table, static_cast<long>(budget));
    for (rlim_t i = 1; i < budget + 2; ++i) staged.push_back(stage_output_file(out_dir, "text"));
    // Counts the files whose name begins with the temporary prefix. Staged files within the budget
    // have no entry in the folder, so just the two past it are found.
    const auto temporary = [&] {
        size_t n = 0;
        for (const std::string& name : list_folder(out_dir))
            n += name.rfind(TEMPORARY_PREFIX, 0) == 0;
        return n;
    };
    EXPECT_EQ(temporary(), 2u);
    // The last two staged files are the named ones, so taking them from the back tests the placing
    // of those. The first gets x.out in an empty set of names; the second runs with overwrite on,
    // yet x.out was written by this same context, so it gets x_1.out.
    for (bool overwrite : {false, true}) {
        context.overwrite = overwrite;
        EXPECT_EQ(place_output_file(context, "x", ".out", staged.back(), "n"),
                  WriteResult::written);
        staged.pop_back();
    }
    // Drops the files still held within the budget. The two placed files must survive this, and
    // nothing else may be left in the folder.
    staged.clear();
    EXPECT_EQ(list_folder(out_dir), (std::vector<std::string>{"x.out", "x_1.out"}));
}

// Whatever stands at an output name that is not a regular file stays as it is, also when the
// text was staged before the name was chosen; without overwrite the next number is taken.
TEST_F(OutputFilesTest, StagedFilesNeverReplaceLinksOrFolders) {
    for (bool overwrite : {true, false}) {
        fs::remove_all(out_dir);
        fs::create_directories(out_dir);
        // The link's target does not exist, so a check that follows links would report the name as
        // free. It has to count as taken all the same.
        fs::create_symlink(folder.dir() + "elsewhere", out_dir + "link.out");  // dangling
        fs::create_directories(out_dir + "dir.out");
        OutputContext context(run.dict_input, run.dict_warnings);
        context.overwrite = overwrite;
        for (const char* base : {"link", "dir"}) {
            StagedFile staged = stage_output_file(context.folder, "text");
            const WriteResult result = place_output_file(context, base, ".out", staged, base);
            EXPECT_EQ(result, overwrite ? WriteResult::refused : WriteResult::written) << base;
            // After placing, the staged file no longer holds a temporary name, whether the text
            // was written or refused.
            EXPECT_TRUE(staged.temp.empty());
        }
        EXPECT_TRUE(fs::is_symlink(out_dir + "link.out"));
        // Writing through the link would have created its target outside the output folder.
        EXPECT_FALSE(fs::exists(folder.dir() + "elsewhere"));
        EXPECT_TRUE(fs::is_directory(out_dir + "dir.out"));
        const std::vector<std::string> names =
            overwrite ? std::vector<std::string>{"dir.out", "link.out"}
                      : std::vector<std::string>{"dir.out", "dir_1.out", "link.out", "link_1.out"};
        EXPECT_EQ(list_folder(out_dir), names);
        if (overwrite) {
            ASSERT_EQ(context.skipped.size(), 2u);
            EXPECT_EQ(context.skipped[0].message,
                      "'" + out_dir + "link.out' is a symbolic link; it was left as it is");
        }
    }
}

// A placer with threads names, places and records exactly as one without: a name refused (a
// folder in the way) stays claimed, so the file after it with the same base takes the next
// number either way; nothing is recorded before the placer settles.
TEST_F(OutputFilesTest, PlacingThreadsChangeNothingButWhoLinks) {
    // All that a pass leaves behind: the folder's content, the paths recorded as written and as
    // skipped, in order, and the refusal warnings as text. The defaulted comparison covers the
    // four members, so a single check at the end compares both passes.
    struct Outcome {
        std::vector<std::string> listing, written, skipped;
        std::string warnings;
        bool operator==(const Outcome&) const = default;
    };
    std::vector<Outcome> outcomes;
    for (int threads : {0, 2}) {
        fs::remove_all(out_dir);
        fs::create_directories(out_dir + "x.out");
        touch("y.out");
        // Fresh records for each pass, since warnings left from the first would make the second
        // differ.
        RunRecords records;
        records.dict_input.set("input_dir", folder.dir());
        OutputContext context(records.dict_input, records.dict_warnings);
        {
            OutputPlacer placer(context, threads);
            int k = 0;
            for (const char* base : {"x", "x", "y", "x", "z"}) {
                // Shared ownership lets the placer hold a staged file beyond the iteration that
                // made it, which it needs when another thread does the placing later.
                auto staged = std::make_shared<StagedFile>(
                    stage_output_file(context.folder, "text " + std::to_string(k++)));
                placer.place(base, ".out", staged, base);
            }
            placer.fail("broken.out", "no text");
            // An empty staged file stands for a failed staging. It ends up in skipped under the
            // plain z.out, although that name already holds "text 4", and no z_1.out appears.
            placer.place("z", ".out", std::make_shared<StagedFile>(), "z");  // staging failed
            if (threads > 0) {
                EXPECT_TRUE(context.written.empty() && context.skipped.empty());
            }
            // Results are read after this call, because with threads the context stays empty until
            // then.
            placer.settle();
        }
        Outcome outcome{list_folder(out_dir), {}, {}, to_text(refused_of(records))};
        for (const std::string& path : context.written) outcome.written.push_back(path);
        for (const SkippedOutput& s : context.skipped) outcome.skipped.push_back(s.path);
        outcomes.push_back(outcome);
    }
    EXPECT_EQ(outcomes[0].listing,
              (std::vector<std::string>{"x.out", "x_1.out", "x_2.out", "y.out", "z.out"}));
    // The third "x" is the fourth file staged, hence "text 3": x.out was refused but stays
    // claimed, and x_1.out went to the second "x".
    EXPECT_EQ(read_text(out_dir + "x_2.out"), "text 3");
    EXPECT_EQ(read_text(out_dir + "y.out"), "text 2");
    EXPECT_EQ(outcomes[0].skipped,
              (std::vector<std::string>{out_dir + "x.out", "broken.out", out_dir + "z.out"}));
    EXPECT_EQ(outcomes[0], outcomes[1]);
}

// The output step of a run, driven through a MainProcess holding hand-made results.
struct OutputStepTest : OutputFilesTest {
    ModelSet set{{">octahedron", ">square"}};
    // The process works on the fixture's own records, so a setting changed in run.dict_input
    // between two calls of write() takes effect in the next one.
    MainProcess process{run.dict_input, run.dict_warnings};

    // Reads the structure on the first call; further calls add arrangements to that same
    // structure. The returned reference stays valid when more are added, as the arrangement is
    // held by a shared pointer and does not move with the list.
    AtomArrangement& add_octahedron(const std::string& central = "Fe1") {
        if (process.structures.empty() || process.structures.back()->file_name != "octa.cif")
            process.structures.push_back(read_fixture_structure(folder, "octa.cif", run));
        auto a = make_octahedron(run, set, "octa.cif", central);
        process.structures.back()->arrangement_objects.push_back(a);
        return *a;
    }
    // The results were put into the process by hand, so the counting and the object list are
    // brought up to date before the output step runs.
    OutputContext write() {
        process.count_objects();
        process.create_object_list();
        return write_output_files(process);
    }
};

TEST_F(OutputStepTest, DefaultSettingsWriteReportCifTablesAndLog) {
    AtomArrangement& octahedron = add_octahedron();
    octahedron.model_objects.push_back(make_octahedron_fit(octahedron, set));
    // Gives the fits table one more column, filled from the fit's values: {2.0} appears as the
    // trailing 2.00000 in the row checked below.
    process.set_table_models_head.insert(Value("sc1"));
    const OutputContext context = write();
    EXPECT_EQ(list_folder(out_dir),
              (std::vector<std::string>{"kestrovan_report.log", "model_fits.csv", "octa_Fe1.out",
                                        "octa_minicart_Fe1_octahedron_2.cif",
                                        "real_atom_arrangements.csv"}));
    EXPECT_EQ(process.n_output, 5);
    EXPECT_TRUE(context.skipped.empty());
    // The model's hull was built for the report and the table: apex at 2.1 over a base of 8.
    EXPECT_NE(read_text(out_dir + "octa_Fe1.out")
                  .find("convex hull: surface area = 28.178 Angstrom\u00b2 | volume = 10.933"),
              std::string::npos);
    // The base square has diagonals of 4, so an area of 8. The real hull reaches 2 up and 2 down,
    // 8 * 4 / 3 = 10.667; the model reaches 2.1 up, 8 * 4.1 / 3 = 10.933.
    EXPECT_NE(read_text(out_dir + "model_fits.csv").find(",10.667,10.933,2.00000\n"),
              std::string::npos);
    EXPECT_EQ(read_text(out_dir + "kestrovan_report.log"),
              "Fitted 1 different model to 1 atom arrangement found in 1 crystal structure (1 "
              "valid fit in total, 0 discarded).\n");

    // Each of the two settings adds one file to the five. The count is 7 and not 12, so it starts
    // anew with each output step.
    run.dict_input.set("output_atom_specific", true);
    run.dict_input.set("output_minifract", true);
    write();
    EXPECT_EQ(process.n_output, 7);
    EXPECT_EQ(list_folder(out_dir).size(), 7u);  // the same names again, overwritten
}

// Two reports and two model files, plus the two tables and the log, make seven. The second round
// must give the same seven names: names are claimed within one step, so the numbered copies are
// overwritten instead of numbered further.
TEST_F(OutputStepTest, ArrangementsSharingAReportNameKeepBothReports) {
    AtomArrangement& first = add_octahedron("Aux");
    AtomArrangement& second = add_octahedron("Aux");
    first.model_objects.push_back(make_octahedron_fit(first, set));
    second.model_objects.push_back(make_octahedron_fit(second, set));
    for (int run_count = 0; run_count < 2; ++run_count) {
        write();
        EXPECT_EQ(process.n_output, 7);
        const auto names = list_folder(out_dir);
        EXPECT_EQ(std::count(names.begin(), names.end(), "octa_Aux.out"), 1);
        EXPECT_EQ(std::count(names.begin(), names.end(), "octa_Aux_1.out"), 1);
        EXPECT_EQ(std::count(names.begin(), names.end(), "octa_minicart_Aux_octahedron_2_1.cif"),
                  1);
        EXPECT_EQ(names.size(), 7u);
    }
}

TEST_F(OutputStepTest, OnlyBestModelAndArrangementsWithoutModels) {
    run.dict_input.set("output_only_best_model", true);
    run.dict_input.set("output_atom_specific", true);
    AtomArrangement& fitted = add_octahedron("Fe1");
    AtomArrangement& empty = add_octahedron("Fe2");  // ignored, or nothing matched
    // Placed first in the list with a delta_taxed of 50, against about 2.04 + 1.5 = 3.54 for the
    // regular fit, so that choosing the first model instead of the lowest delta_taxed would be
    // noticed.
    ModelFit worse = make_octahedron_fit(fitted, set);
    worse.delta_taxed = 50.0;
    worse.delta = 40.0;
    fitted.model_objects.push_back(worse);
    fitted.model_objects.push_back(make_octahedron_fit(fitted, set));
    write();
    // The list holds positions in model_objects, so 1 is the better fit added second.
    EXPECT_EQ(fitted.models_to_write_home_about, std::vector<int>{1});
    EXPECT_TRUE(empty.models_to_write_home_about.empty());
    const auto names = list_folder(out_dir);
    for (const char* name : {"octa_Fe1.out", "octa_Fe1.aso", "octa_Fe2.out", "octa_Fe2.aso",
                             "octa_minicart_Fe1_octahedron_2.cif"})
        EXPECT_EQ(std::count(names.begin(), names.end(), name), 1) << name;
    // Two .out and two .aso files, as the arrangement without models gets both as well, one model
    // file for the best fit, and the two tables and the log.
    EXPECT_EQ(names.size(), 8u);
    // The unreported model has no hull; its table volume reads nan.
    EXPECT_EQ(fitted.model_objects[0].model_hull, nullptr);
    EXPECT_EQ(split_lines(read_text(out_dir + "model_fits.csv"))[1].substr(0, 27),
              "octa.cif,Fe1_O6,>octahedron");
    EXPECT_NE(read_text(out_dir + "model_fits.csv").find(",10.667,nan\n"), std::string::npos);
}

TEST_F(OutputStepTest, RefusedFilesAreNotCountedAndAreLogged) {
    AtomArrangement& octahedron = add_octahedron();
    octahedron.model_objects.push_back(make_octahedron_fit(octahedron, set));
    fs::create_directories(out_dir + "octa_Fe1.out");
    write();
    // Four of the usual five files. The log is among them and names the refused report, so it has
    // to be written after the others were tried.
    EXPECT_EQ(process.n_output, 4);
    const std::string log = read_text(out_dir + "kestrovan_report.log");
    EXPECT_NE(log.find("\nWarning: Could not overwrite one or more output files. They might be "
                       "opened in another window (skipped writing these files):\n"
                       "    name_output_file: " +
                       out_dir + "octa_Fe1.out\n"),
              std::string::npos)
        << log;
}

TEST_F(OutputStepTest, FailedModelHullIsReportedWhereAHullWasDue) {
    AtomArrangement& octahedron = add_octahedron();
    ModelFit flat = make_octahedron_fit(octahedron, set);
    // With all vertices in one point there is no body to build a hull from.
    for (Vec& v : flat.belts_model) v = {0.0, 0.0, 0.0};
    octahedron.model_objects.push_back(flat);
    write();
    const Value& failures = run.dict_warnings.at(Value("convex_hull_model"));
    // Both the report and the table ask for this hull, yet the failure is recorded once. The
    // coordinates are fractional: 5 times the factor 0.1 of the 10 Angstrom cell gives 0.500.
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(to_text(failures.items()[0]),
              "{'file_name': 'octa.cif', 'coordinates': '(0.500, 0.500, 0.500)', "
              "'composition': 'Fe1_O6', 'model_name': '>octahedron'}");
    EXPECT_NE(read_text(out_dir + "octa_Fe1.out")
                  .find("convex hull: surface area = nan Angstrom\u00b2 | volume = nan"),
              std::string::npos);
}

TEST_F(OutputStepTest, UnusableOutputFolderSetsTheDriversMessage) {
    AtomArrangement& octahedron = add_octahedron();
    octahedron.model_objects.push_back(make_octahedron_fit(octahedron, set));
    run.dict_input.set("output_log", false);
    // Changed after add_octahedron, which has to read its fixture from the real input folder.
    // Without the log four files remain to be written, and all four are skipped.
    run.dict_input.set("input_dir", folder.dir() + "gone/");
    const OutputContext context = write();
    EXPECT_EQ(process.n_output, 0);
    EXPECT_EQ(context.skipped.size(), 4u);
    EXPECT_EQ(process.error_message.rfind("Couldn't write the output file '", 0), 0u);
}

}  // namespace
}  // namespace kv::testing

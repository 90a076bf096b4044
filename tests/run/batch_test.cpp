/*
 * Checks the batch tool from two sides: in process, where run() hands options to kv::run_batch
 * with string streams, and as a child process, where run_tool or popen starts the built program
 * and its exit status, output and folders are examined. The process tests write into a temporary
 * folder and judge by the files left there, often comparing one run's folder with another's. Exit
 * status carries much of the meaning: 0 for a full run, 1 for a log that can't be written, 2 for
 * refused input, 3 when something was skipped.
 */
#include "run/batch.h"

#include "batch_support.h"

using namespace kv_test;

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace {

// What one in-process run left behind: out and err are the streams handed to run_batch, while
// start_lines is text that went to the process's real standard output instead.
struct BatchRun {
    int status = 0;
    std::string out, err, start_lines;
};

// Takes the options by value, so a test can change and reuse its own copy. The capture has to
// start before run_batch and be collected after it, since googletest allows only one standard
// output capture at a time.
BatchRun run(kv::BatchOptions options) {
    BatchRun r;
    std::ostringstream out, err;
    testing::internal::CaptureStdout();
    r.status = kv::run_batch(options, out, err);
    r.start_lines = testing::internal::GetCapturedStdout();
    r.out = out.str();
    r.err = err.str();
    return r;
}

}  // namespace

// An empty file list is a valid run: status 0 and a complete summary whose counts are all zero.
TEST(BatchTool, NoFilesGivesAnEmptySummary) {
    kv::BatchOptions options;
    options.json_path = "-";
    const BatchRun r = run(options);
    ASSERT_EQ(r.status, 0) << r.err;
    // Parsing the whole of r.out also shows that nothing but the summary was written there,
    // because trailing or leading text would make parse throw.
    const auto summary = nlohmann::json::parse(r.out);
    for (const char* key : {"n_structures", "n_arrangements", "n_models", "n_unique_models",
                            "n_discarded_models", "n_output"})
        EXPECT_EQ(summary["counts"][key], 0) << key;
    EXPECT_TRUE(summary["structures"].empty());
    // The list has 17 entries although no structure was run, so its length doesn't depend on
    // warnings having been met.
    EXPECT_EQ(summary["warnings"].size(), 17u);
    // With the summary on standard output, the start line goes to standard error.
    EXPECT_EQ(r.err.rfind("started process - dict_input: {'input_dir': ", 0), 0u);
    // Nothing may reach the real standard output either, or a caller piping the JSON would get
    // mixed text.
    EXPECT_TRUE(r.start_lines.empty());
}

// Assignments have the form name=literal. A name the program doesn't know, such as my_own_key, is
// kept and shown, while a malformed assignment ends with status 2. No json_path is set here, so
// the start line is found in r.out.
TEST(BatchTool, SettingsReachTheStartLineAndBadValuesAreRefused) {
    kv::BatchOptions options;
    options.assignments = {"delta_max=5.0", "my_own_key='kept'"};
    BatchRun r = run(options);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("'delta_max': 5.0"), std::string::npos);
    EXPECT_NE(r.out.find("'my_own_key': 'kept'"), std::string::npos);

    // In turn: an unclosed list, a call where a literal is needed, an empty name, and no equals
    // sign.
    for (const char* bad : {"delta_max=[", "delta_max=__import__('os')", "=1", "novalue"}) {
        options.assignments = {bad};
        r = run(options);
        EXPECT_EQ(r.status, 2) << bad;
        EXPECT_FALSE(r.err.empty()) << bad;
    }
    // The loop only asks for some message; this run asks that the message name the setting at
    // fault.
    options.assignments = {"delta_max=["};
    EXPECT_NE(run(options).err.find("delta_max"), std::string::npos);

    // The options object is reused, so the bad assignment has to go first; otherwise it would give
    // status 2 by itself and hide the check of the radius.
    options.assignments.clear();
    options.central = "Fe (r = x)";
    r = run(options);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("Radius for Fe is invalid!"), std::string::npos) << r.err;
}

// Shows how the short option texts become criteria, without running anything. A term with no
// radius gets nan, a leading minus moves it under 'not', and in the models text the part after the
// semicolon is a setting: "°f_max 2" is stored as the integer 2, not as a model.
TEST(BatchTool, CriteriaOptionsFillTheRecord) {
    kv::BatchOptions options;
    options.central = "Fe, Co";
    options.ligand = "O (r = 2.3), -H";
    options.models = "octahedron~; °f_max 2";
    const kv::Value record = kv::build_batch_settings(options);
    EXPECT_EQ(kv::to_text(record.at("central_atom_criteria")), "{'or': {'Fe': nan, 'Co': nan}}");
    EXPECT_EQ(kv::to_text(record.at("ligand_atom_criteria")),
              "{'or': {'O': 2.3}, 'not': {'H': nan}}");
    EXPECT_EQ(kv::to_text(record.at("model_criteria")), "{'or': {'octahedron~': nan}}");
    EXPECT_EQ(record.at("°f_max").as_int(), 2);
    // Nothing in the options asks for this. The batch settings turn it on themselves, whereas
    // create_dict_input leaves it off.
    EXPECT_TRUE(record.at("automatic_output").as_flag());
}

// If --set took more than one value, the path after the second one would be swallowed as an
// assignment and Li.cif would not be run. The double quotes let the inner single quotes of 'csm'
// through the shell, and 2>&1 joins the start line and the summary into one text.
TEST(BatchTool, CommandLineTakesOneValuePerSetAndKeepsTheFiles) {
    const std::string cmd = std::string(KESTROVAN_BATCH) +
                            " --preview --json - --set 'd_max=2.5' --set \"fit_metric='csm'\" " +
                            KESTROVAN_FIXTURES + "/structures/Li.cif 2>&1";
    FILE* pipe = popen(cmd.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buf[4096];
    while (size_t n = fread(buf, 1, sizeof buf, pipe)) output.append(buf, n);
    // pclose returns a wait status, not an exit code, but 0 still means a normal exit with code 0.
    EXPECT_EQ(pclose(pipe), 0) << output;
    EXPECT_NE(output.find("'d_max': 2.5"), std::string::npos);
    // The joined output is not pure JSON, so the summary is searched as text. The file appears by
    // its bare name, without its folder.
    EXPECT_NE(output.find("\"file\": \"Li.cif\""), std::string::npos) << output;
}

namespace {

// Removes the running time, which differs between equal runs. It works by lines, so it relies on
// the summary being written with its keys on separate lines.
std::string without_elapsed(const std::string& summary) {
    std::istringstream in(summary);
    std::string line, out;
    while (std::getline(in, line))
        if (line.find("\"elapsed_s\"") == std::string::npos) out += line + "\n";
    return out;
}

// Sorted, because directory_iterator promises no order and the lists are compared element by
// element. Subfolders are not entered.
std::vector<std::string> files_of(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

// The files a merge is held to, byte for byte. The JSON summary is absent because
// expect_same_results compares it separately, without its running times.
const std::vector<std::string> SUMMARY_FILES{"real_atom_arrangements.csv", "model_fits.csv",
                                             "kestrovan_report.log", "kestrovan_run_record.json"};

// Paths in files are relative to both folders. read_file gives empty text for a file it can't
// open, so one missing on a single side shows up as a difference whenever the other has content.
void expect_same_results(const std::string& a, const std::string& b,
                         const std::vector<std::string>& files) {
    for (const std::string& f : files)
        EXPECT_EQ(read_file(a + "/" + f), read_file(b + "/" + f)) << f;
    EXPECT_EQ(without_elapsed(read_file(a + "/kestrovan_summary.json")),
              without_elapsed(read_file(b + "/kestrovan_summary.json")));
}

// Small structures with several kinds of environment, one of them unreadable (no fractional
// coordinates).
const std::string SWEEP = STRUCTURES + "Li.cif " + STRUCTURES + "CoO19128.cif " + STRUCTURES +
                          "no_coordinates.cif " + STRUCTURES + "La4Fe4O12.cif " + STRUCTURES +
                          "srycoo.cif " + STRUCTURES + "Co8.cif " + STRUCTURES + "benzene.xyz";

}  // namespace

TEST(BatchTool, ExitStatusSaysHowTheRunEnded) {
    TempFolder folder;
    struct Case {
        std::string arguments;
        int status;
        std::string in_err;
    };
    // The edges of each option: shard 3 of 2 and job count 0 are refused, but 100000 jobs only
    // draws a notice and still ends with 0. A name ending in .CIF.txt is judged by its last
    // extension. An empty in_err matches any text, as find("") returns 0.
    const std::vector<Case> cases{
        {STRUCTURES + "Li.cif", 0, ""},
        {STRUCTURES + "Li.cif " + STRUCTURES + "no_coordinates.cif", 3,
         "skipped no_coordinates.cif: "},
        {STRUCTURES + "Li.cif notes.txt", 2, "'notes.txt' is neither a .cif nor a .xyz file"},
        {STRUCTURES + "LI.CIF.txt", 2, "'" + STRUCTURES + "LI.CIF.txt'"},
        {"--shard 3/2 " + STRUCTURES + "Li.cif", 2, "--shard"},
        {"--shard x " + STRUCTURES + "Li.cif", 2, "--shard"},
        {"--jobs 0 " + STRUCTURES + "Li.cif", 2, "--jobs"},
        {"--jobs 100000 " + STRUCTURES + "Li.cif", 0, "--jobs 100000 is more than the 256"},
        {"--files-from " + folder / "missing.txt", 2, "missing.txt"},
    };
    for (const Case& c : cases) {
        // The slash operator binds tighter than plus, so this is (folder / "out ") + c.arguments.
        // The space inside the name is what separates the folder from the next argument; the same
        // trick is used in later commands.
        const ToolRun r = run_tool("--quiet --output-dir " + folder / "out " + c.arguments, folder);
        EXPECT_EQ(r.status, c.status) << c.arguments << "\n" << r.err;
        EXPECT_NE(r.err.find(c.in_err), std::string::npos) << c.arguments << "\n" << r.err;
    }
    // Refused although the folder named is one that earlier cases have written to: the merge needs
    // a target of its own.
    const ToolRun merge = run_tool("--merge " + folder / "out", folder);
    EXPECT_EQ(merge.status, 2);
    EXPECT_NE(merge.err.find("--merge needs --output-dir"), std::string::npos) << merge.err;
}

TEST(BatchTool, UnreadableFilesAreSkippedAndTheOthersRun) {
    TempFolder folder;
    {
        // The block closes the stream before the tool starts, so the list is complete on disk. It
        // holds a comment, a blank line and paths with spaces around them, which must all be
        // tolerated.
        std::ofstream list(folder / "list.txt");
        list << "# the sweep\n\n"
             << STRUCTURES << "Co8.cif\n  " << STRUCTURES << "no_coordinates.cif  \n";
    }
    const ToolRun r = run_tool("--json - --output-dir " + folder / "out --files-from " +
                                   folder / "list.txt " + STRUCTURES + "Li.cif",
                               folder);
    // Two files run and one is skipped, hence 3 and not 0.
    ASSERT_EQ(r.status, 3) << r.err;
    // Standard output holds the summary alone; the start line and the table go to standard error.
    const auto summary = nlohmann::json::parse(r.out);
    // rfind with position 0 can only match at the start, so this reads as "begins with".
    EXPECT_EQ(r.err.rfind("started process - dict_input: ", 0), 0u);
    EXPECT_NE(r.err.find("Co8.cif  Co0_Co12  "), std::string::npos) << r.err;
    EXPECT_EQ(
        count_of(
            r.err,
            "kestrovan-batch: skipped no_coordinates.cif: The input file 'no_coordinates.cif'"),
        1u);
    ASSERT_EQ(summary["skipped_files"].size(), 1u);
    EXPECT_EQ(summary["skipped_files"][0]["file"], "no_coordinates.cif");
    EXPECT_NE(summary["skipped_files"][0]["message"].get<std::string>().find("atom table"),
              std::string::npos);
    // Li.cif comes first although it is last on the command line: files named directly go before
    // those of the list.
    ASSERT_EQ(summary["structures"].size(), 2u);
    EXPECT_EQ(summary["structures"][0]["file"], "Li.cif");
    EXPECT_EQ(summary["structures"][1]["file"], "Co8.cif");
    EXPECT_EQ(summary["counts"]["n_structures"], 2);
    for (const auto& s : summary["structures"]) EXPECT_FALSE(s["arrangements"].empty());
    // The file in the folder and the text on standard output must be identical, running times
    // included.
    EXPECT_EQ(read_file(folder / "out/kestrovan_summary.json"), r.out);
    // The newline before the name and the comma after it pin the match to the first column of a
    // row.
    const std::string table = read_file(folder / "out/real_atom_arrangements.csv");
    EXPECT_NE(table.find("\nLi.cif,"), std::string::npos);
    EXPECT_NE(table.find("\nCo8.cif,"), std::string::npos);
    EXPECT_EQ(read_file(folder / "out/kestrovan_report.log").rfind("Fitted ", 0), 0u);
}

// Runs the same sweep with 1, 2 and 5 jobs and takes the single-job folder as the reference.
// Status 3 comes from the unreadable file in SWEEP.
TEST(BatchTool, ResultsAreTheSameForEveryNumberOfJobs) {
    TempFolder folder;
    for (const char* jobs : {"1", "2", "5"}) {
        const ToolRun r = run_tool(std::string("--quiet --jobs ") + jobs + " --output-dir " +
                                       folder / ("jobs" + std::string(jobs)) + " " + SWEEP,
                                   folder);
        ASSERT_EQ(r.status, 3) << r.err;
    }
    const std::vector<std::string> files = files_of(folder / "jobs1");
    // Guards the comparison below: equal listings would prove little if hardly any files had been
    // written.
    EXPECT_GT(files.size(), 20u);
    for (const char* other : {"jobs2", "jobs5"}) {
        EXPECT_EQ(files_of(folder / other), files);
        std::vector<std::string> outputs = files;
        // Its running times would break a byte comparison; expect_same_results still checks the
        // rest of it.
        std::erase(outputs, "kestrovan_summary.json");
        expect_same_results(folder / "jobs1", folder / other, outputs);
    }
}

// Splitting the sweep in three and merging must give the same tables, log, record and summary as
// one run over all the files.
TEST(BatchTool, MergedShardsEqualOneRun) {
    TempFolder folder;
    ASSERT_EQ(run_tool("--quiet --output-dir " + folder / "single " + SWEEP, folder).status, 3);
    std::string shards;
    for (int k = 1; k <= 3; ++k) {
        const std::string dir = folder / ("shard" + std::to_string(k));
        // The status is not checked here, since it depends on which shard receives the unreadable
        // file.
        run_tool("--quiet --shard " + std::to_string(k) + "/3 --output-dir " + dir + " " + SWEEP,
                 folder);
        // Each folder is added with a space before it, so the text can follow --merge directly.
        shards += " " + dir;
    }
    ToolRun merge = run_tool("--merge" + shards + " --output-dir " + folder / "merged", folder);
    // The skipped file is known to the merge from the shard folders alone, and gives the status a
    // single run would have.
    EXPECT_EQ(merge.status, 3) << merge.err;
    expect_same_results(folder / "single", folder / "merged", SUMMARY_FILES);

    // A shard run again replaces its folder's results; the merge is unchanged.
    run_tool("--quiet --shard 2/3 --output-dir " + folder / "shard2 " + SWEEP, folder);
    merge = run_tool("--merge" + shards + " --output-dir " + folder / "merged", folder);
    expect_same_results(folder / "single", folder / "merged", SUMMARY_FILES);

    // Shards that overlap are refused.
    merge = run_tool("--merge" + shards + " " + folder / "shard1 --output-dir " + folder / "m2",
                     folder);
    EXPECT_EQ(merge.status, 2);
}

// A file with one good and one broken block yields one structure and one skipped entry, each
// labelled with its block, so a bad block doesn't cost the file its good one.
TEST(BatchTool, EachDataBlockIsAStructureOfItsOwn) {
    TempFolder folder;
    const std::string files = STRUCTURES + "two_blocks.cif " + STRUCTURES + "Li.cif";
    const ToolRun r = run_tool(
        "--json - --central Na --ligand Cl --output-dir " + folder / "out " + files, folder);
    ASSERT_EQ(r.status, 3) << r.err;
    const auto summary = nlohmann::json::parse(r.out);
    ASSERT_EQ(summary["structures"].size(), 2u);
    EXPECT_EQ(summary["structures"][0]["file"], "two_blocks.cif (data_rocksalt)");
    EXPECT_EQ(summary["structures"][1]["file"], "Li.cif");
    EXPECT_EQ(summary["structures"][0]["n_atoms"], 8);  // 4 Na and 4 Cl of the F-centred cell
    ASSERT_EQ(summary["skipped_files"].size(), 1u);
    EXPECT_EQ(summary["skipped_files"][0]["file"], "two_blocks.cif (data_broken)");
    // The output name joins the file's stem, the block's name and the atom's label.
    EXPECT_TRUE(fs::exists(folder / "out/two_blocks_rocksalt_Na1.out"));
    // The blocks of one file share its place in the input list, and shards merge as one run.
    run_tool("--quiet --central Na --ligand Cl --output-dir " + folder / "single " + files, folder);
    std::string shards;
    for (int k = 1; k <= 2; ++k) {
        const std::string dir = folder / ("shard" + std::to_string(k));
        run_tool("--quiet --central Na --ligand Cl --shard " + std::to_string(k) +
                     "/2 --output-dir " + dir + " " + files,
                 folder);
        shards += " " + dir;
    }
    const ToolRun merge =
        run_tool("--merge" + shards + " --output-dir " + folder / "merged", folder);
    EXPECT_EQ(merge.status, 3) << merge.err;
    expect_same_results(folder / "single", folder / "merged", SUMMARY_FILES);

    // Block headers in capitals open blocks too.
    std::string text = read_file(STRUCTURES + "two_blocks.cif");
    // The search resumes at the same position. That still moves on, because DATA_ no longer
    // matches the lower-case pattern.
    for (size_t at = text.find("data_"); at != std::string::npos; at = text.find("data_", at))
        text.replace(at, 5, "DATA_");
    std::ofstream(folder / "capitals.cif") << text;
    const ToolRun capitals = run_tool("--json - --central Na --ligand Cl --output-dir " +
                                          folder / "caps " + folder / "capitals.cif",
                                      folder);
    ASSERT_EQ(capitals.status, 3) << capitals.err;
    const auto caps = nlohmann::json::parse(capitals.out);
    // One structure rather than two, as Li.cif is not passed this time.
    EXPECT_EQ(caps["structures"].size(), 1u);
    EXPECT_EQ(caps["skipped_files"].size(), 1u);
}

TEST(BatchTool, RefusedLogIsReportedOnce) {
    TempFolder folder;
    // A folder in the way of the log.
    fs::create_directories(folder / "out/kestrovan_report.log/inside");
    const ToolRun r =
        run_tool("--quiet --output-dir " + folder / "out " + STRUCTURES + "Li.cif", folder);
    // The folder bearing the log's name makes opening it fail whatever the user's rights. The
    // failure must change the status, and be told once rather than at each attempt.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(count_of(r.err, "Cannot write on 'kestrovan_report.log' file!"), 1u) << r.err;
}

// A term is judged over the whole run: Li is missing from Co8.cif and Co from Li.cif, yet only Xx,
// found in neither, is named.
TEST(BatchTool, CriteriaTermThatMatchesNoAtomIsNamedOnce) {
    TempFolder folder;
    const ToolRun r = run_tool("--preview --central 'Li, Xx, Co' --output-dir " + folder / "out " +
                                   STRUCTURES + "Li.cif " + STRUCTURES + "Co8.cif",
                               folder);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(count_of(r.err, "'Xx'"), 1u) << r.err;
    EXPECT_NE(r.err.find("--central term 'Xx' matches no atom of any structure"),
              std::string::npos);
    // The quotes are part of the search, so the file name Li.cif doesn't count as a mention.
    EXPECT_EQ(count_of(r.err, "'Li'"), 0u);
    EXPECT_EQ(count_of(r.err, "'Co'"), 0u);
}

// The expected statuses follow the shell's convention of 128 plus the signal number: 128 + 2 = 130
// for INT and 128 + 15 = 143 for TERM.
TEST(BatchTool, StopSignalEndsTheRunWithWholeFiles) {
    // With six jobs the workers stage the output files, which a stop must not leave behind.
    for (const auto& [signal, status, jobs] :
         {std::tuple{"INT", 130, "2"}, std::tuple{"TERM", 143, "6"}}) {
        TempFolder folder;
        {
            // Enough work that the signal comes long before the end.
            std::ofstream list(folder / "list.txt");
            for (int i = 0; i < 400; ++i) list << STRUCTURES << "srycoo.cif\n";
        }
        const std::string out = folder / "out";
        // Starts the tool in the background, polls its error text for up to 1200 × 0.05 s = 60 s
        // until progress appears, then signals it and prints its status. A non-interactive shell
        // starts background jobs with INT ignored, so 130 is only seen if the tool installs its
        // own handler.
        const std::string script =
            std::string(KESTROVAN_BATCH) + " --progress --jobs " + jobs + " --output-dir " + out +
            " --files-from " + folder / "list.txt" + " >/dev/null 2>" + folder / "err.txt" +
            " & pid=$!; for i in $(seq 1200); do grep -q ' files' " + folder / "err.txt" +
            " 2>/dev/null && break; sleep 0.05; done; kill -" + signal +
            " $pid; wait $pid; echo $?";
        std::ofstream(folder / "stop.sh") << script << "\n";
        FILE* pipe = popen(("bash " + folder / "stop.sh").c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        char buf[64] = {};
        const size_t n = fread(buf, 1, sizeof buf - 1, pipe);
        // This closes the script, whose own status is that of echo. The tool's status is the
        // number read from the pipe.
        pclose(pipe);
        EXPECT_EQ(std::atoi(std::string(buf, n).c_str()), status) << signal;
        for (const std::string& name : files_of(out))
            EXPECT_EQ(name.find("kestrovan_tmp"), std::string::npos) << name;
        // A summary cut short by the signal would fail to parse.
        const auto summary = nlohmann::json::parse(read_file(out + "/kestrovan_summary.json"));
        const int done = summary["counts"]["n_structures"];
        // Both bounds matter: some structures were finished and recorded, and the run did stop
        // before the end of the list.
        EXPECT_GT(done, 0);
        EXPECT_LT(done, 400);
        EXPECT_EQ(read_file(out + "/kestrovan_report.log").rfind("Fitted ", 0), 0u);
    }
}

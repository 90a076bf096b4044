// The batch tool against hostile surroundings: links and devices planted at output names,
// summaries into pipes and devices, inputs that are not regular files, absurd values.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "batch_support.h"
#include "record/value.h"
#include "run/batch.h"

using namespace kv_test;
using kv::to_text;

namespace {

const std::string LI = STRUCTURES + "Li.cif";
const std::string HOSTILE = std::string(KESTROVAN_FIXTURES) + "/hostile/";

// Lists what abandoned writes would leave behind: entries of dir itself, not of its subfolders,
// whose name holds the marker. dir must exist, as the iterator throws otherwise.
std::vector<std::string> temporary_files_in(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
        const std::string name = entry.path().filename();
        if (name.find("kestrovan_tmp") != std::string::npos) names.push_back(name);
    }
    return names;
}

}  // namespace

TEST(BatchHostile, LinksAtOutputNamesAreNeitherFollowedNorReplaced) {
    struct Case {
        std::string name;  // in the output folder
        int status;
        std::string in_err;
    };
    // The same obstacle gives three statuses: 2 for the summary, 3 for a result table, 1 for the
    // run record.
    const std::vector<Case> cases{
        {"kestrovan_summary.json", 2, "is a symbolic link; the summary is not written there"},
        {"model_fits.csv", 3, "is a symbolic link; it was left as it is"},
        {"kestrovan_run_record.json", 1, "is a symbolic link; it was left as it is"},
    };
    for (const Case& c : cases) {
        TempFolder folder;
        fs::create_directories(folder / "out");
        std::ofstream(folder / "victim.txt") << "keep\n";
        fs::create_symlink(folder / "victim.txt", folder / ("out/" + c.name));
        // The slash binds tighter than the plus, so the folder is joined to "out " first, and the
        // blank inside that literal separates this argument from the next.
        const ToolRun r = run_tool("--quiet --output-dir " + folder / "out " + LI, folder);
        EXPECT_EQ(r.status, c.status) << c.name << "\n" << r.err;
        EXPECT_NE(r.err.find(c.in_err), std::string::npos) << c.name << "\n" << r.err;
        // An unchanged victim shows that the link was not written through, and a link still in
        // place shows that no finished file was renamed over it. Either failure alone would leave
        // the other check passing.
        EXPECT_EQ(read_file(folder / "victim.txt"), "keep\n") << c.name;
        EXPECT_TRUE(fs::is_symlink(folder / ("out/" + c.name))) << c.name;
        EXPECT_TRUE(temporary_files_in(folder / "out").empty()) << c.name;
    }
    // A link in place of the output folder beside the inputs sends nothing elsewhere.
    TempFolder folder;
    fs::create_directories(folder / "elsewhere");
    // No output folder is named here, so it defaults to kestrovan_output beside the input; copying
    // the input brings that default into the temporary folder.
    fs::copy_file(LI, folder / "Li.cif");
    fs::create_symlink(folder / "elsewhere", folder / "kestrovan_output");
    const ToolRun r = run_tool("--quiet " + folder / "Li.cif", folder);
    EXPECT_EQ(r.status, 1) << r.err;  // the log cannot be written
    EXPECT_NE(r.err.find("is a symbolic link"), std::string::npos) << r.err;
    EXPECT_TRUE(fs::is_empty(folder / "elsewhere"));
}

TEST(BatchHostile, JsonGoesIntoStreamsButNeverOverDevicesOrLinks) {
    TempFolder folder;
    std::ofstream(folder / "victim.txt") << "keep\n";
    fs::create_symlink(folder / "victim.txt", folder / "link.json");
    ::mkfifo((folder / "lonely.fifo").c_str(), 0600);
    ::mkfifo((folder / "read.fifo").c_str(), 0600);
    struct Case {
        std::string json;
        int status;
        std::string in_err;
    };
    // Every target is refused with status 2. For the pipe without a reader more than the message
    // is at stake: a plain blocking open for writing would wait there and hang the test.
    const std::vector<Case> cases{
        {"/dev/full", 2, "'/dev/full' is a device, neither a pipe nor a terminal"},
        {folder / "link.json", 2, "is a symbolic link; the summary is not written there"},
        {folder / "lonely.fifo", 2, "is a pipe without a reader"},
        {folder / "missing/summary.json", 2, "is in a folder that does not exist"},
        {folder.path.string(), 2, "is a folder"},
    };
    for (const Case& c : cases) {
        const ToolRun r = run_tool("--quiet --json " + c.json + " " + LI, folder);
        EXPECT_EQ(r.status, c.status) << c.json << "\n" << r.err;
        EXPECT_NE(r.err.find(c.in_err), std::string::npos) << c.json << "\n" << r.err;
    }
    EXPECT_EQ(read_file(folder / "victim.txt"), "keep\n");
    struct stat st {};
    ASSERT_EQ(::stat("/dev/full", &st), 0);
    // A rename onto the name would put a regular file in place of the device node where the tests
    // run with enough rights, so the node must still be a character device.
    EXPECT_TRUE(S_ISCHR(st.st_mode));

    // Standard output named by a path: the summary alone on it, the human lines on stderr.
    ToolRun r = run_tool("--quiet --set automatic_output=False --json /dev/stdout " + LI, folder);
    ASSERT_EQ(r.status, 0) << r.err;
    // parse throws on any text around the JSON value, so parsing the whole of r.out proves that no
    // human line got into it.
    EXPECT_EQ(nlohmann::json::parse(r.out)["structures"][0]["file"], "Li.cif");
    EXPECT_NE(r.err.find("started process"), std::string::npos);

    // A pipe with a reader gets the summary as a stream.
    r = run_tool("--quiet --set automatic_output=False --json " + folder / "read.fifo " + LI +
                     " & cat " + folder / "read.fifo" + " > " + folder / "got.json; wait",
                 folder);
    // The tool runs in the background while cat opens the reading end, and wait holds the shell
    // until the tool has ended, so got.json is complete here. A bare wait returns 0, so r.status
    // says nothing about the tool.
    EXPECT_EQ(nlohmann::json::parse(read_file(folder / "got.json"))["counts"]["n_structures"], 1);
    EXPECT_TRUE(temporary_files_in(folder.path.string()).empty());
}

TEST(BatchHostile, ShapeMapTableMayNotTakeThePlotsName) {
    TempFolder folder;
    const std::string shape_map =
        " --shape-map '>octahedron,>trigonal_prism' " + folder / "map.csv";
    // The option takes its two values and no more, so files may follow it.
    for (const std::string& arguments :
         {"--quiet " + LI + shape_map, "--quiet" + shape_map + " " + LI + " " + LI}) {
        // The second ordering puts files after the option; the same message there shows that the
        // clash of names ended the run, not a misread file argument. The refusal comes before
        // anything is written to map.csv.
        const ToolRun r = run_tool(arguments, folder);
        EXPECT_EQ(r.status, 2) << arguments;
        EXPECT_NE(r.err.find("would take the plot's own name"), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(folder / "map.csv"));
    }
}

TEST(BatchHostile, OnlyRegularFilesOfBoundedSizeAreRead) {
    TempFolder folder;
    ::mkfifo((folder / "pipe.cif").c_str(), 0600);
    ::mkfifo((folder / "pipe.cfg").c_str(), 0600);
    // The comma expression first creates an empty file, then yields its path for resize_file. Here
    // 257 << 20 is 269484032 bytes, one MiB above the limit of 256 MiB; huge.cfg is likewise one
    // MiB above its limit of 64.
    fs::resize_file((std::ofstream(folder / "huge.cif"), folder / "huge.cif"), 257 << 20);
    fs::resize_file((std::ofstream(folder / "huge.cfg"), folder / "huge.cfg"), 65 << 20);
    fs::create_directories(folder / "config");
    ::mkfifo((folder / "config/settings.cfg").c_str(), 0600);
    fs::create_directories(folder / "shard");
    fs::create_symlink("/dev/zero", folder / "shard/kestrovan_summary.json");
    struct Case {
        std::string arguments;
        int status;
        std::string in_err;
    };
    // The status follows the role of the file: 3 for a structure beside a good one, 2 for a
    // settings file, list or shard the command line asks for, and 0 for the stored configuration,
    // which is only reported. Reading /dev/zero to its end would never finish, so the type must be
    // checked first.
    const std::vector<Case> cases{
        {folder / "pipe.cif " + LI, 3, "'pipe.cif': it is a pipe, not a regular file."},
        {folder / "huge.cif " + LI, 3, "'huge.cif': it is larger than 256 MiB."},
        {"--settings /dev/zero " + LI, 2, "'/dev/zero': it is a device, not a regular file"},
        {"--settings " + folder / "pipe.cfg " + LI, 2, "it is a pipe, not a regular file"},
        {"--settings " + folder / "huge.cfg " + LI, 2, "it is larger than 64 MiB"},
        {"--files-from /dev/zero " + LI, 2, "it is a device, not a regular file"},
        {"--config-dir " + folder / "config " + LI, 0,
         "config/settings.cfg': it is a pipe, not a regular file"},
        {"--merge " + folder / "shard", 2, "kestrovan_summary.json' is a device, not a regular"},
    };
    for (const Case& c : cases) {
        const ToolRun r = run_tool(
            "--quiet --set automatic_output=False --output-dir " + folder / "out " + c.arguments,
            folder);
        EXPECT_EQ(r.status, c.status) << c.arguments << "\n" << r.err;
        EXPECT_NE(r.err.find(c.in_err), std::string::npos) << c.arguments << "\n" << r.err;
    }
}

TEST(BatchHostile, SettingsOfTheWrongKindOrRangeNameTheKeyAndTheValue) {
    struct Case {
        std::string assignment, message;
    };
    // Ranges count as well as kinds: (1.0,) is a tuple but too short, and -1 is a number but
    // negative. In the last case 4.0 is valid alone and fails only against the default d_max of
    // 3.5, so that check needs both settings at hand.
    const std::vector<Case> cases{
        {"d_max='abc'", "d_max='abc' is refused: d_max takes a finite number"},
        {"d_max=inf", "d_max=inf is refused"},
        {"d_min=-1", "d_min=-1 is refused"},
        {"cn_max='abc'", "cn_max='abc' is refused: cn_max takes a whole number"},
        {"cn_max=2.5", "cn_max=2.5 is refused"},
        {"fit_metric=5", "fit_metric=5 is refused: fit_metric takes 'delta' or 'csm'"},
        {"custom_axis=(1.0,)", "custom_axis=(1.0,) is refused: custom_axis takes three"},
        {"custom_axis=(1, nan, 0)", "custom_axis=(1, nan, 0) is refused"},
        {"coordination_spheres=(0,)", "coordination_spheres=(0,) is refused"},
        {"°f_max=0", "°f_max=0 is refused"},
        {"delta_max=nan", "delta_max=nan is refused"},
        {"output_tables=1", "output_tables=1 is refused: output_tables takes True or False"},
        {"central_coordinates={(1, 2): nan}",
         "central_coordinates={(1, 2): nan} is refused: "
         "central_coordinates takes a dummy-atom map"},
        {"ligand_atom_criteria={'maybe': {'O': nan}}", "ligand_atom_criteria={'maybe'"},
        {"d_min=4.0", "d_min 4.0 is larger than d_max 3.5"},
    };
    for (const Case& c : cases) {
        kv::BatchOptions options;
        options.assignments = {c.assignment};
        try {
            kv::build_batch_settings(options);
            ADD_FAILURE() << c.assignment << " was taken";
        } catch (const std::invalid_argument& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos)
                << c.assignment << ": " << e.what();
        }
    }
    // Good values are taken in the record's own form; keys of one's own as they are.
    kv::BatchOptions options;
    // Accepted values are brought to the kind of their key: the whole number 4 becomes 4.0, and
    // the list becomes a tuple of floats. nan, refused above for delta_max, is a valid °f_max.
    options.assignments = {"d_max=4", "custom_axis=[0, 0, 1]", "°f_max=nan", "my_key='x'"};
    const kv::Value record = kv::build_batch_settings(options);
    EXPECT_EQ(to_text(record.at("d_max")), "4.0");
    EXPECT_EQ(to_text(record.at("custom_axis")), "(0.0, 0.0, 1.0)");
    EXPECT_EQ(to_text(record.at("my_key")), "'x'");

    // A settings file names the line.
    TempFolder folder;
    std::ofstream(folder / "run.cfg") << "'delta_max';50\n\n'cn_max';'many'\n";
    options.assignments.clear();
    options.settings_path = folder / "run.cfg";
    try {
        kv::build_batch_settings(options);
        ADD_FAILURE() << "cn_max 'many' was taken";
    } catch (const std::invalid_argument& e) {
        EXPECT_NE(std::string(e.what()).find("run.cfg line 3: cn_max='many' is refused"),
                  std::string::npos)
            << e.what();
    }
}

TEST(BatchHostile, AReachBeyondTheSearchBoundSkipsTheStructure) {
    TempFolder folder;
    // 1e308 is finite and so a legal setting, yet its square already overflows a double; it has to
    // end in the same message as a plain 60. The second member of each pair is the value as the
    // message prints it, in float form.
    for (const auto& [d_max, shown] :
         {std::pair{"1e308", "1e+308"}, std::pair{"1000", "1000.0"}, std::pair{"60", "60.0"}}) {
        const ToolRun r =
            run_tool(std::string("--quiet --set automatic_output=False --set d_max=") + d_max +
                         " " + STRUCTURES + "La4Fe4O12.cif " + LI,
                     folder);
        EXPECT_EQ(r.status, 3) << d_max << "\n" << r.err;
        EXPECT_NE(r.err.find("skipped La4Fe4O12.cif: The sphere of d_max = " + std::string(shown) +
                             " Angstrom around each central atom"),
                  std::string::npos)
            << r.err;
        EXPECT_NE(r.err.find("more than the 20000 a search may visit"), std::string::npos);
    }
}

TEST(BatchHostile, AReaderThatGoesAwayEndsTheRunAsSigtermDoes) {
    TempFolder folder;
    {
        // The inner block closes the list, which flushes it to disk before the tool reads it.
        std::ofstream list(folder / "list.txt");
        for (int i = 0; i < 400; ++i) list << STRUCTURES << "srycoo.cif\n";
    }
    const std::string out = folder / "out";
    // head takes one byte and exits, so a later write of the tool meets a pipe without a reader.
    // PIPESTATUS is a bash feature that the sh behind popen may lack, so the script is handed to
    // bash; its first element is the tool's own status, not that of head.
    std::ofstream(folder / "head.sh") << KESTROVAN_BATCH << " --jobs 2 --output-dir " << out
                                      << " --files-from " << folder / "list.txt"
                                      << " 2>/dev/null | head -c 1 >/dev/null; echo "
                                         "${PIPESTATUS[0]}\n";
    FILE* pipe = popen(("bash " + folder / "head.sh").c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char buf[64] = {};
    const size_t n = fread(buf, 1, sizeof buf - 1, pipe);
    pclose(pipe);
    // 141 is 128 + 13, the shell's status for a process ended by SIGPIPE.
    EXPECT_EQ(std::string(buf, n), "141\n");
    EXPECT_TRUE(temporary_files_in(out).empty());
    // rfind from position 0 tests for a prefix. Log and summary must be usable although the run
    // stopped early: the JSON parses and counts fewer structures than the 400 listed.
    EXPECT_EQ(read_file(out + "/kestrovan_report.log").rfind("Fitted ", 0), 0u);
    const auto summary = nlohmann::json::parse(read_file(out + "/kestrovan_summary.json"));
    EXPECT_LT(summary["counts"]["n_structures"].get<int>(), 400);
}

TEST(BatchHostile, MergesNeedWholeShardsOfOneSettingAndAFolderOfTheirOwn) {
    TempFolder folder;
    const std::string inputs = LI + " " + STRUCTURES + "Co8.cif " + STRUCTURES + "CoO19128.cif";
    for (const char* k : {"1", "2"})
        ASSERT_EQ(run_tool(std::string("--quiet --shard ") + k + "/2 --output-dir " +
                               folder / ("s" + std::string(k)) + " " + inputs,
                           folder)
                      .status,
                  0);
    ASSERT_EQ(run_tool("--quiet --set delta_max=50.0 --shard 2/2 --output-dir " +
                           folder / "other " + inputs,
                       folder)
                  .status,
              0);
    // A copy of shard 1 spoiled as each case says.
    const auto spoil = [&](const std::string& name, const std::function<void(const fs::path&)>& f) {
        // With default options fs::copy takes the folder's files but no nested folders. s1 itself
        // stays whole for the final merge.
        fs::copy(folder / "s1", folder / name);
        f(fs::path(folder / name));
        return folder / name;
    };
    const auto cut_last_line = [](const fs::path& file) {
        std::string text = read_file(file);
        // Searching from size - 2 steps over the final newline and finds the one before it. For
        // "a\nb\n", of size 4, the search from index 2 finds index 1, and erasing from 2 leaves
        // "a\n". A single line is removed whole, as npos + 1 is 0.
        text.erase(text.rfind('\n', text.size() - 2) + 1);
        std::ofstream(file, std::ios::trunc) << text;
    };
    struct Case {
        std::string dirs;
        int status;
        std::string in_err;
    };
    // spoil runs while this list is built, so the damaged copies exist before the loop. A table
    // that lost its last row still reads well by itself; it is caught by comparing its rows with
    // the run record. In the settings case 100.0 belongs to s1 and 50.0 to other, and both shard
    // numbers are present, so only the setting is at fault.
    const std::vector<Case> cases{
        {spoil("no_models", [](const fs::path& d) { fs::remove(d / "model_fits.csv"); }) + " " +
             folder / "s2",
         2, "no_models/model_fits.csv' is missing"},
        {spoil("short_models", [&](const fs::path& d) { cut_last_line(d / "model_fits.csv"); }) +
             " " + folder / "s2",
         2, "short_models/model_fits.csv' holds"},
        {spoil("short_rows",
               [&](const fs::path& d) { cut_last_line(d / "real_atom_arrangements.csv"); }) +
             " " + folder / "s2",
         2, "rows where its run record lists"},
        {spoil("no_summary", [](const fs::path& d) { fs::remove(d / "kestrovan_summary.json"); }) +
             " " + folder / "s2",
         2, "holds no kestrovan_summary.json"},
        {folder / "s1 " + folder / "other", 2,
         "other/' was run with other settings than '" + folder / "s1/' ('delta_max': 100.0 "
                                                                 "against 50.0)"},
        {folder / "s1 " + folder / "s2 " + folder / "merged", 2,
         "the output folder '" + folder / "merged/' is one of the folders to merge"},
    };
    fs::create_directories(folder / "merged");
    for (const Case& c : cases) {
        const ToolRun r =
            run_tool("--merge " + c.dirs + " --output-dir " + folder / "merged", folder);
        EXPECT_EQ(r.status, c.status) << c.dirs << "\n" << r.err;
        EXPECT_NE(r.err.find(c.in_err), std::string::npos) << c.dirs << "\n" << r.err;
    }
    // The untouched shards still merge into the folder that the refused merges were aimed at, so a
    // refusal leaves nothing there that blocks a later merge.
    EXPECT_EQ(
        run_tool("--merge " + folder / "s1 " + folder / "s2 --output-dir " + folder / "merged",
                 folder)
            .status,
        0);
}

TEST(BatchHostile, ASecondRunIntoALockedOutputFolderIsRefused) {
    TempFolder folder;
    fs::create_directories(folder / "out");
    // The lock another run would hold.
    const int fd = ::open((folder / "out/.kestrovan_lock").c_str(), O_RDWR | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    // A flock belongs to the open file description, so it conflicts with a lock the tool takes
    // through its own open of the file, for as long as fd stays open. LOCK_NB makes a conflict
    // fail at once instead of waiting.
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    for (const std::string& arguments :
         {"--output-dir " + folder / "out " + LI,
          "--merge " + folder / "s --output-dir " + folder / "out"}) {
        // A merge needs a finished source folder; this run writes it to s, outside the locked
        // folder, and so succeeds.
        if (arguments.rfind("--merge", 0) == 0) {
            ASSERT_EQ(run_tool("--quiet --output-dir " + folder / "s " + LI, folder).status, 0);
        }
        const ToolRun r = run_tool("--quiet " + arguments, folder);
        EXPECT_EQ(r.status, 1) << arguments << "\n" << r.err;
        EXPECT_NE(r.err.find("another run is writing into the output folder '" + folder / "out/'"),
                  std::string::npos)
            << r.err;
    }
    EXPECT_FALSE(fs::exists(folder / "out/kestrovan_summary.json"));
    ::close(fd);
    // Closing fd drops the lock. The test does not remove the lock file, so it is the held lock
    // that blocks a run, not the presence of the file.
    EXPECT_EQ(run_tool("--quiet --output-dir " + folder / "out " + LI, folder).status, 0);
}

TEST(BatchHostile, CoincidentLigandsGetAWarningAndNoFitWhileTheRestRuns) {
    // A site listed twice 0.05 A aside in one octahedron of two, beside a file of four.
    TempFolder folder;
    const ToolRun r =
        run_tool("--quiet --json - --central Fe --ligand O --output-dir " + folder / "out " +
                     HOSTILE + "doubled_site.cif " + STRUCTURES + "La4Fe4O12.cif",
                 folder);
    EXPECT_EQ(r.status, 0) << r.err;
    const auto summary = nlohmann::json::parse(r.out);
    // One arrangement is affected, and it counts as a warning rather than a skipped file: the
    // other octahedron and the second file still get their models.
    EXPECT_EQ(summary["warnings"]["coincident_ligands"], 1);
    EXPECT_TRUE(summary["skipped_files"].empty());
    const auto& doubled = summary["structures"][0]["arrangements"];
    ASSERT_EQ(doubled.size(), 2u);
    // The octahedron's six ligands and the doubled one make O7. The pair is 0.05 apart, under the
    // limit of 0.1 that the log names.
    EXPECT_EQ(doubled[0]["identifier"], "Fe1_O7");
    EXPECT_TRUE(doubled[0]["models"].empty());
    EXPECT_FALSE(doubled[1]["models"].empty());
    for (const auto& arrangement : summary["structures"][1]["arrangements"])
        EXPECT_FALSE(arrangement["models"].empty()) << arrangement["identifier"];
    const std::string log = read_file(folder / "out/kestrovan_report.log");
    EXPECT_NE(log.find("lie closer than 0.1 Angstrom to each other"), std::string::npos) << log;
    EXPECT_NE(log.find("file_name: doubled_site.cif | composition: Fe1_O7 | centroid: (0.22143, "
                       "0.25071, 0.25000) | distance: 0.05000"),
              std::string::npos)
        << log;

    // Twelve dummy ligands within 0.011 of each other in the canvas: one warning, no fit.
    std::string ligands;
    // The counter is appended to the digits 0.5, so k = 0 gives 0.51, k = 8 gives 0.59 and k = 11
    // gives 0.512. Entries after the first bring their own semicolon.
    for (int k = 0; k < 12; ++k)
        ligands += (k ? "; dummy 0.1 0.5 0.5" : "dummy 0.1 0.5 0.5") + std::to_string(k + 1);
    const ToolRun canvas = run_tool(
        "--quiet --json - --set canvas_mode=True --set d_min=0.1 --set "
        "automatic_output=False --central 'dummy 0.5 0.5 0.5' --ligand '" +
            ligands + "'",
        folder);
    EXPECT_EQ(canvas.status, 0) << canvas.err;
    const auto canvas_summary = nlohmann::json::parse(canvas.out);
    EXPECT_EQ(canvas_summary["warnings"]["coincident_ligands"], 1);
    ASSERT_EQ(canvas_summary["structures"][0]["arrangements"].size(), 1u);
    EXPECT_TRUE(canvas_summary["structures"][0]["arrangements"][0]["models"].empty());
}

TEST(BatchHostile, UnreadableConfigurationLinesAreNamedWithTheirTextEscaped) {
    TempFolder folder;
    fs::create_directories(folder / "config");
    std::ofstream(folder / "config/settings.cfg")
        << "'delta_max';50.0\n'fit_metric';'\x1b[31mred'\n\n'cn_max';'x'\n";
    std::ofstream(folder / "config/custom_models.cfg") << "('>half', {\n('>other'\n";
    const ToolRun r = run_tool(
        "--quiet --config-dir " + folder / "config --set automatic_output=False " + LI, folder);
    // Bad lines of the stored configuration are reported one by one and do not stop the run.
    EXPECT_EQ(r.status, 0) << r.err;
    // The doubled backslash expects the four visible characters \x1b in the message, not the byte
    // itself. The message's outer quotes enclose the quotes of the line.
    for (const char* named :
         {"config/settings.cfg line 2: not a stored setting with a value of its kind: "
          "''fit_metric';'\\x1b[31mred''",
          "config/settings.cfg line 4: ", "config/custom_models.cfg line 1: ",
          "config/custom_models.cfg line 2: "})
        EXPECT_NE(r.err.find(named), std::string::npos) << named << "\n" << r.err;
    EXPECT_EQ(r.err.find('\x1b'), std::string::npos);
}

TEST(BatchHostile, ControlBytesOfNamesAreEscapedOnStandardOutput) {
    TempFolder folder;
    fs::copy_file(LI, folder / "a\x1b]0;title\x07.cif");
    // The single quotes keep the shell from ending the command at the semicolon in the name.
    // --quiet is left out, as the lines on standard output are what is checked.
    const ToolRun r =
        run_tool("--set automatic_output=False '" + folder / "a\x1b]0;title\x07.cif'", folder);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("a\\x1b]0;title\\x07.cif  Li1_Li14  "), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find('\x1b'), std::string::npos);
    EXPECT_EQ(r.out.find('\x07'), std::string::npos);
}

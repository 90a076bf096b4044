/*
 * Checks how settings are stored as lines and how files are replaced without ever being left half
 * written. format_settings_line writes a key and a value with ';' between them, and
 * read_stored_setting gives the pair back or nothing if the key or the kind of value does not fit.
 * write_text_file_atomically returns an empty text on success and a message otherwise. Its tests
 * work in directories of their own and use child processes where a write has to fail or be killed.
 */
#include "record/config_files.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <thread>

using kv::Value;

namespace {

// The process id keeps test processes running at the same time apart. Removing the directory first
// clears what an aborted run with the same id may have left.
std::filesystem::path make_temp_dir(const std::string& tag) {
    const auto dir = std::filesystem::temp_directory_path() /
                     ("kv_config_" + tag + "_" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

// Counts entries of every kind, links and pipes included, so a leftover temporary file shows
// whatever its name is.
size_t files_in(const std::filesystem::path& dir) {
    size_t n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir)) ++n;
    return n;
}

}  // namespace

TEST(StoredSettings, EveryKindRoundTripsThroughItsLine) {
    // The first path holds the separator, both quotes and a backslash, the characters that could
    // break the line format. The numbers cover infinity, a signed zero and values that need an
    // exponent.
    const std::pair<const char*, Value> cases[] = {
        {"input_dir", Value("/home/o'brien/a;b\\c \"d\"")},
        {"input_dir", Value("")},
        {"input_file_names", Value::seq({Value("a.cif"), Value("x;y.cif")})},
        {"input_file_names", Value::seq()},
        {"coordination_spheres_step", Value(1e-05)},
        {"min_solid_angle_voronoi", Value(6.123233995736766e-17)},
        {"delta_max", Value(INFINITY)},
        {"variable_tax", Value(-0.0)},
        {"automatic_output", Value(true)},
        {"show_comments", Value(false)},
        {"fit_metric", Value("csm")},
        {"point_group_notation", Value("sch")},
    };
    for (const auto& [key, value] : cases) {
        const std::string line = kv::format_settings_line(key, value);
        const auto read = kv::read_stored_setting(line);
        ASSERT_TRUE(read) << line;
        EXPECT_EQ(read->first, key);
        // Comparing texts tells -0.0 from 0.0 and a number from an integer, which comparing
        // amounts would not.
        EXPECT_EQ(kv::to_text(read->second), kv::to_text(value)) << line;
    }
    EXPECT_EQ(kv::format_settings_line("fit_metric", Value("csm")), "'fit_metric';'csm'");
}

TEST(StoredSettings, OnlyStoredKeysWithValuesOfTheirKindAreRead) {
    // The kinds are strict: True is no number, 1 is no boolean, and one item that is not a text
    // spoils a whole list. nan is refused for 'delta_max' although infinity is a valid value.
    for (const char* line : {"'delta_max';'abc'", "'delta_max';nan", "'delta_max';True",
                             "'cn_max';80", "'output_log';False", "'fit_metric';'xyz'",
                             "'automatic_output';1", "'input_file_names';['a', 2]", "'input_dir';5",
                             "no separator", "'';1", "'show_comments';"})
        EXPECT_FALSE(kv::read_stored_setting(line)) << line;

    // Integers of number settings become numbers; tuples of texts become sequences.
    EXPECT_TRUE(kv::read_stored_setting("'delta_max';50")->second.is_number());
    EXPECT_TRUE(kv::read_stored_setting("'input_file_names';('a.cif',)")->second.is_seq());
    // Blanks between the tokens and either quote are fine.
    EXPECT_EQ(kv::read_stored_setting("'fit_metric'; \"csm\" ")->second.as_text(), "csm");
}

TEST(StoredSettings, TextsWrittenWithoutEscapesStillReadWhole) {
    // Lines as files written without escapes hold them: split at the first ";" only.
    EXPECT_EQ(kv::read_stored_setting("'input_dir';'/home/o'brien/'")->second.as_text(),
              "/home/o'brien/");
    // A carriage return left from a Windows line end is dropped, while the ';' inside the text
    // stays.
    EXPECT_EQ(kv::read_stored_setting("'input_dir';'/data/a;b/'\r")->second.as_text(),
              "/data/a;b/");

    Value record = Value::map();
    // The pair goes into the record passed in, and the result tells whether the line could be
    // split at all.
    EXPECT_TRUE(kv::apply_settings_line(record, "'note';'x;y'"));
    EXPECT_EQ(record.at("note").as_text(), "x;y");
    EXPECT_FALSE(kv::apply_settings_line(record, "no separator"));
}

TEST(StoredNames, FileHostileCharactersAreRefused) {
    for (const char* bad : {"", "a:b", "a<b", "a>b", "a\"b", "a\tb", "a\x7f", "a\nb"})
        EXPECT_NE(kv::check_stored_name(bad, true), "") << bad;
    // The flag allows '>' as the first character only: "a>b" is refused above with the same flag
    // set.
    EXPECT_EQ(kv::check_stored_name(">my_square", true), "");
    EXPECT_NE(kv::check_stored_name(">my_square", false), "");
    EXPECT_NE(kv::check_stored_name("rings[n<=8]", false), "");
}

TEST(ConfigLines, LinesKeepEverythingButTheirLineBreak) {
    // Only "\n" ends a line. The "\r" stays, so readers of a line have to cope with it, as
    // read_stored_setting does. A last line without a break still counts, but an empty text has no
    // lines.
    EXPECT_EQ(kv::split_config_lines("a\n\nb\r\nc"),
              (std::vector<std::string>{"a", "", "b\r", "c"}));
    EXPECT_TRUE(kv::split_config_lines("").empty());
}

TEST(AtomicWrite, ReplacesTheFileAndKeepsItsPermissions) {
    const auto dir = make_temp_dir("write");
    const auto path = dir / "settings.cfg";
    // The unnamed stream closes at the end of the statement, so the text is on file before the
    // write under test begins.
    std::ofstream(path) << "old\n";
    ::chmod(path.c_str(), 0600);
    ASSERT_EQ(kv::write_text_file_atomically(path, "new\n"), "");
    EXPECT_EQ(*kv::read_text_file(path), "new\n");
    struct stat st {};
    ::stat(path.c_str(), &st);
    // The mask removes the file type bits. 0600 is narrower than the usual mode of a new file, so
    // a replacement that did not copy the mode would show.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_FALSE(std::filesystem::exists(dir / "settings.cfg.tmp"));
    EXPECT_EQ(files_in(dir), 1u);
    std::filesystem::remove_all(dir);
}

TEST(AtomicWrite, AFailedWriteLeavesTheOldFileWhole) {
    const auto dir = make_temp_dir("fail");
    const auto path = dir / "custom_models.cfg";
    std::ofstream(path) << "old line\n";
    // The temporary file cannot be written whole: a child process may write only 4 kB a file.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The limit is set in the child because a lowered hard limit cannot be raised again by an
    // ordinary process. With SIGXFSZ ignored, a write past the limit returns an error instead of
    // ending the child.
    if (child == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{4096, 4096};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        // 65536 bytes against a limit of 4096, so the write must break off partway. The child
        // reports through its exit code and leaves with _exit, which skips the exit handlers
        // inherited from the test program.
        const std::string error = kv::write_text_file_atomically(path, std::string(1 << 16, 'x'));
        ::_exit(error.find("custom_models.cfg") != std::string::npos ? 0 : 1);
    }
    int status = -1;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "no message naming the file";
    EXPECT_EQ(*kv::read_text_file(path), "old line\n");
    // The partly written temporary file must be gone too.
    EXPECT_EQ(files_in(dir), 1u);
    std::filesystem::remove_all(dir);
}

TEST(AtomicWrite, ALinkOrADeviceInPlaceOfTheFileIsLeftAsItIs) {
    const auto dir = make_temp_dir("link");
    std::ofstream(dir / "elsewhere.txt") << "keep\n";
    std::filesystem::create_symlink(dir / "elsewhere.txt", dir / "settings.cfg");
    ::mkfifo((dir / "blocked_models.cfg").c_str(), 0644);
    // Opening a pipe for writing waits until someone reads from it, so the refusal has to come
    // before the file is opened or the test would hang.
    for (const char* name : {"settings.cfg", "blocked_models.cfg"}) {
        const std::string error = kv::write_text_file_atomically(dir / name, "new\n");
        EXPECT_NE(error.find(name), std::string::npos) << error;
    }
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "settings.cfg"));
    EXPECT_EQ(*kv::read_text_file(dir / "elsewhere.txt"), "keep\n");
    // The link, its target and the pipe; no temporary file was left beside them.
    EXPECT_EQ(files_in(dir), 3u);
    std::filesystem::remove_all(dir);
}

TEST(AtomicWrite, AWriterKilledMidwayLeavesTheOldOrTheNewFileWhole) {
    const auto dir = make_temp_dir("kill");
    const auto path = dir / "settings.cfg";
    const std::string old_text = "'delta_max';100.0\n";
    std::ofstream(path) << old_text;
    // 32 MiB make a single write long enough for the kill to fall inside it with good chance.
    const std::string new_text(32 << 20, 'x');
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        while (true) kv::write_text_file_atomically(path, new_text);
    }
    // Where the kill falls is left to timing, so both the old and the new text are accepted below;
    // a mixture or a shorter file is not.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    // SIGKILL gives the child no chance to clean up, so a temporary file may remain and the
    // directory is not counted here.
    const std::string now = *kv::read_text_file(path);
    EXPECT_TRUE(now == old_text || now == new_text) << "file holds " << now.size() << " bytes";
    std::filesystem::remove_all(dir);
}

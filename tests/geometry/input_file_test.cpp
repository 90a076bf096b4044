// Reading whole input files against a size limit, into fresh or reused storage.
#include "geometry/input_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace kv {
namespace {

namespace fs = std::filesystem;

// The process id in the folder name keeps test runs going on at the same time out of each other's
// files.
TEST(ReadInputFile, WholeTextUpToTheLimitIntoReusedStorage) {
    const fs::path folder = fs::temp_directory_path() / ("kv_input_" + std::to_string(::getpid()));
    fs::create_directories(folder);
    struct Case {
        std::string text;
        std::uint64_t limit;
        bool read;
    };
    // The cell text is 24 bytes long, 7 for the first line and 17 for the second, newlines
    // counted. A limit of 24 accepts it and 23 does not, so the limit itself is still allowed.
    const std::vector<Case> cases{
        {"", 10, true},
        {"data_x\n_cell_length_a 5\n", 24, true},
        {"data_x\n_cell_length_a 5\n", 23, false},
        {std::string(200000, 'x'), 200000, true},
        {std::string(200001, 'x'), 200000, false},
    };
    // Storage that held a longer text before must hold only the new one.
    std::string reused(300000, '#');
    for (const Case& c : cases) {
        const std::string path = (folder / "in.cif").string();
        // The temporary stream is closed at the end of this statement, so the text is on disk
        // before the reads below.
        std::ofstream(path, std::ios::binary) << c.text;
        std::string error;
        EXPECT_EQ(read_input_file_into(path, c.limit, reused, error), c.read) << c.text.size();
        const std::optional<std::string> fresh = read_input_file(path, c.limit, error);
        EXPECT_EQ(fresh.has_value(), c.read);
        if (c.read) {
            EXPECT_EQ(reused, c.text);
            EXPECT_EQ(*fresh, c.text);
        } else {
            // Both readers write to the same string, so this sees what is left after the second
            // call.
            EXPECT_EQ(error, "is larger than " + std::to_string(c.limit) + " bytes");
        }
    }
    std::string error;
    bool missing = false;
    EXPECT_FALSE(read_input_file_into((folder / "none.cif").string(), 10, reused, error, &missing));
    EXPECT_TRUE(missing);
    // A folder exists but has no text to read. The last argument may be left out.
    EXPECT_FALSE(read_input_file_into(folder.string(), 10, reused, error));
    fs::remove_all(folder);
}

}  // namespace
}  // namespace kv

// Helpers of the batch tool tests: a temporary folder of their own, the tool run through the
// shell with its standard output and error kept apart, and small file readers.
#pragma once

#include <stdlib.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace kv_test {

namespace fs = std::filesystem;

inline const std::string STRUCTURES = std::string(KESTROVAN_FIXTURES) + "/structures/";

struct TempFolder {
    fs::path path;
    TempFolder() {
        std::string pattern = (fs::temp_directory_path() / "kestrovan_batch_XXXXXX").string();
        path = mkdtemp(pattern.data());
    }
    ~TempFolder() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    std::string operator/(const std::string& name) const { return (path / name).string(); }
};

inline std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

struct ToolRun {
    int status = -1;
    std::string out, err;
};

// Runs the tool through the shell with `arguments`; standard output and error kept apart.
inline ToolRun run_tool(const std::string& arguments, const TempFolder& folder) {
    const std::string err_path = folder / "stderr.txt";
    const std::string command =
        std::string(KESTROVAN_BATCH) + " " + arguments + " 2>'" + err_path + "'";
    ToolRun r;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return r;
    char buf[4096];
    while (size_t n = fread(buf, 1, sizeof buf, pipe)) r.out.append(buf, n);
    const int status = pclose(pipe);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.err = read_file(err_path);
    return r;
}

inline size_t count_of(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

}  // namespace kv_test

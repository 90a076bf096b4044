// Test helpers: a private folder for input files written by a test, and one reading of a file
// into a Structure with its own settings record and warnings catalogue, keeping the message of
// a failed reading.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "crystal/structure.h"
#include "record/settings.h"
#include "record/warnings.h"

namespace kv::testing {

class InputFolder {
  public:
    InputFolder() {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        path_ = std::filesystem::temp_directory_path() /
                ("kestrovan_" + std::string(info->test_suite_name()) + "_" + info->name() + "_" +
                 std::to_string(::getpid()));
        std::filesystem::create_directories(path_);
    }
    ~InputFolder() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    InputFolder(const InputFolder&) = delete;
    InputFolder& operator=(const InputFolder&) = delete;

    // The folder as input_dir: ending in "/".
    std::string dir() const { return path_.string() + "/"; }
    void write(const std::string& name, const std::string& content) const {
        std::ofstream(path_ / name, std::ios::binary) << content;
    }

  private:
    std::filesystem::path path_;
};

// Reads `file_name` from `input_dir`; records how the reading ended.
struct Reading {
    Value settings;
    Value warnings = create_warning_catalogue();
    std::string error_message = "initial";
    std::optional<Structure> structure;
    bool run_failure = false;
    bool unreadable = false;

    Reading(const std::string& input_dir, const std::string& file_name,
            Value settings_record = DICT_INPUT_DEFAULT(), size_t block_index = 0)
        : settings(std::move(settings_record)) {
        settings.set("input_dir", input_dir);
        try {
            structure = read_structure({input_dir, file_name, block_index}, settings, warnings);
        } catch (const RunFailure& failure) {
            error_message = failure.what();
            run_failure = true;
        } catch (const UnreadableFile&) {
            unreadable = true;
        }
    }
    Reading(const Reading&) = delete;
    Reading& operator=(const Reading&) = delete;

    const Value& warning_list(const char* key) const { return warnings.at(Value(key)); }
};

// Number of distinct positions of all sites of a selection after symmetry expansion.
inline size_t count_positions(const Structure& s, const SiteMap& selection) {
    size_t n = 0;
    for (const SiteEntry& site : selection)
        n += s.generate_equivalent_coordinates_in_cell(site.vec_fract).size();
    return n;
}

inline std::string lacks_columns_message(const std::string& file_name) {
    return "The input file '" + file_name +
           "' seems to lack one or more columns in its atom table. Kestrovan requires the "
           "following columns '_atom_site_label', '_atom_site_type_symbol', "
           "'_atom_site_fract_x', '_atom_site_fract_y' and '_atom_site_fract_z'.";
}

}  // namespace kv::testing

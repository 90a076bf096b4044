// What the structure benchmarks share: a CIF text written into a temporary folder of its own for
// as long as the benchmark reads it, so a benchmark times the reading and the searches on a
// generated structure of any size.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "crystal/structure.h"

namespace kv::bench {

class CifInTempFolder {
  public:
    CifInTempFolder(const std::string& tag, const std::string& text)
        : dir_(std::filesystem::temp_directory_path() /
               ("kestrovan_" + tag + "_bench_" + std::to_string(::getpid()))) {
        std::filesystem::create_directories(dir_);
        std::ofstream(dir_ / FILE_NAME) << text;
    }
    ~CifInTempFolder() {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    CifInTempFolder(const CifInTempFolder&) = delete;
    CifInTempFolder& operator=(const CifInTempFolder&) = delete;

    std::string folder() const { return dir_.string() + "/"; }
    StructureSource source() const { return {folder(), FILE_NAME}; }
    Structure read(const Value& settings, Value& warnings) const {
        return read_structure(source(), settings, warnings);
    }

  private:
    static constexpr const char* FILE_NAME = "structure.cif";
    std::filesystem::path dir_;
};

}  // namespace kv::bench

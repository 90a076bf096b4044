// libFuzzer target for the structure readers: every input is read as a CIF file (each of its
// structure blocks, at most MAX_BLOCKS) and as an XYZ file through the full Structure
// construction (syntax, operations or space group, cell, atom table, selections with wildcards
// and default radii, mixed sites), then every site is expanded by symmetry. Failures
// with a message for the user and unreadable files are expected outcomes; anything else that
// escapes, and every sanitizer report, is a finding.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "crystal/structure.h"
#include "record/settings.h"
#include "record/warnings.h"

namespace {

struct Workspace {
    std::string dir;
    kv::Value settings;
    Workspace() {
        const std::filesystem::path base = std::filesystem::exists("/dev/shm")
                                               ? "/dev/shm"
                                               : std::filesystem::temp_directory_path();
        dir = (base / ("kestrovan_fuzz_" + std::to_string(::getpid()))).string() + "/";
        std::filesystem::create_directories(dir);
        std::filesystem::create_symlink("input.cif", dir + "input.xyz");
        settings = kv::DICT_INPUT_DEFAULT();
        settings.set("input_dir", dir);
        settings.set("central_atom_criteria", kv::parse_literal("{'or': {'*tm': 2.5, 'Fe': nan}}"));
        settings.set("molecule_atom_criteria",
                     kv::parse_literal("{'or': {'*': nan}, 'not': {'*x': nan}}"));
        settings.set("custom_axis", kv::parse_literal("(1.0, 0.0, 1.0)"));
    }
    ~Workspace() {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

constexpr size_t MAX_BLOCKS = 8;

void read_and_expand(const Workspace& w, const char* file_name, size_t block) {
    kv::Value warnings = kv::create_warning_catalogue();
    try {
        const kv::Structure s = kv::read_structure({w.dir, file_name, block}, w.settings, warnings);
        size_t n_sites = 0;
        for (const kv::SiteMap* selection : {&s.dict_central, &s.dict_ligand, &s.dict_molecule})
            for (const kv::SiteEntry& site : *selection) {
                if (++n_sites > 256) return;
                for (const kv::Vec& v : s.generate_equivalent_coordinates_in_cell(site.vec_fract))
                    (void)kv::multiply_matrix(v, s.matrix_to_cart);
            }
    } catch (const kv::RunFailure& failure) {
        if (*failure.what() == '\0') __builtin_trap();
    } catch (const kv::UnreadableFile&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const Workspace workspace;
    {
        std::ofstream out(workspace.dir + "input.cif", std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    const size_t n_blocks = kv::list_structures_in_file(workspace.dir, "input.cif").size();
    for (size_t block = 0; block < n_blocks && block < MAX_BLOCKS; ++block)
        read_and_expand(workspace, "input.cif", block);
    read_and_expand(workspace, "input.xyz", 0);
    return 0;
}

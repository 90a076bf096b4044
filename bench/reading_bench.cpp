// Reading of structure files: a CIF of 10,000 atoms after expansion (2,500 sites of P2_1/c, the
// commonest space group of the field, written with standard uncertainties as databases write
// them), the same atoms in P1, and every example structure; each iteration reads the file,
// selects the atoms and expands every site by symmetry. The target is 50 ms for the 10,000
// atoms.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "bench_support.h"
#include "crystal/structure.h"
#include "record/settings.h"
#include "record/warnings.h"

namespace {

constexpr int N_ATOMS = 10'000;

// Sites at random general positions, four decimals and an uncertainty each, with the
// operations of P2_1/c (4 images a site) or of P1.
std::string large_cif(bool monoclinic) {
    const int n_sites = monoclinic ? N_ATOMS / 4 : N_ATOMS;
    const double edge = monoclinic ? 30.0 : 47.6;
    std::ostringstream out;
    out << "data_large\n_cell_length_a " << edge << "(2)\n_cell_length_b " << edge
        << "(2)\n_cell_length_c " << edge
        << "(3)\n_cell_angle_alpha 90\n_cell_angle_beta 104.25(1)\n_cell_angle_gamma 90\n"
           "loop_\n_space_group_symop_id\n_space_group_symop_operation_xyz\n1 'x, y, z'\n";
    if (monoclinic) out << "2 '-x, y+1/2, -z+1/2'\n3 '-x, -y, -z'\n4 'x, -y+1/2, z+1/2'\n";
    out << "loop_\n_atom_site_label\n_atom_site_type_symbol\n_atom_site_fract_x\n"
           "_atom_site_fract_y\n_atom_site_fract_z\n_atom_site_U_iso_or_equiv\n"
           "_atom_site_occupancy\n";
    std::mt19937 random(11);
    std::uniform_int_distribution<int> coordinate(0, 9999);
    const char* elements[] = {"C", "H", "N", "O"};
    for (int i = 0; i < n_sites; ++i) {
        out << elements[i % 4] << i + 1 << " " << elements[i % 4];
        for (int k = 0; k < 3; ++k) out << " 0." << coordinate(random) << "(" << i % 9 + 1 << ")";
        out << " 0.0213(7) 1\n";
    }
    return out.str();
}

// Reads and expands the structure; returns the number of atoms after expansion.
size_t read_and_expand(const kv::StructureSource& source, const kv::Value& settings) {
    kv::Value warnings = kv::create_warning_catalogue();
    const kv::Structure structure = kv::read_structure(source, settings, warnings);
    size_t n = 0;
    for (const kv::SiteEntry& site : structure.dict_ligand)
        n += structure.generate_equivalent_coordinates_in_cell(site.vec_fract).size();
    return n;
}

void run_reading(benchmark::State& state, const std::string& cif) {
    const kv::bench::CifInTempFolder file("reading", cif);
    kv::Value settings = kv::DICT_INPUT_DEFAULT();
    settings.set("input_dir", file.folder());
    size_t n_atoms = 0;
    for (auto _ : state) n_atoms = read_and_expand(file.source(), settings);
    state.counters["atoms"] = static_cast<double>(n_atoms);
    state.counters["MB"] = static_cast<double>(cif.size()) / 1e6;
}

void BM_ReadTenThousandAtomsP21c(benchmark::State& state) {
    run_reading(state, large_cif(true));
}
void BM_ReadTenThousandAtomsP1(benchmark::State& state) {
    run_reading(state, large_cif(false));
}

// Every example structure once per iteration.
void BM_ReadExampleStructures(benchmark::State& state) {
    const std::string dir = std::string(KESTROVAN_SOURCE_DIR) + "/tests/fixtures/structures/";
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        if (entry.path().extension() == ".cif") names.push_back(entry.path().filename());
    kv::Value settings = kv::DICT_INPUT_DEFAULT();
    settings.set("input_dir", dir);
    size_t n_atoms = 0, n_read = 0;
    for (auto _ : state) {
        n_atoms = n_read = 0;
        for (const std::string& name : names) try {
                n_atoms += read_and_expand({dir, name}, settings);
                ++n_read;
            } catch (const std::exception& failure) {
                // A file refused with its message is part of the collection; it still counts.
                benchmark::DoNotOptimize(failure.what());
            }
    }
    state.counters["files"] = static_cast<double>(names.size());
    state.counters["read"] = static_cast<double>(n_read);
    state.counters["atoms"] = static_cast<double>(n_atoms);
}

}  // namespace

BENCHMARK(BM_ReadTenThousandAtomsP21c)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadTenThousandAtomsP1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadExampleStructures)->Unit(benchmark::kMillisecond);

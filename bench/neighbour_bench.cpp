// Coordination environments of P1 supercells of rock salt (8 atoms per conventional cell, every
// atom a central atom and a ligand), from 1x1x1 up to 11x11x11 (10,648 atoms). The time per
// central atom must stay flat as the cell grows: the ligand search looks only at the sub-cells
// around each central atom.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "arrangements/coordination.h"
#include "bench_support.h"
#include "crystal/structure.h"
#include "record/settings.h"
#include "record/warnings.h"

namespace {

// Writes an n x n x n rock salt supercell as CIF text, reads it once and times
// kv::create_coordination_environments on the structure. Both benchmarks go through run_supercell
// and differ only in the literal given for use_gap_method. The counters put the time and the
// ligands found in relation to the number of central atoms, which makes cells of different size
// comparable.
constexpr double ROCK_SALT_EDGE = 5.64;

std::string rock_salt_supercell_cif(int n) {
    const double sodium[4][3] = {{0, 0, 0}, {0, 0.5, 0.5}, {0.5, 0, 0.5}, {0.5, 0.5, 0}};
    std::ostringstream out;
    out.precision(10);
    const double edge = ROCK_SALT_EDGE * n;
    out << "data_supercell\n_cell_length_a " << edge << "\n_cell_length_b " << edge
        << "\n_cell_length_c " << edge
        << "\n_cell_angle_alpha 90\n_cell_angle_beta 90\n_cell_angle_gamma 90\n"
           "loop_\n_symmetry_equiv_pos_as_xyz\n'x, y, z'\n"
           "loop_\n_atom_site_label\n_atom_site_type_symbol\n_atom_site_fract_x\n"
           "_atom_site_fract_y\n_atom_site_fract_z\n";
    int count = 0;
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
            for (int k = 0; k < n; ++k)
                for (const auto& p : sodium) {
                    // Dividing by n turns a position counted in conventional cells into a fraction
                    // of the supercell: i = 1 and p = 0.5 give 0.75 for n = 2.
                    const double x = (i + p[0]) / n, y = (j + p[1]) / n, z = (k + p[2]) / n;
                    out << "Na" << ++count << " Na " << x << " " << y << " " << z << "\n";
                    // Each chlorine sits half a conventional edge along x from its sodium, 5.64 /
                    // 2 = 2.82 away. The shared count keeps the labels unique.
                    out << "Cl" << ++count << " Cl " << (i + p[0] + 0.5) / n << " " << y << " " << z
                        << "\n";
                }
    return out.str();
}

void run_supercell(benchmark::State& state, const char* gap_method) {
    const int n = static_cast<int>(state.range(0));
    const kv::bench::CifInTempFolder file("neighbour", rock_salt_supercell_cif(n));

    kv::Value settings = kv::DICT_INPUT_DEFAULT();
    settings.set("input_dir", file.folder());
    settings.set("use_gap_method", kv::parse_literal(gap_method));
    settings.set("coordination_spheres", kv::parse_literal("(1, 2)"));
    settings.set("coordination_spheres_step", 0.1);
    kv::Value warnings = kv::create_warning_catalogue();
    kv::Structure structure = file.read(settings, warnings);

    const double n_central = static_cast<double>(structure.dict_central.size());
    size_t n_ligands = 0;
    for (auto _ : state) {
        kv::create_coordination_environments(structure, warnings);
        state.PauseTiming();
        // Reset in each iteration, so the counter describes one pass and not the sum of all.
        n_ligands = 0;
        // The first atom of the count is the central one, hence the - 1; an arrangement without
        // atoms would wrap the unsigned size. If a central atom has several arrangements, the
        // ligands of each are added.
        for (const kv::ArrangementData& a : structure.data_for_arrangements)
            n_ligands += a.atoms.size() - 1;
        structure.data_for_arrangements.clear();
        state.ResumeTiming();
    }
    state.counters["atoms"] = n_central;
    state.counters["ligands_per_atom"] = static_cast<double>(n_ligands) / n_central;
    // Inverted rate: the measured time divided by iterations and by central atoms, in seconds.
    state.counters["time_per_central_atom"] = benchmark::Counter(
        n_central, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_CoordinationDistanceWindow(benchmark::State& state) {
    run_supercell(state, "False");
}
void BM_CoordinationGapMethod(benchmark::State& state) {
    run_supercell(state, "True");
}

}  // namespace

// The sizes give 8 n^3 atoms: 8 for n = 1, 1,728 for 6, 4,096 for 8 and 10,648 for 11.
BENCHMARK(BM_CoordinationDistanceWindow)
    ->DenseRange(1, 6)
    ->Arg(8)
    ->Arg(11)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CoordinationGapMethod)->Arg(1)->Arg(3)->Arg(6)->Arg(11)->Unit(benchmark::kMillisecond);

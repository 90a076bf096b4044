// Molecules of P1 cells: a molecular crystal of linear O=C=O molecules (3 atoms, 4 A apart) and a
// framework (a primitive cubic net, every atom bonded to its six neighbours: one infinite
// cluster), from about 1,000 to about 10,000 atoms. The time per atom must stay flat: every bond
// search looks only at the 27 sub-cells around an atom.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "arrangements/molecules.h"
#include "bench_support.h"
#include "crystal/structure.h"
#include "record/settings.h"
#include "record/warnings.h"

namespace {

// Writes a cubic P1 cell as CIF text, reads it once through a temporary folder and times
// kv::create_molecules on the resulting structure. The two generators share one header and differ
// only in their atom rows, while run_molecules does the reading, the timed loop and the counters
// for both. The structure is reused by all iterations, so its list of arrangements has to be
// emptied between them.
constexpr double MOLECULE_SPACING = 4.0;
constexpr double CARBON_OXYGEN = 1.16;
constexpr double FRAMEWORK_BOND = 2.3;

// Ends with the column names of the atom loop, so the caller must append rows of label, element,
// x, y and z in that order. Ten significant digits replace the stream's default of six.
std::string p1_header(double edge) {
    std::ostringstream out;
    out.precision(10);
    out << "data_p1\n_cell_length_a " << edge << "\n_cell_length_b " << edge << "\n_cell_length_c "
        << edge
        << "\n_cell_angle_alpha 90\n_cell_angle_beta 90\n_cell_angle_gamma 90\n"
           "loop_\n_symmetry_equiv_pos_as_xyz\n'x, y, z'\n"
           "loop_\n_atom_site_label\n_atom_site_type_symbol\n_atom_site_fract_x\n"
           "_atom_site_fract_y\n_atom_site_fract_z\n";
    return out.str();
}

// n^3 molecules; the molecules at the upper x face cross the cell boundary.
std::string molecular_crystal_cif(int n) {
    const double edge = MOLECULE_SPACING * n;
    std::ostringstream out;
    out.precision(10);
    out << p1_header(edge);
    int count = 0;
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
            for (int k = 0; k < n; ++k) {
                // The molecule lies along x with its carbon at 0.9 of its slot. Facing oxygens of
                // neighbours are 4 - 2 x 1.16 = 1.68 apart, farther than the bond of 1.16.
                const double x = (i + 0.9) / n, y = (j + 0.5) / n, z = (k + 0.5) / n;
                const double dx = CARBON_OXYGEN / edge;
                out << "C" << ++count << " C " << x << " " << y << " " << z << "\n";
                out << "O" << ++count << " O " << x - dx << " " << y << " " << z << "\n";
                double xo = x + dx;
                // Only the upper oxygen can leave the cell. For n = 7 and i = 6, x = 0.9857 and dx
                // = 0.0414 give 1.0271, written as 0.0271; the lower one stays at 0.61 / n or
                // above.
                if (xo >= 1.0) xo -= 1.0;
                out << "O" << ++count << " O " << xo << " " << y << " " << z << "\n";
            }
    return out.str();
}

std::string framework_cif(int n) {
    const double edge = FRAMEWORK_BOND * n;
    std::ostringstream out;
    out.precision(10);
    out << p1_header(edge);
    int count = 0;
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
            for (int k = 0; k < n; ++k)
                out << "Si" << ++count << " Si " << double(i) / n << " " << double(j) / n << " "
                    << double(k) / n << "\n";
    return out.str();
}

void run_molecules(benchmark::State& state, const std::string& cif) {
    const kv::bench::CifInTempFolder file("molecules", cif);
    kv::Value settings = kv::DICT_INPUT_DEFAULT();
    settings.set("input_dir", file.folder());
    // One setting serves both structures. Two Si radii of 1.2 make 2.4, above the framework's bond
    // of 2.3 and below its next distance, 2.3 sqrt(2) = 3.25.
    settings.set("molecule_atom_criteria",
                 kv::parse_literal("{'or': {'C': nan, 'O': nan, 'Si': 1.2}}"));
    kv::Value warnings = kv::create_warning_catalogue();
    kv::Structure structure = file.read(settings, warnings);
    const double n_atoms = static_cast<double>(structure.dict_molecule.size());
    size_t n_molecules = 0;
    for (auto _ : state) {
        kv::create_molecules(structure, warnings);
        state.PauseTiming();
        n_molecules = structure.data_for_arrangements.size();
        // Counting and clearing stay outside the measured time, and the next iteration starts with
        // an empty list.
        structure.data_for_arrangements.clear();
        state.ResumeTiming();
    }
    state.counters["atoms"] = n_atoms;
    state.counters["molecules"] = static_cast<double>(n_molecules);
    // The rate counts the atoms once per iteration and is then inverted, giving seconds per atom:
    // 20 ms for 10,000 atoms reads as 2 microseconds.
    state.counters["time_per_atom"] = benchmark::Counter(
        n_atoms, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_MoleculesOfMolecularCrystal(benchmark::State& state) {
    run_molecules(state, molecular_crystal_cif(static_cast<int>(state.range(0))));
}
void BM_MoleculesOfFramework(benchmark::State& state) {
    run_molecules(state, framework_cif(static_cast<int>(state.range(0))));
}

}  // namespace

// 7^3 x 3 = 1,029 and 15^3 x 3 = 10,125 atoms.
BENCHMARK(BM_MoleculesOfMolecularCrystal)->Arg(7)->Arg(15)->Unit(benchmark::kMillisecond);
// 10^3 = 1,000 and 22^3 = 10,648 atoms.
BENCHMARK(BM_MoleculesOfFramework)->Arg(10)->Arg(22)->Unit(benchmark::kMillisecond);

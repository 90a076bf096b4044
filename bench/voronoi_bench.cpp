// Delaunay tetrahedralisation of random points (1k, 10k, 100k in a cube at crystal density) and
// of a perfect rock-salt supercell of 10,648 atoms (cospherical and coplanar by the thousand);
// Voronoi environments of every atom of P1 rock-salt supercells (1,000 and 10,648 atoms) and of
// P1 perovskite supercells with rounded coordinates (5,000, 10,985 and 53,240 atoms). The time
// per point and per central atom should stay nearly flat as the sets grow; scripts/compare_voro
// sets the perovskite cells beside voro++.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "arrangements/coordination.h"
#include "bench_support.h"
#include "crystal/structure.h"
#include "hull_voronoi/delaunay.h"
#include "record/settings.h"
#include "record/warnings.h"

namespace {

constexpr double ROCK_SALT_EDGE = 5.64;
constexpr double ATOMS_PER_CUBIC_ANGSTROM = 0.08;
// The fixed seed gives every run the same points, so separate runs time the same work.
constexpr unsigned SEED = 20261215;

// Makes fresh atoms on each call, in the order of the positions. The points belong to no cell, so
// vec_fract just repeats the Cartesian position.
std::vector<kv::AtomPtr> atoms_at(const std::vector<kv::Vec>& positions) {
    std::vector<kv::AtomPtr> atoms;
    atoms.reserve(positions.size());
    for (const kv::Vec& p : positions) {
        auto a = std::make_shared<kv::Atom>();
        a->vec_cart = p;
        a->vec_fract = p;
        atoms.push_back(std::move(a));
    }
    return atoms;
}

// The cube grows with n to hold the density: 10,000 points / 0.08 is 125,000 cubic Angstrom, an
// edge of 50. In a cube of fixed size the spacing of the points would shrink as n grows.
std::vector<kv::Vec> random_points(size_t n) {
    std::mt19937_64 rng(SEED);
    const double edge = std::cbrt(static_cast<double>(n) / ATOMS_PER_CUBIC_ANGSTROM);
    std::uniform_real_distribution<double> u(0.0, edge);
    std::vector<kv::Vec> points(n);
    for (kv::Vec& p : points) p = {u(rng), u(rng), u(rng)};
    return points;
}

// The Na and Cl positions of an n x n x n block of conventional rock-salt cells.
std::vector<kv::Vec> rock_salt_points(int n) {
    // Four sodium positions, each paired below with a chlorine half an edge further along x. That
    // makes 8 atoms per cell, so n = 11 gives 8 x 1,331 = 10,648.
    const double sodium[4][3] = {{0, 0, 0}, {0, 0.5, 0.5}, {0.5, 0, 0.5}, {0.5, 0.5, 0}};
    std::vector<kv::Vec> points;
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
            for (int k = 0; k < n; ++k)
                for (const auto& p : sodium) {
                    points.push_back({(i + p[0]) * ROCK_SALT_EDGE, (j + p[1]) * ROCK_SALT_EDGE,
                                      (k + p[2]) * ROCK_SALT_EDGE});
                    // Where p[0] is 0.5 the chlorine lands on the far face of its cell. In the
                    // last cell that is the face of the whole block, but no chlorine stands at x =
                    // 0, so repeating the block periodically doubles no atom.
                    points.push_back({(i + p[0] + 0.5) * ROCK_SALT_EDGE,
                                      (j + p[1]) * ROCK_SALT_EDGE, (k + p[2]) * ROCK_SALT_EDGE});
                }
    return points;
}

// Building the atoms is left out of the timing, and each iteration gets new ones so that nothing a
// construction leaves on them reaches the next. The timed part covers the construction, the
// listing of the tetrahedra and the destruction of diagram and atoms at the end of the loop body.
void run_delaunay(benchmark::State& state, const std::vector<kv::Vec>& points) {
    size_t n_tetrahedra = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<kv::AtomPtr> atoms = atoms_at(points);
        state.ResumeTiming();
        const kv::VoronoiDiagram diagram(atoms);
        n_tetrahedra = diagram.get_live_tetrahedra().size();
    }
    state.counters["points"] = static_cast<double>(points.size());
    state.counters["tetrahedra"] = static_cast<double>(n_tetrahedra);
    // The rate flag multiplies by the iterations and divides by the time, and kInvert turns the
    // result into seconds per point: 10,000 points in 50 ms per iteration show as 5e-6.
    state.counters["time_per_point"] = benchmark::Counter(
        static_cast<double>(points.size()),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_DelaunayRandomPoints(benchmark::State& state) {
    run_delaunay(state, random_points(static_cast<size_t>(state.range(0))));
}

void BM_DelaunayRockSaltBlock(benchmark::State& state) {
    run_delaunay(state, rock_salt_points(static_cast<int>(state.range(0))));
}

std::string rock_salt_supercell_cif(int n) {
    std::ostringstream out;
    // Seventeen significant digits carry a double through text and back unchanged, so the file
    // adds no rounding of its own to the coordinates.
    out.precision(17);
    const double edge = ROCK_SALT_EDGE * n;
    out << "data_supercell\n_cell_length_a " << edge << "\n_cell_length_b " << edge
        << "\n_cell_length_c " << edge
        << "\n_cell_angle_alpha 90\n_cell_angle_beta 90\n_cell_angle_gamma 90\n"
           "loop_\n_symmetry_equiv_pos_as_xyz\n'x, y, z'\n"
           "loop_\n_atom_site_label\n_atom_site_type_symbol\n_atom_site_fract_x\n"
           "_atom_site_fract_y\n_atom_site_fract_z\n";
    int count = 0;
    // rock_salt_points lists sodium and chlorine in turn, so odd counts are Na. Dividing by the
    // supercell edge gives fractions of the whole block: for n = 5 a sodium at 2.82 is written as
    // 0.1.
    for (const kv::Vec& p : rock_salt_points(n)) {
        ++count;
        out << "A" << count << " " << (count % 2 ? "Na" : "Cl") << " " << p[0] / edge << " "
            << p[1] / edge << " " << p[2] / edge << "\n";
    }
    return out.str();
}

// A P1 block of n x n x n cubic perovskite cells, fractional coordinates written to ten digits
// as a supercell tool writes them (a hair off the common spheres and planes).
std::string perovskite_supercell_cif(int n) {
    constexpr double edge = 3.905;
    const double sites[5][3] = {
        {0, 0, 0}, {0.5, 0.5, 0.5}, {0.5, 0.5, 0}, {0.5, 0, 0.5}, {0, 0.5, 0.5}};
    const char* elements[5] = {"Sr", "Ti", "O", "O", "O"};
    std::ostringstream out;
    out << "data_perovskite\n_cell_length_a " << edge * n << "\n_cell_length_b " << edge * n
        << "\n_cell_length_c " << edge * n
        << "\n_cell_angle_alpha 90\n_cell_angle_beta 90\n_cell_angle_gamma 90\n"
           "loop_\n_symmetry_equiv_pos_as_xyz\n'x, y, z'\n"
           "loop_\n_atom_site_label\n_atom_site_type_symbol\n_atom_site_fract_x\n"
           "_atom_site_fract_y\n_atom_site_fract_z\n";
    // Set after the cell lengths, which are written with the stream's default precision. The ten
    // digits are significant digits, so 0.5 / 13 becomes 0.03846153846; for n = 10 the coordinates
    // are multiples of 0.05 and lose nothing.
    out.precision(10);
    int count = 0;
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
            for (int k = 0; k < n; ++k)
                for (int s = 0; s < 5; ++s)
                    out << elements[s] << ++count << " " << elements[s] << " "
                        << (i + sites[s][0]) / n << " " << (j + sites[s][1]) / n << " "
                        << (k + sites[s][2]) / n << "\n";
    return out.str();
}

// The structure is read once, outside the timing, and its environments are built anew in each
// iteration.
void run_voronoi_environments(benchmark::State& state, const std::string& cif) {
    const kv::bench::CifInTempFolder file("voronoi", cif);
    kv::Value settings = kv::DICT_INPUT_DEFAULT();
    settings.set("input_dir", file.folder());
    // This flag makes create_coordination_environments hand over to the Voronoi method and return
    // before its distance search.
    settings.set("use_voronoi_method", true);
    kv::Value warnings = kv::create_warning_catalogue();
    kv::Structure structure = file.read(settings, warnings);

    const double n_central = static_cast<double>(structure.dict_central.size());
    for (auto _ : state) {
        kv::create_coordination_environments(structure, warnings, 60);
        state.PauseTiming();
        // One environment is expected per central atom. The list is emptied below with the clock
        // stopped, so this count starts from zero in the next iteration too.
        if (structure.data_for_arrangements.size() != structure.dict_central.size()) {
            state.SkipWithError("the Voronoi step failed (warning voronoi)");
            break;
        }
        structure.data_for_arrangements.clear();
        state.ResumeTiming();
    }
    state.counters["atoms"] = n_central;
    state.counters["time_per_central_atom"] = benchmark::Counter(
        n_central, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_VoronoiEnvironmentsP1Cell(benchmark::State& state) {
    run_voronoi_environments(state, rock_salt_supercell_cif(static_cast<int>(state.range(0))));
}

void BM_VoronoiEnvironmentsPerovskiteCell(benchmark::State& state) {
    run_voronoi_environments(state, perovskite_supercell_cif(static_cast<int>(state.range(0))));
}

}  // namespace

BENCHMARK(BM_DelaunayRandomPoints)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DelaunayRockSaltBlock)->Arg(11)->Unit(benchmark::kMillisecond);  // 10,648 atoms
BENCHMARK(BM_VoronoiEnvironmentsP1Cell)
    ->Arg(5)   // 1,000 atoms
    ->Arg(11)  // 10,648 atoms
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VoronoiEnvironmentsPerovskiteCell)
    ->Arg(10)  // 5,000 atoms
    ->Arg(13)  // 10,985 atoms
    ->Arg(22)  // 53,240 atoms
    ->Unit(benchmark::kMillisecond);

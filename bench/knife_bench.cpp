// The topological knife with every built-in carving scheme on C60 (60 atoms, 90 bonds) and on a
// sodalite-type framework given as its copies over 3 x 3 x 3 cells (324 atoms), and with a hostile
// scheme (rings of 60 atoms, found by pairs of paths of 31 atoms) that must stop at the operation
// budget. A scheme that overloads the knife counts as done.
#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "topology/carving.h"

namespace {

// Builds two sets of atoms in code, without a structure file, and times kv::carve on them. Both
// generators make their atoms through one helper, and each benchmark function pairs a set with its
// cell data and a parsed scheme before handing them to run_scheme, which holds the only timed
// loop. Atoms and scheme are therefore ready before timing starts. The benchmarks of built-in
// schemes take their argument as a position in the scheme table.
constexpr double C60_BOND = 1.42;
constexpr double CUBE_EDGE = 1000.0;
constexpr double FRAMEWORK_BOND = 3.1;

kv::AtomPtr make_atom(long index, const std::string& name, const kv::Vec& cart,
                      const kv::Vec& fract, double radius, kv::TranslationVec t = {0, 0, 0}) {
    return std::make_shared<kv::Atom>(kv::Atom{index, name, "C", cart, fract, radius, 0, t});
}

// Even permutations of (0, 1, 3 phi), (1, 2 + phi, 2 phi), (phi, 2, phi^3) with all signs.
std::vector<kv::AtomPtr> c60() {
    const double phi = (1.0 + std::sqrt(5.0)) / 2.0;
    const std::array<kv::Vec, 3> seeds{
        {{0, 1, 3 * phi}, {1, 2 + phi, 2 * phi}, {phi, 2, phi * phi * phi}}};
    std::set<std::array<long long, 3>> seen;
    std::vector<kv::AtomPtr> atoms;
    for (const kv::Vec& seed : seeds)
        for (int signs = 0; signs < 8; ++signs)
            for (int shift = 0; shift < 3; ++shift) {
                kv::Vec p;
                // The sign bit belongs to the seed's component, not to the axis, and the cyclic
                // shift yields only even permutations. With shift 1 and signs 2, (0, 1, 3 phi)
                // becomes (-1, 3 phi, 0).
                for (int c = 0; c < 3; ++c)
                    p[c] = seed[(c + shift) % 3] * ((signs >> ((c + shift) % 3)) & 1 ? -1.0 : 1.0);
                // A zero component gives the same point under both signs, and rounding turns 0 and
                // -0 into one key. The first seed thus leaves 4 x 3 = 12 points and the other two
                // 8 x 3 = 24 each: 60 atoms.
                const std::array<long long, 3> key{
                    std::llround(p[0] * 1e6), std::llround(p[1] * 1e6), std::llround(p[2] * 1e6)};
                if (!seen.insert(key).second) continue;
                // The seeds describe a cage with edges of length 2, hence the division by 2.
                const kv::Vec cart = kv::add_vec(kv::scale(p, C60_BOND / 2.0), {500, 500, 500});
                // Two radii of 0.88 add up to 1.76, between the bond of 1.42 and the next
                // distance, 1.42 phi = 2.30 across a pentagon.
                atoms.push_back(make_atom(static_cast<long>(atoms.size()),
                                          "C" + std::to_string(atoms.size() + 1), cart,
                                          kv::scale(cart, 1.0 / CUBE_EDGE), 0.88));
            }
    return atoms;
}

// T atoms at every permutation of (0, 1/4 or 3/4, 1/2) of a cubic cell, copied over cells -1..1.
std::vector<kv::AtomPtr> sodalite_network() {
    // Neighbouring sites such as (0, 1/4, 1/2) and (1/4, 0, 1/2) lie a sqrt(2) / 4 apart, so a
    // bond of 3.1 needs a = 8.77.
    const double a = FRAMEWORK_BOND * 4.0 / std::sqrt(2.0);
    std::vector<kv::Vec> sites;
    const int axes[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
    for (const auto& axis : axes)
        for (double q : {0.25, 0.75}) {
            kv::Vec f{};
            f[axis[1]] = q;
            f[axis[2]] = 0.5;
            sites.push_back(f);
        }
    std::vector<kv::AtomPtr> atoms;
    for (int x = -1; x <= 1; ++x)
        for (int y = -1; y <= 1; ++y)
            for (int z = -1; z <= 1; ++z)
                for (size_t s = 0; s < sites.size(); ++s) {
                    // The names Si1 to Si12 repeat in every copy; the index, 0 to 323, and the
                    // translation tell the copies apart.
                    const kv::Vec f = kv::add_vec(sites[s], {double(x), double(y), double(z)});
                    atoms.push_back(make_atom(static_cast<long>(atoms.size()),
                                              "Si" + std::to_string(s + 1), kv::scale(f, a), f, 1.6,
                                              {x, y, z}));
                }
    return atoms;
}

void run_scheme(benchmark::State& state, const std::vector<kv::AtomPtr>& atoms,
                std::array<int, 3> extensions, double smallest_cell_size, int n_subcells,
                const kv::CarvingScheme& scheme) {
    // Keeps the count of the last iteration that finished, so a scheme that overloads every time
    // reports 0 sections and overload 1.
    size_t n_sections = 0;
    bool overloaded = false;
    for (auto _ : state) {
        try {
            n_sections =
                kv::carve(atoms, extensions, scheme, smallest_cell_size, n_subcells).size();
        } catch (const kv::TopologyOverload&) {
            overloaded = true;
        }
    }
    state.counters["sections"] = static_cast<double>(n_sections);
    state.counters["overload"] = overloaded ? 1.0 : 0.0;
}

// The benchmark's argument is a position in the table and must exist there; the callers show the
// scheme's name as the label.
const std::pair<std::string, kv::Value>& builtin(benchmark::State& state) {
    return kv::DICT_CARVING_INSTRUCTIONS()[static_cast<size_t>(state.range(0))];
}

void BM_KnifeOnC60(benchmark::State& state) {
    const auto& [name, record] = builtin(state);
    state.SetLabel(name);
    run_scheme(state, c60(), {0, 0, 0}, CUBE_EDGE, 256, kv::read_carving_scheme(record));
}

void BM_KnifeOnSodaliteFramework(benchmark::State& state) {
    const auto& [name, record] = builtin(state);
    state.SetLabel(name);
    // Must equal the edge in sodalite_network, which scaled the positions by it; the extensions of
    // 1 match its cells -1..1.
    const double a = FRAMEWORK_BOND * 4.0 / std::sqrt(2.0);
    run_scheme(state, sodalite_network(), {1, 1, 1}, a, 2, kv::read_carving_scheme(record));
}

void BM_KnifeHostileScheme(benchmark::State& state) {
    run_scheme(state, c60(), {0, 0, 0}, CUBE_EDGE, 256,
               kv::read_carving_scheme(kv::parse_literal(
                   "{'strategy': 'cages', 'n_min': 3, 'n_max': 60, 'connectivities': (3,), "
                   "'ring_sizes': (5, 6, 60), 'ring_connections': (2, -20)}")));
}

}  // namespace

// Both ends count, so this runs 56 schemes; a change in the table's length needs new ranges here
// and below.
BENCHMARK(BM_KnifeOnC60)->DenseRange(0, 55)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KnifeOnSodaliteFramework)->DenseRange(0, 55)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KnifeHostileScheme)->Unit(benchmark::kMillisecond);

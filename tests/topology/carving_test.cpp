/*
 * Builds small molecules from coordinates, carves them by a scheme and compares the sections with
 * shapes known from geometry. The helpers place points around the origin, shift them to the middle
 * of a large cube and wrap them as atoms whose radii decide which of them are bonded. networks_of
 * stops halfway, at bonds and rings, for counts that sections no longer show because copies of one
 * shape are merged. The later tests drive the search into its limits and its stop flag, where the
 * exception type tells an overload from a stop.
 */
#include "topology/carving.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <csignal>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../crystal/reading.h"
#include "arrangements/molecules.h"

namespace kv {
namespace {

const std::string FIXTURES = std::string(KESTROVAN_FIXTURES) + "/";
// Positions as an XYZ file places them: a 1000 A cube.
constexpr double CUBE_EDGE = 1000.0;

struct Placed {
    std::string element;
    Vec position;
};

// Indices start at 0 but names at 1, so the second carbon is C2 with index 1. The default radius
// gives two carbons a reach of 0.88 + 0.88 = 1.76, and the coordinates below are chosen around it:
// bonded pairs lie closer, all others farther apart. Hydrogen keeps 0.45 whatever radius is
// passed.
std::vector<AtomPtr> make_atoms(const std::vector<Placed>& placed, double radius = 0.88) {
    std::vector<AtomPtr> atoms;
    for (size_t i = 0; i < placed.size(); ++i) {
        const Vec& p = placed[i].position;
        const double r = placed[i].element == "H" ? 0.45 : radius;
        atoms.push_back(std::make_shared<Atom>(Atom{static_cast<long>(i),
                                                    placed[i].element + std::to_string(i + 1),
                                                    placed[i].element,
                                                    p,
                                                    scale(p, 1.0 / CUBE_EDGE),
                                                    r,
                                                    0,
                                                    {0, 0, 0}}));
    }
    return atoms;
}

std::vector<Placed> carbons(const std::vector<Vec>& positions) {
    std::vector<Placed> placed;
    for (const Vec& p : positions) placed.push_back({"C", p});
    return placed;
}

// Skips the two header lines of an XYZ file and reads until a row no longer parses. The element is
// read only to get past it, so callers choose it themselves, here with carbons(). A file that
// can't be opened gives an empty list.
std::vector<Vec> read_xyz_positions(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    std::getline(in, line);
    std::vector<Vec> positions;
    std::string name;
    Vec p;
    while (in >> name >> p[0] >> p[1] >> p[2]) positions.push_back(p);
    return positions;
}

// Ring of n atoms of radius r around `centre` in the xy plane, starting at angle `phase`.
std::vector<Vec> polygon(int n, double r, Vec centre, double phase = 0.0) {
    std::vector<Vec> vs;
    for (int k = 0; k < n; ++k) {
        // For n = 6 the side equals r, so r = 1.4 gives bonds of 1.4. For n = 3 the side is r
        // times the root of 3, so 0.9 gives 1.56.
        const double a = phase + 2.0 * PI * k / n;
        vs.push_back(add_vec(centre, Vec{r * std::cos(a), r * std::sin(a), 0.0}));
    }
    return vs;
}

// Moves a point to the middle of the cube, so that shapes drawn around the origin get no negative
// coordinates and stay far from the cube's faces.
Vec offset(Vec v) {
    return add_vec(v, Vec{500.0, 500.0, 500.0});
}

std::vector<Vec> shifted(std::vector<Vec> vs) {
    for (Vec& v : vs) v = offset(v);
    return vs;
}

CarvingScheme scheme_named(const std::string& name) {
    const Value* record = find_carving_scheme(DICT_CARVING_INSTRUCTIONS(), name);
    EXPECT_NE(record, nullptr) << name;
    return read_carving_scheme(*record, name);
}

CarvingScheme scheme_from(const char* literal) {
    return read_carving_scheme(parse_literal(literal));
}

Sections carve_molecule(const std::vector<AtomPtr>& atoms, const CarvingScheme& scheme) {
    return carve(atoms, {0, 0, 0}, scheme, CUBE_EDGE, 1);
}

// The bond network of a molecule, pruned for the scheme, and its rings.
struct Networks {
    BondNetwork bonds;
    RingSet rings;
};

// Repeats the first steps of a carving so that tests can look at what lies between atoms and
// sections. The strategies are completed before the ring search uses the scheme, and atoms with
// fewer than two neighbours are removed first, since they can't be part of a ring.
Networks networks_of(const std::vector<AtomPtr>& atoms, const CarvingScheme& given) {
    KnifeBudget budget;
    const CarvingScheme scheme = complete_strategies(given);
    BondNetwork net = remove_low_connectivity(
        connect_atom_network(atoms, {0, 0, 0}, CUBE_EDGE, 1, budget), 2, budget);
    RingSet rings = construct_rings(net, scheme, budget);
    return {std::move(net), std::move(rings)};
}

// Histogram of ring size to number of rings, for example {6: 2} for naphthalene.
std::map<size_t, int> ring_sizes(const RingSet& rings) {
    std::map<size_t, int> sizes;
    for (const Ring& r : rings.rings) ++sizes[r.atoms.size()];
    return sizes;
}

std::vector<Vec> naphthalene() {
    // cx = 1.4 * 0.866 = 1.21 is the distance from a hexagon's centre to its side, so both
    // hexagons, turned by 30 degrees, have one side on x = 0. The second adds only its atoms with
    // x > 0.01, which leaves out the two shared ones despite rounding: 6 + 4 = 10 atoms.
    const double r = 1.4, cx = r * std::sqrt(3.0) / 2.0;
    std::vector<Vec> vs = polygon(6, r, {-cx, 0, 0}, PI / 6);
    for (const Vec& v : polygon(6, r, {cx, 0, 0}, PI / 6))
        if (v[0] > 0.01) vs.push_back(v);
    return shifted(vs);
}

std::vector<Vec> biphenyl() {
    // The hexagons point at each other with a corner. Their centres lie at 2.14 from the origin,
    // the facing corners at 2.14 - 1.4 = 0.74, and the bond between the rings is 1.48 long.
    const double r = 1.4, half = 0.74 + r;
    std::vector<Vec> vs = polygon(6, r, {-half, 0, 0});
    for (const Vec& v : polygon(6, r, {half, 0, 0})) vs.push_back(v);
    return shifted(vs);
}

std::vector<Vec> cube(double edge) {
    std::vector<Vec> vs;
    // The three bits of i choose the signs of x, y and z. For i = 5 they are +, -, +.
    for (int i = 0; i < 8; ++i)
        vs.push_back(offset({edge * (i & 1 ? 0.5 : -0.5), edge * (i & 2 ? 0.5 : -0.5),
                             edge * (i & 4 ? 0.5 : -0.5)}));
    return vs;
}

// Neighbouring corners are r times the root of 2 apart and opposite ones 2r. With r = 1.1 that is
// 1.56, within bonding reach, and 2.2, beyond it.
std::vector<Vec> octahedron(double r) {
    return shifted({{r, 0, 0}, {-r, 0, 0}, {0, r, 0}, {0, -r, 0}, {0, 0, r}, {0, 0, -r}});
}

std::vector<Vec> tetrahedron(double edge) {
    // The corners are alternate corners of a cube with side 2s, whose face diagonal is 2s times
    // the root of 2, which equals edge.
    const double s = edge / (2.0 * std::sqrt(2.0));
    return shifted({{s, s, s}, {s, -s, -s}, {-s, s, -s}, {-s, -s, s}});
}

std::vector<Vec> cuboctahedron(double edge) {
    // Neighbours such as (s, s, 0) and (s, 0, s) are s times the root of 2 apart, which equals
    // edge. Four sign pairs in three planes give the 12 corners.
    const double s = edge / std::sqrt(2.0);
    std::vector<Vec> vs;
    for (int a : {-1, 1})
        for (int b : {-1, 1}) {
            vs.push_back(offset({a * s, b * s, 0}));
            vs.push_back(offset({a * s, 0, b * s}));
            vs.push_back(offset({0, a * s, b * s}));
        }
    return vs;
}

std::vector<Vec> adamantane() {
    // The first four positions are the atoms with three carbon neighbours, the last six those with
    // two. From (s, s, s) to (2s, 0, 0) each coordinate changes by s, so the bond is s times the
    // root of 3 = 1.54.
    const double s = 1.54 / std::sqrt(3.0);
    return shifted({{s, s, s},
                    {s, -s, -s},
                    {-s, s, -s},
                    {-s, -s, s},
                    {2 * s, 0, 0},
                    {-2 * s, 0, 0},
                    {0, 2 * s, 0},
                    {0, -2 * s, 0},
                    {0, 0, 2 * s},
                    {0, 0, -2 * s}});
}

// Carbon comes first and the hydrogens last, so dropping the last entry removes a hydrogen. The
// hydrogens are 1.78 apart and bond only to the carbon.
std::vector<Placed> methane() {
    const double s = 1.09 / std::sqrt(3.0);
    return {{"C", offset({0, 0, 0})},
            {"H", offset({s, s, s})},
            {"H", offset({s, -s, -s})},
            {"H", offset({-s, s, -s})},
            {"H", offset({-s, -s, s})}};
}

TEST(Knife, RingsOfC60AgainstChordlessCycles) {
    std::ifstream in(FIXTURES + "molecules/c60_cycles.json");
    const nlohmann::json cycles = nlohmann::json::parse(in);
    const auto atoms = make_atoms(carbons(read_xyz_positions(FIXTURES + "structures/c60.xyz")));
    const CarvingScheme scheme = scheme_named("rings[n<=8]");
    const Networks networks = networks_of(atoms, scheme);
    size_t bonds = 0;
    for (int i = 0; i < 60; ++i) bonds += networks.bonds.bonds[i].size();
    // Each bond is listed at both of its atoms, hence the halving.
    EXPECT_EQ(bonds / 2, cycles["n_bonds"].get<size_t>());
    std::map<size_t, int> expected;
    // JSON object keys are strings, so the ring size has to be converted before the maps can be
    // compared.
    for (const auto& [size, count] : cycles["chordless_cycles_by_size"].items())
        expected[std::stoul(size)] = count.get<int>();
    EXPECT_EQ(ring_sizes(networks.rings), expected);
    // Copies of one ring shape give one section: one pentagon and one hexagon.
    const Sections sections = carve_molecule(atoms, scheme);
    ASSERT_EQ(sections.size(), 2u);
    // Checks 5 + 6 as a sum, so the order of the two sections doesn't matter.
    EXPECT_EQ(sections[0].size() + sections[1].size(), 11u);
}

TEST(Knife, DisplacedC60GivesEveryRingAndFullereneCage) {
    const auto displaced =
        make_atoms(carbons(read_xyz_positions(FIXTURES + "structures/c60_displaced.xyz")));
    // Displacement makes the rings differ in shape, so none are merged: 12 pentagons and 20
    // hexagons give 32 sections, against two for the ideal molecule.
    EXPECT_EQ(carve_molecule(displaced, scheme_named("rings[n<=8]")).size(), 32u);
    const auto ideal = make_atoms(carbons(read_xyz_positions(FIXTURES + "structures/c60.xyz")));
    const auto cages = carve_molecule(ideal, scheme_named("fullerenes"));
    ASSERT_EQ(cages.size(), 1u);
    EXPECT_EQ(cages[0].size(), 60u);
}

TEST(Knife, NaphthaleneHasTwoSixRingsAndNoTenRing) {
    const auto atoms = make_atoms(carbons(naphthalene()));
    const CarvingScheme scheme = scheme_from("{'strategy': 'rings', 'ring_sizes': (6, 10)}");
    // The outline of the ten atoms is a closed path too, but the shared bond cuts across it, so it
    // isn't counted as a ring although size 10 is asked for.
    EXPECT_EQ(ring_sizes(networks_of(atoms, scheme).rings), (std::map<size_t, int>{{6, 2}}));
    // Both six-membered rings have the same shape and give one section.
    EXPECT_EQ(carve_molecule(atoms, scheme).size(), 1u);
}

TEST(Knife, BenzeneHydrogensArePruned) {
    std::vector<Placed> benzene = carbons(shifted(polygon(6, 1.4, {0, 0, 0})));
    // The hydrogens sit at the same angles as the carbons, 2.49 - 1.4 = 1.09 further out. Each has
    // one neighbour, so pruning removes it before rings are sought.
    for (const Vec& h : shifted(polygon(6, 2.49, {0, 0, 0}))) benzene.push_back({"H", h});
    const auto sections = carve_molecule(make_atoms(benzene), scheme_named("6-membered_rings"));
    ASSERT_EQ(sections.size(), 1u);
    EXPECT_EQ(sections[0].size(), 6u);
    for (const AtomPtr& a : sections[0]) EXPECT_EQ(a->element, "C");
}

// In the cases below section_size equals the number of atoms given, so the one section must take
// in the whole molecule.
struct ShapeCase {
    const char* scheme;
    std::vector<Placed> atoms;
    size_t section_size;
};

TEST(Knife, StrategiesCarveTheirShapes) {
    // In the trigonal bipyramid the three equatorial atoms are 1.73 apart, just within the reach
    // of 1.76, and 1.56 from the two tips. The tips are 2.4 apart and stay unbonded. Changing the
    // default radius or these coordinates can break such bonds.
    const std::vector<ShapeCase> cases{
        {"tetrahedra", carbons(tetrahedron(1.5)), 4},
        {"octahedra", carbons(octahedron(1.1)), 6},
        {"cubes", carbons(cube(1.57)), 8},
        {"cuboctahedra", carbons(cuboctahedron(1.5)), 12},
        {"biphenyl_skeletons", carbons(biphenyl()), 12},
        {"naphthalene_skeletons", carbons(naphthalene()), 10},
        {"methane_units", methane(), 5},
        {"trigonal_bipyramids",
         carbons(shifted(
             {{0, 0, 1.2}, {0, 0, -1.2}, {1.0, 0, 0}, {-0.5, 0.866, 0}, {-0.5, -0.866, 0}})),
         5},
    };
    for (const ShapeCase& c : cases) {
        const auto sections = carve_molecule(make_atoms(c.atoms), scheme_named(c.scheme));
        ASSERT_EQ(sections.size(), 1u) << c.scheme;
        EXPECT_EQ(sections[0].size(), c.section_size) << c.scheme;
    }
}

TEST(Knife, AdamantaneCageNeedsRingsSharingThreeAtoms) {
    // The four chair rings of adamantane share three atoms pairwise, so the built-in scheme, whose
    // cages join rings sharing two atoms, finds no cage; joining rings that share three does.
    const auto atoms = make_atoms(carbons(adamantane()));
    EXPECT_TRUE(carve_molecule(atoms, scheme_named("adamantane_cages")).empty());
    Value record = *find_carving_scheme(DICT_CARVING_INSTRUCTIONS(), "adamantane_cages");
    // Only the ring connections change, the rest of the built-in record stays as it is, so the
    // different result comes from this key alone.
    record.set("ring_connections", parse_literal("(3,)"));
    const auto sections = carve_molecule(atoms, read_carving_scheme(record));
    ASSERT_EQ(sections.size(), 1u);
    EXPECT_EQ(sections[0].size(), 10u);
}

TEST(Knife, BiphenylSkeletonConnectivities) {
    const auto sections =
        carve_molecule(make_atoms(carbons(biphenyl())), scheme_named("biphenyl_skeletons"));
    ASSERT_EQ(sections.size(), 1u);
    std::map<int, int> by_neighbours;
    for (const AtomPtr& a : sections[0]) {
        int n = 0;
        // Counts each atom's neighbours within the section, again with twice the default radius as
        // the limit. The ten atoms with two neighbours are plain ring members, and the two with
        // three carry the bond between the rings.
        for (const AtomPtr& b : sections[0])
            n += a != b && get_distance(a->vec_cart, b->vec_cart) <= 1.76;
        ++by_neighbours[n];
    }
    EXPECT_EQ(by_neighbours, (std::map<int, int>{{2, 10}, {3, 2}}));
}

// The triangle's sides are 1.56, so each atom is bonded to the other two.
TEST(Knife, RingsLargerThanTheMoleculeGiveNothing) {
    // A triangle survives pruning but holds no ring of five or six, whatever joins the rings.
    const auto triangle = make_atoms(carbons(shifted(polygon(3, 0.9, {0, 0, 0}))));
    for (const char* name : {"porphyrin_skeletons", "biphenyl_skeletons", "naphthalene_skeletons",
                             "fullerenes", "hexagonal_prisms", "6-membered_rings"})
        EXPECT_TRUE(carve_molecule(triangle, scheme_named(name)).empty()) << name;
}

TEST(Knife, DendritesNeedExactConnectivities) {
    // Methane with one hydrogen missing is no methane unit.
    std::vector<Placed> three = methane();
    // Leaves the carbon with three neighbours, one fewer than in a whole methane unit.
    three.pop_back();
    EXPECT_TRUE(carve_molecule(make_atoms(three), scheme_named("methane_units")).empty());
}

TEST(Knife, BondLimitAndBudgetOverload) {
    // 29 neighbours around one atom overload the knife; 28 do not.
    for (int n : {28, 29}) {
        std::vector<Placed> star{{"C", offset({0, 0, 0})}};
        for (int k = 0; k < n; ++k) {
            // Spreads n points over a unit sphere at evenly spaced heights. For n = 28 z runs from
            // -27/28 to 27/28, so it never reaches a pole and the root stays real. Scaled by 3,
            // each point is exactly 3.0 from the centre.
            const double z = -1.0 + (2.0 * k + 1.0) / n, rho = std::sqrt(1.0 - z * z);
            const double a = k * 2.399963;
            star.push_back(
                {"C", offset({3.0 * rho * std::cos(a), 3.0 * rho * std::sin(a), 3.0 * z})});
        }
        // A radius of 1.6 gives a reach of 3.2, which covers the distance of 3.0 to the centre.
        // With the default radius the star would have no bonds to its centre and the limit would
        // not be tested.
        const auto atoms = make_atoms(star, 1.6);
        const CarvingScheme scheme = scheme_named("3-membered_rings");
        if (n == 28)
            EXPECT_NO_THROW(carve_molecule(atoms, scheme));
        else
            EXPECT_THROW(carve_molecule(atoms, scheme), TopologyOverload);
    }
    // Rings of 60 atoms in C60 would take a two-path search over paths of 31 atoms.
    const auto c60 = make_atoms(carbons(read_xyz_positions(FIXTURES + "structures/c60.xyz")));
    // Two paths of 31 atoms that share both ends close a ring of 31 + 31 - 2 = 60 atoms. Sizes 5
    // and 6 alone are no problem, as the fullerene test shows, so size 60 is what causes the
    // overload.
    EXPECT_THROW(
        carve_molecule(c60, scheme_from("{'strategy': 'cages', 'n_min': 3, 'n_max': 60, "
                                        "'connectivities': (3,), 'ring_sizes': (5, 6, 60)}")),
        TopologyOverload);
}

// Settings that select the carbon atoms as molecules and carve them by `instructions`.
Value carbon_molecules(const char* instructions) {
    // Starts from the defaults and replaces just two entries. The instructions must be a list
    // literal, which may hold records or names of built-in schemes.
    Value settings = DICT_INPUT_DEFAULT();
    settings.set("molecule_atom_criteria", parse_literal("{'or': {'C': nan}}"));
    settings.set("carving_instructions", parse_literal(instructions));
    return settings;
}

CarvingScheme chains_up_to_30() {
    return scheme_from("{'strategy': 'chains', 'n_min': 2, 'n_max': 30}");
}

TEST(Knife, LongChainsStopAtTheBudgetWithItsWarning) {
    // C60 holds billions of simple paths of up to 30 atoms: the knife gives up within its
    // limits, and the molecule is taken whole with the topology_overload warning.
    testing::Reading r(FIXTURES + "structures/", "c60.xyz",
                       carbon_molecules("[{'strategy': 'chains', 'n_min': 2, 'n_max': 30}]"));
    ASSERT_TRUE(r.structure);
    create_molecules(*r.structure, r.warnings);
    ASSERT_EQ(r.structure->data_for_arrangements.size(), 1u);
    // All 60 atoms in one molecule show the fallback: nothing is left of a partial carving.
    EXPECT_EQ(r.structure->data_for_arrangements[0].atoms.size(), 60u);
    EXPECT_EQ(get_value(r.warnings, "topology_overload").items().size(), 1u);
    // Each limit on its own, named in the message.
    const auto c60 = make_atoms(carbons(read_xyz_positions(FIXTURES + "structures/c60.xyz")));
    // Each case lowers one limit and leaves the others at their defaults, and the message tells
    // which one was hit. 1 << 20 is the 1048576 in the second text.
    const std::vector<std::pair<KnifeLimits, std::string>> cases{
        {{.operations = 100'000}, "more than 100000 operations"},
        {{.bytes = 1 << 20}, "more than 1048576 bytes"},
    };
    for (const auto& [limits, reason] : cases) {
        try {
            carve(c60, {0, 0, 0}, chains_up_to_30(), CUBE_EDGE, 1, limits);
            // Reached only when carve returns normally, which would mean that the limit had no
            // effect.
            ADD_FAILURE() << reason;
        } catch (const TopologyOverload& e) {
            EXPECT_NE(std::string(e.what()).find(reason), std::string::npos) << e.what();
        }
    }
}

TEST(Knife, HeldBytesAreReleasedWithTheirList) {
    KnifeBudget budget({.bytes = 1000});
    {
        HeldBytes paths(budget);
        paths.add(600);
        // 600 + 500 exceeds 1000 and throws. The refused bytes are not counted: after 200 are
        // removed, 400 are held, not 900.
        EXPECT_THROW(budget.hold(500), TopologyOverload);
        paths.remove(200);
        EXPECT_EQ(budget.held(), 400);
    }
    // Leaving the scope returned the remaining 400 bytes. The full 1000 can then be held again, so
    // reaching the limit exactly is allowed.
    EXPECT_EQ(budget.held(), 0);
    budget.hold(1000);
}

TEST(Knife, StopFlagEndsTheCarving) {
    const auto c60 = make_atoms(carbons(read_xyz_positions(FIXTURES + "structures/c60.xyz")));
    // Any nonzero value would be noticed as a stop; here it is set before the carving starts, so
    // the first carving has to give up on its own check of the flag.
    std::atomic<int> stop{SIGTERM};
    EXPECT_THROW(carve(c60, {0, 0, 0}, chains_up_to_30(), CUBE_EDGE, 1, {.stop = &stop}),
                 CarvingStopped);
    // A stopped run's molecules are not taken whole: the stop passes through.
    testing::Reading r(FIXTURES + "structures/", "c60.xyz", carbon_molecules("['fullerenes']"));
    ASSERT_TRUE(r.structure);
    // The structure keeps a pointer to the flag, which is declared before the reading and
    // therefore outlives it.
    r.structure->stop_signal = &stop;
    EXPECT_THROW(create_molecules(*r.structure, r.warnings), CarvingStopped);
    // An overload would have been turned into a warning and a whole molecule; a stop must leave no
    // such trace.
    EXPECT_EQ(get_value(r.warnings, "topology_overload").items().size(), 0u);
    // Set while the walk runs: without it the knife would go on to its operations limit, which
    // is far out of reach here, until the memory limit ended it with an overload.
    stop = 0;
    // The thread changes the flag by reference after 20 ms, while carve is working in this thread.
    // The flag is atomic, so both may use it at once.
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        stop = SIGTERM;
    });
    EXPECT_THROW(carve(c60, {0, 0, 0}, chains_up_to_30(), CUBE_EDGE, 1,
                       {.operations = 1LL << 60, .stop = &stop}),
                 CarvingStopped);
    // The join has to come before stop goes out of scope. It is reached even if the expectation
    // above fails, because EXPECT_THROW doesn't leave the test; a return with the thread unjoined
    // would end the program.
    stopper.join();
}

TEST(Knife, RingRadiusCoefficient) {
    // Each entry is ring size, number of shared atoms and expected coefficient. Fewer shared atoms
    // allow a larger cage: for six-membered rings 2, 1 and 0 give 2, 3 and 4. With two shared
    // atoms the value grows with the ring size.
    const std::vector<std::tuple<long long, long long, double>> cases{
        {3, 2, 2.0 / 3.0}, {4, 2, 1.0}, {5, 2, 1.6}, {6, 2, 2.0}, {6, 1, 3.0}, {6, 0, 4.0}};
    for (const auto& [size, overlap, expected] : cases)
        EXPECT_NEAR(get_max_ring_radius_coefficient(size, overlap), expected, 1e-12)
            << size << " " << overlap;
}

TEST(Knife, SectionsAreTheSameOnEveryRun) {
    const auto atoms =
        make_atoms(carbons(read_xyz_positions(FIXTURES + "structures/c60_displaced.xyz")));
    const auto first = carve_molecule(atoms, scheme_named("rings[n<=8]"));
    const auto second = carve_molecule(atoms, scheme_named("rings[n<=8]"));
    ASSERT_EQ(first.size(), second.size());
    // Compares pointers to the same atoms, position by position, so the order of the sections must
    // repeat as well. The displaced molecule is used because it yields 32 sections rather than
    // two.
    for (size_t i = 0; i < first.size(); ++i) EXPECT_EQ(first[i], second[i]);
}

}  // namespace
}  // namespace kv

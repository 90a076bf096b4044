/*
 * Runs molecule finding on small hand-made cells and on fixture structures, then compares the
 * resulting groups of atoms with sizes, names and cell translations known in advance. A test turns
 * settings and atom rows, or a file on disk, into a structure, lets the code under test fill that
 * structure's arrangement list, and reads the list back. Some tests go one level lower and look at
 * the bonded clusters, the bond grid or the site selection before any arrangement exists. Settings
 * have to be in place before the structure is built, because site selection is already done by
 * then. No structure is shared between tests, so they can run in any order.
 */
#include "arrangements/molecules.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "arrangements/coordination.h"
#include "record/settings.h"
#include "record/warnings.h"
#include "written_structure.h"

namespace kv {
namespace {

using testing::p1_cif;
using testing::Reading;
using testing::settings_with;
using testing::Written;

// The build supplies the directory as a string literal. The slash added here lets callers append
// relative paths directly.
const std::string FIXTURES = std::string(KESTROVAN_FIXTURES) + "/";

// The results are left inside the structure and problems go into the warnings argument, so both
// arguments are changed. The list comes back as a copy, which a caller can keep and index freely.
std::vector<ArrangementData> find_molecules(Structure& s, Value& warnings) {
    create_molecules(s, warnings);
    return s.data_for_arrangements;
}

// Periodic copies of one site share a name and collapse to one entry here, and order is lost.
// Tests that care about duplicates or completeness therefore check the atom count as well.
std::set<std::string> names_of(const std::vector<AtomPtr>& atoms) {
    std::set<std::string> names;
    for (const AtomPtr& a : atoms) names.insert(a->name);
    return names;
}

// A carbonate group in a 10 A cell: C at the centre, O at 1.28 A, and a Ca 2.4 A beyond each O
// (3.68 A from C, farther than d_max from every other O).
std::vector<std::string> carbonate_rows() {
    // O2 sits at (-0.64, 1.108) A from C, and sqrt(0.41 + 1.23) gives the 1.28 A bond. Each Ca
    // lies on the line from C through its O, at 1.28 + 2.4 = 3.68 A, so all three Ca atoms are
    // reached through an oxygen and not through the carbon.
    return {"C1 C 0.5 0.5 0.5",       "O1 O 0.628 0.5 0.5",   "O2 O 0.436 0.6108 0.5",
            "O3 O 0.436 0.3892 0.5",  "Ca1 Ca 0.868 0.5 0.5", "Ca2 Ca 0.316 0.8186 0.5",
            "Ca3 Ca 0.316 0.1814 0.5"};
}

// One row of the table below. An empty expected list means that no arrangement may be produced at
// all, which differs from one arrangement with zero central atoms.
struct MoleculeCase {
    const char* what;
    std::string cif;
    Value settings;
    // (atoms, central atoms) of each molecule arrangement, in order.
    std::vector<std::pair<size_t, int>> expected;
};

TEST(Molecules, ConnectivityEdgeCases) {
    const std::string cube = "10 10 10 90 90 90";
    // A nan in place of a radius leaves the choice to the element's default, while a number such
    // as 1.2 sets it. An element that has no default then stays without a radius, as the Am case
    // shows.
    const char* carbon = "{'or': {'C': nan}}";
    // Several cases depend on periodic distances. C at 0.05 and its inverse at -0.05 are 1.0 A
    // apart through the cell face. C at 0.95 and O at 0.04 differ by 0.09 of the edge on each
    // axis, so 0.9 * sqrt(3) = 1.56 A through the corner. The two Am atoms are also only 1.0 A
    // apart, yet stay separate because they have no radius. A lone Na is a molecule of one, but as
    // a nucleus with no ligand it gives nothing.
    const std::vector<MoleculeCase> cases{
        {"isolated atom",
         p1_cif(cube, {"Na1 Na 0.5 0.5 0.5"}),
         settings_with({{"molecule_atom_criteria", "{'or': {'Na': nan}}"}}),
         {{1, 0}}},
        {"isolated atom as nucleus yields nothing",
         p1_cif(cube, {"Na1 Na 0.5 0.5 0.5"}),
         settings_with(
             {{"molecule_atom_criteria", "{'or': {'Na': nan}}"}, {"molecules_are_nuclei", "True"}}),
         {}},
        {"centrosymmetric molecule whole",
         p1_cif(cube, {"C1 C 0.05 0 0"}, {"x,y,z", "-x,-y,-z"}),
         settings_with({{"molecule_atom_criteria", carbon}}),
         {{2, 0}}},
        {"two equivalent molecules give one",
         p1_cif(cube, {"C1 C 0.1 0.1 0.1", "O1 O 0.2 0.1 0.1"}, {"x,y,z", "x+1/2,y+1/2,z"}),
         settings_with({{"molecule_atom_criteria", "{'or': {'C': nan, 'O': nan}}"}}),
         {{2, 0}}},
        {"molecule across the cell corner",
         p1_cif(cube, {"C1 C 0.95 0.95 0.95", "O1 O 0.04 0.04 0.04"}),
         settings_with({{"molecule_atom_criteria", "{'or': {'C': nan, 'O': nan}}"}}),
         {{2, 0}}},
        {"carbonate nucleus with its three ligands, not its own oxygens",
         p1_cif(cube, carbonate_rows()),
         settings_with({{"molecule_atom_criteria", "{'or': {'C': nan, 'O': nan}}"},
                        {"molecules_are_nuclei", "True"}}),
         {{7, 4}}},
        {"an atom without radius bonds to nothing",
         p1_cif(cube, {"Am1 Am 0.5 0.5 0.5", "Am2 Am 0.6 0.5 0.5"}),
         settings_with({{"molecule_atom_criteria", "{'or': {'Am': nan}}"}}),
         {{1, 0}, {1, 0}}},
    };
    // A fresh structure is built for each row, so arrangements from one case cannot leak into the
    // next. The case text is attached to every check because the loop would otherwise hide which
    // row failed.
    for (const MoleculeCase& c : cases) {
        Written w(c.cif, c.settings);
        std::vector<std::pair<size_t, int>> found;
        for (const ArrangementData& a : find_molecules(w.structure(), w.warnings())) {
            EXPECT_EQ(a.type, ArrangementType::Molecule) << c.what;
            // A molecule is defined by its bonds, so no polyhedron is expected, even when it acts
            // as a nucleus with ligands.
            EXPECT_EQ(a.voronoi_polyhedron, nullptr) << c.what;
            found.push_back({a.atoms.size(), a.n_central_atoms});
        }
        EXPECT_EQ(found, c.expected) << c.what;
    }
}

// Code that reads an arrangement relies on the central atoms being the first n_central_atoms
// entries. Here that is four, C and its three O, followed by three Ca. Sets are compared on both
// sides of the split, so the order inside each part stays free.
TEST(Molecules, NucleusListsItsAtomsFirstThenTheLigands) {
    Written w(p1_cif("10 10 10 90 90 90", carbonate_rows()),
              settings_with({{"molecule_atom_criteria", "{'or': {'C': nan, 'O': nan}}"},
                             {"molecules_are_nuclei", "True"}}));
    const auto molecules = find_molecules(w.structure(), w.warnings());
    // This has to stop the test on failure, since the next line indexes the first molecule.
    ASSERT_EQ(molecules.size(), 1u);
    const auto& atoms = molecules[0].atoms;
    EXPECT_EQ(names_of({atoms.begin(), atoms.begin() + 4}),
              (std::set<std::string>{"C1", "O1", "O2", "O3"}));
    EXPECT_EQ(names_of({atoms.begin() + 4, atoms.end()}),
              (std::set<std::string>{"Ca1", "Ca2", "Ca3"}));
}

TEST(Molecules, ChainIsInfiniteAlongItsAxisAndCompletedOverNeighbourCells) {
    // C-O-C-O... along a (C-O 1.3 A, bond limit 1.63 A); neighbouring chains 10 A apart.
    Written w(p1_cif("2.6 10 10 90 90 90", {"C1 C 0 0 0", "O1 O 0.5 0 0"}),
              settings_with({{"molecule_atom_criteria", "{'or': {'C': nan, 'O': nan}}"}}));
    Structure& s = w.structure();
    // The cluster is examined directly because an arrangement's atom count would not show which
    // axes are infinite or which cell each atom came from.
    const std::vector<Cluster> clusters = generate_clusters(s, s.dict_molecule);
    ASSERT_EQ(clusters.size(), 1u);
    // A nonzero entry marks an axis along which the molecule bonds to its own translated copy.
    // Here O at 1.3 A bonds to the C at 2.6 A, which is the first C one cell along a.
    EXPECT_EQ(clusters[0].infinite_axes, (std::array<int, 3>{1, 0, 0}));
    std::set<std::pair<std::string, int>> copies;
    for (const AtomPtr& a : clusters[0].atoms) {
        EXPECT_EQ(a->translation_vec[1], 0);
        EXPECT_EQ(a->translation_vec[2], 0);
        copies.insert({a->name, a->translation_vec[0]});
    }
    // The set drops repeats, so equal sizes prove that no site appears twice with the same
    // translation. Two sites over the three cells -1, 0 and 1 make six atoms.
    EXPECT_EQ(copies.size(), clusters[0].atoms.size());
    EXPECT_EQ(copies, (std::set<std::pair<std::string, int>>{
                          {"C1", -1}, {"C1", 0}, {"C1", 1}, {"O1", -1}, {"O1", 0}, {"O1", 1}}));
}

// The grid divides the cell so that a bond search can stay among nearby sub-cells. With a largest
// radius of 1.0 A the longest bond is 2.0 A, and a 10 A edge holds 10 / 2.0 = 5 sub-cells. Missing
// radii are ignored. If no positive radius is left, or there are no atoms, the answer is 1, which
// avoids dividing by zero. A radius of 1e-9 would ask for billions of sub-cells, so the result is
// capped.
TEST(Molecules, BondGridSize) {
    // Only the radius differs between these atoms. Name, element and position are fillers, so the
    // grid size under test must follow from the radii and the cell alone.
    const auto atoms_with = [](std::vector<double> radii) {
        std::vector<AtomPtr> atoms;
        for (double r : radii)
            atoms.push_back(std::make_shared<Atom>(Atom{0, "X", "X", {}, {}, r}));
        return atoms;
    };
    Written cube(p1_cif("10 10 10 90 90 90", {"C1 C 0 0 0"}), DICT_INPUT_DEFAULT());
    EXPECT_EQ(get_bond_grid_size(cube.structure(), atoms_with({1.0, NAN})), 5);
    EXPECT_EQ(get_bond_grid_size(cube.structure(), atoms_with({NAN, NAN})), 1);
    EXPECT_EQ(get_bond_grid_size(cube.structure(), atoms_with({0.0})), 1);
    EXPECT_EQ(get_bond_grid_size(cube.structure(), atoms_with({})), 1);
    EXPECT_EQ(get_bond_grid_size(cube.structure(), atoms_with({1e-9})), MAX_BOND_SUBCELLS);
}

// The edge length alone would allow 5 / 2.4 = 2.08, so two sub-cells. The distance between faces
// is 5 * sin(60) = 4.33 A, and 4.33 / 2.4 = 1.8 allows just one. Counting by the edge would let a
// search of adjacent sub-cells miss this bond and split the pair into two molecules.
TEST(Molecules, ObliqueCellBondAcrossTwoSubcellWidthsIsFound) {
    // Hexagonal a = b = 5 A: two sub-cells per edge would be 2.5 A along a but only 2.17 A
    // between their faces. B's copy one cell along a lies 1.84 A from A, within the radii sum 2.4,
    // yet two such sub-cells away.
    Written w(p1_cif("5 5 20 90 90 120", {"C1 C 0.49 0.2 0", "C2 C 0.01 0.46 0"}),
              settings_with({{"molecule_atom_criteria", "{'or': {'C': 1.2}}"}}));
    const auto molecules = find_molecules(w.structure(), w.warnings());
    ASSERT_EQ(molecules.size(), 1u);
    EXPECT_EQ(names_of(molecules[0].atoms), (std::set<std::string>{"C1", "C2"}));
}

// The wildcard selects all four sites. Am occurs twice but is listed once, and C is left out
// because it has a default radius.
TEST(Molecules, ElementsWithoutRadiusAreNamedOnce) {
    Written w(p1_cif("10 10 10 90 90 90",
                     {"Am1 Am 0.1 0 0", "C1 C 0.5 0 0", "Am2 Am 0.3 0 0", "Cm1 Cm 0.7 0 0"}),
              settings_with({{"molecule_atom_criteria", "{'or': {'*': nan}}"}}));
    EXPECT_EQ(get_elements_without_radius(w.structure()), (std::vector<std::string>{"Am", "Cm"}));
}

// The H criterion matches no atom in this cell, so the coordinate entry is the sole source of
// molecule sites. The carbons lie just 0.5 A on either side of the dummy and must still not join
// it, because they were not selected.
TEST(Molecules, DummyMoleculeAtomTakesTheDefaultRadius) {
    Written w(p1_cif("10 10 10 90 90 90", {"C1 C 0.45 0.5 0.5", "C2 C 0.55 0.5 0.5"}),
              settings_with({{"molecule_atom_criteria", "{'or': {'H': nan}}"},
                             {"molecule_coordinates", "{(0.5, 0.5, 0.5): nan}"}}));
    Structure& s = w.structure();
    // Only the dummy is a molecule site, so it makes a molecule of one atom.
    const auto molecules = find_molecules(s, w.warnings());
    ASSERT_EQ(molecules.size(), 1u);
    EXPECT_EQ(molecules[0].atoms[0]->element, "Mol");
    EXPECT_DOUBLE_EQ(molecules[0].atoms[0]->radius, 0.3);
}

// The molecule is read from an xyz file. Six C and six H have to come out as one group, which
// requires both the C-C and the C-H bonds to be found with default radii.
TEST(Molecules, BenzeneIsOneMoleculeOfTwelveAtoms) {
    Reading r(FIXTURES + "structures/", "benzene.xyz",
              settings_with({{"molecule_atom_criteria", "{'or': {'C': nan, 'H': nan}}"}}));
    ASSERT_TRUE(r.structure);
    const auto molecules = find_molecules(*r.structure, r.warnings);
    ASSERT_EQ(molecules.size(), 1u);
    EXPECT_EQ(molecules[0].atoms.size(), 12u);
    EXPECT_EQ(molecules[0].n_central_atoms, 0);
}

// Each class of symmetry-equivalent components of the bond graph (made once with networkx by
// tests/fixtures/molecules/make_components.py) is one molecule with the same sites and size;
// infinite ones are completed over 3 cells per infinite axis.
TEST(Molecules, MatchIndependentConnectedComponents) {
    // Classes in the JSON are matched to molecules by index, so both must be in the same order.
    // Regenerating a fixture with another order would break the test even if the components were
    // right.
    for (const auto& [cif, components] : std::vector<std::pair<std::string, std::string>>{
             {"C26H16BeN2O2S2_typed.cif", "components_C26H16BeN2O2S2.json"},
             {"si.cif", "components_si.json"}}) {
        std::ifstream in(FIXTURES + "molecules/" + components);
        const nlohmann::json expected = nlohmann::json::parse(in);
        const Value settings = settings_with({{"molecule_atom_criteria",
                                               "{'or': {'C': nan, 'H': nan, 'N': nan, 'O': nan, "
                                               "'S': nan, 'Be': nan, 'Si': nan}}"}});
        Reading first(FIXTURES + "structures/", cif, settings);
        // A second, separate reading is needed for the repeat check below, because finding
        // molecules writes its result into the structure it is given.
        Reading second(FIXTURES + "structures/", cif, settings);
        ASSERT_TRUE(first.structure && second.structure) << cif;
        const auto molecules = find_molecules(*first.structure, first.warnings);
        ASSERT_EQ(molecules.size(), expected["classes"].size()) << cif;
        for (size_t i = 0; i < molecules.size(); ++i) {
            const nlohmann::json& c = expected["classes"][i];
            const auto labels = c["labels"].get<std::vector<std::string>>();
            EXPECT_EQ(names_of(molecules[i].atoms),
                      std::set<std::string>(labels.begin(), labels.end()))
                << cif;
            // The fixture counts atoms for one repeat unit. Each infinite axis multiplies that by
            // 3, so a component infinite along three axes must hold 3 * 3 * 3 = 27 times n_atoms,
            // and a finite one exactly n_atoms.
            size_t blocks = 1;
            for (int axis : c["infinite_axes"]) blocks *= axis ? 3 : 1;
            EXPECT_EQ(molecules[i].atoms.size(), c["n_atoms"].get<size_t>() * blocks) << cif;
        }
        // The same file gives the same atoms in the same order.
        const auto again = find_molecules(*second.structure, second.warnings);
        ASSERT_EQ(again.size(), molecules.size());
        for (size_t i = 0; i < again.size(); ++i) {
            ASSERT_EQ(again[i].atoms.size(), molecules[i].atoms.size());
            // Comparing symmetry ids position by position catches an order that varies between
            // runs, which the name sets above would not notice.
            for (size_t j = 0; j < again[i].atoms.size(); ++j)
                EXPECT_EQ(again[i].atoms[j]->symmetry_id(), molecules[i].atoms[j]->symmetry_id());
        }
    }
}

// With no settings every site is both central and ligand. Molecule criteria alone empty the
// default central list, yet an explicit central criterion survives them. Ligands stay at the
// default in both cases. Sites given by coordinates do not appear in these two lists, and when
// both roles have coordinates but no criteria, both lists end up empty instead of falling back to
// all atoms.
TEST(AtomSelection, ExplicitCriteriaSurviveOtherCentresAndMolecules) {
    const std::vector<std::string> rows{"Fe1 Fe 0 0 0", "O1 O 0.2 0 0", "C1 C 0.5 0.5 0.5"};
    struct Case {
        std::vector<std::pair<const char*, const char*>> settings;
        std::set<std::string> central;
        std::set<std::string> ligand;
    };
    const std::vector<Case> cases{
        {{}, {"Fe1", "O1", "C1"}, {"Fe1", "O1", "C1"}},
        {{{"molecule_atom_criteria", "{'or': {'O': nan}}"}}, {}, {"Fe1", "O1", "C1"}},
        {{{"central_atom_criteria", "{'or': {'Fe': nan}}"},
          {"molecule_atom_criteria", "{'or': {'O': nan}}"}},
         {"Fe1"},
         {"Fe1", "O1", "C1"}},
        {{{"central_atom_criteria", "{'or': {'Fe': nan}}"}, {"molecules_are_nuclei", "True"}},
         {"Fe1"},
         {"Fe1", "O1", "C1"}},
        {{{"central_atom_criteria", "{'or': {'Fe': nan}}"},
          {"central_coordinates", "{(0.5, 0.5, 0.0): nan}"},
          {"ligand_atom_criteria", "{'or': {'O': nan}}"},
          {"ligand_coordinates", "{(0.5, 0.0, 0.0): nan}"}},
         {"Fe1"},
         {"O1"}},
        {{{"central_coordinates", "{(0.5, 0.5, 0.0): nan}"},
          {"ligand_coordinates", "{(0.5, 0.0, 0.0): nan}"}},
         {},
         {}},
    };
    for (const Case& c : cases) {
        // Each case starts again from the defaults and overrides just its own keys, so an absent
        // key means the default and not a leftover from the previous case.
        Value settings = DICT_INPUT_DEFAULT();
        for (const auto& [key, literal] : c.settings) settings.set(key, parse_literal(literal));
        Written w(p1_cif("10 10 10 90 90 90", rows), settings);
        std::set<std::string> central, ligand;
        for (const SiteEntry& e : w.structure().dict_central) central.insert(e.name);
        for (const SiteEntry& e : w.structure().dict_ligand) ligand.insert(e.name);
        EXPECT_EQ(central, c.central) << to_text(get_value(settings, "central_atom_criteria"));
        EXPECT_EQ(ligand, c.ligand) << to_text(get_value(settings, "ligand_atom_criteria"));
    }
}

// Schemes are applied in the listed order and their results are appended in that order. A scheme
// that overloads does not stop the run: the whole molecule is kept in its place, and one warning
// is recorded.
TEST(Molecules, CarvingSchemesInOrderAndOverloadFallback) {
    const auto run = [](const char* instructions) {
        Reading r(FIXTURES + "structures/", "c60.xyz",
                  settings_with({{"molecule_atom_criteria", "{'or': {'C': nan}}"},
                                 {"carving_instructions", instructions}}));
        EXPECT_TRUE(r.structure);
        std::vector<size_t> sizes;
        for (const ArrangementData& a : find_molecules(*r.structure, r.warnings))
            sizes.push_back(a.atoms.size());
        return std::make_pair(sizes, r.warnings);
    };
    const auto [carved, quiet] = run("['rings[n<=8]', 'fullerenes']");
    ASSERT_EQ(carved.size(), 3u);
    // C60 has 12 five-rings and 20 six-rings, but one of each is expected because equivalent rings
    // are merged. The multiset leaves their mutual order open, while the cage must come third
    // since its scheme is listed second.
    EXPECT_EQ(std::multiset<size_t>(carved.begin(), carved.begin() + 2),
              (std::multiset<size_t>{5, 6}));
    EXPECT_EQ(carved[2], 60u);
    EXPECT_EQ(count_warnings(quiet), 0u);

    const auto [whole, warned] =
        run("[{'strategy': 'cages', 'n_min': 3, 'n_max': 60, 'connectivities': (3,), "
            "'ring_sizes': (5, 6, 60)}, 'fullerenes']");
    // The first 60 is the whole molecule standing in for the overloaded cage scheme. The second is
    // the cage found by the fullerene scheme, which still runs afterwards.
    EXPECT_EQ(whole, (std::vector<size_t>{60, 60}));
    const Value& overloads = get_value(warned, "topology_overload");
    ASSERT_EQ(overloads.items().size(), 1u);
    const Value& entry = overloads.items()[0];
    EXPECT_EQ(get_value(entry, "file_name"), Value("c60.xyz"));
    EXPECT_EQ(get_value(entry, "composition"), Value("C60"));
    EXPECT_TRUE(get_value(entry, "centroid").is_text());
}

TEST(Molecules, UnusableCarvingSchemeStopsTheRun) {
    Reading r(
        FIXTURES + "structures/", "c60.xyz",
        settings_with({{"molecule_atom_criteria", "{'or': {'C': nan}}"},
                       {"carving_instructions", "[{'strategy': 'rings', 'ring_sizes': 'six'}]"}}));
    ASSERT_TRUE(r.structure);
    // The exception is caught by hand so that its message can be inspected: it has to name the
    // offending setting. Reading the file happens before the try block, so the failure must come
    // from molecule creation itself.
    try {
        create_molecules(*r.structure, r.warnings);
        ADD_FAILURE() << "the run went on";
    } catch (const RunFailure& failure) {
        EXPECT_NE(std::string(failure.what()).find("'ring_sizes'"), std::string::npos)
            << failure.what();
    }
}

// Sodalite-type framework: T atoms at every permutation of (0, 1/4 or 3/4, 1/2) of a cubic cell,
// 3.1 A apart; the cages are truncated octahedra of 24 atoms with six 4-rings and eight 6-rings.
TEST(Molecules, SodaliteFrameworkGivesItsCage) {
    std::vector<std::string> rows;
    const std::vector<std::array<int, 3>> axes{{0, 1, 2}, {0, 2, 1}, {1, 0, 2},
                                               {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
    // The three values are axis indices, not coordinates. For {0, 2, 1} and q = 0.25 the atom is
    // at (0, 0.5, 0.25). Six permutations times two values of q give the 12 atoms of the cell.
    for (const auto& [zero, quarter, half] : axes)
        for (double q : {0.25, 0.75}) {
            Vec f{};
            f[zero] = 0.0;
            f[quarter] = q;
            f[half] = 0.5;
            rows.push_back("Si" + std::to_string(rows.size() + 1) + " Si " + std::to_string(f[0]) +
                           " " + std::to_string(f[1]) + " " + std::to_string(f[2]));
        }
    // Neighbours such as (0, 1/4, 1/2) and (1/4, 0, 1/2) are a * sqrt(2) / 4 apart, so this edge
    // of about 8.77 A makes that 3.1 A. The bond limit is 1.6 + 1.6 = 3.2 A, and the next
    // distance, a / 2 = 4.38 A, stays well outside it.
    const double a = 3.1 * 4.0 / std::sqrt(2.0);
    const std::string cell =
        std::to_string(a) + " " + std::to_string(a) + " " + std::to_string(a) + " 90 90 90";
    // The numbers describe a closed cage: 24 atoms with three bonds each give 36 edges, and 6 + 8
    // = 14 rings satisfy 24 - 36 + 14 = 2. The explicit scheme and the named one should find the
    // same cage, hence two arrangements.
    Written w(p1_cif(cell, rows),
              settings_with({{"molecule_atom_criteria", "{'or': {'Si': 1.6}}"},
                             {"carving_instructions",
                              "[{'strategy': 'cages', 'n_min': 24, 'n_max': 24, "
                              "'connectivities': (3,), 'ring_sizes': (4, 6), "
                              "'ring_counts': (6, 8)}, 'sodalite_cages']"}}));
    const auto molecules = find_molecules(w.structure(), w.warnings());
    ASSERT_EQ(molecules.size(), 2u);
    for (const ArrangementData& cage : molecules) EXPECT_EQ(cage.atoms.size(), 24u);
    EXPECT_EQ(count_warnings(w.reading->warnings), 0u);
}

// A straight chain of nine carbons (C-C 1.3 A, bond limit 1.6 A), 10.4 A long, runs at 60 degrees
// to a = 2.6 A, so it spans two cell edges along a; its copies along a lie 2.25 A off its line.
// It is one molecule of nine atoms, whole, and holds no ring.
TEST(Molecules, AMoleculeLongerThanTheCellIsWholeAndFoundOnce) {
    std::vector<std::string> rows;
    // Each step moves 0.25 * 2.6 = 0.65 A along a, which is 1.3 * cos(60), and 1.3 * sin(60) along
    // c. The ninth carbon therefore ends at x = 2.0, two whole cells from the first.
    for (int n = 0; n < 9; ++n)
        rows.push_back("C" + std::to_string(n + 1) + " C " + std::to_string(0.25 * n) + " 0.5 " +
                       std::to_string(1.3 * std::sin(PI / 3) * n / 20.0));
    const std::string cif = p1_cif("2.6 10 20 90 90 90", rows);
    Written w(cif, settings_with({{"molecule_atom_criteria", "{'or': {'C': 0.8}}"}}));
    const std::vector<Cluster> clusters =
        generate_clusters(w.structure(), w.structure().dict_molecule);
    ASSERT_EQ(clusters.size(), 1u);
    // Reaching into a neighbouring cell is not enough to be infinite. The chain never bonds to its
    // own copy, so all axes stay zero.
    EXPECT_EQ(clusters[0].infinite_axes, (std::array<int, 3>{0, 0, 0}));
    const std::vector<AtomPtr>& atoms = clusters[0].atoms;
    ASSERT_EQ(atoms.size(), 9u);
    EXPECT_EQ(names_of(atoms).size(), 9u);
    double span = 0.0;
    for (const AtomPtr& a : atoms)
        for (const AtomPtr& b : atoms)
            span = std::max(span, get_distance(a->vec_cart, b->vec_cart));
    // The end-to-end length shows that the atoms form one connected piece. Had they been wrapped
    // back into the cell, the count would still be nine but the span would be shorter. The
    // tolerance covers the six decimals kept by to_string, up to about 1e-5 A on the 20 A axis.
    EXPECT_NEAR(span, 8 * 1.3, 1e-4);

    Written rings(cif, settings_with({{"molecule_atom_criteria", "{'or': {'C': 0.8}}"},
                                      {"carving_instructions", "['rings[n<=8]']"}}));
    // A ring scheme that finds nothing yields no arrangement. The whole molecule is not used as a
    // substitute here, unlike after an overload.
    EXPECT_TRUE(find_molecules(rings.structure(), rings.warnings()).empty());
}

// A six-ring across the corner of the cell, half its atoms in the cell and half beyond the
// faces: one molecule of six atoms, and the ring is found once.
TEST(Molecules, ARingAcrossCellFacesIsFoundOnce) {
    std::vector<std::string> rows;
    // A regular hexagon has sides equal to its radius, so 0.14 * 10 = 1.4 A lies within the 1.6 A
    // bond limit. The next distance across the ring is 1.4 * sqrt(3) = 2.42 A, so no extra bonds
    // form.
    for (int k = 0; k < 6; ++k)
        rows.push_back("C" + std::to_string(k + 1) + " C " +
                       std::to_string(0.14 * std::cos(k * PI / 3)) + " " +
                       std::to_string(0.14 * std::sin(k * PI / 3)) + " 0.5");
    const std::string cif = p1_cif("10 10 10 90 90 90", rows);
    Written whole(cif, settings_with({{"molecule_atom_criteria", "{'or': {'C': 0.8}}"}}));
    const auto molecules = find_molecules(whole.structure(), whole.warnings());
    ASSERT_EQ(molecules.size(), 1u);
    EXPECT_EQ(molecules[0].atoms.size(), 6u);
    Written rings(cif, settings_with({{"molecule_atom_criteria", "{'or': {'C': 0.8}}"},
                                      {"carving_instructions", "['rings[n<=8]']"}}));
    const auto sections = find_molecules(rings.structure(), rings.warnings());
    // The same ring can be reached from any of the cells it touches, so a search that did not
    // recognise translated copies would report it more than once. Six distinct names confirm that
    // no site is repeated in place of another.
    ASSERT_EQ(sections.size(), 1u);
    EXPECT_EQ(names_of(sections[0].atoms).size(), 6u);
}

}  // namespace
}  // namespace kv

#include "arrangements/coordination.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <sstream>
#include <tuple>

#include "../crystal/reading.h"
#include "crystal/cell_subdivision.h"
#include "written_structure.h"

namespace kv {
namespace {

using testing::InputFolder;
using testing::p1_cif;
using testing::Reading;
using testing::settings_with;
using testing::Written;

const std::string FIXTURES = std::string(KESTROVAN_FIXTURES) + "/structures/";

std::vector<double> distances(const ArrangementData& a) {
    std::vector<double> d;
    for (size_t i = 1; i < a.atoms.size(); ++i)
        d.push_back(get_distance(a.atoms[i]->vec_cart, a.atoms[0]->vec_cart));
    return d;
}

std::multiset<std::string> ligand_names(const ArrangementData& a) {
    std::multiset<std::string> names;
    for (size_t i = 1; i < a.atoms.size(); ++i) names.insert(a.atoms[i]->name);
    return names;
}

// ---------------------------------------------------------------------------------------------
// The grid search against the plain procedure: every translation of the range enumerated for
// every ligand site and equivalent position, copies of a site closer than 0.1 A taken once.

struct Accepted {
    std::string name;
    int k;
    TranslationVec t;
    double d;
    friend bool operator==(const Accepted&, const Accepted&) = default;
};

std::vector<std::vector<Accepted>> reference_environments(const Structure& s,
                                                          const CoordinationSettings& c,
                                                          bool pruned) {
    const double radius = c.use_gap_method ? 4.0 : c.d_max;
    const std::vector<int> range = get_translation_range(radius, s.smallest_cell_size);
    const double d_lo = c.use_gap_method ? 0.01 : c.d_min;
    std::vector<std::vector<Accepted>> all;
    for (const SiteEntry& central : s.dict_central) {
        const Vec at = coordinate_transformation(central.vec_fract, s.matrix_to_cart);
        std::vector<Accepted> found;
        for (const SiteEntry& ligand : s.dict_ligand) {
            const double d_hi = c.use_gap_method ? 12.0
                                : std::isnan(central.radius + ligand.radius)
                                    ? c.d_max
                                    : std::min(c.d_max, central.radius + ligand.radius);
            const auto positions = s.generate_equivalent_coordinates_in_cell(ligand.vec_fract);
            std::vector<Vec> kept;
            for (int k = 0; k < static_cast<int>(positions.size()); ++k) {
                std::vector<TranslatedCopy> copies;
                if (pruned) {
                    copies = generate_translated_atoms(s, at, positions[k], d_hi, range);
                } else {
                    for (int x : range)
                        for (int y : range)
                            for (int z : range) {
                                const Vec f =
                                    add_vec(positions[k], {double(x), double(y), double(z)});
                                copies.push_back(
                                    {coordinate_transformation(f, s.matrix_to_cart), f, {x, y, z}});
                            }
                }
                for (const TranslatedCopy& copy : copies) {
                    const double d = get_distance(copy.vec_cart, at);
                    if (d < d_lo || d > d_hi) continue;
                    if (std::any_of(kept.begin(), kept.end(), [&](const Vec& v) {
                            return get_distance(v, copy.vec_cart) < 0.1;
                        }))
                        continue;
                    kept.push_back(copy.vec_cart);
                    found.push_back({ligand.name, k, copy.translation_vec, d});
                }
            }
        }
        std::stable_sort(found.begin(), found.end(),
                         [](const Accepted& a, const Accepted& b) { return a.d < b.d; });
        all.push_back(found);
    }
    return all;
}

TEST(CoordinationEnvironments, GridSearchFindsWhatEnumeratingEveryTranslationFinds) {
    const char* files[] = {"La4Fe4O12.cif",  "CoO19128.cif",
                           "Co8.cif",        "hex_1170.cif",
                           "monoc_1028.cif", "bcc_1927.cif",
                           "rhomb_3478.cif", "orac_632475.cif",
                           "CsI3Pb.cif",     "Cod_2100513.cif",
                           "Cu7Te5.cif",     "srycoo.cif",
                           "Li.cif",         "site_type_symbol_test.cif"};
    const std::pair<const char*, Value> modes[] = {
        {"distance window",
         settings_with(
             {{"fit_excludes_embedded_ligands", "False"}, {"cn_max", "1000"}, {"d_max", "4.2"}})},
        // One sphere holding everything up to 12 A.
        {"gap method", settings_with({{"fit_excludes_embedded_ligands", "False"},
                                      {"use_gap_method", "True"},
                                      {"coordination_spheres_step", "1e9"}})},
    };
    for (const char* file : files) {
        for (const auto& [mode, settings] : modes) {
            SCOPED_TRACE(std::string(file) + ", " + mode);
            Reading r(FIXTURES, file, settings);
            ASSERT_TRUE(r.structure) << r.error_message;
            Structure& s = *r.structure;
            const CoordinationSettings c = read_coordination_settings(settings);
            const auto expected = reference_environments(s, c, true);
            create_coordination_environments(s, r.warnings);
            ASSERT_EQ(s.data_for_arrangements.size(), expected.size());
            for (size_t e = 0; e < expected.size(); ++e) {
                const ArrangementData& a = s.data_for_arrangements[e];
                std::vector<Accepted> got;
                std::set<long> numbers;
                for (size_t i = 1; i < a.atoms.size(); ++i) {
                    const Atom& l = *a.atoms[i];
                    numbers.insert(l.index);
                    got.push_back({l.name, l.index_point_group_symmetry, l.translation_vec,
                                   get_distance(l.vec_cart, a.atoms[0]->vec_cart)});
                }
                ASSERT_EQ(got, expected[e]) << "environment " << e;
                // Ligands are numbered 1, 2, ... as they are accepted.
                if (!got.empty()) {
                    EXPECT_EQ(*numbers.begin(), 1);
                    EXPECT_EQ(*numbers.rbegin(), static_cast<long>(got.size()));
                    EXPECT_EQ(numbers.size(), got.size());
                }
            }
            // Pruning the enumeration changes only the work done.
            const auto unpruned = reference_environments(s, c, false);
            for (size_t e = 0; e < expected.size(); ++e) {
                std::set<std::tuple<std::string, int, TranslationVec>> a, b;
                for (const Accepted& x : expected[e]) a.insert({x.name, x.k, x.t});
                for (const Accepted& x : unpruned[e]) b.insert({x.name, x.k, x.t});
                EXPECT_EQ(a, b);
            }
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Chemistry worked out by hand.

TEST(CoordinationEnvironments, KnownEnvironmentsOfRealStructures) {
    {
        // LaFeO3 perovskite: corner-sharing FeO6 octahedra, Fe-O 2.04-2.05 A.
        Reading r(FIXTURES, "La4Fe4O12.cif",
                  settings_with({{"central_atom_criteria", "{'or': {'Fe': nan}}"},
                                 {"ligand_atom_criteria", "{'or': {'O': nan}}"}}));
        ASSERT_TRUE(r.structure);
        create_coordination_environments(*r.structure, r.warnings);
        const auto& found = r.structure->data_for_arrangements;
        ASSERT_EQ(found.size(), 4u);
        for (const ArrangementData& a : found) {
            EXPECT_EQ(a.atoms[0]->element, "Fe");
            EXPECT_EQ(a.n_central_atoms, 1);
            EXPECT_EQ(a.type, ArrangementType::Coordination);
            EXPECT_EQ(a.voronoi_polyhedron, nullptr);
            ASSERT_EQ(a.atoms.size(), 7u);
            for (double d : distances(a)) EXPECT_NEAR(d, 2.046, 0.008);
        }
        // Fe13 at (1/2, 0, 1/2): O10 above at z = 3/4 and O11 one cell down in y below it.
        EXPECT_EQ(ligand_names(found[0]),
                  (std::multiset<std::string>{"O1", "O2", "O5", "O6", "O10", "O11"}));
        // O10 - Fe13 = (0.08612 a, 0.021735 b, c/4).
        const double a = 5.60080532, b = 5.66192367, c = 7.94467088;
        const double d_apical = std::hypot(0.08612 * a, 0.021735 * b, 0.25 * c);
        EXPECT_NEAR(distances(found[0])[2], d_apical, 1e-5);
    }
    {
        // CoO, wurtzite type: Co tetrahedral, three O at the base (in-plane a/sqrt 3, 0.11765 c
        // below), one O straight up the c axis (0.38235 c), and the next O straight down at
        // 0.61765 c, still inside d_max 3.5.
        const double a = 3.297078325, c = 5.254212582;
        const double base = std::hypot(a / std::sqrt(3.0), (0.496323656362 - 0.378675199937) * c);
        const double up = (0.878675905847 - 0.496323656362) * c;
        const double down = c - up;
        for (const char* d_max : {"3.5", "2.5"}) {
            SCOPED_TRACE(d_max);
            Reading r(FIXTURES, "CoO19128.cif",
                      settings_with({{"central_atom_criteria", "{'or': {'Co': nan}}"},
                                     {"ligand_atom_criteria", "{'or': {'O': nan}}"},
                                     {"d_max", d_max}}));
            ASSERT_TRUE(r.structure);
            create_coordination_environments(*r.structure, r.warnings);
            ASSERT_EQ(r.structure->data_for_arrangements.size(), 2u);
            std::vector<double> want{base, base, base, up};
            if (std::string(d_max) == "3.5") want.push_back(down);
            for (const ArrangementData& env : r.structure->data_for_arrangements) {
                const auto got = distances(env);
                ASSERT_EQ(got.size(), want.size());
                for (size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(got[i], want[i], 1e-4);
            }
        }
    }
    {
        // Rock salt type (Fm-3m, a = 6.031): every atom has six of the other kind at a/2; the
        // next shell (same kind, a/sqrt 2 = 4.26 A) lies beyond d_max.
        Reading r(FIXTURES, "site_type_symbol_test.cif");
        ASSERT_TRUE(r.structure);
        create_coordination_environments(*r.structure, r.warnings);
        ASSERT_EQ(r.structure->data_for_arrangements.size(), 2u);
        for (const ArrangementData& env : r.structure->data_for_arrangements) {
            ASSERT_EQ(env.atoms.size(), 7u);
            for (size_t i = 1; i < 7; ++i) EXPECT_NE(env.atoms[i]->name, env.atoms[0]->name);
            for (double d : distances(env)) EXPECT_NEAR(d, 6.031 / 2, 1e-9);
        }
    }
}

// bcc iron, a = 2.87: 8 neighbours at a sqrt(3)/2 = 2.485, 6 at a = 2.87 (gap 0.385 A), 12 at
// a sqrt 2 = 4.06. A step of 0.1 (threshold 0.2485 A) separates the first two shells, a step of
// 0.2 (threshold 0.497 A) does not.
TEST(CoordinationEnvironments, GapMethodSpheresOfBodyCentredCubic) {
    const std::string bcc =
        p1_cif("2.87 2.87 2.87 90 90 90", {"Fe1 Fe 0 0 0", "Fe2 Fe 0.5 0.5 0.5"});
    struct Case {
        const char* spheres;
        const char* step;
        int size_limit;
        std::vector<size_t> sizes;
    };
    const Case cases[] = {
        {"(1, 2)", "0.1", 0, {8, 6}},
        {"(2,)", "0.1", 0, {6}},
        {"(1, 2, 3)", "0.1", 0, {8, 6, 12}},
        {"(1, 2)", "0.2", 0, {14, 12}},
        {"()", "0.1", 0, {8}},  // no orders listed: the first sphere
        {"(1, 2)", "0.2", 12, {12, 2}},
        {"(1, 2)", "0.1", 6, {6, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.spheres) + " step " + c.step + " limit " +
                     std::to_string(c.size_limit));
        Written w(bcc, settings_with({{"use_gap_method", "True"},
                                      {"coordination_spheres", c.spheres},
                                      {"coordination_spheres_step", c.step}}));
        create_coordination_environments(w.structure(), w.warnings(), c.size_limit);
        const auto& found = w.structure().data_for_arrangements;
        ASSERT_EQ(found.size(), 2 * c.sizes.size());
        for (size_t e = 0; e < found.size(); ++e)
            EXPECT_EQ(found[e].atoms.size() - 1, c.sizes[e % c.sizes.size()])
                << "environment " << e;
        // Each sphere owns its copy of the central atom.
        if (c.sizes.size() > 1) {
            EXPECT_NE(found[0].atoms[0], found[1].atoms[0]);
        }
    }
}

TEST(CoordinationSpheres, SplitAtGapsAndSizeLimit) {
    const auto pairs_at = [](std::vector<double> ds) {
        std::vector<LigandPair> pairs;
        for (double d : ds) pairs.emplace_back(d, std::make_shared<Atom>());
        return pairs;
    };
    const auto sizes = [](const std::vector<std::vector<AtomPtr>>& spheres) {
        std::vector<size_t> n;
        for (const auto& s : spheres) n.push_back(s.size());
        return n;
    };
    // Threshold 0.2 * 2.00 = 0.4 A: the jump 2.10 -> 2.60 ends the first sphere.
    const auto five = pairs_at({2.00, 2.05, 2.10, 2.60, 2.65});
    EXPECT_EQ(sizes(generate_coordination_spheres(five, 0.2, {1, 2}, 0)),
              (std::vector<size_t>{3, 2}));
    EXPECT_EQ(sizes(generate_coordination_spheres(five, 0.2, {2}, 0)), (std::vector<size_t>{2}));
    EXPECT_EQ(sizes(generate_coordination_spheres(five, 0.2, {1}, 0)), (std::vector<size_t>{3}));
    EXPECT_EQ(sizes(generate_coordination_spheres(five, 0.2, {3}, 0)), (std::vector<size_t>{}));
    const auto fourteen = pairs_at(std::vector<double>(14, 2.5));
    EXPECT_EQ(sizes(generate_coordination_spheres(fourteen, 0.2, {1, 2}, 12)),
              (std::vector<size_t>{12, 2}));
    EXPECT_EQ(sizes(generate_coordination_spheres(fourteen, 0.2, {1, 2}, 0)),
              (std::vector<size_t>{14}));
    // Fewer than two ligands: one sphere, whatever was asked.
    EXPECT_EQ(sizes(generate_coordination_spheres(pairs_at({3.0}), 0.2, {2}, 0)),
              (std::vector<size_t>{1}));
    EXPECT_EQ(sizes(generate_coordination_spheres({}, 0.2, {2}, 0)), (std::vector<size_t>{0}));
}

// Cubic cell of 8 A with the central Fe at the origin: limits land on exact binary distances.
TEST(CoordinationEnvironments, DistanceWindowRadiiAndCoordinationNumber) {
    const std::string cell = "8 8 8 90 90 90";
    const std::vector<std::string> rows{"Fe1 Fe 0 0 0", "O1 O 0.25 0 0", "O2 O 0 0.375 0",
                                        "O3 O 0 0 0.125", "O4 O 0.25 0.25 0"};
    struct Case {
        const char* name;
        std::initializer_list<std::pair<const char*, const char*>> settings;
        std::multiset<std::string> ligands;
    };
    const Case cases[] = {
        // O1 at 2.0 = d_min and O2 at 3.0 = d_max are both taken, O3 at 1.0 is not; O4 at 2.83.
        // (Copies one cell away are 5 A and more off.)
        {"window inclusive", {{"d_min", "2.0"}, {"d_max", "3.0"}}, {"O1", "O2", "O4"}},
        // Radii 1.0 + 1.2 limit the ligands to 2.2 A.
        {"radii as limits",
         {{"central_atom_criteria", "{'or': {'Fe': 1.0}}"},
          {"ligand_atom_criteria", "{'or': {'O': 1.2}}"}},
         {"O1", "O3"}},
        // Without a ligand radius the limit is d_max.
        {"one radius only",
         {{"central_atom_criteria", "{'or': {'Fe': 1.0}}"},
          {"ligand_atom_criteria", "{'or': {'O': nan}}"},
          {"d_max", "2.9"}},
         {"O1", "O3", "O4"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Value settings = settings_with(c.settings);
        if (!settings.at(Value("central_atom_criteria")).size())
            settings.set("central_atom_criteria", parse_literal("{'or': {'Fe': nan}}"));
        settings.set("fit_excludes_embedded_ligands", false);
        Written w(p1_cif(cell, rows), settings);
        create_coordination_environments(w.structure(), w.warnings());
        ASSERT_EQ(w.structure().data_for_arrangements.size(), 1u);
        EXPECT_EQ(ligand_names(w.structure().data_for_arrangements[0]), c.ligands);
    }
}

TEST(CoordinationEnvironments, CoordinationNumberCutsInOrderOfAcceptance) {
    // Rock salt: six equidistant neighbours. cn_max keeps a prefix of the full list.
    const auto run = [](const char* cn_max) {
        Reading r(FIXTURES, "site_type_symbol_test.cif",
                  settings_with({{"cn_max", cn_max}, {"fit_excludes_embedded_ligands", "False"}}));
        create_coordination_environments(*r.structure, r.warnings);
        std::vector<std::tuple<int, TranslationVec>> copies;
        for (size_t i = 1; i < r.structure->data_for_arrangements[0].atoms.size(); ++i) {
            const Atom& l = *r.structure->data_for_arrangements[0].atoms[i];
            copies.emplace_back(l.index_point_group_symmetry, l.translation_vec);
        }
        return std::make_pair(r.structure->data_for_arrangements.size(), copies);
    };
    const auto all = run("60");
    const auto four = run("4");
    const auto none = run("0");
    ASSERT_EQ(all.second.size(), 6u);
    EXPECT_EQ(four.first, 2u);
    EXPECT_EQ(four.second, std::vector(all.second.begin(), all.second.begin() + 4));
    // Even without ligands every central site gives an environment.
    EXPECT_EQ(none.first, 2u);
    EXPECT_TRUE(none.second.empty());
}

TEST(CoordinationEnvironments, DummyAtomsAndLigandlessCentres) {
    // Dummy ligands are taken at their own place with a strict window: the one at d_min (2.0)
    // and the one at d_max (3.0) are both left out. Dummies count up centres first.
    Written w(p1_cif("8 8 8 90 90 90", {"Fe1 Fe 0 0 0", "O1 O 0.5 0.5 0.5"}),
              settings_with(
                  {{"d_min", "2.0"},
                   {"d_max", "3.0"},
                   {"central_coordinates", "{(0.0, 0.0, 0.0): nan}"},
                   {"ligand_coordinates",
                    "{(0.0, 0.0, 0.25): nan, (0.0, 0.0, 0.3125): 0.5, (0.0, 0.375, 0.0): nan}"}}));
    Structure& s = w.structure();
    create_coordination_environments(s, w.warnings());
    ASSERT_EQ(s.data_for_arrangements.size(), 1u);
    const auto& atoms = s.data_for_arrangements[0].atoms;
    EXPECT_EQ(atoms[0]->name, "Aux0");
    EXPECT_EQ(atoms[0]->element, "Cen");
    ASSERT_EQ(atoms.size(), 2u);
    EXPECT_EQ(atoms[1]->name, "Aux2");
    EXPECT_EQ(atoms[1]->element, "Lig");
    EXPECT_EQ(atoms[1]->radius, 0.5);
    EXPECT_EQ(atoms[1]->index, 1);
    EXPECT_EQ(atoms[1]->translation_vec, (TranslationVec{0, 0, 0}));
    EXPECT_DOUBLE_EQ(get_distance(atoms[1]->vec_cart, atoms[0]->vec_cart), 2.5);
    EXPECT_EQ(s.n_dummy, 4);

    // A lone atom in a big cell: an environment of the central atom alone.
    Written lone(p1_cif("20 20 20 90 90 90", {"Na1 Na 0.5 0.5 0.5"}), DICT_INPUT_DEFAULT());
    create_coordination_environments(lone.structure(), lone.warnings());
    ASSERT_EQ(lone.structure().data_for_arrangements.size(), 1u);
    EXPECT_EQ(lone.structure().data_for_arrangements[0].atoms.size(), 1u);
}

TEST(CoordinationEnvironments, EmbeddedLigandsAreDropped) {
    // Octahedron of O at 2.0 A with one more O inside it (1.13 A from Fe, |x|+|y|+|z| < 2).
    const std::vector<std::string> rows{"Fe1 Fe 0 0 0",  "O1 O 0.2 0 0",    "O2 O -0.2 0 0",
                                        "O3 O 0 0.2 0",  "O4 O 0 -0.2 0",   "O5 O 0 0 0.2",
                                        "O6 O 0 0 -0.2", "O7 O 0.08 0.08 0"};
    for (const char* exclude : {"True", "False"}) {
        SCOPED_TRACE(exclude);
        Written w(p1_cif("10 10 10 90 90 90", rows),
                  settings_with({{"central_atom_criteria", "{'or': {'Fe': nan}}"},
                                 {"ligand_atom_criteria", "{'or': {'O': nan}}"},
                                 {"d_min", "0.5"},
                                 {"fit_excludes_embedded_ligands", exclude}}));
        create_coordination_environments(w.structure(), w.warnings());
        const auto names = ligand_names(w.structure().data_for_arrangements[0]);
        EXPECT_EQ(names.count("O7"), std::string(exclude) == "True" ? 0u : 1u);
        EXPECT_EQ(names.size(), std::string(exclude) == "True" ? 6u : 7u);
    }
    // Four O in a square below Fe with a fifth on the square's centre: the flat hull fails, the
    // warning is recorded and every ligand kept. (Binary fractions keep the centre exact.)
    Written flat(p1_cif("8 8 8 90 90 90", {"Fe1 Fe 0 0 0.125", "O1 O 0.25 0 0", "O2 O -0.25 0 0",
                                           "O3 O 0 0.25 0", "O4 O 0 -0.25 0", "O5 O 0 0 0"}),
                 settings_with({{"central_atom_criteria", "{'or': {'Fe': nan}}"},
                                {"ligand_atom_criteria", "{'or': {'O': nan}}"}}));
    create_coordination_environments(flat.structure(), flat.warnings());
    EXPECT_EQ(flat.structure().data_for_arrangements[0].atoms.size(), 6u);
    const Value& list = flat.reading->warning_list("convex_hull_embedded");
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list.items()[0].at(Value("file_name")), Value("t.cif"));
}

// A site written with four decimals near a special position of a hexagonal cell: its three
// images under the threefold axis lie within 0.0003 A of each other, and their Cartesian x
// (about a/2 = 1.45) falls on both sides of 1.45, where rounding to 0.1 A would tell them apart.
// The reading merges them into one image.
TEST(CoordinationEnvironments, NearlyCoincidentImagesAreOneLigand) {
    const std::string text =
        p1_cif("2.9 2.9 5 90 90 120", {"Sn1 Sn 0 0 0", "S1 S 0.6666 0.3333 0.25"},
               {"x,y,z", "-y,x-y,z", "-x+y,-x,z"});
    Written w(text, settings_with({{"central_atom_criteria", "{'or': {'Sn': nan}}"},
                                   {"fit_excludes_embedded_ligands", "False"}}));
    Structure& s = w.structure();
    ASSERT_EQ(s.generate_equivalent_coordinates_in_cell(s.dict_ligand.find("S1")->vec_fract).size(),
              1u);
    create_coordination_environments(s, w.warnings());
    const ArrangementData& env = s.data_for_arrangements[0];
    // Three translations of S1 lie a/sqrt 3 = 1.674 A from Sn in plane and c/4 = 1.25 A up
    // (2.09 A); the copies 3c/4 down and the next ring lie beyond d_max. Sn's own copies are
    // a = 2.9 A away.
    EXPECT_EQ(ligand_names(env).count("S1"), 3u);
    EXPECT_EQ(ligand_names(env).count("Sn1"), 6u);
    for (size_t i = 1; i < env.atoms.size(); ++i)
        for (size_t j = i + 1; j < env.atoms.size(); ++j)
            EXPECT_GT(get_distance(env.atoms[i]->vec_cart, env.atoms[j]->vec_cart), 1.0);
    // The real hexagonal files give no ligand twice either.
    for (const char* file : {"hex_1170.cif", "CoO19128.cif", "rhomb_3478.cif"}) {
        Reading r(FIXTURES, file,
                  settings_with({{"use_gap_method", "True"},
                                 {"coordination_spheres", "(1, 2, 3)"},
                                 {"fit_excludes_embedded_ligands", "False"}}));
        create_coordination_environments(*r.structure, r.warnings);
        for (const ArrangementData& a : r.structure->data_for_arrangements)
            for (size_t i = 1; i < a.atoms.size(); ++i)
                for (size_t j = i + 1; j < a.atoms.size(); ++j)
                    EXPECT_GT(get_distance(a.atoms[i]->vec_cart, a.atoms[j]->vec_cart), 1.0)
                        << file;
    }
}

// ---------------------------------------------------------------------------------------------
// Building blocks.

TEST(Supercell, CopiesPerSiteAndRepresentatives) {
    // P2/m-like operations (4 of them): a general position has 4 images, the origin 1.
    const std::vector<std::string> ops{"x,y,z", "-x,y,-z", "-x,-y,-z", "x,-y,z"};
    Written w(p1_cif("5 6 7 90 100 90", {"Ti1 Ti 0.1 0.2 0.3", "O1 O 0 0 0"}, ops),
              DICT_INPUT_DEFAULT());
    Structure& s = w.structure();
    const Supercell cell = create_supercell(s, s.dict_central);
    ASSERT_EQ(cell.atoms.size(), 4u * 27 + 27);
    for (size_t i = 0; i < cell.atoms.size(); ++i)
        EXPECT_EQ(cell.atoms[i]->index, static_cast<long>(i));
    ASSERT_EQ(cell.representatives.size(), 2u);
    for (const AtomPtr& rep : cell.representatives)
        EXPECT_EQ(rep->translation_vec, (TranslationVec{0, 0, 0}));
    EXPECT_EQ(cell.representatives[0]->name, "Ti1");
    EXPECT_EQ(cell.representatives[0]->index_point_group_symmetry, 3);
    EXPECT_EQ(cell.representatives[1]->name, "O1");
    EXPECT_EQ(create_supercell(s, s.dict_central, 0).atoms.size(), 5u);
}

TEST(CoordinateMultipleAtoms, BondsByRadiiOverride) {
    // O at 1.6 A from the molecule atom: inside 0.75 (O, covalent) + 1.0, though d_max is 1.5.
    Written w(p1_cif("10 10 10 90 90 90", {"C1 C 0 0 0", "O1 O 0.16 0 0", "N1 N 0 0.18 0"}),
              settings_with({{"ligand_atom_criteria", "{'or': {'O': 1.0, 'N': 1.0}}"},
                             {"molecule_atom_criteria", "{'or': {'C': 0.75}}"},
                             {"d_max", "1.5"},
                             {"fit_excludes_embedded_ligands", "False"}}));
    Structure& s = w.structure();
    auto molecule = create_supercell(s, s.dict_molecule, 0).atoms;
    ASSERT_EQ(molecule.size(), 1u);
    const auto ligands = coordinate_multiple_atoms(s, molecule, w.warnings());
    ASSERT_EQ(ligands.size(), 1u);
    EXPECT_EQ(ligands[0]->name, "O1");
}

TEST(BufferedCell, KeepsNearCopiesAndAddsUpperFaces) {
    Written w(p1_cif("10 10 10 90 90 90", {"Na1 Na 0.5 0.5 0.5"}), DICT_INPUT_DEFAULT());
    Structure& s = w.structure();
    const auto make = [&](long index, Vec f) {
        return std::make_shared<Atom>(Atom{index,
                                           "Na1",
                                           "Na",
                                           coordinate_transformation(f, s.matrix_to_cart),
                                           f,
                                           NAN,
                                           0,
                                           {0, 0, 0}});
    };
    const std::vector<AtomPtr> atoms{make(0, {0.5, 0.5, 0.5}), make(7, {1.0, 0.5, 1.0}),
                                     make(2, {-0.5, 0.5, 0.5}), make(3, {1.5, 0.5, 0.5})};
    const auto kept = get_atoms_in_buffered_cell(s, atoms);
    // 0.5 inside; the corner-face atom plus its copies along a and c; -0.5 (5 A out) and 1.5
    // (5 A beyond) within 5.5 A.
    ASSERT_EQ(kept.size(), 6u);
    EXPECT_EQ(kept[2]->vec_fract, (Vec{2.0, 0.5, 1.0}));
    EXPECT_EQ(kept[2]->index, 8);
    EXPECT_EQ(kept[3]->vec_fract, (Vec{1.0, 0.5, 2.0}));
    EXPECT_EQ(kept[3]->index, 9);
    EXPECT_EQ(get_atoms_in_buffered_cell(s, atoms, 4.0).size(), 4u);
}

TEST(CellSubdivisionGrid, KeysAndNeighbourhoodOrder) {
    BasicCellSubdivision<int> grid(4);
    // (v + 1) * 4 truncated toward zero.
    EXPECT_EQ(grid.get_key({0.0, 0.49, -0.3}), (SubcellKey{4, 5, 2}));
    EXPECT_EQ(grid.get_key({-1.2, 0, 0})[0], 0);  // -0.8 truncates to 0
    grid.add({0.1, 0.1, 0.1}, 1);
    grid.add({0.3, 0.1, 0.1}, 2);    // one sub-cell further along a
    grid.add({0.1, 0.1, -0.05}, 3);  // one sub-cell lower along c
    grid.add({0.1, 0.1, 0.1}, 4);
    grid.add({0.6, 0.1, 0.1}, 5);  // two sub-cells away
    EXPECT_EQ(grid.generate_neighborhood({0.1, 0.1, 0.1}), (std::vector<int>{3, 1, 4, 2}));
    EXPECT_EQ(grid.generate_neighborhood({0.1, 0.1, 0.1}, 2), (std::vector<int>{3, 1, 4, 2, 5}));
    BasicCellSubdivision<int> shifted(4, {0, 0, 0}, {0.5, 0, 0});
    EXPECT_EQ(shifted.get_key({0.1, 0.1, 0.1}), (SubcellKey{2, 0, 0}));
}

}  // namespace
}  // namespace kv

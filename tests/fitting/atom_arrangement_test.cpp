// Arrangements: generic shape measures, the models offered, viability, chiral models, the seam
// for the symmetry trees, and an identity that does not depend on the order of the atoms.
#include <gtest/gtest.h>

#include <algorithm>

#include "fitting_support.h"

namespace kv::testing {
namespace {

// Keeps the order of the entries, so the comparisons below also check the order in which models
// are offered.
std::vector<std::string> names(const std::vector<LibraryEntry>& entries) {
    std::vector<std::string> out;
    for (const LibraryEntry& e : entries) out.push_back(e.name);
    return out;
}

// The expected measures follow from six vertices at distance 2. The squared distances sum to 6 * 4
// = 24; the best plane misses two atoms, 8 of 24, giving 100 * sqrt(2/6), about 57.7; the best
// line misses four, 16 of 24, giving about 81.6.
TEST(AtomArrangement, RegularOctahedronMeasuresAndAFlatModelThatIsNotWorthFitting) {
    ModelSet set({">octahedron", ">regular_hexagon"});
    RunRecords run;
    run.dict_input.set("delta_max", 10.0);
    auto a = make_arrangement(
        run, set, move_points(set.model(">octahedron").prototype, skew_rotation(), 2.0));
    EXPECT_NEAR(a->delta_planar, 100.0 * std::sqrt(2.0 / 6.0), 1e-9);
    EXPECT_NEAR(a->delta_linear, 100.0 * std::sqrt(4.0 / 6.0), 1e-9);
    EXPECT_NEAR(a->delta_spherical, 0.0, 1e-9);
    EXPECT_NEAR(a->total_squared_distances_from_centroid, 24.0, 1e-12);
    EXPECT_EQ(a->identifier, "Fe1_O6");
    EXPECT_TRUE(a->real_hull);

    Value head = Value::set();
    a->run_all_matching_blueprints(set.models, head, run.dict_warnings);
    // The flat model still leaves an entry, with an infinite delta, so both entries can be indexed
    // below.
    ASSERT_EQ(a->model_objects.size(), 2u);
    EXPECT_LT(a->model_objects[0].delta, 1e-5);
    EXPECT_EQ(a->model_objects[1].name, ">regular_hexagon");
    EXPECT_EQ(a->model_objects[1].delta, INF);
    const auto& items = head.items();
    EXPECT_NE(std::find(items.begin(), items.end(), Value("sc1")), items.end());
}

TEST(AtomArrangement, OfferedModelsFollowTheCentralAtomSetting) {
    // Keys 6 and 7 match the six O atoms without and with Fe. The first flag marks entries that
    // need the central atom setting, the second those kept from a coordination arrangement.
    const SelectedLibrary library{
        {6, {{">plain6", false, false}, {">centred6", true, false}, {">molecular6", false, true}}},
        {7, {{">centred7", true, false}, {">plain7", false, false}}}};
    std::vector<ArrangementAtom> atoms{{"Fe1", "Fe", {0, 0, 0}}};
    for (int i = 0; i < 6; ++i)
        atoms.push_back({"O", "O", {std::cos(i * 1.0), std::sin(i * 1.0), 0.3 * i - 0.7}});
    RunRecords run;
    AtomArrangement without({}, atoms, 1, ArrangementType::Coordination, run.dict_input,
                            run.dict_warnings, library);
    EXPECT_EQ(names(without.matching_blueprints), (std::vector<std::string>{">plain6"}));
    // The record is shared, so the setting stays on for every arrangement built after this line;
    // the one above was built and had its models chosen while it was off.
    run.dict_input.set("fit_includes_central_atoms", true);
    AtomArrangement with({}, atoms, 1, ArrangementType::Coordination, run.dict_input,
                         run.dict_warnings, library);
    EXPECT_EQ(names(with.matching_blueprints), (std::vector<std::string>{">centred7", ">plain6"}));
    // A molecule counts all seven atoms alike, so only the entries under 7 are offered, plain and
    // centred.
    AtomArrangement molecule({}, atoms, 1, ArrangementType::Molecule, run.dict_input,
                             run.dict_warnings, library);
    EXPECT_EQ(names(molecule.matching_blueprints),
              (std::vector<std::string>{">centred7", ">plain7"}));
    // With 2 instead of 1 as the third argument, no single atom is the centre: the name becomes
    // Aux and the offset from the centroid is exactly zero.
    AtomArrangement section({}, atoms, 2, ArrangementType::Molecule, run.dict_input,
                            run.dict_warnings, library);
    EXPECT_EQ(section.central_atom_name, "Aux");
    EXPECT_EQ(section.vec_from_centroid_to_central_atom, (Vec{0.0, 0.0, 0.0}));
}

TEST(AtomArrangement, ChiralModelGivesBothEnantiomorphs) {
    ModelSet set({">archimedean_snub_cube"});
    RunRecords run;
    // A rotation and a scaling keep the handedness of the prototype, so exactly one of the two
    // fits can be near zero.
    auto a = make_arrangement(run, set,
                              move_points(set.model(">archimedean_snub_cube").prototype,
                                          get_rotation_matrix({0, 0, 1}, 0.4), 1.8));
    const auto fits = a->run_model(set.prepared(">archimedean_snub_cube"), run.dict_warnings);
    ASSERT_EQ(fits.size(), 2u);
    EXPECT_EQ(fits[0].name, ">archimedean_snub_cube[dextro]");
    EXPECT_EQ(fits[1].name, ">archimedean_snub_cube[laevo]");
    EXPECT_LT(fits[0].delta, 1e-5);
    EXPECT_GT(fits[1].delta, 1.0);
}

TEST(AtomArrangement, TreeHooksSkipRedundantChildrenAndLinkFits) {
    ModelSet set({">octahedron", ">trigonal_antiprism"});
    RunRecords run;
    auto a = make_arrangement(run, set, set.model(">octahedron").prototype);
    std::vector<std::string> linked;
    SymmetryHooks hooks;
    hooks.get_parents = [](const std::string& m) {
        return m == ">trigonal_antiprism" ? std::vector<std::string>{">octahedron"}
                                          : std::vector<std::string>{};
    };
    // Reads the fits already stored in the arrangement, so the octahedron has to be fitted before
    // its child is asked about. Without a parent fit the pointer is null and the child is not
    // redundant.
    hooks.get_is_redundant = [](const AtomArrangement& arr, const std::string&) {
        const ModelFit* parent = arr.find_fit(">octahedron");
        return parent && parent->delta <= 0.0001;
    };
    hooks.add_to_symmetree = [&](AtomArrangement&, const ModelFit& f) { linked.push_back(f.name); };
    Value head = Value::set();
    a->run_all_matching_blueprints(set.models, head, run.dict_warnings, hooks);
    // Skipping a model leaves the offered list as it was; only the list of fits is shorter.
    EXPECT_EQ(names(a->matching_blueprints).size(), 2u);
    ASSERT_EQ(a->model_objects.size(), 1u);
    EXPECT_EQ(linked, (std::vector<std::string>{">octahedron"}));

    // Without the tree code nothing is skipped.
    auto b = make_arrangement(run, set, set.model(">octahedron").prototype);
    b->run_all_matching_blueprints(set.models, head, run.dict_warnings);
    EXPECT_EQ(b->model_objects.size(), 2u);
}

TEST(AtomArrangement, IdentityDoesNotDependOnTheOrderOfTheAtoms) {
    ModelSet set({">octahedron"});
    RunRecords run;
    std::vector<Vec> ligands{{1.93, 0.11, -0.07}, {-2.01, 0.03, 0.12}, {0.05, 1.97, 0.2},
                             {0.13, -2.04, -0.1}, {0.02, 0.09, 2.11},  {-0.11, 0.07, -1.89}};
    auto a = make_arrangement(run, set, ligands, {0.013, -0.021, 0.017});
    std::vector<Vec> reversed(ligands.rbegin(), ligands.rend());
    // Reversing gives the order 5, 4, 3, 2, 1, 0, and the rotation by two turns it into 3, 2, 1,
    // 0, 5, 4.
    std::rotate(reversed.begin(), reversed.begin() + 2, reversed.end());
    auto b = make_arrangement(run, set, reversed, {0.013, -0.021, 0.017});
    // Compared exactly, not within a tolerance: floating-point sums depend on the order of their
    // terms, so adding in atom order could differ in the last bits.
    EXPECT_EQ(a->total_squared_distances_from_centroid, b->total_squared_distances_from_centroid);
    EXPECT_TRUE(*a == *b);
    // Equal arrangements must hash alike, or a hashed container would keep both as different keys.
    EXPECT_EQ(AtomArrangementHash{}(*a), AtomArrangementHash{}(*b));
}

}  // namespace
}  // namespace kv::testing

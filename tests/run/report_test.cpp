// The two reports on the hand-worked octahedron and square (see output_support.h): every line
// form, place count and unit, the separator, and positions in the structure's frame.
#include "run/report.h"

#include <gtest/gtest.h>

#include "output_support.h"
#include "record/settings.h"

namespace kv::testing {
namespace {

// The text before it already ends with a line break, so the leading one here makes an empty line;
// 152 underscores and a second empty line follow. The tests cut it out by its length, so its size
// has to match the report exactly.
const std::string SEPARATOR = "\n" + std::string(152, '_') + "\n\n";

// GoogleTest builds a new fixture object for each test, so settings changed in one test through
// run.dict_input do not reach the next.
struct ReportTest : ::testing::Test {
    RunRecords run;
    ModelSet set{{">octahedron", ">square"}};
};

TEST_F(ReportTest, GeneralReportOfOctahedron) {
    // The arrangement is shared and the fit is made from it, so it is kept in a local that lives
    // until the report is written.
    const auto octahedron = make_octahedron(run, set);
    ModelFit fit = make_octahedron_fit(*octahedron, set);
    // The hull is added to the fit by hand here, which is why fit is not const. It supplies the
    // area and volume in the model block; ShapeMeasuresAndPointGroupFollowTheSettings leaves it
    // out and gets nan in both places.
    add_model_hull(fit);
    const std::string text = get_general_output(*octahedron, {&fit}, run.dict_input);

    // Regular octahedron of 2 Angstrom: area 16 sqrt(3), volume 32/3; its scatter is isotropic,
    // so delta_linear = 100 sqrt(2/3) and delta_planar = 100 sqrt(1/3) about any axis.
    const std::string head =
        "type: coordination environment\n"
        "central atom: Fe1 | coordinates: (0.50000, 0.50000, 0.50000)\n"
        "coordination number: 6\n"
        "convex hull atoms: surface area = 27.713 Angstrom\u00b2 | volume = 10.667 Angstrom\u00b3\n"
        "centroid: (0.50000, 0.50000, 0.50000)\n"
        "avg distance ligands from centroid: 2.00000 Angstrom | standard deviation thereof: "
        "0.00000 Angstrom\n"
        "avg distance ligands from central atom: 2.00000 Angstrom | standard deviation "
        "thereof: 0.00000 Angstrom\n"
        "delta(linear) = 81.64966 | delta(planar) = 57.73503 | delta(spherical) = 0.00000\n"
        "instructions:\n"
        "    " +
        to_text(run.dict_input) + "\n";
    // The model's apex at 2.1: a base of area 8 under pyramids of heights 2.1 and 2 gives the
    // volume 8 * 4.1 / 3; four faces of 2 sqrt(3) and four of |(4.2, 4.2, 4)| / 2. Pair
    // distances 10, 0, 0, 0, 0, 0 pm: mean 5/3, deviation sqrt(100/6 - 25/9).
    const std::string block =
        "model: >octahedron | point group: m-3m\n"
        "delta = 2.041 | CSM-type: S = 0.04167\n"
        "convex hull: surface area = 28.178 Angstrom\u00b2 | volume = 10.933 Angstrom\u00b3\n"
        "avg distance model vertices to model centroid: 2.01667 Angstrom | avg distance atoms "
        "to model centroid: 2.00000 Angstrom\n"
        "avg distance real-model vertex pairs: 1.667 pm | standard deviation thereof: 3.727 pm\n"
        "avg radial difference: 1.667 pm | avg angular difference: 0.000 deg\n"
        "\n"
        "model constructor:\n";
    // The three assertions cut the text one after another, each from the length of the piece
    // before. ASSERT is needed rather than EXPECT: after a mismatch the later offsets mean
    // nothing, and substr throws when its start lies past the end.
    ASSERT_EQ(text.substr(0, head.size()), head);
    ASSERT_EQ(text.substr(head.size(), SEPARATOR.size()), SEPARATOR);
    const std::string rest = text.substr(head.size() + SEPARATOR.size());
    // One vertex is off by 0.1 Angstrom, so delta = 100 sqrt(0.1^2 / (6 * 2^2)) = 2.041 and S =
    // 0.01 delta^2 = 0.04167. The mean vertex distance is (2.1 + 5 * 2) / 6 = 2.01667, measured
    // from the atoms' centroid, which the longer apex does not shift.
    ASSERT_EQ(rest.substr(0, block.size()), block);

    // What remains is three belt records, an empty line, the heading of the free parameters and
    // the single parameter sc1, six lines in all. The size is asserted first because the checks
    // below index up to lines[5].
    const auto lines = split_lines(rest.substr(block.size()));
    ASSERT_EQ(lines.size(), 6u);
    // rfind with start 0 can match only at the beginning, so this is a prefix test. The rest of
    // each record is left open.
    for (int k = 0; k < 3; ++k) EXPECT_EQ(lines[k].rfind("    {'n': ", 0), 0u) << lines[k];
    EXPECT_EQ(lines[0].rfind("    {'n': 1, 'h_init': 1.0, 'w_init': 0.0, 'sc': 'sc1'", 0), 0u);
    EXPECT_EQ(lines[3], "");
    // The heading ends in a space, which belongs to the expected text.
    EXPECT_EQ(lines[4], "free parameters: ");
    EXPECT_EQ(lines[5], "    sc-type: sc1 = 2.00000 Angstrom");
    // The octahedron has no bundle variable, so the heading must be missing altogether and not
    // stand above an empty list.
    EXPECT_EQ(text.find("constrained parameters"), std::string::npos);
}

TEST_F(ReportTest, ShapeMeasuresAndPointGroupFollowTheSettings) {
    // Both settings are changed before the arrangement and the fit are built, so that these and
    // the report work from the same record.
    run.dict_input.set("fit_metric", "csm");
    run.dict_input.set("point_group_notation", "sch");
    const auto octahedron = make_octahedron(run, set);
    const ModelFit fit = make_octahedron_fit(*octahedron, set);
    const std::string text = get_general_output(*octahedron, {&fit}, run.dict_input);
    // S = 0.01 delta^2: 200/3 and 100/3.
    EXPECT_NE(text.find("\nS(linear) = 66.66667 | S(planar) = 33.33333 | S(spherical) = "
                        "0.00000\ninstructions:\n"),
              std::string::npos);
    // The group written m-3m under the default notation appears as Oh once the setting is sch.
    EXPECT_NE(text.find("model: >octahedron | point group: Oh\n"), std::string::npos);
    // A model without a hull prints nan.
    EXPECT_NE(text.find("convex hull: surface area = nan Angstrom\u00b2 | volume = nan "
                        "Angstrom\u00b3\n"),
              std::string::npos);
}

TEST_F(ReportTest, AtomSpecificReportOfOctahedronInFractionalPositions) {
    const auto octahedron = make_octahedron(run, set);
    const ModelFit fit = make_octahedron_fit(*octahedron, set);
    const std::string text = get_atom_specific_output(*octahedron, {&fit}, run.dict_input);
    // Positions are fractions of the cell while distances stay in Angstrom: a ligand 2 Angstrom
    // above the metal reads 0.5 + 2/10 = 0.70000 and still has distance 2.00000. The metal lies on
    // the centroid, so the vector between them is zero.
    const std::string head =
        "type: coordination environment\n"
        "central atom: Fe1 | coordinates: (0.50000, 0.50000, 0.50000)\n"
        "centroid: (0.50000, 0.50000, 0.50000)\n"
        "vector from centroid to central atom: (0.00000, 0.00000, 0.00000) | distance centroid "
        "from central atom: 0.000 pm\n"
        "\n"
        "ligand atoms:\n"
        "    Lig1: O1 | coordinates: (0.50000, 0.50000, 0.70000) | distance from centroid = "
        "2.00000 Angstrom\n"
        "    Lig2: O2 | coordinates: (0.70000, 0.50000, 0.50000) | distance from centroid = "
        "2.00000 Angstrom\n"
        "    Lig3: O3 | coordinates: (0.50000, 0.70000, 0.50000) | distance from centroid = "
        "2.00000 Angstrom\n"
        "    Lig4: O4 | coordinates: (0.30000, 0.50000, 0.50000) | distance from centroid = "
        "2.00000 Angstrom\n"
        "    Lig5: O5 | coordinates: (0.50000, 0.30000, 0.50000) | distance from centroid = "
        "2.00000 Angstrom\n"
        "    Lig6: O6 | coordinates: (0.50000, 0.50000, 0.30000) | distance from centroid = "
        "2.00000 Angstrom\n";
    // As in the general report, the head must match before its length may serve as the offset of
    // the separator and of the model block.
    ASSERT_EQ(text.substr(0, head.size()), head);
    ASSERT_EQ(text.substr(head.size(), SEPARATOR.size()), SEPARATOR);
    // Points print as M_f r + centroid, differences as M_f v; the cell is 10 Angstrom.
    const std::string block =
        "model: >octahedron | point group: m-3m\n"
        "model axis: (0.00000, 0.00000, 1.00000) | model symmetry in this direction: 4/m\n"
        "\n"
        "model vertex 1 -- Lig1: O1\n"
        "    atom coordinates: (0.50000, 0.50000, 0.70000) | matching model vertex: (0.50000, "
        "0.50000, 0.71000)\n"
        "    vertical component: (0.00000, 0.00000, 0.20000) | magnitude: 2.00000 Angstrom\n"
        "    horizontal component: (0.00000, 0.00000, 0.00000) | magnitude: 0.00000 Angstrom\n"
        "    vector from atom to model vertex: (0.00000, 0.00000, 0.01000) | magnitude: 10.000 "
        "pm\n"
        "    radial difference: 10.000 pm | angular difference: 0.000 deg | phi difference: "
        "0.000 deg | theta difference: 0.000 deg\n"
        "model vertex 2 -- Lig2: O2\n"
        "    atom coordinates: (0.70000, 0.50000, 0.50000) | matching model vertex: (0.70000, "
        "0.50000, 0.50000)\n"
        "    vertical component: (0.00000, 0.00000, 0.00000) | magnitude: 0.00000 Angstrom\n"
        "    horizontal component: (0.20000, 0.00000, 0.00000) | magnitude: 2.00000 Angstrom\n"
        "    vector from atom to model vertex: (0.00000, 0.00000, 0.00000) | magnitude: 0.000 "
        "pm\n"
        "    radial difference: 0.000 pm | angular difference: 0.000 deg | phi difference: "
        "0.000 deg | theta difference: 0.000 deg\n";
    // A pair's atom vector is split along the model axis: Lig1 lies on the axis, so all 2 Angstrom
    // are vertical, while Lig2 is at right angles to it and is all horizontal. The apex at 2.1
    // prints as 0.5 + 2.1/10 = 0.71000, which leaves a difference of 0.01 in fractions, or 10 pm.
    const std::string rest = text.substr(head.size() + SEPARATOR.size());
    ASSERT_EQ(rest.substr(0, block.size()), block);
    // Six pairs of six lines; the bottom atom's vertical component points down.
    EXPECT_EQ(split_lines(rest).size(), 3u + 6u * 6u);
    // The block above covers the first two pairs only; this line and the next check reach the last
    // pair, where the sign of the vertical component changes.
    EXPECT_NE(rest.find("model vertex 6 -- Lig6: O6\n"), std::string::npos);
    EXPECT_NE(rest.find("    vertical component: (0.00000, 0.00000, -0.20000) | magnitude: "
                        "2.00000 Angstrom\n"),
              std::string::npos);
}

TEST_F(ReportTest, MoleculeOfAnXyzFilePrintsCartesianVectorsInTheModelBlock) {
    const auto square = make_square(run, set);
    const ModelFit fit = make_square_fit(*square, set);
    const std::string out = get_general_output(*square, {&fit}, run.dict_input);
    // The composition is taken from the arrangement itself, so this checks where it is printed and
    // not how it is formed.
    EXPECT_EQ(out.rfind("type: molecule\n"
                        "composition: " +
                            square->composition +
                            "\n"
                            "number of vertices: 4\n",
                        0),
              0u);
    // A flat square of diagonal 2 counts both sides: 2 * 2.
    EXPECT_NE(out.find("convex hull atoms: surface area = 4.000 Angstrom\u00b2"),
              std::string::npos);
    // The centroid is printed in fractions although an xyz file has no cell. The steps below show
    // the scale: the atom 1 Angstrom away differs by 0.001, so the edge in use is 1000 Angstrom.
    EXPECT_NE(out.find("\ncentroid: (0.00500, 0.00500, 0.00500)\n"
                       "avg distance fitted atoms from centroid: 1.00000 Angstrom | standard "
                       "deviation thereof: 0.00000 Angstrom\n"),
              std::string::npos);

    const std::string aso = get_atom_specific_output(*square, {&fit}, run.dict_input);
    // This head has no central atom line, and the atoms are numbered A1, A2 and so on instead of
    // Lig1. A1 reads 0.005 + 1/1000 = 0.00600 along the second axis.
    const std::string head =
        "type: molecule\n"
        "composition: " +
        square->composition +
        "\n"
        "number of vertices: 4\n"
        "centroid: (0.00500, 0.00500, 0.00500)\n"
        "\n"
        "atoms in molecule:\n"
        "    A1: C1 | coordinates: (0.00500, 0.00600, 0.00500) | distance from centroid = "
        "1.00000 Angstrom\n";
    EXPECT_EQ(aso.rfind(head, 0), 0u);
    // Unlike the atom list above, this block gives Cartesian vectors from the centroid, so the
    // same atom C1 reads (0, 1, 0). The square lies at right angles to its axis (1, 0, 0), hence a
    // zero vertical component and a horizontal one of the full 1 Angstrom.
    EXPECT_NE(aso.find("model axis: (1.00000, 0.00000, 0.00000) | model symmetry in this "
                       "direction: 4/m\n\n"
                       "model vertex 1 -- A1: C1\n"
                       "    atom coordinates: (0.00000, 1.00000, 0.00000) | matching model "
                       "vertex: (0.00000, 1.00000, 0.00000)\n"
                       "    vertical component: (0.00000, 0.00000, 0.00000) | magnitude: "
                       "0.00000 Angstrom\n"
                       "    horizontal component: (0.00000, 1.00000, 0.00000) | magnitude: "
                       "1.00000 Angstrom\n"),
              std::string::npos);
}

TEST_F(ReportTest, LigandLabelNamesTheLigandOfTheList) {
    // The model's third vertex paired with the fifth ligand names O5 as Lig5 in both parts.
    const auto octahedron = make_octahedron(run, set);
    // The fit is altered by hand below, so it is not const.
    ModelFit fit = make_octahedron_fit(*octahedron, set);
    // The atom positions and the atom map are swapped together, so that coordinates and label go
    // on naming the same atom. Swapping just one would pair the label of one ligand with the
    // position of another.
    std::swap(fit.belts_real[2], fit.belts_real[4]);
    std::swap(fit.map_belts[2], fit.map_belts[4]);
    const std::string aso = get_atom_specific_output(*octahedron, {&fit}, run.dict_input);
    // Without the swap the third vertex would stand beside Lig3 at (0.5, 0.7, 0.5). The label has
    // to come from the map, not from the running number of the vertex.
    EXPECT_NE(aso.find("model vertex 3 -- Lig5: O5\n    atom coordinates: (0.50000, 0.30000, "
                       "0.50000)"),
              std::string::npos);
    // The ligand list keeps its own order whatever the pairing, so O5 is still the fifth entry
    // there.
    EXPECT_NE(aso.find("    Lig5: O5 | coordinates: (0.50000, 0.30000, 0.50000)"),
              std::string::npos);
}

TEST_F(ReportTest, ConstrainedParametersOfABundleModel) {
    // A trigonal twist whose turn, height and width follow one bundle variable v1.
    Blueprint twist = parse_blueprint(
        "('>bailar_twist', {'tags': ('#constrained_parameters', '#dynamic'), 'shape_type': "
        "'spherical', 'parameter_bundles': {'v1': {'phi1': '0.5 * v1', 'h1': 'sqrt((0.25 + 0.5 "
        "* cos(v1)) / (1.25 + 0.5 * cos(v1)))', 'w1': '1 / sqrt(1.25 + 0.5 * cos(v1))'}}, "
        "'bundle_domains': {'v1': (-1.0471975511965976, 1.0471975511965976, 0.0)}, "
        "'point_group': '32', 'axis': '3', 'variable_count': 2}, ({'n': 3, 'h_init': "
        "0.6546536707079771, 'w_init': 0.7559289460184545, 'sc': 'sc1', 'h': 'h1', 'w': 'w1', "
        "'phi': 'phi1'}, {'n': 3, 'h_init': -0.6546536707079771, 'w_init': 0.7559289460184545, "
        "'sc': 'sc1', 'h': '-h1', 'w': 'w1', 'phi': '-phi1'}))");
    // The fit below is given a pointer to this precursor, so it is declared first and outlives the
    // fit. At v1 = 0 the formulas return the starting values of the blueprint: h1 = sqrt(0.75 /
    // 1.75) = 0.65465 and w1 = 1 / sqrt(1.75) = 0.75593.
    const ModelPrecursor precursor(twist);
    const FitModel model = make_fit_model(precursor);
    const auto octahedron = make_octahedron(run, set);
    // The map {0, 1, 2, 3, 4, 5} pairs each vertex with the atom of the same index. No
    // optimisation runs in this test: delta and the parameter values are set by hand, since only
    // the printing matters.
    ModelFit fit(octahedron->view, model, octahedron->vecs_to_fit, {0, 1, 2, 3, 4, 5}, &precursor);
    fit.delta = 0.0;
    // sc1 = 2, v1 = pi/3: phi1 = pi/6 (30 deg), h1 = sqrt(0.5/1.5), w1 = 1/sqrt(1.5).
    fit.values = {2.0, PI / 3};
    // The derived values are entered as well as v1, because the report is to print them next to
    // their formulas. They agree with each other: h1^2 + w1^2 = 1/3 + 2/3 = 1.
    fit.constrained_values["phi1"] = PI / 6;
    fit.constrained_values["h1"] = std::sqrt(1.0 / 3.0);
    fit.constrained_values["w1"] = 1.0 / std::sqrt(1.5);
    const std::string text = get_general_output_text(*octahedron, fit, run.dict_input);
    const std::string tail =
        "\nfree parameters: \n"
        "    sc-type: sc1 = 2.00000 Angstrom\n"
        "\n"
        "constrained parameters:\n"
        "    variable: v1 | domain: -1.0472 <= v1 <= 1.0472 | initial value: 0.0 | optimized "
        "value: 1.04720\n";
    // The tail is located by its heading, so the belt records before it do not have to be spelled
    // out.
    const size_t at = text.find("\nfree parameters: ");
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(text.substr(at, tail.size()), tail);
    const size_t h1 = text.find(
        "        h1 = sqrt((0.25 + 0.5 * cos(v1)) / (1.25 + 0.5 * cos(v1))) = 0.57735 "
        "Angstrom\n");
    const size_t w1 = text.find("        w1 = 1 / sqrt(1.25 + 0.5 * cos(v1)) = 0.81650 Angstrom\n");
    // The angle is held in radians and printed in degrees, pi/6 as 30.000, with three places
    // against the five of the lengths.
    const size_t phi1 = text.find("        phi1 = 0.5 * v1 = 30.000 deg\n");
    // find returns npos, the largest size_t, for a missing line, so the order checks alone could
    // pass with a line absent. These three rule that out.
    EXPECT_NE(h1, std::string::npos);
    EXPECT_NE(w1, std::string::npos);
    EXPECT_NE(phi1, std::string::npos);
    // Once per name, in the order the belt records name them.
    EXPECT_LT(h1, w1);
    // The belt records name h, w and phi in this order. The bundle lists phi1 first and an
    // alphabetical order would put phi1 before w1, so either would fail here.
    EXPECT_LT(w1, phi1);
}

TEST_F(ReportTest, NoReportBelowTwoAtoms) {
    // One central atom and one ligand: the 1 passed after the atoms counts the central atom, which
    // is not fitted, so a single atom is left.
    std::vector<ArrangementAtom> atoms{{"Fe1", "Fe", {0, 0, 0}}, {"O1", "O", {0, 0, 2}}};
    AtomArrangement lonely(ArrangementSource{"x.cif"}, atoms, 1, ArrangementType::Coordination,
                           run.dict_input, run.dict_warnings, set.library);
    ASSERT_EQ(lonely.n_atoms_to_fit, 1);
    // Too few atoms give an empty string from both reports, without even a head and without an
    // exception. No fits are passed, as there are none to show.
    EXPECT_EQ(get_general_output(lonely, {}, run.dict_input), "");
    EXPECT_EQ(get_atom_specific_output(lonely, {}, run.dict_input), "");
}

}  // namespace
}  // namespace kv::testing

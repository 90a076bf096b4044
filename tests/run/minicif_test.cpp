// Mini-CIF files of the hand-worked octahedron and square (see output_support.h): number texts,
// names, the whole Cartesian and fractional files, the turn of the model axis onto +z, and a
// reading back through the structure reader.
#include "run/minicif.h"

#include <gtest/gtest.h>

#include "crystal/cif_reader.h"
#include "output_support.h"
#include "run/report.h"

namespace kv::testing {
namespace {

// The expected files are joined from this head, the cell lines, the symmetry block, the type
// symbols, the site header and the site rows. They are compared byte for byte, so the leading
// empty line counts.
const std::string CIF_HEAD =
    "\n"
    "data_minimal\n"
    "loop_\n";
// Ends on the _atom_type_symbol header, so the list of symbols has to follow directly.
const std::string SYMMETRY_AND_TYPES =
    "_symmetry_Int_Tables_number 1\n"
    "loop_\n"
    "_symmetry_equiv_pos_site_id\n"
    "_symmetry_equiv_pos_as_xyz\n"
    "1 'x, y, z'\n"
    "loop_\n"
    "_atom_type_symbol\n";
const std::string SITE_LOOP =
    "loop_\n"
    "_atom_site_label\n"
    "_atom_site_type_symbol\n"
    "_atom_site_fract_x\n"
    "_atom_site_fract_y\n"
    "_atom_site_fract_z\n";

// GoogleTest builds a new fixture for each test, so folder, settings and models are not shared
// between tests. The folder is a member and thus exists before the constructor body points
// input_dir at it.
struct MinicifTest : ::testing::Test {
    InputFolder folder;
    RunRecords run;
    ModelSet set{{">octahedron", ">square"}};
    MinicifTest() { run.dict_input.set("input_dir", folder.dir()); }
};

TEST(MinicifVecStrings, BoxOffsetsAndEightDecimals) {
    // 0.5 + 0.05 x puts an offset of 10 Angstrom on the box face.
    EXPECT_EQ(minicart_vec_string({0.0, 10.0, -2.0}), "0.5 1.0 0.4");
    // A third of an Angstrom gives 0.5 + 0.05 / 3 = 0.516666..., rounded to eight decimals.
    // Trailing zeros are dropped, but one decimal stays, as in 0.5.
    EXPECT_EQ(minicart_vec_string({1.0 / 3.0, 0.0, 0.0}), "0.51666667 0.5 0.5");
    // Fractional coordinates get no box shift. 1e-9 vanishes at eight decimals and must come out
    // as 0.0, not in exponent form.
    EXPECT_EQ(minifract_vec_string({0.123456789, 1e-9, -0.25}), "0.12345679 0.0 -0.25");
}

TEST_F(MinicifTest, NamesCarryKindCentralAtomModelAndIntegerPartOfTheFitValue) {
    const auto structure = read_fixture_structure(folder, "octa.cif", run);
    const auto octahedron = make_octahedron(run, set);
    ModelFit fit = make_octahedron_fit(*octahedron, set);
    struct Case {
        std::string name;
        double delta;
        std::string metric;
        std::string expected;
    };
    // The value is cut, not rounded: 3.72 gives 3 and 0.999 gives 0. With "csm" the number comes
    // from S = 2.25, not from the delta of 15. The leading > is dropped and the slash becomes an
    // underscore, since a slash in a file name would point into a folder.
    const std::vector<Case> cases{
        {">octahedron", 3.72, "delta", "octa_minicart_Fe1_octahedron_3"},
        {">octahedron", 0.999, "delta", "octa_minicart_Fe1_octahedron_0"},
        {">octahedron", 15.0, "csm", "octa_minicart_Fe1_octahedron_2"},  // S = 2.25
        {">trigonal_prism/twisted", 1.0, "delta", "octa_minicart_Fe1_trigonal_prism_twisted_1"},
    };
    for (const Case& c : cases) {
        fit.name = c.name;
        fit.delta = c.delta;
        run.dict_input.set("fit_metric", c.metric);
        EXPECT_EQ(get_minicif_base_name(*structure, *octahedron, fit, MinicifKind::minicart,
                                        run.dict_input),
                  c.expected);
    }
}

TEST_F(MinicifTest, CartesianAndFractionalFilesOfTheOctahedron) {
    const auto structure = read_fixture_structure(folder, "octa.cif", run);
    const auto octahedron = make_octahedron(run, set);
    const ModelFit fit = make_octahedron_fit(*octahedron, set);
    // The symbols follow the order in which the rows first need them, except that Z comes after
    // the elements: Fe and O of the atoms, Z of the centroid row, L of the model vertices.
    const std::string types = "Fe\nO\nZ\nL\n";
    // Axis along z: no turn. Offsets of 2 Angstrom are 0.1 of the box, the apex 0.105.
    const std::string cart =
        CIF_HEAD +
        "_cell_length_a 20.0\n_cell_length_b 20.0\n_cell_length_c 20.0\n"
        "_cell_angle_alpha 90.0\n_cell_angle_beta 90.0\n_cell_angle_gamma 90.0\n" +
        SYMMETRY_AND_TYPES + types + SITE_LOOP +
        "Z Z 0.5 0.5 0.5\n"
        "Fe1 Fe 0.5 0.5 0.5\n"
        "O1_L1 O 0.5 0.5 0.6\n"
        "O2_L2 O 0.6 0.5 0.5\n"
        "O3_L3 O 0.5 0.6 0.5\n"
        "O4_L4 O 0.4 0.5 0.5\n"
        "O5_L5 O 0.5 0.4 0.5\n"
        "O6_L6 O 0.5 0.5 0.4\n"
        "L1 L 0.5 0.5 0.605\n"
        "L2 L 0.6 0.5 0.5\n"
        "L3 L 0.5 0.6 0.5\n"
        "L4 L 0.4 0.5 0.5\n"
        "L5 L 0.5 0.4 0.5\n"
        "L6 L 0.5 0.5 0.4\n";
    // The apex of the model is 2.1 Angstrom from the centre, 2.1 * 0.05 = 0.105, hence 0.605 for
    // L1 beside 0.6 for its atom O1.
    EXPECT_EQ(get_minicif_text(*structure, *octahedron, fit, MinicifKind::minicart), cart);
    // In the 10 Angstrom cell around the centroid at the cell centre.
    const std::string fract =
        CIF_HEAD +
        "_cell_length_a 10.0\n_cell_length_b 10.0\n_cell_length_c 10.0\n"
        "_cell_angle_alpha 90.0\n_cell_angle_beta 90.0\n_cell_angle_gamma 90.0\n" +
        SYMMETRY_AND_TYPES + types + SITE_LOOP +
        "Z Z 0.5 0.5 0.5\n"
        "Fe1 Fe 0.5 0.5 0.5\n"
        "O1_L1 O 0.5 0.5 0.7\n"
        "O2_L2 O 0.7 0.5 0.5\n"
        "O3_L3 O 0.5 0.7 0.5\n"
        "O4_L4 O 0.3 0.5 0.5\n"
        "O5_L5 O 0.5 0.3 0.5\n"
        "O6_L6 O 0.5 0.5 0.3\n"
        "L1 L 0.5 0.5 0.71\n"
        "L2 L 0.7 0.5 0.5\n"
        "L3 L 0.5 0.7 0.5\n"
        "L4 L 0.3 0.5 0.5\n"
        "L5 L 0.5 0.3 0.5\n"
        "L6 L 0.5 0.5 0.3\n";
    // Here lengths are divided by the 10 Angstrom cell edge: 2 / 10 gives 0.7 and the apex 2.1 /
    // 10 gives 0.71.
    EXPECT_EQ(get_minicif_text(*structure, *octahedron, fit, MinicifKind::minifract), fract);
}

TEST_F(MinicifTest, ModelAxisAlongXIsTurnedOntoZ) {
    const auto structure = read_fixture_structure(folder, "square.xyz", run);
    const auto square = make_square(run, set);
    const ModelFit fit = make_square_fit(*square, set);
    // The turn about -y by 90 degrees takes x to z and z to -x; the square in the yz plane
    // ends in the xy plane at z = 0.5. A molecule: letter A, no central atom.
    const std::string sites =
        "Z Z 0.5 0.5 0.5\n"
        "C1_A1 C 0.5 0.55 0.5\n"
        "C2_A2 C 0.45 0.5 0.5\n"
        "C3_A3 C 0.5 0.45 0.5\n"
        "C4_A4 C 0.55 0.5 0.5\n"
        "A1 A 0.5 0.55 0.5\n"
        "A2 A 0.45 0.5 0.5\n"
        "A3 A 0.5 0.45 0.5\n"
        "A4 A 0.55 0.5 0.5\n";
    const std::string text = get_minicif_text(*structure, *square, fit, MinicifKind::minicart);
    EXPECT_NE(text.find("_atom_type_symbol\nC\nZ\nA\nloop_\n"), std::string::npos);
    // The site rows close the file, so comparing its tail checks their order and that nothing
    // follows them.
    EXPECT_EQ(text.substr(text.size() - sites.size()), sites);
    // The cube of an XYZ structure.
    const std::string fract = get_minicif_text(*structure, *square, fit, MinicifKind::minifract);
    EXPECT_NE(fract.find("_cell_length_a 1000.0\n"), std::string::npos);
    // The centroid is at 5 Angstrom on each axis and C2 lies 1 above it along z: 5 / 1000 and 6 /
    // 1000. This file is not turned, whereas the Cartesian one has the same atom at x = 0.45.
    EXPECT_NE(fract.find("C2_A2 C 0.005 0.005 0.006\n"), std::string::npos);
}

TEST_F(MinicifTest, FilesReadBackWithTheSamePositions) {
    // A monoclinic cell, so that fractional and Cartesian frames differ.
    const CellParams cell{7.0, 8.0, 9.0, PI / 2, rad(104.5), PI / 2};
    const auto structure = read_fixture_structure(folder, "octa.cif", run);
    // The cell of the fixture is replaced, and the arrangement below gets the matrix of the same
    // new cell. If the two differed, the positions written and those expected would belong to
    // different frames.
    structure->cell_parameters = cell;
    const Mat to_fract = get_transformation_matrix_to_fract(cell);
    const auto octahedron = make_octahedron(run, set, "octa.cif", "Fe1", to_fract);
    ModelFit fit = make_octahedron_fit(*octahedron, set);
    // A tilted axis forces a real turn in the Cartesian file. Vertex 0 is put on that axis at 2.1
    // Angstrom, so its place after the turn is known: (0, 0, 2.1).
    fit.model_axis = unit(Vec{1.0, 1.0, 0.0});
    fit.belts_model[0] = scale(fit.model_axis, 2.1);

    Value warnings = create_warning_catalogue();
    const CifContent fract = read_cif_text(
        get_minicif_text(*structure, *octahedron, fit, MinicifKind::minifract), "f.cif", warnings);
    for (int k = 0; k < 6; ++k) {
        ASSERT_TRUE(fract.cell[k].has_value());
        EXPECT_NEAR(*fract.cell[k], cell[k], 1e-6);
    }
    // One centroid, one central atom, six ligand atoms and six model vertices make 14 rows. Atoms
    // therefore start at row 2 and vertices at row 8.
    ASSERT_EQ(fract.atom_rows.size(), 14u);
    const Vec centroid = octahedron->coordinates_fitted_centroid_cart;
    for (int k = 0; k < 6; ++k) {
        const AtomRow& real = fract.atom_rows[2 + k];
        EXPECT_EQ(real.name, "O" + std::to_string(k + 1) + "_L" + std::to_string(k + 1));
        // The belts hold offsets from the centroid, so it is added before the change to fractional
        // coordinates.
        const Vec expected = multiply_matrix(add_vec(fit.belts_real[k], centroid), to_fract);
        const Vec expected_model = multiply_matrix(add_vec(fit.belts_model[k], centroid), to_fract);
        // The reader takes positions into the cell.
        for (int i = 0; i < 3; ++i) {
            // The difference should be a whole number: 0.98 read for an expected -0.02 gives 1.0.
            // Adding 0.5 moves the target to the middle of the interval; without it a tiny
            // negative error would wrap to nearly 1.
            EXPECT_NEAR(reduce_modulo_one(real.vec_fract[i] - expected[i] + 0.5), 0.5, 1e-8);
            EXPECT_NEAR(
                reduce_modulo_one(fract.atom_rows[8 + k].vec_fract[i] - expected_model[i] + 0.5),
                0.5, 1e-8);
        }
    }

    const CifContent cart = read_cif_text(
        get_minicif_text(*structure, *octahedron, fit, MinicifKind::minicart), "c.cif", warnings);
    ASSERT_EQ(cart.atom_rows.size(), 14u);
    // Undoes 0.5 + 0.05 x: a coordinate of 0.605 gives back 2.1 Angstrom from the centre.
    const auto box = [](const AtomRow& row) {
        return scale(diff(row.vec_fract, {0.5, 0.5, 0.5}), 20.0);
    };
    // The turn keeps every distance from the centre, and the apex lands on the z axis.
    for (int k = 0; k < 6; ++k) {
        // Eight decimals leave an error of up to 5e-9 of the 20 Angstrom box, 1e-7 per coordinate,
        // which the tolerance of 1e-6 covers.
        EXPECT_NEAR(get_length(box(cart.atom_rows[2 + k])), get_length(fit.belts_real[k]), 1e-6);
        EXPECT_NEAR(get_length(box(cart.atom_rows[8 + k])), get_length(fit.belts_model[k]), 1e-6);
    }
    const Vec apex = box(cart.atom_rows[8]);
    EXPECT_NEAR(apex[0], 0.0, 1e-6);
    EXPECT_NEAR(apex[1], 0.0, 1e-6);
    // The sign matters: the axis has to end on +z, and a turn onto -z would give -2.1.
    EXPECT_NEAR(apex[2], 2.1, 1e-6);
}

TEST_F(MinicifTest, LabelsThatCifWouldMisreadAreQuoted) {
    struct Case {
        std::string label, token;
    };
    // Quotes are needed for reserved words in either case, for special first characters, for
    // blanks and for a lone question mark, which in CIF means an unknown value. A quote mark ends
    // a quoted text only before a blank, so 'Fe can stay in single quotes, while it' s needs
    // double ones. In Fe1' the mark is not at the start, so the label stays bare.
    const std::vector<Case> cases{
        {"Fe1", "Fe1"},         {"Fe1'", "Fe1'"},       {"data_x", "'data_x'"},
        {"SAVE_1", "'SAVE_1'"}, {"loop_", "'loop_'"},   {"_Fe", "'_Fe'"},
        {"#1", "'#1'"},         {"$Fe", "'$Fe'"},       {";Fe", "';Fe'"},
        {"[Fe]", "'[Fe]'"},     {"'Fe", "''Fe'"},       {"\"Fe", "'\"Fe'"},
        {"Fe 1", "'Fe 1'"},     {"it' s", "\"it' s\""}, {"?", "'?'"},
    };
    const auto structure = read_fixture_structure(folder, "octa.cif", run);
    for (const Case& c : cases) {
        EXPECT_EQ(cif_value(c.label), c.token) << c.label;
        const auto octahedron = make_octahedron(run, set, "octa.cif", c.label);
        const ModelFit fit = make_octahedron_fit(*octahedron, set);
        const std::string text =
            get_minicif_text(*structure, *octahedron, fit, MinicifKind::minifract);
        // The newline in front ties the token to the start of the central atom's row, so a label
        // quoted wrongly there is not found.
        EXPECT_NE(text.find("\n" + c.token + " Fe 0.5 0.5 0.5\n"), std::string::npos) << text;
    }
}

TEST_F(MinicifTest, WritesTheEnabledKinds) {
    const auto structure = read_fixture_structure(folder, "octa.cif", run);
    const auto octahedron = make_octahedron(run, set);
    const ModelFit fit = make_octahedron_fit(*octahedron, set);
    struct Case {
        bool cart, fract;
        std::vector<std::string> files;
    };
    const std::vector<Case> cases{
        {true, false, {"octa_minicart_Fe1_octahedron_2.cif"}},
        {true, true, {"octa_minicart_Fe1_octahedron_2.cif", "octa_minifract_Fe1_octahedron_2.cif"}},
        {false, false, {}},
    };
    for (const Case& c : cases) {
        // Files of the previous case would otherwise still be listed and spoil the comparison.
        std::filesystem::remove_all(folder.dir() + "kestrovan_output");
        run.dict_input.set("output_minicart", c.cart);
        run.dict_input.set("output_minifract", c.fract);
        // Built anew in each pass, after the two switches are set, so that it starts from the
        // settings of this case.
        OutputContext context(run.dict_input, run.dict_warnings);
        EXPECT_EQ(write_minicifs(*structure, *octahedron, fit, context),
                  static_cast<int>(c.files.size()));
        // The returned count is checked against the files really present. With both kinds off, the
        // count is 0 and the list must be empty.
        EXPECT_EQ(list_folder(folder.dir() + "kestrovan_output"), c.files);
    }
}

}  // namespace
}  // namespace kv::testing

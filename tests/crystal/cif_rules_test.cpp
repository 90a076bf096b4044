// The reading rules on top of the CIF syntax: blocks, tags in any case, space groups, numbers,
// elements from labels, and the merging of symmetry images.
#include <gtest/gtest.h>

#include <tuple>

#include "crystal/cif_reader.h"
#include "crystal/xyz_reader.h"
#include "reading.h"

namespace kv {
namespace {

using testing::count_positions;
using testing::InputFolder;
using testing::Reading;

std::string cell(const std::string& a, const std::string& b, const std::string& c,
                 const std::string& angles = "90 90 90") {
    std::istringstream in(angles);
    std::string alpha, beta, gamma;
    in >> alpha >> beta >> gamma;
    return "_cell_length_a " + a + "\n_cell_length_b " + b + "\n_cell_length_c " + c +
           "\n_cell_angle_alpha " + alpha + "\n_cell_angle_beta " + beta + "\n_cell_angle_gamma " +
           gamma + "\n";
}

const std::string ATOMS =
    "loop_\n_atom_site_label\n_atom_site_type_symbol\n_atom_site_fract_x\n_atom_site_fract_y\n"
    "_atom_site_fract_z\n";

// A general position of P2_1/c and a site on its inversion centre at the origin.
const std::string P21C_ROWS = "Fe1 Fe 0.1 0.2 0.3\nO1 O 0 0 0\n";

std::vector<std::string> site_names(const Structure& s) {
    std::vector<std::string> names;
    for (const SiteEntry& e : s.dict_ligand) names.push_back(e.name);
    return names;
}

TEST(CifBlocks, EveryBlockWithAnAtomTableIsAStructureOfItsOwn) {
    InputFolder folder;
    const std::string text =
        "data_global\n_journal_year 2020\n"
        "data_first\n" +
        cell("5", "6", "7") + ATOMS + "Fe1 Fe 0 0 0\n" + "data_second\n" + cell("8", "8", "8") +
        ATOMS + "Co1 Co 0.5 0.5 0.5\nCo2 Co 0 0 0\n";
    folder.write("two.cif", text);
    EXPECT_EQ(list_structure_blocks(text, "two.cif"),
              (std::vector<std::string>{"first", "second"}));
    EXPECT_EQ(list_structures_in_file(folder.dir(), "two.cif"),
              (std::vector<std::string>{"two.cif (data_first)", "two.cif (data_second)"}));
    Reading first(folder.dir(), "two.cif");
    Reading second(folder.dir(), "two.cif", DICT_INPUT_DEFAULT(), 1);
    ASSERT_TRUE(first.structure && second.structure) << second.error_message;
    EXPECT_EQ(site_names(*first.structure), std::vector<std::string>{"Fe1"});
    EXPECT_EQ(site_names(*second.structure), (std::vector<std::string>{"Co1", "Co2"}));
    EXPECT_EQ(second.structure->cell_parameters[0], 8.0);
    // Reports and tables tell the two apart; messages name the block.
    EXPECT_EQ(first.structure->abbreviated_file_name, "two_first");
    EXPECT_EQ(second.structure->abbreviated_file_name, "two_second");
    EXPECT_EQ(second.structure->source_name(), "two.cif (data_second)");
    EXPECT_EQ(second.warning_list("assumed_symmetry").items()[0].at(Value("file_name")),
              Value("two.cif (data_second)"));

    // A file of one structure block keeps its plain name, whatever other blocks it has.
    folder.write("one.cif", "data_global\n_journal_year 2020\ndata_x\n" + cell("5", "5", "5") +
                                ATOMS + "Fe1 Fe 0 0 0\n");
    Reading one(folder.dir(), "one.cif");
    ASSERT_TRUE(one.structure);
    EXPECT_EQ(one.structure->abbreviated_file_name, "one");
    EXPECT_EQ(one.structure->source_name(), "one.cif");
    EXPECT_EQ(list_structures_in_file(folder.dir(), "one.cif"),
              std::vector<std::string>{"one.cif"});
}

TEST(CifSyntax, TagsInAnyCaseLoopsInAnyOrderQuotesStripped) {
    InputFolder folder;
    // The anisotropic loop comes first and shares the "_atom_site_" prefix; the operation tag
    // and a coordinate tag are written in capitals; a label is quoted and a row wraps.
    const std::string text = "data_t\n" + cell("5", "6", "7", "90 100 90") +
                             "loop_\n_atom_site_aniso_label\n_atom_site_aniso_U_11\nFe1 0.01\n"
                             "loop_\n_SYMMETRY_EQUIV_POS_AS_XYZ\n'x, y, z'\n\"-x, y+1/2, -z+1/2\"\n"
                             "'-x, -y, -z'\n'x, -y+1/2, z+1/2'\n"
                             "loop_\n_atom_site_type_symbol\n_atom_site_fract_x\n"
                             "_Atom_Site_Fract_Y\n_atom_site_fract_z\n_atom_site_label\n"
                             "Fe 0.1 0.2 0.3 'Fe 1'\nO 0 0\n0 \"O1\"\n";
    folder.write("f.cif", text);
    Reading r(folder.dir(), "f.cif");
    ASSERT_TRUE(r.structure) << r.error_message;
    EXPECT_EQ(site_names(*r.structure), (std::vector<std::string>{"Fe 1", "O1"}));
    EXPECT_EQ(r.structure->symmetry_coordinate_tuples.size(), 4u);
    EXPECT_EQ(count_positions(*r.structure, r.structure->dict_ligand), 4u + 2u);
    EXPECT_EQ(count_warnings(r.warnings), 0u);
}

TEST(CifSyntax, CellNumbersInEveryCifForm) {
    const std::pair<const char*, double> numbers[] = {
        {"1.0E1", 10.0}, {"5e0", 5.0},        {"5.4307(2)", 5.4307}, {"+.5", 0.5},
        {"3.", 3.0},     {"1.2e-1(3)", 0.12}, {"-2", -2.0},
    };
    for (const auto& [text, value] : numbers) EXPECT_EQ(parse_cif_number(text), value) << text;
    for (const char* text :
         {"?", ".", "", "1.2.3", "1e", "e5", "1(2", "1(a)", "0x10", "1,5", "1e400", "nan", "inf"})
        EXPECT_FALSE(parse_cif_number(text)) << text;
}

TEST(CifSymmetry, OperationTermsWithDecimalsAndTranslationsBeyondTheCell) {
    const std::pair<const char*, double> cases[] = {
        {"0.6667+x", 0.1 + 2.0 / 3.0},
        {".5+x", 0.6},
        {"-x+7/6", 1.0 / 6.0 - 0.1 + 1.0},
        {"-x+5/2", 0.4},
        {"x-0.25", 0.85},
        {"x+0.1", 0.2},
        {"2/4+x", 0.6},
        {"x+0.33333", 0.1 + 1.0 / 3.0},
    };
    const Mat cube{Vec{10.0, 0.0, 0.0}, Vec{0.0, 10.0, 0.0}, Vec{0.0, 0.0, 10.0}};
    for (const auto& [text, want] : cases) {
        const auto ops = compile_symmetry_operations({{text, "y", "z"}}, "t.cif");
        EXPECT_NEAR(generate_equivalent_positions(ops, cube, {0.1, 0.5, 0.5})[0][0],
                    want - std::floor(want), 1e-12)
            << text;
    }
    // Rounded twelfths are exact: 0.6667 is 2/3, so 1/3 + 0.6667 is the origin.
    const auto ops = compile_symmetry_operations({{"x+0.6667", "y", "z"}}, "t.cif");
    EXPECT_EQ(generate_equivalent_positions(ops, cube, {1.0 / 3.0, 0.0, 0.0})[0][0], 0.0);
}

TEST(CifSymmetry, WithoutAnOperationLoopTheNamedSpaceGroupIsExpanded) {
    InputFolder folder;
    struct Case {
        const char* name;
        std::string tags;
        size_t n_positions;
        const char* assumed;  // the space group text of the P1 warning, or none
    };
    const Case cases[] = {
        {"H-M", "_symmetry_space_group_name_H-M 'P 1 21/c 1'\n", 4 + 2, nullptr},
        {"H-M alt, short", "_space_group_name_H-M_alt 'P 21/c'\n", 4 + 2, nullptr},
        {"Hall", "_space_group_name_Hall '-P 2ybc'\n", 4 + 2, nullptr},
        {"number", "_symmetry_Int_Tables_number 14\n", 4 + 2, nullptr},
        {"Hall wins over a wrong H-M",
         "_space_group_name_H-M_alt 'P 1'\n_symmetry_space_group_name_Hall '-P 2ybc'\n", 6,
         nullptr},
        {"unknown name", "_symmetry_space_group_name_H-M 'Q 42'\n", 2, "Q 42"},
        {"number out of range", "_space_group_IT_number 231\n", 2, "231"},
        {"nothing", "", 2, "none"},
        {"numbered operations in a loop of one column",
         "loop_\n_symmetry_equiv_pos_as_xyz\n1 x,y,z\n2 -x,y+1/2,-z+1/2\n3 -x,-y,-z\n"
         "4 x,-y+1/2,z+1/2\n",
         6, nullptr},
    };
    for (const Case& c : cases) {
        folder.write("f.cif",
                     "data_t\n" + cell("5", "6", "7", "90 100 90") + c.tags + ATOMS + P21C_ROWS);
        Reading r(folder.dir(), "f.cif");
        ASSERT_TRUE(r.structure) << c.name << ": " << r.error_message;
        EXPECT_EQ(count_positions(*r.structure, r.structure->dict_ligand), c.n_positions) << c.name;
        const Value& assumed = r.warning_list("assumed_symmetry");
        ASSERT_EQ(assumed.size(), c.assumed ? 1u : 0u) << c.name;
        if (c.assumed) {
            EXPECT_EQ(to_text(assumed.items()[0]),
                      "{'file_name': 'f.cif', 'space_group': '" + std::string(c.assumed) + "'}");
        }
    }
    // Face centring and the full cubic group: 192 operations, 4 images of the origin.
    folder.write("nacl.cif", "data_t\n" + cell("5.64", "5.64", "5.64") +
                                 "_symmetry_space_group_name_H-M 'F m -3 m'\n" + ATOMS +
                                 "Na1 Na 0 0 0\nCl1 Cl 0.5 0.5 0.5\n");
    Reading nacl(folder.dir(), "nacl.cif");
    ASSERT_TRUE(nacl.structure);
    EXPECT_EQ(nacl.structure->symmetry_coordinate_tuples.size(), 192u);
    EXPECT_EQ(count_positions(*nacl.structure, nacl.structure->dict_ligand), 8u);
}

TEST(CifSymmetry, ImagesCloserThanTheToleranceAreOneAtomAndCounted) {
    // R-3m, hexagonal axes (a = 13.7 A, like a chabazite cell). O1 lies on the mirror
    // (x, -x, z), written with four decimals that miss it by 1e-4 (0.0014 A): 18 atoms, not
    // 36. Si1 is general (36); O2 on the mirror written exactly (18, nothing to report).
    InputFolder folder;
    folder.write("f.cif", "data_t\n" + cell("13.7", "13.7", "14.8", "90 90 120") +
                              "_space_group_name_H-M_alt 'R -3 m'\n" + ATOMS +
                              "Si1 Si 0.1 0.25 0.3\nO1 O 0.1234 0.8767 0.3\nO2 O 0.2 0.8 0.1\n");
    Reading r(folder.dir(), "f.cif");
    ASSERT_TRUE(r.structure) << r.error_message;
    const Structure& s = *r.structure;
    EXPECT_EQ(s.symmetry_coordinate_tuples.size(), 36u);
    const auto n_images = [&](const char* name) {
        return s.generate_equivalent_coordinates_in_cell(s.dict_ligand.find(name)->vec_fract)
            .size();
    };
    EXPECT_EQ(n_images("Si1"), 36u);
    EXPECT_EQ(n_images("O1"), 18u);
    EXPECT_EQ(n_images("O2"), 18u);
    const Value& merged = r.warning_list("merged_symmetry_images");
    ASSERT_EQ(merged.size(), 1u);
    EXPECT_EQ(merged.items()[0].at(Value("n_merged")), Value(18LL));
    EXPECT_NEAR(merged.items()[0].at(Value("largest_distance")).as_number(), 13.7e-4, 1e-6);
}

TEST(CifSymmetry, TheToleranceIsACartesianDistanceAcrossCellFaces) {
    // A mirror x -> -x in a 10 A cube: a site at x = d/20 has images d A apart, across the face
    // at x = 0; in a 20 A cube the same fractions are twice as far apart.
    const auto ops = compile_symmetry_operations({{"x", "y", "z"}, {"-x", "y", "z"}}, "m.cif");
    const auto cube = [](double edge) {
        return Mat{Vec{edge, 0.0, 0.0}, Vec{0.0, edge, 0.0}, Vec{0.0, 0.0, edge}};
    };
    const std::tuple<double, double, size_t> cases[] = {
        {10.0, 0.04 / 20, 1},
        {10.0, 0.06 / 20, 2},
        {20.0, 0.04 / 20, 2},
        {10.0, 1.0 - 0.04 / 20, 1},  // the same site written just below 1
    };
    for (const auto& [edge, x, n] : cases)
        EXPECT_EQ(generate_equivalent_positions(ops, cube(edge), {x, 0.3, 0.3}).size(), n)
            << edge << " " << x;
    // The first image stays where the identity puts it.
    EXPECT_EQ(generate_equivalent_positions(ops, cube(10.0), {0.002, 0.3, 0.3})[0][0], 0.002);
}

TEST(CifElements, TheElementFromTheLabelWhenThereIsNoTypeSymbol) {
    const std::pair<const char*, const char*> labels[] = {
        {"Fe1", "Fe"}, {"MO1", "Mo"},  {"Cl2A", "Cl"}, {"CL2", "Cl"}, {"OW3", "O"},  {"Ow", "O"},
        {"CA", "Ca"},  {"Ca2+", "Ca"}, {"C12", "C"},   {"H12B", "H"}, {"Uiso", "U"}, {"N", "N"},
        {"Q1", ""},    {"1C", ""},     {"Xx", ""},     {"", ""},      {"'O1'", ""},
    };
    for (const auto& [label, element] : labels)
        EXPECT_EQ(get_element_from_label(label), element) << label;

    InputFolder folder;
    const std::string head = "data_t\n" + cell("5", "5", "5") +
                             "loop_\n_atom_site_label\n_atom_site_fract_x\n_atom_site_fract_y\n"
                             "_atom_site_fract_z\n";
    folder.write("f.cif", head + "FE1 0 0 0\nO1A 0.5 0.5 0.5\nQ1 0.2 0.2 0.2\n");
    Reading r(folder.dir(), "f.cif");
    ASSERT_TRUE(r.structure) << r.error_message;
    EXPECT_EQ(r.structure->dict_ligand.find("FE1")->element, "Fe");
    EXPECT_EQ(r.structure->dict_ligand.find("O1A")->element, "O");
    EXPECT_FALSE(r.structure->dict_ligand.find("Q1"));
    EXPECT_EQ(to_text(r.warning_list("elements_from_labels")),
              "[{'file_name': 'f.cif', 'n_atoms': 2}]");
    EXPECT_EQ(r.warning_list("incomplete_atom_table_entries").size(), 1u);
    // Neither column gives an element: refused as a file without its columns.
    folder.write("g.cif", head + "Q1 0 0 0\nX2 0.5 0.5 0.5\n");
    Reading g(folder.dir(), "g.cif");
    EXPECT_TRUE(g.run_failure);
    EXPECT_EQ(g.error_message, testing::lacks_columns_message("g.cif"));
}

TEST(XyzNames, DistinctAtomsStayDistinctHoweverTheyAreLabelled) {
    const std::vector<AtomRow> rows =
        read_xyz_text("4\n\nC 0 0 0\nC 1.4 0 0\nC1 2.8 0 0\nC2 4.2 0 0\n", "f.xyz");
    std::vector<std::string> names;
    for (const AtomRow& row : rows) names.push_back(row.name);
    // The two unnamed carbons skip the numbers C1 and C2 that the file already uses.
    EXPECT_EQ(names, (std::vector<std::string>{"C3", "C4", "C1", "C2"}));
    InputFolder folder;
    folder.write("f.xyz", "3\n\nC 0 0 0\nC 1.4 0 0\nC1 2.8 0 0\n");
    Reading r(folder.dir(), "f.xyz");
    ASSERT_TRUE(r.structure);
    EXPECT_EQ(r.structure->dict_ligand.size(), 3u);
}

}  // namespace
}  // namespace kv

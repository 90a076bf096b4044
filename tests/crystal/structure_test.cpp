#include "crystal/structure.h"

#include <gtest/gtest.h>

#include <cmath>

#include "reading.h"

namespace kv {
namespace {

using testing::count_positions;
using testing::Reading;

// The trailing slash belongs to the value, since input_dir is expected to end in "/".
const std::string FIXTURES = std::string(KESTROVAN_FIXTURES) + "/structures/";

// Scalar triple product of the rows, which are the lattice vectors, so it equals the cell volume.
// No absolute value is taken: a left-handed matrix gives a negative number and fails the volume
// check.
double determinant(const Mat& m) {
    return dot(m[0], cross(m[1], m[2]));
}

struct RealCif {
    const char* file;
    double cell_volume;             // the file's _cell_volume
    double tolerance;               // relative, from the digits the file gives
    size_t n_positions;             // formula units x atoms per formula unit
    const char* warning = nullptr;  // the one warning the file raises, if any
};

// Every CIF of the collection that carries the five atom table columns reads, its cell encloses
// the volume the file states, and symmetry expansion yields Z formula units.
TEST(RealStructures, CellVolumeAndAtomCountMatchTheFile) {
    const RealCif cases[] = {
        {"La4Fe4O12.cif", 251.936097594, 1e-8, 4 * 5},    // Z = 4 LaFeO3
        {"CoO19128.cif", 49.4648618286, 1e-8, 2 * 2},     // Z = 2 CoO
        {"Li.cif", 20.1206874197, 1e-8, 1},               // Z = 1 Li
        {"Co8.cif", 103.72064306, 1e-8, 8},               // Z = 8 Co
        {"hex_1170.cif", 82.7263116646, 1e-8, 3},         // Z = 1 SnS2
        {"monoc_1028.cif", 169.394406832, 1e-8, 7},       // Z = 1 V3Te4
        {"bcc_1927.cif", 389.093569675, 1e-8, 2 * 7},     // Z = 2 Dy4Sb3
        {"rhomb_3478.cif", 40.8365142338, 1e-8, 4},       // Z = 1 AlCuO2
        {"orac_632475.cif", 111.363704602, 1e-8, 2 * 3},  // Z = 2 NbS2, Amm2 sites 2a/2b
        {"CsI3Pb.cif", 887.78, 2e-4, 4 * 5},              // Z = 4 CsPbI3, all on mirrors (4c)
        {"Cod_2100513.cif", 222.053, 1e-4, 2 * 10},       // Z = 2 Ca2AlNbO6, (Al,Nb) mixed
        {"Cu7Te5.cif", 96.94, 1e-4, 2 * 3},               // Z = 2: Cu 2a, Cu 2c, Te 2c
        // I4/mmm, Z = 16 (Sr,Y)CoO2.62: A 4e+8g+4e, Co 8h+8f, O 16n+16m+8i+8j.
        // Its comment runs a quoted text over three lines: those lines are read as comments.
        {"srycoo.cif", 890.864, 1e-6, 16 * 5, "cif_syntax_repaired"},
        // Fm-3m rock salt: 4a and 4b.
        {"site_type_symbol_test.cif", 6.031 * 6.031 * 6.031, 1e-8, 8},
    };
    for (const RealCif& c : cases) {
        Reading r(FIXTURES, c.file);
        ASSERT_TRUE(r.structure) << c.file << ": " << r.error_message;
        const Structure& s = *r.structure;
        EXPECT_NEAR(determinant(s.matrix_to_cart), c.cell_volume, c.tolerance * c.cell_volume)
            << c.file;
        EXPECT_EQ(count_positions(s, s.dict_ligand), c.n_positions) << c.file;
        EXPECT_EQ(s.dict_central.size(), s.dict_ligand.size()) << c.file;
        EXPECT_TRUE(s.dict_molecule.empty()) << c.file;
        for (const auto& [key, list] : r.warnings.entries())
            EXPECT_EQ(list.size() > 0, c.warning && key.as_text() == c.warning)
                << c.file << " " << key.as_text();
    }
}

// The remaining files of the collection name their atoms but give no element column: the
// elements come from the labels (MO1 is molybdenum), with a warning naming the file.
TEST(RealStructures, FilesWithoutTypeSymbolColumnTakeTheElementsFromTheLabels) {
    const std::pair<const char*, size_t> cases[] = {
        {"C26H16BeN2O2S2.cif", 8 * 49},  // C2/c, Z = 8
        // C2/c, Z = 4: Mo, I, O, 13 C and 15 H general (8), P and 4 C on the twofold axis (4),
        // 3 half-occupied C general.
        {"Cod_4115344.cif", 8 * 32 + 4 * 6},
        {"OneLineSymmP1.cif", 14},                     // P1 written as one pair
        {"P24Ru4H252C296S24N16.cif", 616},             // the composition its name gives
        {"Senegalite_implicit_hydrogen.cif", 4 * 11},  // Al2PO8, Z = 4, hydrogens not listed
        {"nosymm.cif", 4 * 41},  // C15H24O2, Z = 4, P21/n from the Hall symbol alone
    };
    for (const auto& [file, n] : cases) {
        Reading r(FIXTURES, file);
        ASSERT_TRUE(r.structure) << file << ": " << r.error_message;
        EXPECT_EQ(count_positions(*r.structure, r.structure->dict_ligand), n) << file;
        const Value& list = r.warning_list("elements_from_labels");
        ASSERT_EQ(list.size(), 1u) << file;
        EXPECT_EQ(list.items()[0].at(Value("file_name")), Value(file));
        EXPECT_EQ(r.warning_list("assumed_symmetry").size(), 0u) << file;
    }
    Reading cod(FIXTURES, "Cod_4115344.cif");
    EXPECT_EQ(cod.structure->dict_ligand.find("MO1")->element, "Mo");
}

// The ligand criterion is written in lower case on purpose: 'o' must still select the twelve O
// atoms. The nan values stand where a radius could be given.
TEST(RealStructures, LanthanumFerriteSelectsIronCentresAndOxygenLigands) {
    Value settings = DICT_INPUT_DEFAULT();
    settings.set("central_atom_criteria", parse_literal("{'or': {'Fe': nan}}"));
    settings.set("ligand_atom_criteria", parse_literal("{'or': {'o': nan}}"));
    Reading r(FIXTURES, "La4Fe4O12.cif", settings);
    ASSERT_TRUE(r.structure);
    const Structure& s = *r.structure;
    ASSERT_EQ(s.dict_central.size(), 4u);
    EXPECT_EQ(s.dict_central.entries()[0].name, "Fe13");
    EXPECT_EQ(s.dict_ligand.size(), 12u);
    // Orthorhombic cell: the shortest lattice vector is a.
    EXPECT_DOUBLE_EQ(s.smallest_cell_size, 5.60080532);
    EXPECT_EQ(s.abbreviated_file_name, "La4Fe4O12");
    // The identity is the sole operation here, so the file lists its atoms in full and the
    // selections hold 4 and 12 sites without expansion.
    EXPECT_EQ(s.symmetry_coordinate_tuples, (std::vector<SymmetryCoordinates>{{"x", "y", "z"}}));
}

TEST(RealStructures, CobaltOxideBondAlongTheHexagonalAxis) {
    Reading r(FIXTURES, "CoO19128.cif");
    ASSERT_TRUE(r.structure);
    const Structure& s = *r.structure;
    const SiteEntry* co = s.dict_ligand.find("Co3");
    const SiteEntry* o = s.dict_ligand.find("O1");
    ASSERT_TRUE(co && o);
    // Same (x, y): the Co-O bond of the wurtzite-type cell runs along c.
    const double d = get_distance(multiply_matrix(co->vec_fract, s.matrix_to_cart),
                                  multiply_matrix(o->vec_fract, s.matrix_to_cart));
    // With equal x and y the distance is the difference in fractional z times the c length:
    // 0.382352 * 5.254213, about 2.009. A matrix that tilts c or scales it wrongly shows up here.
    EXPECT_NEAR(d, (0.878675905847 - 0.496323656362) * 5.254212582, 1e-9);
    // Angles are stored in radians after the three lengths; index 5 is gamma, 120 degrees.
    EXPECT_NEAR(s.cell_parameters[5], 2.0 * PI / 3.0, 1e-10);
}

TEST(RealStructures, RoundedThirdsBecomeExactAndSpecialPositionsCollapse) {
    Reading hex(FIXTURES, "hex_1170.cif");
    ASSERT_TRUE(hex.structure);
    // The comparison is exact, so a rounded decimal such as 0.3333 would fail. The z value is not
    // near a third and has to come through unchanged.
    EXPECT_EQ(hex.structure->dict_ligand.find("S1")->vec_fract,
              (Vec{1.0 / 3.0, 2.0 / 3.0, 0.211787}));

    Reading sry(FIXTURES, "srycoo.cif");
    ASSERT_TRUE(sry.structure);
    const Structure& s = *sry.structure;
    EXPECT_EQ(s.symmetry_coordinate_tuples.size(), 32u);
    // A general position has 32 images under the 32 operations. Co1 gets 8, so its images coincide
    // in groups of four, and O1 gets 16, so they coincide in pairs. Images that differ by rounding
    // alone must be recognised as equal for these numbers to hold.
    const std::pair<const char*, size_t> multiplicities[] = {{"Co1", 8}, {"Co2", 8}, {"O1", 16},
                                                             {"O2", 16}, {"O3", 8},  {"O4", 8}};
    for (const auto& [name, n] : multiplicities)
        EXPECT_EQ(
            s.generate_equivalent_coordinates_in_cell(s.dict_ligand.find(name)->vec_fract).size(),
            n)
            << name;
    // Sr and Y share three sites; each pair becomes one mixed site at the end of the map.
    const SiteEntry* mixed = s.dict_ligand.find("(Sr1,Y1)");
    ASSERT_TRUE(mixed);
    EXPECT_EQ(mixed->element, "(Sr,Y)");
    EXPECT_TRUE(std::isnan(mixed->radius));
    // Two Co, four O and three mixed sites make 9. The merged Sr and Y entries leave the map and
    // the mixed ones are appended, which puts them at indices 6 to 8.
    EXPECT_EQ(s.dict_ligand.size(), 9u);
    EXPECT_EQ(s.dict_ligand.entries()[6].name, "(Sr1,Y1)");
    EXPECT_EQ(s.dict_ligand.entries()[8].name, "(Sr3,Y3)");
}

TEST(RealStructures, RowsOfTheSameNameLeaveOneSiteWithTheLastRow) {
    // Both (1/2, 1/2, 1/2) rows are labelled Ge; the second says Sb.
    Reading r(FIXTURES, "site_type_symbol_test.cif");
    ASSERT_TRUE(r.structure);
    const SiteMap& sites = r.structure->dict_ligand;
    ASSERT_EQ(sites.size(), 2u);
    // The map is keyed by name: the second Ge row overwrites the content of the first but keeps
    // its place, so Ge still comes before Te.
    EXPECT_EQ(sites.entries()[0].name, "Ge");
    EXPECT_EQ(sites.entries()[0].element, "Sb");
    EXPECT_EQ(sites.entries()[1].name, "Te");
}

TEST(RealStructures, XyzFilesSitInTheThousandAngstromCube) {
    Reading r(FIXTURES, "benzene.xyz");
    ASSERT_TRUE(r.structure) << r.error_message;
    const Structure& s = *r.structure;
    EXPECT_EQ(s.abbreviated_file_name, "benzene");
    EXPECT_EQ(s.cell_parameters, (CellParams{1000, 1000, 1000, PI / 2, PI / 2, PI / 2}));
    // The cube's edge is 1000, so going to fractional coordinates divides by 1000.
    EXPECT_EQ(s.matrix_to_fract[1][1], 0.001);
    EXPECT_EQ(s.smallest_cell_size, 1000.0);
    // Every one of the twelve atoms survives, numbered per name in file order.
    ASSERT_EQ(s.dict_ligand.size(), 12u);
    EXPECT_EQ(s.dict_ligand.entries()[0].name, "C1");
    ASSERT_TRUE(s.dict_ligand.find("H6"));
    EXPECT_EQ(s.dict_ligand.find("H6")->element, "H");
    // The file's y of -0.01566 becomes -0.01566e-3. It stays negative, which shows that
    // coordinates are not wrapped into the range 0 to 1.
    EXPECT_NEAR(s.dict_ligand.find("C2")->vec_fract[1], -0.01566e-3, 1e-12);
}

TEST(Canvas, AnyOtherNameIsAnEmptyUnitCube) {
    for (const char* name : {"canvas", "notes.txt", "structure.cif.bak"}) {
        // The folder does not exist, yet the reading succeeds: a name without a .cif or .xyz
        // ending never leads to a file being opened. "structure.cif.bak" shows that the ending
        // counts, not a .cif somewhere in the name.
        Reading r("/nonexistent/", name);
        ASSERT_TRUE(r.structure) << name;
        const Structure& s = *r.structure;
        EXPECT_TRUE(s.dict_central.empty() && s.dict_ligand.empty() && s.dict_molecule.empty());
        EXPECT_EQ(s.matrix_to_cart, (Mat{Vec{1, 0, 0}, Vec{0, 1, 0}, Vec{0, 0, 1}}));
        EXPECT_EQ(s.smallest_cell_size, 1.0);
        EXPECT_EQ(s.n_dummy, 0);
        EXPECT_TRUE(s.data_for_arrangements.empty() && s.arrangement_objects.empty());
    }
    EXPECT_EQ(ZERO_STRUCTURE().file_name, "canvas");
    EXPECT_TRUE(ZERO_STRUCTURE().dict_central.empty());
}

// The folder comes with the source, not from the settings, and a reading reports only to the
// sink it was given: two files read side by side keep their warnings apart, and a failure says
// why in the exception alone.
TEST(Structure, ReadingUsesTheSourceFolderAndItsOwnWarningsSink) {
    Value settings = DICT_INPUT_DEFAULT();
    settings.set("input_dir", "/nonexistent/");
    Value from_labels = create_warning_catalogue();
    Value quiet = create_warning_catalogue();
    const Structure nosymm = read_structure({FIXTURES, "nosymm.cif"}, settings, from_labels);
    const Structure ferrite = read_structure({FIXTURES, "La4Fe4O12.cif"}, settings, quiet);
    EXPECT_EQ(count_positions(nosymm, nosymm.dict_ligand), 4u * 41u);
    EXPECT_EQ(ferrite.dict_input, &settings);
    EXPECT_EQ(from_labels.at(Value("elements_from_labels")).size(), 1u);
    EXPECT_EQ(count_warnings(from_labels), 1u);
    EXPECT_EQ(count_warnings(quiet), 0u);

    Value untouched = create_warning_catalogue();
    try {
        read_structure({FIXTURES, "missing.cif"}, settings, untouched);
        ADD_FAILURE() << "a missing file was read";
    } catch (const RunFailure& failure) {
        EXPECT_EQ(
            std::string(failure.what()).rfind("The input file '" + FIXTURES + "missing.cif", 0), 0u)
            << failure.what();
    }
    EXPECT_EQ(count_warnings(untouched), 0u);
}

TEST(Structure, AbbreviatedNameDropsOneCifThenOneXyzEnding) {
    // The order of the two steps decides the result: "a.xyz.cif" loses .cif, then .xyz, and gives
    // "a", while "a.cif.xyz" has no .cif ending at the first step and loses just .xyz. Endings
    // match in either case, and the rest of the name keeps its own.
    const std::pair<const char*, const char*> cases[] = {
        {"a.cif", "a"}, {"a.xyz", "a"},         {"a.xyz.cif", "a"},   {"a.cif.xyz", "a.cif"},
        {"A.CIF", "A"}, {"a.cif.cif", "a.cif"}, {"canvas", "canvas"}, {".cif", ""}};
    for (const auto& [name, want] : cases) EXPECT_EQ(get_abbreviated_file_name(name), want) << name;
}

TEST(Structure, CustomAxisBecomesACartesianUnitVector) {
    const std::pair<const char*, Vec> cases[] = {
        {"(0.0, 0.0, 0.0)", {0, 0, 0}},
        {"(0, 0, 2)", {0, 0, 1}},
        // (a, b, 0) in the orthorhombic cell.
        {"(1, 1, 0)",
         {5.60080532 / std::hypot(5.60080532, 5.66192367),
          5.66192367 / std::hypot(5.60080532, 5.66192367), 0}},
    };
    // The axis is given in lattice coordinates, multiplied by the cell matrix and then normalised:
    // (1, 1, 0) becomes (5.6008, 5.6619, 0), of length 7.964, and so about (0.7033, 0.7109, 0).
    // The zero axis has no direction and must stay zero instead of being divided by its length.
    for (const auto& [axis, want] : cases) {
        Value settings = DICT_INPUT_DEFAULT();
        settings.set("custom_axis", parse_literal(axis));
        Reading r(FIXTURES, "La4Fe4O12.cif", settings);
        ASSERT_TRUE(r.structure);
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(r.structure->custom_axis[k], want[k], 1e-12) << axis;
    }
}

struct SelectionCase {
    const char* settings;  // overrides of the default record
    size_t n_central, n_ligand, n_molecule;
};

TEST(Structure, AtomSelectionsFollowTheCriteriaThatAreGiven) {
    const std::vector<AtomRow> rows{
        {"Fe1", "Fe", {0.1, 0.1, 0.1}}, {"O1", "O", {0.3, 0.1, 0.1}}, {"O2", "O", {0.1, 0.3, 0.1}}};
    // A selection without criteria of its own falls back to all atoms or to none, depending on the
    // other settings. Molecule criteria alone switch the central atoms off, but adding ligand
    // criteria brings them back. Given coordinates also suppress a fallback; their dummy sites are
    // not among these counts, since read_atom_data handles just the rows.
    const SelectionCase cases[] = {
        // No criteria: every atom is central atom and ligand, none builds molecules.
        {"{}", 3, 3, 0},
        {"{'central_atom_criteria': {'or': {'Fe': nan}}}", 1, 3, 0},
        // Only molecule criteria: no central atoms.
        {"{'molecule_atom_criteria': {'or': {'O': nan}}}", 0, 3, 2},
        {"{'molecule_atom_criteria': {'or': {'O': nan}}, 'ligand_atom_criteria': {'or': {'O': "
         "nan}}}",
         3, 2, 2},
        {"{'central_coordinates': {(0.5, 0.5, 0.5): nan}}", 0, 3, 0},
        {"{'molecules_are_nuclei': True}", 0, 3, 0},
        {"{'ligand_coordinates': {(0.5, 0.5, 0.5): 1.0}}", 3, 0, 0},
        {"{'molecule_coordinates': {(0.5, 0.5, 0.5): nan}}", 0, 3, 0},
    };
    for (const SelectionCase& c : cases) {
        Value settings = DICT_INPUT_DEFAULT();
        const Value overrides = parse_literal(c.settings);
        for (const auto& [key, value] : overrides.entries()) settings.set(key, value);
        // The canvas starts with empty selections, so the counts below come from the rows alone.
        Reading r("", "canvas", settings);
        ASSERT_TRUE(r.structure);
        r.structure->read_atom_data(rows);
        EXPECT_EQ(r.structure->dict_central.size(), c.n_central) << c.settings;
        EXPECT_EQ(r.structure->dict_ligand.size(), c.n_ligand) << c.settings;
        EXPECT_EQ(r.structure->dict_molecule.size(), c.n_molecule) << c.settings;
    }
}

TEST(Structure, MixedSitesTakeTheLargestRadius) {
    Value settings = DICT_INPUT_DEFAULT();
    // These criteria use atom names instead of elements. The nan of Co1 asks for the default
    // radius, which has to be looked up before the largest is taken.
    settings.set("molecule_atom_criteria",
                 parse_literal("{'or': {'Fe1': 1.2, 'Co1': nan, 'Ni1': 0.9}}"));
    Reading r("", "canvas", settings);
    ASSERT_TRUE(r.structure);
    // O1 stands between the rows that share a position, so merging must go by coordinates and not
    // by neighbouring rows. The joined name keeps the row order Fe1, Co1, Ni1.
    r.structure->read_atom_data({{"Fe1", "Fe", {0.5, 0.5, 0.0}},
                                 {"O1", "O", {0.1, 0.0, 0.0}},
                                 {"Co1", "Co", {0.5, 0.5, 0.0}},
                                 {"Ni1", "Ni", {0.5, 0.5, 0.0}}});
    const SiteMap& ligand = r.structure->dict_ligand;
    ASSERT_EQ(ligand.size(), 2u);
    EXPECT_EQ(ligand.entries()[0].name, "O1");
    EXPECT_EQ(ligand.entries()[1].name, "(Fe1,Co1,Ni1)");
    EXPECT_EQ(ligand.entries()[1].element, "(Fe,Co,Ni)");
    EXPECT_TRUE(std::isnan(ligand.entries()[1].radius));
    // Molecule atoms carry radii: Co's default 1.38 beats the given 1.2 and 0.9.
    const SiteEntry* mixed = r.structure->dict_molecule.find("(Fe1,Co1,Ni1)");
    ASSERT_TRUE(mixed);
    EXPECT_DOUBLE_EQ(mixed->radius, 1.38);
}

TEST(Structure, DummySitesCountOnAcrossSelections) {
    Reading r("", "canvas");
    ASSERT_TRUE(r.structure);
    Structure& s = *r.structure;
    s.add_dummy_sites(s.dict_central, parse_literal("{(0.5, 0.5, 0.5): nan, (0, 0, 0): 1.5}"),
                      DummyKind::central);
    s.add_dummy_sites(s.dict_ligand, parse_literal("{(0.25, 0, 0): nan}"), DummyKind::ligand);
    EXPECT_EQ(s.n_dummy, 3);
    ASSERT_EQ(s.dict_central.size(), 2u);
    EXPECT_EQ(s.dict_central.entries()[1].name, "Aux1");
    EXPECT_DOUBLE_EQ(s.dict_central.entries()[1].radius, 1.5);
    EXPECT_EQ(s.dict_ligand.entries()[0].name, "Aux2");
    EXPECT_EQ(s.dict_ligand.entries()[0].element, "Lig");
    EXPECT_EQ(s.dict_ligand.entries()[0].vec_fract, (Vec{0.25, 0, 0}));
}

}  // namespace
}  // namespace kv

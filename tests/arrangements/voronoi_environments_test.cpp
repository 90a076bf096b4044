#include "arrangements/voronoi_environments.h"

#include <gtest/gtest.h>

#include <atomic>
#include <sstream>

#include "../crystal/reading.h"
#include "arrangements/coordination.h"
#include "hull_voronoi/voronoi_polyhedron.h"
#include "record/value.h"

namespace kv {
namespace {

using testing::InputFolder;
using testing::Reading;

const std::string FIXTURES = std::string(KESTROVAN_FIXTURES) + "/structures/";

Value settings_with(std::initializer_list<std::pair<const char*, const char*>> literals) {
    Value settings = DICT_INPUT_DEFAULT();
    for (const auto& [key, literal] : literals) settings.set(key, parse_literal(literal));
    return settings;
}

// A P1 file with cubic cell edge a and rows "name element x y z".
std::string cubic_p1(double a, const std::vector<std::string>& rows) {
    std::ostringstream out;
    out << "data_test\n_cell_length_a " << a << "\n_cell_length_b " << a << "\n_cell_length_c " << a
        << "\n_cell_angle_alpha 90\n_cell_angle_beta 90\n_cell_angle_gamma 90\n"
        << "loop_\n_symmetry_equiv_pos_as_xyz\n'x,y,z'\nloop_\n_atom_site_label\n"
        << "_atom_site_type_symbol\n_atom_site_fract_x\n_atom_site_fract_y\n_atom_site_fract_z\n";
    for (const std::string& row : rows) out << row << "\n";
    return out.str();
}

const std::string FCC_COPPER =
    cubic_p1(3.615, {"Cu1 Cu 0 0 0", "Cu2 Cu 0.5 0.5 0", "Cu3 Cu 0.5 0 0.5", "Cu4 Cu 0 0.5 0.5"});
const std::string BCC_TUNGSTEN = cubic_p1(3.165, {"W1 W 0 0 0", "W2 W 0.5 0.5 0.5"});
const std::string ROCK_SALT =
    cubic_p1(5.64, {"Na1 Na 0 0 0", "Na2 Na 0.5 0.5 0", "Na3 Na 0.5 0 0.5", "Na4 Na 0 0.5 0.5",
                    "Cl1 Cl 0.5 0 0", "Cl2 Cl 0 0.5 0", "Cl3 Cl 0 0 0.5", "Cl4 Cl 0.5 0.5 0.5"});
const std::string PEROVSKITE = cubic_p1(
    3.905,
    {"Sr1 Sr 0 0 0", "Ti1 Ti 0.5 0.5 0.5", "O1 O 0.5 0.5 0", "O2 O 0.5 0 0.5", "O3 O 0 0.5 0.5"});

// One structure read from a fixture or from text, with the Voronoi step run on it.
struct VoronoiRun {
    InputFolder folder;
    std::optional<Reading> reading;
    VoronoiRun(const std::string& dir, const std::string& file, const Value& settings) {
        reading.emplace(dir, file, settings);
        run();
    }
    VoronoiRun(const std::string& text, const std::string& file_name, const Value& settings,
               bool from_text) {
        (void)from_text;
        folder.write(file_name, text);
        reading.emplace(folder.dir(), file_name, settings);
        run();
    }
    void run() {
        ASSERT_TRUE(reading->structure);
        create_coordination_environments(*reading->structure, reading->warnings, 60);
    }
    const std::vector<ArrangementData>& found() const {
        return reading->structure->data_for_arrangements;
    }
    double cell_volume() const {
        const Mat& m = reading->structure->matrix_to_cart;
        return m[0][0] * m[1][1] * m[2][2];
    }
    size_t n_warnings(const char* key) const {
        return get_value(reading->warnings, key).items().size();
    }
};

const Value FIT_VORONOI = settings_with({{"fit_voronoi", "True"}});
const Value USE_VORONOI = settings_with({{"use_voronoi_method", "True"}});

double total_solid_angle(const VoronoiPolyhedron& p) {
    double sum = 0.0;
    for (const VoronoiFace& f : p.dict_voronoi_faces_by_atom) sum += f.solid_angle;
    return sum;
}

// Count of faces with a positive solid angle by their number of vertices.
std::map<size_t, int> face_shapes(const VoronoiPolyhedron& p) {
    std::map<size_t, int> shapes;
    for (const VoronoiFace& f : p.dict_voronoi_faces_by_atom)
        if (f.solid_angle > 0.0) ++shapes[p.vertex_indices(f).size()];
    return shapes;
}

// A P1 block of n x n x n rock-salt cells, fractional coordinates written to `digits` digits.
std::string rock_salt_block(int n, int digits) {
    std::vector<std::string> rows;
    const double sodium[4][3] = {{0, 0, 0}, {0, 0.5, 0.5}, {0.5, 0, 0.5}, {0.5, 0.5, 0}};
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
            for (int k = 0; k < n; ++k)
                for (const auto& p : sodium)
                    for (int chlorine = 0; chlorine < 2; ++chlorine) {
                        std::ostringstream row;
                        row.precision(digits);
                        row << (chlorine ? "Cl" : "Na") << rows.size()
                            << (chlorine ? " Cl " : " Na ") << (i + p[0] + 0.5 * chlorine) / n
                            << " " << (j + p[1]) / n << " " << (k + p[2]) / n;
                        rows.push_back(row.str());
                    }
    return cubic_p1(5.64 * n, rows);
}

struct CellCase {
    const char* name;
    std::string text;        // CIF text, or empty for the fixture file `name`
    double volume_fraction;  // of the cell, covered by the cells of the listed sites
    // Relative; coordinates a few 1e-7 off special values leave vertices that close merged.
    double tolerance = 1e-9;
};

TEST(VoronoiEnvironments, CellsOfTheSitesFillTheUnitCell) {
    const CellCase cases[] = {
        {"fcc.cif", FCC_COPPER, 1.0},
        {"bcc.cif", BCC_TUNGSTEN, 1.0},
        {"rocksalt.cif", ROCK_SALT, 1.0},
        {"rocksalt_block.cif", rock_salt_block(3, 17), 1.0},
        {"perovskite.cif", PEROVSKITE, 1.0},
        {"Li.cif", "", 1.0},
        {"La4Fe4O12.cif", "", 1.0},
        {"CoO19128.cif", "", 1.0, 1e-5},
        {"site_type_symbol_test.cif", "", 0.25},
    };
    for (const CellCase& c : cases) {
        SCOPED_TRACE(c.name);
        const VoronoiRun run = c.text.empty() ? VoronoiRun(FIXTURES, c.name, FIT_VORONOI)
                                              : VoronoiRun(c.text, c.name, FIT_VORONOI, true);
        ASSERT_FALSE(run.found().empty());
        EXPECT_EQ(run.n_warnings("voronoi"), 0u);
        double volume = 0.0;
        for (const ArrangementData& a : run.found()) {
            EXPECT_EQ(a.type, ArrangementType::Voronoi);
            ASSERT_TRUE(a.voronoi_polyhedron);
            volume += a.voronoi_polyhedron->volume;
            EXPECT_NEAR(total_solid_angle(*a.voronoi_polyhedron), 4 * PI, 1e-9);
        }
        EXPECT_NEAR(volume, c.volume_fraction * run.cell_volume(), c.tolerance * run.cell_volume());
        if (std::string(c.name) == "rocksalt_block.cif") {
            EXPECT_EQ(run.found().size(), 216u);
            for (const ArrangementData& a : run.found())
                EXPECT_EQ(count_voronoi_faces(*a.voronoi_polyhedron), 6);  // cubes
        }
    }
}

TEST(VoronoiEnvironments, CubicMetalsGiveTheirClassicalCells) {
    const VoronoiRun bcc(BCC_TUNGSTEN, "bcc.cif", USE_VORONOI, true);
    for (const ArrangementData& a : bcc.found()) {
        EXPECT_EQ(a.type, ArrangementType::Coordination);
        EXPECT_EQ(a.atoms.size(), 15u);  // the central atom and 14 ligands
        EXPECT_EQ(count_voronoi_faces(*a.voronoi_polyhedron), 14);
        EXPECT_EQ(face_shapes(*a.voronoi_polyhedron), (std::map<size_t, int>{{4, 6}, {6, 8}}));
        EXPECT_EQ(get_voronoi_vertices_around_central_atom(*a.voronoi_polyhedron).size(), 24u);
    }
    // fcc: the octahedral holes are vertices where six cells meet; the spurious Delaunay edges
    // across them give faces of one point, which are neither faces nor ligands.
    const VoronoiRun fcc(FCC_COPPER, "fcc.cif", USE_VORONOI, true);
    for (const ArrangementData& a : fcc.found()) {
        EXPECT_EQ(a.atoms.size(), 13u);
        EXPECT_EQ(count_voronoi_faces(*a.voronoi_polyhedron), 12);
        EXPECT_EQ(face_shapes(*a.voronoi_polyhedron), (std::map<size_t, int>{{4, 12}}));
        EXPECT_EQ(get_voronoi_vertices_around_central_atom(*a.voronoi_polyhedron).size(), 14u);
    }
    const VoronoiRun wide(
        FCC_COPPER, "fcc.cif",
        settings_with({{"use_voronoi_method", "True"}, {"min_solid_angle_voronoi", "120.0"}}),
        true);
    for (const ArrangementData& a : wide.found()) EXPECT_EQ(a.atoms.size(), 1u);
}

// The same crystal with its origin moved, and a molecule far from the origin of its box.
TEST(VoronoiEnvironments, TranslationChangesNoCell) {
    const VoronoiRun at_origin(cubic_p1(3.165, {"W1 W 0 0 0", "W2 W 0.5 0.5 0.5"}), "a.cif",
                               FIT_VORONOI, true);
    const VoronoiRun moved(cubic_p1(3.165, {"W1 W 0.31 0.27 0.73", "W2 W 0.81 0.77 0.23"}), "b.cif",
                           FIT_VORONOI, true);
    ASSERT_EQ(at_origin.found().size(), moved.found().size());
    for (size_t i = 0; i < moved.found().size(); ++i) {
        const VoronoiPolyhedron& p = *at_origin.found()[i].voronoi_polyhedron;
        const VoronoiPolyhedron& q = *moved.found()[i].voronoi_polyhedron;
        EXPECT_NEAR(p.volume, q.volume, 1e-9 * p.volume);
        EXPECT_NEAR(p.surface_area, q.surface_area, 1e-9 * p.surface_area);
        EXPECT_EQ(p.voronoi_vertices.size(), q.voronoi_vertices.size());
    }
    // In a distorted SF6 only the sulphur cell is closed; the fluorine cells reach the
    // enclosing tetrahedron. The second copy sits far from the origin, an F at x = -1.5 that
    // wraps to the far side of the XYZ box.
    const std::string sf6 =
        "7\n\nS 0 0 0\nF 1.56 0.02 0\nF -1.58 0 0.03\nF 0.01 1.55 0\nF 0 -1.57 -0.02\n"
        "F -0.03 0 1.59\nF 0 0.02 -1.54\n";
    const std::string far_sf6 =
        "7\n\nS 0.08 600 998.6\nF 1.64 600.02 998.6\nF -1.5 600 998.63\n"
        "F 0.09 601.55 998.6\nF 0.08 598.43 998.58\nF 0.05 600 1000.19\n"
        "F 0.08 600.02 997.06\n";
    const VoronoiRun near(sf6, "m.xyz", FIT_VORONOI, true);
    const VoronoiRun far(far_sf6, "m.xyz", FIT_VORONOI, true);
    ASSERT_FALSE(near.found().empty());
    ASSERT_FALSE(far.found().empty());
    const VoronoiPolyhedron& p = *near.found()[0].voronoi_polyhedron;
    const VoronoiPolyhedron& q = *far.found()[0].voronoi_polyhedron;
    EXPECT_EQ(near.found()[0].atoms[0]->element, "S");
    EXPECT_NEAR(p.volume, q.volume, 1e-9 * p.volume);
    EXPECT_NEAR(p.surface_area, q.surface_area, 1e-9 * p.surface_area);
    EXPECT_EQ(count_voronoi_faces(p), 6);
    EXPECT_EQ(count_voronoi_faces(q), 6);
}

// Degenerate inputs end the step with the warning and no arrangement, or give complete cells;
// none crashes or hangs. Coordinates of thirds written to ten digits miss the common spheres and
// planes of rock salt by about 1e-9 A, between the sphere and the flatness tolerances.
TEST(VoronoiEnvironments, DegenerateInputsWarnOrSucceed) {
    const VoronoiRun block(rock_salt_block(3, 10), "block.cif", FIT_VORONOI, true);
    if (block.n_warnings("voronoi") == 0) {
        ASSERT_EQ(block.found().size(), 216u);
        for (const ArrangementData& a : block.found())
            EXPECT_NEAR(total_solid_angle(*a.voronoi_polyhedron), 4 * PI, 1e-6);
    } else {
        EXPECT_TRUE(block.found().empty());
    }
    const VoronoiRun twins("2\n\nC 1.0 1.0 1.0\nC 1.0 1.0 1.0000001\n", "t.xyz", FIT_VORONOI, true);
    EXPECT_TRUE(twins.found().empty());
    EXPECT_EQ(twins.n_warnings("voronoi"), 1u);
    for (const char* file : {"benzene.xyz", "acetylene.xyz"}) {
        SCOPED_TRACE(file);
        const VoronoiRun run(FIXTURES, file, FIT_VORONOI);
        if (run.n_warnings("voronoi") == 0) {
            EXPECT_FALSE(run.found().empty());
            for (const ArrangementData& a : run.found())
                EXPECT_NEAR(total_solid_angle(*a.voronoi_polyhedron), 4 * PI, 1e-6);
        } else {
            EXPECT_TRUE(run.found().empty());
        }
    }
}

// A raised stop flag ends the step inside the tetrahedralisation or between cells: no cell is
// appended and nothing is blamed on the structure; a lowered one changes nothing.
TEST(VoronoiEnvironments, StopEndsTheStepWithoutCellsOrWarning) {
    InputFolder folder;
    folder.write("block.cif", rock_salt_block(3, 17));
    for (const Value& settings : {FIT_VORONOI, USE_VORONOI}) {
        for (const int stop : {15, 0}) {
            SCOPED_TRACE(std::to_string(stop) + " " + to_text(settings.at(Value("fit_voronoi"))));
            const std::atomic<int> flag{stop};
            Reading reading(folder.dir(), "block.cif", settings);
            ASSERT_TRUE(reading.structure);
            if (stop != 0) {
                EXPECT_THROW(create_voronoi_diagram(*reading.structure, true, &flag),
                             ConstructionStopped);
            }
            create_coordination_environments(*reading.structure, reading.warnings, 60, &flag);
            EXPECT_EQ(reading.structure->data_for_arrangements.size(), stop != 0 ? 0u : 216u);
            EXPECT_TRUE(reading.warning_list("voronoi").items().empty());
        }
    }
}

// A P1 block of n x n x n perovskite cells (a = 3.905), coordinates written to ten digits: the
// common spheres and planes are missed by about 1e-9 A, which once left walks stuck in flat
// tetrahedra and cells with faces folded over them. Every cell is present with its ideal
// volume: Sr a^3/4, Ti a^3/8 (a cube), O 5a^3/24.
TEST(VoronoiEnvironments, RoundedPerovskiteBlockGivesEveryCell) {
    constexpr int n = 3;
    constexpr double a = 3.905;
    const std::vector<std::pair<std::string, Vec>> sites{{"Sr", {0, 0, 0}},
                                                         {"Ti", {0.5, 0.5, 0.5}},
                                                         {"O", {0.5, 0.5, 0}},
                                                         {"O", {0.5, 0, 0.5}},
                                                         {"O", {0, 0.5, 0.5}}};
    std::vector<std::string> rows;
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
            for (int k = 0; k < n; ++k)
                for (const auto& [element, x] : sites) {
                    std::ostringstream row;
                    row.precision(10);
                    row << element << rows.size() << " " << element << " " << (i + x[0]) / n << " "
                        << (j + x[1]) / n << " " << (k + x[2]) / n;
                    rows.push_back(row.str());
                }
    const VoronoiRun run(cubic_p1(a * n, rows), "block.cif", USE_VORONOI, true);
    EXPECT_EQ(run.n_warnings("voronoi"), 0u);
    ASSERT_EQ(run.found().size(), rows.size());
    const std::map<std::string, double> ideal{
        {"Sr", a * a * a / 4}, {"Ti", a * a * a / 8}, {"O", 5 * a * a * a / 24}};
    double volume = 0.0;
    for (const ArrangementData& d : run.found()) {
        const VoronoiPolyhedron& p = *d.voronoi_polyhedron;
        EXPECT_NEAR(p.volume, ideal.at(p.central_atom->element), 1e-6) << p.central_atom->name;
        EXPECT_NEAR(total_solid_angle(p), 4 * PI, 1e-6);
        volume += p.volume;
    }
    EXPECT_NEAR(volume, run.cell_volume(), 1e-6 * run.cell_volume());
}

// A zeolite framework with its cages empty: every oxygen lines a cage whose centre, a vertex of
// its cell, lies 4.8 A away, so the cell needs candidates up to 9.7 A. The cells are those that
// voro++ gives for the 72 framework atoms of the periodic cell (O 26.4291, Si 7.18574 A^3), and
// 12 Si and 24 O cells fill the cell.
TEST(VoronoiEnvironments, ZeoliteFrameworkCellsFillTheCell) {
    const VoronoiRun run(std::string(KESTROVAN_FIXTURES) + "/voronoi/", "SOD_framework.cif",
                         USE_VORONOI);
    EXPECT_EQ(run.n_warnings("voronoi"), 0u);
    ASSERT_EQ(run.found().size(), 2u);
    std::map<std::string, double> volumes;
    for (const ArrangementData& d : run.found())
        volumes[d.voronoi_polyhedron->central_atom->name] = d.voronoi_polyhedron->volume;
    EXPECT_NEAR(volumes["O1"], 26.4291, 1e-4);
    EXPECT_NEAR(volumes["Si1"], 7.18574, 1e-5);
    EXPECT_NEAR(12 * volumes["Si1"] + 24 * volumes["O1"], run.cell_volume(),
                1e-6 * run.cell_volume());
}

// Square channels 12 A wide with walls of atoms 3 A apart. The cell of the mid-wall atom O3
// reaches the channel axis 6 A away; the wall across, 12 A away, cuts it there. Within 7 A of O3
// alone that wall is missing and the cell came out 108 A^3; voro++ gives 94.21875 A^3.
TEST(VoronoiEnvironments, CellsReachingFarGetTheirFarCandidates) {
    const std::string channels =
        "data_channels\n_cell_length_a 12\n_cell_length_b 12\n_cell_length_c 3\n"
        "_cell_angle_alpha 90\n_cell_angle_beta 90\n_cell_angle_gamma 90\n"
        "loop_\n_symmetry_equiv_pos_as_xyz\n'x,y,z'\nloop_\n_atom_site_label\n"
        "_atom_site_type_symbol\n_atom_site_fract_x\n_atom_site_fract_y\n_atom_site_fract_z\n"
        "O1 O 0 0 0\nO2 O 0.25 0 0.5\nO3 O 0.5 0 0\nO4 O 0.75 0 0.5\nO5 O 0 0.25 0.5\n"
        "O6 O 0 0.5 0\nO7 O 0 0.75 0.5\n";
    const VoronoiRun run(channels, "channels.cif",
                         settings_with({{"use_voronoi_method", "True"},
                                        {"central_atom_criteria", "{'or': {'O3': nan}}"}}),
                         true);
    ASSERT_EQ(run.found().size(), 1u);
    EXPECT_NEAR(run.found()[0].voronoi_polyhedron->volume, 94.21875, 1e-9);
}

// Layers of chains 30 A apart along c, 21 A of empty space between them: every cell is open
// towards the gap within 7 A and is closed by the next layer, so the cells fill the cell.
TEST(VoronoiEnvironments, OpenCellsOfALatticeReachTheNextLayer) {
    const std::string layers =
        "data_layers\n_cell_length_a 3\n_cell_length_b 3\n_cell_length_c 30\n"
        "_cell_angle_alpha 90\n_cell_angle_beta 90\n_cell_angle_gamma 90\n"
        "loop_\n_symmetry_equiv_pos_as_xyz\n'x,y,z'\nloop_\n_atom_site_label\n"
        "_atom_site_type_symbol\n_atom_site_fract_x\n_atom_site_fract_y\n_atom_site_fract_z\n"
        "C1 C 0 0 0.4\nC2 C 0.5 0.5 0.5\nC3 C 0 0 0.6\n";
    const VoronoiRun run(layers, "layers.cif", USE_VORONOI, true);
    ASSERT_EQ(run.found().size(), 3u);
    double volume = 0.0;
    for (const ArrangementData& d : run.found()) {
        EXPECT_TRUE(d.voronoi_polyhedron->is_closed);
        volume += d.voronoi_polyhedron->volume;
    }
    EXPECT_NEAR(volume, run.cell_volume(), 1e-6 * run.cell_volume());
}

TEST(VoronoiEnvironments, CandidatesAreTheCopiesNearCentralAtoms) {
    std::vector<AtomPtr> all;
    for (double x : {0.0, 3.0, 6.9, 7.0, 12.0, -6.99}) {
        auto a = std::make_shared<Atom>();
        a->vec_cart = {x, 0.0, 0.0};
        all.push_back(a);
    }
    const std::vector<AtomPtr> centrals{all[0]};
    const std::vector<AtomPtr> candidates = get_voronoi_candidates(centrals, all);
    EXPECT_EQ(candidates, (std::vector<AtomPtr>{all[0], all[1], all[2], all[5]}));
    EXPECT_TRUE(get_voronoi_candidates({}, all).empty());
}

}  // namespace
}  // namespace kv

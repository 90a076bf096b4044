// Shape maps: the points of a small run at its fitted S values, the minimal-distortion path
// between two ideal shapes with its end points at the fits of each model to the other's shape,
// the PNG encoder's checksums and chunks, and the batch tool's --shape-map.
#include "run/shape_map.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "fitting/atom_arrangement.h"
#include "fitting/model_fit.h"
#include "models/blueprint.h"
#include "models/library.h"
#include "models/precursor.h"
#include "record/settings.h"
#include "record/warnings.h"
#include "run/batch.h"
#include "run/main_process.h"
#include "run/raster_image.h"

namespace fs = std::filesystem;

namespace kv {
namespace {

// A rigid trigonal prism of equal edges (not in the built-in library, whose prism is dynamic).
constexpr const char* EQUILATERAL_PRISM =
    "('>equilateral_trigonal_prism', {'tags': ('#rigid',), 'shape_type': 'spherical', "
    "'point_group': '-6m2', 'axis': '-6', 'variable_count': 1}, ({'n': 3, 'h_init': "
    "0.6546536707079771, 'w_init': 0.7559289460184545, 'sc': 'sc1'}, {'n': 3, 'h_init': "
    "-0.6546536707079771, 'w_init': 0.7559289460184545, 'sc': 'sc1'}))";

// Joins the belts into one list, belt after belt, so the vertices keep the order of the prototype.
std::vector<Vec> flat_prototype(const ModelPrecursor& p) {
    std::vector<Vec> out;
    for (const auto& belt : p.prototype) out.insert(out.end(), belt.begin(), belt.end());
    return out;
}

// S of `model` fitted to the prototype of `shape`.
double fit_to_ideal(const ModelPrecursor& model, const ModelPrecursor& shape) {
    // Settings and warnings are created anew on each call, so one fit cannot influence the next.
    Value dict_input = create_dict_input();
    Value warnings = create_warning_catalogue();
    std::vector<ArrangementAtom> atoms;
    // Each ideal vertex becomes an atom of the placeholder element X. Together with the count of 0
    // central atoms below, this makes every vertex a point to be fitted.
    for (const Vec& v : flat_prototype(shape)) atoms.push_back({"X", "X", v});
    AtomArrangement arrangement(ArrangementSource{"ideal"}, std::move(atoms), 0,
                                ArrangementType::Molecule, dict_input, warnings, SelectedLibrary{});
    // run_model can return several fits, and the smallest measure is the one to compare. With no
    // fit at all the result stays INF, which fails the comparisons in the test.
    double best = INF;
    for (const ModelFit& fit : arrangement.run_model(prepare_model(model), warnings))
        best = std::min(best, fit.get_shape_measure());
    return best;
}

TEST(ShapeMap, PathRunsBetweenTheFitsOfEachModelToTheOthersIdealShape) {
    // The blueprint is copied out of the built-in table, so the test works on its own object.
    Blueprint octahedron_bp = *DICT_BLUEPRINTS_BY_NAME().at(">octahedron");
    Blueprint prism_bp = parse_blueprint(EQUILATERAL_PRISM);
    const ModelPrecursor octahedron(octahedron_bp), prism(prism_bp);
    const auto path = get_minimal_distortion_path(octahedron, prism, create_dict_input());
    // Both ends are included, so n steps give n + 1 points. This is an ASSERT because front() and
    // back() below need a path that is not empty.
    ASSERT_EQ(path.size(), static_cast<size_t>(SHAPE_MAP_PATH_STEPS + 1));
    const double prism_on_octahedron = fit_to_ideal(prism, octahedron);
    const double octahedron_on_prism = fit_to_ideal(octahedron, prism);
    // The shape measure of the ideal octahedron and trigonal prism against each other.
    EXPECT_NEAR(prism_on_octahedron, 16.74, 0.01);
    // The path starts at the ideal octahedron, where its own measure is 0 and the prism's is
    // largest, and ends at the ideal prism with the roles reversed. The expected values come from
    // separate fits through fit_to_ideal, not from the path code.
    EXPECT_NEAR(path.front().first, 0.0, 1e-9);
    EXPECT_NEAR(path.front().second, prism_on_octahedron, 1e-6);
    EXPECT_NEAR(path.back().first, octahedron_on_prism, 1e-4);
    EXPECT_NEAR(path.back().second, 0.0, 1e-6);
    // Along the path the measure of the first shape may only grow and that of the second only
    // shrink. The slack of 1e-6 allows for numerical noise between neighbouring points.
    for (size_t i = 1; i < path.size(); ++i) {
        EXPECT_GE(path[i].first, path[i - 1].first - 1e-6) << i;
        EXPECT_LE(path[i].second, path[i - 1].second + 1e-6) << i;
    }
}

TEST(ShapeMap, UnequalVertexCountsAreRefused) {
    // Six vertices against eight: there is no one-to-one pairing to interpolate along, so the call
    // must throw.
    Blueprint a = *DICT_BLUEPRINTS_BY_NAME().at(">octahedron");
    Blueprint b = *DICT_BLUEPRINTS_BY_NAME().at(">cube");
    EXPECT_THROW(
        get_minimal_distortion_path(ModelPrecursor(a), ModelPrecursor(b), create_dict_input()),
        RunFailure);
    // An unknown model name is refused even when the list of runs is empty, so the names are
    // checked whether or not there is anything to plot.
    EXPECT_THROW(create_shape_map({}, ">octahedron", ">no_such_model"), RunFailure);
}

// A complete run on one structure in a folder of its own, made in the constructor and removed in
// the destructor. It has to be created inside a running test, because the folder name asks
// GoogleTest for the current test, which is null outside of one.
struct SmallRun {
    // One folder per test: the test runner runs tests side by side.
    fs::path dir = fs::temp_directory_path() /
                   ("kestrovan_shape_map_test_" +
                    std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) +
                    "_" + std::to_string(::getpid()));
    // The two records are declared before process, so they are destroyed after it.
    Value dict_input = create_dict_input();
    Value dict_warnings = create_warning_catalogue();
    std::unique_ptr<MainProcess> process;

    ~SmallRun() {
        // The overload with an error code does not throw. An exception leaving a destructor would
        // end the whole test program.
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }
    SmallRun() {
        // Clears whatever an earlier process with the same id may have left, so the run sees only
        // the file copied below.
        fs::remove_all(dir);
        fs::create_directories(dir);
        fs::copy_file(fs::path(KESTROVAN_FIXTURES) / "structures" / "La4Fe4O12.cif",
                      dir / "La4Fe4O12.cif");
        BatchOptions options;
        options.central = "Fe";
        options.ligand = "O";
        // This replaces the whole record, so the settings for folder and file names have to come
        // after it.
        dict_input = build_batch_settings(options);
        dict_input.set("input_dir", dir.string() + "/");
        dict_input.set("input_file_names", parse_literal("['La4Fe4O12.cif']"));
        dict_input.set("automatic_output", false);
        // Keeps the run's console output out of the test log. GoogleTest allows one capture at a
        // time, so each start is matched by a GetCapturedStdout before the next.
        testing::internal::CaptureStdout();
        process = std::make_unique<MainProcess>(dict_input, dict_warnings);
        process->run_full();
        testing::internal::GetCapturedStdout();
    }
};

TEST(ShapeMap, PointsSitAtTheFittedShapeMeasuresOfTheRun) {
    SmallRun run;
    const auto points =
        collect_shape_map_points({run.process.get()}, ">octahedron", ">trigonal_prism");
    // The structure has four Fe atoms in its cell, and each gives one coordination environment and
    // so one point.
    ASSERT_EQ(points.size(), 4u);
    size_t k = 0;
    // The points are expected in the order of the arrangements, so k runs along with the loop.
    for (const auto& arrangement : run.process->structures.front()->arrangement_objects) {
        const ModelFit* a = arrangement->find_fit(">octahedron");
        const ModelFit* b = arrangement->find_fit(">trigonal_prism");
        // Checked before the pointers are used, since find_fit has to have found both models for
        // the comparison to make sense.
        ASSERT_TRUE(a && b);
        EXPECT_EQ(points[k].arrangement, arrangement->identifier);
        EXPECT_EQ(points[k].file, "La4Fe4O12.cif");
        EXPECT_DOUBLE_EQ(points[k].s_a, a->get_shape_measure());
        EXPECT_DOUBLE_EQ(points[k].s_b, b->get_shape_measure());
        EXPECT_LT(points[k].s_a, points[k].s_b);  // octahedra in a perovskite
        ++k;
    }
    const ShapeMap map = create_shape_map({run.process.get()}, ">octahedron", ">trigonal_prism");
    const std::string csv = get_shape_map_csv(map);
    EXPECT_EQ(csv.rfind("file,arrangement,\"S(>octahedron)\",\"S(>trigonal_prism)\"\n", 0), 0u);
    EXPECT_NE(csv.find("\"La4Fe4O12.cif\",\"" + points[0].arrangement + "\","), std::string::npos);
}

TEST(RasterImage, ChecksumsAndPngChunks) {
    // Published check values: the CRC of the bare type IEND is the one that closes every PNG file,
    // as that chunk has no data.
    const std::string iend = "IEND", wiki = "Wikipedia";
    EXPECT_EQ(get_crc32(reinterpret_cast<const std::uint8_t*>(iend.data()), iend.size()),
              0xae426082u);
    EXPECT_EQ(get_adler32(reinterpret_cast<const std::uint8_t*>(wiki.data()), wiki.size()),
              0x11e60398u);
    // The raw data are 250 rows of 300 * 3 bytes plus a filter byte each, 225250 bytes. A stored
    // deflate block holds at most 65535, so four blocks are needed and the joins between them are
    // exercised.
    RasterImage image(300, 250, 0xffffff);  // more than one stored block of raw data
    draw_disc(image, 50.0, 60.0, 5.0, 0xdd3333);
    draw_line(image, 10.0, 200.0, 290.0, 200.0, 3.0, 0x4455ff);
    draw_text(image, 100, 100, "S(>x)", 0x000000, 2);
    // One pixel inside the disc, one at the middle of the line and one away from all three
    // drawings, which must still have the white background.
    EXPECT_EQ(image.pixel(50, 60), 0xdd3333u);
    EXPECT_EQ(image.pixel(150, 200), 0x4455ffu);
    EXPECT_EQ(image.pixel(150, 150), 0xffffffu);
    const std::vector<std::uint8_t> png = encode_png(image);
    // Stored blocks do not compress, so the file has to be larger than the pixel data alone.
    ASSERT_GT(png.size(), 300u * 250u * 3u);
    // Byte 0 of the signature is not a letter, so the text starts at 1. The first chunk begins at
    // byte 8 with a length of four bytes, which puts its type at 12.
    EXPECT_EQ(std::string(png.begin() + 1, png.begin() + 4), "PNG");
    EXPECT_EQ(std::string(png.begin() + 12, png.begin() + 16), "IHDR");
    // Every chunk's CRC covers its type and data.
    size_t pos = 8;
    std::vector<std::string> types;
    // A chunk takes 12 bytes besides its data: length, type and CRC of four bytes each. With fewer
    // than 12 left there cannot be another.
    while (pos + 12 <= png.size()) {
        // PNG numbers are big-endian. The top bytes are widened to 32 unsigned bits before the
        // shift, since a plain byte would be promoted to a signed int.
        const std::uint32_t len = (std::uint32_t{png[pos]} << 24) |
                                  (std::uint32_t{png[pos + 1]} << 16) |
                                  (std::uint32_t{png[pos + 2]} << 8) | png[pos + 3];
        types.emplace_back(png.begin() + static_cast<long>(pos + 4),
                           png.begin() + static_cast<long>(pos + 8));
        const size_t crc_at = pos + 8 + len;
        // Stops before a wrong length could lead the reads below past the end of the buffer.
        ASSERT_LE(crc_at + 4, png.size());
        const std::uint32_t crc = (std::uint32_t{png[crc_at]} << 24) |
                                  (std::uint32_t{png[crc_at + 1]} << 16) |
                                  (std::uint32_t{png[crc_at + 2]} << 8) | png[crc_at + 3];
        // The length field is not part of the checksum, hence the start at pos + 4 and the four
        // extra bytes for the type.
        EXPECT_EQ(crc, get_crc32(png.data() + pos + 4, len + 4)) << types.back();
        pos = crc_at + 4;
    }
    EXPECT_EQ(types, (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));
    // The walk must end exactly at the last byte, so nothing may trail behind IEND.
    EXPECT_EQ(pos, png.size());
}

TEST(ShapeMap, BatchToolWritesThePlotAndItsTable) {
    // Used here for its folder and the copied file; the batch tool does its own run from the
    // options below.
    SmallRun run;
    BatchOptions options;
    options.files = {(run.dir / "La4Fe4O12.cif").string()};
    options.central = "Fe";
    options.ligand = "O";
    options.shape_map = ">octahedron,>trigonal_prism";
    options.shape_map_png = (run.dir / "map.png").string();
    std::ostringstream out, err;
    testing::internal::CaptureStdout();
    const int status = run_batch(options, out, err);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(status, 0) << err.str();
    EXPECT_TRUE(fs::exists(run.dir / "map.png"));
    // Only the PNG path was given: the table goes beside it under the same name with the extension
    // csv.
    std::ifstream csv(run.dir / "map.csv");
    std::string header;
    std::getline(csv, header);
    EXPECT_EQ(header, "file,arrangement,\"S(>octahedron)\",\"S(>trigonal_prism)\"");

    // A single name is no pair of models. The other options stay as they were, so the status 2 can
    // only come from this one.
    options.shape_map = ">octahedron";
    std::ostringstream out2, err2;
    testing::internal::CaptureStdout();
    EXPECT_EQ(run_batch(options, out2, err2), 2);
    testing::internal::GetCapturedStdout();
}

}  // namespace
}  // namespace kv

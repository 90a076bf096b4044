// Pictures of the viewer and shape map windows for review, written only when
// KESTROVAN_SCREENSHOT_DIR names a folder (scripts/screenshots_viewer sets it under Xvfb).
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QTest>
#include <filesystem>

#include "crystal/structure.h"
#include "models/library.h"
#include "record/settings.h"
#include "record/warnings.h"
#include "run/batch.h"
#include "run/main_process.h"
#include "ui/shape_map_window.h"
#include "ui/visual_polyhedron.h"
#include "ui_test_support.h"

namespace fs = std::filesystem;

namespace kv::ui {
namespace {

// Each viewer is resized to this before it is grabbed; the shape map window keeps its own size.
constexpr int SHOT_WIDTH = 440, SHOT_HEIGHT = 390;

// An unset variable reads as an empty string, so unset and empty both skip the test.
QString shot_dir() {
    return qEnvironmentVariable("KESTROVAN_SCREENSHOT_DIR");
}

// Box positions are computed for the current size, so resize the viewer before calling this.
// Parameter boxes carry an index too and are passed over, since theirs could equal a toggle's
// number.
void click_toggle(VisualPolyhedron& v, Toggle t) {
    for (const auto& box : v.layout_boxes(v.size()))
        if (!box.is_parameter && box.index == static_cast<int>(t)) v.click(box.rect.center());
}

// The wait gives the window 200 ms of event handling to lay out and paint before the grab. A
// failed assertion leaves only this helper, so the test goes on to the next picture.
void save(QWidget& w, const QString& name) {
    w.show();
    QTest::qWait(200);
    ASSERT_TRUE(w.grab().save(QDir(shot_dir()).filePath(name + ".png"), "PNG"))
        << name.toStdString();
}

TEST(Screenshots, ViewerWindows) {
    if (shot_dir().isEmpty()) GTEST_SKIP() << "KESTROVAN_SCREENSHOT_DIR not set";
    ui::testing::test_app();
    auto prefs = std::make_shared<VisualPreferences>();

    const fs::path dir = fs::temp_directory_path() / "kestrovan_screenshots";
    fs::remove_all(dir);
    fs::create_directories(dir);
    fs::copy_file(fs::path(KESTROVAN_FIXTURES) / "structures" / "La4Fe4O12.cif",
                  dir / "La4Fe4O12.cif");
    BatchOptions options;
    options.central = "Fe";
    options.ligand = "O";
    Value dict_input = build_batch_settings(options);
    dict_input.set("input_dir", dir.string() + "/");
    dict_input.set("input_file_names", parse_literal("['La4Fe4O12.cif']"));
    Value warnings = create_warning_catalogue();
    MainProcess process(dict_input, warnings);
    // The run fills process.structures. The references taken below and both shape maps read from
    // this object, so it must outlive them.
    process.run_full();
    ASSERT_FALSE(process.structures.empty());
    const Structure& structure = *process.structures.front();
    ASSERT_FALSE(structure.arrangement_objects.empty());
    const AtomArrangement& arrangement = *structure.arrangement_objects.front();

    std::unique_ptr<VisualPolyhedron> model(
        open_model_viewer(*DICT_BLUEPRINTS_BY_NAME().at(">trigonal_prism"), dict_input, prefs));
    model->resize(SHOT_WIDTH, SHOT_HEIGHT);
    model->scene().alpha = 0.5;
    model->scene().beta = 0.3;
    save(*model, "viewer_dynamic_model");

    std::unique_ptr<VisualPolyhedron> alone(
        open_arrangement_viewer(arrangement, nullptr, dict_input, prefs));
    alone->resize(SHOT_WIDTH, SHOT_HEIGHT);
    alone->scene().alpha = 0.4;
    alone->scene().beta = 0.6;
    click_toggle(*alone, Toggle::Labels);
    save(*alone, "viewer_arrangement");

    // Passing this fit to the viewer draws the model with the arrangement, where the picture
    // before passed null and showed the atoms alone.
    const ModelFit* fit = arrangement.find_fit(">octahedron");
    ASSERT_TRUE(fit);
    std::unique_ptr<VisualPolyhedron> fitted(
        open_arrangement_viewer(arrangement, fit, dict_input, prefs));
    fitted->resize(SHOT_WIDTH, SHOT_HEIGHT);
    fitted->scene().alpha = 0.4;
    fitted->scene().beta = 0.6;
    save(*fitted, "viewer_fitted_model");

    // The unit cell is read again under settings of its own, separate from those of the run above.
    BatchOptions everything;
    everything.molecule = "*";
    Value cell_input = build_batch_settings(everything);
    cell_input.set("input_dir", dir.string() + "/");
    auto cell_structure = std::make_shared<const Structure>(
        read_structure({dir.string() + "/", "La4Fe4O12.cif"}, cell_input, warnings));
    std::unique_ptr<VisualPolyhedron> cell(
        open_cell_viewer(create_cell_picture(cell_structure), prefs));
    cell->resize(SHOT_WIDTH, SHOT_HEIGHT);
    cell->scene().alpha = 0.3;
    cell->scene().beta = 0.5;
    save(*cell, "viewer_unit_cell");

    CellPicture bcc;
    const double a = 3.16;
    bcc.matrix_to_cart = {{{a, 0, 0}, {0, a, 0}, {0, 0, a}}};
    bcc.atoms = {{"W1", "W", {0, 0, 0}}, {"W2", "W", {0.5, 0.5, 0.5}}};
    // Counts through the eight cell corners, one bit per axis: mask 5 is binary 101 and gives (1,
    // 0, 1).
    for (int mask = 0; mask < 8; ++mask)
        bcc.atoms.push_back(
            {"", "Cell", {double((mask >> 2) & 1), double((mask >> 1) & 1), double(mask & 1)}});
    // The edge length is captured by value, so the function stays valid however late the viewer
    // calls it.
    bcc.voronoi = [a] {
        VoronoiPicture p;
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                if (i != j)
                    for (double s : {-1.0, 1.0})
                        for (double t : {-1.0, 1.0}) {
                            // Builds the cell around the central atom, a truncated octahedron. Six
                            // ordered axis pairs times four sign pairs give 24 corners. With i =
                            // 0, j = 1, s = 1 and t = -1 the corner is (0.75a, 0, 0.5a), or (2.37,
                            // 0, 1.58), which lies on a face of the cube.
                            Vec v{a / 2, a / 2, a / 2};
                            v[i] += s * a / 4;
                            v[j] += t * a / 2;
                            p.vertices.push_back(v);
                        }
        // The body is convex, so its edges follow from the corners alone.
        p.edges = get_hull_edges(p.vertices);
        return p;
    };
    std::unique_ptr<VisualPolyhedron> voronoi(open_cell_viewer(bcc, prefs));
    voronoi->resize(SHOT_WIDTH, SHOT_HEIGHT);
    voronoi->scene().alpha = 0.35;
    voronoi->scene().beta = 0.45;
    click_toggle(*voronoi, Toggle::Voronoi);
    save(*voronoi, "viewer_voronoi_bcc");

    std::unique_ptr<ShapeMapWindow> map(
        new ShapeMapWindow(create_shape_map({&process}, ">octahedron", ">trigonal_prism")));
    save(*map, "shape_map_window");
    // The map is computed a second time from the same process and written straight to a file,
    // without a window.
    write_shape_map_png(create_shape_map({&process}, ">octahedron", ">trigonal_prism"),
                        QDir(shot_dir()).filePath("shape_map_batch.png").toStdString());
}

}  // namespace
}  // namespace kv::ui

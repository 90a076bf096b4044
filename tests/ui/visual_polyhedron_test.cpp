// The polyhedron viewer rendered offscreen: discs in element colours at their projected
// places, drags and the wheel against the stated rotation and zoom, boxes and their rules,
// the dynamic model's animation, the Voronoi view of a bcc cell from plain data, and failures
// inside the frame loop.
#include "ui/visual_polyhedron.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QTest>
#include <QWheelEvent>
#include <cmath>
#include <memory>

#include "models/library.h"
#include "record/settings.h"
#include "ui_test_support.h"

namespace kv::ui {
namespace {

// Drives VisualPolyhedron offscreen with scenes made from plain cells or library blueprints.
// cell_viewer() and model_viewer() fix a 400 x 400 canvas, so drag angles can be worked out by
// hand. The tests then send events or clicks, call compute_frame() themselves where they need a
// new frame instead of waiting for the timer, and compare the scene, the rotated vectors, the
// depth list or rendered pixels with values worked out here.
QApplication& app() {
    return ui::testing::test_app();
}

constexpr double CELL_EDGE = 4.0;

// A cubic cell of CELL_EDGE with the given atoms and its eight corners.
CellPicture cubic_cell(std::vector<CellAtom> atoms) {
    CellPicture cell;
    cell.matrix_to_cart = {{{CELL_EDGE, 0.0, 0.0}, {0.0, CELL_EDGE, 0.0}, {0.0, 0.0, CELL_EDGE}}};
    // The bits of mask are the corner's fractional coordinates, x being the highest: mask 6 is 110
    // and gives (1, 1, 0). Corners go after the caller's atoms, so index 0 of the scene's vectors
    // is still the caller's first atom.
    for (int mask = 0; mask < 8; ++mask)
        atoms.push_back(
            {"", "Cell", {double((mask >> 2) & 1), double((mask >> 1) & 1), double(mask & 1)}});
    cell.atoms = std::move(atoms);
    return cell;
}

std::unique_ptr<VisualPolyhedron> cell_viewer(const CellPicture& cell,
                                              std::shared_ptr<VisualPreferences> prefs = {}) {
    app();
    // The axes are switched off only when no preferences are passed. A caller's own record is used
    // as it is and stays shared with the viewer, so the test can read back what a click stores in
    // it.
    if (!prefs) {
        prefs = std::make_shared<VisualPreferences>();
        (*prefs)[Toggle::Axes] = false;
    }
    auto viewer = std::make_unique<VisualPolyhedron>(create_cell_scene(cell, *prefs), prefs);
    viewer->resize(400, 400);
    // One frame is computed here so that tests can read rotated() at once, without an event loop.
    viewer->compute_frame();
    return viewer;
}

// Pixel where the viewer draws a rotated vector.
QPoint screen_point(const VisualPolyhedron& v, const Vec& rotated) {
    // Size and scale are read from the viewer at each call, so the place is still right after a
    // zoom.
    const ScreenPoint p = project(rotated, v.width(), v.height(), v.scene().scale_factor);
    return {static_cast<int>(std::lround(p.x)), static_cast<int>(std::lround(p.y))};
}

Mat multiply(const Mat& a, const Mat& b) {
    // The products are summed into m, so it has to start from zero.
    Mat m{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k) m[i][j] += a[i][k] * b[k][j];
    return m;
}

// Rz(g)·Ry(b)·Rx(a) as the product of the three elementary rotations.
Mat elementary_product(double a, double b, double g) {
    const Mat rx{{{1, 0, 0}, {0, std::cos(a), -std::sin(a)}, {0, std::sin(a), std::cos(a)}}};
    const Mat ry{{{std::cos(b), 0, std::sin(b)}, {0, 1, 0}, {-std::sin(b), 0, std::cos(b)}}};
    const Mat rz{{{std::cos(g), -std::sin(g), 0}, {std::sin(g), std::cos(g), 0}, {0, 0, 1}}};
    return multiply(rz, multiply(ry, rx));
}

void send_mouse(QWidget& w, QEvent::Type type, QPointF at, Qt::MouseButton button,
                Qt::MouseButtons buttons) {
    // Moves are sent with NoButton as the changed button and the held one in buttons, as Qt
    // reports a drag. sendEvent() delivers before it returns, so the scene can be checked on the
    // next line.
    QMouseEvent e(type, at, w.mapToGlobal(at), button, buttons, Qt::NoModifier);
    QCoreApplication::sendEvent(&w, &e);
}

// A disc's pixel is its element colour, darkened by the depth cue at most by about half.
bool is_shade_of(QRgb pixel, Rgb rgb) {
    const int channels[3][2] = {{qRed(pixel), static_cast<int>((rgb >> 16) & 0xff)},
                                {qGreen(pixel), static_cast<int>((rgb >> 8) & 0xff)},
                                {qBlue(pixel), static_cast<int>(rgb & 0xff)}};
    // keep is the darkening factor all channels must share, and -1 means not yet known. For
    // 0xff4444 a pixel (204, 54, 54) gives 0.8, 0.794 and 0.794 and passes; (204, 68, 68) gives
    // 0.8 and 1.0 and fails. One step in a channel of 68 moves the ratio by about 0.015, which the
    // tolerance of 0.02 allows.
    double keep = -1.0;
    for (const auto& [seen, base] : channels) {
        // A zero channel has no ratio, so it is only required to stay nearly black.
        if (base == 0) {
            if (seen > 2) return false;
            continue;
        }
        const double k = static_cast<double>(seen) / base;
        if (keep < 0.0) keep = k;
        if (std::abs(k - keep) > 0.02 || k < 0.4 || k > 1.0 + 1e-9) return false;
    }
    return true;
}

TEST(ViewerColours, ElementTable) {
    const std::vector<std::pair<std::string, Rgb>> cases{
        {"O", 0xff4444},  {"Fe", 0xbb9988}, {"Cen", 0xffffdd},    {"Cell", 0xffffff},
        {"W", 0x999999},  {"Cn", 0x99ff99}, {"Au", 0xeecc33},     {"Na", 0xaaaaaa},
        {"Xx", 0x777777}, {"", 0x777777},   {"(Fe,Co)", 0x777777}};
    for (const auto& [element, rgb] : cases) EXPECT_EQ(get_element_colour(element), rgb) << element;
}

TEST(ViewerMaths, RotationIsRzRyRx) {
    // Two cases mix all three angles with both signs, so a swapped order or a wrong sign shows;
    // the last turns about z alone.
    for (const auto& [a, b, g] :
         std::vector<std::array<double, 3>>{{0.3, -0.7, 1.1}, {2.0, 0.4, -0.2}, {0.0, 0.0, 0.9}}) {
        const Mat r = get_view_rotation(a, b, g), e = elementary_product(a, b, g);
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) EXPECT_NEAR(r[i][j], e[i][j], 1e-12);
    }
}

TEST(Viewer, AtomDiscInElementColourAtItsProjectedPlace) {
    auto viewer =
        cell_viewer(cubic_cell({{"O1", "O", {0.25, 0.5, 0.5}}, {"Fe1", "Fe", {0.5, 0.5, 0.75}}}));
    const QImage image = viewer->render_image();
    const auto& frame = viewer->rotated();
    EXPECT_TRUE(is_shade_of(image.pixel(screen_point(*viewer, frame.real[0])), 0xff4444u));
    EXPECT_TRUE(is_shade_of(image.pixel(screen_point(*viewer, frame.real[1])), 0xbb9988u));
    // The O atom lies at -1 Angstrom along x from the centre.
    EXPECT_NEAR(frame.real[0][0], -1.0, 1e-12);
}

TEST(Viewer, LeftDragRotatesAsRzRyRxSays) {
    auto viewer = cell_viewer(cubic_cell({{"O1", "O", {0.25, 0.4, 0.7}}}));
    const Vec unrotated = viewer->scene().real.vecs[0];
    send_mouse(*viewer, QEvent::MouseButtonPress, {200, 200}, Qt::LeftButton, Qt::LeftButton);
    send_mouse(*viewer, QEvent::MouseMove, {240, 180}, Qt::NoButton, Qt::LeftButton);
    send_mouse(*viewer, QEvent::MouseMove, {260, 150}, Qt::NoButton, Qt::LeftButton);
    // The two moves add up to 60 px right and 50 px up from the press. Horizontal travel goes to
    // beta, 3 * 60 / 400 = 0.45; vertical travel goes to alpha with its sign turned, so -50 px
    // gives +0.375.
    EXPECT_NEAR(viewer->scene().beta, 3.0 * 60.0 / 400.0, 1e-12);
    EXPECT_NEAR(viewer->scene().alpha, -3.0 * -50.0 / 400.0, 1e-12);
    send_mouse(*viewer, QEvent::MouseButtonPress, {100, 100}, Qt::RightButton, Qt::RightButton);
    send_mouse(*viewer, QEvent::MouseMove, {120, 110}, Qt::NoButton, Qt::RightButton);
    // The new press sets a new starting point, so the jump from (260, 150) to (100, 100) does not
    // count. The right button adds both directions, 20 + 10 = 30 px, over width plus height: 6 *
    // 30 / 800 = 0.225.
    EXPECT_NEAR(viewer->scene().gamma, 6.0 * 30.0 / 800.0, 1e-12);

    viewer->compute_frame();
    const auto& s = viewer->scene();
    // The expected place comes from the product built in this test, so the viewer's rotation is
    // not checked against itself.
    const Vec expected = multiply_matrix(unrotated, elementary_product(s.alpha, s.beta, s.gamma));
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(viewer->rotated().real[0][k], expected[k], 1e-12);
    const QImage image = viewer->render_image();
    EXPECT_TRUE(is_shade_of(image.pixel(screen_point(*viewer, expected)), 0xff4444u));
}

TEST(Viewer, BoxRowsWrapInsideANarrowCanvas) {
    auto viewer = cell_viewer(cubic_cell({{"O1", "O", {0.25, 0.5, 0.5}}}));
    for (const double width : {200.0, 440.0}) {
        // The size passed in has to govern the layout, not the widget's own 400 px, so one viewer
        // serves both widths.
        const auto boxes = viewer->layout_boxes(QSizeF(width, 390.0));
        ASSERT_FALSE(boxes.empty());
        for (const auto& box : boxes) {
            EXPECT_LE(box.rect.right(), width) << box.text.toStdString() << " at " << width;
            EXPECT_GE(box.rect.top(), 0.0);
        }
    }
}

TEST(Viewer, WheelZoomsByOnePointOnePerNotch) {
    auto viewer = cell_viewer(cubic_cell({{"O1", "O", {0.25, 0.5, 0.5}}}));
    const double before = viewer->scene().scale_factor;
    // Qt gives the wheel angle in eighths of a degree, 120 to a usual notch. 240 is therefore two
    // notches and scales by 1.1 * 1.1 = 1.21.
    QWheelEvent e({200, 200}, {200, 200}, {}, {0, 240}, Qt::NoButton, Qt::NoModifier,
                  Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(viewer.get(), &e);
    EXPECT_NEAR(viewer->scene().scale_factor, before * 1.21, 1e-12);
    viewer->compute_frame();
    const QImage image = viewer->render_image();
    EXPECT_TRUE(
        is_shade_of(image.pixel(screen_point(*viewer, viewer->rotated().real[0])), 0xff4444u));
}

// The Voronoi cell of a bcc lattice point: the truncated octahedron with the 24 vertices
// (0, ±a/4, ±a/2) in all orders.
VoronoiPicture bcc_voronoi_cell(const Vec& centre) {
    VoronoiPicture p;
    const double q = CELL_EDGE / 4.0;
    // Six ordered pairs of different axes times four sign pairs give 24 vertices, none of them
    // twice. With an edge of 4, q is 1, and axes 0 and 1 with both signs positive give centre +
    // (1, 2, 0).
    for (int axis0 = 0; axis0 < 3; ++axis0)
        for (int axis1 = 0; axis1 < 3; ++axis1) {
            if (axis0 == axis1) continue;
            for (double s0 : {-1.0, 1.0})
                for (double s1 : {-1.0, 1.0}) {
                    Vec v = centre;
                    v[axis0] += s0 * q;
                    v[axis1] += s1 * 2.0 * q;
                    p.vertices.push_back(v);
                }
        }
    p.edges = get_hull_edges(p.vertices);
    return p;
}

// Parameter boxes are skipped because their index does not stand for a toggle. When no box
// matches, the failure is recorded and (0, 0) returned, so the calling test runs on.
QPointF box_centre(const VisualPolyhedron& v, Toggle t) {
    for (const auto& box : v.layout_boxes(v.size()))
        if (!box.is_parameter && box.index == static_cast<int>(t)) return box.rect.center();
    ADD_FAILURE() << "no box for toggle " << static_cast<int>(t);
    return {};
}

TEST(Viewer, VoronoiViewOfBccCellShowsTwentyFourVertices) {
    CellPicture cell = cubic_cell({{"W1", "W", {0.0, 0.0, 0.0}}, {"W2", "W", {0.5, 0.5, 0.5}}});
    // The callback holds a reference to builds, so the counter is declared before the viewer and
    // outlives it.
    int builds = 0;
    cell.voronoi = [&builds] {
        ++builds;
        return bcc_voronoi_cell({0.5 * CELL_EDGE, 0.5 * CELL_EDGE, 0.5 * CELL_EDGE});
    };
    auto viewer = cell_viewer(cell);
    EXPECT_EQ(viewer->scene().toggle(Toggle::Voronoi), ToggleState::Off);
    // Offering the diagram must not compute it: the callback runs at the first click on its box.
    EXPECT_EQ(builds, 0);
    // A release without a press before it is enough to work a box.
    send_mouse(*viewer, QEvent::MouseButtonRelease, box_centre(*viewer, Toggle::Voronoi),
               Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(builds, 1);
    EXPECT_TRUE(viewer->scene().is_on(Toggle::Voronoi));
    int discs = 0, edges = 0;
    // No compute_frame() call comes between, so the depth list has to be current right after the
    // click.
    for (const DepthItem& item : viewer->depth_list()) {
        discs += item.kind == ItemKind::VoronoiDisc;
        edges += item.kind == ItemKind::VoronoiEdge;
    }
    EXPECT_EQ(discs, 24);
    // Euler's rule gives the number: 24 vertices and 14 faces (6 squares, 8 hexagons) need 24 + 14
    // - 2 = 36 edges.
    EXPECT_EQ(edges, 36);
    EXPECT_EQ(viewer->scene().voronoi.labels.front(), "X1");
    EXPECT_EQ(viewer->scene().voronoi.labels.back(), "X24");
    // Switching off and on again reuses the vertices.
    viewer->click(box_centre(*viewer, Toggle::Voronoi));
    viewer->click(box_centre(*viewer, Toggle::Voronoi));
    EXPECT_EQ(builds, 1);
}

TEST(Viewer, FailingVoronoiDiagramIsReportedAndTheLoopGoesOn) {
    CellPicture cell = cubic_cell({{"W1", "W", {0.0, 0.0, 0.0}}});
    // The return type must be written out: a lambda that only throws would be deduced as void and
    // would not fit a callback returning a VoronoiPicture.
    cell.voronoi = []() -> VoronoiPicture { throw std::runtime_error("flat cell"); };
    auto viewer = cell_viewer(cell);
    QString seen;
    viewer->set_comment_sink([&seen](const QString& text, bool is_error) {
        EXPECT_TRUE(is_error);
        seen = text;
    });
    viewer->click(box_centre(*viewer, Toggle::Voronoi));
    EXPECT_TRUE(seen.contains("flat cell"));
    EXPECT_TRUE(viewer->scene().voronoi_edges.empty());
    EXPECT_TRUE(viewer->is_running());
}

TEST(ViewerMaths, HullEdgesOfSmallAndDegenerateSets) {
    // Two points are too few for a hull and give an empty list, while four coinciding points are
    // enough in number but span no volume, and throw.
    EXPECT_TRUE(get_hull_edges({{0, 0, 0}, {1, 0, 0}}).empty());
    EXPECT_ANY_THROW(get_hull_edges({{0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}}));
}

TEST(Viewer, LabelsAndCoordinatesExcludeEachOther) {
    auto prefs = std::make_shared<VisualPreferences>();
    auto viewer = cell_viewer(cubic_cell({{"O1", "O", {0.25, 0.5, 0.5}}}), prefs);
    viewer->click(box_centre(*viewer, Toggle::Labels));
    EXPECT_TRUE(viewer->scene().is_on(Toggle::Labels));
    EXPECT_TRUE((*prefs)[Toggle::Labels]);
    viewer->click(box_centre(*viewer, Toggle::Coords));
    EXPECT_TRUE(viewer->scene().is_on(Toggle::Coords));
    EXPECT_FALSE(viewer->scene().is_on(Toggle::Labels));
    // The exclusion has to reach the shared preferences too, not just this viewer's scene.
    EXPECT_FALSE((*prefs)[Toggle::Labels]);
    // "atoms" in a view without a model leaves the preference alone.
    viewer->click(box_centre(*viewer, Toggle::Atoms));
    EXPECT_FALSE(viewer->scene().is_on(Toggle::Atoms));
    EXPECT_TRUE((*prefs)[Toggle::Atoms]);
}

std::unique_ptr<VisualPolyhedron> model_viewer(const std::string& name) {
    app();
    const Blueprint& blueprint = *DICT_BLUEPRINTS_BY_NAME().at(name);
    // The raw pointer goes straight into a unique_ptr, which deletes the viewer at the end of the
    // test. No frame is computed here, unlike in cell_viewer(), so a test sees the model in its
    // starting state.
    std::unique_ptr<VisualPolyhedron> viewer(open_model_viewer(
        blueprint, create_dict_input(), std::make_shared<VisualPreferences>(), nullptr));
    viewer->resize(400, 400);
    return viewer;
}

TEST(DynamicModel, RigidModelRestsUntilItsBoxIsClicked) {
    auto viewer = model_viewer(">octahedron");
    const auto boxes = viewer->layout_boxes(viewer->size());
    ASSERT_FALSE(boxes.empty());
    EXPECT_TRUE(boxes.front().is_parameter);
    EXPECT_EQ(boxes.front().text, "sc1");
    EXPECT_FALSE(boxes.front().active);
    const std::vector<Vec> start = viewer->scene().model.vecs;
    ASSERT_EQ(start.size(), 6u);
    EXPECT_EQ(viewer->scene().model_edges.size(), 12u);
    // With the parameter's box inactive, five frames must leave the vertices exactly as they were.
    for (int i = 0; i < 5; ++i) viewer->compute_frame();
    EXPECT_EQ(viewer->scene().model.vecs, start);
    viewer->click(boxes.front().rect.center());
    for (int i = 0; i < 5; ++i) viewer->compute_frame();
    EXPECT_NE(viewer->scene().model.vecs, start);
    // The model is redrawn from its baseline each frame: pausing keeps the offset.
    viewer->click(boxes.front().rect.center());
    // A copy, because the frames below write to the same scene. They work the vertices out again,
    // hence the comparison with a tolerance.
    const std::vector<Vec> paused = viewer->scene().model.vecs;
    viewer->compute_frame();
    viewer->compute_frame();
    for (size_t i = 0; i < paused.size(); ++i)
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(viewer->scene().model.vecs[i][k], paused[i][k], 1e-12);
}

TEST(DynamicModel, StarredParametersHaveNoBoxAndKeepTheCentroidLevel) {
    auto viewer = model_viewer(">isosceles_triangle");
    for (const auto& box : viewer->layout_boxes(viewer->size()))
        EXPECT_FALSE(box.text.endsWith("*"));
    for (int i = 0; i < 20; ++i) {
        viewer->compute_frame();
        double z = 0.0;
        // The centroid lies at z = 0 exactly when the z values sum to zero, so no division is
        // needed. It is checked after each frame, so a passing drift would show too.
        for (const Vec& v : viewer->scene().model.vecs) z += v[2];
        EXPECT_NEAR(z, 0.0, 1e-9);
    }
}

TEST(Viewer, KillEndsTheLoopAndClosingStopsTheTimer) {
    auto viewer = cell_viewer(cubic_cell({{"O1", "O", {0.25, 0.5, 0.5}}}));
    EXPECT_TRUE(viewer->is_running());
    viewer->kill();
    // Three frame intervals with the event loop turning give the loop time to act on kill().
    QTest::qWait(3 * FRAME_INTERVAL_MS);
    EXPECT_FALSE(viewer->is_running());
    const QImage image = viewer->render_image();
    // The mask drops the alpha byte; the place where the atom was must now be black.
    EXPECT_EQ(image.pixel(screen_point(*viewer, viewer->rotated().real[0])) & 0xffffff, 0u);

    auto other = cell_viewer(cubic_cell({{"O1", "O", {0.25, 0.5, 0.5}}}));
    other->show();
    other->close();
    // Unlike after kill(), nothing is waited for: close() itself has to stop the timer.
    EXPECT_FALSE(other->is_running());
    ZERO_VISUAL().kill();
    EXPECT_FALSE(ZERO_VISUAL().is_running());
}

}  // namespace
}  // namespace kv::ui

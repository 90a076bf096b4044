// The shape map window: points where their S values say, the arrangement under the pointer,
// and the exported table and picture.
#include "ui/shape_map_window.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include "ui_test_support.h"

namespace kv::ui {
namespace {

// Checks the window on a map of two points and a path: hit-testing has to agree with the canvas's
// own mapping from S values to pixels, and the exports have to carry both points and path. Each
// test calls app() first, since a QApplication must exist before a widget is built, then makes its
// own window and fixes its size.
QApplication& app() {
    return ui::testing::test_app();
}

ShapeMap small_map() {
    ShapeMap map;
    map.model_a = ">octahedron";
    map.model_b = ">trigonal_prism";
    map.points = {{"a.cif", "Fe1_O6", 0.5, 12.0}, {"b.cif", "Co1_O6", 9.0, 3.0}};
    map.path = {{0.0, 16.7}, {4.0, 5.0}, {16.7, 0.0}};
    return map;
}

TEST(ShapeMapWindow, PointsAreFoundWhereTheirValuesPutThem) {
    app();
    ShapeMapWindow window(small_map());
    window.resize(640, 560);
    const ShapeMapCanvas& canvas = *window.canvas();
    const QPointF first = canvas.to_pixel(0.5, 12.0);
    // A pointer 2 px right of and 2 px above the centre, about 2.8 px away, still hits.
    EXPECT_EQ(canvas.find_point(first + QPointF(2.0, -2.0)), 0);
    EXPECT_EQ(canvas.find_point(canvas.to_pixel(9.0, 3.0)), 1);
    EXPECT_EQ(canvas.find_point(canvas.to_pixel(5.0, 8.0)), -1);
    EXPECT_TRUE(canvas.point_text(1).startsWith("Co1_O6 (b.cif)"));
    EXPECT_LT(canvas.to_pixel(0.0, 0.0).y(), canvas.height());
    // Widget y grows downwards, so a larger second S value must give a smaller pixel y.
    EXPECT_LT(canvas.to_pixel(0.0, 10.0).y(), canvas.to_pixel(0.0, 0.0).y());
}

TEST(ShapeMapWindow, ExportsTableAndPicture) {
    app();
    ShapeMapWindow window(small_map());
    window.resize(640, 560);
    QTemporaryDir dir;
    ASSERT_TRUE(window.export_csv(dir.filePath("map.csv")));
    QFile csv(dir.filePath("map.csv"));
    ASSERT_TRUE(csv.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(csv.readAll());
    EXPECT_TRUE(text.startsWith("file,arrangement,\"S(>octahedron)\",\"S(>trigonal_prism)\"\n"));
    EXPECT_TRUE(text.contains("\"b.cif\",\"Co1_O6\",9.0,3.0\n"));
    EXPECT_TRUE(text.contains("path,,16.7,0.0\n"));
    ASSERT_TRUE(window.export_png(dir.filePath("map.png")));
    EXPECT_FALSE(QImage(dir.filePath("map.png")).isNull());
    // The folder "missing" does not exist, so the export must return false.
    EXPECT_FALSE(window.export_csv(dir.filePath("missing/map.csv")));
}

}  // namespace
}  // namespace kv::ui

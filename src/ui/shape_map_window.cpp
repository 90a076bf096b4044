/*
 * Plots S of one model against S of another, one disc per arrangement, and wraps the plot in a
 * window with two export buttons. One linear mapping from S to pixels serves both the painting and
 * the search for the point under the pointer, so a point is picked where it is drawn. The canvas
 * owns the map data, and the window reads it back from there for its title and the CSV, while the
 * PNG is a grab of the canvas at its current size.
 */
#include "ui/shape_map_window.h"

#include <QFile>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScreen>
#include <QToolTip>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "geometry/number_format.h"

namespace kv::ui {

namespace {

constexpr double LEFT = 70, RIGHT = 25, TOP = 35, BOTTOM = 55;
constexpr double POINT_RADIUS = 4.0;
// Larger than the drawn radius, so a point is still hit up to 3 pixels outside its disc.
constexpr double PICK_RADIUS = 7.0;
const QColor PATH_COLOUR(0x44, 0x55, 0xff), POINT_COLOUR(0xdd, 0x33, 0x33);

}  // namespace

// The scale is computed from map_, not from the moved-from parameter. This works because map_ is
// declared before scale_ in the class; with the two members swapped, the scale would read a map
// that is not built yet.
ShapeMapCanvas::ShapeMapCanvas(ShapeMap map, QWidget* parent)
    : QWidget(parent), map_(std::move(map)), scale_(get_shape_map_scale(map_)) {
    // Without tracking, Qt sends move events only while a button is held, and the tool tips need
    // plain hovering.
    setMouseTracking(true);
    setMinimumSize(480, 400);
}

// Both axes share scale_.top, which must not be zero, and y is turned over because pixel rows
// count downwards. On a canvas 640 wide the plot is 545 wide, so an s_a of half of top lands at x
// = 70 + 272.5 = 342.5.
QPointF ShapeMapCanvas::to_pixel(double s_a, double s_b) const {
    const double w = width() - LEFT - RIGHT, h = height() - TOP - BOTTOM;
    return {LEFT + w * s_a / scale_.top, height() - BOTTOM - h * s_b / scale_.top};
}

int ShapeMapCanvas::find_point(QPointF at) const {
    int best = -1;
    double best_d = PICK_RADIUS;
    for (size_t i = 0; i < map_.points.size(); ++i) {
        const QPointF d = to_pixel(map_.points[i].s_a, map_.points[i].s_b) - at;
        const double dist = std::hypot(d.x(), d.y());
        // At equal distance the later point wins, which is also the one painted on top.
        if (dist <= best_d) {
            best_d = dist;
            best = static_cast<int>(i);
        }
    }
    return best;
}

QString ShapeMapCanvas::point_text(int index) const {
    // The index must come from a successful find_point; its -1 would turn into a huge size_t here.
    const ShapeMapPoint& p = map_.points[static_cast<size_t>(index)];
    return QString::fromStdString(p.arrangement + " (" + p.file + ")\nS(" + map_.model_a +
                                  ") = " + rounded_string(p.s_a, 3) + "\nS(" + map_.model_b +
                                  ") = " + rounded_string(p.s_b, 3));
}

void ShapeMapCanvas::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), Qt::white);
    p.setRenderHint(QPainter::Antialiasing, true);
    const double top = scale_.top, step = scale_.step;
    const QFontMetricsF metrics(p.font());
    // The half step of slack keeps the last grid line despite rounding: with a step of 0.1 and a
    // top of 0.3, the third addition gives slightly more than 0.3 and would fail a plain v <= top.
    // The step must be positive for the loop to end.
    for (double v = 0.0; v <= top + 0.5 * step; v += step) {
        p.setPen(QPen(QColor(0xdd, 0xdd, 0xdd), 1.0));
        p.drawLine(to_pixel(v, 0.0), to_pixel(v, top));
        p.drawLine(to_pixel(0.0, v), to_pixel(top, v));
        p.setPen(Qt::black);
        const QString t = QString::fromStdString(rounded_string(v, scale_.places));
        const QPointF below = to_pixel(v, 0.0), left = to_pixel(0.0, v);
        p.drawText(QPointF(below.x() - metrics.horizontalAdvance(t) / 2.0, below.y() + 18.0), t);
        p.drawText(QPointF(left.x() - 8.0 - metrics.horizontalAdvance(t), left.y() + 4.0), t);
    }
    p.setPen(QPen(Qt::black, 2.0));
    p.drawLine(to_pixel(0.0, 0.0), to_pixel(top, 0.0));
    p.drawLine(to_pixel(0.0, 0.0), to_pixel(0.0, top));
    const QString label_a = QString::fromStdString("S(" + map_.model_a + ")");
    p.drawText(QPointF((width() - metrics.horizontalAdvance(label_a)) / 2.0, height() - 12.0),
               label_a);
    p.drawText(QPointF(10.0, 20.0), QString::fromStdString("S(" + map_.model_b + ")"));
    if (map_.path.size() > 1) {
        QPainterPath curve(to_pixel(map_.path.front().first, map_.path.front().second));
        for (size_t i = 1; i < map_.path.size(); ++i)
            curve.lineTo(to_pixel(map_.path[i].first, map_.path[i].second));
        p.setPen(QPen(PATH_COLOUR, 2.5));
        p.setBrush(Qt::NoBrush);
        p.drawPath(curve);
    }
    p.setPen(Qt::NoPen);
    p.setBrush(POINT_COLOUR);
    for (const ShapeMapPoint& pt : map_.points)
        p.drawEllipse(to_pixel(pt.s_a, pt.s_b), POINT_RADIUS, POINT_RADIUS);
}

void ShapeMapCanvas::mouseMoveEvent(QMouseEvent* event) {
    const int index = find_point(event->position());
    if (index < 0)
        QToolTip::hideText();
    else
        QToolTip::showText(event->globalPosition().toPoint(), point_text(index), this);
}

ShapeMapWindow::ShapeMapWindow(ShapeMap map, QWidget* parent)
    : QWidget(parent, Qt::Window), canvas_(new ShapeMapCanvas(std::move(map), this)) {
    setWindowTitle(QString::fromStdString("shape map " + canvas_->map().model_a + " / " +
                                          canvas_->map().model_b));
    auto* png = new QPushButton("Export PNG", this);
    auto* csv = new QPushButton("Export CSV", this);
    connect(png, &QPushButton::clicked, this, [this] {
        const QString path =
            QFileDialog::getSaveFileName(this, "Export shape map", "shape_map.png", "PNG (*.png)");
        if (!path.isEmpty()) export_png(path);
    });
    connect(csv, &QPushButton::clicked, this, [this] {
        const QString path =
            QFileDialog::getSaveFileName(this, "Export shape map", "shape_map.csv", "CSV (*.csv)");
        if (!path.isEmpty()) export_csv(path);
    });
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(png);
    buttons->addWidget(csv);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(canvas_, 1);
    layout->addLayout(buttons);
    resize(640, 560);
    // Centred over the window that opened it, and wholly on that window's screen.
    if (parent) {
        QRect frame(QPoint(0, 0), size());
        frame.moveCenter(parent->window()->geometry().center());
        if (const QScreen* screen = parent->screen()) {
            const QRect room = screen->availableGeometry();
            // The upper bound may not fall below the lower one, as std::clamp requires, so a
            // window wider than the screen starts at the screen's left edge. With room from 0 to
            // 1919 and a width of 640, the left edge can reach 1279.
            frame.moveLeft(std::clamp(frame.left(), room.left(),
                                      std::max(room.left(), room.right() - frame.width())));
            frame.moveTop(std::clamp(frame.top(), room.top(),
                                     std::max(room.top(), room.bottom() - frame.height())));
        }
        move(frame.topLeft());
    }
}

bool ShapeMapWindow::export_png(const QString& path) const {
    return canvas_->grab().save(path, "PNG");
}

bool ShapeMapWindow::export_csv(const QString& path) const {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    const std::string text = get_shape_map_csv(canvas_->map());
    return f.write(text.data(), static_cast<qint64>(text.size())) ==
           static_cast<qint64>(text.size());
}

ShapeMapWindow* open_shape_map_window(const std::vector<const MainProcess*>& runs,
                                      const std::string& model_a, const std::string& model_b,
                                      QWidget* parent) {
    // If create_shape_map throws, no window is left behind. The window is returned hidden, so the
    // caller shows it, and the pointer must not be used once the window has been closed.
    auto* window = new ShapeMapWindow(create_shape_map(runs, model_a, model_b), parent);
    window->setAttribute(Qt::WA_DeleteOnClose);
    return window;
}

}  // namespace kv::ui

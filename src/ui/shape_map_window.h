// The shape map window: S of one model against S of another for every arrangement of a run
// that has both, the minimal-distortion path between the two ideal shapes as a curve, the
// arrangement under the pointer named in a tool tip, and export of the plot (PNG) and of its
// numbers (CSV). Data and path come from the run layer's shape map.
#pragma once

#include <QPointF>
#include <QWidget>
#include <vector>

#include "run/shape_map.h"

class QPushButton;

namespace kv::ui {

class ShapeMapCanvas : public QWidget {
    Q_OBJECT

  public:
    explicit ShapeMapCanvas(ShapeMap map, QWidget* parent = nullptr);
    const ShapeMap& map() const { return map_; }
    // Pixel position of a point (S_A, S_B) at the current size.
    QPointF to_pixel(double s_a, double s_b) const;
    // Index of the point within the pick radius of `at`, or -1.
    int find_point(QPointF at) const;
    // "identifier (file)" and both S values of a point.
    QString point_text(int index) const;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

  private:
    ShapeMap map_;
    ShapeMapScale scale_;
};

class ShapeMapWindow : public QWidget {
    Q_OBJECT

  public:
    explicit ShapeMapWindow(ShapeMap map, QWidget* parent = nullptr);
    ShapeMapCanvas* canvas() const { return canvas_; }
    // Writes the plot or the table; false when the file cannot be written.
    bool export_png(const QString& path) const;
    bool export_csv(const QString& path) const;

  private:
    ShapeMapCanvas* canvas_;
};

// A shape map window over the runs for two models of one vertex count; it is deleted when
// closed and, given a parent window, closes with it. Throws RunFailure as create_shape_map.
ShapeMapWindow* open_shape_map_window(const std::vector<const MainProcess*>& runs,
                                      const std::string& model_a, const std::string& model_b,
                                      QWidget* parent = nullptr);

}  // namespace kv::ui

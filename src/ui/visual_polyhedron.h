// The polyhedron viewer: a black canvas that paints a VisualScene with QPainter (antialiased),
// back to front by depth, and redraws it every 30 ms from a single-shot timer that re-arms
// itself after each frame. The left button drags rotate about the screen's x and y axes, the
// right button about the viewing axis, the wheel zooms; releasing the left button over a box
// switches a toggle or a parameter's animation. A failure inside a frame (a hull, a Voronoi
// diagram, a bundle expression) is caught: no edges are drawn, its message goes to the comment
// line and the loop goes on. The loop stops for good when the viewer is killed or closed.
#pragma once

#include <QImage>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "ui/dynamic_model.h"
#include "ui/visual_scene.h"

namespace kv {
struct AtomArrangement;
struct Blueprint;
struct ModelFit;
struct Structure;
}  // namespace kv

namespace kv::ui {

inline constexpr int FRAME_INTERVAL_MS = 30;

// Where a viewer sends its messages: text and whether it is an error (red).
using CommentSink = std::function<void(const QString& text, bool is_error)>;

class VisualPolyhedron : public QWidget {
    Q_OBJECT

  public:
    // A static picture (arrangement, fitted model, unit cell).
    VisualPolyhedron(VisualScene scene, std::shared_ptr<VisualPreferences> prefs,
                     QWidget* parent = nullptr);
    // A dynamic model.
    VisualPolyhedron(std::unique_ptr<DynamicModel> model, const Value& dict_input,
                     std::shared_ptr<VisualPreferences> prefs, QWidget* parent = nullptr);
    ~VisualPolyhedron() override;

    // Stops the viewer: the next frame clears the drawing and ends the loop. Stopping the empty
    // viewer does nothing.
    void kill();
    bool is_alive() const { return alive_; }
    bool is_running() const { return timer_.isActive(); }
    // Messages go to `sink` (the owner's comment line); without one they are painted on the
    // canvas.
    void set_comment_sink(CommentSink sink);
    const QString& comment() const { return comment_; }

    // One frame: moves a dynamic model, rotates, sorts by depth; schedules no timer.
    void compute_frame();
    // The current frame painted into an image of the widget's size.
    QImage render_image();
    // Paints the current frame on any device of the given size.
    void paint_frame(QPainter& painter, QSizeF size);

    VisualScene& scene() { return scene_; }
    const VisualScene& scene() const { return scene_; }
    const DynamicModel* dynamic_model() const { return model_.get(); }
    const std::vector<DepthItem>& depth_list() const { return items_; }
    const RotatedScene& rotated() const { return frame_; }

    // Clickable boxes of the current size: parameters first, then toggles.
    struct Box {
        QRectF rect;
        QString text;
        bool active = false;
        bool is_parameter = false;
        int index = 0;  // animation index or toggle number
    };
    std::vector<Box> layout_boxes(QSizeF size) const;
    // Acts on the first box under the point, if any; true when one was hit.
    bool click(QPointF point);

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

  private:
    void start();
    void tick();
    void report(const QString& text, bool is_error);
    void take_scene_message();
    // A disc of the colour and radius, antialiased once and reused: far cheaper than an ellipse
    // path per disc and per frame.
    const QImage& get_disc_sprite(Rgb colour, double radius);

    VisualScene scene_;
    std::unique_ptr<DynamicModel> model_;
    std::shared_ptr<VisualPreferences> prefs_;
    RotatedScene frame_;
    std::vector<DepthItem> items_;
    std::map<Rgb, QImage> disc_sprites_;
    double sprite_radius_ = 0.0;
    QTimer timer_;
    bool alive_ = true;
    bool cleared_ = false;
    QPointF last_pointer_;
    CommentSink sink_;
    QString comment_;
    bool comment_is_error_ = false;
};

// The empty viewer: never shown, never running; stopping it does nothing. Needs a running
// QApplication.
VisualPolyhedron& ZERO_VISUAL();

// Factories for the owner windows. Each returns a running viewer; `parent` null makes a
// top-level window (deleted when closed).
VisualPolyhedron* open_model_viewer(const Blueprint& blueprint, const Value& dict_input,
                                    std::shared_ptr<VisualPreferences> prefs,
                                    QWidget* parent = nullptr);
VisualPolyhedron* open_arrangement_viewer(const AtomArrangement& arrangement, const ModelFit* fit,
                                          const Value& dict_input,
                                          std::shared_ptr<VisualPreferences> prefs,
                                          QWidget* parent = nullptr,
                                          const std::vector<double>& radii = {});
VisualPolyhedron* open_cell_viewer(const CellPicture& cell,
                                   std::shared_ptr<VisualPreferences> prefs,
                                   QWidget* parent = nullptr);

// The unit-cell picture of a structure: every atom of its molecule selection at all its
// symmetry equivalents in the cell, atoms on a face repeated on the opposite face, the given
// dummy atoms, then the eight corners. Its Voronoi provider builds the diagram of the atoms
// in and around the cell and takes the vertices and edges around the cell.
CellPicture create_cell_picture(std::shared_ptr<const Structure> structure,
                                const std::vector<CellAtom>& dummy_atoms = {});
// Radii of an arrangement's atoms in its own order, from the structure that made it (empty when
// it is not one of the structure's arrangements).
std::vector<double> get_arrangement_radii(const Structure& structure,
                                          const AtomArrangement& arrangement);

}  // namespace kv::ui

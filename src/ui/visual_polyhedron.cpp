/*
 * Shows a polyhedron scene as a turning picture and lets the user drag, zoom and switch parts of
 * it. A single-shot timer drives the frames: each tick advances the model if there is one, rotates
 * the scene, rebuilds the depth list and asks for a repaint. Painting reads the stored frame and
 * list together with the scene, so whatever changes the scene's contents must recompute the frame
 * before the next paint. The functions at the end build viewers from a model, an arrangement or a
 * unit cell.
 */
#include "ui/visual_polyhedron.h"

#include <QCloseEvent>
#include <QFont>
#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

#include "arrangements/coordination.h"
#include "crystal/structure.h"
#include "fitting/atom_arrangement.h"
#include "fitting/model_fit.h"
#include "models/blueprint.h"
#include "models/precursor.h"

namespace kv::ui {

namespace {

constexpr double DISC_RADIUS = 0.025;    // of min(W, H)
constexpr double LABEL_SHIFT_X = 0.06;   // of W, from the disc's left edge
constexpr double LABEL_SHIFT_Y = 0.025;  // of W, from the disc's top edge
constexpr double LINE_WIDTH = 6.0;
constexpr double CORNER_SHRINK = 7.0;  // pixels on every side of an atom's square
constexpr double AXES_ANCHOR_X = 0.81, AXES_ANCHOR_Y = 0.8;
constexpr double CELL_AXIS_FROM = -0.005, CELL_AXIS_TO = 0.12;
constexpr double MODEL_AXIS_FROM = 0.02, MODEL_AXIS_TO = 0.16;
constexpr const char* FONT_FAMILY = "Helvetica";
// Arrow heads, in units of min(W, H).
constexpr double ARROW_HEAD_LENGTH = 0.04, ARROW_HEAD_BACK = 0.016, ARROW_HEAD_HALF = 0.025;
constexpr double ARROW_DOT_LENGTH = 0.15;  // projected length below which the arrow is a dot
// The cell axes keep this margin (of min(W, H)) from the canvas's right edge.
constexpr double AXES_RIGHT_MARGIN = 0.24;
constexpr double DEPTH_FADE = 0.55;
constexpr double DEVIATION_LABEL_DROP = 0.02;  // of W, below the disc around the line's middle
constexpr double DEPTH_LEVELS = 6.0;
// Discs darker than this luma get a light rim, so carbon and the like show on black.
constexpr double DARK_LUMA = 90.0;
constexpr Rgb DARK_DISC_RIM = 0x9a9a9a;

// QColor::fromRgb ignores the alpha bits, so a plain 0xRRGGBB value comes out opaque.
QColor colour(Rgb rgb) {
    return QColor::fromRgb(static_cast<QRgb>(rgb));
}

QFont make_font(int points, bool bold) {
    QFont f(FONT_FAMILY);
    // Qt rejects point sizes of zero or less.
    f.setPointSize(std::max(points, 1));
    f.setBold(bold);
    return f;
}

// Text anchored at its left middle point.
void draw_text_left_middle(QPainter& p, QPointF at, const QString& text) {
    // drawText takes the baseline, not the middle. With an ascent of 12 and a descent of 4 the
    // baseline goes 4 pixels below the point, and the text spans 8 pixels above it to 8 below.
    const QFontMetricsF m(p.font());
    p.drawText(QPointF(at.x(), at.y() + (m.ascent() - m.descent()) / 2.0), text);
}

// Maps rotated scene coordinates to pixels around the canvas centre; depth is dropped and positive
// y points down. With a width of 440 and a pixel_scale of 390, v[0] = 0.1 gives x = 220 + 39 =
// 259.
struct Canvas {
    double width, height, s, pixel_scale;
    QPointF at(const Vec& v) const {
        return {width / 2.0 + pixel_scale * v[0], height / 2.0 + pixel_scale * v[1]};
    }
};

// Text anchored at its right middle point.
void draw_text_right_middle(QPainter& p, QPointF at, const QString& text) {
    const QFontMetricsF m(p.font());
    p.drawText(
        QPointF(at.x() - m.horizontalAdvance(text), at.y() + (m.ascent() - m.descent()) / 2.0),
        text);
}

// The arrow is drawn as its screen projection: shaft, then a flat head across the projected
// direction. A head built from cross vectors in space folds over itself in projection once the
// arrow turns towards the viewer; a flat head stays a clean triangle at every angle. An arrow
// pointing almost straight at the viewer shows as a dot.
void draw_arrow(QPainter& p, const Vec& u, QPointF anchor, double s, double width, double a,
                double b, const QString& label) {
    const QColor white = colour(ACTIVE_COLOUR);
    const QPointF d(u[0], u[1]);
    // The projected direction is deliberately left at its own length here, so the shaft shortens
    // as the arrow turns towards the viewer.
    const auto at = [&](double along) { return anchor + s * along * d; };
    p.setPen(QPen(white, LINE_WIDTH, Qt::SolidLine, Qt::FlatCap));
    p.drawLine(at(a), at(b));
    const double length = std::hypot(d.x(), d.y());
    p.setPen(Qt::NoPen);
    p.setBrush(white);
    // For a unit vector this means within about 8.6 degrees of the line of sight. The branch also
    // keeps a zero length out of the division below.
    if (length < ARROW_DOT_LENGTH) {
        p.drawEllipse(at(b), ARROW_HEAD_HALF * s, ARROW_HEAD_HALF * s);
    } else {
        const QPointF dir = d / length, across(-dir.y(), dir.x());
        // The head keeps its size however short the shaft gets. With s = 400 its base lies 6.4
        // pixels behind the shaft's end, its tip 16 pixels beyond, and it reaches 10 pixels to
        // either side.
        const QPointF base = at(b) - ARROW_HEAD_BACK * s * dir;
        const QPointF tip = at(b) + ARROW_HEAD_LENGTH * s * dir;
        p.drawPolygon(QPolygonF{tip, base + ARROW_HEAD_HALF * s * across,
                                base - ARROW_HEAD_HALF * s * across});
    }
    p.setFont(make_font(14, true));
    p.setPen(white);
    draw_text_left_middle(p,
                          QPointF(anchor.x() + (b + 0.02) * s * u[0] + 0.025 * width,
                                  anchor.y() + (b + 0.04) * s * u[1]),
                          label);
}

// Depth cue: nearer items keep their colour, the farthest are darkened by DEPTH_FADE; the fade
// goes in DEPTH_LEVELS steps so that each colour has only a few disc sprites.
Rgb fade(Rgb rgb, double z, double z_near, double z_far) {
    // Items at one common depth have no range to divide by, so they keep their colour.
    if (z_near - z_far < 1e-9) return rgb;
    const double t = std::clamp((z_near - z) / (z_near - z_far), 0.0, 1.0);
    // With t = 0.4 the level is round(2.4) / 6 = 0.333, so keep is about 0.817 and a channel of
    // 255 becomes 208. Rounding to sixths gives at most seven shades per colour.
    const double level = std::round(t * DEPTH_LEVELS) / DEPTH_LEVELS;
    const double keep = 1.0 - DEPTH_FADE * level;
    const auto channel = [&](int shift) {
        return static_cast<Rgb>(std::lround(((rgb >> shift) & 0xff) * keep)) << shift;
    };
    return channel(16) | channel(8) | channel(0);
}

// Tested on the faded colour, so a disc can gain its rim as it moves back: grey 0x808080 has a
// luma of 128, but 58 at full fade.
bool is_dark(Rgb rgb) {
    const int r = (rgb >> 16) & 0xff, g = (rgb >> 8) & 0xff, b = rgb & 0xff;
    return 0.299 * r + 0.587 * g + 0.114 * b < DARK_LUMA;
}

}  // namespace

// Without a model_ the frames only rotate the scene, and no parameter boxes are laid out.
VisualPolyhedron::VisualPolyhedron(VisualScene scene, std::shared_ptr<VisualPreferences> prefs,
                                   QWidget* parent)
    : QWidget(parent), scene_(std::move(scene)), prefs_(std::move(prefs)) {
    start();
}

VisualPolyhedron::VisualPolyhedron(std::unique_ptr<DynamicModel> model, const Value& dict_input,
                                   std::shared_ptr<VisualPreferences> prefs, QWidget* parent)
    : QWidget(parent), model_(std::move(model)), prefs_(std::move(prefs)) {
    // The scene is built from *prefs_ before start() runs, so the default has to be in place
    // already.
    if (!prefs_) prefs_ = std::make_shared<VisualPreferences>();
    try {
        scene_ = create_model_scene(*model_, dict_input, *prefs_);
    } catch (const std::exception& e) {
        scene_.message = std::string("The model cannot be shown: ") + e.what();
        scene_.message_is_error = true;
        // Dropping the model keeps later frames from advancing it. The widget still opens and
        // carries the reason as its message.
        model_.reset();
    }
    start();
}

VisualPolyhedron::~VisualPolyhedron() {
    timer_.stop();
}

// Second half of both constructors. The first frame is computed here so that a paint arriving
// before the first tick already has positions and a depth list to draw.
void VisualPolyhedron::start() {
    if (!prefs_) prefs_ = std::make_shared<VisualPreferences>();
    // Qt then no longer clears the background, so paint_frame has to fill the whole area itself,
    // even for a viewer that has been cleared.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMouseTracking(false);
    setMinimumSize(200, 180);
    resize(440, 390);
    // The next frame is scheduled after the current one is done, so slow frames lower the rate
    // instead of queueing up.
    timer_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, this, &VisualPolyhedron::tick);
    take_scene_message();
    compute_frame();
    timer_.start(FRAME_INTERVAL_MS);
}

// Only sets a flag. If the timer is still running, the next tick turns the picture black and does
// not start the timer again.
void VisualPolyhedron::kill() {
    alive_ = false;
}

void VisualPolyhedron::set_comment_sink(CommentSink sink) {
    sink_ = std::move(sink);
    // Replays the last message, since the constructor reports before a sink can be set.
    if (!comment_.isEmpty() && sink_) sink_(comment_, comment_is_error_);
}

void VisualPolyhedron::report(const QString& text, bool is_error) {
    comment_ = text;
    comment_is_error_ = is_error;
    if (sink_) sink_(text, is_error);
}

void VisualPolyhedron::take_scene_message() {
    if (scene_.message.empty()) return;
    report(QString::fromStdString(scene_.message), scene_.message_is_error);
    // Cleared once reported, or the same text would be sent again at every tick.
    scene_.message.clear();
}

void VisualPolyhedron::compute_frame() {
    try {
        // The order matters: the model writes its new positions into the scene, the rotation reads
        // them, and the depth list needs both the scene and the rotated frame.
        if (model_) advance_dynamic_model(*model_, scene_);
        frame_ = rotate_scene(scene_);
        items_ = build_depth_list(scene_, frame_);
    } catch (const std::exception& e) {
        // Nothing may escape a timer callback: the picture loses its edges and says why.
        scene_.real_edges.clear();
        scene_.model_edges.clear();
        scene_.voronoi_edges.clear();
        // Without the model the failing step is not repeated at the next tick, and its parameter
        // boxes disappear as well.
        model_.reset();
        report(QString("No edges drawn: ") + e.what(), true);
        frame_ = rotate_scene(scene_);
        // Rebuilt because the old list may still name edges that have just been cleared.
        items_ = build_depth_list(scene_, frame_);
    }
}

void VisualPolyhedron::tick() {
    if (!alive_) {
        cleared_ = true;
        update();
        return;
    }
    compute_frame();
    take_scene_message();
    update();
    timer_.start(FRAME_INTERVAL_MS);
}

// Caches one image per colour for a single radius; another radius, as after a resize, empties the
// cache. The returned reference points into the cache, so it must not be kept across such a
// change.
const QImage& VisualPolyhedron::get_disc_sprite(Rgb rgb, double radius) {
    if (radius != sprite_radius_) {
        disc_sprites_.clear();
        sprite_radius_ = radius;
    }
    const auto it = disc_sprites_.find(rgb);
    if (it != disc_sprites_.end()) return it->second;
    // The two extra pixels leave a transparent border for the smoothed rim. A radius of 9.75 gives
    // a side of 20 + 2 = 22.
    const int side = static_cast<int>(std::ceil(2.0 * radius)) + 2;
    QImage sprite(side, side, QImage::Format_ARGB32_Premultiplied);
    sprite.fill(Qt::transparent);
    QPainter p(&sprite);
    p.setRenderHint(QPainter::Antialiasing, true);
    if (is_dark(rgb)) {
        p.setPen(QPen(colour(DARK_DISC_RIM), 1.5));
        p.setBrush(colour(rgb));
        // The pen is 1.5 wide and centred on the outline, so the smaller radius makes the rim end
        // exactly at the disc's radius.
        p.drawEllipse(QPointF(side / 2.0, side / 2.0), radius - 0.75, radius - 0.75);
    } else {
        p.setPen(Qt::NoPen);
        p.setBrush(colour(rgb));
        p.drawEllipse(QPointF(side / 2.0, side / 2.0), radius, radius);
    }
    return disc_sprites_.emplace(rgb, std::move(sprite)).first->second;
}

// Computes the boxes anew from the size and the scene. Painting and clicking both use it, so a box
// reacts where it is seen. At a height of 390 the font size is 10 and the margin c is 8.
std::vector<VisualPolyhedron::Box> VisualPolyhedron::layout_boxes(QSizeF size) const {
    std::vector<Box> boxes;
    const double h = size.height();
    const int font_size = static_cast<int>(std::floor(h / 40.0)) + 1;
    const double c = std::floor(0.8 * font_size);
    const QFontMetricsF metrics(make_font(font_size, false));
    // A row that would run past the canvas goes on in a second row (below the toggles, above
    // the parameters), so every box can be reached.
    const double row_step = 0.08 * h;
    double row_offset[2] = {0.0, 0.0};  // toggles, parameters
    const auto add_row = [&](double top, double bottom, const QString& text, bool active,
                             bool is_parameter, int index, double& x) {
        const double w = 1.05 * metrics.horizontalAdvance(text);
        // The first box of a row never wraps, so a text wider than the canvas still gets a place
        // instead of moving on again.
        if (x > c && x + w + 12.0 > size.width() - c) {
            x = c;
            const double shift = is_parameter ? -row_step : row_step;
            // The offset adds up, so a third row lies two steps from the first.
            row_offset[is_parameter ? 1 : 0] += shift;
        }
        const double dy = row_offset[is_parameter ? 1 : 0];
        boxes.push_back({QRectF(QPointF(x, top + dy), QPointF(x + w + 12.0, bottom + dy)), text,
                         active, is_parameter, index});
        x += w + 18.0;
    };
    double x = c;
    if (model_)
        for (size_t i = 0; i < model_->animations.size(); ++i) {
            const ParameterAnimation& a = model_->animations[i];
            // Parameters whose name ends in a star get no box. The index passed below still counts
            // them, so a click finds the right animation.
            if (!a.name.empty() && a.name.back() == '*') continue;
            add_row(0.91 * h, 0.98 * h, QString::fromStdString(a.name), a.moving, true,
                    static_cast<int>(i), x);
        }
    x = c;
    for (int t = 0; t < N_TOGGLES; ++t) {
        if (scene_.toggles[t] == ToggleState::Absent) continue;
        add_row(0.02 * h, 0.09 * h,
                QString::fromUtf8(TOGGLE_NAMES[t].data(), static_cast<int>(TOGGLE_NAMES[t].size())),
                scene_.toggles[t] == ToggleState::On, false, t, x);
    }
    return boxes;
}

// Handles the first box under the point and tells whether there was one. A parameter box stops or
// restarts its animation; a toggle box changes the scene itself.
bool VisualPolyhedron::click(QPointF point) {
    for (const Box& box : layout_boxes(size())) {
        if (!box.rect.contains(point)) continue;
        if (box.is_parameter && model_) {
            ParameterAnimation& a = model_->animations[static_cast<size_t>(box.index)];
            a.moving = !a.moving;
        } else if (!box.is_parameter) {
            switch_toggle(scene_, static_cast<Toggle>(box.index), *prefs_);
            take_scene_message();
            // Switching can change what the scene holds, and painting uses the list's indices on
            // the scene's arrays, so both must match again before the repaint.
            compute_frame();
        }
        update();
        return true;
    }
    return false;
}

// Draws from back to front: background, axes, depth items, deviation labels, boxes, message. It
// draws whatever frame was computed last and advances nothing, so it can be called for the screen
// and for an image alike.
void VisualPolyhedron::paint_frame(QPainter& p, QSizeF size) {
    const double w = size.width(), h = size.height(), s = std::min(w, h);
    const Canvas canvas{w, h, s, scene_.scale_factor * s};
    p.fillRect(QRectF(QPointF(0, 0), size), Qt::black);
    if (cleared_) return;
    p.setRenderHint(QPainter::Antialiasing, true);

    if (scene_.is_on(Toggle::Axes)) {
        // Crystal views show the cell axes a, b, c; a model alone has only x, y, z.
        static const char* CELL_NAMES[3] = {"a", "b", "c"};
        static const char* PLAIN_NAMES[3] = {"x", "y", "z"};
        const bool cell = scene_.view != ViewKind::DynamicModel;
        // The margin wins on a narrow or low canvas. At 440 by 390, x is the smaller of 356.4 and
        // 346.4, and y the smaller of 312 and 296.4.
        const QPointF anchor(std::min(AXES_ANCHOR_X * w, w - AXES_RIGHT_MARGIN * s),
                             std::min(AXES_ANCHOR_Y * h, h - AXES_RIGHT_MARGIN * s));
        for (int k = 0; k < 3; ++k)
            draw_arrow(p, frame_.cell_axes[k], anchor, s, w, CELL_AXIS_FROM, CELL_AXIS_TO,
                       cell ? CELL_NAMES[k] : PLAIN_NAMES[k]);
    }
    // A larger key is nearer to the viewer; the starting values lie beyond any real depth, so the
    // first item replaces both.
    double z_near = -1e300, z_far = 1e300;
    for (const DepthItem& item : items_) {
        z_near = std::max(z_near, item.key);
        z_far = std::min(z_far, item.key);
    }

    const double r = DISC_RADIUS * s;
    const bool labels = scene_.is_on(Toggle::Labels), coords = scene_.is_on(Toggle::Coords);
    const QFont label_font = make_font(14, true), coord_font = make_font(12, true);
    QPen line(Qt::white, LINE_WIDTH, Qt::SolidLine, Qt::FlatCap);
    // Model vertices label to the left of their disc, so that an atom and the model vertex
    // fitted to it never print their labels over each other.
    const auto disc = [&](const Vec& v, Rgb base, const std::string& label,
                          const std::string& coord, bool label_left = false) {
        const Rgb rgb = fade(base, v[2], z_near, z_far);
        const QPointF c = canvas.at(v);
        const QImage& sprite = get_disc_sprite(rgb, r);
        p.drawImage(QPointF(c.x() - sprite.width() / 2.0, c.y() - sprite.height() / 2.0), sprite);
        // With both toggles on, the label wins, and an item without a label falls back to its
        // coordinates.
        const std::string* text = labels && !label.empty()   ? &label
                                  : coords && !coord.empty() ? &coord
                                                             : nullptr;
        if (!text) return;
        p.setFont(labels && !label.empty() ? label_font : coord_font);
        // Text takes the unfaded colour, so it stays readable on distant discs.
        p.setPen(colour(base));
        const double y = c.y() - r + LABEL_SHIFT_Y * w;
        // The two cases mirror each other. At 440 by 390 the text starts, or on the left ends,
        // 26.4 - 9.75 = 16.65 pixels from the disc's centre.
        if (label_left)
            draw_text_right_middle(p, QPointF(c.x() + r - LABEL_SHIFT_X * w, y),
                                   QString::fromStdString(*text));
        else
            draw_text_left_middle(p, QPointF(c.x() - r + LABEL_SHIFT_X * w, y),
                                  QString::fromStdString(*text));
    };
    const auto segment = [&](const Vec& a, const Vec& b, Rgb base) {
        // A line has one colour along its length, set by its farther end.
        const Rgb rgb = fade(base, std::min(a[2], b[2]), z_near, z_far);
        line.setColor(colour(rgb));
        p.setPen(line);
        p.drawLine(canvas.at(a), canvas.at(b));
    };
    // Later items cover earlier ones, so the list's order alone decides what hides what.
    for (const DepthItem& item : items_) {
        const size_t i = static_cast<size_t>(item.index);
        switch (item.kind) {
            case ItemKind::AtomDisc:
                disc(frame_.real[i], scene_.real.colours[i], scene_.real.labels[i],
                     scene_.real.coords[i]);
                break;
            case ItemKind::RealEdge: {
                const auto [a, b] = scene_.real_edges[i];
                const Vec& va = frame_.real[static_cast<size_t>(a)];
                const Vec& vb = frame_.real[static_cast<size_t>(b)];
                // Each half of a bond takes the colour of the atom at its end, and each half is
                // faded by its own depth.
                const Vec mid = scale(add_vec(va, vb), 0.5);
                segment(va, mid, scene_.real.colours[static_cast<size_t>(a)]);
                segment(vb, mid, scene_.real.colours[static_cast<size_t>(b)]);
                break;
            }
            case ItemKind::ModelDisc:
                disc(frame_.model[i], MODEL_VERTEX_COLOUR, scene_.model.labels[i],
                     scene_.model.coords[i], scene_.holds_real_and_model());
                break;
            case ItemKind::ModelAxis:
                // Drawn as a list item from the canvas centre, so nearer discs can cover it,
                // unlike the corner axes, which lie behind the items.
                draw_arrow(p, frame_.model_axis, QPointF(w / 2.0, h / 2.0), s, w, MODEL_AXIS_FROM,
                           MODEL_AXIS_TO, ">");
                break;
            case ItemKind::ModelEdge: {
                const auto [a, b] = scene_.model_edges[i];
                segment(frame_.model[static_cast<size_t>(a)], frame_.model[static_cast<size_t>(b)],
                        MODEL_EDGE_COLOUR);
                break;
            }
            case ItemKind::VoronoiEdge: {
                const auto [a, b] = scene_.voronoi_edges[i];
                segment(frame_.voronoi[static_cast<size_t>(a)],
                        frame_.voronoi[static_cast<size_t>(b)], VORONOI_EDGE_COLOUR);
                break;
            }
            case ItemKind::VoronoiDisc:
                disc(frame_.voronoi[i], VORONOI_VERTEX_COLOUR, scene_.voronoi.labels[i],
                     scene_.voronoi.coords[i]);
                break;
            case ItemKind::Deviation: {
                const DeviationPair& d = scene_.deviations[i];
                // The index named real counts Voronoi vertices instead of atoms when this flag is
                // set.
                const auto& partner = scene_.deviations_to_voronoi ? frame_.voronoi : frame_.real;
                QPen dashed(colour(MODEL_EDGE_COLOUR), LINE_WIDTH, Qt::CustomDashLine, Qt::FlatCap);
                // Dash lengths are in units of the pen width, so this gives 12 pixels of line and
                // 6 of gap.
                dashed.setDashPattern({2.0, 1.0});
                p.setPen(dashed);
                p.drawLine(canvas.at(partner[static_cast<size_t>(d.real)]),
                           canvas.at(frame_.model[static_cast<size_t>(d.model)]));
                break;
            }
            case ItemKind::CellCorner: {
                const QPointF c = canvas.at(frame_.real[i]);
                // The shrink is a fixed number of pixels: a radius of 9.75 leaves 2.75, while a
                // canvas side of 180 gives 4.5 and falls back to the minimum of 0.5.
                const double cr = std::max(r - CORNER_SHRINK, 0.5);
                p.setPen(Qt::NoPen);
                p.setBrush(colour(scene_.real.colours[i]));
                p.drawEllipse(c, cr, cr);
                break;
            }
        }
    }
    // A second pass after the items, so that no disc or line covers these labels.
    if (scene_.holds_real_and_model() && scene_.is_on(Toggle::Deviations)) {
        p.setFont(make_font(12, true));
        p.setPen(Qt::white);
        const auto& partner = scene_.deviations_to_voronoi ? frame_.voronoi : frame_.real;
        for (const DeviationPair& d : scene_.deviations) {
            if (static_cast<size_t>(d.real) >= partner.size()) continue;
            const QPointF a = canvas.at(partner[static_cast<size_t>(d.real)]);
            const QPointF b = canvas.at(frame_.model[static_cast<size_t>(d.model)]);
            // Centred below the line's middle, clear of the atom's and the vertex's labels.
            const QString text = QString::fromStdString(d.label);
            const QPointF mid = (a + b) / 2.0;
            const double half = QFontMetricsF(p.font()).horizontalAdvance(text) / 2.0;
            draw_text_left_middle(
                p, QPointF(mid.x() - half, mid.y() + r + DEVIATION_LABEL_DROP * w), text);
        }
    }
    p.setBrush(Qt::NoBrush);
    const int font_size = static_cast<int>(std::floor(h / 40.0)) + 1;
    // Font size and margin repeat the formulas of layout_boxes and must change together with them,
    // or the texts no longer fit their boxes.
    const double c = std::floor(0.8 * font_size);
    p.setFont(make_font(font_size, false));
    for (const Box& box : layout_boxes(size)) {
        const QColor col = colour(box.active ? ACTIVE_COLOUR : INACTIVE_COLOUR);
        p.setPen(QPen(col, 3.0));
        p.drawRect(box.rect);
        p.drawText(QPointF(box.rect.left() + c, box.rect.bottom() - c + 2.0), box.text);
    }
    // The message goes into the picture only when no sink takes it, as in a viewer opened without
    // a comment line.
    if (!sink_ && !comment_.isEmpty()) {
        p.setFont(make_font(10, false));
        p.setPen(comment_is_error_ ? QColor(0xff, 0, 0) : QColor(Qt::white));
        p.drawText(QRectF(c, 0.1 * h, w - 2.0 * c, 0.1 * h), Qt::TextWordWrap, comment_);
    }
}

// Paints the current frame at the widget's size into an image, without needing the widget on
// screen.
QImage VisualPolyhedron::render_image() {
    QImage image(size(), QImage::Format_RGB32);
    QPainter p(&image);
    paint_frame(p, QSizeF(size()));
    return image;
}

void VisualPolyhedron::paintEvent(QPaintEvent*) {
    QPainter p(this);
    paint_frame(p, QSizeF(size()));
}

void VisualPolyhedron::mousePressEvent(QMouseEvent* event) {
    last_pointer_ = event->position();
}

// Works with steps from the last position, so the press must have set last_pointer_ first. No
// repaint is asked for; the change shows at the next tick. With both buttons held, the left one
// counts.
void VisualPolyhedron::mouseMoveEvent(QMouseEvent* event) {
    const QPointF d = event->position() - last_pointer_;
    last_pointer_ = event->position();
    if (event->buttons() & Qt::LeftButton)
        apply_left_drag(scene_, d.x(), d.y(), width(), height());
    else if (event->buttons() & Qt::RightButton)
        apply_right_drag(scene_, d.x(), d.y(), width(), height());
}

void VisualPolyhedron::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) click(event->position());
}

void VisualPolyhedron::wheelEvent(QWheelEvent* event) {
    apply_wheel(scene_, event->angleDelta().y());
}

void VisualPolyhedron::closeEvent(QCloseEvent* event) {
    // Both are needed: stopping the timer ends the ticks, and the flag keeps a tick that still
    // comes from starting it again.
    kill();
    timer_.stop();
    QWidget::closeEvent(event);
}

// One shared viewer with an empty scene, built at the first call, which therefore needs a running
// QApplication. It is killed at once, so it does not animate.
VisualPolyhedron& ZERO_VISUAL() {
    // Never deleted: it must outlive every owner that points at it.
    static VisualPolyhedron* const zero = [] {
        auto* v = new VisualPolyhedron(VisualScene{}, nullptr);
        v->kill();
        v->close();
        return v;
    }();
    return *zero;
}

namespace {

VisualPolyhedron* finish_viewer(VisualPolyhedron* viewer, QWidget* parent) {
    // Without a parent nobody else deletes the viewer, so closing does; otherwise the parent owns
    // it.
    if (!parent) viewer->setAttribute(Qt::WA_DeleteOnClose);
    return viewer;
}

}  // namespace

VisualPolyhedron* open_model_viewer(const Blueprint& blueprint, const Value& dict_input,
                                    std::shared_ptr<VisualPreferences> prefs, QWidget* parent) {
    // The precursor is built from a copy, so the caller's blueprint stays as it was.
    Blueprint copy = blueprint;
    const ModelPrecursor precursor(copy);
    auto model =
        std::make_unique<DynamicModel>(precursor, shows_dummy_centre(precursor, dict_input));
    auto* viewer = new VisualPolyhedron(std::move(model), dict_input, std::move(prefs), parent);
    viewer->setWindowTitle(QString::fromStdString(blueprint.name));
    return finish_viewer(viewer, parent);
}

VisualPolyhedron* open_arrangement_viewer(const AtomArrangement& arrangement, const ModelFit* fit,
                                          const Value& dict_input,
                                          std::shared_ptr<VisualPreferences> prefs, QWidget* parent,
                                          const std::vector<double>& radii) {
    // The scene reads *prefs before the viewer could supply its own default. Both then share this
    // one object, which is why it is moved into the viewer only after the scene is built.
    if (!prefs) prefs = std::make_shared<VisualPreferences>();
    VisualScene scene = create_arrangement_scene(arrangement, fit, dict_input, *prefs, radii);
    auto* viewer = new VisualPolyhedron(std::move(scene), std::move(prefs), parent);
    viewer->setWindowTitle(QString::fromStdString(
        arrangement.identifier + (fit && fit->delta < INF ? " " + fit->name : std::string())));
    return finish_viewer(viewer, parent);
}

VisualPolyhedron* open_cell_viewer(const CellPicture& cell,
                                   std::shared_ptr<VisualPreferences> prefs, QWidget* parent) {
    if (!prefs) prefs = std::make_shared<VisualPreferences>();
    VisualScene scene = create_cell_scene(cell, *prefs);
    auto* viewer = new VisualPolyhedron(std::move(scene), std::move(prefs), parent);
    viewer->setWindowTitle("unit cell");
    return finish_viewer(viewer, parent);
}

// Collects what the cell view draws: the atoms with their repeats on opposite faces, then the
// dummy atoms, then the eight cell corners.
CellPicture create_cell_picture(std::shared_ptr<const Structure> shared,
                                const std::vector<CellAtom>& dummy_atoms) {
    const Structure& structure = *shared;
    CellPicture cell;
    // Runs only when called, and the captured pointer keeps the structure alive until then.
    cell.voronoi = [shared] { return get_voronoi_picture_around_cell(*shared); };
    cell.matrix_to_cart = structure.matrix_to_cart;
    const Supercell supercell = create_supercell(structure, structure.dict_molecule, 0);
    for (const AtomPtr& a : supercell.atoms) {
        cell.atoms.push_back({a->name, a->element, a->vec_fract});
        // Each mask from 1 to 7 is a set of axes to shift by one cell, with bit k for axis k. An
        // atom at (0, 0.5, 0) passes for masks 1, 4 and 5 and gains three copies; one at the
        // origin gains seven, one inside the cell none.
        for (int mask = 1; mask < 8; ++mask) {
            std::array<int, 3> shift{};
            bool ok = true;
            for (int k = 0; k < 3; ++k) {
                shift[k] = (mask >> k) & 1;
                // The comparison is exact, so a coordinate of 0.0001 counts as inside the cell and
                // is not repeated.
                if (shift[k] && a->vec_fract[k] != 0.0) ok = false;
            }
            if (!ok) continue;
            cell.atoms.push_back({a->name,
                                  a->element,
                                  {a->vec_fract[0] + shift[0], a->vec_fract[1] + shift[1],
                                   a->vec_fract[2] + shift[2]}});
        }
    }
    // Added after the loop, so dummy atoms are not repeated on the opposite faces.
    cell.atoms.insert(cell.atoms.end(), dummy_atoms.begin(), dummy_atoms.end());
    // Here the highest bit drives the first coordinate: mask 1 is (0, 0, 1) and mask 4 is (1, 0,
    // 0). The corners carry an empty name and "Cell" in place of an element.
    for (int mask = 0; mask < 8; ++mask)
        cell.atoms.push_back(
            {"",
             "Cell",
             {static_cast<double>((mask >> 2) & 1), static_cast<double>((mask >> 1) & 1),
              static_cast<double>(mask & 1)}});
    return cell;
}

std::vector<double> get_arrangement_radii(const Structure& structure,
                                          const AtomArrangement& arrangement) {
    const auto& objects = structure.arrangement_objects;
    for (size_t i = 0; i < objects.size() && i < structure.data_for_arrangements.size(); ++i) {
        // Matches by address, so a copy of an arrangement finds nothing and gets the empty result.
        // The two lists run in parallel, and the radii follow the atom order of the second.
        if (objects[i].get() != &arrangement) continue;
        std::vector<double> radii;
        for (const AtomPtr& a : structure.data_for_arrangements[i].atoms)
            radii.push_back(a->radius);
        return radii;
    }
    return {};
}

}  // namespace kv::ui

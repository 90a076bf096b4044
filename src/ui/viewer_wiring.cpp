/*
 * Turns what a window has selected into a polyhedron viewer on its canvas. The running viewer is
 * stopped first, then a new one is built, given a sink for its messages, and laid out. Exceptions
 * on the way become a comment, and the canvas then stays empty because the old viewer is already
 * gone.
 */
#include "ui/viewer_wiring.h"

#include <QVBoxLayout>
#include <memory>

#include "crystal/structure.h"
#include "record/settings.h"
#include "record/value.h"
#include "ui/form_owner.h"
#include "ui/main_window.h"
#include "ui/visual_polyhedron.h"
#include "ui/window_host.h"

namespace kv::ui {

namespace {

// The radii of a shown arrangement's atoms, from the structure of the current driver that made
// it; empty when it is not one of them.
std::vector<double> radii_of(const MainWindow& w, const AtomArrangement& arrangement) {
    // The first structure that gives any radii wins. The process is used unchecked, so it must be
    // set whenever an arrangement is shown.
    for (const auto& structure : w.process->structures)
        if (std::vector<double> radii = get_arrangement_radii(*structure, arrangement);
            !radii.empty())
            return radii;
    return {};
}

// Returns null when the selection has nothing to draw, and the caller then places no viewer. The
// fit is passed on for a fitted model only, so a plain arrangement is drawn without model vertices
// from an earlier fit.
VisualPolyhedron* make_viewer(MainWindow& w, std::shared_ptr<VisualPreferences> prefs) {
    const ShownObject& shown = w.shown_object;
    switch (shown.kind) {
        case ShownObject::Kind::Cell:
            if (!shown.cell) return nullptr;
            return open_cell_viewer(*shown.cell, std::move(prefs), w.canvas());
        case ShownObject::Kind::Arrangement:
        case ShownObject::Kind::FittedModel:
            if (!shown.arrangement) return nullptr;
            return open_arrangement_viewer(
                *shown.arrangement,
                shown.kind == ShownObject::Kind::FittedModel ? shown.fit : nullptr, w.dict_input,
                std::move(prefs), w.canvas(), radii_of(w, *shown.arrangement));
        case ShownObject::Kind::Model: {
            const auto it = w.dict_blueprints_by_name.find(shown.model_name);
            if (it == w.dict_blueprints_by_name.end()) return nullptr;
            return open_model_viewer(*it->second, w.dict_input, std::move(prefs), w.canvas());
        }
        case ShownObject::Kind::None:
            break;
    }
    return nullptr;
}

void place_on_canvas(QWidget* canvas, VisualPolyhedron* viewer,
                     std::function<void(const QString&, bool)> sink) {
    // The layout is made once and reused by later viewers on the same canvas.
    if (!canvas->layout()) {
        auto* layout = new QVBoxLayout(canvas);
        layout->setContentsMargins(0, 0, 0, 0);
    }
    // A message reported during construction is kept by the viewer and handed over here, so it
    // reaches the comment line although no sink existed then.
    viewer->set_comment_sink(std::move(sink));
    canvas->layout()->addWidget(viewer);
    viewer->show();
}

}  // namespace

void stop_canvas_viewer(QWidget* canvas) {
    for (VisualPolyhedron* old : canvas->findChildren<VisualPolyhedron*>()) {
        old->kill();
        old->close();
        // A viewer with a parent is not set to delete itself on closing, so it is removed here;
        // deferring this to the event loop lets calls still running inside the viewer finish.
        old->deleteLater();
    }
}

void show_model_on_canvas(QWidget* canvas, const Blueprint& blueprint,
                          std::shared_ptr<VisualPreferences> prefs, QLabel* commentline) {
    stop_canvas_viewer(canvas);
    // The viewer keeps this function with the plain pointer in it, so the label must live as long
    // as the viewer.
    auto sink = [commentline](const QString& text, bool is_error) {
        if (commentline) show_comment(commentline, text, is_error);
    };
    try {
        place_on_canvas(canvas, open_model_viewer(blueprint, create_dict_input(), prefs, canvas),
                        sink);
    } catch (const std::exception& e) {
        sink(QString("Nothing to show: ") + e.what(), true);
    }
}

void attach_viewer(MainWindow& w) {
    QObject::connect(&w, &MainWindow::visualization_requested, &w, [&w] {
        stop_canvas_viewer(w.canvas());
        auto sink = [&w](const QString& text, bool is_error) {
            show_comment(w.comment_line(), text, is_error);
        };
        try {
            VisualPolyhedron* viewer = make_viewer(w, w.viewer_preferences);
            if (viewer) place_on_canvas(w.canvas(), viewer, sink);
        } catch (const std::exception& e) {
            sink(QString("Nothing to show: ") + e.what(), true);
        }
    });
}

}  // namespace kv::ui

/*
 * Opens the viewer that fits the window's shown object and puts it on the canvas. Each
 * visualization request first stops the old viewers, then builds a new one by the kind of object,
 * connects its messages and adds it to the layout. One preferences object is shared by the viewers
 * opened this way.
 */
#include "ui/viewer_wiring.h"

#include <QVBoxLayout>
#include <memory>

#include "crystal/structure.h"
#include "record/settings.h"
#include "record/value.h"
#include "record/warnings.h"
#include "ui/form_owner.h"
#include "ui/main_window.h"
#include "ui/visual_polyhedron.h"

namespace kv::ui {

namespace {

// The throwaway settings and structure of a unit-cell view, kept alive by its Voronoi provider.
struct CellSource {
    Value dict_input = create_dict_input();
    Value dict_warnings = create_warning_catalogue();
    std::string error_message;
    std::shared_ptr<const Structure> structure;
};

VisualPolyhedron* make_cell_viewer(MainWindow& w, const std::string& file_name,
                                   std::shared_ptr<VisualPreferences> prefs) {
    // Held by a shared pointer because the Voronoi provider may run long after this function has
    // returned.
    auto source = std::make_shared<CellSource>();
    source->dict_input.set("molecule_atom_criteria", parse_literal("{'or': {'*': ''}}"));
    // Only the input folder is taken from the window; the other entries change the private
    // settings, not the user's.
    source->dict_input.set("input_dir", get_value(w.dict_input, "input_dir"));
    source->dict_input.set("fit_includes_central_atoms", true);
    source->structure = std::make_shared<Structure>(file_name, source->dict_input,
                                                    source->dict_warnings, source->error_message);
    CellPicture cell = create_cell_picture(source->structure);
    // The first provider is copied out before being replaced, since the new one calls it.
    // Capturing source ties the settings, warnings and error text given to the Structure to the
    // provider's lifetime.
    const VoronoiProvider build = cell.voronoi;
    cell.voronoi = [source, build] { return build(); };
    return open_cell_viewer(cell, std::move(prefs), w.canvas);
}

// Returns null when nothing is selected, the arrangement is missing or the model name is unknown.
// Failures while building a viewer pass on to the caller as exceptions.
VisualPolyhedron* make_viewer(MainWindow& w, std::shared_ptr<VisualPreferences> prefs) {
    const ShownObject& shown = w.shown_object;
    switch (shown.kind) {
        case ShownObject::Kind::Cell:
            return make_cell_viewer(w, shown.file_name, std::move(prefs));
        case ShownObject::Kind::Arrangement:
            if (!shown.arrangement) return nullptr;
            return open_arrangement_viewer(*shown.arrangement, nullptr, w.dict_input,
                                           std::move(prefs), w.canvas);
        case ShownObject::Kind::FittedModel:
            if (!shown.arrangement) return nullptr;
            return open_arrangement_viewer(*shown.arrangement, shown.fit, w.dict_input,
                                           std::move(prefs), w.canvas);
        case ShownObject::Kind::Model: {
            const auto it = w.dict_blueprints_by_name.find(shown.model_name);
            if (it == w.dict_blueprints_by_name.end()) return nullptr;
            return open_model_viewer(*it->second, w.dict_input, std::move(prefs), w.canvas);
        }
        case ShownObject::Kind::None:
            break;
    }
    return nullptr;
}

}  // namespace

void attach_viewer(MainWindow& w) {
    auto prefs = std::make_shared<VisualPreferences>();
    // A widget can have only one layout, so an existing one is kept.
    if (!w.canvas->layout()) {
        auto* layout = new QVBoxLayout(w.canvas);
        layout->setContentsMargins(0, 0, 0, 0);
    }
    QObject::connect(&w, &MainWindow::visualization_requested, &w, [&w, prefs] {
        // The old viewers go before the new one is built, so the canvas stays empty if building
        // fails. deleteLater puts off the deletion until control is back in the event loop, which
        // is why they are killed and closed at once.
        for (VisualPolyhedron* old : w.canvas->findChildren<VisualPolyhedron*>()) {
            old->kill();
            old->close();
            old->deleteLater();
        }
        try {
            VisualPolyhedron* viewer = make_viewer(w, prefs);
            if (!viewer) return;
            viewer->set_comment_sink([&w](const QString& text, bool is_error) {
                show_comment(w.owner(), text, is_error);
            });
            w.canvas->layout()->addWidget(viewer);
            viewer->show();
        } catch (const std::exception& e) {
            show_comment(w.owner(), QString("Nothing to show: ") + e.what(), true);
        }
    });
}

}  // namespace kv::ui

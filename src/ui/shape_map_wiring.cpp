/*
 * Builds a context menu over the results list at each request, from whatever the main window shows
 * at that moment, and opens a shape map window for the chosen partner. A RunFailure ends as text
 * in the comment line instead of leaving the menu's handler.
 */
#include "ui/shape_map_wiring.h"

#include <QListWidget>
#include <QMenu>
#include <set>
#include <string>

#include "record/warnings.h"
#include "ui/main_window.h"
#include "ui/shape_map_window.h"

namespace kv::ui {
namespace {

void offer_shape_maps(MainWindow& window, const QPoint& at) {
    const ShownObject& shown = window.shown_object;
    if (shown.kind != ShownObject::Kind::FittedModel || !shown.arrangement || !window.process)
        return;
    // The set lists a model once even if it was fitted several times, and sorts the menu by name.
    std::set<std::string> partners;
    for (const ModelFit& fit : shown.arrangement->model_objects)
        if (fit.name != shown.model_name) partners.insert(fit.name);
    if (partners.empty()) return;
    QMenu menu(&window);
    QMenu* sub =
        menu.addMenu(QString::fromStdString("Shape map: S(" + shown.model_name + ") against S of"));
    for (const std::string& partner : partners) {
        // Copied, so that the action keeps the name the menu was built for.
        const std::string model_a = shown.model_name;
        sub->addAction(QString::fromStdString(partner), &window, [&window, model_a, partner] {
            try {
                open_shape_map_window({window.process.get()}, model_a, partner, &window)->show();
            } catch (const RunFailure& e) {
                window.comment_line()->setText(QString::fromStdString(e.what()));
            }
        });
    }
    // For a list widget the requested position is relative to the viewport, not to the widget's
    // frame.
    menu.exec(window.results_list()->viewport()->mapToGlobal(at));
}

}  // namespace

void attach_shape_maps(MainWindow& window) {
    window.results_list()->setContextMenuPolicy(Qt::CustomContextMenu);
    QObject::connect(window.results_list(), &QWidget::customContextMenuRequested, &window,
                     [&window](const QPoint& at) { offer_shape_maps(window, at); });
}

}  // namespace kv::ui

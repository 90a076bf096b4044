/*
 * Drives the application through a fixed script and saves pictures of its windows as PNG files,
 * then quits. The script is a queue of steps run by timers on the event loop; a step that starts a
 * run holds the queue until the main window reports run_finished. Many steps first photograph what
 * the step before them set up and then change the state for the next picture, so their order
 * matters. The picture of a run in progress comes from the worker's progress signal instead.
 */
#include "ui/screenshot_tour.h"

#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <QScreen>
#include <QTimer>
#include <deque>
#include <functional>
#include <iostream>
#include <memory>

#include "ui/carving_scheme_window.h"
#include "ui/config_window.h"
#include "ui/model_construction_window.h"
#include "ui/shape_map_window.h"
#include "ui/visual_polyhedron.h"

namespace kv::ui {

namespace {

// Time for layouts, pop-ups and a few viewer frames to settle before a picture is taken.
constexpr int SETTLE_MS = 600;

// The widget as drawn, or with `from_screen` as the screen shows it (pop-ups included) where a
// display exists.
void save(QWidget& widget, const QString& folder, const QString& name, bool from_screen = false) {
    QApplication::processEvents();
    QPixmap image;
    QScreen* screen = widget.screen();
    // Pop-ups are windows of their own, which grab() leaves out, so they need a grab of the screen
    // area under the window frame. On other platforms, or when that grab comes back null, the
    // widget is rendered instead.
    if (from_screen && screen && QGuiApplication::platformName() == "xcb") {
        const QRect frame = widget.frameGeometry();
        image = screen->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height());
    }
    if (image.isNull()) image = widget.grab();
    const QString path = QDir(folder).filePath(name + ".png");
    if (!image.save(path)) std::cerr << "could not save " << path.toStdString() << "\n";
    std::cout << "saved " << path.toStdString() << std::endl;
}

void enter(CritSearch* panel, const char* prefix, const char* text) {
    panel->prefix_box->setText(QString::fromUtf8(prefix));
    panel->prefix_box->close_popup();
    panel->receive_combox_entry(QString::fromUtf8(text));
}

// Finds a window by its type among the visible top-level widgets, so one that is closed but not
// yet deleted is passed over. Gives null when there is none, and the steps then do nothing.
template <class W>
W* open_window() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* found = qobject_cast<W*>(w); found && found->isVisible()) return found;
    return nullptr;
}

// Selects the first line of a list that starts with `start`.
bool select_line(QListWidget* list, const QString& start) {
    for (int i = 0; i < list->count(); ++i) {
        if (list->item(i)->text().startsWith(start)) {
            list->setCurrentRow(i);
            return true;
        }
    }
    return false;
}

// Clicks the viewer box of a toggle on the canvas.
void click_toggle(QWidget* canvas, const QString& name) {
    // The click lands on the centre of the box as laid out for the viewer's current size. It flips
    // the toggle, so a second call with the same name undoes the first.
    for (VisualPolyhedron* viewer : canvas->findChildren<VisualPolyhedron*>())
        for (const VisualPolyhedron::Box& box : viewer->layout_boxes(viewer->size()))
            if (!box.is_parameter && box.text == name) viewer->click(box.rect.center());
}

// Steps run one after another, SETTLE_MS apart; a step that starts a run waits for its end.
class Tour : public QObject {
  public:
    // The window is the parent and deletes the tour with itself.
    Tour(MainWindow& window, QString folder)
        : QObject(&window), w_(window), folder_(std::move(folder)) {
        connect(&w_, &MainWindow::run_finished, this, [this] {
            // Only a run that a step is waiting for moves the queue on; other runs are ignored.
            if (waiting_) {
                waiting_ = false;
                next();
            }
        });
    }

    void add(std::function<void()> step, bool waits_for_run = false) {
        steps_.push_back({std::move(step), waits_for_run});
    }
    void next() {
        QTimer::singleShot(SETTLE_MS, this, [this] {
            if (steps_.empty()) {
                QApplication::quit();
                return;
            }
            // Taken off the queue before it runs. A waiting step arms no timer here; the
            // run_finished handler calls next() in its place.
            Step step = std::move(steps_.front());
            steps_.pop_front();
            waiting_ = step.waits_for_run;
            step.run();
            if (!waiting_) next();
        });
    }
    void shot(QWidget& widget, const QString& name, bool from_screen = false) {
        save(widget, folder_, name, from_screen);
    }

  private:
    struct Step {
        std::function<void()> run;
        bool waits_for_run;
    };
    MainWindow& w_;
    QString folder_;
    std::deque<Step> steps_;
    bool waiting_ = false;
};

}  // namespace

void start_screenshot_tour(MainWindow& window, const QString& folder) {
    QDir().mkpath(folder);
    auto* tour = new Tour(window, folder);
    MainWindow* w = &window;
    // Shared because the handler's captured copies are const, while the flag they point to can
    // still be changed.
    auto progress_saved = std::make_shared<bool>(false);
    QObject::connect(window.findChild<RunWorker*>(), &RunWorker::progress, &window,
                     [tour, w, progress_saved](const QString& stage, int, int) {
                         if (stage != "fitting models" || *progress_saved) return;
                         *progress_saved = true;
                         // The flag is already set at this point: save() processes events, which
                         // can deliver further progress reports while the picture is being taken.
                         tour->shot(*w, "main_04_running");
                     });
    // The criteria and the lone "C" are entered after the picture of the start state. The
    // suggestions then have SETTLE_MS to appear before the next step photographs them and clears
    // the box.
    tour->add([tour, w] {
        tour->shot(*w, "main_01_start");
        enter(w->atom_criteria(0), "or", "Fe, Co");
        enter(w->atom_criteria(1), "or", "O");
        w->atom_criteria(0)->search_box->setFocus();
        w->atom_criteria(0)->search_box->setText(QStringLiteral("C"));
    });
    tour->add(
        [tour, w] {
            tour->shot(*w, "main_02_suggestions", true);
            w->atom_criteria(0)->search_box->clear();
            w->preview();
        },
        true);
    tour->add([w] { select_line(w->preview_list(MainWindow::Preview::Models), ">octahedron"); });
    tour->add(
        [tour, w] {
            tour->shot(*w, "main_03_preview_dynamic_model");
            w->run();
        },
        true);
    // The leading spaces are part of the match: this needs eight before ">", while "    Fe" below
    // needs exactly four before the name, so deeper lines are not taken.
    tour->add([w] { select_line(w->results_list(), "        >"); });
    tour->add([tour, w] {
        tour->shot(*w, "main_05_results_fitted_model");
        click_toggle(w->canvas(), QStringLiteral("labels"));
    });
    tour->add([tour, w] {
        tour->shot(*w, "main_06_fitted_model_labels");
        // Second click on the same toggle, which turns the labels off again before the arrangement
        // is shown.
        click_toggle(w->canvas(), QStringLiteral("labels"));
        select_line(w->results_list(), "    Fe");
    });
    tour->add([tour, w] {
        tour->shot(*w, "main_07_arrangement");
        w->results_list()->setCurrentRow(0);
    });
    tour->add([tour, w] {
        tour->shot(*w, "main_08_unit_cell");
        click_toggle(w->canvas(), QStringLiteral("voronoi"));
    });
    tour->add([tour, w] {
        tour->shot(*w, "main_09_unit_cell_voronoi");
        w->open_config_window();
    });
    tour->add([w] {
        if (auto* settings = open_window<ConfigWindow>())
            select_line(settings->listbox_models, ">octahedron");
    });
    tour->add([tour] {
        if (auto* settings = open_window<ConfigWindow>()) {
            tour->shot(*settings, "settings_window");
            settings->close();
        }
    });
    tour->add([w] { w->open_carving_scheme_window(); });
    tour->add([tour] {
        if (auto* schemes = open_window<CarvingSchemeWindow>()) {
            select_line(schemes->listbox, "adamantane_cages");
            schemes->load_scheme_from_listbox();
            // Taken in the same step as the loading; the event processing in save() lets pending
            // repaints happen first.
            tour->shot(*schemes, "carving_scheme_window");
            schemes->close();
        }
    });
    tour->add([w] { w->open_model_construction_window(); });
    tour->add([] {
        if (auto* construction = open_window<ModelConstructionWindow>()) {
            select_line(construction->listbox_predefined, ">tetragonal_antiprism");
            construction->load_blueprint();
        }
    });
    tour->add([tour] {
        if (auto* construction = open_window<ModelConstructionWindow>()) {
            tour->shot(*construction, "model_construction_window");
            construction->close();
        }
    });
    tour->add([tour, w] {
        try {
            ShapeMapWindow* map =
                open_shape_map_window({w->process.get()}, ">octahedron", ">trigonal_prism", w);
            map->show();
            // The map is the timer's context, so the picture is dropped if the window is destroyed
            // earlier. An exception while opening it is reported and the tour goes on.
            QTimer::singleShot(SETTLE_MS, map, [tour, map] {
                tour->shot(*map, "shape_map_window");
                map->close();
            });
        } catch (const std::exception& e) {
            std::cerr << "no shape map: " << e.what() << "\n";
        }
    });
    // Keeps the application alive for the shape map. Its picture and this step both fall due about
    // 600 ms after the map opens; quitting then comes another 600 ms later, not right behind the
    // picture.
    tour->add([] {});
    // Only arms the first timer and returns; the steps need a running event loop.
    tour->next();
}

}  // namespace kv::ui

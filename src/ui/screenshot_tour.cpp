/*
 * Drives the main window through a preview and a full run and saves numbered pictures on the way.
 * Timers and signals chain the steps, so start_screenshot_tour returns before the first picture
 * and needs a running event loop. The first run_finished saves the preview and starts the full
 * run; the second saves the results and quits the application.
 */
#include "ui/screenshot_tour.h"

#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <QScreen>
#include <QTimer>
#include <iostream>
#include <memory>

namespace kv::ui {

namespace {

constexpr int SETTLE_MS = 400;

// The window as the screen shows it (pop-ups included where a display exists), else as drawn.
void save(MainWindow& window, const QString& folder, const QString& name) {
    QApplication::processEvents();
    QPixmap image;
    // grabWindow(0) with the frame's rectangle copies that part of the screen, so pop-ups, which
    // are separate windows, are in the picture; window.grab() below renders just the window
    // itself.
    if (QScreen* screen = window.screen(); screen && QGuiApplication::platformName() == "xcb") {
        const QRect frame = window.frameGeometry();
        image = screen->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height());
    }
    if (image.isNull()) image = window.grab();
    const QString path = QDir(folder).filePath(name);
    if (!image.save(path)) std::cerr << "could not save " << path.toStdString() << "\n";
    std::cout << "saved " << path.toStdString() << std::endl;
}

void enter(CritSearch* panel, const char* prefix, const char* text) {
    panel->prefix_box->setText(QString::fromUtf8(prefix));
    panel->prefix_box->close_popup();
    panel->receive_combox_entry(QString::fromUtf8(text));
}

}  // namespace

void start_screenshot_tour(MainWindow& window, const QString& folder) {
    QDir().mkpath(folder);
    // Shared pointers, since the lambdas outlive this function and keep their state between calls.
    auto step = std::make_shared<int>(0);
    auto progress_saved = std::make_shared<bool>(false);
    QObject::connect(window.findChild<RunWorker*>(), &RunWorker::progress, &window,
                     [&window, folder, progress_saved](const QString& stage, int, int) {
                         // The stage can report more than once but one picture is enough; the flag
                         // is set before save(), whose processEvents() may deliver further
                         // progress signals and re-enter here.
                         if (stage != "fitting models" || *progress_saved) return;
                         *progress_saved = true;
                         save(window, folder, "04_running.png");
                     });
    QObject::connect(&window, &MainWindow::run_finished, &window, [&window, folder, step] {
        QTimer::singleShot(SETTLE_MS, &window, [&window, folder, step] {
            if (*step == 0) {
                *step = 1;
                save(window, folder, "03_preview.png");
                window.run();
                return;
            }
            save(window, folder, "05_results.png");
            QListWidget* results = window.listbox_results;
            // Picks the first row that begins with eight spaces and '>'; with no such row the
            // selection stays as it was and 06 is still saved.
            for (int i = 0; i < results->count(); ++i) {
                if (results->item(i)->text().startsWith("        >")) {
                    results->setCurrentRow(i);
                    break;
                }
            }
            save(window, folder, "06_selected.png");
            QApplication::quit();
        });
    });
    QTimer::singleShot(SETTLE_MS, &window, [&window, folder] {
        save(window, folder, "01_start.png");
        enter(window.atom_panels[0], "or", "Fe, Co");
        enter(window.atom_panels[1], "or", "O");
        window.atom_panels[0]->search_box->setFocus();
        window.atom_panels[0]->search_box->setText(QStringLiteral("C"));
        QTimer::singleShot(SETTLE_MS, &window, [&window, folder] {
            save(window, folder, "02_suggestions.png");
            window.atom_panels[0]->search_box->clear();
            window.preview();
        });
    });
}

}  // namespace kv::ui

// The desktop program: `kestrovan [FILE...]` opens the main window with those files listed.
// SIGTERM and SIGINT close the window as its close button does: the handler only writes a byte
// to a socket pair, and the event loop reads it and closes the window.
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QSocketNotifier>
#include <QStringList>
#include <csignal>
#include <iostream>

#include "ui/app_icon.h"
#include "ui/main_window.h"
#include "ui/screenshot_tour.h"

namespace {

int signal_pipe[2] = {-1, -1};

void on_stop_signal(int) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(signal_pipe[0], &byte, 1);
}

void install_stop_signals() {
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signal_pipe) != 0) return;
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Kestrovan"));
    QApplication::setDesktopFileName(QStringLiteral("kestrovan"));
    const QIcon icon = kv::ui::load_window_icon();
    if (icon.isNull()) std::cout << "icon file unavailable." << std::endl;
    QApplication::setWindowIcon(icon);

    QStringList files = QApplication::arguments();
    files.removeFirst();
    // The configuration files live in the working directory.
    const std::unique_ptr<kv::ui::MainWindow> main_window = kv::ui::create_main_window(files, ".");
    kv::ui::MainWindow& window = *main_window;
    window.setWindowIcon(icon);

    install_stop_signals();
    if (signal_pipe[1] >= 0) {
        auto* notifier = new QSocketNotifier(signal_pipe[1], QSocketNotifier::Read, &window);
        QObject::connect(notifier, &QSocketNotifier::activated, &window, [&window] {
            char byte = 0;
            [[maybe_unused]] const ssize_t n = ::read(signal_pipe[1], &byte, 1);
            window.close();
        });
    }
    window.show();
    const QString tour = qEnvironmentVariable("KESTROVAN_SCREENSHOT_DIR");
    if (!tour.isEmpty()) kv::ui::start_screenshot_tour(window, tour);
    return app.exec();
}

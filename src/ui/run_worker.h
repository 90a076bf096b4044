// Runs one preview or full run of a MainProcess on a thread of its own, so the window stays
// responsive. The driver reports its stage and counts through its progress callback; a cancel
// request is checked there, between files, structures and arrangements, and stops the run
// before anything further is built or written. Results are read only after `finished`.
#pragma once

#include <QObject>
#include <QString>
#include <QThread>
#include <atomic>
#include <memory>

#include "run/main_process.h"

namespace kv::ui {

enum class RunKind { Preview, Full };

enum class RunOutcome { Done, Failed, Cancelled };

class RunWorker : public QObject {
    Q_OBJECT
  public:
    explicit RunWorker(QObject* parent = nullptr);
    ~RunWorker() override;

    // Starts the run; the driver must not be touched until `finished` arrives.
    void start(MainProcess* process, RunKind kind);
    void cancel();
    bool running() const;
    // Waits for the thread to end (after cancel() when closing the window).
    void wait();

  signals:
    void progress(const QString& stage, int done, int total);
    // `seconds`: wall-clock time of the driver calls.
    void finished(kv::ui::RunOutcome outcome, double seconds);

  private:
    std::unique_ptr<QThread> thread_;  // the last run's, kept until the next starts
    // Nonzero asks the run to stop; the driver hands it on to every long stage.
    std::atomic<int> cancel_requested_{0};
};

}  // namespace kv::ui

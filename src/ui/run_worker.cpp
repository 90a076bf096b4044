/*
 * Executes a preview or full run on a new thread and turns how it ended into an outcome and a
 * duration. start() first ties the process to the cancel flag and the progress callback; the
 * thread then posts both signals through the event queue, so they are emitted in the thread this
 * object lives in. A failure's text is left in the process's error_message before `finished` is
 * posted.
 */
#include "ui/run_worker.h"

#include <chrono>

#include "record/warnings.h"

namespace kv::ui {

RunWorker::RunWorker(QObject* parent) : QObject(parent) {
    qRegisterMetaType<kv::ui::RunOutcome>("kv::ui::RunOutcome");
}

// The run's thread uses this object and its flag, so it must end before they are destroyed;
// cancelling first shortens the wait.
RunWorker::~RunWorker() {
    cancel();
    wait();
}

bool RunWorker::running() const {
    return thread_ && thread_->isRunning();
}

void RunWorker::cancel() {
    cancel_requested_ = 1;
}

void RunWorker::wait() {
    if (thread_) thread_->wait();
}

void RunWorker::start(MainProcess* process, RunKind kind) {
    // Blocks until an earlier run has ended. Clearing the flag any sooner would drop that run's
    // pending cancel.
    wait();
    thread_.reset();
    cancel_requested_ = 0;
    process->stop_signal = &cancel_requested_;
    process->on_progress = [this](const RunProgress& p) {
        QMetaObject::invokeMethod(
            this,
            [this, stage = QString::fromStdString(p.stage), done = p.done, total = p.total] {
                emit progress(stage, done, total);
            },
            Qt::QueuedConnection);
        return cancel_requested_.load() == 0;
    };
    thread_.reset(QThread::create([this, process, kind] {
        RunOutcome outcome = RunOutcome::Done;
        const auto start = std::chrono::steady_clock::now();
        try {
            if (kind == RunKind::Full) {
                process->run_full();
            } else {
                process->create_structures();
                process->create_arrangement_objects();
            }
        } catch (const RunCancelled&) {
            outcome = RunOutcome::Cancelled;
        } catch (const RunFailure& failure) {
            // The failure carries the message the user sees, from whichever stage raised it.
            process->error_message = failure.what();
            outcome = RunOutcome::Failed;
        } catch (const std::exception& e) {
            process->error_message = e.what();
            outcome = RunOutcome::Failed;
        }
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // Cleared before `finished` is posted, so its receiver gets back a process without a
        // callback into this worker.
        process->on_progress = nullptr;
        QMetaObject::invokeMethod(
            this, [this, outcome, seconds] { emit finished(outcome, seconds); },
            Qt::QueuedConnection);
    }));
    thread_->start();
}

}  // namespace kv::ui

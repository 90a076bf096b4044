/*
 * Writes progress lines whose times count from the construction of the ProgressLine; update()
 * replaces or adds a line, and close() must come before other output on a terminal.
 */
#include "run/batch_progress.h"

#include <cmath>

namespace kv {

namespace {

double seconds_since(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

std::string duration_text(double s) {
    // Rounding comes before the split, so 59.6 gives "1 min 0 s" and never "60 s".
    const long total = std::lround(s);
    if (total < 60) return std::to_string(total) + " s";
    return std::to_string(total / 60) + " min " + std::to_string(total % 60) + " s";
}

}  // namespace

void ProgressLine::update(int files_done, int arrangements_done, bool file_finished) {
    if (!shown_) return;
    const double elapsed = seconds_since(start_);
    if (!terminal_ && !file_finished && seconds_since(last_) < PLAIN_PROGRESS_INTERVAL_S) return;
    last_ = std::chrono::steady_clock::now();
    std::string line = std::to_string(files_done) + "/" + std::to_string(n_files_) + " files, " +
                       std::to_string(arrangements_done) + " arrangements, " +
                       duration_text(elapsed) + " elapsed";
    // Assumes the remaining files take the average time so far: 3 of 12 files in 60 s leave 60 / 3
    // * 9 = 180 s.
    if (files_done > 0 && files_done < n_files_)
        line +=
            ", about " + duration_text(elapsed / files_done * (n_files_ - files_done)) + " left";
    if (terminal_) {
        // The escape sequence erases what a longer previous line left behind.
        err_ << "\r" << line << "\x1b[K" << std::flush;
        open_line_ = true;
    } else {
        err_ << line << "\n" << std::flush;
    }
}

void ProgressLine::close() {
    if (open_line_) err_ << "\n" << std::flush;
    open_line_ = false;
}

}  // namespace kv

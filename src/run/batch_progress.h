// The batch tool's progress on standard error: on a terminal one line updated in place, else
// plain lines, at most every PLAIN_PROGRESS_INTERVAL_S seconds within a file; files and
// arrangements done, time elapsed and an estimate of the time left.
#pragma once

#include <chrono>
#include <ostream>
#include <string>

namespace kv {

// Plain progress lines (standard error not a terminal) come at most this often within a file.
inline constexpr double PLAIN_PROGRESS_INTERVAL_S = 10.0;

class ProgressLine {
  public:
    ProgressLine(std::ostream& err, bool shown, bool terminal, int n_files)
        : err_(err), shown_(shown), terminal_(terminal), n_files_(n_files) {}

    void update(int files_done, int arrangements_done, bool file_finished);
    // Ends the updating line before other text is written.
    void close();

  private:
    std::ostream& err_;
    bool shown_, terminal_;
    int n_files_;
    bool open_line_ = false;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point last_ = start_;
};

}  // namespace kv

// A fixed set of worker threads (std::thread) taking tasks from one first-in-first-out queue.
// Tasks are submitted by one thread; each submission returns a future that is ready when the task
// has run. A task that throws has its exception stored in its future. Tasks never wait on other
// tasks, so the pool cannot deadlock; the destructor runs what is queued and joins the workers.
// The submitting thread can sleep until any task has finished (wait_for_completion), so it can
// react to whichever piece of work ends first instead of waiting on one future.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace kv {

class WorkPool {
  public:
    // At least one worker. When the system refuses a thread after the first, the pool works
    // with those it has; when it refuses the first, std::system_error passes on.
    explicit WorkPool(int n_workers);
    ~WorkPool();
    WorkPool(const WorkPool&) = delete;
    WorkPool& operator=(const WorkPool&) = delete;

    std::future<void> submit(std::function<void()> task);
    // Drops the tasks not yet started; their futures report a broken promise.
    void drop_pending();

    // Number of tasks finished so far; a task counts once its future is ready.
    std::uint64_t n_completed();
    // Returns once more than `seen` tasks have finished, or after `timeout`.
    void wait_for_completion(std::uint64_t seen, std::chrono::milliseconds timeout);

  private:
    void work();

    std::mutex mutex_;
    std::condition_variable ready_;
    std::condition_variable completed_;
    std::deque<std::packaged_task<void()>> queue_;
    std::uint64_t n_completed_ = 0;
    bool closing_ = false;
    std::vector<std::thread> workers_;
};

// The most worker threads a run uses: past a few per core they only add memory and switching.
inline constexpr int MAX_JOBS = 256;

// Worker count for a --jobs value: the value itself when positive, else every core; at most
// MAX_JOBS.
int resolve_job_count(int requested);

}  // namespace kv

/*
 * Runs submitted tasks on worker threads that share one queue, a completion count and a closing
 * flag, all guarded by one mutex. submit queues a task and wakes a worker; work runs it outside
 * the lock, then counts it and wakes the sleepers in wait_for_completion. The destructor raises
 * the flag, and a worker leaves once the queue is empty too.
 */
#include "run/work_pool.h"

#include <algorithm>
#include <system_error>

namespace kv {

WorkPool::WorkPool(int n_workers) {
    const int n = std::max(1, n_workers);
    workers_.reserve(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        try {
            workers_.emplace_back([this] { work(); });
        } catch (const std::system_error&) {
            if (workers_.empty()) throw;
            break;
        }
    }
}

WorkPool::~WorkPool() {
    {
        std::lock_guard lock(mutex_);
        closing_ = true;
    }
    ready_.notify_all();
    for (std::thread& t : workers_) t.join();
}

std::future<void> WorkPool::submit(std::function<void()> task) {
    std::packaged_task<void()> packaged(std::move(task));
    std::future<void> done = packaged.get_future();
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(packaged));
    }
    ready_.notify_one();
    return done;
}

void WorkPool::drop_pending() {
    // Declared outside the locked block, so the dropped tasks are destroyed after the mutex is
    // released.
    std::deque<std::packaged_task<void()>> dropped;
    {
        std::lock_guard lock(mutex_);
        dropped.swap(queue_);
    }
}

void WorkPool::work() {
    for (;;) {
        std::packaged_task<void()> task;
        {
            std::unique_lock lock(mutex_);
            ready_.wait(lock, [this] { return closing_ || !queue_.empty(); });
            // An empty queue means that closing_ ended the wait; queued tasks still run first.
            if (queue_.empty()) return;
            task = std::move(queue_.front());
            queue_.pop_front();
        }
        task();
        {
            std::lock_guard lock(mutex_);
            ++n_completed_;
        }
        completed_.notify_all();
    }
}

std::uint64_t WorkPool::n_completed() {
    std::lock_guard lock(mutex_);
    return n_completed_;
}

void WorkPool::wait_for_completion(std::uint64_t seen, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    completed_.wait_for(lock, timeout, [&] { return n_completed_ > seen; });
}

int resolve_job_count(int requested) {
    // hardware_concurrency may give 0, which the clamp turns into 1.
    const int n = requested > 0 ? requested : static_cast<int>(std::thread::hardware_concurrency());
    return std::clamp(n, 1, MAX_JOBS);
}

}  // namespace kv

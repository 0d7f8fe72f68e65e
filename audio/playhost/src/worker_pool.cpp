/*
 * A fixed set of threads takes jobs from one deque guarded by m_ and woken through cv_. submit
 * appends and wakes one worker; stop sets stopping_, drops queued jobs and joins by clearing the
 * jthreads.
 */
#include "worker_pool.hpp"

#include <string>

#include <common/panic.hpp>

namespace playhost {

WorkerPool::WorkerPool(std::size_t threads) {
    try {
        threads_.reserve(threads);
        for (std::size_t i = 0; i < threads; ++i) {
            threads_.emplace_back([this, i] {
                common::set_thread_name("worker" + std::to_string(i));
                run();
            });
        }
    } catch (...) {
        stop();  // the threads already started would otherwise wait forever
        throw;
    }
}

void WorkerPool::stop() noexcept {
    {
        std::lock_guard lk(m_);
        stopping_ = true;
        jobs_.clear();
    }
    cv_.notify_all();
    threads_.clear();  // joins
}

void WorkerPool::submit(std::function<void()> job) {
    {
        std::lock_guard lk(m_);
        jobs_.push_back(std::move(job));
    }
    cv_.notify_one();
}

void WorkerPool::run() {
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lk(m_);
            cv_.wait(lk, [this] { return stopping_ || !jobs_.empty(); });
            // Once stopping_ is set, a worker returns even while jobs are queued.
            if (stopping_) return;
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        // Runs outside the lock, so other workers and submit go on meanwhile.
        common::run_thread("worker", job);
    }
}

}  // namespace playhost

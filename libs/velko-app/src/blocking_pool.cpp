/*
 * Runs jobs on a pool that grows on demand. submit queues a job and either wakes an idle worker or
 * starts a new thread. Workers stay until destruction, which sets stopping_, wakes them all and
 * joins them once the queue is drained.
 */
#include "velko/app/blocking_pool.hpp"

namespace velko::app {

BlockingPool::~BlockingPool()
{
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        threads.swap(threads_);
    }
    wake_.notify_all();
    for (std::thread& t : threads) t.join();
}

void BlockingPool::submit(std::function<void()> job)
{
    std::unique_lock lock(mutex_);
    if (stopping_) {
        // The pool is being torn down: no thread may start that nobody joins.
        lock.unlock();
        job();
        return;
    }
    jobs_.push_back(std::move(job));
    if (idle_ >= jobs_.size()) {
        wake_.notify_one();
        return;
    }
    threads_.emplace_back([this] { work(); });
}

void BlockingPool::work()
{
    std::unique_lock lock(mutex_);
    for (;;) {
        ++idle_;
        wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
        --idle_;
        if (jobs_.empty()) return; // stopping, nothing left
        std::function<void()> job = std::move(jobs_.front());
        jobs_.pop_front();
        lock.unlock();
        job();
        // Releases whatever the job captured before the lock is taken again.
        job = nullptr;
        lock.lock();
    }
}

} // namespace velko::app

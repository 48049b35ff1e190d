#include "velko/app/blocking_pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <latch>
#include <mutex>

namespace velko::app {
namespace {

// Every job waits until all of them have started, so they can only finish when the pool gives
// each its own thread: a pool with a small cap would never get there.
TEST(BlockingPool, RunsAsManyJobsAtOnceAsItIsGiven)
{
    constexpr int jobs = 40;
    std::latch all_started(jobs);
    std::atomic<int> finished{0};
    std::mutex mutex;
    std::condition_variable done;
    {
        BlockingPool pool;
        for (int i = 0; i < jobs; ++i)
            pool.submit([&] {
                all_started.arrive_and_wait();
                std::lock_guard lock(mutex);
                ++finished;
                done.notify_all();
            });
        std::unique_lock lock(mutex);
        ASSERT_TRUE(done.wait_for(lock, std::chrono::seconds(60), [&] { return finished.load() == jobs; }));
    }
    EXPECT_EQ(finished.load(), jobs);
}

TEST(BlockingPool, TheDestructorRunsWhatWasSubmitted)
{
    std::atomic<int> ran{0};
    {
        BlockingPool pool;
        for (int i = 0; i < 10; ++i) pool.submit([&] { ++ran; });
    }
    EXPECT_EQ(ran.load(), 10);
}

} // namespace
} // namespace velko::app

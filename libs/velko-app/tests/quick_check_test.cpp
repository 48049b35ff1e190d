#include "velko/app/quick_check.hpp"

#include "velko/install/pool.hpp"
#include "velko/testing/temp_folder.hpp"

#include <tbb/parallel_for.h>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace velko::app {
namespace {

manifest::InstallState recorded(const std::vector<std::tuple<std::string, std::string, uint64_t>>& files)
{
    manifest::InstallState state;
    for (const auto& [unit, path, size] : files) state.units[unit].files.push_back({path, size, std::string(64, '0')});
    return state;
}

TEST(QuickCheck, FindsUnitsWithMissingOrResizedFilesWithoutHashing)
{
    velko::testing::TempFolder tmp;
    tmp.write("a/one", "1111");
    tmp.write("b/two", "22");
    tmp.write("c/three", "333");
    // Wrong digests everywhere: only presence and length count.
    const auto state = recorded({{"a", "a/one", 4}, {"b", "b/two", 3}, {"c", "c/three", 3}, {"d", "d/four", 1}});
    EXPECT_EQ(units_needing_repair(tmp.path(), state), (std::set<std::string>{"b", "d"}));
}

// An install keeps every slot of the engine's pool busy with long staging tasks; the check
// must still finish before any of them ends.
TEST(QuickCheck, DoesNotWaitBehindTheEnginePool)
{
    velko::testing::TempFolder tmp;
    manifest::InstallState state;
    for (int i = 0; i < 2000; ++i) {
        const std::string path = "f" + std::to_string(i);
        tmp.write(path, "x");
        state.units["u" + std::to_string(i % 7)].files.push_back({path, 1, ""});
    }

    std::mutex m;
    std::condition_variable cv;
    bool released = false;
    int busy = 0;
    std::atomic<bool> blocker_timed_out = false;
    const int slots = install::worker_pool().max_concurrency();
    std::thread install([&] {
        install::worker_pool().execute([&] {
            tbb::parallel_for(0, slots, 1, [&](int) {
                std::unique_lock lock(m);
                ++busy;
                cv.notify_all();
                // A safety net only: the test fails if a blocker had to give up.
                if (!cv.wait_for(lock, std::chrono::seconds(60), [&] { return released; })) blocker_timed_out = true;
            });
        });
    });
    {
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return busy == slots; });
    }

    const auto repair = units_needing_repair(tmp.path(), state);
    {
        std::lock_guard lock(m);
        released = true;
    }
    cv.notify_all();
    install.join();
    EXPECT_TRUE(repair.empty());
    EXPECT_FALSE(blocker_timed_out);
}

} // namespace
} // namespace velko::app

// A save killed at any moment leaves settings.json whole: the old file or the new one.

#include "velko/app/settings.hpp"

#include "velko/testing/temp_folder.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>
#include <set>

namespace fs = std::filesystem;
using namespace velko::app;

namespace {

// Builds two settings that differ in length and content: a library path of 2000 × n characters and
// 200 community entries carrying n. A torn file therefore matches neither whole version.
Settings numbered(int n)
{
    Settings s = default_settings("https://content.example.test");
    s.library = fs::path("/library/" + std::string(2000 * static_cast<size_t>(n), 'x'));
    for (int i = 0; i < 200; ++i) s.community[fmt::format("sim{:03}", i)] = fmt::format("/folder/{}/{}", n, i);
    return s;
}

// Saves the two settings alternately until killed; tells the parent once the first save is done.
[[noreturn]] void save_forever(const fs::path& file, int ready_fd)
{
    // Exit codes 2 and 3 mark a failed save or pipe write. A normal exit after the million saves
    // makes the parent's signal check fail.
    const Settings versions[] = {numbered(1), numbered(2)};
    for (long i = 0; i < 1'000'000; ++i) {
        if (!write_settings_file(versions[i % 2], file)) _exit(2);
        // Signalled only after the first save, so the file already holds a whole version before
        // any kill.
        if (i == 0 && ::write(ready_fd, "r", 1) != 1) _exit(3);
    }
    _exit(0);
}

TEST(SettingsCrash, AKilledSaveLeavesTheOldOrTheNewFile)
{
    velko::testing::TempFolder temp;
    const fs::path file = temp.path() / "settings.json";
    std::set<std::string> whole;
    for (int n : {1, 2}) {
        ASSERT_TRUE(write_settings_file(numbered(n), file));
        whole.insert(temp.read("settings.json"));
    }
    // A fixed seed keeps the kill delays, 0 to 20 ms, the same on every run.
    std::mt19937 random(20261217);
    std::uniform_int_distribution<int> delay_us(0, 20'000);
    for (int round = 0; round < 10; ++round) {
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(ready[0]);
            save_forever(file, ready[1]);
        }
        ::close(ready[1]);
        char byte = 0;
        ASSERT_EQ(::read(ready[0], &byte, 1), 1) << "round " << round;
        ::close(ready[0]);
        ::usleep(static_cast<useconds_t>(delay_us(random)));
        ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFSIGNALED(status)) << "round " << round << ": the saver ended on its own";
        EXPECT_TRUE(whole.contains(temp.read("settings.json"))) << "round " << round;
    }
}

} // namespace

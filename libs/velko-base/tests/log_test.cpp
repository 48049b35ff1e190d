/*
 * CaptureLog replaces the current outputs with one that records each line's level, target and
 * text, and puts the earlier outputs back when destroyed. get returns the logger for a named
 * target. The file test installs only the file output that standard_outputs returns, writes about
 * 5 MB and checks the rotated files.
 */
#include "velko/base/log.hpp"

#include "velko/testing/temp_folder.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace velko::log {
namespace {

TEST(Log, CaptureKeepsLevelTargetAndTextAndDropsDebug)
{
    CaptureLog capture;
    get(commands).info("Clicked '{}'", "Cancel");
    get(app).debug("not written");
    get(app_update).error("App update failed: {}", "boom");
    // The debug line is dropped, and each target's logged name carries the "velko_installer::"
    // prefix.
    EXPECT_EQ(capture.lines(), (std::vector<Line>{{spdlog::level::info, "velko_installer::commands", "Clicked 'Cancel'"},
                                                  {spdlog::level::err, "velko_installer::app_update",
                                                   "App update failed: boom"}}));
    EXPECT_TRUE(capture.has(spdlog::level::err, app_update, "App update failed: boom"));
    EXPECT_FALSE(capture.mentions("not written"));
}

TEST(Log, CaptureRestoresTheOutputsBefore)
{
    const auto before = current_outputs();
    {
        CaptureLog capture;
        // While capturing, the capture is the only output.
        EXPECT_EQ(current_outputs().size(), 1u);
    }
    EXPECT_EQ(current_outputs(), before);
}

TEST(Log, FileRotatesPastTheLimitKeepingThreeFiles)
{
    testing::TempFolder folder;
    const auto logs = folder.path() / "a" / "logs";
    auto outputs = standard_outputs(logs);
    ASSERT_TRUE(outputs.has_value()) << outputs.error().message();
    ASSERT_EQ(outputs->size(), 2u);
    // Only the file: standard output would flood the test's own output.
    const auto before = current_outputs();
    // Index 1 is taken as the file output; the size check above guards that it exists.
    set_outputs({outputs->at(1)});
    const std::string line(10'000, 'x');
    for (int i = 0; i < 500; ++i) get(app).info("{}", line); // about 5 MB
    set_outputs(before);
    // Dropping the test's own references to the outputs before the folder is listed.
    outputs->clear();
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(logs)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    // Exactly three names means rotation keeps the current file plus .1 and .2 and deletes older
    // ones.
    EXPECT_EQ(names, (std::vector<std::string>{"velko-installer.1.log", "velko-installer.2.log", "velko-installer.log"}));
    // Each kept file stays within the rotation limit.
    for (const auto& name : names) EXPECT_LE(std::filesystem::file_size(logs / name), rotate_bytes);
}

} // namespace
} // namespace velko::log

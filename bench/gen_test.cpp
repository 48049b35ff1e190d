// velko-gen as the demo, the benchmarks and the reliability tests call it: a separate process whose
// standard output is its summary and whose failures are one line on standard error with exit code 1.

#include "velko/testing/temp_folder.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;

namespace {

struct Outcome {
    bool exited = false;
    int code = -1;
    std::string out, err;
};

class GenTest : public ::testing::Test {
public:
    velko::testing::TempFolder temp{"velko-gen"};

    Outcome gen(const std::string& args)
    {
        const std::string line = std::string(VELKO_GEN_PATH) + " " + args + " >'" + (temp.path() / "out").string() +
                                 "' 2>'" + (temp.path() / "err").string() + "'";
        const int status = std::system(line.c_str());
        // The shell reports a program killed by a signal as exit code 128 + the signal.
        const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return {WIFEXITED(status) && code < 128, code, temp.read("out"), temp.read("err")};
    }
    std::string at(const char* rel) const { return "'" + (temp.path() / rel).string() + "'"; }
};

TEST_F(GenTest, HelpPrintsTheUsage)
{
    const Outcome run = gen("--help");
    EXPECT_EQ(run.code, 0);
    EXPECT_TRUE(run.out.starts_with("usage:\n  velko-gen --out DIR")) << run.out;
    EXPECT_NE(run.out.find("--change-unit ID|INDEX"), std::string::npos);
    EXPECT_EQ(run.err, "");
}

TEST_F(GenTest, AFailedUnitEndsTheRunWithItsMessage)
{
    // Every unit's blob goes below blobs/, which is a file here.
    temp.write("content/blobs", "");
    const Outcome run = gen("--out " + at("content") + " --units 24 --files-per-unit 2 --total-bytes 48000");
    EXPECT_TRUE(run.exited) << "ended by a signal: " << run.err;
    EXPECT_EQ(run.code, 1);
    EXPECT_TRUE(run.err.starts_with("velko-gen: storing " + (temp.path() / "content/blobs/").string())) << run.err;
    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << "one line: " << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_FALSE(fs::exists(temp.path() / "content/channels"));
}

TEST_F(GenTest, AFolderBecomesAOneUnitRelease)
{
    temp.write("program/velko-zudodovadaduzoz.exe", "a program");
    temp.write("program/data/config.txt", "port 42888");
    const Outcome run = gen("--out " + at("content") + " --addon velko-traffic-injector --from " + at("program"));
    ASSERT_EQ(run.code, 0) << run.err;
    const auto summary = nlohmann::json::parse(run.out);
    EXPECT_EQ(summary.at("units"), 1);
    EXPECT_EQ(summary.at("files"), 2);
    EXPECT_EQ(summary.at("bytes"), 19);
    const auto release = nlohmann::json::parse(temp.read("content/releases/velko-traffic-injector/1.0.0.json"));
    ASSERT_EQ(release.at("units").size(), 1u);
    const auto& unit = release.at("units").at(0);
    EXPECT_EQ(unit.at("kind"), "common");
    EXPECT_EQ(unit.at("files").at(0).at("path"), "data/config.txt");
    EXPECT_EQ(unit.at("files").at(1).at("path"), "velko-zudodovadaduzoz.exe");
    EXPECT_EQ(unit.at("files").at(1).at("size"), 9);
    EXPECT_TRUE(fs::exists(temp.path() / "content/channels/velko-traffic-injector/stable.json"));
}

} // namespace

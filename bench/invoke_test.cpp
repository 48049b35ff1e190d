// velko-invoke as the benchmarks and whole-program tests use it: a separate process with the
// production wiring, the user's folders taken from HOME and XDG_*, the answer on stdout, progress
// and log lines on stderr, the log file in the user's data folder.

#include "velko/testing/temp_folder.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Result of one run: `code` is the exit status, or -1 when the process did not exit normally;
// `out` and `err` hold what it wrote to standard output and standard error.
struct Outcome {
    int code = -1;
    std::string out, err;
};

// Splits on '\n' and keeps only lines that end in one, so "a\nb" gives just "a" and empty text
// gives no lines.
std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    return lines;
}

class InvokeTest : public ::testing::Test {
public:
    velko::testing::TempFolder temp{"velko-invoke"};
    fs::path home() const { return temp.path() / "home"; }
    fs::path community() const { return temp.path() / "community"; }

    // Wraps `s` in single quotes for the shell, turning each embedded quote into '\'' (close,
    // escaped quote, reopen): it's becomes 'it'\''s'.
    static std::string quote(const std::string& s)
    {
        std::string q = "'";
        for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
        return q + "'";
    }

    // One velko-invoke process with a clean environment of its own; `variables` ("NAME=value ...",
    // quoted for the shell) come after the clean ones and so win over them.
    Outcome invoke(const std::string& command, const std::string& args, const std::string& switches = "",
                   const std::string& variables = "")
    {
        const fs::path out = temp.path() / "out", err = temp.path() / "err";
        // env -i starts from an empty environment, so the process sees only HOME inside the temp
        // folder, the two XDG variables set to empty, and whatever `variables` adds.
        const std::string line = "env -i HOME=" + quote(home().string()) + " XDG_CONFIG_HOME= XDG_DATA_HOME= " +
                                 variables + " " + quote(VELKO_INVOKE_PATH) + " " + quote(command) + " " + quote(args) + " " +
                                 switches + " >" + quote(out.string()) + " 2>" + quote(err.string());
        const int status = std::system(line.c_str());
        // temp.read takes a path relative to the temp folder, hence lexically_relative on the two
        // capture files.
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, temp.read(out.lexically_relative(temp.path())),
                temp.read(err.lexically_relative(temp.path()))};
    }
};

TEST_F(InvokeTest, InstallsThroughTheProductionWiring)
{
    const fs::path source = temp.path() / "content";
    // Six units are generated here, which is why the answer below must report exactly six fetched.
    const std::string gen = std::string(VELKO_GEN_PATH) + " --out '" + source.string() +
                            "' --units 6 --total-bytes 600000 >/dev/null";
    ASSERT_EQ(std::system(gen.c_str()), 0);
    fs::create_directories(community());
    // The settings file in the clean HOME points the MSFS 2024 Community folder at the temp
    // folder, so the install lands where the checks look.
    temp.write("home/.config/com.velko.installer/settings.json",
               nlohmann::json{{"community", {{"msfs2024", community().string()}}}}.dump());

    const Outcome run = invoke("install_addon",
                           R"({"sim":"msfs2024","addon":"velko-traffic-base","button":"Install","adoptExisting":false,)"
                           R"("confirmRollback":false,"sets":null})",
                           "--source '" + source.string() + "'");
    ASSERT_EQ(run.code, 0) << run.err;
    const auto answer = nlohmann::json::parse(run.out);
    EXPECT_EQ(answer.at("version"), "1.0.0");
    EXPECT_EQ(answer.at("fetched"), 6);
    EXPECT_TRUE(fs::exists(community() / "velko-traffic-base" / "velko-install-state.json"));
    // Progress arrives on standard error as JSON lines starting with {"stage":"; at least two of
    // them must appear among the log lines.
    int progress = 0;
    for (const std::string& line : lines_of(run.err))
        if (line.starts_with(R"({"stage":")")) ++progress;
    EXPECT_GE(progress, 2) << run.err;

    const std::string log = temp.read("home/.local/share/com.velko.installer/logs/velko-installer.log");
    EXPECT_NE(log.find("[velko_installer][info] Velko Installer 1.0.1 started (app channel stable)"), std::string::npos);
    EXPECT_NE(log.find("velko-traffic-base 1.0.0 is ready for MSFS 2024 on the stable channel: 6 file(s) fetched, 0 removed"),
              std::string::npos)
        << log;
}

TEST_F(InvokeTest, FailuresGoToStandardErrorWithExitCodeOne)
{
    // Each case pairs a failing command with the message that must be the last line of standard
    // error: an unknown simulator, an unknown command, and arguments missing a required key.
    const struct {
        const char* command;
        const char* args;
        const char* last_line;
    } cases[] = {
        {"install_addon",
         R"({"sim":"xplane12","addon":"velko-traffic-base","button":"Install","adoptExisting":false,"confirmRollback":false,"sets":null})",
         "Unknown simulator: xplane12"},
        {"Overview", "{}", "Command Overview not found"},
        {"set_channel_choice", R"({"addon":"velko-traffic-base"})",
         "invalid args `useConfigured` for command `set_channel_choice`: command set_channel_choice missing required "
         "key useConfigured"},
    };
    // Every case must exit with code 1, print nothing on standard output, and put its message on
    // the final line of standard error.
    for (const auto& c : cases) {
        const Outcome run = invoke(c.command, c.args);
        EXPECT_EQ(run.code, 1);
        EXPECT_EQ(run.out, "");
        const std::vector<std::string> lines = lines_of(run.err);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(), c.last_line);
    }
    // The same clean environment with a valid command succeeds, so the failures above come from
    // the commands and arguments.
    const Outcome ok = invoke("get_settings", "{}");
    EXPECT_EQ(ok.code, 0) << ok.err;
    EXPECT_EQ(nlohmann::json::parse(ok.out).at("defaultChannel"), "stable");
}

TEST_F(InvokeTest, ALogFolderThatCantBeMadeLeavesTheAnswerAloneOnStandardOutput)
{
    // A plain file where the data folder should be means no log folder can be created below it.
    temp.write("not-a-folder", "");
    const Outcome run =
        invoke("get_settings", "{}", "", "XDG_DATA_HOME=" + quote((temp.path() / "not-a-folder").string()));
    ASSERT_EQ(run.code, 0) << run.err;
    // Exactly one line on standard output: the answer alone, with nothing from the failed log
    // mixed in.
    const std::vector<std::string> out = lines_of(run.out);
    ASSERT_EQ(out.size(), 1u) << run.out;
    EXPECT_EQ(nlohmann::json::parse(out[0]).at("defaultChannel"), "stable");
    // In the log's own layout, on standard error.
    EXPECT_NE(run.err.find("][velko_installer][error] The log file can't be opened: "), std::string::npos) << run.err;
}

TEST_F(InvokeTest, TheUpdateCheckAsksTheBuildsUpdateServer)
{
    // The build's server can't be reached from a test: the real check fails, is logged, and is
    // answered as no update.
    const Outcome run = invoke("check_app_update", "{}");
    ASSERT_EQ(run.code, 0) << run.err;
    // The exact answer text, trailing newline included, for a check that could not reach its
    // server.
    EXPECT_EQ(run.out, "{\"channel\":\"stable\",\"channelMissing\":false,\"update\":null}\n");
    EXPECT_NE(run.err.find("[velko_installer::app_update][error] App update check on the stable channel failed: "),
              std::string::npos)
        << run.err;
}

} // namespace

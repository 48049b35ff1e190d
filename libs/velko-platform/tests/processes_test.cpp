#include "velko/platform/processes.hpp"
#include "velko/platform/spawn.hpp"
#include "velko/testing/fake_injector.hpp"
#include "velko/testing/temp_folder.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <system_error>
#include <thread>

namespace fs = std::filesystem;
using namespace velko::platform;
using namespace std::string_literals;

namespace {

TEST(ProcessNames, FromTheExecutableAndFromArgv0)
{
    struct Case {
        std::string_view input;
        std::string exe, cmdline;
    };
    const Case cases[] = {
        {"/usr/bin/sleep", "sleep", "sleep"},
        // Wine and other hosts keep the Windows path in argv[0]: both separators split.
        {"C:\\Sims\\MSFS\\FlightSimulator2024.exe", "C:\\Sims\\MSFS\\FlightSimulator2024.exe", "FlightSimulator2024.exe"},
        {"/opt/x/velko-zudodovadaduzoz.exe (deleted)", "velko-zudodovadaduzoz.exe", "velko-zudodovadaduzoz.exe (deleted)"},
        {"plain", "plain", "plain"},
        {"/dir/", "", ""},
        {"/bad/\xff.exe", "\xEF\xBF\xBD.exe", "\xEF\xBF\xBD.exe"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(name_from_exe_target(c.input), c.exe) << c.input;
        EXPECT_EQ(name_from_cmdline(c.input), c.cmdline) << c.input;
    }
    // Only argv[0] counts; a process without arguments (a kernel thread) has no name.
    EXPECT_EQ(name_from_cmdline("/bin/prog\0/other/arg\0"s), "prog");
    EXPECT_EQ(name_from_cmdline(""), "");
}

// A /proc stand-in: exe links and cmdline files as the kernel shows them.
TEST(ProcessTable, ReadsExeFirstThenArgv0AndSkipsTheRest)
{
    velko::testing::TempFolder proc{"velko-proc"};
    const fs::path root = proc.path();
    fs::create_directories(root / "12");
    fs::create_symlink("/usr/lib/a-program-with-a-very-long-name", root / "12" / "exe");
    proc.write("12/cmdline", "ignored\0"s);
    proc.write("13/cmdline", "C:\\Games\\X-Plane.exe\0-x\0"s); // exe unreadable
    proc.write("14/cmdline", "");                              // ended or a kernel thread
    proc.write("self/cmdline", "not-a-pid\0"s);
    proc.write("15x/cmdline", "not-a-pid\0"s);

    auto list = SystemProcessTable(root).snapshot();
    std::sort(list.begin(), list.end(), [](auto& a, auto& b) { return a.pid < b.pid; });
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].pid, 12);
    EXPECT_EQ(list[0].name, "a-program-with-a-very-long-name");
    EXPECT_EQ(list[1].pid, 13);
    EXPECT_EQ(list[1].name, "X-Plane.exe");
    EXPECT_TRUE(SystemProcessTable(root / "missing").snapshot().empty());
}

class StartProgram : public ::testing::Test {
protected:
    // Waits, within a generous bound, for the helper to say it is listening.
    std::string wait_for(const fs::path& file)
    {
        for (int i = 0; i < 2000 && !fs::exists(file); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return tmp.read(file.filename());
    }

    velko::testing::TempFolder tmp{"velko-spawn"};
};

TEST_F(StartProgram, RunsInItsFolderInANewSessionUnderItsOwnName)
{
    // A long name, beyond the 15 characters the kernel keeps in `comm`.
    const fs::path program = tmp.path() / "velko-zudodovadaduzoz.exe";
    fs::copy_file(VELKO_FAKE_INJECTOR, program);
    velko::testing::fake_injector_reports();
    int open_here[2];
    ASSERT_EQ(::pipe(open_here), 0); // without close-on-exec, as careless code might leave one
    auto pid = start_program(program, tmp.path());
    ::close(open_here[0]);
    ::close(open_here[1]);
    ASSERT_TRUE(pid) << pid.error().message();

    std::istringstream ready(wait_for(tmp.path() / "ready"));
    int port = 0, child_pid = 0, sid = 0, inherited = -1;
    std::string cwd;
    ready >> port >> child_pid >> sid >> inherited >> std::ws;
    std::getline(ready, cwd);
    EXPECT_EQ(child_pid, *pid);
    EXPECT_EQ(sid, *pid); // leads a session of its own
    EXPECT_EQ(inherited, 0);
    EXPECT_EQ(fs::path(cwd), fs::canonical(tmp.path()));

    const auto list = SystemProcessTable().snapshot();
    const auto found = std::find_if(list.begin(), list.end(), [&](auto& p) { return p.pid == *pid; });
    ASSERT_NE(found, list.end());
    EXPECT_EQ(found->name, "velko-zudodovadaduzoz.exe");

    ::kill(*pid, SIGKILL);
    // Reaped by the starter: the entry leaves the table instead of lingering as a zombie.
    bool gone = false;
    for (int i = 0; i < 2000 && !gone; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        gone = !fs::exists(fs::path("/proc") / std::to_string(*pid));
    }
    EXPECT_TRUE(gone);
}

// The state letter of /proc/<pid>/stat ('Z' for a zombie), or nothing when the entry is gone.
std::optional<char> process_state(int pid)
{
    std::ifstream in(fs::path("/proc") / std::to_string(pid) / "stat");
    std::string stat((std::istreambuf_iterator<char>(in)), {});
    const size_t name_end = stat.rfind(") ");
    if (name_end == std::string::npos || name_end + 2 >= stat.size()) return std::nullopt;
    return stat[name_end + 2];
}

TEST_F(StartProgram, AReaperThreadThatCantStartLeavesTheStartStandingAndTheNextStartReaps)
{
    const velko::ThreadStarter refused = [](std::function<void()>) -> std::thread {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    };
    auto pid = start_program("/bin/sleep", tmp.path(), {"60"}, refused);
    ASSERT_TRUE(pid) << pid.error().message();
    ::kill(*pid, SIGKILL);
    std::optional<char> state = process_state(*pid);
    for (int i = 0; i < 2000 && state != 'Z'; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        state = process_state(*pid);
    }
    EXPECT_EQ(state, 'Z') << "nothing waited for it yet";
    const auto listed = SystemProcessTable().snapshot();
    EXPECT_TRUE(std::none_of(listed.begin(), listed.end(), [&](auto& p) { return p.pid == *pid; }));

    auto next = start_program("/bin/true", tmp.path());
    ASSERT_TRUE(next) << next.error().message();
    EXPECT_EQ(process_state(*pid), std::nullopt);
}

// Windows runs any program file its user may read, and so does the starter with a `*.exe`, in any
// letter case; another file still needs its execute bits (below).
TEST_F(StartProgram, AReadableExeStartsWithoutItsExecuteBits)
{
    for (const char* name : {"true.exe", "TRUE.EXE"}) {
        const fs::path program = tmp.path() / name;
        fs::copy_file("/bin/true", program);
        fs::permissions(program, fs::perms(0644));
        auto pid = start_program(program, tmp.path());
        ASSERT_TRUE(pid) << name << ": " << pid.error().message();
        EXPECT_EQ(fs::status(program).permissions(), fs::perms(0755)) << name;
    }
}

TEST_F(StartProgram, FailsWithTheSystemErrorAndStartsNothing)
{
    tmp.write("not-executable", "#!/bin/sh\n");
    // A `*.exe` that is a link to a readable program elsewhere: that program keeps its mode.
    const fs::path elsewhere = tmp.path() / "elsewhere";
    fs::copy_file("/bin/true", elsewhere);
    fs::permissions(elsewhere, fs::perms(0644));
    fs::create_symlink(elsewhere, tmp.path() / "link.exe");
    struct Case {
        fs::path program, folder;
        std::errc code;
    };
    const Case cases[] = {
        {tmp.path() / "missing.exe", tmp.path(), std::errc::no_such_file_or_directory},
        {tmp.path() / "not-executable", tmp.path(), std::errc::permission_denied},
        {"/bin/true", tmp.path() / "no-such-folder", std::errc::no_such_file_or_directory},
        {tmp.path() / "link.exe", tmp.path(), std::errc::permission_denied},
    };
    for (const Case& c : cases) {
        auto pid = start_program(c.program, c.folder);
        ASSERT_FALSE(pid) << c.program;
        EXPECT_EQ(pid.error().code(), c.code) << c.program;
    }
    EXPECT_EQ(fs::status(elsewhere).permissions(), fs::perms(0644));
}

} // namespace

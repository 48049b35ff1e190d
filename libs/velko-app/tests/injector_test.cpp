/*
 * Tests how the app finds running sims and the injector among processes, logs changes in the
 * injector's state, builds and sends the HTTP stop request, and reports start failures. Name
 * matching and sim detection run against a fake process table. The last-seen tests read log lines
 * through a capturing sink. The stop request is checked byte for byte against a loopback listener
 * served from its own thread. The RealProcess fixture starts real programs in a temporary folder
 * and polls until the other process has caught up.
 */
#include "velko/app/injector.hpp"
#include "velko/platform/spawn.hpp"
#include "velko/testing/fake_injector.hpp"
#include "velko/testing/loopback_listener.hpp"
#include "velko/testing/temp_folder.hpp"

#include "log_lines.hpp"

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;
using namespace velko;
using namespace velko::app;
using namespace std::chrono_literals;

namespace {

// Hands out pids counting up from 100 in the order given, so every snapshot of one table is the
// same.
class FakeProcesses : public platform::ProcessTable {
public:
    explicit FakeProcesses(std::vector<std::string> names) : names_(std::move(names)) {}
    std::vector<platform::ProcessInfo> snapshot() const override
    {
        std::vector<platform::ProcessInfo> out;
        int pid = 100;
        for (const auto& n : names_) out.push_back({pid++, n});
        return out;
    }

private:
    std::vector<std::string> names_;
};

TEST(ProcessMatching, ComparedAsEachCallerAsks)
{
    struct Case {
        std::string_view process, wanted;
        bool exact, ascii, unicode;
    };
    // The three flags are the expected results for exact, ASCII case-insensitive and Unicode
    // case-insensitive matching; accented capitals match only under Unicode folding.
    const Case cases[] = {
        {"velko-zudodovadaduzoz.exe", "velko-zudodovadaduzoz.exe", true, true, true},
        {"VELKO-ZudodovAdaduzoz.EXE", "velko-zudodovadaduzoz.exe", false, true, true},
        {"ÉTÉ.exe", "été.exe", false, false, true},
        // Whole names only: one simulator's name is not a part of the other's.
        {"FlightSimulator2024.exe", "FlightSimulator.exe", false, false, false},
        {"FlightSimulator.exe ", "FlightSimulator.exe", false, false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(name_matches(c.process, c.wanted, NameMatch::exact), c.exact) << c.process;
        EXPECT_EQ(name_matches(c.process, c.wanted, NameMatch::ascii_ci), c.ascii) << c.process;
        EXPECT_EQ(name_matches(c.process, c.wanted, NameMatch::unicode_ci), c.unicode) << c.process;
    }
}

TEST(ProcessMatching, RunningSimsInTheOrderAsked)
{
    const FakeProcesses table({"bash", "flightsimulator.exe", "FlightSimulator2024.exe"});
    // A lower-case process name still counts as the first sim, so sim detection ignores case; a
    // process named only X-Plane matches none of the three.
    const Sim both_2020_first[] = {Sim::msfs2020, Sim::msfs2024, Sim::xplane12};
    EXPECT_EQ(running_sims(table, both_2020_first), (std::vector<std::string>{"MSFS 2020", "MSFS 2024"}));
    EXPECT_TRUE(process_running(table, "FLIGHTSIMULATOR2024.EXE"));
    // The injector's name is not in this table, so it is reported as not running.
    EXPECT_FALSE(process_running(table, kInjectorExe));
    EXPECT_TRUE(running_sims(FakeProcesses({"X-Plane"}), both_2020_first).empty());
}

TEST(InjectorLastSeen, LogsOnlyChangesMadeOutsideThisApp)
{
    app::testing::LogLines log("velko_installer::overview");
    struct Step {
        bool observed;
        std::vector<std::string> lines;
    };
    // From unknown: a first "running" is noted as already running; a first "not running" is quiet.
    const std::vector<Step> from_running = {
        {true, {"info Zudodov Adaduzoz is already running"}},
        {true, {}},
        {false, {"info Zudodov Adaduzoz is no longer running (closed outside this app)"}},
        {false, {}},
        {true, {"info Zudodov Adaduzoz is running (started outside this app)"}},
    };
    // seen starts unknown; each step's lines are taken and cleared, so every step is compared with
    // only its own output.
    InjectorLastSeen seen;
    for (const Step& step : from_running) {
        note_injector_running(seen, step.observed);
        EXPECT_EQ(log.take(), step.lines);
    }
    // A first "not running" from unknown records the state without writing a line.
    InjectorLastSeen quiet;
    note_injector_running(quiet, false);
    EXPECT_EQ(quiet.get(), InjectorLastSeen::State::notRunning);
    // A start made by this app is set without a line, and not reported later as an outside one.
    quiet.set(true);
    // The probe matches the injector's name whatever its case; because the app already set the
    // state to running, the probe finds nothing new to log.
    EXPECT_TRUE(injector_running_probe(FakeProcesses({"Velko-ZudodovAdaduzoz.exe"}), quiet));
    EXPECT_EQ(quiet.get(), InjectorLastSeen::State::running);
    EXPECT_TRUE(log.take().empty());
}

TEST(StopRequest, SendsExactlyTheSixtyFourBytes)
{
    // The request built for the default stop port, pinned to 64 bytes.
    const std::string expected = "GET /kill HTTP/1.1\r\nHost: 127.0.0.1:42888\r\nConnection: close\r\n\r\n";
    EXPECT_EQ(injector_stop_request(kInjectorStopPort), expected);
    EXPECT_EQ(expected.size(), 64u);

    velko::testing::LoopbackListener listener;
    std::string received;
    // The listener reads until the blank line that ends the headers; it runs on its own thread so
    // the send can proceed on this one.
    std::thread server([&] { received = listener.receive("\r\n\r\n"); });
    const Status sent = stop_injector_http(listener.port());
    server.join();
    ASSERT_TRUE(sent) << sent.error().message();
    // The bytes received equal the request built for the listener's own port, so the Host header
    // carries the port actually used.
    EXPECT_EQ(received, injector_stop_request(listener.port()));
}

TEST(StopRequest, NobodyListeningFailsAtOnceWithTheSystemError)
{
    // closed_port gives a port nobody listens on; the refusal comes back as the system's message,
    // as a single line.
    const Status sent = stop_injector_http(velko::testing::LoopbackListener::closed_port());
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error().lines(), std::vector<std::string>{"Connection refused"});
}

TEST(StopRequest, AListenerThatNeverAnswersStillCountsAsSent)
{
    velko::testing::LoopbackListener listener; // never reads or answers
    // No reply ever arrives, so only the read step waits; with a 100 ms read limit the send is
    // still reported as done.
    StopTimeouts quick;
    quick.read = 100ms;
    EXPECT_TRUE(stop_injector_http(listener.port(), quick));
}

TEST(InjectorStart, AFailedStartNamesTheProgram)
{
    const fs::path folder = "/nowhere/velko-traffic-injector";
    // Starting a missing file fails, and injector_start_error prefixes the message with the
    // executable's full path; a pid of 42 passes through unchanged.
    const Result<int> failed = injector_start_error(platform::start_program(injector_executable(folder), "/"), folder);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message(),
              "Couldn't start /nowhere/velko-traffic-injector/velko-zudodovadaduzoz.exe: No such file or directory");
    EXPECT_EQ(*injector_start_error(42, folder), 42);
}

class RealProcess : public ::testing::Test {
protected:
    // A live pid has an entry under /proc.
    static bool alive(int pid) { return fs::exists(fs::path("/proc") / std::to_string(pid)); }

    // Waits, within a generous bound, for a condition another process brings about.
    template <typename F>
    static bool eventually(F done)
    {
        // Up to 2000 polls 5 ms apart, about ten seconds, then one last check after the loop.
        for (int i = 0; i < 2000; ++i) {
            if (done()) return true;
            std::this_thread::sleep_for(5ms);
        }
        return done();
    }

    velko::testing::TempFolder tmp{"velko-injector"};
    platform::SystemProcessTable table;
};

TEST_F(RealProcess, ACopyUnderTheInjectorsNameIsFoundWhateverItsCase)
{
    const fs::path program = tmp.path() / "Velko-ZudodovAdaduzoz.EXE";
    // The system's sleep program, copied under the injector's name in mixed case and run for 60
    // seconds, must still be found; it is killed at the end.
    fs::copy_file("/bin/sleep", program);
    const Result<int> pid = platform::start_program(program, tmp.path(), {"60"});
    ASSERT_TRUE(pid) << pid.error().message();
    EXPECT_TRUE(eventually([&] { return process_running(table, kInjectorExe); }));
    ::kill(*pid, SIGKILL);
}

TEST_F(RealProcess, StartedInItsFolderAndStoppedByTheRequest)
{
    fs::copy_file(VELKO_FAKE_INJECTOR, injector_executable(tmp.path()));
    // The fake injector writes a "ready" file holding the port it listens on; the test waits for
    // that file before reading the port.
    velko::testing::fake_injector_reports();
    platform::SystemProgramStarter starter;
    const Result<int> pid = injector_start_error(starter.start(injector_executable(tmp.path()), tmp.path()), tmp.path());
    ASSERT_TRUE(pid) << pid.error().message();
    ASSERT_TRUE(eventually([&] { return fs::exists(tmp.path() / "ready"); }));
    int port = 0;
    std::istringstream(tmp.read("ready")) >> port;
    EXPECT_TRUE(process_running(table, kInjectorExe));

    const Status sent = stop_injector_http(static_cast<uint16_t>(port));
    ASSERT_TRUE(sent) << sent.error().message();
    EXPECT_TRUE(eventually([&] { return !alive(*pid); }));
    // The fake injector records the request it received, which must equal the request built for
    // that port.
    EXPECT_EQ(tmp.read("request"), injector_stop_request(static_cast<uint16_t>(port)));
}

} // namespace

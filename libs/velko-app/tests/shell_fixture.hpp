/*
 * Builds a whole application from fakes for each test and talks to it only through commands.
 * Shell::start gathers the public members (arguments, variables, fakes, update services, default
 * source) into an AppServices, so tests set them before starting. OwnStarter runs programs for
 * real and hands each new pid to FakeProcesses, whose snapshot then lists that child beside the
 * made-up names. send passes progress channels out by id through Shell::channel, so a test can
 * read a command's messages after it answers. Gate and FakeProcesses::before_snapshot let a test
 * stop a command partway and release it later.
 */
#pragma once
// The application under test: a temporary machine (settings, logs, simulator folders), fakes for
// the window, opener, process table, volumes and update services, a memory log, recording progress
// channels, and a way to call a command and wait for its one answer.

#include "velko/app/application.hpp"
#include "velko/app/dispatch.hpp"
#include "velko/base/log.hpp"
#include "velko/testing/temp_folder.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace velko::app::shell_testing {

// One command answer: ok with JSON text, or an error with its message; the defaulted == and
// PrintTo let tests compare and print whole replies.
struct Reply {
    bool ok = false;
    std::string payload;
    bool operator==(const Reply&) const = default;
};
inline void PrintTo(const Reply& r, std::ostream* os) { *os << (r.ok ? "ok " : "error ") << r.payload; }
inline Reply ok_reply(std::string json) { return {true, std::move(json)}; }
inline Reply error_reply(std::string text) { return {false, std::move(text)}; }

// Answers sizes exactly as set and records each call in order; the defaults give a frame of 16x39
// (1116-1100, 899-860).
class FakeWindow final : public WindowOps {
public:
    std::optional<Size> outer{Size{1116, 899}};
    std::optional<Size> inner{Size{1100, 860}};
    std::optional<Rect> area{Rect{0, 0, 1920, 1040}};
    // What set_size answers; false stands for a resize the system refused.
    bool resize_works = true;

    void show() override
    {
        std::lock_guard lock(mutex_);
        calls_.push_back("show");
        // Only show notifies, since wait_for_show is the only waiter.
        changed_.notify_all();
    }
    std::optional<Size> outer_size() override { return outer; }
    std::optional<Size> inner_size() override { return inner; }
    std::optional<Rect> monitor_work_area() override { return area; }
    bool set_size(Size s) override
    {
        std::lock_guard lock(mutex_);
        calls_.push_back("set_size " + std::to_string(s.width) + "x" + std::to_string(s.height));
        return resize_works;
    }
    bool center() override
    {
        std::lock_guard lock(mutex_);
        calls_.push_back("center");
        return true;
    }
    std::vector<std::string> calls()
    {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    bool wait_for_show(std::chrono::seconds limit)
    {
        std::unique_lock lock(mutex_);
        // The predicate scans the whole list, so a show recorded before the wait began still
        // counts; false only after the limit.
        return changed_.wait_for(lock, limit, [&] { return std::count(calls_.begin(), calls_.end(), "show") > 0; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> calls_;
};

class FakeOpener final : public Opener {
public:
    std::optional<std::string> failure;
    std::vector<std::string> opened;
    Result<void> open(std::string_view what) override
    {
        // With a failure set nothing is recorded in opened.
        if (failure) return Error(*failure);
        opened.emplace_back(what);
        return {};
    }
};

// Made-up processes, plus the real ones among the children a test started (by pid), so that a
// stand-in program started by a command shows up while it runs and nothing else on the machine
// does. Can be told to throw, to stand for a bug under a command.
class FakeProcesses final : public platform::ProcessTable {
public:
    // Called before each snapshot, outside the table's lock: a test can hold a command there.
    std::function<void()> before_snapshot;

    std::vector<platform::ProcessInfo> snapshot() const override
    {
        // Runs before the lock is taken, so a hook that blocks (on a Gate, say) leaves run, end
        // and own free for the test.
        if (before_snapshot) before_snapshot();
        std::lock_guard lock(mutex_);
        if (throws_) throw std::runtime_error("process table exploded");
        std::vector<platform::ProcessInfo> out = fake_;
        // The real table is read on every call, so an owned child appears only while it is still
        // running.
        for (const platform::ProcessInfo& p : real_.snapshot())
            if (own_.contains(p.pid)) out.push_back(p);
        return out;
    }
    void run(std::string name)
    {
        std::lock_guard lock(mutex_);
        // The pid comes from the current count: with none ended, the third fake gets 900002.
        fake_.push_back({static_cast<int>(900000 + fake_.size()), std::move(name)});
    }
    void end(std::string_view name)
    {
        std::lock_guard lock(mutex_);
        // Removes every fake of that name, not just the first.
        std::erase_if(fake_, [&](const platform::ProcessInfo& p) { return p.name == name; });
    }
    void own(int pid)
    {
        std::lock_guard lock(mutex_);
        own_.insert(pid);
    }
    void throw_on_snapshot(bool on)
    {
        std::lock_guard lock(mutex_);
        throws_ = on;
    }

private:
    mutable std::mutex mutex_;
    std::vector<platform::ProcessInfo> fake_;
    std::set<int> own_;
    bool throws_ = false;
    platform::SystemProcessTable real_;
};

class FakeVolumes final : public platform::VolumeTable {
public:
    // The one volume "/" is reported, and every path gets free as its space; nullopt stands for
    // space that can't be read.
    std::vector<std::filesystem::path> mount_points() const override { return {"/"}; }
    std::optional<uint64_t> available_bytes(const std::filesystem::path&) const override { return free; }
    std::optional<uint64_t> free = 123'456'789'012;
};

// Starts programs for real and tells the process table about them.
class OwnStarter final : public platform::ProgramStarter {
public:
    explicit OwnStarter(std::shared_ptr<FakeProcesses> processes, ThreadStarter reaper_threads = start_thread)
        : processes_(std::move(processes)), reaper_threads_(std::move(reaper_threads))
    {
    }
    Result<int> start(const std::filesystem::path& program, const std::filesystem::path& folder) override
    {
        Result<int> pid = platform::start_program(program, folder, {}, reaper_threads_);
        // Only a successful start is registered with the table.
        if (pid) processes_->own(*pid);
        return pid;
    }

private:
    std::shared_ptr<FakeProcesses> processes_;
    ThreadStarter reaper_threads_;
};

// Keeps every message in send order; messages returns a copy under the lock, so a test can read
// while a command is still sending.
class RecordingChannel final : public ProgressChannel {
public:
    void send(std::string message) override
    {
        std::lock_guard lock(mutex_);
        messages_.push_back(std::move(message));
    }
    std::vector<std::string> messages() const
    {
        std::lock_guard lock(mutex_);
        return messages_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> messages_;
};

// A door a command waits at until the test opens it.
class Gate {
public:
    void wait()
    {
        std::unique_lock lock(mutex_);
        // Counting the arrival and notifying lets wait_for_visitor wake before the gate opens.
        ++waiting_;
        changed_.notify_all();
        changed_.wait(lock, [&] { return open_; });
    }
    // True once any command has arrived, even one already let through; false after the limit.
    bool wait_for_visitor(std::chrono::seconds limit = std::chrono::seconds(60))
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return waiting_ > 0; });
    }
    void open()
    {
        std::lock_guard lock(mutex_);
        // Never closed again, so any later wait passes at once.
        open_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int waiting_ = 0;
    bool open_ = false;
};

class Shell {
public:
    velko::testing::TempFolder temp{"velko-shell"};
    std::map<std::string, std::string> variables;
    std::vector<std::string> arguments;
    std::shared_ptr<FakeWindow> window = std::make_shared<FakeWindow>();
    std::shared_ptr<FakeOpener> opener = std::make_shared<FakeOpener>();
    std::shared_ptr<FakeProcesses> processes = std::make_shared<FakeProcesses>();
    std::shared_ptr<FakeVolumes> volumes = std::make_shared<FakeVolumes>();
    AppUpdateServices update;
    std::string default_source = "https://content.example.test";
    std::vector<int> exits;
    log::CaptureLog log;

    std::filesystem::path config_folder() const { return temp.path() / "config"; }
    std::filesystem::path log_folder() const { return temp.path() / "logs"; }
    std::filesystem::path community(std::string_view sim) const { return temp.path() / "community" / sim; }

    // settings.json with the given members.
    void write_settings(const nlohmann::ordered_json& settings) const
    {
        temp.write(config_folder().lexically_relative(temp.path()) / "settings.json", settings.dump(2));
    }
    // Both Microsoft simulators get a Community folder of their own, and `source` as content source.
    void use_folders(const std::string& source)
    {
        std::filesystem::create_directories(community("msfs2024"));
        std::filesystem::create_directories(community("msfs2020"));
        write_settings({{"source", source},
                        {"community",
                         {{"msfs2024", community("msfs2024").string()}, {"msfs2020", community("msfs2020").string()}}}});
    }

    Application& start(bool setup = true)
    {
        AppServices s;
        s.env.arguments = arguments;
        // The variables are copied when start runs; changing them afterwards needs another start.
        s.env.variable = [vars = variables](const char* name) -> std::optional<std::string> {
            auto found = vars.find(name);
            if (found == vars.end()) return std::nullopt;
            return found->second;
        };
        s.env.config_folder = fixed_config_folder(config_folder());
        s.env.default_source = default_source;
        s.log_folder = log_folder();
        s.window = window;
        s.opener = opener;
        s.update = update;
        s.processes = processes;
        s.volumes = volumes;
        // Each start gets a new starter that reports pids to the same process table.
        s.starter = std::make_shared<OwnStarter>(processes);
        // Exit codes are recorded instead of ending the test process; the lambda keeps this, so
        // the application must not outlive the Shell.
        s.exit = [this](int code) { exits.push_back(code); };
        // Sleeps return at once, so delays and retries inside the application cost no test time.
        s.sleep = [](std::chrono::milliseconds) {};
        // A second start replaces the earlier application, which is destroyed after the new one is
        // made.
        app_ = make_application(std::move(s));
        // With setup false the test runs run_setup itself, or leaves it out.
        if (setup) run_setup(*app_);
        return *app_;
    }
    // Valid only after start and before stop.
    Application& app() { return *app_; }
    // Ends the application as the program's exit does.
    void stop() { app_.reset(); }

    // Sends a command; the future holds its one answer.
    std::future<Reply> send(std::string_view name, const nlohmann::ordered_json& args = nlohmann::ordered_json::object())
    {
        // Shared, so the answer callback can still fire after send returns, on whichever thread
        // the command answers from.
        auto promise = std::make_shared<std::promise<Reply>>();
        auto answered = std::make_shared<std::atomic<int>>(0);
        std::future<Reply> future = promise->get_future();
        dispatch_command(
            *app_, name, args.dump(),
            [promise, answered](bool ok, std::string payload) {
                // A second answer fails the test here; the following set_value would then throw
                // std::future_error.
                EXPECT_EQ(answered->fetch_add(1), 0) << "answered twice";
                promise->set_value({ok, std::move(payload)});
            },
            [this](std::uint64_t id) { return channel(id); });
        return future;
    }
    Reply call(std::string_view name, const nlohmann::ordered_json& args = nlohmann::ordered_json::object())
    {
        std::future<Reply> f = send(name, args);
        // A command silent for 120 seconds records a failure and yields the default Reply: an
        // error with an empty payload.
        if (f.wait_for(std::chrono::seconds(120)) != std::future_status::ready) {
            ADD_FAILURE() << name << " never answered";
            return {};
        }
        return f.get();
    }

    std::shared_ptr<RecordingChannel> channel(std::uint64_t id)
    {
        std::lock_guard lock(channels_mutex_);
        // The first request for an id creates its channel and later ones return the same one, so a
        // test can fetch it by id once the command is done.
        auto& c = channels_[id];
        if (!c) c = std::make_shared<RecordingChannel>();
        return c;
    }

    // The texts logged under the commands target.
    std::vector<std::string> command_lines() const { return log.texts(log::commands); }

    // Ends the application while the fakes, log and channels it uses still exist, and before
    // anything its exit callback points into is destroyed.
    ~Shell() { app_.reset(); }

private:
    std::mutex channels_mutex_;
    std::map<std::uint64_t, std::shared_ptr<RecordingChannel>> channels_;
    std::unique_ptr<Application> app_;
};

} // namespace velko::app::shell_testing

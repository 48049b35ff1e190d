// Reliability of installs as a user meets them: the process killed at any moment, and the next run
// finishing the job without touching anything outside the package folder.
//
// The content comes from velko-gen and is served by a loopback HTTP server in this process; the
// installs run as velko-drive child processes, so a kill is a real SIGKILL of the whole engine.

#include "velko/install/check.hpp"
#include "velko/install/source.hpp"
#include "velko/install/state_file.hpp"
#include "velko/manifest/hash.hpp"
#include "velko/testing/temp_folder.hpp"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr const char* kAddon = "velko-traffic-base";

struct Finished {
    int status = -1; // the raw wait status
    std::string out;
    std::string err;
};

// A child process with its standard output and error sent to files.
class Child {
public:
    Child(const std::vector<std::string>& args, const fs::path& logs)
        : out_(logs / "stdout"), err_(logs / "stderr")
    {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        std::vector<char*> argv;
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        const int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0) pid_ = -1;
    }

    bool started() const { return pid_ > 0; }
    std::string err_text() const { return slurp(err_); }
    void kill_hard() const { ::kill(pid_, SIGKILL); }
    void interrupt() const { ::kill(pid_, SIGINT); }

    Finished wait()
    {
        Finished f;
        while (::waitpid(pid_, &f.status, 0) < 0 && errno == EINTR) {
        }
        f.out = slurp(out_);
        f.err = slurp(err_);
        return f;
    }

    static std::string slurp(const fs::path& p)
    {
        std::ifstream in(p, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }

private:
    pid_t pid_ = -1;
    fs::path out_, err_;
};

Finished run(const std::vector<std::string>& args, const fs::path& logs)
{
    Child c(args, logs);
    EXPECT_TRUE(c.started()) << args[0];
    return c.wait();
}

bool exited_ok(const Finished& f) { return WIFEXITED(f.status) && WEXITSTATUS(f.status) == 0; }

// Everything a folder holds, with each file's content digest, for before/after comparisons.
std::map<std::string, std::string> snapshot(const fs::path& root)
{
    std::map<std::string, std::string> out;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const std::string rel = fs::relative(it->path(), root).string();
        if (it->is_symlink()) out[rel] = "link " + fs::read_symlink(it->path()).string();
        else if (it->is_directory()) out[rel] = "folder";
        else out[rel] = "file " + velko::manifest::sha256_file(it->path())->sha256;
    }
    return out;
}

class CrashSafetyTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        content_ = root_ / "content";
        community_ = root_ / "Community";
        logs_ = root_ / "logs";
        fs::create_directories(logs_);
        // 24 units in 2,400 deflated files: enough files that moving them into place and recording
        // them takes a fair share of the run, so kills land in every stage.
        const Finished gen = run({VELKO_GEN_PATH, "--out", content_.string(), "--units", "24", "--files-per-unit",
                                  "100", "--total-bytes", std::to_string(16u << 20), "--seed", "11"},
                                 logs_);
        ASSERT_TRUE(exited_ok(gen)) << gen.err;

        server_.set_mount_point("/", content_.string());
        // Blob requests past `let_through_` wait until the gate opens, so a test can hold an
        // install at a known point.
        server_.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response&) {
            if (req.path.starts_with("/blobs/")) {
                std::unique_lock lock(gate_mutex_);
                if (++blob_requests_ > let_through_) gate_.wait_for(lock, 60s, [this] { return gate_open_; });
            }
            return httplib::Server::HandlerResponse::Unhandled;
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        ASSERT_GT(port_, 0);
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::sleep_for(1ms);

        // A neighbour package the install must never touch.
        const fs::path other = community_ / "other-package";
        fs::create_directories(other / "SimObjects" / "x");
        std::ofstream(other / "layout.json") << R"({"content":[]})";
        std::ofstream(other / "SimObjects" / "x" / "model.bin") << std::string(4096, 'm');
        fs::create_directory_symlink(other / "SimObjects", community_ / "linked-package");
    }

    void TearDown() override
    {
        open_gate();
        server_.stop();
        if (thread_.joinable()) thread_.join();
    }

    std::vector<std::string> install_args(const fs::path& folder) const
    {
        return {VELKO_DRIVE_PATH, "install",  "--source", "http://127.0.0.1:" + std::to_string(port_),
                "--addon",        kAddon,     "--channel", "stable", "--folder", folder.string()};
    }

    // Starts an install into `package` from scratch, kills it once `wait_for` returns, and checks
    // that the next run completes a clean install. True when the kill hit a running install.
    template <typename WaitFor>
    bool kill_and_rerun(const fs::path& package, WaitFor wait_for)
    {
        fs::remove_all(package);
        auto args = install_args(package);
        args.push_back("--progress");
        Child child(args, logs_);
        EXPECT_TRUE(child.started());
        if (!child.started()) return false;
        wait_for(child);
        child.kill_hard();
        const bool hit = WIFSIGNALED(child.wait().status);

        const Finished rerun = run(install_args(package), logs_);
        EXPECT_TRUE(exited_ok(rerun)) << rerun.err;
        const auto check = velko::install::check_install(package, true);
        EXPECT_TRUE(check) << check.error().message();
        if (check) {
            EXPECT_EQ(check->missing, std::vector<std::string>{});
            EXPECT_EQ(check->changed, std::vector<std::string>{});
            EXPECT_EQ(check->unexpected, std::vector<std::string>{});
        }
        EXPECT_FALSE(fs::exists(package / ".velko-staging"));
        const auto state = velko::install::read_install_state(package);
        EXPECT_TRUE(state && *state && (*state)->units.size() == 24u);
        return hit;
    }

    void open_gate()
    {
        std::lock_guard lock(gate_mutex_);
        gate_open_ = true;
        gate_.notify_all();
    }

    velko::testing::TempFolder tmp_{"velko-reliability"};
    fs::path root_ = tmp_.path();
    fs::path content_, community_, logs_;
    std::mutex gate_mutex_;
    std::condition_variable gate_;
    bool gate_open_ = false;
    int blob_requests_ = 0;
    int let_through_ = INT_MAX;
    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
};

TEST_F(CrashSafetyTest, KilledInstallsFinishOnTheNextRunAndTouchNothingElse)
{
    // The length of a whole run, measured outside the Community folder so its snapshot stays clean,
    // after a first run has warmed the caches.
    const fs::path measured = root_ / "measured";
    std::chrono::steady_clock::duration run_time{};
    for (int i = 0; i < 2; ++i) {
        fs::remove_all(measured);
        const auto t0 = std::chrono::steady_clock::now();
        const Finished whole = run(install_args(measured), logs_);
        run_time = std::chrono::steady_clock::now() - t0;
        ASSERT_TRUE(exited_ok(whole)) << whole.err;
    }
    fs::remove_all(measured);

    const auto community_before = snapshot(community_);
    const auto content_before = snapshot(content_);
    const fs::path package = community_ / kAddon;

    // One kill in each twentieth of the run, at a seeded point inside it.
    constexpr int kKills = 20;
    std::mt19937_64 rng(20261217);
    std::uniform_real_distribution<double> within(0.0, 1.0);
    int killed_running = 0;
    for (int k = 0; k < kKills; ++k) {
        SCOPED_TRACE("kill " + std::to_string(k));
        const auto delay = std::chrono::duration_cast<std::chrono::microseconds>(run_time * (k + within(rng)) / kKills);
        killed_running += kill_and_rerun(package, [&](Child&) { std::this_thread::sleep_for(delay); });
    }
    // Moving into place and writing the records is the riskiest stretch and a short one, so a few
    // more kills aim at it: at a seeded moment within 100 ms after the driver reports it began.
    std::uniform_int_distribution<int> after_ms(0, 99);
    for (int k = 0; k < 5; ++k) {
        SCOPED_TRACE("finishing kill " + std::to_string(k));
        const auto delay = std::chrono::milliseconds(after_ms(rng));
        kill_and_rerun(package, [&](Child& child) {
            const auto deadline = std::chrono::steady_clock::now() + 60s;
            while (child.err_text().find("finishing") == std::string::npos && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(1ms);
            std::this_thread::sleep_for(delay);
        });
    }
    // Kills that all came after the child had finished would have tested nothing; a busy machine
    // can stretch a run, so only a quarter must have landed inside one.
    EXPECT_GE(killed_running, kKills / 4);

    fs::remove_all(package);
    EXPECT_EQ(snapshot(community_), community_before);
    EXPECT_EQ(snapshot(content_), content_before);
}

// Ctrl-C while downloads wait for the server cancels like the application's button: the package
// folder holds nothing but the staging folder, and the next run fetches only the units that were
// not staged completely.
TEST_F(CrashSafetyTest, InterruptedInstallKeepsStagedUnitsForTheNextRun)
{
    {
        std::lock_guard lock(gate_mutex_);
        let_through_ = 3;
    }
    const fs::path package = community_ / kAddon;
    const fs::path staging = package / ".velko-staging";
    Child child(install_args(package), logs_);
    ASSERT_TRUE(child.started());
    auto staged_units = [&] {
        std::map<std::string, bool> ids;
        std::error_code ec;
        for (auto it = fs::directory_iterator(staging, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
            if (it->path().extension() == ".staged") ids[it->path().stem().string()] = true;
        return ids;
    };
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (staged_units().size() < 3 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
    child.interrupt();
    const Finished cancelled = child.wait();
    open_gate();
    ASSERT_TRUE(WIFEXITED(cancelled.status)) << "the driver died instead of cancelling";
    EXPECT_EQ(WEXITSTATUS(cancelled.status), 1);
    EXPECT_NE(cancelled.err.find("Cancelled"), std::string::npos) << cancelled.err;
    std::vector<std::string> entries;
    for (const auto& e : fs::directory_iterator(package)) entries.push_back(e.path().filename().string());
    EXPECT_EQ(entries, std::vector<std::string>{".velko-staging"});

    const auto staged = staged_units();
    ASSERT_EQ(staged.size(), 3u);
    const auto pointer = nlohmann::json::parse(Child::slurp(content_ / "channels" / kAddon / "stable.json"));
    const auto release = velko::install::read_release_file(content_ / pointer["release"].get<std::string>());
    ASSERT_TRUE(release);
    uint64_t reusable = 0;
    for (const auto& unit : release->units)
        if (staged.contains(unit.id)) reusable += unit.blob.size;

    const Finished rerun = run(install_args(package), logs_);
    ASSERT_TRUE(exited_ok(rerun)) << rerun.err;
    const auto outcome = nlohmann::json::parse(rerun.out);
    EXPECT_EQ(outcome["fetched"], 24);
    EXPECT_EQ(outcome["transferredBytes"].get<uint64_t>(), outcome["downloadBytes"].get<uint64_t>() - reusable);
    const auto check = velko::install::check_install(package, true);
    ASSERT_TRUE(check) << check.error().message();
    EXPECT_TRUE(check->missing.empty() && check->changed.empty() && check->unexpected.empty());
}

} // namespace

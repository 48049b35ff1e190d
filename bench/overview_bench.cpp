// Times the simulator overview, in-process, the way the application builds it.
//
//   overview_bench idle   --home DIR --source URL|DIR [--runs N]
//       best wall-clock seconds of N overviews, and of N runs of `find <Base Models package> -type f
//       -printf '%s\n'` (output discarded): {"seconds":S,"find":S,"status":"upToDate"}
//   overview_bench twice  --home DIR --source URL [--interval-seconds S]
//       two overviews S seconds apart (real time) through the process's caches
//   overview_bench during --home DIR --source URL|DIR --install-source URL --install-folder DIR [--runs N]
//       the median overview time before an install starts and while it downloads and stages, the
//       install running on this process's engine pool (only overviews that ended before the install
//       count, up to N): {"idle":S,"busy":S,"samples":K}
//
// --home DIR holds the simulator the overview looks at: DIR/Local is LOCALAPPDATA with a Store
// UserCfg.opt for Microsoft Flight Simulator 2024 naming DIR/Packages, so the add-ons live in
// DIR/Packages/Community.

#include "velko/app/injector.hpp"
#include "velko/app/overview.hpp"
#include "velko/app/settings.hpp"
#include "velko/install/apply.hpp"
#include "velko/install/source.hpp"
#include "velko/platform/processes.hpp"
#include "velko/platform/volumes.hpp"

#include <fmt/format.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

using namespace velko;
namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(const std::string& message)
{
    std::fprintf(stderr, "overview_bench: %s\n", message.c_str());
    std::exit(1);
}

struct Args {
    std::string op;
    std::map<std::string, std::string> values;
    std::string need(const std::string& key) const
    {
        const auto it = values.find(key);
        if (it == values.end()) fail(op + " needs " + key);
        return it->second;
    }
    int number(const std::string& key, int fallback) const
    {
        const auto it = values.find(key);
        return it == values.end() ? fallback : std::atoi(it->second.c_str());
    }
};

Args parse(int argc, char** argv)
{
    if (argc < 2) fail("usage: overview_bench idle|twice|during --home DIR --source SRC [...]");
    Args a{argv[1], {}};
    for (int i = 2; i + 1 < argc; i += 2) a.values[argv[i]] = argv[i + 1];
    return a;
}

// The machine the overview sees: one Store installation of MSFS 2024, nothing else.
app::AppEnvironment bench_environment(const fs::path& home)
{
    const fs::path cfg = install::user_cfg_path(home / "Local", "Microsoft.Limitless_8wekyb3d8bbwe");
    fs::create_directories(cfg.parent_path());
    std::ofstream(cfg) << "InstalledPackagesPath " << (home / "Packages").string() << "\n";
    fs::create_directories(home / "Packages" / "Community");
    app::AppEnvironment env;
    env.variable = [home](const char* name) -> std::optional<std::string> {
        if (std::string_view(name) == "LOCALAPPDATA") return (home / "Local").string();
        return std::nullopt;
    };
    env.config_folder = app::fixed_config_folder(home / "config");
    return env;
}

struct Bench {
    app::AppEnvironment env;
    app::Settings settings;
    platform::SystemProcessTable processes;
    platform::SystemVolumeTable volumes;
    app::InjectorLastSeen last_seen;

    Bench(const fs::path& home, const std::string& source)
        : env(bench_environment(home)), settings(app::default_settings(env.default_source))
    {
        settings.source = source;
    }

    // One overview; answers its wall-clock seconds.
    double run(std::string* status = nullptr)
    {
        const auto start = std::chrono::steady_clock::now();
        const app::Overview o = app::build_overview(app::Sim::msfs2024, settings, {}, "1.0.1", false,
                                                    {env, processes, volumes, last_seen});
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (status) *status = app::addon_status_word(o.addons.at(0).status);
        if (o.addons.at(0).error) std::fprintf(stderr, "overview: %s\n", o.addons.at(0).error->c_str());
        return seconds;
    }

    double best(int runs, std::string* status)
    {
        double best = 1e9;
        for (int i = 0; i < runs; ++i) best = std::min(best, run(status));
        return best;
    }

    double median(int runs)
    {
        std::vector<double> times;
        for (int i = 0; i < runs; ++i) times.push_back(run());
        std::sort(times.begin(), times.end());
        return times[times.size() / 2];
    }
};

// Best wall-clock seconds of `find <folder> -type f -printf '%s\n'` with its output discarded,
// started directly (no shell) so that only find's own work is timed.
double best_find(const fs::path& folder, int runs)
{
    const std::string path = folder.string();
    const char* argv[] = {"find", path.c_str(), "-type", "f", "-printf", "%s\n", nullptr};
    double best = 1e9;
    for (int i = 0; i < runs; ++i) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        const auto start = std::chrono::steady_clock::now();
        pid_t pid = 0;
        if (posix_spawnp(&pid, "find", &actions, nullptr, const_cast<char* const*>(argv), environ) != 0)
            fail("can't start find");
        int status = 0;
        waitpid(pid, &status, 0);
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        posix_spawn_file_actions_destroy(&actions);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) fail("find failed");
    }
    return best;
}

// Tells when staging has begun; never cancels.
class StartedSink final : public install::ProgressSink {
public:
    std::atomic<bool> downloading{false};
    void report(const install::InstallProgress& p) override
    {
        if (p.stage == install::ProgressStage::downloading && p.doneBytes > 0) downloading = true;
    }
    bool is_cancelled() override { return false; }
};

int during(const Args& a, Bench& bench)
{
    const int runs = a.number("--runs", 9);
    bench.run(); // warm the page cache and the caches
    const double idle = bench.median(runs);

    const std::string install_source = a.need("--install-source");
    auto source = install::open_source(install_source);
    auto release = source->load_channel("velko-traffic-injector", "stable");
    if (!release || !*release) fail("no release to install at " + install_source);
    StartedSink sink;
    std::atomic<bool> finished{false};
    std::string install_error;
    std::thread installing([&] {
        auto outcome = install::install_release(**release, *source, a.need("--install-folder"), {}, sink);
        if (!outcome) install_error = outcome.error().message();
        finished = true;
    });
    while (!sink.downloading && !finished) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Only overviews that ended while the install still ran count.
    std::vector<double> busy;
    while (!finished && static_cast<int>(busy.size()) < runs) {
        const double seconds = bench.run();
        if (!finished) busy.push_back(seconds);
    }
    installing.join();
    if (!install_error.empty()) fail("install: " + install_error);
    if (busy.empty()) fail("the install ended before an overview did");
    std::sort(busy.begin(), busy.end());
    std::printf("{\"idle\":%.6f,\"busy\":%.6f,\"samples\":%zu}\n", idle, busy[busy.size() / 2], busy.size());
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    const Args a = parse(argc, argv);
    Bench bench(a.need("--home"), a.need("--source"));
    if (a.op == "idle") {
        std::string status;
        const int runs = a.number("--runs", 5);
        const fs::path package = fs::path(a.need("--home")) / "Packages" / "Community" / "velko-traffic-base";
        // The first runs read the files' metadata into the cache; then the two alternate.
        bench.run();
        best_find(package, 1);
        double ours = 1e9, theirs = 1e9;
        for (int i = 0; i < runs; ++i) {
            ours = std::min(ours, bench.best(1, &status));
            theirs = std::min(theirs, best_find(package, 1));
        }
        std::printf("{\"seconds\":%.6f,\"find\":%.6f,\"status\":\"%s\"}\n", ours, theirs, status.c_str());
        return 0;
    }
    if (a.op == "twice") {
        std::string first, second;
        bench.run(&first);
        std::this_thread::sleep_for(std::chrono::seconds(a.number("--interval-seconds", 10)));
        bench.run(&second);
        std::printf("{\"first\":\"%s\",\"second\":\"%s\"}\n", first.c_str(), second.c_str());
        return 0;
    }
    if (a.op == "during") return during(a, bench);
    fail("unknown operation " + a.op);
}

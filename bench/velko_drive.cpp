// Runs one engine operation on one package folder and prints its outcome as JSON on stdout; a
// failure prints the error's chain on stderr and exits with 1. Benchmarks and the reliability
// tests drive the engine through it as a separate process, the way the application would.
//
//   velko-drive install   --source URL|DIR --addon ID --channel NAME --folder DIR [--sets a,b] [--models a,b]
//   velko-drive update    --source URL|DIR --addon ID --channel NAME --folder DIR [--sets a,b] [--models a,b] [--verify]
//   velko-drive adopt     --source URL|DIR --addon ID --channel NAME --folder DIR
//   velko-drive check     --folder DIR [--verify]
//   velko-drive uninstall --folder DIR [--remove-folder]
//
// --progress prints the engine's progress reports on stderr (at most ten a second). SIGINT and
// SIGTERM cancel an install, update or adoption the way the application's cancel button does.

#include "velko/install/adopt.hpp"
#include "velko/install/apply.hpp"
#include "velko/install/check.hpp"
#include "velko/install/source.hpp"
#include "velko/install/uninstall.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace velko;
using ojson = nlohmann::ordered_json;

namespace {

std::atomic<bool> g_cancel{false};

extern "C" void on_cancel_signal(int) { g_cancel.store(true); }

struct Args {
    std::string op;
    std::map<std::string, std::string> values;
    std::vector<std::string> flags;

    const std::string* get(const std::string& key) const
    {
        auto it = values.find(key);
        return it == values.end() ? nullptr : &it->second;
    }
    bool has(const std::string& flag) const
    {
        return std::find(flags.begin(), flags.end(), flag) != flags.end();
    }
};

const std::vector<std::string> kFlags = {"--progress", "--verify", "--remove-folder"};

Result<Args> parse(int argc, char** argv)
{
    if (argc < 2) return Error::msg("usage: velko-drive install|update|adopt|check|uninstall [options]");
    Args a;
    a.op = argv[1];
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        if (std::find(kFlags.begin(), kFlags.end(), arg) != kFlags.end()) {
            a.flags.push_back(arg);
        } else if (arg.starts_with("--") && i + 1 < argc) {
            a.values[arg] = argv[++i];
        } else {
            return Error::msg("unexpected argument {}", arg);
        }
    }
    return a;
}

Result<std::string> required(const Args& a, const std::string& key)
{
    if (const std::string* v = a.get(key)) return *v;
    return Error::msg("{} {} needs {}", "velko-drive", a.op, key);
}

std::set<std::string> split_set(const std::string& text)
{
    std::set<std::string> out;
    std::stringstream in(text);
    for (std::string item; std::getline(in, item, ',');)
        if (!item.empty()) out.insert(item);
    return out;
}

std::optional<manifest::Selection> selection_of(const Args& a)
{
    if (!a.get("--sets") && !a.get("--models")) return std::nullopt;
    manifest::Selection s;
    if (const std::string* sets = a.get("--sets")) s.sets = split_set(*sets);
    if (const std::string* models = a.get("--models")) s.models = split_set(*models);
    return s;
}

// Prints at most ten reports a second, plus every change of stage and every stage's last unit,
// as the application's own sink throttles them.
class StderrSink final : public install::ProgressSink {
public:
    explicit StderrSink(bool print) : print_(print) {}

    void report(const install::InstallProgress& p) override
    {
        if (!print_) return;
        std::lock_guard lock(mutex_);
        const auto now = std::chrono::steady_clock::now();
        const bool due = !last_ || last_->stage != p.stage || p.doneUnits == p.totalUnits ||
                         now - last_at_ >= std::chrono::milliseconds(100);
        if (!due) return;
        last_ = p;
        last_at_ = now;
        std::fprintf(stderr, "%s %llu/%llu bytes %llu/%llu units\n", install::stage_name(p.stage).data(),
                     static_cast<unsigned long long>(p.doneBytes), static_cast<unsigned long long>(p.totalBytes),
                     static_cast<unsigned long long>(p.doneUnits), static_cast<unsigned long long>(p.totalUnits));
    }
    bool is_cancelled() override { return g_cancel.load(); }

private:
    bool print_;
    std::mutex mutex_;
    std::optional<install::InstallProgress> last_;
    std::chrono::steady_clock::time_point last_at_;
};

// Counts the bytes that really crossed the wire (or were copied from a folder), as opposed to the
// planned download size: resumed and reused blobs add only what was transferred this time.
class CountingSource final : public install::ContentSource {
public:
    explicit CountingSource(std::unique_ptr<install::ContentSource> inner) : inner_(std::move(inner)) {}

    Result<std::optional<manifest::Release>> load_channel(std::string_view addon, std::string_view channel) override
    {
        return inner_->load_channel(addon, channel);
    }

    Result<install::Downloaded> download_blob(const manifest::Blob& blob, const fs::path& destination,
                                              const install::DownloadProgress& progress,
                                              const install::CancelQuery& cancelled) override
    {
        // Each attempt's first call tells where its transfer starts; only growth after it counts.
        std::optional<uint64_t> last;
        auto counting = [&](uint64_t bytes) -> Status {
            if (last && bytes >= *last) transferred_.fetch_add(bytes - *last, std::memory_order_relaxed);
            last = bytes;
            return progress(bytes);
        };
        return inner_->download_blob(blob, destination, counting, cancelled);
    }

    // The engine counts what a partial blob already holds before anything is fetched; without it
    // a resumed install's reports start at 0 and the kept bytes then show up as new traffic.
    uint64_t resume_point(const manifest::Blob& blob, const fs::path& destination) override
    {
        return inner_->resume_point(blob, destination);
    }

    uint64_t transferred() const { return transferred_.load(); }

private:
    std::unique_ptr<install::ContentSource> inner_;
    std::atomic<uint64_t> transferred_{0};
};

uint64_t peak_rss_kib()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<uint64_t>(usage.ru_maxrss);
}

struct Loaded {
    std::unique_ptr<CountingSource> source;
    manifest::Release release;
    fs::path folder;
};

Result<Loaded> load(const Args& a)
{
    const std::string source_text = TRY(required(a, "--source"));
    const std::string addon = TRY(required(a, "--addon"));
    const std::string channel = TRY(required(a, "--channel"));
    Loaded l;
    l.folder = TRY(required(a, "--folder"));
    l.source = std::make_unique<CountingSource>(install::open_source(source_text));
    auto release = TRY(l.source->load_channel(addon, channel));
    if (!release) return Error::msg("{} has no {} channel for {}", source_text, channel, addon);
    l.release = std::move(*release);
    return l;
}

ojson outcome_json(const install::InstallOutcome& o, const CountingSource& source)
{
    return {{"fetched", o.fetched},
            {"removed", o.removed},
            {"unchanged", o.unchanged},
            {"downloadBytes", o.downloadBytes},
            {"transferredBytes", source.transferred()}};
}

Result<ojson> run_install(const Args& a, install::ProgressSink& sink)
{
    Loaded l = TRY(load(a));
    const manifest::Selection selection = selection_of(a).value_or(manifest::Selection{});
    auto outcome = TRY(install::install_release(l.release, *l.source, l.folder, selection, sink));
    return outcome_json(outcome, *l.source);
}

Result<ojson> run_update(const Args& a, install::ProgressSink& sink)
{
    Loaded l = TRY(load(a));
    auto outcome =
        TRY(install::update_install(l.release, *l.source, l.folder, a.has("--verify"), selection_of(a), sink));
    return outcome_json(outcome, *l.source);
}

Result<ojson> run_adopt(const Args& a, install::ProgressSink& sink)
{
    Loaded l = TRY(load(a));
    const manifest::InstallState state = TRY(install::adopt_install(l.release, l.folder, sink));
    ojson units = ojson::array();
    for (const auto& [id, unit] : state.units) units.push_back(id);
    return ojson{{"adopted", std::move(units)}, {"selection", manifest::serialize_selection(state.selection)}};
}

Result<ojson> run_check(const Args& a)
{
    const fs::path folder = TRY(required(a, "--folder"));
    const install::InstallCheck c = TRY(install::check_install(folder, a.has("--verify")));
    return ojson{{"missing", c.missing}, {"changed", c.changed}, {"unexpected", c.unexpected}, {"repair", c.repair}};
}

Result<ojson> run_uninstall(const Args& a)
{
    const fs::path folder = TRY(required(a, "--folder"));
    const install::UninstallOutcome o = TRY(install::uninstall(folder, a.has("--remove-folder")));
    ojson failed = ojson::array();
    for (const auto& f : o.failedFolders) failed.push_back(f.string());
    return ojson{{"failedFolders", std::move(failed)},
                 {"recordedFiles", o.recordedFiles},
                 {"recordedBytes", o.recordedBytes},
                 {"filesLeft", o.filesLeft},
                 {"folderRemoved", o.folderRemoved}};
}

Result<ojson> run(const Args& a)
{
    StderrSink sink(a.has("--progress"));
    if (a.op == "install") return run_install(a, sink);
    if (a.op == "update") return run_update(a, sink);
    if (a.op == "adopt") return run_adopt(a, sink);
    if (a.op == "check") return run_check(a);
    if (a.op == "uninstall") return run_uninstall(a);
    return Error::msg("unknown operation {}", a.op);
}

} // namespace

int main(int argc, char** argv)
{
    std::signal(SIGINT, on_cancel_signal);
    std::signal(SIGTERM, on_cancel_signal);
    const auto start = std::chrono::steady_clock::now();
    auto args = parse(argc, argv);
    Result<ojson> result = args ? run(*args) : Result<ojson>(args.error());
    if (!result) {
        std::fprintf(stderr, "%s\n", result.error().message().c_str());
        return 1;
    }
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    ojson out = std::move(*result);
    out["seconds"] = took.count();
    out["peakRssKiB"] = peak_rss_kib();
    std::printf("%s\n", out.dump().c_str());
    return 0;
}

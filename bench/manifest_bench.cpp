// Benchmarks of the content model. Each subcommand prints one figure line; the baselines run in
// the same process (or, for hashing, in the calling script) so the figures are ratios.
//
//   manifest_bench sha256 FILE            seconds for sha256_file (best of 3)
//   manifest_bench read UNITS FILES       release_read_vs_nlohmann
//   manifest_bench mem UNITS FILES        release_read_peak_mem_vs_size
//   manifest_bench keys KEYS              package_manifest_keys_vs_nlohmann

#include "velko/manifest/hash.hpp"
#include "velko/manifest/records.hpp"

#include <nlohmann/json.hpp>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <random>
#include <string>

using namespace velko::manifest;

namespace {

double best_seconds(int runs, const std::function<void()>& work)
{
    double best = 1e100;
    for (int i = 0; i < runs; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        work();
        const auto t1 = std::chrono::steady_clock::now();
        best = std::min(best, std::chrono::duration<double>(t1 - t0).count());
    }
    return best;
}

std::string hex64(std::mt19937_64& rng)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string s(64, '0');
    for (auto& c : s) c = digits[rng() & 15];
    return s;
}

// A release shaped like the real ones: liveries grouped by model and set, files under unit folders.
std::string make_release_text(size_t units, size_t files)
{
    std::mt19937_64 rng(42);
    std::string out;
    out.reserve(units * 300 + files * 160);
    out += R"({"schema":1,"addon":"velko-traffic-base","version":"2026.12.1","packageFolder":"velko-traffic-base",)";
    out += R"("sims":["msfs2024","msfs2020"],"packageManifest":{"title":"Velko Traffic","content_type":"AIRCRAFT"},"units":[)";
    const size_t per_unit = std::max<size_t>(1, files / std::max<size_t>(1, units));
    for (size_t u = 0; u < units; ++u) {
        if (u) out += ',';
        const std::string id = "livery-" + std::to_string(u);
        out += R"({"id":")" + id + R"(","kind":"livery","model":"M)" + std::to_string(u % 40) + R"(",)";
        out += R"("meta":{"title":"Livery )" + std::to_string(u) + R"(","airline":"Airline","icaoAirline":"ABC"},)";
        if (u % 3 == 0) out += R"("set":"vatsim",)";
        out += R"("contentHash":")" + hex64(rng) + R"(","blob":{"key":")" + hex64(rng) + R"(","size":)" +
               std::to_string(100000 + rng() % 1000000) + R"(},"files":[)";
        for (size_t f = 0; f < per_unit; ++f) {
            if (f) out += ',';
            out += R"({"path":"SimObjects/Airplanes/)" + id + "/texture/file" + std::to_string(f) + R"(.dds","size":)" +
                   std::to_string(rng() % 5000000) + R"(,"sha256":")" + hex64(rng) + R"("})";
        }
        out += "]}";
    }
    out += "]}";
    return out;
}

long max_rss_kib()
{
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_maxrss;
}

long current_rss_kib()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    }
    return 0;
}

int bench_sha256(const char* file)
{
    FileDigest d;
    const double t = best_seconds(3, [&] { d = *sha256_file(file); });
    std::printf("%.6f %s\n", t, d.sha256.c_str());
    return 0;
}

struct ReadTimes {
    double ours, theirs;
    Release release;
};

// Best seconds of our release reader and of nlohmann's DOM parser (std::map objects) on `text`.
ReadTimes time_reads(const std::string& text, int runs)
{
    ReadTimes times{0, 0, {}};
    times.ours = best_seconds(runs, [&] {
        auto r = read_release(text);
        if (!r) std::abort();
        times.release = std::move(*r);
    });
    times.theirs = best_seconds(runs, [&] {
        auto j = nlohmann::json::parse(text, nullptr, false);
        if (j.is_discarded()) std::abort();
    });
    return times;
}

int bench_read(size_t units, size_t files)
{
    const std::string text = make_release_text(units, files);
    const ReadTimes t = time_reads(text, 5);
    std::printf("release_read_vs_nlohmann: %.2f (target >= 1.0)\n", t.theirs / t.ours);
    std::fprintf(stderr, "  %zu units, %.1f MiB: ours %.3fs, nlohmann %.3fs\n", t.release.units.size(),
                 text.size() / 1048576.0, t.ours, t.theirs);
    return 0;
}

int bench_mem(size_t units, size_t files)
{
    const std::string text = make_release_text(units, files);
    // The text itself stays counted: a reader needs the document and the records at once.
    const long before = current_rss_kib() - static_cast<long>(text.size() / 1024);
    auto r = read_release(text);
    if (!r) std::abort();
    const long peak = max_rss_kib();
    const double ratio = static_cast<double>(peak - before) * 1024.0 / static_cast<double>(text.size());
    std::printf("release_read_peak_mem_vs_size: %.2f (target <= 3.0)\n", ratio);
    std::fprintf(stderr, "  document %.1f MiB, peak %.1f MiB above the program's base\n", text.size() / 1048576.0,
                 (peak - before) / 1024.0);
    return 0;
}

// A release whose packageManifest is one object of `keys` distinct keys. The keys are a
// shuffled counter, so neither reader can take advantage of an order.
std::string make_keys_release(size_t keys)
{
    std::vector<size_t> order(keys);
    for (size_t i = 0; i < keys; ++i) order[i] = i;
    std::shuffle(order.begin(), order.end(), std::mt19937_64(11));
    std::string out;
    out.reserve(keys * 32 + 256);
    out += R"({"schema":1,"addon":"velko-traffic-base","version":"2026.12.1","packageFolder":"velko-traffic-base",)";
    out += R"("sims":["msfs2024"],"packageManifest":{)";
    for (size_t i = 0; i < keys; ++i) {
        if (i) out += ',';
        out += "\"asset_" + std::to_string(order[i]) + "\":" + std::to_string(order[i] % 1000);
    }
    out += R"(},"units":[]})";
    return out;
}

int bench_keys(size_t keys)
{
    const std::string text = make_keys_release(keys);
    const ReadTimes t = time_reads(text, 3);
    if (t.release.packageManifest.size() != keys) std::abort();
    std::printf("package_manifest_keys_vs_nlohmann: %.2f (target <= 3)\n", t.ours / t.theirs);
    std::fprintf(stderr, "  %zu keys, %.1f MiB: ours %.3fs, nlohmann %.3fs\n", keys, text.size() / 1048576.0, t.ours,
                 t.theirs);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    const std::string cmd = argc > 1 ? argv[1] : "";
    if (cmd == "sha256" && argc == 3) return bench_sha256(argv[2]);
    if (cmd == "read" && argc == 4) return bench_read(std::stoul(argv[2]), std::stoul(argv[3]));
    if (cmd == "mem" && argc == 4) return bench_mem(std::stoul(argv[2]), std::stoul(argv[3]));
    if (cmd == "keys" && argc == 3) return bench_keys(std::stoul(argv[2]));
    std::fprintf(stderr, "usage: manifest_bench sha256 FILE | read UNITS FILES | mem UNITS FILES | keys KEYS\n");
    return 2;
}

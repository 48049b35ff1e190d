// Benchmarks of the content model. Each subcommand prints one figure line; the baselines run in
// the same process (or, for hashing, in the calling script) so the figures are ratios.
//
//   manifest_bench sha256 FILE            seconds for sha256_file (best of 3)
//   manifest_bench read UNITS FILES       release_read_vs_nlohmann
//   manifest_bench mem UNITS FILES        release_read_peak_mem_vs_size
//   manifest_bench plan UNITS             plan_time_10x_units

#include "velko/manifest/hash.hpp"
#include "velko/manifest/plan.hpp"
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

int bench_read(size_t units, size_t files)
{
    const std::string text = make_release_text(units, files);
    size_t count = 0;
    const double ours = best_seconds(5, [&] {
        auto r = read_release(text);
        if (!r) std::abort();
        count = r->units.size();
    });
    const double theirs = best_seconds(5, [&] {
        auto j = nlohmann::json::parse(text, nullptr, false);
        if (j.is_discarded()) std::abort();
    });
    std::printf("release_read_vs_nlohmann: %.2f (target >= 1.0)\n", theirs / ours);
    std::fprintf(stderr, "  %zu units, %.1f MiB: ours %.3fs, nlohmann %.3fs\n", count, text.size() / 1048576.0, ours, theirs);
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

// Built in memory rather than read: planning alone is measured, at sizes where the records no
// longer fit in the processor's caches for either run.
Release make_release(size_t units)
{
    std::mt19937_64 rng(7);
    Release release;
    release.units.reserve(units);
    for (size_t u = 0; u < units; ++u) {
        Unit unit;
        unit.id = "livery-" + std::to_string((u * 7919) % units);
        unit.kind = UnitKind::livery;
        unit.model = "M" + std::to_string(u % 40);
        if (u % 3 == 0) unit.set = "vatsim";
        unit.contentHash = hex64(rng);
        unit.blob = Blob{hex64(rng), 100000 + rng() % 1000000};
        unit.files.push_back(FileEntry{"SimObjects/Airplanes/" + unit.id + "/texture.dds", rng() % 5000000, hex64(rng)});
        release.units.push_back(std::move(unit));
    }
    return release;
}

double plan_seconds(size_t units)
{
    const Release release = make_release(units);
    // Inserted in id order, as reading a state file does.
    std::vector<std::pair<std::string, InstalledUnit>> records;
    for (size_t i = 0; i < release.units.size(); i += 2) {
        const Unit& u = release.units[i];
        records.emplace_back(u.id, InstalledUnit{i % 4 == 0 ? u.contentHash : "old", u.files});
    }
    for (size_t i = 0; i < units / 10; ++i) records.emplace_back("gone-" + std::to_string(i), InstalledUnit{"h", {}});
    std::sort(records.begin(), records.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    InstallState state;
    for (auto& [id, unit] : records) state.units.emplace_hint(state.units.end(), std::move(id), std::move(unit));
    Selection selection{std::set<std::string>{"M1", "M2", "M3", "M5", "M8", "M13", "M21", "M34"}, {"vatsim"}};
    uint64_t sink = 0;
    const double t = best_seconds(15, [&] {
        auto plan = plan_install(&state, release, selection);
        sink += download_size(plan.install) + plan.remove.size();
        for (const auto& [name, totals] : totals_by_set(release)) sink += totals.downloadBytes;
        for (const auto& [name, totals] : totals_by_model(release)) sink += totals.installBytes;
    });
    if (sink == 42) std::puts("");
    return t;
}

int bench_plan(size_t units)
{
    const double small = plan_seconds(units);
    const double large = plan_seconds(units * 10);
    std::printf("plan_time_10x_units: %.2f (target <= 12)\n", large / small);
    std::fprintf(stderr, "  %zu units %.4fs, %zu units %.4fs\n", units, small, units * 10, large);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    const std::string cmd = argc > 1 ? argv[1] : "";
    if (cmd == "sha256" && argc == 3) return bench_sha256(argv[2]);
    if (cmd == "read" && argc == 4) return bench_read(std::stoul(argv[2]), std::stoul(argv[3]));
    if (cmd == "mem" && argc == 4) return bench_mem(std::stoul(argv[2]), std::stoul(argv[3]));
    if (cmd == "plan" && argc == 3) return bench_plan(std::stoul(argv[2]));
    std::fprintf(stderr, "usage: manifest_bench sha256 FILE | read UNITS FILES | mem UNITS FILES | plan UNITS\n");
    return 2;
}

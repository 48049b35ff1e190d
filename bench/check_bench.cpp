// The install check on a large package folder. The baselines (openssl for hashing, find for
// sizes) run in bench/groups/check.sh on the same folder, so the figures are ratios.
//
//   check_bench make FOLDER FILES BYTES   lays out FILES files of BYTES random bytes each in unit
//                                         folders of 1,000 files and records them in a state file
//   check_bench run FOLDER verify|sizes   seconds for check_install (best of 3)

#include "velko/install/check.hpp"
#include "velko/install/state_file.hpp"
#include "velko/manifest/hash.hpp"

#include <fmt/format.h>
#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <array>
#include <fstream>
#include <random>
#include <string>

namespace fs = std::filesystem;
using namespace velko;

namespace {

constexpr size_t kFilesPerUnit = 1000;

std::string sha256_hex(const std::string& bytes)
{
    std::array<unsigned char, 32> digest{};
    unsigned int len = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest.data(), &len, EVP_sha256(), nullptr);
    return manifest::hex_lower(digest);
}

int make(const fs::path& folder, size_t files, size_t bytes)
{
    std::mt19937_64 rng(42);
    manifest::InstallState state;
    state.addon = "velko-traffic-base";
    state.version = "1.0.0";
    std::string content(bytes, '\0');
    for (size_t i = 0; i < files; ++i) {
        const std::string unit = fmt::format("unit{:05}", i / kFilesPerUnit);
        const std::string path = fmt::format("SimObjects/Airplanes/{}/texture/t{:06}.dds", unit, i);
        for (size_t k = 0; k + 8 <= bytes; k += 8) {
            const uint64_t r = rng();
            std::memcpy(&content[k], &r, 8);
        }
        const fs::path file = folder / path;
        if (i % kFilesPerUnit == 0) fs::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary).write(content.data(), static_cast<std::streamsize>(bytes));
        state.units[unit].contentHash = unit;
        state.units[unit].files.push_back({path, bytes, sha256_hex(content)});
    }
    if (auto written = install::write_install_state(folder, state); !written) {
        std::fprintf(stderr, "%s\n", written.error().message().c_str());
        return 1;
    }
    return 0;
}

int run(const fs::path& folder, bool verify)
{
    double best = 1e100;
    for (int i = 0; i < 3; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        auto result = install::check_install(folder, verify);
        const auto t1 = std::chrono::steady_clock::now();
        if (!result) {
            std::fprintf(stderr, "%s\n", result.error().message().c_str());
            return 1;
        }
        // A check that finds anything wrong would be measuring a different amount of work.
        if (!result->missing.empty() || !result->changed.empty() || !result->unexpected.empty()) {
            std::fprintf(stderr, "the fixture folder doesn't match its state\n");
            return 1;
        }
        best = std::min(best, std::chrono::duration<double>(t1 - t0).count());
    }
    std::printf("%.6f\n", best);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    const std::string cmd = argc > 1 ? argv[1] : "";
    if (cmd == "make" && argc == 5) return make(argv[2], std::strtoull(argv[3], nullptr, 10), std::strtoull(argv[4], nullptr, 10));
    if (cmd == "run" && argc == 4) return run(argv[2], std::string(argv[3]) == "verify");
    std::fprintf(stderr, "usage: check_bench make FOLDER FILES BYTES | run FOLDER verify|sizes\n");
    return 2;
}

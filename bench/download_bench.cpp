// One blob's download through HttpSource, for bench/groups/download.sh, which fetches the same
// blob from the same server with curl in the same run so the figure is a throughput ratio.
//
//   download_bench BASE KEY SIZE DESTINATION   best of 3 wall-clock seconds of download_blob

#include "velko/install/source.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>

using namespace velko;

int main(int argc, char** argv)
{
    if (argc != 5) {
        fmt::print(stderr, "usage: download_bench BASE KEY SIZE DESTINATION\n");
        return 2;
    }
    const manifest::Blob blob{argv[2], std::strtoull(argv[3], nullptr, 10)};
    const std::filesystem::path destination = argv[4];
    install::HttpSource source(argv[1]);
    // What the install's own callback does on every chunk: count, and ask about cancellation.
    std::atomic<uint64_t> counted{0};
    std::atomic<bool> cancelled{false};
    const install::DownloadProgress progress = [&](uint64_t n) -> Status {
        if (cancelled.load(std::memory_order_relaxed)) return Error::cancelled();
        counted.store(n, std::memory_order_relaxed);
        return ok();
    };
    const install::CancelQuery cancel = [&] { return cancelled.load(std::memory_order_relaxed); };

    double best = 1e9;
    for (int run = 0; run < 3; ++run) {
        std::error_code ec;
        std::filesystem::remove(destination, ec); // a fresh download each time, never a resumed one
        const auto start = std::chrono::steady_clock::now();
        if (auto status = source.download_blob(blob, destination, progress, cancel); !status) {
            fmt::print(stderr, "download failed: {}\n", status.error().message());
            return 1;
        }
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        best = std::min(best, took.count());
    }
    std::filesystem::remove(destination);
    fmt::print("{:.4f}\n", best);
    return 0;
}

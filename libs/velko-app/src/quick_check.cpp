/*
 * Finds which install units have at least one recorded file that no longer checks as fine in
 * folder. All files are flattened into one list and checked in batches by the calling thread and
 * any helpers. The units owning broken files are then collected.
 */
#include "velko/app/quick_check.hpp"

#include "velko/install/check.hpp"

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace velko::app {
namespace {

struct Recorded {
    const std::string* unit;
    const manifest::FileEntry* entry;
};

// Metadata reads are cheap: hand them out in batches.
constexpr size_t kBatch = 256;

size_t helper_threads(size_t files)
{
    // Helpers are half the hardware threads, clamped to 1..4, minus one for the caller, and never
    // more than the number of full batches: 8 hardware threads and 600 files give min(3, 2) = 2
    // helpers.
    const size_t hardware = std::max(1u, std::thread::hardware_concurrency());
    const size_t wanted = std::clamp<size_t>(hardware / 2, 1, 4) - 1;
    return std::min(wanted, files / kBatch);
}

} // namespace

std::set<std::string> units_needing_repair(const std::filesystem::path& folder, const manifest::InstallState& state)
{
    std::vector<Recorded> files;
    for (const auto& [id, unit] : state.units)
        for (const auto& entry : unit.files) files.push_back({&id, &entry});

    // char rather than bool, since vector<bool> packs elements into shared bytes that threads
    // couldn't write separately.
    std::vector<char> broken(files.size(), 0);
    std::atomic<size_t> next{0};
    const auto work = [&] {
        for (size_t begin; (begin = next.fetch_add(kBatch)) < files.size();) {
            const size_t end = std::min(files.size(), begin + kBatch);
            for (size_t i = begin; i < end; ++i)
                broken[i] = install::check_installed_file(folder, false, state.addon, *files[i].entry) !=
                            install::FileCheck::fine;
        }
    };
    {
        // The helpers join when this block ends, before broken is read.
        std::vector<std::jthread> helpers;
        for (size_t i = 0; i < helper_threads(files.size()); ++i) helpers.emplace_back(work);
        work();
    }

    std::set<std::string> repair;
    for (size_t i = 0; i < files.size(); ++i)
        if (broken[i]) repair.insert(*files[i].unit);
    return repair;
}

} // namespace velko::app

#include "velko/app/quick_check.hpp"

#include "velko/install/check.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <thread>
#include <vector>

namespace velko::app {
namespace {

struct Recorded {
    const std::string* unit;
    const manifest::FileEntry* entry;
};

int arena_concurrency()
{
    const int hardware = static_cast<int>(std::thread::hardware_concurrency());
    return std::clamp(hardware, 2, 4);
}

} // namespace

std::set<std::string> units_needing_repair(const std::filesystem::path& folder, const manifest::InstallState& state)
{
    std::vector<Recorded> files;
    for (const auto& [id, unit] : state.units)
        for (const auto& entry : unit.files) files.push_back({&id, &entry});

    std::vector<char> broken(files.size(), 0);
    tbb::task_arena arena(arena_concurrency(), 1, tbb::task_arena::priority::high);
    arena.execute([&] {
        tbb::parallel_for(tbb::blocked_range<size_t>(0, files.size(), 256), [&](const tbb::blocked_range<size_t>& r) {
            for (size_t i = r.begin(); i != r.end(); ++i)
                broken[i] = install::check_installed_file(folder, false, *files[i].entry) != install::FileCheck::fine;
        });
    });

    std::set<std::string> repair;
    for (size_t i = 0; i < files.size(); ++i)
        if (broken[i]) repair.insert(*files[i].unit);
    return repair;
}

} // namespace velko::app

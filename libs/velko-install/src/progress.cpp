#include "velko/install/pool.hpp"
#include "velko/install/progress.hpp"

#include <thread>

namespace velko::install {

std::string_view stage_name(ProgressStage stage)
{
    switch (stage) {
    case ProgressStage::checking: return "checking";
    case ProgressStage::downloading: return "downloading";
    case ProgressStage::finishing: return "finishing";
    }
    return "downloading";
}

tbb::task_arena& worker_pool()
{
    static tbb::task_arena arena(static_cast<int>(std::max(1u, std::thread::hardware_concurrency())));
    return arena;
}

} // namespace velko::install

#include "velko/install/pool.hpp"
#include "velko/install/progress.hpp"

#include <tbb/info.h>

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
    // The processors this process may run on, which respects CPU affinity and container limits.
    static tbb::task_arena arena(tbb::info::default_concurrency());
    return arena;
}

} // namespace velko::install

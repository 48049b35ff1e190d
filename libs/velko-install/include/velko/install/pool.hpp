#pragma once
// The engine's one data-parallel pool: a worker per logical processor, shared by staging,
// adoption and the install check.

#include <tbb/task_arena.h>

namespace velko::install {

tbb::task_arena& worker_pool();

} // namespace velko::install

#include "velko/app/log_targets.hpp"

#include "velko/base/log.hpp"

#include <spdlog/spdlog.h>

#include <string>

namespace velko::app {

std::shared_ptr<spdlog::logger> logger(std::string_view target)
{
    // One way to make a target: the shared log makes and registers it on its outputs.
    log::get(target);
    return spdlog::get(std::string(target));
}

} // namespace velko::app

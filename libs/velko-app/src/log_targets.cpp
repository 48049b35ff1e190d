#include "velko/app/log_targets.hpp"

#include <spdlog/spdlog.h>

#include <mutex>
#include <string>

namespace velko::app {

std::shared_ptr<spdlog::logger> logger(std::string_view target)
{
    static std::mutex creating;
    const std::string name(target);
    if (auto found = spdlog::get(name)) return found;
    std::lock_guard lock(creating);
    if (auto found = spdlog::get(name)) return found;
    const auto& sinks = spdlog::default_logger()->sinks();
    auto created = std::make_shared<spdlog::logger>(name, sinks.begin(), sinks.end());
    created->set_level(spdlog::level::info);
    spdlog::register_logger(created);
    return created;
}

} // namespace velko::app

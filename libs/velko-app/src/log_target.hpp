#pragma once
// The named logger of one log target, made on first use with the default logger's sinks when the
// application hasn't set the target up itself.

#include <spdlog/spdlog.h>

#include <memory>
#include <mutex>
#include <string>

namespace velko::app::detail {

inline std::shared_ptr<spdlog::logger> target_logger(const std::string& name)
{
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    if (auto found = spdlog::get(name)) return found;
    auto fallback = spdlog::default_logger();
    auto made = std::make_shared<spdlog::logger>(name, fallback->sinks().begin(), fallback->sinks().end());
    spdlog::register_logger(made);
    return made;
}

} // namespace velko::app::detail

#pragma once
// The application's log targets as shared loggers (velko::log::get made and registered them), for
// code that keeps or decorates a logger.

#include <spdlog/logger.h>

#include <memory>
#include <string_view>

namespace velko::app {

inline constexpr std::string_view kSettingsTarget = "velko_installer::settings";

std::shared_ptr<spdlog::logger> logger(std::string_view target);

} // namespace velko::app

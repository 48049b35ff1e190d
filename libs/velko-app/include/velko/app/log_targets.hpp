#pragma once
// The application's log targets. A target already registered (by the start-up's logging set-up,
// or by a test that attached a memory sink) is used as it is; otherwise one is created with the
// default logger's sinks and registered under its name, so every caller shares it.

#include <spdlog/logger.h>

#include <memory>
#include <string_view>

namespace velko::app {

inline constexpr std::string_view kSettingsTarget = "velko_installer::settings";

std::shared_ptr<spdlog::logger> logger(std::string_view target);

} // namespace velko::app

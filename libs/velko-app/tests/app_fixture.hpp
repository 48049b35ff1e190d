#pragma once
// A machine for the application's tests: a temporary folder, a made-up environment and argument
// list, the config folder inside the temporary folder, and a memory sink on a log target.

#include "velko/app/environment.hpp"
#include "velko/app/log_targets.hpp"
#include "velko/testing/temp_folder.hpp"

#include <spdlog/sinks/ringbuffer_sink.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace velko::app::testing {

class FakeMachine {
public:
    velko::testing::TempFolder temp{"velko-app"};
    std::map<std::string, std::string> variables;
    std::vector<std::string> arguments;

    std::filesystem::path config_folder() const { return temp.path() / "config"; }
    std::filesystem::path settings_file() const { return config_folder() / "settings.json"; }

    AppEnvironment env() const
    {
        AppEnvironment env;
        env.arguments = arguments;
        env.variable = [vars = variables](const char* name) -> std::optional<std::string> {
            auto found = vars.find(name);
            if (found == vars.end()) return std::nullopt;
            return found->second;
        };
        env.config_folder = fixed_config_folder(config_folder());
        env.default_source = "https://content.example.test";
        return env;
    }
};

// Collects the lines of one log target while it lives.
class LogCapture {
public:
    explicit LogCapture(std::string_view target) : logger_(logger(target))
    {
        sink_ = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(64);
        sink_->set_pattern("%l %v");
        logger_->sinks().push_back(sink_);
    }
    ~LogCapture() { std::erase(logger_->sinks(), sink_); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<std::string> lines() const
    {
        std::vector<std::string> out = sink_->last_formatted();
        for (std::string& line : out) {
            while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        }
        return out;
    }

private:
    std::shared_ptr<spdlog::logger> logger_;
    std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
};

} // namespace velko::app::testing

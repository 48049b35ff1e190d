/*
 * Adds an extra spdlog sink to one log target's logger for as long as a LogLines object lives,
 * recording each message as its level word and raw text. take() hands over and clears the recorded
 * lines under the sink's mutex. The destructor removes only this sink, so the logger's other sinks
 * keep working.
 */
#pragma once
// Captures the lines one log target writes while a test runs.

#include "velko/app/log_targets.hpp"

#include <spdlog/sinks/base_sink.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace velko::app::testing {

class LogLines {
public:
    // The logger is the one the code under test writes to, so its messages reach this sink too.
    explicit LogLines(std::string_view target) : logger_(logger(target)) { logger_->sinks().push_back(sink_); }
    ~LogLines()
    {
        auto& sinks = logger_->sinks();
        // Removes by pointer, so only this object's sink is removed.
        sinks.erase(std::remove(sinks.begin(), sinks.end(), sink_), sinks.end());
    }
    // A copy would share the sink, and each destructor would remove it from the shared logger.
    LogLines(const LogLines&) = delete;
    LogLines& operator=(const LogLines&) = delete;

    // "<level> <text>" per line, oldest first; what was taken is cleared.
    std::vector<std::string> take() { return sink_->take(); }

private:
    class Sink : public spdlog::sinks::base_sink<std::mutex> {
    public:
        std::vector<std::string> take()
        {
            std::lock_guard lock(mutex_);
            // Returns the collected lines and leaves the list empty for the next take().
            return std::exchange(lines_, {});
        }

    protected:
        // base_sink holds its mutex while calling this, so appending needs no lock of its own.
        void sink_it_(const spdlog::details::log_msg& msg) override
        {
            // Uses the raw payload, not the formatted pattern, so lines carry no timestamp or
            // logger name.
            lines_.push_back(fmt::format("{} {}", spdlog::level::to_string_view(msg.level),
                                         std::string_view(msg.payload.data(), msg.payload.size())));
        }
        // Nothing is buffered, so there is nothing to flush.
        void flush_() override {}

    private:
        std::vector<std::string> lines_;
    };

    std::shared_ptr<spdlog::logger> logger_;
    // Created before the constructor body runs, so the logger always gets a valid sink.
    std::shared_ptr<Sink> sink_ = std::make_shared<Sink>();
};

} // namespace velko::app::testing

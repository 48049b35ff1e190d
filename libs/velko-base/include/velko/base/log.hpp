#pragma once
// The application's log: one spdlog logger per target (a module path such as
// "velko_installer::commands"), all writing through one shared set of outputs at info level.
//
//   velko::log::get(velko::log::commands).info("Clicked '{}'", button);
//
// Until set_outputs is called nothing is written anywhere, so libraries and tests that never
// configure logging stay quiet. Tests capture lines with a MemorySink (CaptureLog below).

#include "velko/base/error.hpp"

#include <spdlog/logger.h>
#include <spdlog/sinks/base_sink.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace velko::log {

// The log targets.
inline constexpr std::string_view app = "velko_installer";
inline constexpr std::string_view commands = "velko_installer::commands";
inline constexpr std::string_view settings = "velko_installer::settings";
inline constexpr std::string_view links = "velko_installer::links";
inline constexpr std::string_view overview = "velko_installer::overview";
inline constexpr std::string_view app_update = "velko_installer::app_update";

// The logger of one target, made on first use; safe from any thread. Its level is info.
spdlog::logger& get(std::string_view target);

// Replaces the outputs of every logger, those made already and those still to come.
void set_outputs(std::vector<spdlog::sink_ptr> outputs);

// The log file's place and rotation: "velko-installer.log" in the log folder, rotated past
// 1,000,000 bytes, three files kept in all (the current one and two older ones).
inline constexpr std::string_view log_file_name = "velko-installer.log";
inline constexpr std::size_t rotate_bytes = 1'000'000;
inline constexpr std::size_t kept_files = 3;

// Where the console copy of the log goes: standard output for the desktop program, standard error
// for a tool whose standard output carries its answer.
enum class Console { standard_output, standard_error };

// The console output, in the same layout as the file.
spdlog::sink_ptr console_output(Console console);

// The program's two outputs in this order: the console, then the rotating file in `folder` (made
// when missing).
Result<std::vector<spdlog::sink_ptr>> standard_outputs(const std::filesystem::path& folder,
                                                       Console console = Console::standard_output);

struct Line {
    spdlog::level::level_enum level;
    std::string target;
    std::string text;
    bool operator==(const Line&) const = default;
};

// Keeps every record in memory, for tests.
class MemorySink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    std::vector<Line> lines();
    void clear();

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override;
    void flush_() override {}

private:
    std::vector<Line> lines_; // guarded by base_sink's mutex
};

// While it lives, every logger writes only to its memory sink; the outputs before are restored after.
class CaptureLog {
public:
    CaptureLog();
    ~CaptureLog();
    CaptureLog(const CaptureLog&) = delete;
    CaptureLog& operator=(const CaptureLog&) = delete;

    std::vector<Line> lines() const { return sink_->lines(); }
    // The texts of one target's lines, in order.
    std::vector<std::string> texts(std::string_view target) const;
    bool has(spdlog::level::level_enum level, std::string_view target, std::string_view text) const;
    // Whether any line of any target holds `part`.
    bool mentions(std::string_view part) const;
    void clear() { sink_->clear(); }

private:
    std::shared_ptr<MemorySink> sink_;
    std::vector<spdlog::sink_ptr> before_;
};

std::vector<spdlog::sink_ptr> current_outputs();

} // namespace velko::log

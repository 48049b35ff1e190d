#include "velko/base/log.hpp"

#include <spdlog/sinks/dist_sink.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

#include <mutex>
#include <spdlog/spdlog.h>

namespace velko::log {
namespace {

constexpr std::string_view layout = "[%Y-%m-%d][%H:%M:%S][%n][%l] %v";

// Every logger writes into this one forwarding sink, so replacing the outputs is one call that is
// safe while other threads log.
std::shared_ptr<spdlog::sinks::dist_sink_mt> shared_outputs()
{
    static const auto outputs = std::make_shared<spdlog::sinks::dist_sink_mt>();
    return outputs;
}

// Loggers live in spdlog's registry, so code that asks spdlog for a target by name gets the same
// logger; and the default logger writes to the shared outputs too, so a logger made from the
// default's sinks follows every later change of the outputs.
void route_default_logger()
{
    static std::once_flag once;
    std::call_once(once, [] {
        auto fallback = std::make_shared<spdlog::logger>("", shared_outputs());
        fallback->set_level(spdlog::level::info);
        spdlog::set_default_logger(std::move(fallback));
    });
}

// Before anything logs, so loggers made from the default's sinks share the outputs.
[[maybe_unused]] const bool default_routed = (route_default_logger(), true);

std::shared_ptr<spdlog::logger> make_logger(const std::string& name)
{
    auto logger = std::make_shared<spdlog::logger>(name, shared_outputs());
    logger->set_level(spdlog::level::info);
    logger->flush_on(spdlog::level::info);
    return logger;
}

} // namespace

spdlog::logger& get(std::string_view target)
{
    route_default_logger();
    const std::string name(target);
    if (auto found = spdlog::get(name)) return *found;
    static std::mutex making;
    std::lock_guard lock(making);
    if (auto found = spdlog::get(name)) return *found;
    auto made = make_logger(name);
    try {
        spdlog::register_logger(made);
    } catch (const spdlog::spdlog_ex&) {
        // Another module registered the target meanwhile: use that one.
        return *spdlog::get(name);
    }
    return *made; // the registry keeps it alive for the rest of the process
}

void set_outputs(std::vector<spdlog::sink_ptr> outputs)
{
    route_default_logger();
    shared_outputs()->set_sinks(std::move(outputs));
}

std::vector<spdlog::sink_ptr> current_outputs()
{
    return shared_outputs()->sinks();
}

spdlog::sink_ptr console_output(Console console)
{
    spdlog::sink_ptr output;
    if (console == Console::standard_error) output = std::make_shared<spdlog::sinks::stderr_sink_mt>();
    else output = std::make_shared<spdlog::sinks::stdout_sink_mt>();
    output->set_pattern(std::string(layout));
    return output;
}

Result<std::vector<spdlog::sink_ptr>> standard_outputs(const std::filesystem::path& folder, Console console)
{
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return Error::os(ec).context("creating {}", folder.string());
    std::vector<spdlog::sink_ptr> outputs;
    outputs.push_back(console_output(console));
    try {
        // spdlog counts the rotated files besides the current one.
        outputs.push_back(std::make_shared<spdlog::sinks::rotating_file_sink_mt>(
            (folder / log_file_name).string(), rotate_bytes, kept_files - 1));
    } catch (const spdlog::spdlog_ex& e) {
        return Error(e.what()).context("opening {}", (folder / log_file_name).string());
    }
    outputs.back()->set_pattern(std::string(layout));
    return outputs;
}

std::vector<Line> MemorySink::lines()
{
    std::lock_guard lock(mutex_);
    return lines_;
}

void MemorySink::clear()
{
    std::lock_guard lock(mutex_);
    lines_.clear();
}

void MemorySink::sink_it_(const spdlog::details::log_msg& msg)
{
    lines_.push_back({msg.level, std::string(msg.logger_name.data(), msg.logger_name.size()),
                      std::string(msg.payload.data(), msg.payload.size())});
}

CaptureLog::CaptureLog() : sink_(std::make_shared<MemorySink>()), before_(current_outputs())
{
    set_outputs({sink_});
}

CaptureLog::~CaptureLog() { set_outputs(std::move(before_)); }

std::vector<std::string> CaptureLog::texts(std::string_view target) const
{
    std::vector<std::string> out;
    for (const Line& line : lines())
        if (line.target == target) out.push_back(line.text);
    return out;
}

bool CaptureLog::has(spdlog::level::level_enum level, std::string_view target, std::string_view text) const
{
    for (const Line& line : lines())
        if (line.level == level && line.target == target && line.text == text) return true;
    return false;
}

bool CaptureLog::mentions(std::string_view part) const
{
    for (const Line& line : lines())
        if (line.text.find(part) != std::string::npos) return true;
    return false;
}

} // namespace velko::log

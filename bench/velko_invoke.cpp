// Runs one of the application's commands the way the program does, and prints its answer.
//
//   velko-invoke COMMAND ['{"json":"arguments"}'] [--source X] [--base-channel X] ...
//
// The application is built by the production wiring: settings.json in $XDG_CONFIG_HOME, the log
// file in $XDG_DATA_HOME, the real process table, the launch switches and VELKO_* variables. The
// answer goes to standard output (exit 0) or, for a failure, its text to standard error (exit 1).
// Progress messages go to standard error, one JSON line each; a command that takes a progress
// channel ("onProgress") gets one when the arguments name none. The log's console output goes to
// standard error too, from the first line on, so standard output holds the answer alone. SIGINT and
// SIGTERM send cancel_install, as the cancel button does.

#include "velko/app/application.hpp"
#include "velko/app/dispatch.hpp"
#include "velko/base/log.hpp"
#include "velko/platform/spawn.hpp"

#include <nlohmann/json.hpp>

#include <csignal>
#include <cstdio>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace velko;

namespace {

// Opens folders and addresses with the desktop's xdg-open.
class XdgOpener final : public app::Opener {
public:
    Result<void> open(std::string_view what) override
    {
        TRY(platform::start_program("/usr/bin/xdg-open", ".", {std::string(what)}).context("opening {}", what));
        return {};
    }
};

class StderrChannel final : public app::ProgressChannel {
public:
    void send(std::string message) override
    {
        static std::mutex mutex;
        std::lock_guard lock(mutex);
        std::fprintf(stderr, "%s\n", message.c_str());
        std::fflush(stderr);
    }
};

std::atomic<bool> g_interrupted{false};
extern "C" void on_signal(int) { g_interrupted.store(true); }

int usage()
{
    std::fprintf(stderr, "usage: velko-invoke COMMAND ['{JSON arguments}'] [--source X] [--base-channel X] "
                         "[--injector-channel X] [--app-channel X] [--install-folder X]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) return usage();
    const std::string command = argv[1];
    std::string args_text = "{}";
    int first_switch = 2;
    if (argc > 2 && std::string_view(argv[2]).find_first_not_of(" \t\r\n") != std::string_view::npos &&
        !std::string_view(argv[2]).starts_with("--")) {
        args_text = argv[2];
        first_switch = 3;
    }
    // The program sees the switches only, as the desktop program would.
    std::vector<std::string> program_args{argv[0]};
    for (int i = first_switch; i < argc; ++i) program_args.emplace_back(argv[i]);

    nlohmann::ordered_json args = nlohmann::ordered_json::parse(args_text, nullptr, false);
    if (args.is_object() && !args.contains("onProgress") &&
        (command == "install_addon" || command == "install_app_update"))
        args["onProgress"] = {{"__channel", 1}};
    if (!args.is_discarded()) args_text = args.dump();

    app::AppWiring wiring;
    wiring.argv = program_args;
    wiring.opener = std::make_shared<XdgOpener>();
    wiring.console = log::Console::standard_error;
    std::unique_ptr<app::Application> application = app::make_application(std::move(wiring));
    app::run_setup(*application);

    std::signal(SIGINT, on_signal);
    std::signal(SIGTERM, on_signal);
    std::promise<std::pair<bool, std::string>> answered;
    std::future<std::pair<bool, std::string>> answer = answered.get_future();
    app::dispatch_command(
        *application, command, args_text,
        [&answered](bool ok, std::string payload) { answered.set_value({ok, std::move(payload)}); },
        [](std::uint64_t) { return std::make_shared<StderrChannel>(); });
    bool cancel_sent = false;
    while (answer.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
        if (g_interrupted.load() && !cancel_sent) {
            cancel_sent = true;
            app::dispatch_command(*application, "cancel_install", R"({"button":"Interrupt"})", nullptr, nullptr);
        }
    }
    const auto [ok, payload] = answer.get();
    application.reset();
    if (!ok) {
        std::fprintf(stderr, "%s\n", payload.c_str());
        return 1;
    }
    std::printf("%s\n", payload.c_str());
    return 0;
}

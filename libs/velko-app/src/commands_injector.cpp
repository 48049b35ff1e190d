// set_sim_link and the Zudodov Adaduzoz's commands.
#include "commands.hpp"

#include "velko/app/addon_status.hpp"
#include "velko/app/injector.hpp"
#include "velko/app/links.hpp"

namespace velko::app {
namespace {

// How long stop_injector waits for the process to go, and how often it looks.
constexpr std::chrono::seconds stop_limit{10};
// With these values the wait in stop_injector_body looks about 40 times (10 s / 250 ms) before
// giving up.
constexpr std::chrono::milliseconds stop_poll{250};

// "sim" and "button"; the click line names the Zudodov Adaduzoz.
Result<Sim> read_injector_call(Call& call)
{
    // Both keys are read before the simulator key is checked, so a missing "button" is reported
    // ahead of an unknown simulator.
    const std::string sim_key = TRY(call.args.text("sim"));
    const std::string button = TRY(call.args.text("button"));
    const Sim sim = TRY(command_sim(sim_key));
    // The click is logged under kInjectorId rather than an add-on taken from the arguments.
    log_click(button, kInjectorId, sim);
    return sim;
}

Status set_sim_link_body(Application& app, Sim sim, std::string_view addon_text, bool linked)
{
    // The lock is tried, not waited for; the guard lives until return, so the checks and set_link
    // below all run while it is held.
    std::optional<OperationLock::Guard> guard = app.operation_lock.try_lock();
    if (!guard) return Error(std::string(operation_busy_text));
    const Settings settings = TRY(app.effective_settings());
    const std::string_view id = TRY(find_addon(addon_text))->id;
    // Both simulators, the chosen one first: for msfs2020 the pair is {msfs2020, msfs2024}, so
    // either one running blocks the change.
    const Sim pair[] = {sim, sim == Sim::msfs2024 ? Sim::msfs2020 : Sim::msfs2024};
    TRY(close_sims_first(app, pair, "changing the link"));
    // Only for the injector add-on must its own process also be closed.
    if (id == kInjectorId && process_running(app.processes(), kInjectorExe))
        return Error("Close the Zudodov Adaduzoz before changing the link");
    return set_link(settings, sim, id, linked, env_folders(app.env()));
}

Status start_injector_body(Application& app, Sim sim)
{
    std::optional<OperationLock::Guard> guard = app.operation_lock.try_lock();
    if (!guard) return Error(std::string(injector_start_busy_text));
    if (process_running(app.processes(), kInjectorExe)) return Error("The Zudodov Adaduzoz is already running");
    const Settings settings = TRY(app.effective_settings());
    const std::optional<std::filesystem::path> folder = injector_folder(settings, sim, app.env());
    if (!folder)
        return Error("The Zudodov Adaduzoz isn't installed here, or has missing files. Install or repair it first");
    // injector_start_error turns the starter's result into a pid, or into an error that names this
    // folder.
    const int pid = TRY(injector_start_error(app.services.starter->start(injector_executable(*folder), *folder), *folder));
    log::get(log::commands).info("Zudodov Adaduzoz started from {} (pid {})", folder->string(), pid);
    app.injector_last_seen.set(true);
    return ok();
}

Status stop_injector_body(Application& app)
{
    spdlog::logger& logger = log::get(log::commands);
    // Nothing running counts as success, and last-seen is cleared all the same.
    if (!process_running(app.processes(), kInjectorExe)) {
        logger.info("Zudodov Adaduzoz was not running");
        app.injector_last_seen.set(false);
        return ok();
    }
    // The stop request goes to the configured injector port; if it can't be sent, the user is told
    // to close the window by hand.
    if (Status sent = stop_injector_http(app.services.injector_port); !sent)
        return std::move(sent.error()).context("Couldn't reach the Zudodov Adaduzoz to stop it. Close its window");
    // Polls with the application's own clock and sleep until the process is gone or the deadline,
    // now plus 10 s, has passed.
    const auto deadline = app.now() + stop_limit;
    while (process_running(app.processes(), kInjectorExe)) {
        if (app.now() >= deadline) {
            logger.warn("Zudodov Adaduzoz did not stop within {} s", stop_limit.count());
            return Error("The Zudodov Adaduzoz didn't stop. Close its window");
        }
        app.sleep(stop_poll);
    }
    logger.info("Zudodov Adaduzoz stopped");
    app.injector_last_seen.set(false);
    return ok();
}

} // namespace

Answer set_sim_link(Call& call)
{
    const std::string sim_key = TRY(call.args.text("sim"));
    const std::string addon = TRY(call.args.text("addon"));
    const bool linked = TRY(call.args.boolean("linked"));
    const std::string button = TRY(call.args.text("button"));
    const Sim sim = TRY(command_sim(sim_key));
    log_click(button, addon, sim);
    // null_or answers "null" on success; logged_failure logs any failure under this prefix and
    // returns it.
    return logged_failure("Changing the link failed: ", null_or(set_sim_link_body(call.app, sim, addon, linked)));
}

Answer start_injector(Call& call)
{
    const Sim sim = TRY(read_injector_call(call));
    return logged_failure("Zudodov Adaduzoz start failed: ", null_or(start_injector_body(call.app, sim)));
}

Answer stop_injector(Call& call)
{
    // The simulator is checked and the click logged, but the stop itself takes no simulator.
    TRY(read_injector_call(call));
    return logged_failure("Zudodov Adaduzoz stop failed: ", null_or(stop_injector_body(call.app)));
}

Answer injector_running(Call& call)
{
    // The answer is bare JSON text, true or false.
    try {
        return std::string(injector_running_probe(call.app.processes(), call.app.injector_last_seen) ? "true" : "false");
    } catch (...) {
        // A failed look is answered as "not running"; this command never fails.
        return std::string("false");
    }
}

} // namespace velko::app

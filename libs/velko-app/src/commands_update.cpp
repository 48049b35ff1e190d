// The three update commands over the self-update component: the component decides, answers and
// words everything; these bodies add the arguments, the settings' channel, the operation lock and
// the application's services.
#include "commands.hpp"

#include "velko/update/app_update.hpp"

namespace velko::app {
namespace {

// The component's lines go to the application's log under the target the component names.
void write_update_log(update::LogLevel level, std::string_view target, const std::string& line)
{
    log::get(target).log(level == update::LogLevel::Info ? spdlog::level::info : spdlog::level::err, line);
}

update::AppUpdateEnv update_env(const Application& app)
{
    const AppUpdateServices& services = app.services.update;
    update::AppUpdateEnv env;
    env.agent = services.agent.get();
    env.source = app.env().default_source;
    if (services.settings) env.settings = *services.settings;
    env.current_version = std::string(app_version);
    env.program_args.push_back(services.program);
    env.program_args.insert(env.program_args.end(), app.env().arguments.begin(), app.env().arguments.end());
    env.log = write_update_log;
    return env;
}

} // namespace

void log_update_prompt_button(Application& app, std::string_view button)
{
    spdlog::logger& logger = log::get(log::app_update);
    if (!logger.should_log(spdlog::level::info)) return;
    logger.info("{}", update::prompt_button_line(button, app.pending_update.clone()));
}

Answer dismiss_app_update(Call& call)
{
    const std::string button = TRY(call.args.text("button"));
    log_update_prompt_button(call.app, button);
    return null_answer();
}

Answer check_app_update(Call& call)
{
    Application& app = call.app;
    const std::string channel = effective_app_channel(app);
    const update::AppUpdateEnv env = update_env(app);
    const update::AppUpdateCheck check =
        update::run_update_check(channel, app.pending_update, env, update::channel_file_probe(env));
    return update::app_update_check_json(check);
}

Answer install_app_update(Call& call)
{
    Application& app = call.app;
    const std::string button = TRY(call.args.text("button"));
    std::shared_ptr<ProgressChannel> channel = TRY(call.args.channel("onProgress", call.channels));
    log_update_prompt_button(app, button);

    std::optional<OperationLock::Guard> guard = app.operation_lock.try_lock();
    if (!guard) return Error(std::string(app_update_busy_text));
    update::InstallContext install;
    install.launcher = app.services.update.launcher.get();
    install.exit = app.services.exit;
    install.temp_root = app.services.update.temp_root;
    install.env = app.env().variable;
    const std::optional<std::string> failure = update::run_app_update(
        app.pending_update, update_env(app), install, [&](const std::string& json) { channel->send(json); });
    if (failure) return Error(*failure);
    // The installer runs and the exit hook has ended the program; a hook that returns (tests) gets
    // the answer, and the lock stays held until here.
    return null_answer();
}

} // namespace velko::app

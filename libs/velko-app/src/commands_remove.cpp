// uninstall_addon and remove_partial_install.
#include "commands.hpp"

#include "velko/app/injector.hpp"
#include "velko/app/links.hpp"
#include "velko/install/state_file.hpp"
#include "velko/install/uninstall.hpp"
#include "velko/platform/fs.hpp"

namespace velko::app {
namespace {

struct AddonCall {
    Sim sim;
    std::string addon;
};

// "sim", "addon" and "button" in that order, the simulator checked, the click logged.
Result<AddonCall> read_addon_call(Call& call)
{
    const std::string sim_key = TRY(call.args.text("sim"));
    std::string addon = TRY(call.args.text("addon"));
    const std::string button = TRY(call.args.text("button"));
    const Sim sim = TRY(command_sim(sim_key));
    log_click(button, addon, sim);
    return AddonCall{sim, std::move(addon)};
}

Status uninstall_body(Application& app, const AddonCall& c)
{
    std::optional<OperationLock::Guard> guard = app.operation_lock.try_lock();
    if (!guard) return Error(std::string(operation_busy_text));
    const Settings settings = TRY(app.effective_settings());
    const std::string_view id = TRY(find_addon(c.addon))->id;
    const install::EnvFolders folders = env_folders(app.env());
    if (std::optional<CrossSim> cross = cross_sim(settings, c.sim, id, folders); cross && cross->linked)
        return Error::msg("This add-on uses the files installed for {}. Turn off the link instead", cross->other);
    TRY(close_sims_first(app, sims_using_content(settings, c.sim, id, folders), "uninstalling"));
    if (id == kInjectorId && process_running(app.processes(), kInjectorExe))
        return Error("Close the Zudodov Adaduzoz before uninstalling it");
    const install::TargetFolder resolved = TRY(package_folder(settings, c.sim, id, app.env()));
    // The other simulator's link goes before the files behind it; without a state the uninstall
    // below refuses and no link is touched.
    if (TRY(install::read_install_state(resolved.folder))) TRY(remove_sim_link(settings, c.sim, id, folders));
    const install::UninstallOutcome outcome = TRY(install::uninstall(resolved.folder, !resolved.link.has_value()));
    spdlog::logger& logger = log::get(log::commands);
    for (const std::filesystem::path& folder : outcome.failedFolders)
        logger.warn("Couldn't remove empty folder {}", folder.string());
    logger.info("Uninstalled {} from {}", c.addon, sim_short_name(c.sim));
    return ok();
}

Status remove_partial_body(Application& app, const AddonCall& c)
{
    std::optional<OperationLock::Guard> guard = app.operation_lock.try_lock();
    if (!guard) return Error(std::string(operation_busy_text));
    const Settings settings = TRY(app.effective_settings());
    const Addon* addon = TRY(find_addon(c.addon));
    const install::EnvFolders folders = env_folders(app.env());
    if (std::optional<CrossSim> cross = cross_sim(settings, c.sim, addon->id, folders); cross && cross->linked)
        return Error::msg("This add-on uses the files installed for {}. Remove partial data from there instead",
                          cross->other);
    const install::TargetFolder resolved = TRY(package_folder(settings, c.sim, addon->id, app.env()));
    if (!TRY(install::remove_staging_folder(resolved.folder)))
        return Error::msg("No partial install data was found for {}", addon->name);
    spdlog::logger& logger = log::get(log::commands);
    // A cancelled first install leaves a package folder that held only its staging folder; kept
    // empty, it would count as an own copy and hide the other simulator's files from linking. A
    // link is never followed to remove its target, and a folder the other simulator links to stays,
    // or that link would lead nowhere.
    if (!resolved.link && !shared_with(settings, c.sim, addon->id, folders) &&
        platform::folder_is_empty(resolved.folder).value_or(false) && !platform::remove_empty_folder(resolved.folder))
        logger.warn("Couldn't remove empty folder {}", resolved.folder.string());
    logger.info("Removed partial install data for {} on {}", addon->name, sim_short_name(c.sim));
    return ok();
}

} // namespace

Answer uninstall_addon(Call& call)
{
    const AddonCall c = TRY(read_addon_call(call));
    return logged_failure("Uninstall failed: ", null_or(uninstall_body(call.app, c)));
}

Answer remove_partial_install(Call& call)
{
    const AddonCall c = TRY(read_addon_call(call));
    return logged_failure("Remove partial install failed: ", null_or(remove_partial_body(call.app, c)));
}

} // namespace velko::app

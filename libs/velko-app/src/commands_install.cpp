// install_addon and what the add-on commands share.
#include "commands.hpp"

#include "velko/app/channel_progress.hpp"
#include "velko/app/foreign.hpp"
#include "velko/app/injector.hpp"
#include "velko/app/links.hpp"
#include "velko/app/targets.hpp"
#include "velko/install/adopt.hpp"
#include "velko/install/apply.hpp"
#include "velko/install/source.hpp"
#include "velko/install/state_file.hpp"
#include "velko/install/uninstall.hpp"

#include <fmt/ranges.h>

namespace velko::app {

void log_click(std::string_view button, std::string_view addon, Sim sim)
{
    log::get(log::commands).info("Clicked '{}' for {} on {}", button, addon, sim_short_name(sim));
}

Status close_sims_first(Application& app, std::span<const Sim> sims, std::string_view action)
{
    const std::vector<std::string> running = running_sims(app.processes(), sims);
    if (running.empty()) return ok();
    // Running names are joined with " and ". The "(both sims use these files)" note depends on how
    // many sims were asked about, not how many run, so it still appears when two are asked about
    // and only one runs.
    return Error::msg("Close {} before {}{}", fmt::join(running, " and "), action,
                      sims.size() >= 2 ? " (both sims use these files)" : "");
}

std::vector<Sim> sims_using_content(const Settings& settings, Sim sim, std::string_view addon,
                                    const install::EnvFolders& env)
{
    // The given simulator always comes first; shared_with adds at most one more.
    std::vector<Sim> sims{sim};
    if (std::optional<Sim> other = shared_with(settings, sim, addon, env)) sims.push_back(*other);
    return sims;
}

Result<install::TargetFolder> package_folder(const Settings& settings, Sim sim, std::string_view addon,
                                             const AppEnvironment& env)
{
    const InstallTarget target = TRY(install_target_for(settings, sim, env));
    return resolve_folder(target.path / addon);
}

namespace {

struct InstallWork {
    Application& app;
    Sim sim;
    std::string addon;
    // Left out means the update keeps the recorded optional sets, and a fresh install gets none.
    std::optional<std::vector<std::string>> sets;
    bool adopt_existing = false;
    bool confirm_rollback = false;
    std::set<std::string> channel_choices;
    std::shared_ptr<ProgressChannel> channel;
};

// The channel the settings give an add-on.
std::string configured_channel_of(const Settings& settings, std::string_view addon)
{
    // The injector follows injectorChannel; every other add-on follows baseChannel.
    return addon == kInjectorId ? settings.injectorChannel : settings.baseChannel;
}

std::string installed_channel(const manifest::InstallState& state)
{
    // A state with no recorded channel counts as kDefaultChannel.
    return state.channel.value_or(std::string(kDefaultChannel));
}

void log_set_changes(const std::optional<manifest::InstallState>& state, const std::set<std::string>& requested)
{
    spdlog::logger& logger = log::get(log::commands);
    // With no state nothing is recorded, so every requested set is logged as turned on.
    const std::set<std::string> recorded = state ? state->selection.sets : std::set<std::string>{};
    for (const std::string& set : requested)
        if (!recorded.contains(set)) logger.info("Optional set '{}' turned on, will be added", set);
    for (const std::string& set : recorded)
        if (!requested.contains(set)) logger.info("Optional set '{}' turned off, will be removed", set);
}

Result<std::string> install_body(InstallWork& work)
{
    Application& app = work.app;
    std::optional<OperationLock::Guard> guard = app.operation_lock.try_lock();
    if (!guard) return Error(std::string(operation_busy_text));
    // Only now: a call the lock refuses must not wipe a cancel meant for the install that holds it.
    app.cancel->store(false);
    // Progress goes to the call's channel and reads cancellation from the same app.cancel flag
    // just cleared.
    ChannelProgress progress(work.channel, app.cancel, app.services.clock);
    spdlog::logger& logger = log::get(log::commands);

    const Settings settings = TRY(app.effective_settings());
    const Addon* addon = TRY(find_addon(work.addon));
    const std::string_view id = addon->id;
    const install::EnvFolders folders = env_folders(app.env());
    // A simulator linked to the other one's files is refused here; the install must run where the
    // files actually live.
    if (std::optional<CrossSim> cross = cross_sim(settings, work.sim, id, folders); cross && cross->linked)
        return Error::msg("This add-on uses the files installed for {}. Install or update it there", cross->other);
    const std::vector<Sim> sims = sims_using_content(settings, work.sim, id, folders);
    TRY(close_sims_first(app, sims, "installing or updating"));
    if (id == kInjectorId && process_running(app.processes(), kInjectorExe))
        return Error("Close the Zudodov Adaduzoz before updating it");
    const InstallTarget target = TRY(install_target_for(settings, work.sim, app.env()));
    // Logged only when the volume's free space is known; 12,345,000,000 bytes logs as "12.3 GB".
    if (std::optional<uint64_t> free = available_space(target.path, app.volumes()))
        logger.info("Free space on {}: {:.1f} GB", target.path.string(), static_cast<double>(*free) / 1e9);

    // An add-on in the channel-choice snapshot is installed from kDefaultChannel whatever the
    // settings say; with "beta" configured and the add-on in the snapshot, the channel is
    // kDefaultChannel, not "beta".
    const std::string channel = work.channel_choices.contains(work.addon) ? std::string(kDefaultChannel)
                                                                          : configured_channel_of(settings, id);
    std::unique_ptr<install::ContentSource> source = install::open_source(settings.source);
    std::optional<manifest::Release> loaded = TRY(source->load_channel(id, channel));
    // An empty load means the channel has no release for this add-on, which is an error rather
    // than a no-op.
    if (!loaded) return Error::msg("{} isn't published on the {} channel yet", id, channel);
    const manifest::Release& release = *loaded;
    // The release must name this add-on as both addon and package folder, since the folder below
    // is built from packageFolder.
    if (release.addon != id || release.packageFolder != id)
        return Error::msg("The {} release for {} doesn't match this add-on", channel, id);

    const install::TargetFolder resolved = TRY(resolve_folder(target.path / release.packageFolder));
    const std::filesystem::path& folder = resolved.folder;
    if (std::optional<manifest::InstallState> state = TRY(install::read_install_state(folder))) {
        const std::string installed = installed_channel(*state);
        // Going from a non-default channel back to the default needs confirmRollback: installed
        // "beta", requested kDefaultChannel and no confirmation stops here with nothing changed.
        if (installed != kDefaultChannel && channel == kDefaultChannel && !work.confirm_rollback)
            return Error::msg("{} is installed from the {} channel. Confirm the rollback to stable to continue", id,
                              installed);
        if (installed != channel) logger.info("Switching {} from the {} channel to {}", id, installed, channel);
    }
    std::optional<std::set<std::string>> requested;
    // Only when sets were passed is a requested selection built; the state is read again here just
    // to log what changes.
    if (work.sets) {
        requested.emplace(work.sets->begin(), work.sets->end());
        log_set_changes(TRY(install::read_install_state(folder)), *requested);
    }
    // Files this app didn't record block the install unless adoptExisting is set; adoption runs
    // before the state is read again below.
    if (TRY(install::has_unmanaged_content(folder))) {
        if (!work.adopt_existing)
            return Error("This folder already has Velko files that this app didn't install. Use Check and update to "
                         "take them over");
        if (std::optional<std::string> other = foreign_install(folder))
            logger.info("Taking over files installed by {}", *other);
        else
            logger.info("Taking over Velko files this app didn't install");
        TRY(install::adopt_install(release, folder, progress));
    }
    // Checked after adoption; it decides both how the update treats the folder and whether
    // unrecorded files are removed at the end.
    const bool foreign_marker = foreign_install(folder).has_value();

    install::InstallOutcome outcome;
    if (std::optional<manifest::InstallState> state = TRY(install::read_install_state(folder))) {
        logger.info("Existing install found, checking files");
        std::optional<manifest::Selection> selection;
        // An update keeps the recorded models and swaps in the requested sets; with no sets passed
        // the selection stays nullopt for update_install.
        if (requested) selection = manifest::Selection{state->selection.models, *requested};
        // The leftover removal below refuses unless every recorded file matches by its hash, so the
        // check it follows must look as closely, or a file changed at the same size blocks it for good.
        outcome = TRY(install::update_install(release, *source, folder, foreign_marker, selection, progress));
    } else {
        // A fresh install has no model choice and takes the requested sets, or none.
        const manifest::Selection selection{std::nullopt, requested.value_or(std::set<std::string>{})};
        outcome = TRY(install::install_release(release, *source, folder, selection, progress));
    }
    // The channel is only recorded once the content step succeeded.
    TRY(install::set_install_channel(folder, channel));
    uint64_t removed = outcome.removed;
    // Unrecorded files are removed only for a foreign-marked folder and added to the count: 3
    // removed by the update plus 2 here answers 5.
    if (foreign_marker) removed += TRY(install::remove_unrecorded_files(folder)).files;
    logger.info("{} {} is ready for {} on the {} channel: {} file(s) fetched, {} removed", id, release.version,
                sim_short_name(work.sim), channel, outcome.fetched, removed);

    // ordered_json keeps the keys in this order in the answer.
    nlohmann::ordered_json result;
    result["version"] = release.version;
    result["fetched"] = outcome.fetched;
    result["removed"] = removed;
    result["downloadedBytes"] = outcome.downloadBytes;
    return to_json_text(result);
}

} // namespace

Answer install_addon(Call& call)
{
    const std::string sim_key = TRY(call.args.text("sim"));
    std::string addon = TRY(call.args.text("addon"));
    const std::string button = TRY(call.args.text("button"));
    const bool adopt_existing = TRY(call.args.boolean("adoptExisting"));
    const bool confirm_rollback = TRY(call.args.boolean("confirmRollback"));
    std::optional<std::vector<std::string>> sets = TRY(call.args.optional_texts("sets"));
    std::shared_ptr<ProgressChannel> channel = TRY(call.args.channel("onProgress", call.channels));
    const Sim sim = TRY(command_sim(sim_key));
    log_click(button, addon, sim);
    InstallWork work{call.app, sim, std::move(addon), std::move(sets), adopt_existing, confirm_rollback, {},
                     std::move(channel)};
    // A snapshot, so choices made while the install runs don't change its channel.
    work.channel_choices = call.app.channel_choices.snapshot();

    Answer answer = install_body(work);
    if (answer) return answer;
    // A cancel is answered as a plain "Cancelled" error and logged at info, not as a failure.
    if (answer.error().root() == "Cancelled") {
        log::get(log::commands).info("Install cancelled");
        return Error("Cancelled");
    }
    return logged_failure("Install failed: ", std::move(answer));
}

} // namespace velko::app

/*
 * Normalises and checks the three developer channel names, then writes them into the settings file
 * and reloads that file into the launch state. developer_channels trims each name and clears an
 * app channel that equals the default. store_developer_channels validates the names, takes the
 * launch hold, rewrites the three keys under the settings file lock, and then replaces the held
 * content. The held content becomes either the reloaded settings or the reload error's message. A
 * failed validation, hold or write returns before the held content is replaced.
 */
#include "velko/app/dev_channels.hpp"

#include "velko/app/launch_overrides.hpp"
#include "velko/app/log_targets.hpp"
#include "velko/app/text.hpp"

namespace velko::app {

DeveloperChannels developer_channels(std::string_view base, std::string_view injector, std::string_view app)
{
    DeveloperChannels channels{std::string(trim_white_space(base)), std::string(trim_white_space(injector)),
                               std::string(trim_white_space(app))};
    // An app channel spelt exactly as the default is cleared, so from here on it is handled like
    // an empty one.
    if (channels.appChannel == kDefaultChannel) channels.appChannel.clear();
    return channels;
}

Status valid_channel_name(const DeveloperChannels& channels)
{
    for (const std::string* name : {&channels.baseChannel, &channels.injectorChannel, &channels.appChannel}) {
        // Empty names are skipped, so only a name that was actually given must keep to the allowed
        // characters.
        if (!name->empty() && !valid_channel(*name)) return Error("Channel names use only letters, numbers, - and _.");
    }
    return ok();
}

namespace {

// Sets or removes the three keys in the file as it stands, keeping everything else.
Result<std::optional<KeptSettings>> write_channels(SettingsApp app, const DeveloperChannels& channels)
{
    auto guard = TRY(app.file_lock.lock());
    const std::filesystem::path path = TRY(settings_path(app.env));
    const SettingsOnDisk old = TRY(read_settings_for_save(path));
    nlohmann::ordered_json object = old.object;
    set_or_remove_key(object, "baseChannel", channels.baseChannel);
    set_or_remove_key(object, "injectorChannel", channels.injectorChannel);
    set_or_remove_key(object, "appChannel", channels.appChannel);
    return replace_settings_file(path, old, object);
}

} // namespace

Status store_developer_channels(Launch& launch, SettingsApp app, const DeveloperChannels& channels)
{
    TRY(valid_channel_name(channels));
    Launch::Held held = launch.hold();
    // This returns early when the held content carries no settings, so nothing is written to the
    // file.
    TRY(held.settings());
    auto backup = TRY(write_channels(app, channels));
    if (backup)
        logger(kSettingsTarget)
            ->warn("Developer channels saved over a settings file {}; the old file was kept as {}", backup->old_file,
                   backup->path.native());
    auto reloaded = load_settings(app);
    // A reload failure doesn't fail the save, because the file is already written. The error's
    // text becomes the held content instead.
    held.replace(reloaded ? Launch::Content(std::move(*reloaded)) : Launch::Content(reloaded.error().message()));
    return ok();
}

} // namespace velko::app

#pragma once
// The developer dialog's three channels: their normal form, the name rule, and the save that
// sets or removes only the three channel keys of settings.json.

#include "velko/app/settings.hpp"

#include <string>
#include <string_view>

namespace velko::app {

struct DeveloperChannels {
    std::string baseChannel;     // empty removes the key
    std::string injectorChannel; // empty removes the key
    std::string appChannel;      // empty removes the key
    bool operator==(const DeveloperChannels&) const = default;
};

// Trimmed; an application channel of exactly "stable" becomes empty.
DeveloperChannels developer_channels(std::string_view base, std::string_view injector, std::string_view app);

// "Channel names use only letters, numbers, - and _." unless every name is empty or valid.
Status valid_channel_name(const DeveloperChannels& channels);

// Writes the three keys (every other member keeps its value and place) and reloads Launch from
// the file. Lock order: Launch, then the file lock.
Status store_developer_channels(Launch& launch, SettingsApp app, const DeveloperChannels& channels);

} // namespace velko::app

#pragma once
// Two questions about a package folder: does another installer own it, and how much room is left
// on the volume that holds it.

#include "velko/platform/volumes.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace velko::app {

// "the FlyByWire Installer" (with " (v{})" when its manifest names a version) when that
// installer's install.json marker is in the folder; none otherwise. Never fails.
std::optional<std::string> foreign_install(const std::filesystem::path& folder);
// The installer's name from the text of its manifest.json (none when it couldn't be read).
std::string foreign_installer_name(const std::optional<std::string>& manifest);

// The free bytes of the volume holding `path`, or the nearest existing folder above it; none
// when nothing can be measured. Never fails.
std::optional<uint64_t> available_space(const std::filesystem::path& path,
                                        const platform::VolumeTable& volumes);

} // namespace velko::app

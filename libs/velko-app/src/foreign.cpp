/*
 * Detects a folder installed by another installer and names that installer, and finds the free
 * space available for a target path. foreign_install treats a folder as foreign when it has an
 * install.json regular file. It adds the version from manifest.json's package_version when that
 * can be read. available_space climbs to the nearest existing ancestor and canonicalises it. It
 * then asks the volume table about the mount point whose path matches the most leading components.
 */
#include "velko/app/foreign.hpp"

#include "velko/install/folders.hpp"
#include "velko/platform/fs.hpp"
#include "velko/platform/links.hpp"

#include <nlohmann/json.hpp>

namespace velko::app {
namespace fs = std::filesystem;
namespace {

// Component by component, exactly as the names are on disk.
bool starts_with_components(const fs::path& path, const fs::path& prefix)
{
    auto p = path.begin();
    for (auto q = prefix.begin(); q != prefix.end(); ++q, ++p) {
        if (q->empty()) continue; // a trailing separator of the mount point
        if (p == path.end() || *p != *q) return false;
    }
    return true;
}

size_t component_count(const fs::path& path)
{
    size_t n = 0;
    for (const auto& part : path)
        if (!part.empty()) ++n;
    return n;
}

} // namespace

std::optional<std::string> foreign_install(const fs::path& folder)
{
    const Result<platform::FileMeta> marker = platform::metadata(folder / "install.json");
    // A missing marker, a failure to read it, or a marker that isn't a regular file all mean "not
    // foreign".
    if (!marker || marker->type != platform::EntryType::file) return std::nullopt;
    Result<std::string> manifest = platform::read_file(folder / "manifest.json");
    // A manifest that can't be read still counts as a foreign install; only the version is left
    // out of the name.
    return foreign_installer_name(manifest ? std::optional<std::string>(std::move(*manifest)) : std::nullopt);
}

std::string foreign_installer_name(const std::optional<std::string>& manifest)
{
    std::string name = "the FlyByWire Installer";
    if (!manifest) return name;
    // Parsing with exceptions off gives a discarded value for bad JSON, which isn't an object, so
    // a malformed manifest yields the plain name.
    const nlohmann::json doc = nlohmann::json::parse(*manifest, nullptr, false);
    if (!doc.is_object()) return name;
    const auto version = doc.find("package_version");
    if (version == doc.end() || !version->is_string()) return name;
    return name + " (v" + version->get<std::string>() + ")";
}

std::optional<uint64_t> available_space(const fs::path& path, const platform::VolumeTable& volumes)
{
    fs::path existing = path;
    // Walk up until metadata succeeds. For example, /mnt/data/new/sub with only /mnt/data present
    // stops at /mnt/data. A root that doesn't exist, or a relative path with no existing part,
    // ends at an empty relative path and gives nullopt.
    while (!platform::metadata(existing)) {
        if (!existing.has_relative_path() || existing.parent_path() == existing) return std::nullopt;
        existing = existing.parent_path();
    }
    const Result<fs::path> canonical = platform::canonical_path(existing);
    if (!canonical) return std::nullopt;
    const fs::path shown(install::display_path(*canonical));

    std::optional<fs::path> best;
    size_t best_len = 0;
    for (const fs::path& mount : volumes.mount_points()) {
        if (!starts_with_components(shown, mount)) continue;
        // The longest matching mount wins. For /mnt/data/x, the mount / counts 1 component and
        // /mnt/data counts 3, so /mnt/data is chosen.
        const size_t len = component_count(mount);
        // ">=": of two mounts at one place, the later one is what is visible there.
        if (!best || len >= best_len) {
            best = mount;
            best_len = len;
        }
    }
    if (!best) return std::nullopt;
    return volumes.available_bytes(*best);
}

} // namespace velko::app

#include "velko/app/links.hpp"

#include "velko/install/adopt.hpp"
#include "velko/install/state_file.hpp"
#include "velko/platform/fs.hpp"
#include "velko/platform/links.hpp"

namespace velko::app {
namespace fs = std::filesystem;
using install::display_path;

std::optional<Sim> other_sim(Sim sim)
{
    switch (sim) {
    case Sim::msfs2024: return Sim::msfs2020;
    case Sim::msfs2020: return Sim::msfs2024;
    case Sim::xplane12: return std::nullopt;
    }
    return std::nullopt;
}

Result<fs::path> read_link_target(const fs::path& path)
{
    fs::path target = TRY(platform::read_link(path).context("Reading {}", display_path(path)));
    if (target.is_relative() && path.has_parent_path()) return path.parent_path() / target;
    return target;
}

Result<TargetFolder> resolve_folder(const fs::path& path)
{
    TargetFolder found = TRY(install::check_install_folder(path));
    if (found.exists) {
        found.folder = TRY(platform::canonical_path(found.folder).context("Resolving {}", platform::display(path)));
    }
    return found;
}

std::string_view connection_status_word(ConnectionStatus status)
{
    switch (status) {
    case ConnectionStatus::selected: return "selected";
    case ConnectionStatus::error: return "error";
    case ConnectionStatus::linked: return "linked";
    case ConnectionStatus::notLinked: return "notLinked";
    case ConnectionStatus::ownCopy: return "ownCopy";
    case ConnectionStatus::broken: return "broken";
    case ConnectionStatus::elsewhere: return "elsewhere";
    }
    return {};
}

bool has_install_state(const fs::path& folder)
{
    const Result<platform::FileMeta> state = platform::metadata(folder / install::kStateFileName);
    if (state && state->type == platform::EntryType::file) return true;
    const Result<bool> unmanaged = install::has_unmanaged_content(folder);
    return unmanaged && *unmanaged;
}

Status remove_link(const fs::path& path)
{
    const Result<platform::FileMeta> meta = platform::link_metadata(path);
    if (!meta || meta->type != platform::EntryType::link) return Error::msg("{} is not a link", display_path(path));
    // Folder links are symbolic links here, so one unlink removes either kind, and never a folder.
    return platform::remove_file(path).context("Removing link {}", display_path(path));
}

namespace {

nlohmann::ordered_json optional_text(const std::optional<std::string>& text)
{
    return text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json(nullptr);
}

} // namespace

nlohmann::ordered_json to_json(const CrossSim& cross)
{
    return {{"other", cross.other}, {"linked", cross.linked}, {"target", cross.target}};
}

nlohmann::ordered_json to_json(const LocationAddon& addon)
{
    return {{"name", addon.name},           {"packagePath", optional_text(addon.packagePath)},
            {"exists", addon.exists},       {"isLink", addon.isLink},
            {"edition", optional_text(addon.edition)}, {"error", optional_text(addon.error)}};
}

nlohmann::ordered_json to_json(const LocationChoice& choice)
{
    nlohmann::ordered_json addons = nlohmann::ordered_json::array();
    for (const LocationAddon& addon : choice.addons) addons.push_back(to_json(addon));
    return {{"community", choice.community}, {"addons", std::move(addons)}};
}

} // namespace velko::app

/*
 * Decides whether an address lies on the program's own origin, and where the web view keeps its
 * data and cache.
 */
#include "velko/host/config.hpp"

namespace velko::host {

bool is_own_origin(std::string_view uri)
{
    if (!uri.starts_with(OWN_ORIGIN)) return false;
    const std::string_view rest = uri.substr(OWN_ORIGIN.size());
    return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

std::optional<WebDataFolders> web_data_folders(const std::filesystem::path& user_data,
                                               const std::filesystem::path& user_cache)
{
    // Relative bases are refused, so the folders never depend on the working directory.
    if (!user_data.is_absolute() || !user_cache.is_absolute()) return std::nullopt;
    return WebDataFolders{user_data / IDENTIFIER, user_cache / IDENTIFIER};
}

} // namespace velko::host

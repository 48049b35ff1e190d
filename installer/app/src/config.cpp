#include "velko/host/config.hpp"

namespace velko::host {

std::optional<WebDataFolders> web_data_folders(const std::filesystem::path& user_data,
                                               const std::filesystem::path& user_cache)
{
    if (!user_data.is_absolute() || !user_cache.is_absolute()) return std::nullopt;
    return WebDataFolders{user_data / IDENTIFIER, user_cache / IDENTIFIER};
}

} // namespace velko::host

#pragma once
// The program's fixed configuration: identity, the one window and the front end's content policy.

#include <filesystem>
#include <optional>
#include <string_view>

namespace velko::host {

inline constexpr std::string_view PRODUCT_NAME = "Velko Installer";
inline constexpr std::string_view IDENTIFIER = "com.velko.installer";
inline constexpr std::string_view VERSION = "1.0.1";
inline constexpr std::string_view DESCRIPTION = "Velko Installer desktop app";
inline constexpr std::string_view PACKAGE_NAME = "velko-installer";

// The program's own origin: the front end is served from here and nothing else may load.
inline constexpr std::string_view SCHEME = "velko";
inline constexpr std::string_view OWN_ORIGIN = "velko://localhost";
inline constexpr std::string_view START_URL = "velko://localhost/index.html";

// True when `uri` lies on the program's own origin: no other host, port or user part.
bool is_own_origin(std::string_view uri);

struct WindowConfig {
    std::string_view label = "main";
    std::string_view title = PRODUCT_NAME;
    int width = 1100; // inner size, logical pixels
    int height = 860;
    int min_width = 900;
    int min_height = 600;
    bool visible = false; // shown by show_window, or by the start-up fallback after 10 s
    bool center = true;
    bool zoom_hotkeys = false;
};
inline constexpr WindowConfig MAIN_WINDOW{};

// Release content policy; the serving side adds the scripts' hashes to script-src.
inline constexpr std::string_view RELEASE_POLICY =
    "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; font-src 'self' data:; "
    "connect-src 'self' ipc: http://ipc.localhost";
inline constexpr std::string_view DEV_POLICY =
    "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; font-src 'self' data:; "
    "connect-src 'self' ipc: http://ipc.localhost ws://localhost:1420";

// The web view's data (its local storage keeps the theme) and cache folders, named after the
// identifier under the user's data and cache folders. Nothing when a folder is not absolute.
struct WebDataFolders {
    std::filesystem::path data;
    std::filesystem::path cache;
};
std::optional<WebDataFolders> web_data_folders(const std::filesystem::path& user_data,
                                               const std::filesystem::path& user_cache);

} // namespace velko::host

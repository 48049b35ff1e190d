#pragma once
// Finding the simulators installed on this machine and the folders their add-on packages go into.
// Nothing is cached and nothing fails: whatever can't be read simply yields fewer results.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velko::install {

enum class Sim { msfs2024, msfs2020, xplane12 };
enum class Edition { store, steam, standalone };

inline constexpr Sim kAllSims[] = {Sim::msfs2024, Sim::msfs2020, Sim::xplane12};

std::string_view sim_key(Sim sim);        // "msfs2024"
std::string_view sim_short_name(Sim sim); // "MSFS 2024"
std::string_view sim_name(Sim sim);       // "Microsoft Flight Simulator 2024"
std::optional<Sim> sim_from_key(std::string_view key);

std::string_view edition_key(Edition edition);  // "store"
std::string_view edition_name(Edition edition); // "Store"

// The user's local and roaming application-data folders (LOCALAPPDATA, APPDATA).
struct EnvFolders {
    std::optional<std::filesystem::path> local_app_data;
    std::optional<std::filesystem::path> app_data;
};

// Looks up one environment variable: its value, or nothing when it isn't set.
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;

// Reads the two folders through `env` at each call; a variable that is unset or empty is absent.
EnvFolders env_folders(const EnvLookup& env);

struct SimInstall {
    std::filesystem::path community;   // where packages go
    std::optional<std::string> client; // X-Plane only: "LiveTraffic" or "xPilot"
    bool communityExists = false;
    Sim sim = Sim::msfs2024;
    Edition edition = Edition::store;
};

// An X-Plane traffic client whose model folder takes the place of the Community folder.
struct Xpmp2Client {
    std::string_view name;
    std::string_view model_folder; // relative to the X-Plane root
};
inline constexpr Xpmp2Client kXpmp2Clients[] = {
    {"LiveTraffic", "Resources/plugins/LiveTraffic/Resources/CSL"},
    {"xPilot", "Resources/plugins/xPilot/Resources/CSL"},
};

std::vector<SimInstall> find_sim_installs(Sim sim, const EnvFolders& env);

// The pieces of discovery, exposed for the callers that need one of them alone.
std::filesystem::path user_cfg_path(const std::filesystem::path& local_app_data,
                                    std::string_view store_package);
std::optional<SimInstall> read_installed_packages_path(Sim sim, Edition edition,
                                                       const std::filesystem::path& file);
std::optional<SimInstall> probe_xpmp2_client(const std::filesystem::path& root, Edition edition,
                                             const Xpmp2Client& client);
// Whether `paths` holds `path`, compared as Windows compares paths: '/' and '\' alike, doubled
// and trailing separators and "." parts ignored, the drive letter in any case, folder names not.
bool contains_same_path(const std::vector<std::filesystem::path>& paths,
                        const std::filesystem::path& path);

} // namespace velko::install

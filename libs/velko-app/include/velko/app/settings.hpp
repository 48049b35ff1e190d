#pragma once
// settings.json: the stored settings, how the file is read (blank values mean the default) and
// written, the lock around every access to it, and the Launch state that holds what start-up read.

#include "velko/app/environment.hpp"
#include "velko/base/error.hpp"
#include "velko/base/json_reader.hpp"
#include "velko/base/lock.hpp"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace velko::app {

inline constexpr std::string_view kDefaultChannel = "stable";

struct Settings {
    std::string source;
    std::string baseChannel;
    std::string injectorChannel;
    std::string appChannel;
    // When set, every simulator's install target instead of its Community folder.
    std::optional<std::filesystem::path> library;
    // The Community folder chosen per simulator key; unknown keys are carried along.
    std::map<std::string, std::filesystem::path> community;

    bool operator==(const Settings&) const = default;
};

// The defaults: the default source, "stable" for every channel, no library, no folders.
Settings default_settings(std::string_view default_source);

// Reads settings by the file's rules from the strict reader (object, or array of at most six
// values); null or blank texts become `default_source` / "stable" / no library. A parse failure
// carries the reader's own message with its place (what the front end's argument errors show).
bool deserialize_settings(json::Reader& reader, Settings& out, std::string_view default_source);
Result<Settings> parse_settings(std::string_view text, std::string_view default_source);

// The front end's form: six keys in field order, the default source, "stable" channels and a
// missing library as empty texts. A folder that isn't valid UTF-8 fails with
// "path contains invalid UTF-8 characters".
Result<nlohmann::ordered_json> settings_for_front_end(const Settings& settings, std::string_view default_source);

// The process-wide lock around every read and write of settings.json. A holder's panic poisons
// it; from then on every load and save fails with "Settings lock failed".
class SettingsFileLock {
public:
    Result<PoisonableMutex::Guard> lock();

private:
    PoisonableMutex mutex_;
};

// The application as the settings file sees it.
struct SettingsApp {
    const AppEnvironment& env;
    SettingsFileLock& file_lock;
};

// The config folder joined with "settings.json"; "no app config folder" over the folder's error.
Result<std::filesystem::path> settings_path(const AppEnvironment& env);

// Reads settings.json, creating it with the defaults when it is missing. Takes the file lock
// itself; the caller must not hold it. A file that isn't valid settings fails with the
// "Unable to load settings from file: ..." sentence and is left untouched.
Result<Settings> load_settings(SettingsApp app);

// The copy of the old settings file a save kept, for the save's log line: its path, and what the
// old file was ("that could not be read", or "in the array form").
struct KeptSettings {
    std::filesystem::path path;
    std::string_view old_file;
    bool operator==(const KeptSettings&) const = default;
};

// Rewrites the file: the four source/channel keys carried over from the old file when they hold
// non-blank text, then "library" when set, then "community". The caller holds the file lock.
// When the old file exists but is not a JSON object it is kept as settings.json.bak first
// (replacing an older one), and the answer says so. An old file that exists but can't be read now
// fails with "Couldn't read {}", so that its members are not replaced unseen.
Result<std::optional<KeptSettings>> write_settings_file(const Settings& settings, const std::filesystem::path& path);

// A non-empty value sets the key (in place, or appended); an empty value removes it, the last
// member taking the removed member's place.
void set_or_remove_key(nlohmann::ordered_json& object, std::string_view key, std::string_view value);

// settings.json as it stands before a save replaces it.
struct SettingsOnDisk {
    // The file's members; rebuilt in field order from the array form; empty when missing or unreadable.
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    std::optional<std::string> kept; // the bytes of a file that exists but isn't a JSON object
    bool array_form = false;         // `kept` is the array form that `object` was rebuilt from
};

// A missing file gives an empty object; a file that exists but can't be read now fails with
// "Couldn't read {}" (the path), so that a save never replaces members it could not see.
Result<SettingsOnDisk> read_settings_for_save(const std::filesystem::path& path);

// Replaces the file with `object`, keeping an old file that wasn't an object as "<path>.bak" first
// (replacing an older backup), and answering that copy for the save's log line.
Result<std::optional<KeptSettings>> replace_settings_file(const std::filesystem::path& path,
                                                          const SettingsOnDisk& old,
                                                          const nlohmann::ordered_json& object);

// Writes the object pretty-printed to the sibling "<name>.json.tmp", flushes it to disk and
// renames it over `path`; the parent folders are created first. Failures are the system's text.
Status write_json_atomic(const std::filesystem::path& path, const nlohmann::ordered_json& object);

// Managed state: the settings read at start-up (replaced after each save) or the text of the
// error that prevented reading them. Still used after a holder panicked.
class Launch {
public:
    using Content = std::variant<Settings, std::string>;

    // Holds the state locked, for a save's whole read-check-write-update.
    class Held {
    public:
        // The stored settings, or the stored load error as a one-line error.
        Result<Settings> settings() const;
        void replace(Content content) { *content_ = std::move(content); }

    private:
        friend class Launch;
        Held(std::mutex& mutex, Content& content) : lock_(mutex), content_(&content) {}
        std::unique_lock<std::mutex> lock_;
        Content* content_;
    };

    // The answer of load_settings: the settings, or its error's text.
    explicit Launch(const Result<Settings>& loaded);
    Launch(const Launch&) = delete;
    Launch& operator=(const Launch&) = delete;

    Held hold() { return Held(mutex_, content_); }

private:
    std::mutex mutex_;
    Content content_;
};

// A copy of the stored settings, or the stored error text.
Result<Settings> current_settings(Launch& launch);

} // namespace velko::app

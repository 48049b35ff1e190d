/*
 * Reads, defaults and writes the settings file, and holds the settings loaded at launch. Loading
 * parses an object of optional members, fills blank ones with defaults, and writes a default file
 * when none exists. Saving writes only the library and Community choices from memory and carries
 * the source and channel members over from the file as it stands. A file that is unreadable or in
 * the array form is first kept as a .bak copy.
 */
#include "velko/app/settings.hpp"

#include "velko/app/text.hpp"
#include "velko/base/text.hpp"
#include "velko/platform/fs.hpp"

#include <array>
#include <system_error>

namespace velko::app {

namespace fs = std::filesystem;
using json::Reader;
using json::Record;
using nlohmann::ordered_json;

namespace {

constexpr std::string_view kSettingsFile = "settings.json";
// These members are copied from the file on disk into each save, so a save never writes them from
// the in-memory settings.
constexpr std::array<std::string_view, 4> kCarriedKeys = {"source", "baseChannel", "injectorChannel", "appChannel"};
// The members in field order, as the array form of the file gives their values.
constexpr std::array<std::string_view, 6> kFieldKeys = {"source",     "baseChannel", "injectorChannel",
                                                        "appChannel", "library",     "community"};

// The file's values before blanks are replaced by defaults.
struct StoredSettings {
    std::optional<std::string> source;
    std::optional<std::string> baseChannel;
    std::optional<std::string> injectorChannel;
    std::optional<std::string> appChannel;
    std::optional<std::string> library;
    std::map<std::string, fs::path> community;
};

// The map is cleared first so it holds only this member's entries; a key repeated inside the
// member keeps its last folder.
bool community_map(Reader& r, StoredSettings& out)
{
    out.community.clear();
    return r.read_map([&](Reader& rr, std::string key) {
        std::string folder;
        if (!rr.read_string(folder)) return false;
        out.community.insert_or_assign(std::move(key), fs::path(std::move(folder)));
        return true;
    });
}

bool read_stored(Reader& r, StoredSettings& out)
{
    static constexpr Record<StoredSettings, 6> table{
        "Settings",
        {{{"source", false, json::optional_string_field<&StoredSettings::source>},
          {"baseChannel", false, json::optional_string_field<&StoredSettings::baseChannel>},
          {"injectorChannel", false, json::optional_string_field<&StoredSettings::injectorChannel>},
          {"appChannel", false, json::optional_string_field<&StoredSettings::appChannel>},
          {"library", false, json::optional_string_field<&StoredSettings::library>},
          {"community", false, community_map}}}};
    return r.read_record(out, table);
}

// Absent or whitespace-only text falls back: " beta " gives "beta", while "  " gives fallback.
std::string text_or(const std::optional<std::string>& stored, std::string_view fallback)
{
    if (stored) {
        std::string_view trimmed = trim_white_space(*stored);
        if (!trimmed.empty()) return std::string(trimmed);
    }
    return std::string(fallback);
}

Settings with_defaults(StoredSettings stored, std::string_view default_source)
{
    Settings s;
    s.source = text_or(stored.source, default_source);
    s.baseChannel = text_or(stored.baseChannel, kDefaultChannel);
    s.injectorChannel = text_or(stored.injectorChannel, kDefaultChannel);
    s.appChannel = text_or(stored.appChannel, kDefaultChannel);
    // A blank library means no library folder rather than an empty path.
    std::string library = text_or(stored.library, "");
    if (!library.empty()) s.library = fs::path(std::move(library));
    s.community = std::move(stored.community);
    return s;
}

Result<std::string> path_text(const fs::path& path)
{
    if (!is_valid_utf8(path.native())) return Error("path contains invalid UTF-8 characters");
    return path.native();
}

// The chosen folders in key order.
Result<ordered_json> community_json(const std::map<std::string, fs::path>& community)
{
    ordered_json out = ordered_json::object();
    for (const auto& [key, folder] : community) out[key] = TRY(path_text(folder));
    return out;
}

std::optional<ordered_json> json_from_text(std::string_view text)
{
    Reader reader(text);
    ordered_json value;
    // finish rejects text after the value, so "{} x" doesn't parse here.
    if (!reader.read_value(value) || !reader.finish()) return std::nullopt;
    return value;
}

// The array form names its members by position; a save writes them under their keys.
std::optional<ordered_json> object_from_array(const ordered_json& values)
{
    // An array with more values than there are fields is rejected; fewer values fill the first
    // fields in order, so ["s","b"] becomes {"source":"s","baseChannel":"b"}.
    if (!values.is_array() || values.size() > kFieldKeys.size()) return std::nullopt;
    ordered_json object = ordered_json::object();
    for (size_t i = 0; i < values.size(); ++i) object[std::string(kFieldKeys[i])] = values[i];
    return object;
}

// Writes path plus ".bak" through a ".bak.tmp" temporary, replacing any earlier backup.
Result<fs::path> keep_old_copy(const fs::path& path, std::string_view bytes)
{
    fs::path backup = path;
    backup += ".bak";
    fs::path temp = path;
    temp += ".bak.tmp";
    TRY(platform::replace_file(backup, temp, bytes));
    return backup;
}

} // namespace

Settings default_settings(std::string_view default_source)
{
    return Settings{std::string(default_source), std::string(kDefaultChannel), std::string(kDefaultChannel),
                    std::string(kDefaultChannel), std::nullopt, {}};
}

bool deserialize_settings(Reader& reader, Settings& out, std::string_view default_source)
{
    StoredSettings stored;
    if (!read_stored(reader, stored)) return false;
    out = with_defaults(std::move(stored), default_source);
    return true;
}

Result<Settings> parse_settings(std::string_view text, std::string_view default_source)
{
    Reader reader(text);
    Settings settings;
    // Trailing text after the record also fails, returning the reader's error.
    if (!deserialize_settings(reader, settings, default_source) || !reader.finish()) return reader.error();
    return settings;
}

// Values equal to their default are sent as empty text, which a later load turns back into the
// default. Paths that aren't valid UTF-8 fail the whole result.
Result<ordered_json> settings_for_front_end(const Settings& settings, std::string_view default_source)
{
    auto blank_if = [](const std::string& value, std::string_view fallback) {
        return value == fallback ? std::string() : value;
    };
    ordered_json out = ordered_json::object();
    out["source"] = blank_if(settings.source, default_source);
    out["baseChannel"] = blank_if(settings.baseChannel, kDefaultChannel);
    out["injectorChannel"] = blank_if(settings.injectorChannel, kDefaultChannel);
    out["appChannel"] = blank_if(settings.appChannel, kDefaultChannel);
    out["library"] = settings.library ? TRY(path_text(*settings.library)) : std::string();
    out["community"] = TRY(community_json(settings.community));
    return out;
}

Result<PoisonableMutex::Guard> SettingsFileLock::lock()
{
    auto guard = mutex_.lock();
    if (!guard) return Error("Settings lock failed");
    return std::move(*guard);
}

Result<fs::path> settings_path(const AppEnvironment& env)
{
    fs::path folder = TRY(env.config_folder().context("no app config folder"));
    return folder / kSettingsFile;
}

// The file lock is held through the read and any default write. A missing file is answered by
// writing and returning the defaults. Any other read failure is an error, and a parse failure
// gives a message naming the file instead of the parser's detail.
Result<Settings> load_settings(SettingsApp app)
{
    auto guard = TRY(app.file_lock.lock());
    const fs::path path = TRY(settings_path(app.env));
    auto bytes = platform::read_file(path);
    if (!bytes) {
        if (!bytes.error().is_not_found())
            return std::move(bytes.error()).context("Couldn't read {}", path.native());
        Settings defaults = default_settings(app.env.default_source);
        TRY(write_settings_file(defaults, path));
        return defaults;
    }
    auto parsed = parse_settings(*bytes, app.env.default_source);
    if (!parsed)
        return Error::msg("Unable to load settings from file: Couldn't parse {}\nCorrect the error or delete the "
                          "settings file and relaunch the Velko Installer.\nYour installed content is not affected.",
                          path.native());
    return std::move(*parsed);
}

Result<std::optional<KeptSettings>> write_settings_file(const Settings& settings, const fs::path& path)
{
    // Carried members that are missing, not text or blank are left out of the written file, as is
    // every member not in kCarriedKeys. library is written only when set, so an automatic library
    // leaves no key.
    const SettingsOnDisk old = TRY(read_settings_for_save(path));
    ordered_json object = ordered_json::object();
    for (std::string_view key : kCarriedKeys) {
        auto found = old.object.find(key);
        if (found == old.object.end() || !found->is_string()) continue;
        if (trim_white_space(found->get_ref<const std::string&>()).empty()) continue;
        object[std::string(key)] = *found;
    }
    if (settings.library) object["library"] = TRY(path_text(*settings.library));
    object["community"] = TRY(community_json(settings.community));
    return replace_settings_file(path, old, object);
}

Result<SettingsOnDisk> read_settings_for_save(const fs::path& path)
{
    auto bytes = platform::read_file(path);
    if (!bytes) {
        // No file gives empty old contents and no backup.
        if (bytes.error().is_not_found()) return SettingsOnDisk{};
        return std::move(bytes.error()).context("Couldn't read {}", path.native());
    }
    SettingsOnDisk old;
    std::optional<ordered_json> value = json_from_text(*bytes);
    if (value && value->is_object()) {
        old.object = std::move(*value);
        return old;
    }
    // Either way the file's form changes with the save, so the old one is kept as it was.
    old.kept = std::move(*bytes);
    // A parsed non-object that fits the array form is rebuilt by position. Anything else leaves
    // the object empty, so only the save's own members are written.
    if (std::optional<ordered_json> rebuilt = value ? object_from_array(*value) : std::nullopt) {
        old.object = std::move(*rebuilt);
        old.array_form = true;
    }
    return old;
}

Result<std::optional<KeptSettings>> replace_settings_file(const fs::path& path, const SettingsOnDisk& old,
                                                          const ordered_json& object)
{
    std::optional<KeptSettings> backup;
    // The backup is written before the new file, so if keeping it fails the old file stays
    // untouched.
    if (old.kept)
        backup = KeptSettings{TRY(keep_old_copy(path, *old.kept)),
                              old.array_form ? "in the array form" : "that could not be read"};
    TRY(write_json_atomic(path, object));
    return backup;
}

void set_or_remove_key(ordered_json& object, std::string_view key, std::string_view value)
{
    if (!value.empty()) {
        object[std::string(key)] = std::string(value);
        return;
    }
    auto found = object.find(key);
    if (found == object.end()) return;
    // The last member moves into the removed member's place; the others keep theirs.
    ordered_json rebuilt = ordered_json::object();
    // Removing a from {a,b,c} gives {c,b}; removing c gives {a,b}, because the loop stops at the
    // last member and drops it.
    const auto last = std::prev(object.end());
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (it == last) break;
        if (it == found) rebuilt[last.key()] = std::move(last.value());
        else rebuilt[it.key()] = std::move(it.value());
    }
    object = std::move(rebuilt);
}

Status write_json_atomic(const fs::path& path, const ordered_json& object)
{
    std::error_code ec;
    // Missing parent folders are created first; the text is written with two-space indentation.
    fs::create_directories(path.parent_path(), ec);
    if (ec) return Error::os(ec);
    const std::string text = object.dump(2, ' ', false, ordered_json::error_handler_t::replace);
    fs::path temp = path;
    // replace_extension swaps ".json", so "settings.json" gets the temporary "settings.json.tmp".
    temp.replace_extension("json.tmp");
    return platform::replace_file(path, temp, text);
}


// A failed load is kept as its message, so Held::settings can return that error until the content
// is replaced.
Launch::Launch(const Result<Settings>& loaded)
    : content_(loaded ? Content(*loaded) : Content(loaded.error().message()))
{
}

Result<Settings> Launch::Held::settings() const
{
    // Fails with the launch error when no settings were loaded; otherwise returns a copy of the
    // held settings.
    if (const auto* error = std::get_if<std::string>(content_)) return Error(*error);
    return std::get<Settings>(*content_);
}

Result<Settings> current_settings(Launch& launch) { return launch.hold().settings(); }

} // namespace velko::app

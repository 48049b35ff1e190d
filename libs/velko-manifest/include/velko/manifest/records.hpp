#pragma once
// The content model: what a content source publishes (releases, units, blobs, files, channel
// pointers) and what the program records in a package folder (install state, selection).

#include "velko/base/error.hpp"
#include "velko/base/json_reader.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace velko::manifest {

// Record fields keep the names they have in the documents.

enum class UnitKind { common, base, livery, unsorted };

struct LiveryMeta {
    std::optional<std::string> title;
    std::optional<std::string> airline;
    std::optional<std::string> icaoAirline;
    std::optional<std::string> variation;
    bool operator==(const LiveryMeta&) const = default;
};

struct Blob {
    std::string key;
    uint64_t size = 0;
    bool operator==(const Blob&) const = default;
};

struct FileEntry {
    std::string path;
    uint64_t size = 0;
    std::string sha256;
    bool operator==(const FileEntry&) const = default;
};

struct Unit {
    std::string id;
    UnitKind kind = UnitKind::common;
    std::optional<std::string> model;
    std::optional<LiveryMeta> meta;
    std::optional<std::string> set;
    std::string contentHash;
    Blob blob;
    std::vector<FileEntry> files;
};

struct Release {
    uint32_t schema = 0;
    std::string addon;
    std::string version;
    std::string packageFolder;
    std::vector<std::string> sims;
    nlohmann::ordered_json packageManifest;
    std::vector<Unit> units;
};

struct ChannelPointer {
    std::string release;
};

struct Selection {
    std::optional<std::set<std::string>> models;
    std::set<std::string> sets;
    bool operator==(const Selection&) const = default;
};

struct InstalledUnit {
    std::string contentHash;
    std::vector<FileEntry> files;
    bool operator==(const InstalledUnit&) const = default;
};

struct InstallState {
    uint32_t schema = 1;
    std::string addon;
    std::string version;
    Selection selection;
    std::map<std::string, InstalledUnit> units;
    std::optional<std::string> channel;
    bool operator==(const InstallState&) const = default;
};

std::string_view unit_kind_name(UnitKind kind);

// Readers of one record at the reader's position.
bool deserialize_release(json::Reader& r, Release& out);
bool deserialize_unit(json::Reader& r, Unit& out);
bool deserialize_blob(json::Reader& r, Blob& out);
bool deserialize_file_entry(json::Reader& r, FileEntry& out);
bool deserialize_livery_meta(json::Reader& r, LiveryMeta& out);
bool deserialize_channel_pointer(json::Reader& r, ChannelPointer& out);
bool deserialize_install_state(json::Reader& r, InstallState& out);
bool deserialize_installed_unit(json::Reader& r, InstalledUnit& out);
bool deserialize_selection(json::Reader& r, Selection& out);

// Whole documents: one record and nothing after it but whitespace.
Result<Release> read_release(std::string_view text);
Result<ChannelPointer> read_channel_pointer(std::string_view text);
Result<InstallState> read_install_state(std::string_view text);

nlohmann::ordered_json serialize_file_entry(const FileEntry& entry);
nlohmann::ordered_json serialize_selection(const Selection& selection);
nlohmann::ordered_json serialize_installed_unit(const InstalledUnit& unit);
nlohmann::ordered_json serialize_install_state(const InstallState& state);

// Pretty-printed with a two-space indent, as the program writes its JSON files; integers as they
// are and every other number in the shortest text that reads back as the same double.
std::string to_pretty_text(const nlohmann::ordered_json& value);

// The install state's file text: the same text as to_pretty_text(serialize_install_state(state)),
// written without building a tree first (a state can record tens of thousands of files).
std::string install_state_text(const InstallState& state);

} // namespace velko::manifest

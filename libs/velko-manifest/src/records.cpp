/*
 * Reads and writes the manifest records as JSON. Each deserialize_ function describes its record
 * as a static table of field name, a flag that is true for required fields and false for optional
 * ones, and a reader for the value. It hands that table to Reader::read_record, and nested records
 * and lists go through small adapters that call the nested reader. The read_ functions wrap one
 * such record as a whole document. Writing has two routes that must give the same text: serialize_
 * builds ordered nlohmann trees that to_pretty_text prints through PrettyWriter, while
 * install_state_text streams the state into the same writer.
 */
#include "velko/manifest/records.hpp"

#include "velko/base/json_writer.hpp"

#include <array>

namespace velko::manifest {

using json::Field;
using json::Reader;
using json::Record;

namespace {

// The order matches UnitKind's enumerators, so a position read from a document casts straight to
// the enum and unit_kind_name indexes back by the enumerator's value.
constexpr std::array<std::string_view, 4> kUnitKindNames = {"common", "base", "livery", "unsorted"};

template <typename T>
bool optional_record(Reader& r, std::optional<T>& out, bool (*read)(Reader&, T&))
{
    // Wraps a plain reader function in the callable that read_optional takes.
    return r.read_optional(out, [read](Reader& rr, T& value) { return read(rr, value); });
}

template <typename T>
bool record_list(Reader& r, std::vector<T>& out, bool (*read)(Reader&, T&))
{
    // Each element is appended before it is read, so when a read fails the list ends with the
    // element that failed.
    return r.read_seq([&](Reader& rr) { return read(rr, out.emplace_back()); });
}

bool string_list(Reader& r, std::vector<std::string>& out)
{
    return r.read_seq([&](Reader& rr) { return rr.read_string(out.emplace_back()); });
}

bool string_set(Reader& r, std::set<std::string>& out)
{
    // Repeated strings collapse into one entry without an error.
    return r.read_seq([&](Reader& rr) {
        std::string s;
        if (!rr.read_string(s)) return false;
        out.insert(std::move(s));
        return true;
    });
}

bool unit_kind(Reader& r, UnitKind& out)
{
    size_t index = 0;
    // The index is the name's position in kUnitKindNames; a name outside the four fails.
    if (!r.read_enum(kUnitKindNames, index)) return false;
    out = static_cast<UnitKind>(index);
    return true;
}

} // namespace

// Indexes by the enumerator's value: UnitKind::livery gives "livery".
std::string_view unit_kind_name(UnitKind kind) { return kUnitKindNames[static_cast<size_t>(kind)]; }

bool deserialize_livery_meta(Reader& r, LiveryMeta& out)
{
    // All four fields are optional.
    static constexpr Record<LiveryMeta, 4> table{
        "LiveryMeta",
        {{{"title", false, json::optional_string_field<&LiveryMeta::title>},
          {"airline", false, json::optional_string_field<&LiveryMeta::airline>},
          {"icaoAirline", false, json::optional_string_field<&LiveryMeta::icaoAirline>},
          {"variation", false, json::optional_string_field<&LiveryMeta::variation>}}}};
    return r.read_record(out, table);
}

bool deserialize_blob(Reader& r, Blob& out)
{
    static constexpr Record<Blob, 2> table{
        "Blob", {{{"key", true, json::string_field<&Blob::key>}, {"size", true, json::u64_field<&Blob::size>}}}};
    return r.read_record(out, table);
}

bool deserialize_file_entry(Reader& r, FileEntry& out)
{
    static constexpr Record<FileEntry, 3> table{"FileEntry",
                                                {{{"path", true, json::string_field<&FileEntry::path>},
                                                  {"size", true, json::u64_field<&FileEntry::size>},
                                                  {"sha256", true, json::string_field<&FileEntry::sha256>}}}};
    return r.read_record(out, table);
}

bool deserialize_unit(Reader& r, Unit& out)
{
    // Of the eight fields, model, meta and set may be absent; the rest are required.
    static constexpr Record<Unit, 8> table{
        "Unit",
        {{{"id", true, json::string_field<&Unit::id>},
          {"kind", true, [](Reader& rr, Unit& u) { return unit_kind(rr, u.kind); }},
          {"model", false, json::optional_string_field<&Unit::model>},
          {"meta", false, [](Reader& rr, Unit& u) { return optional_record(rr, u.meta, deserialize_livery_meta); }},
          {"set", false, json::optional_string_field<&Unit::set>},
          {"contentHash", true, json::string_field<&Unit::contentHash>},
          {"blob", true, [](Reader& rr, Unit& u) { return deserialize_blob(rr, u.blob); }},
          {"files", true, [](Reader& rr, Unit& u) { return record_list(rr, u.files, deserialize_file_entry); }}}}};
    return r.read_record(out, table);
}

bool deserialize_release(Reader& r, Release& out)
{
    static constexpr Record<Release, 7> table{
        "Release",
        {{{"schema", true, json::u32_field<&Release::schema>},
          {"addon", true, json::string_field<&Release::addon>},
          {"version", true, json::string_field<&Release::version>},
          {"packageFolder", true, json::string_field<&Release::packageFolder>},
          {"sims", true, [](Reader& rr, Release& x) { return string_list(rr, x.sims); }},
          {"packageManifest", true, [](Reader& rr, Release& x) { return rr.read_value(x.packageManifest); }},
          {"units", true, [](Reader& rr, Release& x) { return record_list(rr, x.units, deserialize_unit); }}}}};
    return r.read_record(out, table);
}

bool deserialize_channel_pointer(Reader& r, ChannelPointer& out)
{
    static constexpr Record<ChannelPointer, 1> table{"ChannelPointer",
                                                     {{{"release", true, json::string_field<&ChannelPointer::release>}}}};
    return r.read_record(out, table);
}

bool deserialize_selection(Reader& r, Selection& out)
{
    static constexpr Record<Selection, 2> table{
        "Selection",
        {{{"models", false,
           [](Reader& rr, Selection& s) {
               // An absent list leaves models empty, which selection_includes treats as accepting
               // every model. A present but empty list gives an empty set, so any unit that names
               // a model is left out.
               return rr.read_optional(s.models, [](Reader& r2, std::set<std::string>& v) { return string_set(r2, v); });
           }},
          {"sets", false, [](Reader& rr, Selection& s) { return string_set(rr, s.sets); }}}}};
    return r.read_record(out, table);
}

bool deserialize_installed_unit(Reader& r, InstalledUnit& out)
{
    static constexpr Record<InstalledUnit, 2> table{
        "InstalledUnit",
        {{{"contentHash", true, json::string_field<&InstalledUnit::contentHash>},
          {"files", true,
           [](Reader& rr, InstalledUnit& u) { return record_list(rr, u.files, deserialize_file_entry); }}}}};
    return r.read_record(out, table);
}

bool deserialize_install_state(Reader& r, InstallState& out)
{
    static constexpr Record<InstallState, 6> table{
        "InstallState",
        {{{"schema", true, json::u32_field<&InstallState::schema>},
          {"addon", true, json::string_field<&InstallState::addon>},
          {"version", true, json::string_field<&InstallState::version>},
          {"selection", true, [](Reader& rr, InstallState& s) { return deserialize_selection(rr, s.selection); }},
          {"units", true,
           [](Reader& rr, InstallState& s) {
               // Each key is a unit id; a repeated key replaces the earlier record, so the last
               // one wins.
               return rr.read_map([&](Reader& r2, std::string&& id) {
                   InstalledUnit unit;
                   if (!deserialize_installed_unit(r2, unit)) return false;
                   s.units.insert_or_assign(std::move(id), std::move(unit));
                   return true;
               });
           }},
          {"channel", false, json::optional_string_field<&InstallState::channel>}}}};
    return r.read_record(out, table);
}

Result<Release> read_release(std::string_view text) { return json::read_document<Release>(text, deserialize_release); }

Result<ChannelPointer> read_channel_pointer(std::string_view text)
{
    return json::read_document<ChannelPointer>(text, deserialize_channel_pointer);
}

Result<InstallState> read_install_state(std::string_view text)
{
    return json::read_document<InstallState>(text, deserialize_install_state);
}

nlohmann::ordered_json serialize_file_entry(const FileEntry& entry)
{
    // The key order here is the order install_state_text writes, and ordered_json keeps insertion
    // order.
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["path"] = entry.path;
    j["size"] = entry.size;
    j["sha256"] = entry.sha256;
    return j;
}

nlohmann::ordered_json serialize_selection(const Selection& selection)
{
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    // Models are written whenever present, even when empty, so an empty set reads back as distinct
    // from no set. Empty sets are omitted, because reading the key back absent gives the same
    // empty set.
    if (selection.models) j["models"] = nlohmann::ordered_json(*selection.models);
    if (!selection.sets.empty()) j["sets"] = nlohmann::ordered_json(selection.sets);
    return j;
}

nlohmann::ordered_json serialize_installed_unit(const InstalledUnit& unit)
{
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["contentHash"] = unit.contentHash;
    auto files = nlohmann::ordered_json::array();
    for (const auto& f : unit.files) files.push_back(serialize_file_entry(f));
    j["files"] = std::move(files);
    return j;
}

nlohmann::ordered_json serialize_install_state(const InstallState& state)
{
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["schema"] = state.schema;
    j["addon"] = state.addon;
    j["version"] = state.version;
    j["selection"] = serialize_selection(state.selection);
    // Built as a list of pairs first: inserting thousands of keys one by one into an ordered object
    // would search it each time.
    nlohmann::ordered_json::object_t units;
    // state.units is a std::map, so units come out in byte order of their ids, the same order
    // install_state_text uses.
    units.reserve(state.units.size());
    for (const auto& [id, unit] : state.units) units.emplace_back(id, serialize_installed_unit(unit));
    j["units"] = std::move(units);
    // The channel is written only when set, and it comes last.
    if (state.channel) j["channel"] = *state.channel;
    return j;
}

std::string install_state_text(const InstallState& state)
{
    json::PrettyWriter w;
    // Each file takes its two texts and about a hundred bytes of keys, indentation and size.
    size_t estimate = 1024;
    for (const auto& [id, unit] : state.units) {
        // A rough size guess only reserves space; the text may grow past it. For a unit with a
        // 3-byte id, a 2-byte hash and one file of a 10-byte path and a 64-digit digest, the guess
        // is 1024 + 69 + 186 = 1279 bytes.
        estimate += id.size() + unit.contentHash.size() + 64;
        for (const FileEntry& f : unit.files) estimate += f.path.size() + f.sha256.size() + 112;
    }
    w.reserve(estimate);
    auto strings = [&w](const std::set<std::string>& values) {
        w.begin_array();
        for (const auto& v : values) w.value(v);
        w.end_array();
    };
    w.begin_object();
    w.key("schema");
    // Widened to uint64_t so the writer's unsigned overload prints it as an integer.
    w.value(uint64_t{state.schema});
    w.key("addon");
    w.value(state.addon);
    w.key("version");
    w.value(state.version);
    w.key("selection");
    w.begin_object();
    // These conditions match serialize_selection, so both routes emit the same keys.
    if (state.selection.models) {
        w.key("models");
        strings(*state.selection.models);
    }
    if (!state.selection.sets.empty()) {
        w.key("sets");
        strings(state.selection.sets);
    }
    w.end_object();
    w.key("units");
    w.begin_object();
    // The map's order is the same order serialize_install_state puts into its pairs.
    for (const auto& [id, unit] : state.units) {
        w.key(id);
        w.begin_object();
        w.key("contentHash");
        w.value(unit.contentHash);
        w.key("files");
        w.begin_array();
        for (const FileEntry& f : unit.files) {
            w.begin_object();
            w.key("path");
            w.value(f.path);
            w.key("size");
            w.value(f.size);
            w.key("sha256");
            w.value(f.sha256);
            w.end_object();
        }
        w.end_array();
        w.end_object();
    }
    w.end_object();
    // The channel comes after units, as serialize_install_state places it.
    if (state.channel) {
        w.key("channel");
        w.value(*state.channel);
    }
    w.end_object();
    return w.take();
}

namespace {

void write_json_value(json::PrettyWriter& w, const nlohmann::ordered_json& value)
{
    using Kind = nlohmann::ordered_json::value_t;
    // Each JSON type maps to one writer call; null and any type not listed are written as null.
    switch (value.type()) {
    case Kind::object:
        w.begin_object();
        for (auto it = value.begin(); it != value.end(); ++it) {
            w.key(it.key());
            write_json_value(w, it.value());
        }
        w.end_object();
        break;
    case Kind::array:
        w.begin_array();
        for (const auto& element : value) write_json_value(w, element);
        w.end_array();
        break;
    case Kind::string: w.value(value.get_ref<const std::string&>()); break;
    case Kind::boolean: w.value(value.get<bool>()); break;
    // Signed and unsigned integers stay integers; only number_float passes through double.
    case Kind::number_integer: w.value(value.get<int64_t>()); break;
    case Kind::number_unsigned: w.value(value.get<uint64_t>()); break;
    case Kind::number_float: w.value(value.get<double>()); break;
    default: w.null(); break;
    }
}

} // namespace

std::string to_pretty_text(const nlohmann::ordered_json& value)
{
    json::PrettyWriter w;
    // The tree is walked recursively, so keys keep the order the ordered_json holds them in.
    write_json_value(w, value);
    return w.take();
}

} // namespace velko::manifest

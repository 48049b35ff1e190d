/*
 * Parses and checks a channel file: a JSON object with the release version, optional notes and
 * publication date, and either a `platforms` map of url/signature entries or a top-level
 * url/signature pair. read_channel_file reads the document once with the pair skipped, and a
 * second time with it read only when there is no `platforms`. The field readers check addresses
 * with libcurl's URL parser and dates with check_date_time as they go. choose_entry then takes the
 * entry for the first matching key from platform_keys, which puts the installer-kind key before
 * the plain platform key.
 */
#include "velko/update/channel_file.hpp"

#include "velko/base/json_reader.hpp"

#include <curl/curl.h>

#include <memory>

namespace velko::update {

namespace {

using json::Reader;

// The file as read, with which of `version` and `name` gave the version.
struct RawFile {
    UpdateChannelFile file;
    // Set by whichever of `version` and `name` comes first, so giving both counts as a duplicate,
    // and a file with neither is rejected once the record has been read.
    bool version_given = false;
};

bool read_version(Reader& r, RawFile& out)
{
    if (out.version_given) return r.fail_custom("duplicate field `version`");
    std::string text;
    if (!r.read_string(text)) return false;
    // Leading "v"s are stripped, so "v1.2.3" and "1.2.3" parse alike.
    auto version = parse_version(without_v(text));
    if (!version) return r.fail_custom(version.error().message());
    out.file.version = std::move(*version);
    out.version_given = true;
    return true;
}

bool read_url(Reader& r, std::string& out)
{
    if (!r.read_string(out)) return false;
    // Only the syntax is checked: an address that curl's URL parser rejects fails the read with
    // curl's message.
    if (auto st = check_address(out); !st) return r.fail_custom(st.error().message());
    return true;
}

bool read_entry(Reader& r, UpdatePlatformEntry& out)
{
    // Both fields are required in each platform entry.
    static constexpr json::Record<UpdatePlatformEntry, 2> record{
        "UpdatePlatformEntry",
        {{{"url", true, [](Reader& rr, UpdatePlatformEntry& e) { return read_url(rr, e.url); }},
          {"signature", true, json::string_field<&UpdatePlatformEntry::signature>}}}};
    return r.read_record(out, record);
}

bool read_platforms(Reader& r, RawFile& out)
{
    return r.read_optional(out.file.platforms, [](Reader& rr, std::map<std::string, UpdatePlatformEntry>& map) {
        return rr.read_map([&](Reader& e, std::string key) {
            UpdatePlatformEntry entry;
            if (!read_entry(e, entry)) return false;
            // emplace keeps the first entry, so a platform key that appears twice in the JSON
            // fails the read instead of overwriting it.
            if (!map.emplace(key, std::move(entry)).second)
                return e.fail_custom(fmt::format("duplicate platform `{}`", key));
            return true;
        });
    });
}

bool read_pub_date(Reader& r, RawFile& out)
{
    if (!r.read_optional(out.file.pub_date, [](Reader& rr, std::string& s) { return rr.read_string(s); }))
        return false;
    if (!out.file.pub_date) return true;
    // Checked only when a date was given; an absent one passes.
    if (auto st = check_date_time(*out.file.pub_date); !st)
        return r.fail_custom("invalid value for `pub_date`: " + st.error().message());
    return true;
}

bool read_optional_url(Reader& r, RawFile& out)
{
    std::string url;
    if (!read_url(r, url)) return false;
    out.file.url = std::move(url);
    return true;
}

bool read_optional_signature(Reader& r, RawFile& out)
{
    std::string signature;
    if (!r.read_string(signature)) return false;
    out.file.signature = std::move(signature);
    return true;
}

bool read_notes(Reader& r, RawFile& out)
{
    return r.read_optional(out.file.notes, [](Reader& rr, std::string& s) { return rr.read_string(s); });
}

// skip_value accepts any JSON value, so a malformed top-level url or signature can't fail the
// first read.
bool skip_field(Reader& r, RawFile&) { return r.skip_value(); }

// Without the pair, the top-level `url` and `signature` are taken as any value and left unread.
template <bool WithPair>
bool read_raw(Reader& r, RawFile& out)
{
    // Each instantiation has its own record; every field is optional at this level, and the
    // presence of a version is checked after the read.
    static constexpr json::Record<RawFile, 7> record{
        "UpdateChannelFile",
        {{{"version", false, read_version},
          {"name", false, read_version},
          {"notes", false, read_notes},
          {"pub_date", false, read_pub_date},
          {"platforms", false, read_platforms},
          {"url", false, WithPair ? read_optional_url : skip_field},
          {"signature", false, WithPair ? read_optional_signature : skip_field}}}};
    if (!r.read_record(out, record)) return false;
    if (!out.version_given) return r.fail_custom("missing field `version`");
    return true;
}

bool two_digits(std::string_view s, size_t at, int& out)
{
    // False when the two characters run past the end or either one isn't an ASCII digit.
    if (at + 2 > s.size() || s[at] < '0' || s[at] > '9' || s[at + 1] < '0' || s[at + 1] > '9') return false;
    out = (s[at] - '0') * 10 + (s[at + 1] - '0');
    return true;
}

int days_in_month(int year, int month)
{
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Gregorian leap rule: 2024 and 2000 are leap years, 1900 is not.
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    // month must already be 1 to 12, since it indexes the table.
    return month == 2 && leap ? 29 : days[month - 1];
}

} // namespace

Status check_address(std::string_view address)
{
    // The unique_ptr frees the URL handle on every return.
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), curl_url_cleanup);
    if (!url) return Error("out of memory");
    const std::string text(address);
    // An embedded NUL would cut short the C string passed to curl, so only the part before it
    // would be judged; such a text is rejected instead.
    if (text.find('\0') != std::string::npos) return Error("invalid address: embedded NUL");
    if (CURLUcode rc = curl_url_set(url.get(), CURLUPART_URL, text.c_str(), 0); rc != CURLUE_OK)
        return Error::msg("invalid address: {}", curl_url_strerror(rc));
    return ok();
}

// YYYY-MM-DDTHH:MM:SS[.fraction](Z|+HH:MM|-HH:MM), "T" and "Z" in either case.
Status check_date_time(std::string_view s)
{
    int y1, y2, month, day, hour, minute, second;
    // 20 is the shortest valid form: 19 characters for the date and time and 1 for "Z".
    if (s.size() < 20) return Error("premature end of input");
    if (!two_digits(s, 0, y1) || !two_digits(s, 2, y2) || s[4] != '-' || !two_digits(s, 5, month) || s[7] != '-' ||
        !two_digits(s, 8, day) || (s[10] != 'T' && s[10] != 't') || !two_digits(s, 11, hour) || s[13] != ':' ||
        !two_digits(s, 14, minute) || s[16] != ':' || !two_digits(s, 17, second))
        return Error("input contains invalid characters");
    // The year is read as two pairs, so "2024" gives 20 * 100 + 24 = 2024.
    const int year = y1 * 100 + y2;
    // A second of 60 is let through for leap seconds.
    if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month) || hour > 23 || minute > 59 ||
        second > 60)
        return Error("input is out of range");
    size_t pos = 19;
    // A fraction needs at least one digit: "…:05.Z" fails, while "…:05.123Z" moves pos to the "Z".
    if (s[pos] == '.') {
        const size_t digits = s.find_first_not_of("0123456789", pos + 1);
        if (digits == pos + 1) return Error("input contains invalid characters");
        pos = digits == std::string_view::npos ? s.size() : digits;
    }
    // A time with no zone, such as one whose fraction runs to the end, is incomplete.
    if (pos == s.size()) return Error("premature end of input");
    const std::string_view zone = s.substr(pos);
    if (zone == "Z" || zone == "z") return ok();
    int oh, om;
    // For example, "+01:00x" is too long and gives "trailing input", while "+1:00" gives "input
    // contains invalid characters".
    if (zone.size() != 6 || (zone[0] != '+' && zone[0] != '-') || !two_digits(zone, 1, oh) || zone[3] != ':' ||
        !two_digits(zone, 4, om))
        return Error(zone.size() > 6 ? "trailing input" : "input contains invalid characters");
    if (oh > 23 || om > 59) return Error("input is out of range");
    return ok();
}

Result<UpdateChannelFile> read_channel_file(std::string_view json)
{
    // Beside `platforms` the top-level pair is ignored, whatever it holds, so it is read only
    // when the document turns out to have no platforms.
    auto raw = TRY(json::read_document<RawFile>(json, read_raw<false>));
    // Read again from the start with the pair read, so a malformed url or signature fails only
    // files that have no platforms.
    if (!raw.file.platforms) raw = TRY(json::read_document<RawFile>(json, read_raw<true>));
    UpdateChannelFile& file = raw.file;
    if (!file.platforms) {
        if (!file.url) return Error("the `url` field was not set on the updater response");
        if (!file.signature) return Error("the `signature` field was not set on the updater response");
    }
    return std::move(file);
}

std::vector<std::string> platform_keys(std::optional<std::string_view> installer_kind)
{
    std::vector<std::string> keys;
    // For a kind "k" the keys are "windows-x86_64-k" then "windows-x86_64"; without a kind only
    // the latter.
    if (installer_kind) keys.push_back(fmt::format("{}-{}-{}", "windows", "x86_64", *installer_kind));
    keys.push_back(fmt::format("{}-{}", "windows", "x86_64"));
    return keys;
}

UpdateResult<UpdatePlatformEntry> choose_entry(const UpdateChannelFile& file, const std::vector<std::string>& keys)
{
    // Without platforms the top-level pair is used; read_channel_file makes sure both are set, so
    // the empty defaults matter only for files built some other way.
    if (!file.platforms) return UpdatePlatformEntry{file.url.value_or(""), file.signature.value_or("")};
    for (const std::string& key : keys) {
        if (auto it = file.platforms->find(key); it != file.platforms->end()) return it->second;
    }
    std::string list;
    // {:?} writes each key quoted and escaped, giving for example "windows-x86_64-k",
    // "windows-x86_64".
    for (const std::string& key : keys) list += fmt::format("{}{:?}", list.empty() ? "" : ", ", key);
    return fail(UpdateErrorKind::PlatformsMissing,
                fmt::format("None of the fallback platforms `[{}]` were found in the response `platforms` object", list));
}

} // namespace velko::update

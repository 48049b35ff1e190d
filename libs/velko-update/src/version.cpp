/*
 * Parses and orders semantic versions. parse_version reads the three numbers with parse_number and
 * checks the pre-release and build lists with check_identifiers. compare_precedence orders
 * versions by the numbers and the pre-release list, and compare_versions breaks ties with the
 * build metadata. release_is_update and is_downgrade base their decisions on those orders, and
 * every list is compared identifier by identifier through compare_lists.
 */
#include "velko/update/version.hpp"

#include <algorithm>

namespace velko::update {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ident_char(char c)
{
    return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}
bool all_digits(std::string_view s) { return std::all_of(s.begin(), s.end(), is_digit); }

// Reads one number of the core at `pos`; `what` names it in messages.
Result<uint64_t> parse_number(std::string_view text, size_t& pos, const char* what)
{
    const size_t start = pos;
    uint64_t value = 0;
    while (pos < text.size() && is_digit(text[pos])) {
        const uint64_t digit = static_cast<uint64_t>(text[pos] - '0');
        // Checked before multiplying: "18446744073709551615" still fits, while
        // "18446744073709551616" fails at its last digit.
        if (value > (UINT64_MAX - digit) / 10) return Error::msg("{} version number is too large", what);
        value = value * 10 + digit;
        ++pos;
    }
    if (pos == start) {
        if (pos == text.size()) return Error::msg("unexpected end of input while parsing {} version number", what);
        return Error::msg("unexpected character {:?} while parsing {} version number", text[pos], what);
    }
    // "0" is allowed, but "01" is not.
    if (text[start] == '0' && pos - start > 1) return Error::msg("invalid leading zero in {} version number", what);
    return value;
}

// Checks a dot-separated identifier list; pre-release numbers may not have leading zeros.
Status check_identifiers(std::string_view list, const char* what, bool numeric_leading_zero_allowed)
{
    size_t start = 0;
    for (;;) {
        const size_t dot = std::min(list.find('.', start), list.size());
        const std::string_view id = list.substr(start, dot - start);
        if (id.empty()) return Error::msg("empty identifier segment in {}", what);
        for (char c : id)
            if (!is_ident_char(c)) return Error::msg("unexpected character {:?} in {}", c, what);
        // Pre-release identifiers such as "01" are refused, while build metadata accepts them.
        if (!numeric_leading_zero_allowed && id.size() > 1 && id[0] == '0' && all_digits(id))
            return Error::msg("invalid leading zero in {} identifier", what);
        if (dot == list.size()) return ok();
        start = dot + 1;
    }
}

int sign(int v) { return (v > 0) - (v < 0); }
int compare_u64(uint64_t a, uint64_t b) { return (a > b) - (a < b); }

// Digits without leading zeros compare by length, then as text: no overflow for any length.
int compare_digits(std::string_view a, std::string_view b)
{
    // Correct only because neither side has leading zeros: "2" sorts below "10" by length alone.
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    return sign(a.compare(b));
}

std::string_view next_identifier(std::string_view list, size_t& pos)
{
    const size_t dot = std::min(list.find('.', pos), list.size());
    const std::string_view id = list.substr(pos, dot - pos);
    // Past the last identifier, pos lands one beyond the end, which compare_lists reads as the
    // list being used up.
    pos = dot + 1;
    return id;
}

int compare_pre_identifier(std::string_view a, std::string_view b)
{
    const bool an = all_digits(a), bn = all_digits(b);
    if (an && bn) return compare_digits(a, b);
    // A numeric identifier ranks below an alphanumeric one, so "1" < "alpha".
    if (an != bn) return an ? -1 : 1;
    return sign(a.compare(b));
}

int compare_build_identifier(std::string_view a, std::string_view b)
{
    // The empty identifier (no metadata) counts as all-digit, so it ranks below everything.
    const bool an = all_digits(a), bn = all_digits(b);
    if (an && bn) {
        // Leading zeros are set aside first: "01" and "1" have equal values, and the one with more
        // zeros ranks higher; by the same rule "" ranks below "0".
        const size_t az = std::min(a.find_first_not_of('0'), a.size());
        const size_t bz = std::min(b.find_first_not_of('0'), b.size());
        if (int c = compare_digits(a.substr(az), b.substr(bz)); c != 0) return c;
        return compare_u64(az, bz);
    }
    if (an != bn) return an ? -1 : 1;
    return sign(a.compare(b));
}

// Compares two dot-separated lists identifier by identifier; a prefix ranks below.
template <typename Compare>
int compare_lists(std::string_view a, std::string_view b, Compare compare)
{
    size_t ap = 0, bp = 0;
    for (;;) {
        // An empty list still yields one empty identifier, since pos 0 is not past size 0.
        // Example: "rc.1" against "rc.1.2" runs out first and ranks below.
        const bool a_end = ap > a.size(), b_end = bp > b.size();
        if (a_end || b_end) return a_end == b_end ? 0 : (a_end ? -1 : 1);
        if (int c = compare(next_identifier(a, ap), next_identifier(b, bp)); c != 0) return c;
    }
}

} // namespace

std::string Version::text() const
{
    std::string out = fmt::format("{}.{}.{}", major, minor, patch);
    // Example: 1.2.3 with pre "rc.1" and build "b5" gives "1.2.3-rc.1+b5".
    if (!pre.empty()) out += "-" + pre;
    if (!build.empty()) out += "+" + build;
    return out;
}

Result<Version> parse_version(std::string_view text)
{
    if (text.empty()) return Error("empty string, expected a semantic version");
    Version v;
    size_t pos = 0;
    v.major = TRY(parse_number(text, pos, "major"));
    if (pos == text.size() || text[pos] != '.')
        return pos == text.size() ? Error("unexpected end of input while parsing minor version number")
                                  : Error::msg("unexpected character {:?} after major version number", text[pos]);
    ++pos;
    v.minor = TRY(parse_number(text, pos, "minor"));
    if (pos == text.size() || text[pos] != '.')
        return pos == text.size() ? Error("unexpected end of input while parsing patch version number")
                                  : Error::msg("unexpected character {:?} after minor version number", text[pos]);
    ++pos;
    v.patch = TRY(parse_number(text, pos, "patch"));
    // Example: "1.2.3-rc.1+b.5" leaves rest "-rc.1+b.5" and plus 5, so the pre-release is "rc.1"
    // and the build is "b.5".
    std::string_view rest = text.substr(pos);
    const size_t plus = rest.find('+');
    if (!rest.empty() && rest[0] != '-' && rest[0] != '+')
        return Error::msg("unexpected character {:?} after patch version number", rest[0]);
    if (!rest.empty() && rest[0] == '-') {
        // The first '+' ends the pre-release part; any later '+' lands in the build part and is
        // refused there, and "1.2.3-" fails as an empty identifier.
        const std::string_view pre = rest.substr(1, plus == std::string_view::npos ? std::string_view::npos : plus - 1);
        TRY(check_identifiers(pre, "pre-release", false));
        v.pre = pre;
    }
    if (plus != std::string_view::npos) {
        const std::string_view build = rest.substr(plus + 1);
        TRY(check_identifiers(build, "build metadata", true));
        v.build = build;
    }
    return v;
}

// Strips every leading 'v', so "vv1.0.0" gives "1.0.0".
std::string_view without_v(std::string_view text)
{
    while (!text.empty() && text.front() == 'v') text.remove_prefix(1);
    return text;
}

int compare_precedence(const Version& a, const Version& b)
{
    if (int c = compare_u64(a.major, b.major); c != 0) return c;
    if (int c = compare_u64(a.minor, b.minor); c != 0) return c;
    if (int c = compare_u64(a.patch, b.patch); c != 0) return c;
    // A release ranks above its own pre-releases: 1.0.0 > 1.0.0-rc.1.
    if (a.pre.empty() != b.pre.empty()) return a.pre.empty() ? 1 : -1;
    return compare_lists(a.pre, b.pre, compare_pre_identifier);
}

int compare_build(std::string_view a, std::string_view b) { return compare_lists(a, b, compare_build_identifier); }

int compare_versions(const Version& a, const Version& b)
{
    if (int c = compare_precedence(a, b); c != 0) return c;
    // Build metadata only breaks ties: 1.0.0 < 1.0.0+a < 1.0.0+b.
    return compare_build(a.build, b.build);
}

bool release_is_update(bool stable_channel, const Version& running, const Version& release)
{
    // On the stable channel, a running pre-release makes any release not equal to it an update,
    // even a lower one such as 1.0.1 under 1.1.0-beta.2.
    if (stable_channel && !running.pre.empty()) return !(release == running);
    return compare_versions(release, running) > 0;
}

bool is_downgrade(std::string_view offered, std::string_view running)
{
    // If either text fails to parse, the result is no downgrade.
    auto o = parse_version(offered);
    auto r = parse_version(running);
    return o && r && compare_versions(*o, *r) < 0;
}

} // namespace velko::update

/*
 * Implements the strict reader declared in the header as a cursor over the text that scans
 * whitespace, literals, strings, numbers and containers by hand, keeping only the first failure
 * together with its byte position. A failure with no place yet gets one later from fix_position,
 * at wherever reading stopped. Scalars, containers, enums and free values all skip whitespace,
 * peek one byte and dispatch on it; a value of the wrong kind is consumed by invalid_type_here so
 * the message can describe it. Each opened container spends one unit of a shared depth budget
 * through enter, and finish_container or leave gives it back. Strings are viewed straight from the
 * text when they hold no escapes, and are decoded into a shared scratch buffer otherwise.
 */
#include "velko/base/json_reader.hpp"

#include "velko/base/text.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string_view>
#include <vector>

namespace velko::json {
namespace {

// Floats in messages are written in their shortest round-trip form: plain decimals for moderate
// exponents, scientific notation ("1e30", "1.5e-7") beyond them, always with a fraction or exponent.
std::string format_float(double v)
{
    // Zero is written here with its sign kept ("-0.0"), so the digit splitting below only ever
    // sees a nonzero value.
    if (v == 0) return std::signbit(v) ? "-0.0" : "0.0";
    char buf[64];
    // Scientific form with no precision gives the shortest digits that read back as v: 0.00000015
    // comes out as "1.5e-07", and 1234.5 as "1.2345e+03".
    auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    std::string_view sci(buf, static_cast<size_t>(res.ptr - buf));
    std::string out;
    if (sci.front() == '-') {
        out += '-';
        sci.remove_prefix(1);
    }
    const size_t e_at = sci.find('e');
    std::string digits;
    // The digits without the point; the value is these digits times ten to the power k computed
    // below.
    for (char c : sci.substr(0, e_at))
        if (c != '.') digits += c;
    const int exp10 = std::atoi(std::string(sci.substr(e_at + 1)).c_str());
    const int length = static_cast<int>(digits.size());
    // k is the power of ten of the last digit, and kk is the number of digits before the decimal
    // point: "1.2345e+03" gives digits 12345, k = -1, kk = 4; "1.5e-07" gives digits 15, k = -8,
    // kk = -6.
    const int k = exp10 - (length - 1);
    const int kk = length + k;
    // An integer of at most 16 digits is written plain, with trailing zeros and ".0": "1e+02"
    // becomes "100.0".
    if (k >= 0 && kk <= 16) {
        out += digits;
        out.append(static_cast<size_t>(k), '0');
        out += ".0";
    } else if (kk > 0 && kk <= 16) {
        out += digits.substr(0, static_cast<size_t>(kk));
        out += '.';
        out += digits.substr(static_cast<size_t>(kk));
    } else if (kk > -5 && kk <= 0) {
        out += "0.";
        out.append(static_cast<size_t>(-kk), '0');
        out += digits;
    } else if (length == 1) {
        out += digits;
        out += fmt::format("e{}", kk - 1);
    } else {
        out += digits.substr(0, 1);
        out += '.';
        out += digits.substr(1);
        out += fmt::format("e{}", kk - 1);
    }
    return out;
}

bool is_digit(int c) { return c >= '0' && c <= '9'; }

using Members = nlohmann::ordered_json::object_t::Container;

// A key given twice in one object keeps its first place and takes its last value. Repeats are
// rare: small objects look for one by comparing their keys, and only an object that has one, or
// a large one, finds each key's first place through a flat table of member indices.
void merge_repeated_keys(Members& members)
{
    const size_t n = members.size();
    if (n < 2) return;
    // Up to 16 members, a pairwise scan of at most 120 comparisons settles the usual case of no
    // repeats without building the table.
    if (n <= 16) {
        bool any = false;
        for (size_t i = 1; i < n && !any; ++i)
            for (size_t j = 0; j < i && !any; ++j) any = members[j].first == members[i].first;
        if (!any) return;
    }
    // Open addressing with linear probing: the table is a power of two with at least 64 slots and
    // at least twice the member count, so the mask acts as a modulus and a free slot always
    // exists; 100 members get 256 slots.
    size_t size = 64;
    while (size < n * 2) size *= 2;
    const size_t mask = size - 1;
    std::vector<uint32_t> slots(size, 0); // member index + 1, 0 for free
    std::vector<uint32_t> keeper(n);      // the index each member's key first appeared at
    bool repeated = false;
    const std::hash<std::string_view> hash;
    for (size_t i = 0; i < n; ++i) {
        size_t at = hash(members[i].first) & mask;
        while (slots[at] != 0 && members[slots[at] - 1].first != members[i].first) at = (at + 1) & mask;
        // Only a key's first occurrence claims a slot, so each later occurrence resolves to that
        // first index.
        if (slots[at] == 0) slots[at] = static_cast<uint32_t>(i + 1);
        keeper[i] = slots[at] - 1;
        repeated = repeated || keeper[i] != i;
    }
    if (!repeated) return;
    // Moving each later value onto its key's first member, in index order, leaves the last value
    // there.
    for (size_t i = 0; i < n; ++i)
        if (keeper[i] != i) members[keeper[i]].second = std::move(members[i].second);
    // Keys are const in the list, so the survivors are copied into a new one.
    Members merged;
    merged.reserve(n);
    // The survivors are the first occurrences, so the merged list keeps the order in which keys
    // first appeared.
    for (size_t i = 0; i < n; ++i)
        if (keeper[i] == i) merged.emplace_back(members[i].first, std::move(members[i].second));
    members.swap(merged);
}

// Returns -1 for any byte that isn't a hexadecimal digit; decode_hex treats that as an invalid
// escape.
int hex_value(unsigned char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

void append_utf8(std::string& out, char32_t c)
{
    // Encodes a code point in one to four bytes depending on its range: U+00E9 becomes 0xC3 0xA9.
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Bytes a string scan stops at: the closing quote, an escape, or a control character.
struct StopTable {
    // Filled at compile time, so the string scans can skip every byte whose entry is false with a
    // single lookup.
    bool stop[256] = {};
    constexpr StopTable()
    {
        for (int i = 0; i < 0x20; ++i) stop[i] = true;
        stop[static_cast<unsigned char>('"')] = true;
        stop[static_cast<unsigned char>('\\')] = true;
    }
};
constexpr StopTable kStops;

} // namespace

// ---- errors ----

bool Reader::fail_at(const char* message, size_t pos)
{
    // Only the first failure is kept, so cleanup that fails after it, such as closing a container,
    // can't overwrite its message or place. Every fail function returns false so callers can
    // return its result.
    if (!failed_) {
        failed_ = true;
        message_ = message;
        error_pos_ = pos;
    }
    return false;
}

bool Reader::fail_custom(std::string message)
{
    if (!failed_) {
        failed_ = true;
        message_ = std::move(message);
        // No place yet: fix_position later sets it to wherever reading stopped.
        error_pos_ = kNoPos;
    }
    return false;
}

bool Reader::fix_position()
{
    // Gives a placeless failure the current position, while a failure that already has a place
    // keeps it. Returns false so it can end a failing read.
    if (failed_ && error_pos_ == kNoPos) error_pos_ = pos_;
    return false;
}

std::string Reader::message() const
{
    // A failure still without a place is reported at the current position. fail_peek records one
    // past the offending byte, so a bad first byte of the text reports column 1.
    size_t at = error_pos_ == kNoPos ? pos_ : error_pos_;
    at = std::min(at, text_.size());
    const std::string_view before = text_.substr(0, at);
    const size_t nl = before.rfind('\n');
    const size_t line_start = nl == std::string_view::npos ? 0 : nl + 1;
    size_t line = 1;
    // Lines are counted only up to the start of the failing line; the column is the byte offset
    // from that start.
    for (size_t i = 0; i < line_start; ++i)
        if (text_[i] == '\n') ++line;
    return fmt::format("{} at line {} column {}", message_, line, at - line_start);
}

Error Reader::error() const { return Error(message()); }

// ---- low-level scanning ----

int Reader::skip_ws()
{
    // Only space, newline, tab and carriage return are JSON whitespace. Returns the next byte, or
    // -1 at the end of the text.
    while (pos_ < text_.size()) {
        const char c = text_[pos_];
        if (c != ' ' && c != '\n' && c != '\t' && c != '\r') break;
        ++pos_;
    }
    return peek();
}

bool Reader::parse_ident(const char* rest)
{
    // The caller has already consumed the literal's first letter. Each following byte is consumed
    // before it is compared, so a mismatch is placed just after the wrong byte.
    for (const char* p = rest; *p; ++p) {
        if (pos_ >= text_.size()) return fail_here("EOF while parsing a value");
        const char c = text_[pos_++];
        if (c != *p) return fail_here("expected ident");
    }
    return true;
}

bool Reader::eat_null()
{
    // Only called after an 'n' has been peeked.
    ++pos_;
    return parse_ident("ull");
}

bool Reader::enter()
{
    // The budget starts at 128, so the 128th nested container brings it to zero and is refused: at
    // most 127 levels, skipped values included.
    if (--remaining_depth_ == 0) return fail_peek("recursion limit exceeded");
    return true;
}

bool Reader::decode_hex(uint16_t& out)
{
    // With fewer than four bytes left, the failure is placed at the end of the text.
    if (text_.size() - pos_ < 4) {
        pos_ = text_.size();
        return fail_here("EOF while parsing a string");
    }
    int v = 0;
    for (int k = 0; k < 4; ++k) {
        const int h = hex_value(static_cast<unsigned char>(text_[pos_ + static_cast<size_t>(k)]));
        if (h < 0) {
            // A byte that isn't a hex digit is placed after all four escape bytes.
            pos_ += 4;
            return fail_here("invalid escape");
        }
        v = v * 16 + h;
    }
    pos_ += 4;
    out = static_cast<uint16_t>(v);
    return true;
}

bool Reader::parse_escape(std::string& scratch)
{
    if (pos_ >= text_.size()) return fail_here("EOF while parsing a string");
    const char c = text_[pos_++];
    switch (c) {
    case '"': scratch += '"'; return true;
    case '\\': scratch += '\\'; return true;
    case '/': scratch += '/'; return true;
    case 'b': scratch += '\b'; return true;
    case 'f': scratch += '\f'; return true;
    case 'n': scratch += '\n'; return true;
    case 'r': scratch += '\r'; return true;
    case 't': scratch += '\t'; return true;
    case 'u': break;
    default: return fail_here("invalid escape");
    }
    uint16_t n1;
    if (!decode_hex(n1)) return false;
    // A low surrogate can't start a pair.
    if (n1 >= 0xDC00 && n1 <= 0xDFFF) return fail_here("lone leading surrogate in hex escape");
    // Not a surrogate at all: the unit is the code point itself.
    if (n1 < 0xD800 || n1 > 0xDBFF) {
        append_utf8(scratch, n1);
        return true;
    }
    for (char want : {'\\', 'u'}) {
        if (pos_ >= text_.size()) return fail_here("EOF while parsing a string");
        const char got = text_[pos_++];
        if (got != want) return fail_here("unexpected end of hex escape");
    }
    uint16_t n2;
    if (!decode_hex(n2)) return false;
    if (n2 < 0xDC00 || n2 > 0xDFFF) return fail_here("lone leading surrogate in hex escape");
    append_utf8(scratch, ((static_cast<char32_t>(n1 - 0xD800) << 10) | (n2 - 0xDC00)) + 0x10000);
    return true;
}

// Reads a string's body after its opening quote. `out` views the text itself when the string has no
// escapes, else `scratch`.
bool Reader::parse_str(std::string& scratch, std::string_view& out)
{
    scratch.clear();
    size_t start = pos_;
    const size_t n = text_.size();
    const auto* data = reinterpret_cast<const unsigned char*>(text_.data());
    for (;;) {
        while (pos_ < n && !kStops.stop[data[pos_]]) ++pos_;
        if (pos_ == n) return fail_here("EOF while parsing a string");
        const char c = text_[pos_];
        if (c == '"') {
            // Every escape appends at least one byte, so an empty scratch means no escape was met
            // and the text itself can be viewed without a copy.
            if (scratch.empty()) {
                out = text_.substr(start, pos_ - start);
            } else {
                scratch.append(text_.substr(start, pos_ - start));
                out = scratch;
            }
            ++pos_;
            // UTF-8 is checked on the finished result, after the closing quote is consumed. A view
            // into scratch lasts only until the next string is parsed.
            if (!is_valid_utf8(out)) return fail_here("invalid unicode code point");
            return true;
        }
        if (c == '\\') {
            scratch.append(text_.substr(start, pos_ - start));
            ++pos_;
            if (!parse_escape(scratch)) return false;
            start = pos_;
            continue;
        }
        // A raw control byte is consumed so that the place points just past it.
        ++pos_;
        return fail_here("control character (\\u0000-\\u001F) found while parsing a string");
    }
}

bool Reader::ignore_str()
{
    const size_t n = text_.size();
    const auto* data = reinterpret_cast<const unsigned char*>(text_.data());
    for (;;) {
        while (pos_ < n && !kStops.stop[data[pos_]]) ++pos_;
        if (pos_ == n) return fail_here("EOF while parsing a string");
        const char c = text_[pos_++];
        if (c == '"') return true;
        if (c != '\\') return fail_here("control character (\\u0000-\\u001F) found while parsing a string");
        if (pos_ >= n) return fail_here("EOF while parsing a string");
        const char e = text_[pos_++];
        if (e == 'u') {
            uint16_t ignored;
            if (!decode_hex(ignored)) return false;
        } else if (!std::strchr("\"\\/bfnrt", e) || e == '\0') {
            return fail_here("invalid escape");
        }
    }
}

// ---- numbers ----

bool Reader::parse_number(bool positive, Number& out, bool check_range)
{
    // For a negative number the caller has already consumed the '-', so the text handed to strtod
    // starts one byte back and includes the sign.
    const size_t start = positive ? pos_ : pos_ - 1;
    if (pos_ >= text_.size()) return fail_here("EOF while parsing a value");
    const char first = text_[pos_++];
    uint64_t significand = 0;
    bool is_float = false;
    // A leading zero may not be followed by another digit, so "01" is refused.
    if (first == '0') {
        if (is_digit(peek())) return fail_peek("invalid number");
    } else if (first >= '1' && first <= '9') {
        significand = static_cast<uint64_t>(first - '0');
        while (is_digit(peek())) {
            const uint64_t digit = static_cast<uint64_t>(text_[pos_] - '0');
            // Once another digit would overflow 64 bits, the number becomes a float. The digits
            // are still scanned and strtod reads the whole text, so 18446744073709551616 becomes a
            // double.
            if (significand > (UINT64_MAX - digit) / 10) is_float = true;
            else significand = significand * 10 + digit;
            ++pos_;
        }
    } else {
        return fail_here("invalid number");
    }
    if (peek() == '.') {
        is_float = true;
        ++pos_;
        // A point must be followed by at least one digit; the same holds for an exponent below.
        if (!is_digit(peek())) return fail_peek(peek() < 0 ? "EOF while parsing a value" : "invalid number");
        while (is_digit(peek())) ++pos_;
    }
    if (peek() == 'e' || peek() == 'E') {
        is_float = true;
        ++pos_;
        if (peek() == '+' || peek() == '-') ++pos_;
        if (pos_ >= text_.size()) return fail_here("EOF while parsing a value");
        if (!is_digit(text_[pos_++])) return fail_here("invalid number");
        while (is_digit(peek())) ++pos_;
    }
    if (!is_float) {
        if (positive) {
            out.kind = Number::U64;
            out.u = significand;
            return true;
        }
        // A negative integer fits in int64 when its magnitude is at most 2^63.
        if (significand != 0 && significand <= uint64_t{1} << 63) {
            out.kind = Number::I64;
            // 2^63 itself is mapped to INT64_MIN, because negating it as an int64 would overflow.
            out.i = significand == uint64_t{1} << 63 ? INT64_MIN : -static_cast<int64_t>(significand);
            return true;
        }
        // "-0" and integers below the signed range are floats.
    }
    std::string number(text_.substr(start, pos_ - start));
    out.kind = Number::F64;
    out.f = std::strtod(number.c_str(), nullptr);
    // Overflow to infinity is refused only when range checking is on; skip_value turns it off, so
    // 1e400 can be skipped but not read.
    if (check_range && std::isinf(out.f)) return fail_here("number out of range");
    return true;
}

std::string Reader::describe(const Number& n)
{
    switch (n.kind) {
    case Number::U64: return fmt::format("integer `{}`", n.u);
    case Number::I64: return fmt::format("integer `{}`", n.i);
    default: return fmt::format("floating point `{}`", format_float(n.f));
    }
}

// ---- values of the wrong kind ----

bool Reader::invalid_type_here(const std::string& expected)
{
    // The offending value is consumed so the message can describe it and the place falls after it;
    // a container is only named, not consumed. If the value is itself malformed, that failure is
    // reported instead.
    std::string found;
    const int c = skip_ws();
    switch (c) {
    case 'n':
        if (!eat_null()) return false;
        found = "null";
        break;
    case 't':
        ++pos_;
        if (!parse_ident("rue")) return false;
        found = "boolean `true`";
        break;
    case 'f':
        ++pos_;
        if (!parse_ident("alse")) return false;
        found = "boolean `false`";
        break;
    case '"': {
        ++pos_;
        std::string_view s;
        if (!parse_str(scratch_, s)) return false;
        found = "string " + debug_quote(s);
        break;
    }
    case '[': found = "sequence"; break;
    case '{': found = "map"; break;
    default: {
        if (c == '-' || is_digit(c)) {
            if (c == '-') ++pos_;
            Number n{};
            if (!parse_number(c != '-', n)) return false;
            found = describe(n);
            break;
        }
        return fail_peek("expected value");
    }
    }
    fail_custom(fmt::format("invalid type: {}, expected {}", found, expected));
    return fix_position();
}

// ---- scalars ----

bool Reader::read_string(std::string& out)
{
    const int c = skip_ws();
    if (c == '"') {
        ++pos_;
        std::string_view s;
        if (!parse_str(scratch_, s)) return false;
        // Copied, since the view may point into the scratch buffer that the next string reuses.
        out.assign(s);
        return true;
    }
    if (c < 0) return fail_peek("EOF while parsing a value");
    return invalid_type_here("a string");
}

bool Reader::read_bool(bool& out)
{
    const int c = skip_ws();
    if (c == 't' || c == 'f') {
        ++pos_;
        out = c == 't';
        return parse_ident(c == 't' ? "rue" : "alse");
    }
    if (c < 0) return fail_peek("EOF while parsing a value");
    return invalid_type_here("a boolean");
}

bool Reader::read_unsigned(uint64_t& out, uint64_t max, const char* what)
{
    const int c = skip_ws();
    if (c < 0) return fail_peek("EOF while parsing a value");
    // Anything that doesn't start like a number is the wrong kind, named by `what` (such as u64).
    if (c != '-' && !is_digit(c)) return invalid_type_here(what);
    if (c == '-') ++pos_;
    Number n{};
    if (!parse_number(c != '-', n)) return false;
    // A float is the wrong kind, while a negative integer or one above max is the wrong value:
    // read_u32 of 4294967296 gives "invalid value: integer `4294967296`, expected u32", placed
    // after the number. "-0" parses as a float and is refused as "floating point `-0.0`".
    if (n.kind == Number::F64) {
        fail_custom(fmt::format("invalid type: {}, expected {}", describe(n), what));
    } else if (n.kind == Number::I64 || n.u > max) {
        fail_custom(fmt::format("invalid value: {}, expected {}", describe(n), what));
    } else {
        out = n.u;
        return true;
    }
    return fix_position();
}

bool Reader::read_u32(uint32_t& out)
{
    uint64_t v = 0;
    if (!read_unsigned(v, UINT32_MAX, "u32")) return false;
    // read_unsigned capped the value at UINT32_MAX, so the narrowing keeps it whole.
    out = static_cast<uint32_t>(v);
    return true;
}

// ---- containers ----

bool Reader::begin_container(char open, const char* expected)
{
    const int c = skip_ws();
    if (c == open) {
        // The depth is checked before the bracket is consumed.
        if (!enter()) return false;
        ++pos_;
        return true;
    }
    if (c < 0) return fail_peek("EOF while parsing a value");
    return invalid_type_here(expected);
}

int Reader::next_element(bool& first)
{
    // Returns 1 when an element follows, 0 at the closing bracket (left unconsumed for
    // finish_container), and -1 after a recorded failure. A comma is accepted only after an
    // element.
    int c = skip_ws();
    if (c == ']') return 0;
    if (c == ',' && !first) {
        ++pos_;
        c = skip_ws();
    } else if (c >= 0) {
        // Two elements with no comma between them.
        if (!first) return fail_peek("expected `,` or `]`"), -1;
        first = false;
    } else {
        return fail_peek("EOF while parsing a list"), -1;
    }
    // A comma right before the closing bracket: "[1,]" fails here.
    if (c == ']') return fail_peek("trailing comma"), -1;
    if (c < 0) return fail_peek("EOF while parsing a value"), -1;
    return 1;
}

bool Reader::next_key_view(bool& first, std::string_view& key, int& result)
{
    // Follows the same protocol as next_element, with the outcome in `result`. The key views the
    // text or the scratch buffer and stays valid only until the next string is parsed.
    result = -1;
    int c = skip_ws();
    if (c == '}') {
        result = 0;
        return true;
    }
    if (c == ',' && !first) {
        ++pos_;
        c = skip_ws();
    } else if (c >= 0) {
        if (!first) return fail_peek("expected `,` or `}`");
        first = false;
    } else {
        return fail_peek("EOF while parsing an object");
    }
    if (c == '"') {
        ++pos_;
        if (!parse_str(scratch_, key)) return false;
        result = 1;
        return true;
    }
    if (c == '}') return fail_peek("trailing comma");
    if (c < 0) return fail_peek("EOF while parsing a value");
    return fail_peek("key must be a string");
}

int Reader::next_key(bool& first, std::string& key)
{
    std::string_view view;
    int result;
    if (!next_key_view(first, view, result)) return -1;
    // Copied because reading the entry's value can reuse the scratch buffer the view points into.
    if (result == 1) key.assign(view);
    return result;
}

bool Reader::object_colon()
{
    const int c = skip_ws();
    if (c == ':') {
        ++pos_;
        return true;
    }
    return fail_peek(c < 0 ? "EOF while parsing an object" : "expected `:`");
}

bool Reader::end_seq()
{
    const int c = skip_ws();
    if (c == ']') {
        ++pos_;
        return true;
    }
    // Reached when a container is closed early, for example when a record in array form has read
    // all its fields: "[1,2,3]" for a two-field record fails with "trailing characters", and
    // "[1,2,]" with "trailing comma".
    if (c == ',') {
        ++pos_;
        return fail_peek(skip_ws() == ']' ? "trailing comma" : "trailing characters");
    }
    return fail_peek(c < 0 ? "EOF while parsing a list" : "trailing characters");
}

bool Reader::end_map()
{
    const int c = skip_ws();
    if (c == '}') {
        ++pos_;
        return true;
    }
    if (c == ',') return fail_peek("trailing comma");
    return fail_peek(c < 0 ? "EOF while parsing an object" : "trailing characters");
}

// Closes a container whether or not its content was read: the closing bracket is consumed even
// after a failure inside, so that a failure without a place is reported where reading stopped.
bool Reader::finish_container(char open, bool ok)
{
    // The depth unit is given back first, whether or not the content was read.
    leave();
    const bool closed = open == '[' ? end_seq() : end_map();
    if (ok && closed) return true;
    return fix_position();
}

bool Reader::finish()
{
    // An earlier failure keeps its own message and place.
    if (failed_) return false;
    if (skip_ws() >= 0) return fail_peek("trailing characters");
    return true;
}

// ---- enums ----

bool Reader::read_enum(std::span<const std::string_view> variants, size_t& index)
{
    // Reads one quoted word and finds its index in `variants`. An unknown word has been consumed
    // by then, and the message names it along with the variants.
    auto read_variant = [&]() -> bool {
        const int c = skip_ws();
        if (c != '"') {
            if (c < 0) return fail_peek("EOF while parsing a value");
            return invalid_type_here("variant identifier");
        }
        ++pos_;
        std::string_view word;
        if (!parse_str(scratch_, word)) return false;
        for (size_t i = 0; i < variants.size(); ++i) {
            if (variants[i] == word) {
                index = i;
                return true;
            }
        }
        std::string expected;
        // With two variants the message reads "unknown variant `x`, expected `a` or `b`"; with
        // three or more, "expected one of `a`, `b`, `c`".
        if (variants.empty()) {
            expected = "there are no variants";
        } else if (variants.size() == 1) {
            expected = fmt::format("expected `{}`", variants[0]);
        } else if (variants.size() == 2) {
            expected = fmt::format("expected `{}` or `{}`", variants[0], variants[1]);
        } else {
            expected = "expected one of ";
            for (size_t i = 0; i < variants.size(); ++i) {
                if (i) expected += ", ";
                expected += fmt::format("`{}`", variants[i]);
            }
        }
        fail_custom(fmt::format("unknown variant `{}`, {}", word, expected));
        return fix_position();
    };

    const int c = skip_ws();
    if (c == '"') return read_variant();
    // Object form {"word": null}: the value must be null (a unit), and only one key is allowed.
    if (c == '{') {
        if (!enter()) return false;
        ++pos_;
        if (!read_variant() || !object_colon()) return false;
        const int v = skip_ws();
        if (v != 'n') {
            if (v < 0) return fail_peek("EOF while parsing a value");
            return invalid_type_here("unit");
        }
        if (!eat_null()) return fix_position();
        leave();
        const int close = skip_ws();
        if (close == '}') {
            ++pos_;
            return true;
        }
        // A second key or a comma is refused at the current byte.
        return fail_here(close < 0 ? "EOF while parsing an object" : "expected value");
    }
    return fail_peek(c < 0 ? "EOF while parsing a value" : "expected value");
}

// ---- free values ----

bool Reader::read_value(nlohmann::ordered_json& out) { return read_value_at(out) || fix_position(); }

bool Reader::read_value_at(nlohmann::ordered_json& out)
{
    // Builds the value recursively, spending the same depth budget as typed reading.
    const int c = skip_ws();
    switch (c) {
    case 'n':
        out = nullptr;
        return eat_null();
    case 't':
    case 'f':
        ++pos_;
        out = c == 't';
        return parse_ident(c == 't' ? "rue" : "alse");
    case '"': {
        ++pos_;
        std::string_view s;
        if (!parse_str(scratch_, s)) return false;
        out = std::string(s);
        return true;
    }
    case '[': {
        if (!enter()) return false;
        ++pos_;
        out = nlohmann::ordered_json::array();
        bool first = true;
        bool ok = true;
        for (;;) {
            const int r = next_element(first);
            if (r <= 0) {
                // 0 means the closing bracket was reached, and a negative result means failure.
                ok = r == 0;
                break;
            }
            nlohmann::ordered_json element;
            if (!read_value_at(element)) {
                ok = false;
                break;
            }
            out.push_back(std::move(element));
        }
        return finish_container('[', ok);
    }
    case '{': {
        if (!enter()) return false;
        ++pos_;
        out = nlohmann::ordered_json::object();
        // The members go straight to the end of the object's list; looking each key up there as
        // it arrives would cost time quadratic in their number.
        auto& members = static_cast<Members&>(out.get_ref<nlohmann::ordered_json::object_t&>());
        bool first = true;
        bool ok = true;
        std::string key;
        for (;;) {
            const int r = next_key(first, key);
            if (r <= 0) {
                ok = r == 0;
                break;
            }
            nlohmann::ordered_json value;
            if (!object_colon() || !read_value_at(value)) {
                ok = false;
                break;
            }
            // Appended without a lookup; repeated keys are merged once the object is complete.
            members.emplace_back(std::move(key), std::move(value));
            // The moved-from key is emptied before next_key fills it again.
            key.clear();
        }
        // Only a fully read object is merged.
        if (ok) merge_repeated_keys(members);
        return finish_container('{', ok);
    }
    default:
        if (c == '-' || is_digit(c)) {
            if (c == '-') ++pos_;
            Number n{};
            if (!parse_number(c != '-', n)) return false;
            // Numbers keep their parsed kind: non-negative integers as unsigned, negative ones as
            // signed, everything else as double.
            if (n.kind == Number::U64) out = n.u;
            else if (n.kind == Number::I64) out = n.i;
            else out = n.f;
            return true;
        }
        return fail_peek(c < 0 ? "EOF while parsing a value" : "expected value");
    }
}

// ---- skipping ----

bool Reader::skip_value()
{
    // Checks form only: skipped strings get no UTF-8 or surrogate checks, and skipped numbers get
    // no range check.
    const int c = skip_ws();
    switch (c) {
    case 'n':
        return eat_null();
    case 't':
        ++pos_;
        return parse_ident("rue");
    case 'f':
        ++pos_;
        return parse_ident("alse");
    case '"':
        ++pos_;
        return ignore_str();
    case '[':
    case '{':
        if (!enter()) return false;
        ++pos_;
        if (!skip_container(static_cast<char>(c))) return false;
        // The depth unit is given back only after the whole container has been skipped.
        leave();
        return true;
    default:
        if (c == '-' || is_digit(c)) {
            if (c == '-') ++pos_;
            Number ignored{};
            return parse_number(c != '-', ignored, false);
        }
        return fail_peek(c < 0 ? "EOF while parsing a value" : "expected value");
    }
}

// A skipped container is only checked for form; its messages for a misplaced comma differ from
// those of a read one, since nothing is expected of its content.
bool Reader::skip_container(char open)
{
    // Because only form matters, "[1,]" fails with "expected value" and {"a":1,} with "key must be
    // a string", where a read container would say "trailing comma".
    const char close = open == '[' ? ']' : '}';
    int c = skip_ws();
    // An empty container closes at once.
    if (c == close) {
        ++pos_;
        return true;
    }
    for (;;) {
        if (open == '{') {
            c = skip_ws();
            if (c != '"') return fail_peek(c < 0 ? "EOF while parsing an object" : "key must be a string");
            ++pos_;
            if (!ignore_str() || !object_colon()) return false;
        }
        if (!skip_value()) return false;
        c = skip_ws();
        // After a comma another member must follow, so a closing bracket there is refused by
        // skip_value or by the key check.
        if (c == ',') {
            ++pos_;
            continue;
        }
        if (c == close) {
            ++pos_;
            return true;
        }
        if (c < 0) return fail_peek(open == '[' ? "EOF while parsing a list" : "EOF while parsing an object");
        return fail_peek(open == '[' ? "expected `,` or `]`" : "expected `,` or `}`");
    }
}

} // namespace velko::json

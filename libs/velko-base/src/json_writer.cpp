/*
 * Serializes values as JSON text appended to a caller's string. The free functions escape strings
 * and format doubles. PrettyWriter builds on them and keeps one flag per open array or object
 * recording whether it has a child yet, which places the commas, newlines and two-space
 * indentation. Callers open a container, write each member (key then value inside objects), then
 * close it.
 */
#include "velko/base/json_writer.hpp"

#include "velko/base/text.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cmath>

namespace velko::json {

// Input that is not valid UTF-8 is first repaired by utf8_lossy, whose result is valid, so the
// recursion goes only one level deep. Bytes at or above 0x80 pass through unescaped.
void append_json_string(std::string& out, std::string_view text)
{
    if (!is_valid_utf8(text)) {
        append_json_string(out, utf8_lossy(text));
        return;
    }
    out += '"';
    size_t plain = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        // The run of plain bytes since the last escape is copied in one append.
        out.append(text.substr(plain, i - plain));
        plain = i + 1;
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default: out += fmt::format("\\u{:04x}", c);
        }
    }
    out.append(text.substr(plain));
    out += '"';
}

// Writes the shorter of the shortest fixed and scientific forms, fixed on a tie; non-finite values
// become null. For 1e21 fixed gives 22 digits and scientific "1e+21" trims to "1e21", which wins;
// for 0.5, "0.5" beats "5e-1".
void append_json_double(std::string& out, double number)
{
    if (!std::isfinite(number)) {
        out += "null";
        return;
    }
    // The plain form of a double takes at most 327 characters (the smallest subnormal, negative).
    char plain[400];
    char scientific[40];
    const auto p = std::to_chars(plain, plain + sizeof plain, number, std::chars_format::fixed);
    const auto s = std::to_chars(scientific, scientific + sizeof scientific, number, std::chars_format::scientific);
    // The exponent comes signed and with at least two digits ("e+07"); both are dropped.
    std::string_view sci(scientific, static_cast<size_t>(s.ptr - scientific));
    const size_t e = sci.find('e');
    std::string_view exponent = sci.substr(e + 1);
    const bool negative = exponent.front() == '-';
    exponent.remove_prefix(1);
    while (exponent.size() > 1 && exponent.front() == '0') exponent.remove_prefix(1);
    const size_t sci_size = e + 1 + (negative ? 1 : 0) + exponent.size();
    const size_t plain_size = static_cast<size_t>(p.ptr - plain);
    // If the fixed form overflowed its buffer, scientific is used.
    if (p.ec == std::errc() && plain_size <= sci_size) {
        out.append(plain, plain_size);
        return;
    }
    out.append(sci.substr(0, e + 1));
    if (negative) out += '-';
    out.append(exponent);
}

// A value right after a key stays on the key's line, and at top level nothing is written.
// Otherwise a comma follows any earlier sibling, then a newline and two spaces per open level.
void PrettyWriter::before_value()
{
    if (after_key_) {
        after_key_ = false;
        return;
    }
    if (has_children_.empty()) return;
    if (has_children_.back()) out_ += ',';
    has_children_.back() = true;
    out_ += '\n';
    out_.append(2 * has_children_.size(), ' ');
}

void PrettyWriter::open(char bracket)
{
    before_value();
    out_ += bracket;
    has_children_.push_back(false);
}

// Needs a matching open. An empty container closes on the same line as {} or []; otherwise the
// bracket goes on its own line at the parent's indentation.
void PrettyWriter::close(char bracket)
{
    const bool had_children = has_children_.back();
    has_children_.pop_back();
    if (had_children) {
        out_ += '\n';
        out_.append(2 * has_children_.size(), ' ');
    }
    out_ += bracket;
}

// The key takes the separator and indentation, and after_key_ makes the next value or open skip
// them.
void PrettyWriter::key(std::string_view name)
{
    before_value();
    append_json_string(out_, name);
    out_ += ": ";
    after_key_ = true;
}

void PrettyWriter::value(std::string_view text)
{
    before_value();
    append_json_string(out_, text);
}

void PrettyWriter::value(uint64_t number)
{
    before_value();
    const fmt::format_int text(number);
    out_.append(text.data(), text.size());
}

void PrettyWriter::value(int64_t number)
{
    before_value();
    const fmt::format_int text(number);
    out_.append(text.data(), text.size());
}

void PrettyWriter::value(double number)
{
    before_value();
    append_json_double(out_, number);
}

void PrettyWriter::value(bool flag)
{
    before_value();
    out_ += flag ? "true" : "false";
}

void PrettyWriter::null()
{
    before_value();
    out_ += "null";
}

} // namespace velko::json

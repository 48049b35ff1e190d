#pragma once
// Writes pretty-printed JSON text (two-space indent, ": " after keys) straight into a string, for
// the large documents the program writes often; the layout is the one nlohmann's dump(2) gives, so
// both writers produce the same files, except for numbers that aren't 64-bit integers: nlohmann
// writes those with a fraction or a padded, signed exponent ("1.0", "1e+22"), this writer in the
// shortest text that reads back as the same double ("1", "1e22").

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velko::json {

class PrettyWriter {
public:
    void begin_object() { open('{'); }
    void end_object() { close('}'); }
    void begin_array() { open('['); }
    void end_array() { close(']'); }
    void key(std::string_view name);
    void value(std::string_view text);
    void value(const char* text) { value(std::string_view(text)); }
    void value(uint64_t number);
    void value(int64_t number);
    void value(double number);
    void value(bool flag);
    void null();
    // Room for a document of about this many bytes, so a large one is not copied as it grows.
    void reserve(size_t bytes) { out_.reserve(bytes); }
    std::string take() { return std::move(out_); }

private:
    void open(char bracket);
    void close(char bracket);
    void before_value();

    std::string out_;
    std::vector<bool> has_children_;
    bool after_key_ = false;
};

// Appends the shortest text that reads back as the same double: the shortest digits, written plain
// or with a bare exponent ("1e22", "1e-7", "1.5e300"), whichever is shorter (plain on a tie).
// JSON has no infinity or NaN; they are written as null.
void append_json_double(std::string& out, double number);

// Appends `text` as a JSON string: quotes, the short escapes, \u00XX for other control characters;
// bytes that aren't UTF-8 become U+FFFD.
void append_json_string(std::string& out, std::string_view text);

} // namespace velko::json

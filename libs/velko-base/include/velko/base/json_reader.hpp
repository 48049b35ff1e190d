#pragma once
// The strict JSON reader every document of the program goes through.
//
// It reads typed records straight from the text (no intermediate tree) and fails the way the
// program's users are told about broken documents: one exact message ending in
// " at line L column C", where the column counts bytes within the line. Records are described by a
// field table; a record may also be written as an array of its values in field order. Keys that name
// no field are skipped (but must be well-formed), a field given twice is refused, missing required
// fields are named in table order, no value is converted between JSON kinds, and nesting deeper than
// 127 levels (skipped values included) is refused.
//
// Reading functions return false on failure; the first failure is kept and `error()` reports it.

#include "velko/base/error.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace velko::json {

class Reader;

// One field of a record: its key, whether it must be given, and how its value is read. `read`
// stores the value into the record; `reset` is unused for required fields.
template <typename R>
struct Field {
    std::string_view key;
    bool required;
    bool (*read)(Reader&, R&);
};

// A record's table: the name used in messages ("Release" reads "struct Release") and its fields in
// declaration order.
template <typename R, size_t N>
struct Record {
    std::string_view name;
    std::array<Field<R>, N> fields;
};

class Reader {
public:
    explicit Reader(std::string_view text) : text_(text) {}

    // Scalars. `what` is the message's wanted kind where the caller's type differs.
    bool read_string(std::string& out);
    bool read_u64(uint64_t& out) { return read_unsigned(out, UINT64_MAX, "u64"); }
    bool read_u32(uint32_t& out);
    bool read_bool(bool& out);

    // An optional value: null is none; anything else is read by `some`.
    template <typename T, typename F>
    bool read_optional(std::optional<T>& out, F&& some)
    {
        if (peek_null()) {
            out.reset();
            return eat_null();
        }
        T value{};
        if (!some(*this, value)) return false;
        out = std::move(value);
        return true;
    }

    // A JSON array; `element(reader)` reads one element.
    template <typename F>
    bool read_seq(F&& element)
    {
        if (!begin_container('[', "a sequence")) return false;
        bool ok = true;
        bool first = true;
        while (ok) {
            int r = next_element(first);
            if (r < 0) ok = false;
            else if (r == 0) break;
            else ok = element(*this);
        }
        return finish_container('[', ok);
    }

    // A JSON object with free keys; `entry(reader, key)` reads the value after the key's colon.
    template <typename F>
    bool read_map(F&& entry)
    {
        if (!begin_container('{', "a map")) return false;
        bool ok = true;
        bool first = true;
        std::string key;
        while (ok) {
            int r = next_key(first, key);
            if (r < 0) ok = false;
            else if (r == 0) break;
            else ok = object_colon() && entry(*this, std::move(key));
        }
        return finish_container('{', ok);
    }

    // A record by its field table, in object or array form.
    template <typename R, size_t N>
    bool read_record(R& out, const Record<R, N>& record);

    // A word of `variants`, as a string or as the only key of an object whose value is null.
    bool read_enum(std::span<const std::string_view> variants, size_t& index);

    // Any JSON value, for documents kept as free JSON: objects keep their first key order, a key
    // given twice takes the last value.
    bool read_value(nlohmann::ordered_json& out);

    // Skips one well-formed value.
    bool skip_value();

    // Requires that only whitespace follows.
    bool finish();

    bool failed() const { return failed_; }
    // The failure, with " at line L column C".
    Error error() const;
    std::string message() const;

    // Fails with a message that is not tied to a place yet: the enclosing record or value gives the
    // place where reading stopped.
    bool fail_custom(std::string message);

private:
    static constexpr size_t kNoPos = SIZE_MAX;

    bool read_unsigned(uint64_t& out, uint64_t max, const char* what);
    bool begin_container(char open, const char* expected);
    int next_element(bool& first);
    int next_key(bool& first, std::string& key);
    bool next_key_view(bool& first, std::string_view& key, int& result);
    bool object_colon();
    bool finish_container(char open, bool ok);
    bool end_seq();
    bool end_map();
    bool enter();
    void leave() { ++remaining_depth_; }

    int peek() const { return pos_ < text_.size() ? static_cast<unsigned char>(text_[pos_]) : -1; }
    int skip_ws();
    bool peek_null() { return skip_ws() == 'n'; }
    bool eat_null();

    bool fail_at(const char* message, size_t pos);
    bool fail_here(const char* message) { return fail_at(message, pos_); }
    bool fail_peek(const char* message) { return fail_at(message, std::min(text_.size(), pos_ + 1)); }
    bool fix_position();
    bool invalid_type_here(const std::string& expected);

    bool parse_ident(const char* rest);
    bool parse_str(std::string& scratch, std::string_view& out);
    bool parse_escape(std::string& scratch);
    bool decode_hex(uint16_t& out);
    bool ignore_str();

    struct Number {
        enum Kind { U64, I64, F64 } kind;
        uint64_t u = 0;
        int64_t i = 0;
        double f = 0;
    };
    bool parse_number(bool positive, Number& out, bool check_range = true);
    static std::string describe(const Number& n);

    bool read_value_at(nlohmann::ordered_json& out);
    bool skip_container(char open);

    template <typename R, size_t N>
    bool record_from_object(R& out, const Record<R, N>& record);
    template <typename R, size_t N>
    bool record_from_array(R& out, const Record<R, N>& record);

    std::string_view text_;
    size_t pos_ = 0;
    int remaining_depth_ = 128;
    bool failed_ = false;
    std::string message_;
    size_t error_pos_ = kNoPos;
    std::string scratch_;
};

// Reads a whole document: one record and nothing after it but whitespace.
template <typename T>
Result<T> read_document(std::string_view text, bool (*read)(Reader&, T&))
{
    Reader reader(text);
    T value{};
    if (!read(reader, value) || !reader.finish()) return reader.error();
    return value;
}

// ---- record reading ----

template <typename R, size_t N>
bool Reader::read_record(R& out, const Record<R, N>& record)
{
    static_assert(N <= 64);
    int c = skip_ws();
    bool ok;
    if (c == '{' || c == '[') {
        if (!enter()) return false;
        ++pos_;
        ok = c == '{' ? record_from_object(out, record) : record_from_array(out, record);
        return finish_container(static_cast<char>(c), ok);
    } else if (c < 0) {
        return fail_peek("EOF while parsing a value");
    } else {
        ok = invalid_type_here(fmt::format("struct {}", record.name));
    }
    return ok || fix_position();
}

template <typename R, size_t N>
bool Reader::record_from_object(R& out, const Record<R, N>& record)
{
    uint64_t seen = 0;
    bool first = true;
    for (;;) {
        std::string_view key;
        int r;
        if (!next_key_view(first, key, r)) return false;
        if (r == 0) break;
        size_t index = N;
        for (size_t i = 0; i < N; ++i) {
            if (record.fields[i].key == key) {
                index = i;
                break;
            }
        }
        if (index == N) {
            if (!object_colon() || !skip_value()) return false;
            continue;
        }
        if (seen & (uint64_t{1} << index)) return fail_custom(fmt::format("duplicate field `{}`", record.fields[index].key));
        seen |= uint64_t{1} << index;
        if (!object_colon() || !record.fields[index].read(*this, out)) return false;
    }
    for (size_t i = 0; i < N; ++i) {
        if (record.fields[i].required && !(seen & (uint64_t{1} << i)))
            return fail_custom(fmt::format("missing field `{}`", record.fields[i].key));
    }
    return true;
}

template <typename R, size_t N>
bool Reader::record_from_array(R& out, const Record<R, N>& record)
{
    bool first = true;
    for (size_t i = 0; i < N; ++i) {
        int r = next_element(first);
        if (r < 0) return false;
        if (r == 0) {
            for (size_t k = i; k < N; ++k) {
                if (record.fields[k].required)
                    return fail_custom(fmt::format("invalid length {}, expected struct {} with {} element{}", k,
                                                   record.name, N, N == 1 ? "" : "s"));
            }
            return true;
        }
        if (!record.fields[i].read(*this, out)) return false;
    }
    return true;
}

// Field readers for the common member kinds, so tables stay one line per field.
template <auto Member, typename R>
bool string_field(Reader& r, R& out) { return r.read_string(out.*Member); }
template <auto Member, typename R>
bool u64_field(Reader& r, R& out) { return r.read_u64(out.*Member); }
template <auto Member, typename R>
bool u32_field(Reader& r, R& out) { return r.read_u32(out.*Member); }
template <auto Member, typename R>
bool optional_string_field(Reader& r, R& out)
{
    return r.read_optional(out.*Member, [](Reader& rr, std::string& s) { return rr.read_string(s); });
}

} // namespace velko::json

#include "velko/base/json_writer.hpp"

#include "velko/base/text.hpp"

#include <fmt/format.h>

namespace velko::json {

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

} // namespace velko::json

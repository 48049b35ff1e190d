/*
 * Args parses a command's JSON argument text once, in the constructor, and keeps any parse problem
 * instead of failing there. Each accessor looks its key up through find, which returns that stored
 * problem first, so bad text fails every lookup and names the key and command. Required accessors
 * reject a missing key, optional_texts accepts it, and wrong_kind describes the value actually
 * found.
 */
#include "args.hpp"

#include <fmt/format.h>

namespace velko::app {

Args::Args(std::string_view command, std::string_view json) : command_(command)
{
    // Commands without arguments may come with no text at all.
    if (json.find_first_not_of(" \t\r\n") == std::string_view::npos) {
        object_ = nlohmann::json::object();
        return;
    }
    // Parsed without exceptions; failure yields a discarded value.
    object_ = nlohmann::json::parse(json, nullptr, false);
    if (object_.is_discarded()) parse_error_ = "the arguments are not valid JSON";
    else if (object_.is_null()) object_ = nlohmann::json::object();
    else if (!object_.is_object()) parse_error_ = wrong_kind(object_, "a map");
}

Error Args::invalid(std::string_view key, std::string_view reason) const
{
    return Error::msg("invalid args `{}` for command `{}`: {}", key, command_, reason);
}

Result<const nlohmann::json*> Args::find(std::string_view key) const
{
    if (parse_error_) return invalid(key, *parse_error_);
    auto it = object_.find(key);
    // A null pointer with success means the key is absent, which each caller handles differently
    // from an error.
    if (it == object_.end()) return nullptr;
    return &*it;
}

Result<std::string> Args::text(std::string_view key) const
{
    const nlohmann::json* v = TRY(find(key));
    if (!v) return invalid(key, fmt::format("command {} missing required key {}", command_, key));
    if (!v->is_string()) return invalid(key, wrong_kind(*v, "a string"));
    return v->get<std::string>();
}

Result<bool> Args::boolean(std::string_view key) const
{
    const nlohmann::json* v = TRY(find(key));
    if (!v) return invalid(key, fmt::format("command {} missing required key {}", command_, key));
    if (!v->is_boolean()) return invalid(key, wrong_kind(*v, "a boolean"));
    return v->get<bool>();
}

Result<std::optional<std::vector<std::string>>> Args::optional_texts(std::string_view key) const
{
    const nlohmann::json* v = TRY(find(key));
    // Absent or null gives no list; an empty array gives a present, empty list.
    if (!v || v->is_null()) return std::optional<std::vector<std::string>>();
    if (!v->is_array()) return invalid(key, wrong_kind(*v, "a sequence"));
    std::vector<std::string> out;
    for (const auto& item : *v) {
        // The first item that isn't a string fails the whole list.
        if (!item.is_string()) return invalid(key, wrong_kind(item, "a string"));
        out.push_back(item.get<std::string>());
    }
    return std::optional<std::vector<std::string>>(std::move(out));
}

Result<std::shared_ptr<ProgressChannel>> Args::channel(std::string_view key, const ChannelFactory& channels) const
{
    const nlohmann::json* v = TRY(find(key));
    if (!v) return invalid(key, fmt::format("command {} missing required key {}", command_, key));
    // Only an object with exactly one key, "__channel", holding an unsigned number passes.
    // Example: {"__channel": 7} asks the factory for channel 7; {"__channel": 7, "x": 1} or
    // {"__channel": -1} is rejected.
    const auto id = v->is_object() && v->size() == 1 ? v->find("__channel") : v->end();
    if (id == v->end() || !id->is_number_unsigned())
        return invalid(key, wrong_kind(*v, "a progress channel"));
    // No factory, or a factory with no open channel for the id, both give "not open".
    std::shared_ptr<ProgressChannel> channel = channels ? channels(id->get<std::uint64_t>()) : nullptr;
    if (!channel) return invalid(key, "the progress channel is not open");
    return channel;
}

Result<std::string> Args::value_json(std::string_view key) const
{
    const nlohmann::json* v = TRY(find(key));
    if (!v) return invalid(key, fmt::format("command {} missing required key {}", command_, key));
    // Hands back the value as compact JSON text, whatever its type.
    return v->dump();
}

namespace {

// Examples: true gives "boolean `true`" and the string ab gives "string \"ab\"", with quotes from
// dump().
std::string kind_name(const nlohmann::json& value)
{
    std::string found;
    switch (value.type()) {
    case nlohmann::json::value_t::null: found = "null"; break;
    case nlohmann::json::value_t::boolean: found = fmt::format("boolean `{}`", value.get<bool>()); break;
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned: found = fmt::format("integer `{}`", value.dump()); break;
    case nlohmann::json::value_t::number_float: found = fmt::format("floating point `{}`", value.dump()); break;
    case nlohmann::json::value_t::string: found = fmt::format("string {}", value.dump()); break;
    case nlohmann::json::value_t::array: found = "sequence"; break;
    case nlohmann::json::value_t::object: found = "map"; break;
    // Covers the remaining value types, such as binary and discarded.
    default: found = "value"; break;
    }
    return found;
}

} // namespace

std::string wrong_kind(const nlohmann::json& value, std::string_view expected)
{
    // Example: wrong_kind(5, "a string") gives "invalid type: integer `5`, expected a string".
    return fmt::format("invalid type: {}, expected {}", kind_name(value), expected);
}

} // namespace velko::app

#pragma once
// Reading a command's arguments from the JSON object the front end sent, key by key in the order
// of the command table, so the first bad key is the one named.

#include "velko/app/dispatch.hpp"
#include "velko/base/error.hpp"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velko::app {

class Args {
public:
    Args(std::string_view command, std::string_view json);

    Result<std::string> text(std::string_view key) const;
    Result<bool> boolean(std::string_view key) const;
    // A list of texts, or null / left out.
    Result<std::optional<std::vector<std::string>>> optional_texts(std::string_view key) const;
    // {"__channel": <id>}, turned into the host's channel.
    Result<std::shared_ptr<ProgressChannel>> channel(std::string_view key, const ChannelFactory& channels) const;
    // The value under `key` as compact JSON text, for records with readers of their own.
    Result<std::string> value_json(std::string_view key) const;
    // "invalid args `{key}` for command `{command}`: {reason}"
    Error invalid(std::string_view key, std::string_view reason) const;

private:
    Result<const nlohmann::json*> find(std::string_view key) const;

    std::string command_;
    nlohmann::json object_;
    std::optional<std::string> parse_error_;
};

// How a JSON value is named when it has the wrong kind: "invalid type: integer `5`, expected a string".
std::string wrong_kind(const nlohmann::json& value, std::string_view expected);

} // namespace velko::app

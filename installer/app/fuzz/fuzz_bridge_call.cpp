// The messages a page posts to the bridge, and the framework commands' arguments.
#include "velko/host/bridge.hpp"
#include "velko/host/permissions.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    // Only a message that parses as a call reaches the router and the two argument parsers; its
    // command is routed as if it came from the main window on an own-origin page.
    if (auto call = velko::host::parse_call(text)) {
        velko::host::route_call(call->cmd, {"main", "main", true});
        (void)velko::host::parse_folder_dialog(call->args_json);
        // The allow check runs only on an address that the parser accepted.
        if (auto url = velko::host::parse_open_url(call->args_json)) velko::host::opener_allows(url->url);
    }
    (void)velko::host::deliver_script(1, 0, text);
    (void)velko::host::reply_value(text);
    (void)velko::host::reply_error(text);
    return 0;
}

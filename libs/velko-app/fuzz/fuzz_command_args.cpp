// The front end's argument object for a command, read key by key as the dispatcher does.
#include "../src/args.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

namespace {

class NullChannel final : public velko::app::ProgressChannel {
public:
    void send(std::string) override {}
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const velko::app::Args args("install_addon", text);
    const velko::app::ChannelFactory channels = [](std::uint64_t) { return std::make_shared<NullChannel>(); };
    (void)args.text("sim");
    (void)args.boolean("adoptExisting");
    (void)args.optional_texts("sets");
    (void)args.channel("onProgress", channels);
    (void)args.value_json("settings");
    return 0;
}

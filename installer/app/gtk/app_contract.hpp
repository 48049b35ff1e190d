#pragma once
// What the host needs of the application shell: its command dispatcher's reply and progress
// types, and the window and opener interfaces the host implements for it.
// Stand-in until the shell's headers are merged.

#include "velko/base/error.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace velko::app {

class ProgressChannel {
public:
    virtual ~ProgressChannel() = default;
    virtual void send(std::string json_message) = 0;
};
using ChannelFactory = std::function<std::shared_ptr<ProgressChannel>(std::uint64_t id)>;
using ReplyFn = std::function<void(bool ok, std::string payload)>;

struct Size {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};
struct Rect {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

struct WindowOps {
    virtual ~WindowOps() = default;
    virtual void show() = 0;
    virtual std::optional<Size> outer_size() = 0;
    virtual std::optional<Rect> monitor_work_area() = 0;
    virtual bool set_size(Size) = 0;
    virtual bool center() = 0;
};

struct Opener {
    virtual ~Opener() = default;
    virtual Result<void> open(std::string_view path_or_url) = 0;
};

} // namespace velko::app

#pragma once
// What the desktop host gives the application: the main window and the desktop's opener.
// The application library knows no GTK; the host implements these.

#include "velko/base/error.hpp"

#include <cstdint>
#include <optional>
#include <string_view>

namespace velko::app {

struct Size {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const Size&) const = default;
};

struct Rect {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const Rect&) const = default;
};

// The main window, in physical pixels; called from any thread, the host hops to its main thread.
struct WindowOps {
    virtual ~WindowOps() = default;
    virtual void show() = 0;                              // show + focus
    virtual std::optional<Size> outer_size() = 0;         // the window with its frame
    virtual std::optional<Size> inner_size() = 0;         // the window without its frame
    virtual std::optional<Rect> monitor_work_area() = 0;  // the window's monitor less the task bar
    virtual bool set_size(Size inner) = 0;                // sets the inner size
    virtual bool center() = 0;
};

// Opens a folder or web address with the desktop's handler.
struct Opener {
    virtual ~Opener() = default;
    virtual Result<void> open(std::string_view path_or_url) = 0;
};

} // namespace velko::app

/*
 * Shrinks a window that doesn't fit its monitor's work area, then centres it.
 * fit_window_to_monitor gathers the work area and the outer and inner sizes, and stops quietly if
 * any is unavailable. fitted_inner_size keeps the frame, which is the outer size less the inner
 * size, and gives the inner size that lets the whole window fit.
 */
#include "velko/app/window_ops.hpp"

#include <algorithm>

namespace velko::app {
namespace {

// Unsigned subtraction floored at zero, so a frame or work area smaller than expected gives 0
// instead of wrapping around.
std::uint32_t less_floor0(std::uint32_t a, std::uint32_t b) { return a > b ? a - b : 0; }

} // namespace

std::optional<Size> fitted_inner_size(Size outer, Size inner, Size work_area)
{
    // A window that already fits in both directions is left as it is.
    if (outer.width <= work_area.width && outer.height <= work_area.height) return std::nullopt;
    // Example: outer 1300x900, inner 1280x860 and work area 1920x800 give a frame of 20x40 and a
    // fitted inner size of 1280x760; a side that already fits keeps its inner length.
    const Size frame{less_floor0(outer.width, inner.width), less_floor0(outer.height, inner.height)};
    return Size{std::min(inner.width, less_floor0(work_area.width, frame.width)),
                std::min(inner.height, less_floor0(work_area.height, frame.height))};
}

void fit_window_to_monitor(WindowOps& window)
{
    const std::optional<Rect> monitor = window.monitor_work_area();
    if (!monitor) return;
    const std::optional<Size> outer = window.outer_size();
    if (!outer) return;
    const std::optional<Size> inner = window.inner_size();
    if (!inner) return;
    // Only the work area's size is used; its position plays no part.
    const std::optional<Size> fitted = fitted_inner_size(*outer, *inner, {monitor->width, monitor->height});
    if (!fitted) return;
    // The window is centred only after a resize that set_size reports as done.
    if (window.set_size(*fitted)) window.center();
}

} // namespace velko::app

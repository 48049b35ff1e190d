#pragma once
// Fitting the main window to its monitor at start-up.

#include "velko/app/host_services.hpp"

#include <optional>

namespace velko::app {

// The inner size that makes a window of `outer` and `inner` size fit `work_area`, or nothing when
// it fits already (a window exactly as large as the work area fits).
std::optional<Size> fitted_inner_size(Size outer, Size inner, Size work_area);

// Shrinks the window to its monitor's work area when it is larger, and centres it only after that
// resize succeeded. Every failure is ignored.
void fit_window_to_monitor(WindowOps& window);

} // namespace velko::app

#pragma once
// Start-up measurement: with VELKO_READY_PROBE set to a CSS selector, the program writes
// "velko-ready <unix time in ms>" to standard error once an element matching it is on the page,
// and ends there when VELKO_READY_EXIT is "1". The start-up benchmark and scripts/run use it; the
// benchmark's bare web view uses the same probe, so both sides are timed alike.

#include <webkit2/webkit2.h>

namespace velko::host {

// Does nothing when VELKO_READY_PROBE is unset.
void watch_ready(WebKitWebView* view);

} // namespace velko::host

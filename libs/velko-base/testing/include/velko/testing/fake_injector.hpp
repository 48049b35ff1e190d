#pragma once
// velko-fake-injector takes the injector's own port unless told otherwise; tests, which run side by
// side, tell it to take a free one and report it (and the request it got) in its working folder.

#include <cstdlib>

namespace velko::testing {

// For every velko-fake-injector this process starts from now on.
inline void fake_injector_reports() { ::setenv("VELKO_FAKE_INJECTOR_REPORT", "1", 1); }

} // namespace velko::testing

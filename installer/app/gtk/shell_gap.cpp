// Bodies of OperationLock for as long as the application library doesn't carry them yet. Weak, so
// that the library's own definitions win as soon as they exist; delete this file then.
#include "velko/app/app_state.hpp"

namespace velko::app {

__attribute__((weak)) std::optional<OperationLock::Guard> OperationLock::try_lock()
{
    if (poisoned_.load()) return std::nullopt;
    bool expected = false;
    if (!held_.compare_exchange_strong(expected, true)) return std::nullopt;
    return Guard(*this);
}

__attribute__((weak)) OperationLock::Guard::~Guard()
{
    if (!lock_) return;
    if (std::uncaught_exceptions() > exceptions_) lock_->poisoned_ = true;
    lock_->held_ = false;
}

} // namespace velko::app

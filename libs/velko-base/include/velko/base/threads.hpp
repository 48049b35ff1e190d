#pragma once
// Starting a thread through a function that can be swapped, so the code that must cope with a
// thread that can't be started (std::thread throws std::system_error when the system refuses one)
// can be tried without exhausting the machine.

#include <functional>
#include <thread>
#include <utility>

namespace velko {

using ThreadStarter = std::function<std::thread(std::function<void()>)>;

inline std::thread start_thread(std::function<void()> body) { return std::thread(std::move(body)); }

} // namespace velko

#pragma once
// Work handed from any thread to GTK's main thread, run there in the order it was posted.

#include <functional>

namespace velko::host {

// Runs `work` on the main thread after everything posted before it. Never runs it inline.
void post_to_main(std::function<void()> work);

// Runs `work` on the main thread and waits for it; inline when called on the main thread.
void run_on_main(const std::function<void()>& work);

// Marks the calling thread as GTK's main thread; called once at start.
void set_main_thread();
bool on_main_thread();

} // namespace velko::host

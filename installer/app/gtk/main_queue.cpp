#include "main_queue.hpp"

#include <glib.h>

#include <deque>
#include <future>
#include <mutex>
#include <thread>

namespace velko::host {
namespace {

// One queue for everything that goes to the page (progress deliveries, end markers, answers), so
// that the order in which a worker posts is the order in which the page sees it. GLib's own idle
// sources give no such promise across threads.
struct MainQueue {
    std::mutex mutex;
    std::deque<std::function<void()>> work;
    bool scheduled = false;
};

MainQueue& queue()
{
    static auto* q = new MainQueue; // lives until the process ends: workers may post late
    return *q;
}

std::thread::id main_thread_id;

gboolean drain(gpointer)
{
    MainQueue& q = queue();
    for (;;) {
        std::function<void()> next;
        {
            std::lock_guard lock(q.mutex);
            if (q.work.empty()) {
                q.scheduled = false;
                return G_SOURCE_REMOVE;
            }
            next = std::move(q.work.front());
            q.work.pop_front();
        }
        next();
    }
}

} // namespace

void set_main_thread() { main_thread_id = std::this_thread::get_id(); }
bool on_main_thread() { return std::this_thread::get_id() == main_thread_id; }

void post_to_main(std::function<void()> work)
{
    MainQueue& q = queue();
    std::lock_guard lock(q.mutex);
    q.work.push_back(std::move(work));
    if (!q.scheduled) {
        q.scheduled = true;
        g_idle_add_full(G_PRIORITY_DEFAULT, drain, nullptr, nullptr);
    }
}

void run_on_main(const std::function<void()>& work)
{
    if (on_main_thread()) {
        work();
        return;
    }
    std::promise<void> done;
    post_to_main([&] {
        work();
        done.set_value();
    });
    done.get_future().wait();
}

} // namespace velko::host

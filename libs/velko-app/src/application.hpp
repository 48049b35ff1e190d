#pragma once
// The application object the commands share (private to the library).

#include "blocking_pool.hpp"
#include "velko/app/app_state.hpp"

#include <chrono>
#include <memory>
#include <thread>

namespace velko::app {

class Application {
public:
    explicit Application(AppServices services);
    ~Application() = default;

    std::chrono::steady_clock::time_point now() const
    {
        return services.clock ? services.clock() : std::chrono::steady_clock::now();
    }
    void sleep(std::chrono::milliseconds d) const
    {
        if (services.sleep) services.sleep(d);
        else std::this_thread::sleep_for(d);
    }
    AppUpdater& updater() const { return *services.updater; }

    AppServices services;
    CancelFlag cancel = std::make_shared<std::atomic<bool>>(false);
    ChannelChoices channel_choices;
    PendingUpdate pending_update;
    OperationLock operation_lock;
    // Last member: destroyed first, so jobs still running find the state above intact.
    BlockingPool pool;
};

} // namespace velko::app

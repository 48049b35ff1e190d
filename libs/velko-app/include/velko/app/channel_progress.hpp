#pragma once
// The install's progress sink: forwards a thinned stream of reports to the command's progress
// channel and answers cancellation from CancelFlag.

#include "velko/app/app_state.hpp"
#include "velko/app/dispatch.hpp"
#include "velko/install/progress.hpp"

#include <chrono>
#include <mutex>
#include <optional>
#include <string>

namespace velko::app {

// A report is sent when it is the first, when its stage differs from the last one sent, when its
// units are complete, or when at least 150 ms have passed since the last one sent.
inline constexpr std::chrono::milliseconds progress_interval{150};

class ChannelProgress final : public install::ProgressSink {
public:
    ChannelProgress(std::shared_ptr<ProgressChannel> channel, CancelFlag cancel, Clock clock = {});
    void report(const install::InstallProgress& progress) override;
    bool is_cancelled() override;

private:
    std::shared_ptr<ProgressChannel> channel_;
    CancelFlag cancel_;
    Clock clock_;
    std::mutex mutex_; // leaf lock; held while a message is sent so messages leave in decision order
    std::optional<std::chrono::steady_clock::time_point> last_sent_;
    install::ProgressStage last_stage_ = install::ProgressStage::checking;
};

// {"stage":..,"doneBytes":..,"totalBytes":..,"doneUnits":..,"totalUnits":..}
std::string progress_json(const install::InstallProgress& progress);

} // namespace velko::app

/*
 * Passes install progress to the host's channel as JSON, throttled per instance under a mutex. A
 * report is sent when it is the first, changes stage, reaches its unit total, or comes at least
 * progress_interval after the last one sent. Cancellation is read from the shared flag.
 */
#include "velko/app/channel_progress.hpp"

#include <fmt/format.h>

namespace velko::app {

ChannelProgress::ChannelProgress(std::shared_ptr<ProgressChannel> channel, CancelFlag cancel, Clock clock)
    : channel_(std::move(channel)), cancel_(std::move(cancel)), clock_(std::move(clock))
{
}

void ChannelProgress::report(const install::InstallProgress& progress)
{
    // The clock is read before the lock, so a dropped report costs one clock read and one lock.
    const auto now = clock_ ? clock_() : std::chrono::steady_clock::now();
    std::lock_guard lock(mutex_);
    // A clock that reads earlier than the last send counts as zero elapsed, so such a report is
    // dropped unless another rule sends it.
    const bool send = !last_sent_ || progress.stage != last_stage_ || progress.doneUnits == progress.totalUnits ||
                      (now > *last_sent_ ? now - *last_sent_ : std::chrono::steady_clock::duration::zero()) >=
                          progress_interval;
    if (!send) return;
    last_sent_ = now;
    last_stage_ = progress.stage;
    if (channel_) channel_->send(progress_json(progress));
}

bool ChannelProgress::is_cancelled() { return cancel_ && cancel_->load(); }

std::string progress_json(const install::InstallProgress& p)
{
    return fmt::format(R"({{"stage":"{}","doneBytes":{},"totalBytes":{},"doneUnits":{},"totalUnits":{}}})",
                       install::stage_name(p.stage), p.doneBytes, p.totalBytes, p.doneUnits, p.totalUnits);
}

} // namespace velko::app

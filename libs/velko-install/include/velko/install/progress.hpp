#pragma once
// What long engine operations report, and how a caller stops them.

#include "velko/base/error.hpp"

#include <atomic>
#include <cstdint>
#include <string_view>

namespace velko::install {

enum class ProgressStage { checking, downloading, finishing };

std::string_view stage_name(ProgressStage stage);

struct InstallProgress {
    uint64_t doneBytes = 0;
    uint64_t totalBytes = 0;
    uint64_t doneUnits = 0;
    uint64_t totalUnits = 0;
    ProgressStage stage = ProgressStage::downloading;
    bool operator==(const InstallProgress&) const = default;
};

// Called from the engine's worker threads, several at once; reports may arrive slightly out of order.
class ProgressSink {
public:
    virtual ~ProgressSink() = default;
    virtual void report(const InstallProgress& progress) = 0;
    virtual bool is_cancelled() = 0;
};

// A sink that drops every report and never cancels.
class NullSink final : public ProgressSink {
public:
    void report(const InstallProgress&) override {}
    bool is_cancelled() override { return false; }
};

struct InstallOutcome {
    uint64_t fetched = 0;
    uint64_t removed = 0;
    uint64_t unchanged = 0;
    uint64_t downloadBytes = 0;
    bool operator==(const InstallOutcome&) const = default;
};

// The shared counter of one stage. Reports cap doneBytes at totalBytes when they are built, not
// when bytes are counted, so a restarted transfer can subtract what it counted before.
class ProgressCounter {
public:
    ProgressCounter(ProgressSink& sink, ProgressStage stage, uint64_t totalBytes, uint64_t totalUnits)
        : sink_(sink), stage_(stage), totalBytes_(totalBytes), totalUnits_(totalUnits)
    {
    }

    ProgressSink& sink() { return sink_; }
    void add_bytes(uint64_t n) { doneBytes_.fetch_add(n, std::memory_order_relaxed); }
    void sub_bytes(uint64_t n) { doneBytes_.fetch_sub(n, std::memory_order_relaxed); }
    void unit_done()
    {
        doneUnits_.fetch_add(1, std::memory_order_relaxed);
        report();
    }
    void report() { sink_.report(snapshot()); }
    InstallProgress snapshot() const
    {
        const uint64_t done = doneBytes_.load(std::memory_order_relaxed);
        return {done < totalBytes_ ? done : totalBytes_, totalBytes_, doneUnits_.load(std::memory_order_relaxed),
                totalUnits_, stage_};
    }

private:
    ProgressSink& sink_;
    ProgressStage stage_;
    uint64_t totalBytes_;
    uint64_t totalUnits_;
    std::atomic<uint64_t> doneBytes_{0};
    std::atomic<uint64_t> doneUnits_{0};
};

} // namespace velko::install

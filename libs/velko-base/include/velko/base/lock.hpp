#pragma once
// A process-wide lock that remembers a panic: when a guard is dropped while an exception unwinds
// through it, the lock is poisoned, and from then on every ordinary attempt to take it is refused,
// so work that depends on what the failed holder left half-done is never started.

#include <tl/expected.hpp>

#include <atomic>
#include <exception>
#include <mutex>
#include <utility>

namespace velko {

class PoisonableMutex {
public:
    enum class Refusal { held, poisoned };

    // Holds the lock; releases it when it goes, poisoning it first when an exception is unwinding.
    class Guard {
    public:
        Guard(Guard&& other) noexcept
            : mutex_(std::exchange(other.mutex_, nullptr)), exceptions_(other.exceptions_)
        {
        }
        Guard& operator=(Guard&&) = delete;
        Guard(const Guard&) = delete;
        ~Guard()
        {
            if (mutex_ == nullptr) return;
            if (std::uncaught_exceptions() > exceptions_) mutex_->poison();
            mutex_->mutex_.unlock();
        }

    private:
        friend class PoisonableMutex;
        explicit Guard(PoisonableMutex& mutex) : mutex_(&mutex), exceptions_(std::uncaught_exceptions()) {}
        PoisonableMutex* mutex_;
        int exceptions_;
    };

    PoisonableMutex() = default;
    PoisonableMutex(const PoisonableMutex&) = delete;
    PoisonableMutex& operator=(const PoisonableMutex&) = delete;

    // Takes the lock only when it is free and not poisoned; never waits.
    tl::expected<Guard, Refusal> try_lock()
    {
        if (is_poisoned()) return tl::unexpected(Refusal::poisoned);
        if (!mutex_.try_lock()) return tl::unexpected(Refusal::held);
        return checked_guard();
    }

    // Waits for the lock; refuses only when it is poisoned.
    tl::expected<Guard, Refusal> lock()
    {
        if (is_poisoned()) return tl::unexpected(Refusal::poisoned);
        mutex_.lock();
        return checked_guard();
    }

    bool is_poisoned() const { return poisoned_.load(std::memory_order_acquire); }
    // For a task boundary that caught a panic of a holder some other way than by unwinding a guard.
    void poison() { poisoned_.store(true, std::memory_order_release); }

private:
    // The holder that poisoned the lock may have released it just before this caller got it.
    tl::expected<Guard, Refusal> checked_guard()
    {
        Guard guard(*this);
        if (is_poisoned()) return tl::unexpected(Refusal::poisoned);
        return guard;
    }

    std::mutex mutex_;
    std::atomic<bool> poisoned_{false};
};

} // namespace velko

/*
 * lock and try_lock on a PoisonableMutex give either a guard or a Refusal: held or poisoned. An
 * exception thrown while a guard is held poisons the mutex for good. A guard that a destructor
 * merely takes and drops during unrelated unwinding does not. Calling poison before a release
 * makes a waiter that then gets the lock be refused.
 */
#include "velko/base/lock.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

using velko::PoisonableMutex;

TEST(PoisonableMutex, TryLockRefusesWhileHeldAndFreesOnRelease)
{
    PoisonableMutex mutex;
    {
        auto guard = mutex.try_lock();
        ASSERT_TRUE(guard);
        std::thread other([&] {
            auto second = mutex.try_lock();
            // Held by the outer guard, so the refusal is held, not poisoned.
            ASSERT_FALSE(second);
            EXPECT_EQ(second.error(), PoisonableMutex::Refusal::held);
        });
        other.join();
    }
    EXPECT_TRUE(mutex.try_lock());
    EXPECT_FALSE(mutex.is_poisoned());
}

TEST(PoisonableMutex, APanicWhileHeldPoisonsItForGood)
{
    PoisonableMutex mutex;
    EXPECT_THROW(
        {
            auto guard = mutex.lock();
            ASSERT_TRUE(guard);
            throw std::runtime_error("bug");
        },
        std::runtime_error);
    EXPECT_TRUE(mutex.is_poisoned());
    auto tried = mutex.try_lock();
    ASSERT_FALSE(tried);
    // After poisoning, both try_lock and a waiting lock are refused with poisoned instead of
    // giving a guard.
    EXPECT_EQ(tried.error(), PoisonableMutex::Refusal::poisoned);
    auto waited = mutex.lock();
    ASSERT_FALSE(waited);
    EXPECT_EQ(waited.error(), PoisonableMutex::Refusal::poisoned);
}

TEST(PoisonableMutex, AGuardTakenAndDroppedDuringUnwindingOfAnotherErrorDoesNotPoison)
{
    // A destructor that takes the lock while an unrelated exception unwinds is no panic of a holder.
    PoisonableMutex mutex;
    struct TakesLockWhenDestroyed {
        PoisonableMutex& mutex;
        // The guard is made and dropped entirely inside the unwinding destructor.
        ~TakesLockWhenDestroyed() { auto guard = mutex.lock(); }
    };
    EXPECT_THROW(
        {
            TakesLockWhenDestroyed taker{mutex};
            throw std::runtime_error("elsewhere");
        },
        std::runtime_error);
    EXPECT_FALSE(mutex.is_poisoned());
}

TEST(PoisonableMutex, AWaiterThatGetsTheLockAfterAPanicIsRefused)
{
    PoisonableMutex mutex;
    auto guard = mutex.lock();
    ASSERT_TRUE(guard);
    std::thread waiter([&] {
        auto late = mutex.lock();
        ASSERT_FALSE(late);
        EXPECT_EQ(late.error(), PoisonableMutex::Refusal::poisoned);
    });
    // Poisoning before the release means the waiter, blocked in lock, can only get the lock once
    // the mark is set.
    mutex.poison();
    { auto released = std::move(*guard); }
    waiter.join();
    EXPECT_FALSE(mutex.try_lock());
}

/*
 * Tests the locks, the semaphore and the per-thread storage by setting a state in one thread and
 * observing it from another. Helper threads are needed because the mutexes let their owner enter
 * again, so only a second thread can see one as held. Atomic flags carry results between threads,
 * and joins or futures make sure a helper has finished before its result is judged. The last tests
 * cover error codes kept per thread and message texts whose pointers must outlive a replacement.
 */
#include "infra/LastError.h"
#include "infra/Mutex.h"
#include "infra/RecursiveMutex.h"
#include "infra/Semaphore.h"
#include "infra/ThreadSpecific.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <thread>

using namespace Orvane::Infra;

namespace {

// Enters the lock three times, then leaves one entry at a time; another
// thread's attempt must only get through after the third leave.
template <class Lock>
void checkThreeEntries(Lock& lock)
{
    // All three entries are made before the other thread starts, so it cannot get the lock first.
    for (int i = 0; i < 3; ++i)
        lock.enter();

    std::atomic<bool> taken{false};
    std::thread other([&] {
        lock.enter();
        taken = true;
        lock.leave();
    });

    for (int i = 0; i < 2; ++i) {
        lock.leave();
        // The pause gives the other thread time to slip in if the lock opened too early. With a
        // correct lock taken stays false however the threads are scheduled, so the pause cannot
        // cause a false failure.
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        EXPECT_FALSE(taken) << "free after leave " << (i + 1) << " of 3";
    }
    lock.leave();
    other.join();
    EXPECT_TRUE(taken);
}

} // namespace

TEST(MutexTest, EnteredThreeTimesBlocksOthersUntilThirdLeave)
{
    CMutex mutex;
    checkThreeEntries(mutex);
}

TEST(MutexTest, RecursiveMutexEnteredThreeTimesBlocksOthersUntilThirdLeave)
{
    CRecursiveMutex mutex;
    checkThreeEntries(mutex);
}

TEST(MutexTest, TryEnterFailsWhileAnotherThreadHoldsIt)
{
    CMutex mutex;
    EXPECT_TRUE(mutex.tryEnter());
    EXPECT_TRUE(mutex.tryEnter());  // re-entry by the owner
    // The attempt must come from another thread, as the owner's own would succeed as a re-entry.
    // get() waits for it, so the lock is still held throughout.
    std::async(std::launch::async, [&] { EXPECT_FALSE(mutex.tryEnter()); }).get();
    // Each successful tryEnter needs its own leave; after just one, the next thread would still be
    // refused.
    mutex.leave();
    mutex.leave();
    std::async(std::launch::async, [&] {
        EXPECT_TRUE(mutex.tryEnter());
        mutex.leave();
    }).get();
}

TEST(MutexTest, GuardHoldsForItsScope)
{
    CMutex mutex;
    {
        CGuard guard(mutex);
        std::async(std::launch::async, [&] { EXPECT_FALSE(mutex.tryEnter()); }).get();
    }
    std::async(std::launch::async, [&] {
        EXPECT_TRUE(mutex.tryEnter());
        mutex.leave();
    }).get();
}

TEST(MutexTest, CountsStayExactUnderContention)
{
    CRecursiveMutex rmutex;
    CMutex mutex;
    // Plain longs, so only the locks keep the increments from being lost: 4 threads times 20000
    // rounds must give exactly 80000.
    long a = 0, b = 0;
    std::thread threads[4];
    for (auto& t : threads)
        t = std::thread([&] {
            for (int i = 0; i < 20000; ++i) {
                rmutex.enter();
                rmutex.enter();
                ++a;
                rmutex.leave();
                rmutex.leave();
                // Lives to the end of the loop round, so the mutex is released before the next one
                // starts.
                CGuard guard(mutex);
                ++b;
            }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(a, 80000);
    EXPECT_EQ(b, 80000);
}

TEST(SemaphoreTest, TryPendOnZeroFailsThenSucceedsOnceAfterPost)
{
    CSemaphore sem(0);
    // tryPend reports failure as -1 and success as 0, and a failed try must not change the count.
    EXPECT_EQ(sem.tryPend(), -1);
    EXPECT_EQ(sem.post(), 0);
    EXPECT_EQ(sem.tryPend(), 0);
    EXPECT_EQ(sem.tryPend(), -1);

    // A starting count of 2 serves one tryPend and one pend, which does not block; the third
    // request finds zero.
    CSemaphore two(2);
    EXPECT_EQ(two.tryPend(), 0);
    EXPECT_EQ(two.pend(), 0);
    EXPECT_EQ(two.tryPend(), -1);
}

TEST(SemaphoreTest, PendWaitsForPostFromAnotherThread)
{
    CSemaphore sem(0);
    std::atomic<bool> released{false};
    std::thread waiter([&] {
        EXPECT_EQ(sem.pend(), 0);
        released = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_FALSE(released);
    sem.post();
    waiter.join();
    EXPECT_TRUE(released);
}

TEST(LastErrorTest, IsPerThreadAndZeroInAFreshThread)
{
    setLastError(0x10030001);
    EXPECT_EQ(getLastError(), 0x10030001u);
    std::thread([] {
        // A new thread starts at 0 instead of inheriting the code set above, and what it stores
        // must not reach the first thread.
        EXPECT_EQ(getLastError(), 0u);
        setLastError(0x10070005);
        EXPECT_EQ(getLastError(), 0x10070005u);
    }).join();
    EXPECT_EQ(getLastError(), 0x10030001u);
}

TEST(LastErrorTest, ThreadSpecificSlotsAreIndependent)
{
    CThreadSpecific a, b;
    std::uintptr_t v = 99;
    ASSERT_TRUE(a.get(v));
    EXPECT_EQ(v, 0u);
    ASSERT_TRUE(a.set(7));
    ASSERT_TRUE(b.set(static_cast<std::uintptr_t>(-1)));  // pointer-sized values survive whole
    ASSERT_TRUE(a.get(v));
    EXPECT_EQ(v, 7u);
    ASSERT_TRUE(b.get(v));
    EXPECT_EQ(v, static_cast<std::uintptr_t>(-1));

    currentClientSlot().set(42);
    std::thread([] {
        // Starts at 5 so that the 0 checked below must have been written by get.
        std::uintptr_t id = 5;
        currentClientSlot().get(id);
        EXPECT_EQ(id, 0u);
    }).join();
    currentClientSlot().get(v);
    EXPECT_EQ(v, 42u);
}

TEST(LastErrorTest, ErrorMessagesKeepOldTextsValid)
{
    const char* unknown = getErrorMessage(0x1003FFFF);
    ASSERT_NE(unknown, nullptr);
    EXPECT_STREQ(unknown, "");

    EXPECT_TRUE(setErrorMessage(0x10030000, "Component error: interface not found!"));
    const char* first = getErrorMessage(0x10030000);
    EXPECT_STREQ(first, "Component error: interface not found!");

    // Replacing a text keeps a pointer handed out before valid and unchanged.
    std::string replacement = "second text";
    EXPECT_TRUE(setErrorMessage(0x10030000, replacement.c_str()));
    // Overwriting the caller's buffer shows that the stored text is a copy.
    replacement.assign("overwritten caller buffer");
    EXPECT_STREQ(getErrorMessage(0x10030000), "second text");
    EXPECT_STREQ(first, "Component error: interface not found!");
    // Adds codes 0x10030001 to 0x10030064, so growth of the store must not move or free the first
    // text either.
    for (int i = 0; i < 100; ++i)
        setErrorMessage(0x10030001 + i, "filler");
    EXPECT_STREQ(first, "Component error: interface not found!");

    // This code already holds "filler" from the loop; a null text replaces it with an empty one.
    EXPECT_TRUE(setErrorMessage(0x10030002, nullptr));
    EXPECT_STREQ(getErrorMessage(0x10030002), "");
}

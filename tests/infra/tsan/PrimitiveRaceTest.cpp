// Locks, semaphores, threads, clocks and error texts under concurrent use;
// also run under ThreadSanitizer (scripts/tsan.sh).
#include "infra/LastError.h"
#include "infra/Mutex.h"
#include "infra/RecursiveMutex.h"
#include "infra/Semaphore.h"
#include "infra/ThreadLite.h"
#include "infra/Time.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

using namespace Orvane::Infra;

// The two counters are ordinary longs, so only the locks keep the 4 x 5000 = 20000 increments from
// getting lost. Each thread takes each lock twice, which would hang if either could not be
// re-entered by its holder.
TEST(PrimitiveRace, LocksGuardPlainData)
{
    CMutex mutex;
    CRecursiveMutex rmutex;
    long plain = 0, nested = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 5000; ++i) {
                {
                    CGuard outer(mutex);
                    CGuard inner(mutex);
                    ++plain;
                }
                rmutex.enter();
                rmutex.enter();
                ++nested;
                rmutex.leave();
                rmutex.leave();
            }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(plain, 20000);
    EXPECT_EQ(nested, 20000);
}

// A buffer with one slot: empty starts at 1 so that the producer may write first, full at 0 so
// that the consumer blocks until a value is there. The slot itself is plain data, ordered only by
// the post and pend pairs.
TEST(PrimitiveRace, SemaphoresHandOverData)
{
    CSemaphore full(0), empty(1);
    int slot = 0;
    long sum = 0;
    std::thread consumer([&] {
        for (int i = 1; i <= 2000; ++i) {
            full.pend();
            sum += slot;
            empty.post();
        }
    });
    for (int i = 1; i <= 2000; ++i) {
        empty.pend();
        slot = i;
        full.post();
    }
    consumer.join();
    // The sum of 1 to 2000 is 2001000; a value that was skipped or read twice would normally shift
    // it.
    EXPECT_EQ(sum, 2000L * 2001 / 2);
}

namespace {

struct Spinner
{
    std::atomic<long> rounds{0};
    void run(CThreadLite& thread)
    {
        while (thread.looping()) {
            ++rounds;
            CThread::sleep(0);
        }
    }
};

} // namespace

// Three controllers create, cancel and destroy the same thread object in any interleaving. How
// many of the 300 creates succeed depends on timing, so the test asks only for more than zero.
TEST(PrimitiveRace, ThreadsStartAndStopFromSeveralControllers)
{
    Spinner spinner;
    CThreadLite shared(CThreadLite::ThreadProc(&Spinner::run, &spinner), "SharedWorker");
    std::atomic<int> started{0};
    std::vector<std::thread> controllers;
    for (int c = 0; c < 3; ++c)
        controllers.emplace_back([&] {
            for (int i = 0; i < 100; ++i) {
                if (shared.createThread())
                    ++started;
                shared.cancelThread();
                shared.destroyThread();
                (void)shared.isThreadOver();
                (void)shared.getThreadID();
            }
        });
    for (auto& t : controllers)
        t.join();
    // The body uses spinner by address, so it has to be over before the locals go away.
    shared.destroyThread();
    EXPECT_GT(started.load(), 0);
}

namespace {

// Runs until stopped, so that a rename lands while the body is running.
struct Counter
{
    std::atomic<int> runs{0};
    void run(CThreadLite& thread)
    {
        ++runs;
        while (thread.looping())
            CThread::sleep(1);
    }
};

} // namespace

// A rename while the body runs: the body reads the name for the kernel and
// its log while the owner writes it.
TEST(PrimitiveRace, RenamingAStartingThread)
{
    Counter counter;
    CThreadLite thread(CThreadLite::ThreadProc(&Counter::run, &counter), "Starting");
    for (int i = 0; i < 50; ++i) {
        ASSERT_TRUE(thread.createThread());
        // The ID reads -1 until the new thread is up. The loop is bounded so that a thread that
        // never starts fails the assertion below instead of hanging the test.
        for (int wait = 0; thread.getThreadID() == -1 && wait < 10000; ++wait)
            CThread::sleep(1);
        ASSERT_NE(thread.getThreadID(), -1);
        std::string name = "Renamed" + std::to_string(i);
        thread.setThreadName(name.c_str());
        EXPECT_TRUE(thread.destroyThread());
        // The new name must survive the end of the thread it was given to.
        EXPECT_STREQ(thread.getThreadName(), name.c_str());
    }
    // One run per round: each create started the body exactly once.
    EXPECT_EQ(counter.runs.load(), 50);
}

TEST(PrimitiveRace, ClockAndErrorsPerThread)
{
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            std::uint64_t last = 0;
            for (int i = 0; i < 2000; ++i) {
                std::uint64_t now = CTime::getCurrentMilliSecond();
                if (now < last)
                    ++failures;
                last = now;
                // The last error belongs to the calling thread: thread 2 sets 0x10030002 and must
                // read that back, whatever the other three set and although message texts are
                // stored in between.
                setLastError(0x10030000u + t);
                // All four threads write the same eight codes, 0x10030000 to 0x10030007. A reader
                // may get its own word or another thread's, but never a mixture.
                setErrorMessage(0x10030000u + (i % 8), t % 2 ? "odd" : "even");
                const char* text = getErrorMessage(0x10030000u + (i % 8));
                if (std::string(text) != "odd" && std::string(text) != "even")
                    ++failures;
                if (getLastError() != 0x10030000u + t)
                    ++failures;
            }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(failures.load(), 0);
}

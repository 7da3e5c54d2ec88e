/*
 * Runs real timers and checks when their procedures fire, on which thread, and what stopping does
 * while one is running. Procedures run on pooled threads owned by the timer manager, not on the
 * thread that calls start, so results come back through latches and atomics. Where a procedure
 * uses local objects, the test stops the timer or waits for the run before those objects go away.
 * Time limits are loose, since delays depend on the manager's tick and on scheduling.
 */
#include <gtest/gtest.h>

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "infra/Thread.h"
#include "infra/Time.h"
#include "infra/Timer.h"
#include "support/FoundationTestSupport.h"

using namespace Orvane::Infra;
using LumaTest::waitUntil;

namespace {

// A gate that stays open once opened. Unlike a plain wait, this one gives up after the given time
// and returns false, so a missed firing becomes a failed check instead of a hang.
class Latch
{
public:
    void open()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_open = true;
        m_cv.notify_all();
    }
    bool wait(int ms = 5000)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cv.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_open; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_open = false;
};

int currentTid()
{
    return (int)::syscall(SYS_gettid);
}

std::string kernelName()
{
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof(name));
    return name;
}

// Reads the kernel name of another thread by its id; the result is empty if that thread is gone.
std::string taskName(int tid)
{
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/comm");
    std::string name;
    std::getline(in, name);
    return name;
}

struct Blocking
{
    Latch entered, release;
    std::atomic<int> calls{0};
    std::atomic<int> tid{0};
    // A plain string without its own lock: it is written before entered opens, so a test may read
    // it once its wait on that latch has succeeded.
    std::string name;
    void proc(unsigned long arg)
    {
        EXPECT_EQ(arg, 42ul);
        tid = currentTid();
        name = kernelName();
        calls++;
        entered.open();
        // Holds the pooled thread inside the procedure until the test releases it, or for five
        // seconds at most.
        release.wait();
    }
};

} // namespace

TEST(Timer, DelayZeroHandsTheProcedureToAPooledThreadAtOnce)
{
    Blocking b;
    CTimer timer("ImmediateTimer");
    // The arguments after the procedure are the delay and the period in milliseconds and the value
    // passed to it.
    EXPECT_TRUE(timer.start(CTimer::Proc(&Blocking::proc, &b), 0, 0, 42));
    // The first firing is already running: a second immediate firing is skipped.
    EXPECT_FALSE(timer.start(CTimer::Proc(&Blocking::proc, &b), 0, 0, 42));
    ASSERT_TRUE(b.entered.wait());
    EXPECT_NE(b.tid.load(), currentTid());
    EXPECT_EQ(b.name, "ImmediateTimer");
    b.release.open();
    // Once the procedure has returned, the same thread takes back its pool name. This happens
    // shortly after the release, so the test polls for it.
    EXPECT_TRUE(waitUntil([&] { return taskName(b.tid) == "[Pooled]"; }));
    // The skipped start was dropped, not queued: no second call follows the first.
    EXPECT_EQ(b.calls.load(), 1);
    EXPECT_FALSE(timer.isStarted());
}

TEST(Timer, SlowPeriodicProcedureSkipsRoundsThatFallDueMeanwhile)
{
    std::mutex mutex;
    std::vector<std::uint64_t> starts;
    struct Slow
    {
        std::mutex* mutex;
        std::vector<std::uint64_t>* starts;
        void proc(unsigned long)
        {
            {
                std::lock_guard<std::mutex> lock(*mutex);
                starts->push_back(CTime::getCurrentMilliSecond());
            }
            CThread::sleep(250);
        }
    } slow{&mutex, &starts};
    CTimer timer("Slow");
    ASSERT_TRUE(timer.start(CTimer::Proc(&Slow::proc, &slow), 100, 100));
    // Starts fall near 100, 400, 700, 1000 and 1300 ms, so about five are expected and the test
    // asks for three.
    CThread::sleep(1400);
    // Waits for a run in progress, so nothing appends to starts afterwards and the gaps can be
    // read.
    timer.stopAndWait();
    std::lock_guard<std::mutex> lock(mutex);
    ASSERT_GE(starts.size(), 3u);
    for (std::size_t i = 1; i < starts.size(); ++i) {
        // The procedure itself takes 250 ms, so a smaller gap would mean that two runs overlapped.
        std::uint64_t gap = starts[i] - starts[i - 1];
        // Every 300 ms: the rounds due at +100 and +200 fall inside the run.
        EXPECT_GE(gap, 250u) << i;
        EXPECT_LE(gap, 480u) << i;
    }
}

TEST(Timer, StopResults)
{
    std::atomic<int> calls{0};
    struct Count
    {
        std::atomic<int>* calls;
        void proc(unsigned long) { (*calls)++; }
    } count{&calls};
    CTimer timer("Stopper");
    EXPECT_FALSE(timer.stop());
    EXPECT_FALSE(timer.stop(true));

    // The delay of a minute is far beyond the test's length, so a call can only come from
    // stop(true).
    ASSERT_TRUE(timer.start(CTimer::Proc(&Count::proc, &count), 60000, 0));
    EXPECT_TRUE(timer.isStarted());
    EXPECT_TRUE(timer.stop(true));  // a one-shot runs at once
    EXPECT_FALSE(timer.isStarted());
    // The procedure may run after stop has returned, so the count is polled.
    EXPECT_TRUE(waitUntil([&] { return calls.load() == 1; }));

    ASSERT_TRUE(timer.start(CTimer::Proc(&Count::proc, &count), 60000, 1000));
    EXPECT_TRUE(timer.stop(true));  // a periodic one is only disarmed
    EXPECT_FALSE(timer.stop());
    CThread::sleep(50);
    // The count is still 1 from the one-shot: disarming the periodic timer did not run its
    // procedure.
    EXPECT_EQ(calls.load(), 1);
}

TEST(Timer, OneShotFiresOnceAfterItsDelay)
{
    std::atomic<int> calls{0};
    std::atomic<std::uint64_t> at{0};
    struct Count
    {
        std::atomic<int>* calls;
        std::atomic<std::uint64_t>* at;
        void proc(unsigned long)
        {
            *at = CTime::getCurrentMilliSecond();
            (*calls)++;
        }
    } count{&calls, &at};
    CTimer timer("OneShot");
    std::uint64_t begin = CTime::getCurrentMilliSecond();
    ASSERT_TRUE(timer.start(CTimer::Proc(&Count::proc, &count), 50, 0));
    ASSERT_TRUE(waitUntil([&] { return calls.load() == 1; }));
    // With a delay of 50 ms, counting from the last tick can make the firing early; the limit of
    // 35 allows for 15 ms of that.
    EXPECT_GE(at.load() - begin, 35u);  // counted from the last tick, within one tick
    // More than twice the delay, long enough for an unwanted second firing to show.
    CThread::sleep(120);
    EXPECT_EQ(calls.load(), 1);
    EXPECT_FALSE(timer.isStarted());
}

TEST(Timer, StopAndWaitWaitsForARunningProcedure)
{
    Blocking b;
    CTimer timer("Waited");
    ASSERT_TRUE(timer.start(CTimer::Proc(&Blocking::proc, &b), 0, 0, 42));
    ASSERT_TRUE(b.entered.wait());
    std::atomic<bool> returned{false};
    std::thread stopper([&] {
        timer.stopAndWait();
        returned = true;
    });
    // Gives stopAndWait time to return too early; the procedure is still held at its latch.
    CThread::sleep(100);
    EXPECT_FALSE(returned.load());
    b.release.open();
    stopper.join();
    EXPECT_TRUE(returned.load());
}

TEST(Timer, StopAndWaitFromItsOwnProcedureDoesNotWait)
{
    struct Self
    {
        CTimer* timer;
        Latch done;
        void proc(unsigned long)
        {
            // Waiting here would be waiting for this very call to end, so stopAndWait has to
            // notice that it runs on the procedure's own thread.
            timer->stopAndWait();
            done.open();
        }
    } self;
    CTimer timer("SelfStop");
    self.timer = &timer;
    ASSERT_TRUE(timer.start(CTimer::Proc(&Self::proc, &self), 0, 100));
    EXPECT_TRUE(self.done.wait(2000));
    EXPECT_FALSE(timer.isStarted());
    // The latch opens while the procedure is still running. This second call comes from outside
    // and does wait, so the procedure has left before self and timer are destroyed.
    timer.stopAndWait();
}

TEST(Timer, ProcedureMayDestroyItsOwnTimer)
{
    struct Owner
    {
        CTimer* timer = new CTimer("Doomed");
        Latch done;
        void proc(unsigned long)
        {
            // The timer is periodic and in the middle of its own call, so its destructor must
            // neither wait for this call nor leave a next round armed.
            delete timer;
            timer = nullptr;
            done.open();
        }
    } owner;
    ASSERT_TRUE(owner.timer->start(CTimer::Proc(&Owner::proc, &owner), 0, 50));
    ASSERT_TRUE(owner.done.wait());
    CThread::sleep(100);  // the pooled thread finishes with the freed timer
    EXPECT_EQ(owner.timer, nullptr);
}

TEST(Timer, PoolGrowsToTheLargestConcurrencyOnly)
{
    struct Slow
    {
        std::mutex mutex;
        std::set<int> tids;
        std::atomic<int> done{0};
        void proc(unsigned long)
        {
            {
                std::lock_guard<std::mutex> lock(mutex);
                tids.insert(currentTid());
            }
            CThread::sleep(150);
            done++;
        }
    } slow;
    std::vector<CTimer*> timers;
    for (int i = 0; i < 5; ++i) timers.push_back(new CTimer("Concurrent"));
    for (int round = 0; round < 2; ++round) {
        slow.done = 0;
        // Each run takes 150 ms and the five starts follow at once, so the runs overlap and need
        // five threads.
        for (CTimer* t : timers) ASSERT_TRUE(t->start(CTimer::Proc(&Slow::proc, &slow), 0, 0));
        ASSERT_TRUE(waitUntil([&] { return slow.done.load() == 5; }));
        // The counter rises inside the procedure, a little before its thread is idle again.
        // Without the pause the next round could find the pool still busy and make it grow.
        CThread::sleep(20);  // the threads return to the pool
        if (round == 0) {
            EXPECT_EQ(slow.tids.size(), 5u);
            // The manager is shared by the whole process, so threads left from other tests may be
            // counted too.
            EXPECT_GE(CTimerManager::instance()->getPooledThreadCount(), 5);
        }
    }
    int pooled = CTimerManager::instance()->getPooledThreadCount();
    EXPECT_EQ(slow.tids.size(), 5u);  // the second round reused the same threads
    slow.done = 0;
    for (CTimer* t : timers) ASSERT_TRUE(t->start(CTimer::Proc(&Slow::proc, &slow), 0, 0));
    ASSERT_TRUE(waitUntil([&] { return slow.done.load() == 5; }));
    // A third round of the same size must find enough idle threads and add none.
    EXPECT_EQ(CTimerManager::instance()->getPooledThreadCount(), pooled);
    for (CTimer* t : timers) delete t;
}

TEST(Timer, NameKeepsItsFirst31Characters)
{
    std::string name(40, 'n');
    // Index 30 is the 31st character, the last one kept. A cut one place too early would lose the
    // x, and one place too late would add another n.
    name[30] = 'x';
    CTimer timer(name.c_str());
    EXPECT_EQ(std::string(timer.getName()), name.substr(0, 31));
}

TEST(Timer, RearmingAnArmedTimerReplacesItsValues)
{
    std::atomic<int> calls{0};
    std::atomic<unsigned long> last{0};
    struct Count
    {
        std::atomic<int>* calls;
        std::atomic<unsigned long>* last;
        void proc(unsigned long arg)
        {
            *last = arg;
            (*calls)++;
        }
    } count{&calls, &last};
    CTimer timer("Rearmed");
    ASSERT_TRUE(timer.start(CTimer::Proc(&Count::proc, &count), 60000, 0, 1));
    // Starting again succeeds because the timer is armed but not running. The new delay, 30 ms
    // instead of a minute, and the new argument replace the old ones.
    ASSERT_TRUE(timer.start(CTimer::Proc(&Count::proc, &count), 30, 0, 2));
    ASSERT_TRUE(waitUntil([&] { return calls.load() == 1; }));
    CThread::sleep(60);
    EXPECT_EQ(calls.load(), 1);
    // The value 2 shows that the call came from the second start.
    EXPECT_EQ(last.load(), 2ul);
}

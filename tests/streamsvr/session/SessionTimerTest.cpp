/*
 * Checks a session timer that counts ticks and calls its delegate when the interval is reached.
 * Three tests make the ticks themselves by calling handle_timer_event in the gap after a real
 * tick, so they can compare exact tick numbers. The other two let the shared timer on the pool's
 * threads do the ticking and wait for enough calls. Each test has a thread pool running before it
 * creates a timer, and stops the timer before destroying it.
 */
#include "streamsvr/session/SessionTimer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "support/StreamSessionTestUtil.h"
#include "netframework/NetThread.h"

using namespace Orvane;
using namespace Orvane::StreamSvr;

namespace {

// calls is atomic because a pool thread raises it while a test polls it. at and tick have no such
// protection, so they are compared only where the test makes the ticks itself.
struct CCounter
{
    std::atomic<int> calls{0};
    std::vector<int> at;  // tick numbers of the calls (direct ticks only)
    int tick = 0;
    void onTimer()
    {
        ++calls;
        at.push_back(tick);
    }
};

class SessionTimerTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { ASSERT_EQ(NetFramework::CNetThread::CreateThreadPool(2, false), 0); }
    static void TearDownTestSuite() { NetFramework::CNetThread::DestroyThreadPool(); }

    // Runs f right after a tick of the shared timer, so that no real tick
    // falls inside it (retried when one did).
    static void betweenTicks(const std::function<void()>& f)
    {
        NetFramework::CNTimer* shared = CSessionTimer::sharedTimer();
        ASSERT_NE(nullptr, shared);
        // f may run up to three times, so each body clears the counters it checks and stops its
        // timers before it ends.
        for (int attempt = 0; attempt < 3; ++attempt) {
            std::uint64_t t0 = shared->GetTickCount();
            ASSERT_TRUE(LumaTest::waitUntil([&] { return shared->GetTickCount() != t0; }, 3000));
            // A tick that lands before this read does no harm; only a change after t1 means that a
            // real tick may have mixed with those of f.
            std::uint64_t t1 = shared->GetTickCount();
            f();
            if (shared->GetTickCount() == t1)
                return;
        }
        FAIL() << "a real tick fell inside every attempt";
    }
};

}  // namespace

TEST_F(SessionTimerTest, FiresOnEveryFifthTickAndNeverAfterStop)
{
    CSessionTimer* t = CSessionTimer::create();
    ASSERT_NE(nullptr, t);
    CCounter c;
    betweenTicks([&] {
        c.calls = 0;
        c.at.clear();
        t->start(5, CSessionTimer::Callback(&CCounter::onTimer, &c));
        for (c.tick = 1; c.tick <= 15; ++c.tick)
            t->handle_timer_event();
        t->stop();
        // Ticks 16 to 40 pass without a call, though 20 would have been the next one due.
        for (; c.tick <= 40; ++c.tick)
            t->handle_timer_event();
    });
    EXPECT_EQ((std::vector<int>{5, 10, 15}), c.at);
    t->destroy();
}

TEST_F(SessionTimerTest, ARestartCountsItsTicksFromTheStart)
{
    CSessionTimer* t = CSessionTimer::create();
    ASSERT_NE(nullptr, t);
    CCounter c;
    betweenTicks([&] {
        c.at.clear();
        // Three ticks of a 5 s interval, then a restart at 2 s and one at 3 s.
        t->start(5, CSessionTimer::Callback(&CCounter::onTimer, &c));
        for (c.tick = 1; c.tick <= 3; ++c.tick)
            t->handle_timer_event();
        t->stop();
        // The 2 s run fires at its own second tick and leaves one tick over. The 3 s run must drop
        // that tick and fire at 13 and 16; had it been kept, the calls would come at 12 and 15.
        t->start(2, CSessionTimer::Callback(&CCounter::onTimer, &c));
        for (c.tick = 1; c.tick <= 3; ++c.tick)
            t->handle_timer_event();
        t->stop();
        t->start(3, CSessionTimer::Callback(&CCounter::onTimer, &c));
        for (c.tick = 11; c.tick <= 16; ++c.tick)
            t->handle_timer_event();
        t->stop();
    });
    EXPECT_EQ((std::vector<int>{2, 13, 16}), c.at);
    t->destroy();
}

TEST_F(SessionTimerTest, OneSecondFiresOnEveryTickAndAnEmptyDelegateOnlyCounts)
{
    CSessionTimer* t = CSessionTimer::create();
    CSessionTimer* quiet = CSessionTimer::create();
    ASSERT_NE(nullptr, t);
    ASSERT_NE(nullptr, quiet);
    CCounter c;
    betweenTicks([&] {
        c.calls = 0;
        t->start(1, CSessionTimer::Callback(&CCounter::onTimer, &c));
        // Due at ticks 3 and 6 of the seven with nothing to call; handle_timer_event must still
        // return 0.
        quiet->start(3, CSessionTimer::Callback());
        for (int i = 0; i < 7; ++i) {
            t->handle_timer_event();
            EXPECT_EQ(0, quiet->handle_timer_event());
        }
        t->stop();
        quiet->stop();
    });
    EXPECT_EQ(7, c.calls.load());
    t->destroy();
    quiet->destroy();
}

TEST_F(SessionTimerTest, SessionTimersShareOneNetworkTimerThatTicksThem)
{
    CSessionTimer* a = CSessionTimer::create();
    NetFramework::CNTimer* shared = CSessionTimer::sharedTimer();
    CSessionTimer* b = CSessionTimer::create();
    EXPECT_EQ(shared, CSessionTimer::sharedTimer());
    CCounter ca, cb;
    a->start(1, CSessionTimer::Callback(&CCounter::onTimer, &ca));
    b->start(2, CSessionTimer::Callback(&CCounter::onTimer, &cb));
    EXPECT_TRUE(LumaTest::waitUntil([&] { return ca.calls >= 2 && cb.calls >= 1; }, 5000));
    // stop waits for a running callback; none comes later, and a destroyed
    // timer is unlinked without another call.
    a->stop();
    // Read after stop, so no callback still running can raise the count later.
    int after = ca.calls;
    a->destroy();
    b->stop();
    b->destroy();
    std::this_thread::sleep_for(std::chrono::milliseconds(2200));
    EXPECT_EQ(after, ca.calls.load());
}

// A rebuilt pool gets a shared timer of its own: the old one's reactor
// timers died with the old pool.
TEST(SessionTimerPoolTest, TicksAgainAfterThePoolWasRebuilt)
{
    // The second round is the one that matters: a timer tied to the first pool would never tick,
    // and the wait would run out.
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(0, NetFramework::CNetThread::CreateThreadPool(2, false));
        CSessionTimer* t = CSessionTimer::create();
        ASSERT_NE(nullptr, t);
        CCounter c;
        t->start(1, CSessionTimer::Callback(&CCounter::onTimer, &c));
        EXPECT_TRUE(LumaTest::waitUntil([&] { return c.calls >= 1; }, 3000)) << "round " << round;
        t->stop();
        t->destroy();
        std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // unlinked at the next tick
        NetFramework::CNetThread::DestroyThreadPool();
    }
}

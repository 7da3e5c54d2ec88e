// The session alive timer on the shared one-second timer: ticks are driven
// by hand, the close reaches the owner on a network thread.
#include <gtest/gtest.h>

#include <atomic>

#include "support/FoundationTestSupport.h"
#include "netframework/NetHandler.h"
#include "netframework/NetThread.h"
#include "streamapp/SessionAliveTimer.h"

using namespace Orvane;
using StreamApp::CSessionAliveTimer;

namespace {

struct Owner : NetFramework::CNetHandler
{
    std::atomic<int> closedNotices{0};
    int handle_message(long, int type, long attach) override
    {
        if (type == CSessionAliveTimer::MSG_TIMER_CLOSED && attach == 0)
            ++closedNotices;
        return 0;
    }
    int handle_close(CNetHandler*) override
    {
        delete this;
        return 0;
    }
};

struct Counter
{
    std::atomic<int> calls{0};
    std::atomic<int> lastTick{0};
    int tick = 0;
    void onAlive() { ++calls; }
};

class SessionAliveTimerTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_GE(NetFramework::CNetThread::CreateThreadPool(2, false), 0); }
    void TearDown() override { NetFramework::CNetThread::DestroyThreadPool(); }
};

}  // namespace

TEST_F(SessionAliveTimerTest, CallsEveryPeriodTicksAndTellsTheOwnerOnClose)
{
    Owner* owner = new Owner;
    CSessionAliveTimer* timer = CSessionAliveTimer::create(owner->GetID());
    ASSERT_NE(timer, nullptr);
    Counter counter;
    timer->setProc(CSessionAliveTimer::Proc(&Counter::onAlive, &counter));
    timer->setPeriod(3);
    std::vector<int> callTicks;
    for (int tick = 1; tick <= 9; ++tick) {
        int before = counter.calls;
        timer->handle_timer_event();
        if (counter.calls != before)
            callTicks.push_back(tick);
    }
    EXPECT_EQ(callTicks, (std::vector<int>{3, 6, 9}));

    timer->Close();
    EXPECT_TRUE(LumaTest::waitUntil([&] { return owner->closedNotices.load() == 1; }, 5000));
    owner->Close();
}

TEST_F(SessionAliveTimerTest, PeriodOneCallsOnEveryTickAndEmptyProcIsSkipped)
{
    CSessionAliveTimer* timer = CSessionAliveTimer::create(0);
    ASSERT_NE(timer, nullptr);
    EXPECT_EQ(timer->period(), 1u);
    EXPECT_EQ(timer->running(), 0);
    timer->handle_timer_event();  // no delegate yet: nothing to call
    Counter counter;
    timer->setProc(CSessionAliveTimer::Proc(&Counter::onAlive, &counter));
    timer->handle_timer_event();
    timer->handle_timer_event();
    EXPECT_EQ(counter.calls, 2);
    timer->Close();
}

// The shared timer made under an earlier pool died with it: events made
// after a new pool started are ticked by that pool.
TEST_F(SessionAliveTimerTest, SharedTimerFollowsANewPool)
{
    CSessionAliveTimer* timer = CSessionAliveTimer::create(0);
    ASSERT_NE(timer, nullptr);
    static Counter counter;  // a tick may still be running as the test ends
    timer->setProc(CSessionAliveTimer::Proc(&Counter::onAlive, &counter));
    timer->Start();
    EXPECT_TRUE(LumaTest::waitUntil([&] { return counter.calls.load() >= 1; }, 3000));
    timer->Close();
}

// Handlers closed just before the last DestroyThreadPool are still deleted:
// the teardown runs the pending closes first, including closes that a
// handle_close requests in turn and closes held back by a running callback.
// Timer events closed just before or during it are freed too, though their
// timer, which would unlink them at its next tick, ticks no more.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "support/NetTestUtil.h"
#include "netframework/NetHandler.h"
#include "netframework/NetThread.h"
#include "netframework/NTimer.h"

using namespace Orvane::NetFramework;

namespace {

std::atomic<int> g_closed{0};

// Closes the next handler of its chain from its own handle_close, as an
// owner closes the streams it holds from its destructor.
class ChainedHandler : public CNetHandler
{
public:
    explicit ChainedHandler(ChainedHandler* next = nullptr, int busyMs = 0) : m_next(next), m_busyMs(busyMs) {}

    int handle_message(long, int, long) override
    {
        m_inCallback = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(m_busyMs));
        return 0;
    }

    int handle_close(CNetHandler*) override
    {
        if (m_next)
            m_next->Close();
        ++g_closed;
        delete this;
        return 0;
    }

    std::atomic<bool> m_inCallback{false};

private:
    ChainedHandler* m_next;
    int m_busyMs;
};

std::atomic<int> g_eventsMade{0};
std::atomic<int> g_eventsClosed{0};
std::atomic<int> g_eventsFreed{0};
// Ticks that began a self-close: the test waits for this, not for a flag of
// the event, which the close may free at once.
std::atomic<int> g_eventsInTick{0};

// Counts itself made and freed; optionally closes itself from its tick
// after a pause, so that the close falls into a teardown begun meanwhile.
class CountedEvent : public CNTimerEvent
{
public:
    explicit CountedEvent(int closeAfterMs = -1) : m_closeAfterMs(closeAfterMs) { ++g_eventsMade; }

    int handle_timer_event() override
    {
        if (m_closeAfterMs < 0 || m_closing.exchange(true))
            return 0;
        ++g_eventsInTick;
        std::this_thread::sleep_for(std::chrono::milliseconds(m_closeAfterMs));
        ++g_eventsClosed;
        Close();
        return 0;
    }

    int handle_close(CNetHandler*) override
    {
        ++g_eventsFreed;
        delete this;
        return -1;
    }

private:
    ~CountedEvent() override = default;
    int m_closeAfterMs;
    std::atomic<bool> m_closing{false};
};

// Closes a timer event from its handle_close, as a session deletes its
// timer when it is deleted.
class TimerOwner : public CNetHandler
{
public:
    explicit TimerOwner(CNTimerEvent* event) : m_event(event) {}
    int handle_close(CNetHandler*) override
    {
        m_event->Close();
        delete this;
        return 0;
    }

private:
    CNTimerEvent* m_event;
};

// Closes a timer event from a message callback, after a pause.
class LateCloser : public CNetHandler
{
public:
    LateCloser(CNTimerEvent* event, int pauseMs) : m_event(event), m_pauseMs(pauseMs) {}
    int handle_message(long, int, long) override
    {
        m_inCallback = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(m_pauseMs));
        m_event->Close();
        return 0;
    }
    std::atomic<bool> m_inCallback{false};

private:
    CNTimerEvent* m_event;
    int m_pauseMs;
};

// A timer event that tells its owner when it is gone, and an owner that
// closes itself on that message, as a session waits for its timers.
class ReportingEvent : public CNTimerEvent
{
public:
    int handle_close(CNetHandler*) override
    {
        Notify(m_ownerId, 1, 0);
        ++g_eventsFreed;
        delete this;
        return -1;
    }
    long m_ownerId = 0;
};

class ClosedByMessage : public CNetHandler
{
public:
    int handle_message(long, int, long) override
    {
        // Long enough for a teardown that ignored the message to go past.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        Close();
        return 0;
    }
    int handle_close(CNetHandler*) override
    {
        ++g_closed;
        delete this;
        return 0;
    }
};

// Like the process-wide timers that session timers share: never closed, and
// a new one for every pool.
CSharedTimer& sharedTimer(std::int64_t periodUs)
{
    static CSharedTimer* slow = new CSharedTimer(1000000);
    static CSharedTimer* fast = new CSharedTimer(5000);
    return periodUs >= 1000000 ? *slow : *fast;
}

// Tears the pool of a round down when the round ends early (a failed
// assertion), so that the next round or test starts without it.
struct PoolOfRound
{
    bool up = false;
    ~PoolOfRound()
    {
        if (up)
            CNetThread::DestroyThreadPool();
    }
};

} // namespace

TEST(NetThreadPoolTeardown, FreesTimerEventsClosedJustBefore)
{
    for (int round = 0; round < 5; ++round)
    {
        SCOPED_TRACE(round);
        g_eventsMade = 0;
        g_eventsFreed = 0;
        ASSERT_EQ(CNetThread::CreateThreadPool(1, false), 0);
        // A one-second timer: its first tick, which would unlink the closed
        // events, comes long after the teardown.
        CNTimer* timer = sharedTimer(1000000).Get();
        ASSERT_NE(timer, nullptr);
        CountedEvent* running = new CountedEvent;
        CountedEvent* ready = new CountedEvent;
        CountedEvent* lone = new CountedEvent;  // never added
        CountedEvent* owned = new CountedEvent;
        for (CountedEvent* e : {running, ready, owned})
            ASSERT_EQ(timer->AddEvent(e), 0);
        running->Start();
        owned->Start();
        TimerOwner* owner = new TimerOwner(owned);
        running->Close();
        ready->Close();
        lone->Close();
        owner->Close();  // closes its event only once the teardown drains it
        ASSERT_EQ(CNetThread::DestroyThreadPool(), 0);
        EXPECT_EQ(g_eventsFreed.load(), g_eventsMade.load());
    }
}

// A tick callback that closes its own event while the teardown has begun:
// whenever the close lands, the event is freed once, and not touched after.
TEST(NetThreadPoolTeardown, FreesATimerEventClosedByItsTickDuringTheTeardown)
{
    for (int round = 0; round < 10; ++round)
    {
        SCOPED_TRACE(round);
        g_eventsClosed = 0;
        g_eventsFreed = 0;
        g_eventsInTick = 0;
        PoolOfRound pool;
        ASSERT_EQ(CNetThread::CreateThreadPool(2, false), 0);
        pool.up = true;
        CNTimer* timer = sharedTimer(5000).Get();
        ASSERT_NE(timer, nullptr);
        CountedEvent* ev = new CountedEvent(round * 3);
        ASSERT_EQ(timer->AddEvent(ev), 0);
        ev->Start();
        // Not ev's own state: in round 0 the tick frees ev at once.
        ASSERT_TRUE(LumaTest::waitUntil([] { return g_eventsInTick.load() == 1; }));
        pool.up = false;
        ASSERT_EQ(CNetThread::DestroyThreadPool(), 0);
        EXPECT_EQ(g_eventsClosed.load(), 1);
        EXPECT_EQ(g_eventsFreed.load(), 1);
    }
}

// Closed by a callback that the teardown only waits for when it joins the
// threads, long after its closing passes: freed after the threads are gone.
TEST(NetThreadPoolTeardown, FreesATimerEventClosedWhileTheThreadsStop)
{
    g_eventsFreed = 0;
    ASSERT_EQ(CNetThread::CreateThreadPool(1, false), 0);
    CNTimer* timer = sharedTimer(1000000).Get();
    ASSERT_NE(timer, nullptr);
    CountedEvent* ev = new CountedEvent;
    ASSERT_EQ(timer->AddEvent(ev), 0);
    ev->Start();
    LateCloser closer(ev, 200);
    CNetHandler poster;
    PoolOfRound pool;  // after the handlers: gone before them on a failure
    pool.up = true;
    ASSERT_GE(poster.Notify(closer.GetID(), 1, 0), 0);
    ASSERT_TRUE(LumaTest::waitUntil([&] { return closer.m_inCallback.load(); }));
    poster.Close();
    pool.up = false;
    ASSERT_EQ(CNetThread::DestroyThreadPool(), 0);
    EXPECT_EQ(g_eventsFreed.load(), 1);
    closer.Close();  // no pool: only marked closed
}

TEST(NetThreadPoolTeardown, RunsTheCloseThatAClosedTimerEventsMessageAsksFor)
{
    for (int round = 0; round < 10; ++round)
    {
        SCOPED_TRACE(round);
        g_closed = 0;
        g_eventsFreed = 0;
        ASSERT_EQ(CNetThread::CreateThreadPool(1, false), 0);
        CNTimer* timer = sharedTimer(1000000).Get();
        ASSERT_NE(timer, nullptr);
        ClosedByMessage* owner = new ClosedByMessage;
        ReportingEvent* ev = new ReportingEvent;
        ev->m_ownerId = owner->GetID();
        ASSERT_EQ(timer->AddEvent(ev), 0);
        ev->Start();
        ev->Close();
        ASSERT_EQ(CNetThread::DestroyThreadPool(), 0);
        EXPECT_EQ(g_eventsFreed.load(), 1);
        EXPECT_EQ(g_closed.load(), 1);
    }
}

TEST(NetThreadPoolTeardown, RunsChainedClosesRequestedJustBefore)
{
    for (int round = 0; round < 20; ++round)
    {
        SCOPED_TRACE(round);
        g_closed = 0;
        ASSERT_EQ(CNetThread::CreateThreadPool(1, false), 0);
        ChainedHandler* last = new ChainedHandler;
        ChainedHandler* middle = new ChainedHandler(last);
        ChainedHandler* first = new ChainedHandler(middle);
        first->Close();
        ASSERT_EQ(CNetThread::DestroyThreadPool(), 0);
        EXPECT_EQ(g_closed.load(), 3);
    }
}

TEST(NetThreadPoolTeardown, WaitsForTheCallbackThatHoldsACloseBack)
{
    g_closed = 0;
    ASSERT_EQ(CNetThread::CreateThreadPool(1, false), 0);
    ChainedHandler* last = new ChainedHandler;
    ChainedHandler* busy = new ChainedHandler(last, 300);
    CNetHandler poster;
    ASSERT_GE(poster.Notify(busy->GetID(), 100, 0), 0);
    ASSERT_TRUE(LumaTest::waitUntil([&] { return busy->m_inCallback.load(); }));
    busy->Close();  // held back until handle_message returns
    poster.Close();
    ASSERT_EQ(CNetThread::DestroyThreadPool(), 0);
    EXPECT_EQ(g_closed.load(), 2);
}

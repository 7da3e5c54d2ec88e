// Handlers closed just before the last DestroyThreadPool are still deleted:
// the teardown runs the pending closes first, including closes that a
// handle_close requests in turn and closes held back by a running callback.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "support/NetTestUtil.h"
#include "netframework/NetHandler.h"
#include "netframework/NetThread.h"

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

} // namespace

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

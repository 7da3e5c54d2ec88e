#include "netframework/MediaRecvHandler.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "support/ReceiverTestSupport.h"
#include "support/ServiceTestUtil.h"
#include "infra/Log.h"
#include "netframework/FileThread.h"
#include "netframework/MediaStreamReceiver.h"
#include "platform/Processor.h"

using namespace Orvane::NetFramework;
using RecvTest::CCountingReceiver;
using RecvTest::CHeldReceiver;
using RecvTest::CSocketReceiver;
using ServiceTest::CRecorder;
using ServiceTest::waitUntil;

namespace {

class MediaRecvHandlerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Orvane::Platform::setProcessorCount(4);
        ASSERT_EQ(CNetThread::CreateThreadPool(4, false), 0);
    }
    void TearDown() override
    {
        if (!m_destroyed) {
            EXPECT_EQ(CNetThread::DestroyThreadPool(), 0);
        }
        Orvane::Platform::setProcessorCount(0);
    }
    // Closes a receiver and waits until its handler let it go; returns the
    // time until it was told.
    static std::chrono::steady_clock::duration closeReceiver(CCountingReceiver& r, CRecorder& target)
    {
        auto start = std::chrono::steady_clock::now();
        r.Close();
        EXPECT_TRUE(target.waitFor(CNetHandler::MSG_RECEIVER_LEFT, r.GetID()));
        auto told = std::chrono::steady_clock::now() - start;
        EXPECT_TRUE(waitUntil([&] { return r.closed.load(); }));
        return told;
    }
    bool m_destroyed = false;
};

} // namespace

TEST_F(MediaRecvHandlerTest, ReceiversShareAHandlerAndLeaveWithinAPeriod)
{
    EXPECT_EQ(CMediaRecvHandler::ReceiverCounts(CMediaRecvHandler::POOL_A), (std::vector<int>{0, 0, 0, 0}));
    EXPECT_EQ(CMediaRecvHandler::ReceiverCounts(CMediaRecvHandler::POOL_B).size(), 4u);
    CRecorder target;
    CCountingReceiver r[5];
    for (CCountingReceiver& x : r) {
        x.SetNotifyTarget(target.GetID());
        ASSERT_EQ(x.StartReceive(0, 0, 1.0f), 0);
    }
    EXPECT_EQ(CMediaRecvHandler::ReceiverCounts(CMediaRecvHandler::POOL_A), (std::vector<int>{5, 0, 0, 0}));
    EXPECT_TRUE(waitUntil([&] {
        for (CCountingReceiver& x : r)
            if (x.calls < 3)
                return false;
        return true;
    }));
    // Closed while running: let go by its handler within a period, counted
    // in the steps of a neighbour (one per tick): by its second step after
    // the close, the pass before it has swept the closed one.
    r[0].Close();
    int neighbour = r[1].calls;
    std::atomic<int> listed{-1};
    std::atomic<int> closedCalls{-1};
    ASSERT_TRUE(waitUntil([&] { return r[1].calls > neighbour; }));
    ASSERT_TRUE(r[1].atNextStep([&] {
        listed = CMediaRecvHandler::ReceiverCounts(CMediaRecvHandler::POOL_A)[0];
        closedCalls = r[0].calls.load();
    }));
    EXPECT_EQ(listed.load(), 4);
    ASSERT_TRUE(target.waitFor(CNetHandler::MSG_RECEIVER_LEFT, r[0].GetID()));
    EXPECT_TRUE(waitUntil([&] { return r[0].closed.load(); }));
    EXPECT_EQ(CMediaRecvHandler::ReceiverCounts(CMediaRecvHandler::POOL_A), (std::vector<int>{4, 0, 0, 0}));
    // Never stepped again: three more passes, in the neighbour's steps.
    int later = r[1].calls;
    ASSERT_TRUE(waitUntil([&] { return r[1].calls >= later + 3; }));
    EXPECT_EQ(r[0].calls.load(), closedCalls.load());
    for (int i = 1; i < 5; ++i)
        closeReceiver(r[i], target);
    EXPECT_EQ(CMediaRecvHandler::ReceiverCounts(CMediaRecvHandler::POOL_A), (std::vector<int>{0, 0, 0, 0}));
    target.closeAndWait();
}

// With every receiver watched, a handler waits long between its ticks; a
// readable socket, a close or a receiver without a socket must still be
// handled within a period or two, not at the end of that wait. The wait ends
// at the tick that steps the armed receivers (every 0.5 s): the first one
// listed, never readable, is stepped at exactly those ticks and first in
// them, so it is the clock the checks run on, on the loop thread. No check
// depends on how long the loop or the test thread takes to be scheduled.
TEST_F(MediaRecvHandlerTest, WatchedHandlersNoticeClosesAndUnwatchedReceiversAtOnce)
{
    CRecorder target;
    CSocketReceiver watched[4];
    for (CSocketReceiver& w : watched) {
        w.SetNotifyTarget(target.GetID());
        ASSERT_EQ(w.StartReceive(0, 0, 1.0f), 0);
    }
    EXPECT_EQ(CMediaRecvHandler::ReceiverCounts(CMediaRecvHandler::POOL_A), (std::vector<int>{4, 0, 0, 0}));
    CSocketReceiver& clock = watched[0];
    // The first pass steps each one.
    ASSERT_TRUE(waitUntil([&] { return watched[3].calls >= 1; }));

    // Bytes: stepped on their readiness before the next armed tick. (Stepped
    // just before, the poked one is not due at the armed tick that pokes
    // it, so only its readiness steps it before the clock's next step.)
    int before = watched[1].calls;
    ASSERT_TRUE(watched[1].poke());
    ASSERT_TRUE(waitUntil([&] { return watched[1].calls > before; }));
    std::atomic<int> clockAtPoke{0};
    std::atomic<int> clockAtRead{-1};
    ASSERT_TRUE(clock.atNextStep([&] {
        clockAtPoke = clock.calls.load() + 1;  // with this step
        watched[1].setNextStep([&] { clockAtRead = clock.calls.load(); });
        EXPECT_TRUE(watched[1].poke());
    }));
    ASSERT_TRUE(waitUntil([&] { return clockAtRead.load() >= 0; }));
    EXPECT_EQ(clockAtRead.load(), clockAtPoke.load());

    // A close during the long wait (the last armed tick was just now).
    watched[2].Close();
    std::atomic<bool> closedBefore{false};
    ASSERT_TRUE(clock.atNextStep([&] { closedBefore = watched[2].closed.load(); }));
    EXPECT_TRUE(closedBefore.load());
    EXPECT_TRUE(target.waitFor(CNetHandler::MSG_RECEIVER_LEFT, watched[2].GetID()));
    EXPECT_TRUE(waitUntil([&] { return watched[2].closed.load(); }));

    // A receiver without a socket joins the same handler at an armed tick,
    // whose wait would end at the next one: stepped before it.
    CCountingReceiver ticked;
    ticked.SetNotifyTarget(target.GetID());
    std::atomic<int> startResult{-1};
    ASSERT_TRUE(clock.atNextStep([&] { startResult = ticked.StartReceive(0, 0, 1.0f); }));
    ASSERT_EQ(startResult.load(), 0);
    EXPECT_EQ(CMediaRecvHandler::ReceiverCounts(CMediaRecvHandler::POOL_A), (std::vector<int>{4, 0, 0, 0}));
    std::atomic<int> tickedSteps{0};
    ASSERT_TRUE(clock.atNextStep([&] { tickedSteps = ticked.calls.load(); }));
    EXPECT_GE(tickedSteps.load(), 1);

    closeReceiver(ticked, target);
    for (CSocketReceiver* w : {&watched[0], &watched[1], &watched[3]})
        closeReceiver(*w, target);
    target.closeAndWait();
}

// Armed receivers whose sockets stay quiet are still stepped at every 25th
// tick (what such a step notices without bytes: a failed send). The wait to
// that tick lags the tick count on purpose; taking the lag for a clock jump
// restarted the count before the tick, which then never came.
TEST_F(MediaRecvHandlerTest, QuietWatchedReceiversAreSteppedAtTheArmedTicks)
{
    CRecorder target;
    CSocketReceiver quiet[2];
    for (CSocketReceiver& q : quiet) {
        q.SetNotifyTarget(target.GetID());
        ASSERT_EQ(q.StartReceive(0, 0, 1.0f), 0);
    }
    // The first pass, then three armed ticks 0.5 s apart (hang guard 5 s).
    EXPECT_TRUE(waitUntil([&] { return quiet[0].calls >= 4 && quiet[1].calls >= 4; }, 5000))
        << quiet[0].calls << " and " << quiet[1].calls << " steps";
    for (CSocketReceiver& q : quiet)
        closeReceiver(q, target);
    target.closeAndWait();
}

// A full handler sends the next receiver to an idle one.
TEST_F(MediaRecvHandlerTest, AFullHandlerLeavesTheNextReceiverToAnother)
{
    CRecorder target;
    std::vector<std::unique_ptr<CCountingReceiver>> r;
    for (int i = 0; i < 257; ++i) {
        r.emplace_back(new CCountingReceiver);
        r.back()->SetNotifyTarget(target.GetID());
        ASSERT_EQ(r.back()->StartReceive(0, 0, 1.0f), 0);
    }
    EXPECT_EQ(CMediaRecvHandler::ReceiverCounts(CMediaRecvHandler::POOL_A), (std::vector<int>{256, 1, 0, 0}));
    EXPECT_TRUE(waitUntil([&] { return r.back()->calls >= 2 && r.front()->calls >= 2; }));
    for (auto& x : r)
        x->Close();
    EXPECT_TRUE(waitUntil([&] {
        std::vector<int> counts = CMediaRecvHandler::ReceiverCounts(CMediaRecvHandler::POOL_A);
        return counts == std::vector<int>{0, 0, 0, 0};
    }, 3000));
    // Told before the reactor closes it: freed only once its handle_close
    // ran, the reactor's last touch.
    for (auto& x : r) {
        EXPECT_TRUE(target.waitFor(CNetHandler::MSG_RECEIVER_LEFT, x->GetID()));
        EXPECT_TRUE(waitUntil([&] { return x->closed.load(); }));
    }
    target.closeAndWait();
}

namespace {

// Spends `costUs` in every step; with a socket, counts the bytes read.
class CSlowReceiver : public CSocketReceiver
{
public:
    explicit CSlowReceiver(int costUs) : m_cost(costUs) {}
    int handle_stream_input() override
    {
        std::this_thread::sleep_for(std::chrono::microseconds(m_cost));
        return CSocketReceiver::handle_stream_input();
    }

private:
    int m_cost;
};

} // namespace

// Receivers whose steps take most of their handler's time spread over the
// other handlers; every one keeps being stepped (also on its socket's
// readiness), and closes during the moves are told once.
TEST_F(MediaRecvHandlerTest, ABusyHandlerMovesReceiversToOthers)
{
    CRecorder target;
    std::vector<std::unique_ptr<CSlowReceiver>> r;
    // 8 x 4 ms per 20 ms tick: more than the handler's time.
    for (int i = 0; i < 8; ++i) {
        r.emplace_back(new CSlowReceiver(4000));
        r.back()->SetNotifyTarget(target.GetID());
        ASSERT_EQ(r.back()->StartReceive(0, 0, 1.0f), 0);
    }
    EXPECT_EQ(CMediaRecvHandler::ReceiverCounts(CMediaRecvHandler::POOL_A), (std::vector<int>{8, 0, 0, 0}));
    // Readable sockets keep them stepping back to back.
    std::atomic<bool> poking{true};
    std::thread poker([&] {
        while (poking) {
            for (auto& x : r)
                x->poke();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    auto inUse = [] {
        int n = 0;
        for (int c : CMediaRecvHandler::ReceiverCounts(CMediaRecvHandler::POOL_A))
            n += c > 0;
        return n;
    };
    EXPECT_TRUE(waitUntil([&] { return inUse() >= 3; }, 5000));
    std::vector<int> counts = CMediaRecvHandler::ReceiverCounts(CMediaRecvHandler::POOL_A);
    EXPECT_EQ(counts[0] + counts[1] + counts[2] + counts[3], 8);
    // Every receiver, moved or not, is still stepped.
    std::vector<int> before;
    for (auto& x : r)
        before.push_back(x->calls);
    for (std::size_t i = 0; i < r.size(); ++i)
        EXPECT_TRUE(waitUntil([&] { return r[i]->calls > before[i] + 2; }, 2000)) << i;
    // Closed while moves may still go on.
    for (auto& x : r) {
        x->Close();
        EXPECT_TRUE(target.waitFor(CNetHandler::MSG_RECEIVER_LEFT, x->GetID()));
    }
    poking = false;
    poker.join();
    EXPECT_TRUE(waitUntil([&] { return inUse() == 0; }));
    for (auto& x : r)
        EXPECT_TRUE(waitUntil([&] { return x->closed.load(); }));
    target.closeAndWait();
}

TEST_F(MediaRecvHandlerTest, StopResumeAndStateErrors)
{
    CRecorder target;
    CCountingReceiver r;
    r.SetNotifyTarget(target.GetID());
    r.StopReceive(); // idle: logged, nothing else
    EXPECT_EQ(r.GetState(), CMediaStreamReceiver::STATE_IDLE);
    ASSERT_EQ(r.StartReceive(0, 0, 1.0f), 0);
    EXPECT_TRUE(waitUntil([&] { return r.calls > 0; }));
    // A neighbour on the same handler counts its passes (one step a tick).
    CCountingReceiver neighbour;
    ASSERT_EQ(neighbour.StartReceive(0, 0, 1.0f), 0);
    ASSERT_TRUE(waitUntil([&] { return neighbour.calls > 0; }));
    r.StopReceive();
    EXPECT_EQ(r.GetState(), CMediaStreamReceiver::STATE_STOPPED);
    // A step begun before the stop has ended once a whole pass came after it.
    int passes = neighbour.calls;
    ASSERT_TRUE(waitUntil([&] { return neighbour.calls >= passes + 2; }));
    int stopped = r.calls;
    passes = neighbour.calls;
    ASSERT_TRUE(waitUntil([&] { return neighbour.calls >= passes + 3; }));
    EXPECT_EQ(r.calls, stopped);
    // Resumed without a second assignment.
    ASSERT_EQ(r.StartReceive(0, 0, 1.0f), 0);
    EXPECT_EQ(CMediaRecvHandler::ReceiverCounts(CMediaRecvHandler::POOL_A), (std::vector<int>{2, 0, 0, 0}));
    EXPECT_TRUE(waitUntil([&] { return r.calls > stopped; }));
    EXPECT_EQ(r.StartReceive(0, 0, 1.0f), -1); // already running
    closeReceiver(r, target);
    neighbour.SetNotifyTarget(target.GetID());
    closeReceiver(neighbour, target);

    // An idle receiver is told and closed at once.
    CCountingReceiver idle;
    idle.SetNotifyTarget(target.GetID());
    idle.Close();
    EXPECT_TRUE(target.waitFor(CNetHandler::MSG_RECEIVER_LEFT, idle.GetID()));
    EXPECT_TRUE(waitUntil([&] { return idle.closed.load(); }));
    target.closeAndWait();
}

TEST_F(MediaRecvHandlerTest, FailingReceiveStepReportsMessage2)
{
    CRecorder target;
    CCountingReceiver r;
    r.SetNotifyTarget(target.GetID());
    r.result = -1;
    ASSERT_EQ(r.StartReceive(0, 0, 1.0f), 0);
    EXPECT_TRUE(target.waitFor(CNetHandler::MSG_SOCKET_EXCEPTION, r.GetID()));
    closeReceiver(r, target);
    target.closeAndWait();
}

TEST_F(MediaRecvHandlerTest, PacedModeAtDoubleSpeed)
{
    CRecorder target;
    CCountingReceiver r;
    r.SetNotifyTarget(target.GetID());
    r.SetReceiveMode(CMediaStreamReceiver::MODE_PACED);
    ASSERT_EQ(r.StartReceive(0, 0, 2.0f), 0);
    ASSERT_TRUE(waitUntil([&] { return r.deliveries().size() >= 16; }, 5000));
    closeReceiver(r, target);
    std::vector<std::chrono::steady_clock::time_point> d = r.deliveries();
    // Frames 40 ms apart at speed 2: about every 20 ms (generous bounds).
    double ms = std::chrono::duration<double, std::milli>(d[15] - d[5]).count() / 10;
    EXPECT_GT(ms, 12.0);
    EXPECT_LT(ms, 40.0);
    target.closeAndWait();
}

TEST_F(MediaRecvHandlerTest, SlowPoolRunsOnFileThreadsStartedOnFirstUse)
{
    EXPECT_FALSE(CFileThread::IsRunning());
    CRecorder target;
    CCountingReceiver r;
    r.SetNotifyTarget(target.GetID());
    r.SetReceiveMode(CMediaStreamReceiver::MODE_PLAIN_SLOW);
    ASSERT_EQ(r.StartReceive(0, 0, 1.0f), 0);
    EXPECT_EQ(CMediaRecvHandler::ReceiverCounts(CMediaRecvHandler::POOL_B), (std::vector<int>{1, 0, 0, 0}));
    EXPECT_TRUE(CFileThread::IsRunning());
    EXPECT_EQ(CFileThread::GetThreadNum(), 8);
    ASSERT_TRUE(waitUntil([&] { return r.calls >= 3; }));
    EXPECT_EQ(r.thread().rfind("NetFramework::F", 0), 0u) << r.thread(); // cut by the system
    closeReceiver(r, target);
    target.closeAndWait();
    EXPECT_EQ(CNetThread::DestroyThreadPool(), 0);
    m_destroyed = true;
    EXPECT_FALSE(CFileThread::IsRunning());
}

TEST_F(MediaRecvHandlerTest, DestroyThreadPoolWithLiveReceiverReturns)
{
    CRecorder target;
    CCountingReceiver fast, slow;
    fast.SetNotifyTarget(target.GetID());
    slow.SetNotifyTarget(target.GetID());
    slow.SetReceiveMode(CMediaStreamReceiver::MODE_PLAIN_SLOW);
    ASSERT_EQ(fast.StartReceive(0, 0, 1.0f), 0);
    ASSERT_EQ(slow.StartReceive(0, 0, 1.0f), 0);
    ASSERT_TRUE(waitUntil([&] { return fast.calls > 2 && slow.calls > 2; }));
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(CNetThread::DestroyThreadPool(), 0);
    m_destroyed = true;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    // The handlers let their receivers go without closing them: they are
    // still their owners' (a transport whose channel is destroyed later), idle,
    // so that the owner's own Close ends them.
    int calls = fast.calls;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(fast.calls, calls);
    EXPECT_FALSE(fast.closed);
    EXPECT_FALSE(slow.closed);
    EXPECT_EQ(fast.GetState(), CMediaStreamReceiver::STATE_IDLE);
    EXPECT_EQ(slow.GetState(), CMediaStreamReceiver::STATE_IDLE);
    fast.StopReceive();
    fast.Close();
    slow.Close();
    EXPECT_EQ(CMediaRecvHandler::ReceiverCounts(CMediaRecvHandler::POOL_A).size(), 0u);
    // Without pools a start is refused.
    CCountingReceiver late;
    EXPECT_EQ(late.StartReceive(0, 0, 1.0f), -1);
    late.Close();
    target.Close();
}

namespace {

// Handlers of pool A with receivers listed.
int handlersInUse()
{
    int n = 0;
    for (int c : CMediaRecvHandler::ReceiverCounts(CMediaRecvHandler::POOL_A))
        n += c > 0;
    return n;
}

} // namespace

// One receiver's step blocks: the watcher moves the others off its handler,
// they go on being read there, no new receiver is placed beside the blocked
// one, and the blocked one goes on where it was once its step returns.
TEST_F(MediaRecvHandlerTest, ABlockedStepLosesItsNeighboursToHandlersThatRun)
{
    CRecorder target;
    CHeldReceiver held;
    std::vector<std::unique_ptr<CSocketReceiver>> others;
    held.SetNotifyTarget(target.GetID());
    ASSERT_EQ(held.StartReceive(0, 0, 1.0f), 0);
    for (int i = 0; i < 7; ++i) {
        others.emplace_back(new CSocketReceiver);
        others.back()->SetNotifyTarget(target.GetID());
        ASSERT_EQ(others.back()->StartReceive(0, 0, 1.0f), 0);
    }
    EXPECT_EQ(CMediaRecvHandler::ReceiverCounts(CMediaRecvHandler::POOL_A), (std::vector<int>{8, 0, 0, 0}));
    ASSERT_TRUE(waitUntil([&] { return held.calls >= 1 && others.back()->calls >= 1; }));

    held.hold(true);
    ASSERT_TRUE(held.poke());
    ASSERT_TRUE(held.waitInside());
    // Readable while their handler is held: each is read elsewhere.
    std::vector<int> before;
    for (auto& o : others) {
        before.push_back(o->calls);
        ASSERT_TRUE(o->poke());
    }
    for (std::size_t i = 0; i < others.size(); ++i)
        EXPECT_TRUE(waitUntil([&] { return others[i]->calls > before[i]; }, 3000)) << i;
    std::vector<int> counts = CMediaRecvHandler::ReceiverCounts(CMediaRecvHandler::POOL_A);
    EXPECT_EQ(counts[0], 1);
    EXPECT_EQ(counts[0] + counts[1] + counts[2] + counts[3], 8);
    // And again: they are read at their new handler each time.
    for (int round = 0; round < 3; ++round) {
        for (std::size_t i = 0; i < others.size(); ++i) {
            int before = others[i]->calls;
            ASSERT_TRUE(others[i]->poke());
            EXPECT_TRUE(waitUntil([&] { return others[i]->calls > before; }, 3000)) << round << " " << i;
        }
    }
    // A new receiver is not placed on the held handler.
    CSocketReceiver late;
    late.SetNotifyTarget(target.GetID());
    ASSERT_EQ(late.StartReceive(0, 0, 1.0f), 0);
    EXPECT_EQ(CMediaRecvHandler::ReceiverCounts(CMediaRecvHandler::POOL_A)[0], 1);
    ASSERT_TRUE(late.poke());
    EXPECT_TRUE(waitUntil([&] { return late.calls >= 1; }, 3000));

    int heldCalls = held.calls;
    held.hold(false);
    EXPECT_TRUE(waitUntil([&] { return held.calls > heldCalls; }));
    heldCalls = held.calls;
    ASSERT_TRUE(held.poke());
    EXPECT_TRUE(waitUntil([&] { return held.calls > heldCalls; }));
    EXPECT_EQ(CMediaRecvHandler::ReceiverCounts(CMediaRecvHandler::POOL_A)[0], 1);

    closeReceiver(held, target);
    closeReceiver(late, target);
    for (auto& o : others) {
        closeReceiver(*o, target);
        EXPECT_EQ(o->overlaps, 0);
    }
    EXPECT_EQ(handlersInUse(), 0);
    target.closeAndWait();
}

// Closes of receivers whose handler is held are carried out by the handler
// each one was moved to; the held one's close waits for its step.
TEST_F(MediaRecvHandlerTest, ReceiversMovedOffABlockedHandlerCloseOnce)
{
    CRecorder target;
    CHeldReceiver held;
    held.SetNotifyTarget(target.GetID());
    ASSERT_EQ(held.StartReceive(0, 0, 1.0f), 0);
    std::vector<std::unique_ptr<CSocketReceiver>> others;
    for (int i = 0; i < 5; ++i) {
        others.emplace_back(new CSocketReceiver);
        others.back()->SetNotifyTarget(target.GetID());
        ASSERT_EQ(others.back()->StartReceive(0, 0, 1.0f), 0);
    }
    ASSERT_TRUE(waitUntil([&] { return others.back()->calls >= 1; }));
    held.hold(true);
    ASSERT_TRUE(held.poke());
    ASSERT_TRUE(held.waitInside());
    ASSERT_TRUE(waitUntil([&] { return CMediaRecvHandler::ReceiverCounts(CMediaRecvHandler::POOL_A)[0] == 1; }, 3000));
    for (auto& o : others)
        closeReceiver(*o, target);
    held.Close();
    EXPECT_EQ(target.count(CNetHandler::MSG_RECEIVER_LEFT, held.GetID()), 0);
    held.hold(false);
    EXPECT_TRUE(target.waitFor(CNetHandler::MSG_RECEIVER_LEFT, held.GetID()));
    EXPECT_TRUE(waitUntil([&] { return held.closed.load(); }));
    for (auto& o : others)
        EXPECT_EQ(target.count(CNetHandler::MSG_RECEIVER_LEFT, o->GetID()), 1);
    EXPECT_EQ(handlersInUse(), 0);
    target.closeAndWait();
}

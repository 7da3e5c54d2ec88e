#include "netframework/MediaRecvHandler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "support/ServiceTestUtil.h"
#include "infra/Log.h"
#include "netframework/FileThread.h"
#include "netframework/MediaStreamReceiver.h"
#include "platform/Processor.h"

using namespace Orvane::NetFramework;
using ServiceTest::CRecorder;
using ServiceTest::waitUntil;

namespace {

class CCountingReceiver : public CMediaStreamReceiver
{
public:
    int handle_stream_input() override { return step(); }
    int handle_stream_input_ex() override
    {
        char name[32] = {0};
        pthread_getname_np(pthread_self(), name, sizeof name);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_thread = name;
        }
        return step();
    }
    // Frames 40 ms apart in media time, starting at 1 s.
    int64_t handle_paced_input() override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_deliveries.push_back(std::chrono::steady_clock::now());
        return 1000000 + int64_t(m_deliveries.size() - 1) * 40000;
    }
    int handle_close(CNetHandler*) override
    {
        closed = true;
        return 0;
    }

    std::atomic<int> calls{0};
    std::atomic<int> result{0};
    std::atomic<bool> closed{false};
    std::string thread()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_thread;
    }
    std::vector<std::chrono::steady_clock::time_point> deliveries()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_deliveries;
    }

private:
    int step()
    {
        ++calls;
        return result;
    }
    std::mutex m_mutex;
    std::string m_thread;
    std::vector<std::chrono::steady_clock::time_point> m_deliveries;
};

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
    // Closes a receiver and waits until its handler let it go.
    static void closeReceiver(CCountingReceiver& r, CRecorder& target)
    {
        r.Close();
        EXPECT_TRUE(target.waitFor(CNetHandler::MSG_RECEIVER_LEFT, r.GetID()));
        EXPECT_TRUE(waitUntil([&] { return r.closed.load(); }));
    }
    bool m_destroyed = false;
};

} // namespace

TEST_F(MediaRecvHandlerTest, ReceiversSpreadOverPoolAAndLeaveWithinAPeriod)
{
    EXPECT_EQ(CMediaRecvHandler::ReceiverCounts(CMediaRecvHandler::POOL_A), (std::vector<int>{0, 0, 0, 0}));
    EXPECT_EQ(CMediaRecvHandler::ReceiverCounts(CMediaRecvHandler::POOL_B).size(), 4u);
    CRecorder target;
    CCountingReceiver r[5];
    for (CCountingReceiver& x : r) {
        x.SetNotifyTarget(target.GetID());
        ASSERT_EQ(x.StartReceive(0, 0, 1.0f), 0);
    }
    EXPECT_EQ(CMediaRecvHandler::ReceiverCounts(CMediaRecvHandler::POOL_A), (std::vector<int>{2, 1, 1, 1}));
    EXPECT_TRUE(waitUntil([&] {
        for (CCountingReceiver& x : r)
            if (x.calls < 3)
                return false;
        return true;
    }));
    // Closed while running: told and closed by its handler within a period.
    auto start = std::chrono::steady_clock::now();
    r[0].Close();
    ASSERT_TRUE(target.waitFor(CNetHandler::MSG_RECEIVER_LEFT, r[0].GetID()));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
    EXPECT_TRUE(waitUntil([&] { return r[0].closed.load(); }));
    EXPECT_EQ(CMediaRecvHandler::ReceiverCounts(CMediaRecvHandler::POOL_A), (std::vector<int>{1, 1, 1, 1}));
    int before = r[0].calls;
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    EXPECT_EQ(r[0].calls, before);
    for (int i = 1; i < 5; ++i)
        closeReceiver(r[i], target);
    EXPECT_EQ(CMediaRecvHandler::ReceiverCounts(CMediaRecvHandler::POOL_A), (std::vector<int>{0, 0, 0, 0}));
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
    r.StopReceive();
    EXPECT_EQ(r.GetState(), CMediaStreamReceiver::STATE_STOPPED);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    int stopped = r.calls;
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    EXPECT_EQ(r.calls, stopped);
    // Resumed without a second assignment.
    ASSERT_EQ(r.StartReceive(0, 0, 1.0f), 0);
    EXPECT_EQ(CMediaRecvHandler::ReceiverCounts(CMediaRecvHandler::POOL_A), (std::vector<int>{1, 0, 0, 0}));
    EXPECT_TRUE(waitUntil([&] { return r.calls > stopped; }));
    EXPECT_EQ(r.StartReceive(0, 0, 1.0f), -1); // already running
    closeReceiver(r, target);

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

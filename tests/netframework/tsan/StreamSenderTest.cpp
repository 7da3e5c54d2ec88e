#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "support/NetTestUtil.h"
#include "netframework/NetReactor.h"
#include "netframework/NetThread.h"
#include "netframework/SockStream.h"
#include "netframework/StreamSender.h"

using namespace Orvane::NetFramework;

namespace {

// Owns the stream's reactor record and hands writability to the sender.
class Owner : public CNetHandler
{
public:
    CStreamSender* sender = nullptr;
    std::atomic<int> outputs{0};
    std::atomic<int> closes{0};
    int handle_output(int fd) override
    {
        ++outputs;
        return sender->handle_output(fd);
    }
    int handle_close(CNetHandler*) override
    {
        ++closes;
        return 0;
    }
};

// Records messages by type.
class Listener : public CNetHandler
{
public:
    std::mutex mutex;
    std::vector<std::pair<int, long>> got;
    std::atomic<int> closes{0};
    int handle_message(long, int type, long attach) override
    {
        std::lock_guard<std::mutex> g(mutex);
        got.emplace_back(type, attach);
        return 0;
    }
    int handle_close(CNetHandler*) override
    {
        ++closes;
        return 0;
    }
    int count(int type)
    {
        std::lock_guard<std::mutex> g(mutex);
        int n = 0;
        for (auto& m : got)
            n += m.first == type ? 1 : 0;
        return n;
    }
};

template <class H>
void finish(H* h)
{
    h->Close();
    ASSERT_TRUE(LumaTest::waitUntil([&] { return h->closes.load() > 0; }));
    delete h;
}

class StreamSenderTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_EQ(CNetThread::CreateThreadPool(4, false), 0); }

    // The sender on a stream with small kernel buffers whose far end reads
    // nothing until the test does. Over TCP the far end may still take a
    // little more now and then (the receiver compacts its queue and opens
    // its window); a local stream pair takes nothing more once full.
    void open(bool tcp)
    {
        if (tcp) {
            ASSERT_TRUE(NetTest::tcpPair(m_fds));
        } else {
            ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, m_fds), 0);
        }
        int small = 4096;
        ::setsockopt(m_fds[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof(small));
        ::setsockopt(m_fds[1], SOL_SOCKET, SO_RCVBUF, &small, sizeof(small));
        ASSERT_EQ(m_stream.Attach(m_fds[0]), 0);
        m_owner = new Owner;
        m_sender = CStreamSender::create();
        m_owner->sender = m_sender;
        ASSERT_EQ(m_sender->SetStream(m_owner, &m_stream), 0);
        EXPECT_EQ(CNetReactor::RequestedMask(m_stream.GetHandle()), 0);
    }
    void TearDown() override
    {
        if (m_owner) {
            m_owner->RemoveSock(m_stream);
            if (m_sender)
                m_sender->Close();  // deletes itself in handle_close
            finish(m_owner);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        if (m_stream.GetHandle() >= 0)
            m_stream.Close();  // the near end
        else if (m_fds[0] >= 0)
            ::close(m_fds[0]);
        if (m_fds[1] >= 0)
            ::close(m_fds[1]);
        CNetThread::DestroyThreadPool();
    }

    // Sends until the socket stops taking data and the sender queues; from
    // then on everything sent is queued whole. Returns the bytes sent so far.
    unsigned fillUntilQueued()
    {
        char chunk[1000];
        unsigned sent = 0;
        while (m_sender->GetQueuedBytes() == 0)
        {
            for (char& c : chunk)
                c = static_cast<char>(m_pattern++ % 251);
            EXPECT_EQ(m_sender->Send(chunk, sizeof(chunk)), 0);
            sent += sizeof(chunk);
        }
        return sent;
    }
    int sendPattern(unsigned length)
    {
        std::vector<char> data(length);
        unsigned p = m_pattern;
        for (char& c : data)
            c = static_cast<char>(p++ % 251);
        int rc = m_sender->Send(data.data(), length);
        if (rc == 0)
            m_pattern = p;
        return rc;
    }

    int m_fds[2] = {-1, -1};
    CSockStream m_stream;
    Owner* m_owner = nullptr;
    CStreamSender* m_sender = nullptr;
    unsigned m_pattern = 0;
};

} // namespace

TEST_F(StreamSenderTest, WholeOrRefuseThenDrainInOrder)
{
    // The queue's exact figures need a peer that takes nothing meanwhile.
    ASSERT_NO_FATAL_FAILURE(open(false));
    EXPECT_EQ(m_sender->GetBufferSize(), 262144u);
    unsigned total = fillUntilQueued();
    // Write interest while data waits.
    EXPECT_NE(CNetReactor::RequestedMask(m_stream.GetHandle()) & CNetHandler::WRITE_MASK, 0);
    const unsigned queued = m_sender->GetQueuedBytes();
    ASSERT_LT(queued, 200000u);
    ASSERT_EQ(sendPattern(200000 - queued), 0);
    total += 200000 - queued;
    EXPECT_EQ(m_sender->GetQueuedBytes(), 200000u);
    EXPECT_EQ(sendPattern(70000), -1);  // does not fit whole: nothing taken
    EXPECT_EQ(m_sender->GetQueuedBytes(), 200000u);
    EXPECT_EQ(sendPattern(300000), -1);  // above the capacity
    EXPECT_EQ(m_sender->Send(nullptr, 10), -1);

    Listener* waiter = new Listener;
    m_sender->WaitForSpace(waiter->GetID(), 100000);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(waiter->count(CNetHandler::MSG_SPACE_AVAILABLE), 0);

    // The reader resumes; every byte arrives in order.
    unsigned got = 0;
    bool inOrder = true;
    char buf[65536];
    while (got < total)
    {
        ssize_t n = ::recv(m_fds[1], buf, sizeof(buf), 0);
        ASSERT_GT(n, 0);
        for (ssize_t i = 0; i < n; ++i)
            inOrder = inOrder && buf[i] == static_cast<char>((got + i) % 251);
        got += static_cast<unsigned>(n);
    }
    EXPECT_TRUE(inOrder);
    EXPECT_TRUE(LumaTest::waitUntil([&] { return m_sender->GetQueuedBytes() == 0; }));
    // Drained: write interest removed, no more output callbacks.
    EXPECT_TRUE(LumaTest::waitUntil([&] {
        return (CNetReactor::RequestedMask(m_stream.GetHandle()) & CNetHandler::WRITE_MASK) == 0;
    }));
    const int outputs = m_owner->outputs.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(m_owner->outputs.load(), outputs);

    ASSERT_TRUE(LumaTest::waitUntil([&] { return waiter->count(CNetHandler::MSG_SPACE_AVAILABLE) == 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    {
        std::lock_guard<std::mutex> g(waiter->mutex);
        ASSERT_EQ(waiter->got.size(), 1u);  // told once
        EXPECT_GE(waiter->got[0].second, 100000);
    }
    finish(waiter);
}

TEST_F(StreamSenderTest, PeerResetPostsMessage2)
{
    ASSERT_NO_FATAL_FAILURE(open(true));
    Listener* target = new Listener;
    m_sender->SetOption(target->GetID());
    NetTest::resetClose(m_fds[1]);
    m_fds[1] = -1;
    char data[4096] = {0};
    int rc = 0;
    for (int i = 0; i < 100 && rc == 0; ++i)
    {
        rc = m_sender->Send(data, sizeof(data));
        if (m_sender->GetQueuedBytes() > 0)
            break;  // the failure then shows on the gathered write
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(LumaTest::waitUntil([&] { return target->count(CNetHandler::MSG_SOCKET_EXCEPTION) >= 1; }));
    {
        std::lock_guard<std::mutex> g(target->mutex);
        EXPECT_EQ(target->got[0].first, CNetHandler::MSG_SOCKET_EXCEPTION);
        EXPECT_EQ(target->got[0].second, 0);
    }
    finish(target);
}

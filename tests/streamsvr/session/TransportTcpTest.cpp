// The TCP transport's send state machine on a loopback pair whose far end
// reads only when the test says so.
#include "streamsvr/session/TransportTcp.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>

#include "support/StreamSessionTestUtil.h"
#include "netframework/NetThread.h"

using namespace Orvane;
using namespace Orvane::StreamSvr;
using namespace SessionTest;

namespace {

// Milliseconds, handed to the transport through fakeClock so that a test can cross a 30 s limit
// without sleeping. The value carries over from one test to the next, so a timing test sets it
// just before the send that starts its blocked period.
std::atomic<std::uint64_t> g_now{1000};
std::uint64_t fakeClock()
{
    return g_now.load();
}

class TransportTcpSendTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { ASSERT_EQ(NetFramework::CNetThread::CreateThreadPool(2, false), 0); }
    static void TearDownTestSuite() { NetFramework::CNetThread::DestroyThreadPool(); }
    void SetUp() override
    {
        ASSERT_TRUE(NetTest::tcpPair(m_pair));
        // Kept far below the 1 MiB packets used here, so that such a packet cannot go out in a
        // single send and the socket really fills.
        int small = 65536;
        ::setsockopt(m_pair[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
        ::setsockopt(m_pair[1], SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        // The last argument hands the descriptor to the transport, which is why TearDown closes
        // just the far end itself.
        m_t = static_cast<CTransportTcp*>(CTransport::create(transportSockTcp, m_pair[0], true));
        ASSERT_NE(nullptr, m_t);
        m_t->setClock(&fakeClock);
    }
    void TearDown() override
    {
        // Still null when SetUp stopped before the transport was created.
        if (m_t)
            m_t->close();
        ::close(m_pair[1]);
    }
    int send(const std::string& s, int mode) { return m_t->send(s.data(), static_cast<int>(s.size()), mode); }
    // Everything the far end can read within a short quiet time.
    std::string drain(int quietMs = 200)
    {
        std::string got;
        char buf[65536];
        for (;;) {
            struct pollfd p = {m_pair[1], POLLIN, 0};
            // The quiet time starts again after each chunk, so quietMs bounds the last silence and
            // not the whole call. End of stream or a receive error ends the drain as well.
            if (::poll(&p, 1, quietMs) != 1)
                return got;
            ssize_t n = ::recv(m_pair[1], buf, sizeof buf, 0);
            if (n <= 0)
                return got;
            got.append(buf, static_cast<std::size_t>(n));
        }
    }
    // Writes a media packet (head part, then data) whole, reading the far
    // end meanwhile; commands may be sent between the calls by `between`.
    // The far end reads until `expected` bytes came (or 60 s passed: a
    // loaded machine may starve either thread for a while).
    void sendPacketWhole(const std::string& head, const std::string& data, const std::function<void()>& between,
                         std::size_t expected, std::string& received)
    {
        // Tells the sending thread that the reader has finished. Until the join, `received`
        // belongs to the reader alone, so no lock is needed.
        std::atomic<bool> done{false};
        std::thread reader([&] {
            char buf[65536];
            auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (received.size() < expected && std::chrono::steady_clock::now() < end) {
                struct pollfd p = {m_pair[1], POLLIN, 0};
                if (::poll(&p, 1, 20) == 1) {
                    ssize_t n = ::recv(m_pair[1], buf, sizeof buf, 0);
                    if (n > 0)
                        received.append(buf, static_cast<std::size_t>(n));
                }
            }
            done = true;
        });
        // Sent as a part with more to follow, so the packet is still open when `between` runs.
        ASSERT_EQ(static_cast<int>(head.size()), send(head, transportSendMorePart));
        between();
        std::size_t off = 0;
        // The transport may take fewer bytes than offered. The rest is offered again from the new
        // offset, and 0 means a full socket, hence the short sleep before the next try.
        while (off < data.size()) {
            int n = m_t->send(data.data() + off, static_cast<int>(data.size() - off), transportSendLastPart);
            ASSERT_GE(n, 0);
            off += static_cast<std::size_t>(n);
            if (n == 0)
                ::usleep(1000);
        }
        // Commands the full socket did not take after the last part wait for
        // the transport's next send; an empty command is such a send.
        while (!done) {
            m_t->send("", 0, transportSendCommand);
            ::usleep(1000);
        }
        reader.join();
        received += drain(50);  // nothing more may follow
    }

    int m_pair[2] = {-1, -1};
    CTransportTcp* m_t = nullptr;
};

// A repeating alphabet makes a lost or shifted stretch show up at its first byte, unless its
// length is a multiple of 26. For n = 28 the result is a to z followed by "ab".
std::string packetBytes(std::size_t n)
{
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>('a' + i % 26);
    return s;
}

// Long byte strings compared without printing them.
::testing::AssertionResult sameBytes(const std::string& want, const std::string& got)
{
    if (want == got)
        return ::testing::AssertionSuccess();
    // When one string is a prefix of the other, this ends at the shorter length, which is then the
    // reported position.
    std::size_t i = 0;
    while (i < want.size() && i < got.size() && want[i] == got[i])
        ++i;
    return ::testing::AssertionFailure() << "want " << want.size() << " bytes, got " << got.size()
                                         << ", first difference at " << i;
}

}  // namespace

// A receiver counts the bytes of an interleaved packet, so a command written in the middle would
// be taken for media. The command is accepted at once with its full size, yet must arrive behind
// the last data byte.
TEST_F(TransportTcpSendTest, CommandDuringAHalfWrittenPacketFollowsItsLastPart)
{
    std::string head = "$\x00\xff\xff";
    std::string data = packetBytes(1 << 20);
    std::string cmd = "OPTIONS rtsp://127.0.0.1/ RTSP/1.0\r\nCSeq: 2\r\n\r\n";
    std::string got;
    sendPacketWhole(head, data, [&] { EXPECT_EQ(static_cast<int>(cmd.size()), send(cmd, transportSendCommand)); },
                    head.size() + data.size() + cmd.size(), got);
    EXPECT_TRUE(sameBytes(head + data + cmd, got));
}

TEST_F(TransportTcpSendTest, WaitingCommandsOver4096BytesAreRefused)
{
    std::string head = "$\x01\x00\x10";
    // 3000 + 1096 = 4096 fills the waiting room exactly, so a single byte more is the smallest
    // command that must be refused.
    std::string c1(3000, 'x'), c2(1096, 'y'), c3(1, 'z');
    std::string data = packetBytes(1 << 20);
    std::string got;
    sendPacketWhole(head, data,
                    [&] {
                        EXPECT_EQ(3000, send(c1, transportSendCommand));
                        EXPECT_EQ(1096, send(c2, transportSendCommand));  // 4096 in all
                        // Refusal is a return of 0 with a log line, not -1, and the transport goes
                        // on working. The refused byte is absent from the expected stream, where
                        // the helper's final drain would reveal it.
                        std::string log = LumaTest::captureStderr([&] { EXPECT_EQ(0, send(c3, transportSendCommand)); });
                        EXPECT_NE(std::string::npos, log.find("send data error, dataLen=1, m_cmd_buf_len=4096")) << log;
                    },
                    head.size() + data.size() + c1.size() + c2.size(), got);
    EXPECT_TRUE(sameBytes(head + data + c1 + c2, got));
}

TEST_F(TransportTcpSendTest, CommandCutByAFullSocketIsKeptWholeWhateverItsSize)
{
    // Fill the socket, then let a little room appear: a long command goes out
    // in part and its tail (more than 4096 bytes) waits instead of being lost.
    std::string filler = packetBytes(1 << 20);
    // A result of 0 or less means that the kernel takes no more, since nobody is reading the far
    // end yet.
    while (m_t->sendDirect(filler.data(), static_cast<int>(filler.size())) > 0) {
    }
    std::string cmd = "SET_PARAMETER rtsp://x/ RTSP/1.0\r\nContent-Length: 20000\r\n\r\n" + std::string(20000, 'p');
    std::string got;
    // Needed here because the test looks at `got` while the reader is still appending to it.
    std::mutex gotMutex;
    std::atomic<bool> done{false};
    std::thread reader([&] {
        char buf[4096];
        while (!done) {
            struct pollfd p = {m_pair[1], POLLIN, 0};
            if (::poll(&p, 1, 10) == 1) {
                ssize_t n = ::recv(m_pair[1], buf, sizeof buf, 0);
                std::lock_guard<std::mutex> g(gotMutex);
                if (n > 0)
                    got.append(buf, static_cast<std::size_t>(n));
            }
        }
    });
    ::usleep(20000);
    // The full size is reported although part of the command may still be waiting. Once its first
    // bytes are on the wire the tail cannot be refused without breaking the stream, so the 4096
    // limit does not apply to it.
    EXPECT_EQ(static_cast<int>(cmd.size()), send(cmd, transportSendCommand));
    // Later calls push the waiting tail out (media of 0 bytes carries nothing).
    for (int i = 0; i < 2000; ++i) {
        if (send(std::string(), transportSendLastPart) < 0)
            break;
        ::usleep(1000);
        std::lock_guard<std::mutex> g(gotMutex);
        // How much filler comes first depends on the kernel's buffers, so the command is looked
        // for at the end of the stream.
        if (got.size() >= cmd.size() && got.compare(got.size() - cmd.size(), cmd.size(), cmd) == 0)
            break;
    }
    ::usleep(50000);
    done = true;
    reader.join();
    got += drain(100);
    // Without this check a short stream would make the subtraction below wrap around and substr
    // throw.
    ASSERT_GE(got.size(), cmd.size());
    EXPECT_EQ(cmd, got.substr(got.size() - cmd.size()));
}

TEST_F(TransportTcpSendTest, Blocked30SecondsRaisesOneException)
{
    std::string filler = packetBytes(1 << 20);
    // Nothing reads the far end in this test, so the socket stays full to the end and the clock
    // alone decides each result.
    while (m_t->sendDirect(filler.data(), static_cast<int>(filler.size())) > 0) {
    }
    g_now = 5000;
    EXPECT_EQ(0, send("x", transportSendLastPart));  // blocked from here
    // 15000 - 5000 = 10000 ms blocked, enough for the warning but not for an error.
    g_now = 15000;
    std::string log = LumaTest::captureStderr([&] { EXPECT_EQ(0, send("x", transportSendLastPart)); });
    EXPECT_NE(std::string::npos, log.find("net warnning 10000!")) << log;
    // 29999 ms blocked, one short of the limit. At 35000 the difference is exactly 30000 and the
    // send fails.
    g_now = 34999;
    EXPECT_EQ(0, send("x", transportSendLastPart));
    EXPECT_FALSE(m_t->sendException());
    g_now = 35000;
    log = LumaTest::captureStderr([&] { EXPECT_EQ(-1, send("x", transportSendLastPart)); });
    EXPECT_NE(std::string::npos, log.find("socket exception for timeout!")) << log;
    EXPECT_TRUE(m_t->sendException());
    g_now = 90000;
    EXPECT_EQ(0, send("x", transportSendLastPart));  // reported once
}

TEST_F(TransportTcpSendTest, ABlockedWriteThatTakesBytesAgainResetsTheClock)
{
    std::string filler = packetBytes(1 << 20);
    while (m_t->sendDirect(filler.data(), static_cast<int>(filler.size())) > 0) {
    }
    g_now = 100;
    EXPECT_EQ(0, send("x", transportSendLastPart));
    // 28900 ms blocked, still under the limit, so the next successful write comes in time.
    g_now = 29000;
    int took = 0;
    // Room made by draining may reach the sender late, so the one-byte send is tried repeatedly. A
    // result of -1 also leaves the loop and fails the check after it.
    for (int i = 0; i < 500 && took == 0; ++i) {
        drain(5);
        took = send("x", transportSendLastPart);
    }
    EXPECT_EQ(1, took);
    while (m_t->sendDirect(filler.data(), static_cast<int>(filler.size())) > 0) {
    }
    // Counted from the first block at 100 this would be 30900 ms and raise the exception. A result
    // of 0 shows that the accepted byte restarted the count.
    g_now = 31000;
    EXPECT_EQ(0, send("x", transportSendLastPart));  // blocked again from 31000
    // 60000 - 31000 = 29000 ms, again under the limit.
    g_now = 60000;
    EXPECT_EQ(0, send("x", transportSendLastPart));
    EXPECT_FALSE(m_t->sendException());
}

TEST_F(TransportTcpSendTest, OptionsAndRefusals)
{
    EXPECT_EQ(-1, m_t->send(nullptr, 3, transportSendCommand));
    EXPECT_EQ(-1, m_t->setOption(transportOptSndBuffer, nullptr, 4));
    int v = 1;
    // The SSRC filter is refused here, while the UDP transport accepts it.
    EXPECT_EQ(-1, m_t->setOption(transportOptSsrcFilter, &v, 4));
    EXPECT_EQ(-1, m_t->setStreamSeparator(nullptr, true));
    int size = 65536;
    EXPECT_EQ(0, m_t->setOption(transportOptRecvBuffer, &size, 4));
    int cur = 0;
    socklen_t len = sizeof cur;
    ::getsockopt(m_pair[0], SOL_SOCKET, SO_RCVBUF, &cur, &len);
    // Linux reads back twice the size that was set, 131072 for 65536, so plain equality would not
    // do.
    EXPECT_TRUE(sockBufferMatches(cur, size)) << cur;
    // Set already (the kernel reads back the double): no second set.
    std::string log = LumaTest::captureStderr([&] { EXPECT_EQ(0, m_t->setOption(transportOptRecvBuffer, &size, 4)); });
    EXPECT_EQ(std::string::npos, log.find("oldbuf")) << log;
    EXPECT_EQ(0, m_t->setOption(transportOptLowSpeedRecv, &v, 4));
    log = LumaTest::captureStderr([&] { EXPECT_EQ(0, m_t->setOption(transportOptCopyOptimizing, &v, 4)); });
    EXPECT_NE(std::string::npos, log.find("copy optimizing adapted \n")) << log;
    // An empty socket pointer must give a null transport.
    Memory::TSharedPtr<NetFramework::CSock> none;
    EXPECT_EQ(nullptr, CTransport::create(none, true));
}

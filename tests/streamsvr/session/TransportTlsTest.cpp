// The TCP transport over TLS, against an in-process TLS server end: sends to
// a peer that stops reading, and reads that never wait on a dry socket.
#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/TlsServerEnd.h"
#include "support/SeparatorDriver.h"
#include "support/StreamSessionTestUtil.h"
#include "netframework/NetThread.h"
#include "streamsvr/session/RtspSeparator.h"
#include "streamsvr/session/TransportTcp.h"

using namespace Orvane;
using namespace Orvane::StreamSvr;
using SessionTest::CCollector;

namespace {

class TransportTlsTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { ASSERT_EQ(NetFramework::CNetThread::CreateThreadPool(2, false), 0); }
    static void TearDownTestSuite() { NetFramework::CNetThread::DestroyThreadPool(); }
    void SetUp() override
    {
        int pair[2];
        ASSERT_TRUE(NetTest::tcpPair(pair));
        int small = 32768;
        ::setsockopt(pair[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
        ::setsockopt(pair[1], SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        auto* tls = new NetFramework::CSslStream;
        Memory::TSharedPtr<NetFramework::CSock> sock(tls);
        m_clientFd = pair[0];
        ASSERT_TRUE(m_server.connect(*tls, pair[0], pair[1]));
        m_t = static_cast<CTransportTcp*>(CTransport::create(sock, true));
        ASSERT_NE(nullptr, m_t);
    }
    void TearDown() override
    {
        if (m_t)
            m_t->close();
    }

    // Waits up to ms for the client's socket to take bytes again.
    void waitWritable(int ms)
    {
        struct pollfd w = {m_clientFd, POLLOUT, 0};
        ::poll(&w, 1, ms);
    }

    LumaTest::TlsServerEnd m_server;
    int m_clientFd = -1;
    CTransportTcp* m_t = nullptr;
};

std::string packet(int channel, std::size_t body, int seed)
{
    std::string p = {'$', static_cast<char>(channel), static_cast<char>(body >> 8), static_cast<char>(body)};
    for (std::size_t i = 0; i < body; ++i)
        p.push_back(static_cast<char>(seed * 31 + i));
    return p;
}

}  // namespace

// Media packets go out in pieces of changing sizes while the peer does not
// read; commands (SET_PARAMETER and keep-alives) are sent whenever a piece
// finds the socket full. The peer then reads: every packet and every
// command taken arrives once, whole and in order.
TEST_F(TransportTlsTest, CommandsBetweenMediaPiecesToAPeerThatStopsReading)
{
    std::vector<std::string> packets;
    for (int i = 0; i < 40; ++i)
        packets.push_back(packet(i % 2 * 2, 20000 + i * 997, i));
    std::size_t total = 0;
    for (const std::string& p : packets)
        total += p.size();
    std::vector<std::string> commands;
    for (int i = 0; i < 60; ++i)
        commands.push_back(std::string(i % 3 ? "SET_PARAMETER" : "GET_PARAMETER") +
                           " rtsp://127.0.0.1/live RTSP/1.0\r\nCSeq: " + std::to_string(i + 3) +
                           "\r\nSession: 12345678\r\n\r\n");

    std::atomic<bool> reading{false};
    std::atomic<bool> done{false};
    std::string got;
    std::atomic<std::size_t> gotSize{0};
    std::thread peer([&] {
        while (!reading)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!done && std::chrono::steady_clock::now() < end) {
            got += m_server.read(1 << 20, 50);
            gotSize = got.size();
        }
    });

    std::mt19937 rng(11);
    std::vector<std::string> sentCommands;
    std::size_t nextCommand = 0;
    int blocked = 0;
    bool failed = false;
    auto sendCommand = [&] {
        if (nextCommand == commands.size())
            return;
        const std::string& c = commands[nextCommand++];
        int n = m_t->send(c.data(), static_cast<int>(c.size()), transportSendCommand);
        if (n < 0)
            failed = true;
        else if (n == static_cast<int>(c.size()))
            sentCommands.push_back(c);
    };
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (const std::string& p : packets) {
        std::size_t off = 0;
        while (off < p.size() && !failed) {
            if (std::chrono::steady_clock::now() > deadline) {
                ADD_FAILURE() << "the packets did not go out in 60 s";
                failed = true;
                break;
            }
            // The head alone first, then the body in pieces whose size
            // changes with every try.
            std::size_t piece = off == 0 ? 4 : 1 + rng() % 12000;
            if (piece > p.size() - off)
                piece = p.size() - off;
            int mode = off + piece == p.size() ? transportSendLastPart : transportSendMorePart;
            int n = m_t->send(p.data() + off, static_cast<int>(piece), mode);
            if (n < 0) {
                failed = true;
                break;
            }
            off += static_cast<std::size_t>(n);
            if (n == 0) {
                if (++blocked == 20)
                    reading = true;  // the socket has been full for a while
                sendCommand();
                waitWritable(2);
            }
        }
        if (rng() % 4 == 0)
            sendCommand();
    }
    reading = true;
    while (nextCommand < commands.size() && !failed)
        sendCommand();
    // What waits behind a full socket goes out with the transport's next
    // sends; an empty command is one.
    std::size_t want = total;
    for (const std::string& c : sentCommands)
        want += c.size();
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!failed && std::chrono::steady_clock::now() < end) {
        if (m_t->send("", 0, transportSendCommand) < 0)
            failed = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        if (gotSize >= want)
            break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    done = true;
    peer.join();

    EXPECT_FALSE(failed);
    EXPECT_FALSE(m_t->sendException());
    EXPECT_GE(blocked, 20);
    std::vector<SessionTest::Bytes> gotPackets;
    std::vector<std::string> gotCommands;
    EXPECT_TRUE(SessionTest::cutStream(SessionTest::Bytes(got.begin(), got.end()), gotPackets, gotCommands))
        << got.size() << " of " << want << " bytes";
    ASSERT_EQ(packets.size(), gotPackets.size());
    for (std::size_t i = 0; i < packets.size(); ++i)
        EXPECT_TRUE(SessionTest::Bytes(packets[i].begin(), packets[i].end()) == gotPackets[i]) << "packet " << i;
    EXPECT_EQ(sentCommands, gotCommands);
    EXPECT_GT(sentCommands.size(), 30u);
}

// A dry TLS socket: a receive step returns at once (it used to wait 10 ms,
// holding its pool thread and every session polled by it); records that
// arrived together are all cut in one step.
TEST_F(TransportTlsTest, ReceiveStepsNeverWaitOnADrySocket)
{
    CCollector got;
    ASSERT_EQ(0, m_t->setStreamSeparator(new CRtspSeparator, true));
    m_t->setDataProc(TransportDataProc(&CCollector::onData, &got));
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(0, m_t->handle_stream_input());
    auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    EXPECT_LT(spent.count(), 500);  // 100 waits of 10 ms would be 1000 at least

    using namespace SessionTest;
    Bytes a = text("RTSP/1.0 200 OK\r\nCSeq: 1\r\n\r\n");
    Bytes b = dollar(0, rtp(1, 0, false, 200));
    Bytes c = dollar(0, rtp(2, 0, true, 300));
    Bytes d = text("RTSP/1.0 200 OK\r\nCSeq: 2\r\n\r\n");
    for (const Bytes* r : {&a, &b, &c, &d})
        ASSERT_TRUE(m_server.write(std::string(r->begin(), r->end())));
    struct pollfd p = {m_clientFd, POLLIN, 0};
    ASSERT_EQ(1, ::poll(&p, 1, 5000));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // all four records in
    EXPECT_GE(m_t->handle_stream_input(), 0);
    std::vector<CCollector::Item> items = got.items();
    ASSERT_EQ(4u, items.size());
    EXPECT_EQ(-1, items[0].channel);
    EXPECT_EQ(0, items[1].channel);
    EXPECT_EQ(0, items[2].channel);
    EXPECT_EQ(-1, items[3].channel);
    EXPECT_EQ(d, items[3].bytes);
}

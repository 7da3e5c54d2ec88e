// The TCP transport's receive road through a real RTSP separator: the same
// units whatever the split of the bytes, failures reported upward once.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <thread>

#include "support/SeparatorDriver.h"
#include "support/StreamSessionTestUtil.h"
#include "netframework/NetThread.h"
#include "netframework/SockStream.h"
#include "streamsvr/session/RtspSeparator.h"
#include "streamsvr/session/TransportTcp.h"

using namespace Orvane;
using namespace Orvane::StreamSvr;
using SessionTest::CCollector;

namespace {

// Tests either call handle_stream_input themselves, which fixes when bytes are read, or call
// startRecv and leave the reading to the pool's threads.
class TransportTcpRecvTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { ASSERT_EQ(NetFramework::CNetThread::CreateThreadPool(2, false), 0); }
    static void TearDownTestSuite() { NetFramework::CNetThread::DestroyThreadPool(); }

    // One connection with the test's end, the transport and the units received. The destructor
    // closes the transport before the members go, because the transport delivers into got.
    struct Conn
    {
        int peer = -1;
        CTransportTcp* t = nullptr;
        CCollector got;
        ~Conn()
        {
            if (t)
                t->close();
            if (peer >= 0)
                ::close(peer);
        }
        void write(const std::uint8_t* p, std::size_t n)
        {
            // MSG_NOSIGNAL turns a write to a closed connection into a failed check instead of a
            // signal that ends the process. The whole block must be taken at once.
            ASSERT_EQ(static_cast<ssize_t>(n), ::send(peer, p, n, MSG_NOSIGNAL));
        }
    };
    // A transport on one end of a loopback pair, with a fresh RTSP separator.
    static void open(Conn& c)
    {
        int pair[2];
        ASSERT_TRUE(NetTest::tcpPair(pair));
        c.peer = pair[1];
        // The transport takes over pair[0]; the test keeps and closes only pair[1].
        c.t = static_cast<CTransportTcp*>(CTransport::create(transportSockTcp, pair[0], true));
        ASSERT_NE(nullptr, c.t);
        // An accepted separator belongs to the transport and is not deleted by the test.
        ASSERT_EQ(0, c.t->setStreamSeparator(new CRtspSeparator, true));
        c.t->setDataProc(TransportDataProc(&CCollector::onData, &c.got));
    }
    // Six units: a message with a 5-byte body, four '$' packets on channels 0, 1, 0 and 2, and a
    // message without a body. Messages are delivered with channel -1.
    static SessionTest::Bytes stream()
    {
        using namespace SessionTest;
        Bytes s = text("RTSP/1.0 200 OK\r\nCSeq: 1\r\nContent-Length: 5\r\n\r\nhello");
        append(s, dollar(0, rtp(1, 0, false, 200)));
        append(s, dollar(1, Bytes(60, 0x81)));
        append(s, dollar(0, rtp(2, 0, true, 300)));
        append(s, dollar(2, rtp(9, 90, true, 17)));
        // The separator finishes a packet only once 14 bytes are held, so
        // the stream ends with a message, not with a packet's short tail.
        append(s, text("RTSP/1.0 200 OK\r\nCSeq: 2\r\n\r\n"));
        return s;
    }
};

}  // namespace

TEST_F(TransportTcpRecvTest, SameUnitsAtEverySplitPoint)
{
    SessionTest::Bytes s = stream();
    // The stream sent in one piece gives the units to compare with. Their number and channels are
    // checked first, so that a wrong reference cannot make the split runs pass.
    std::vector<CCollector::Item> want;
    {
        Conn c;
        open(c);
        c.write(s.data(), s.size());
        ::usleep(20000);
        EXPECT_GE(c.t->handle_stream_input(), 0);
        want = c.got.items();
    }
    ASSERT_EQ(6u, want.size());
    std::vector<int> channels;
    for (const CCollector::Item& i : want)
        channels.push_back(i.channel);
    EXPECT_EQ((std::vector<int>{-1, 0, 1, 0, 2, -1}), channels);

    // Each split gets a new connection, so no separator state carries over. The splits fall in
    // every place: in a header line, in the body, in a '$' head and in a payload.
    for (std::size_t k = 1; k < s.size(); ++k) {
        Conn c;
        open(c);
        c.write(s.data(), k);
        ::usleep(200);
        ASSERT_GE(c.t->handle_stream_input(), 0) << k;
        c.write(s.data() + k, s.size() - k);
        ::usleep(200);
        // The second part may not have arrived at the first read, so the test reads up to 50
        // times, about 1 ms apart, before it compares.
        for (int i = 0; i < 50 && c.got.count() < want.size(); ++i) {
            ASSERT_GE(c.t->handle_stream_input(), 0) << k;
            ::usleep(1000);
        }
        std::vector<CCollector::Item> got = c.got.items();
        ASSERT_EQ(want.size(), got.size()) << "split at " << k;
        for (std::size_t i = 0; i < got.size(); ++i) {
            ASSERT_EQ(want[i].channel, got[i].channel) << "split at " << k << " unit " << i;
            ASSERT_EQ(want[i].bytes, got[i].bytes) << "split at " << k << " unit " << i;
        }
    }
}

TEST_F(TransportTcpRecvTest, MoreUnitsThanOneRoundCutsArriveWithoutTheNextBytes)
{
    // One read holds more units than the separator's list (32): the units
    // past it must not wait for bytes the peer may never send (here the
    // answer at the end).
    using namespace SessionTest;
    // The counts lie around the limit of 32 and well past it; 100 units need at least four rounds
    // of the list.
    for (int units : {31, 32, 33, 64, 100}) {
        Conn c;
        open(c);
        Bytes s;
        // i % 2 * 2 switches between channels 0 and 2. The message at the end makes the last unit
        // easy to tell by its channel -1.
        for (int i = 0; i < units - 1; ++i)
            append(s, dollar(i % 2 * 2, rtp(static_cast<std::uint16_t>(i), 0, true, 20)));
        append(s, text("RTSP/1.0 200 OK\r\nCSeq: 7\r\n\r\n"));
        c.write(s.data(), s.size());
        ::usleep(20000);
        // Called just once, so all units must come out of this single call.
        ASSERT_GE(c.t->handle_stream_input(), 0);
        std::vector<CCollector::Item> got = c.got.items();
        ASSERT_EQ(static_cast<std::size_t>(units), got.size()) << units << " units";
        EXPECT_EQ(-1, got.back().channel);
    }
}

TEST_F(TransportTcpRecvTest, PolledReceiveDeliversEveryUnitAndReportsThePeersCloseOnce)
{
    Conn c;
    open(c);
    c.t->startRecv();
    c.t->startRecv();  // once only
    SessionTest::Bytes s = stream();
    // Pieces of 37 bytes ignore the borders of the units, and the last piece may be shorter.
    for (std::size_t off = 0; off < s.size(); off += 37) {
        c.write(s.data() + off, std::min<std::size_t>(37, s.size() - off));
        ::usleep(3000);
    }
    ASSERT_TRUE(LumaTest::waitUntil([&] { return c.got.count() >= 6; }));
    ::close(c.peer);
    // Keeps the destructor from closing the same number again, which may by then belong to another
    // socket.
    c.peer = -1;
    // The close is delivered as a seventh item, with a negative channel and no valid frame. The
    // pause after it gives a second report time to show up, which would make eight.
    ASSERT_TRUE(LumaTest::waitUntil([&] { return c.got.count() >= 7; }));
    ::usleep(100000);
    std::vector<CCollector::Item> got = c.got.items();
    ASSERT_EQ(7u, got.size());
    EXPECT_LT(got[6].channel, 0);
    EXPECT_FALSE(got[6].valid);
    // After the failure the transport refuses another separator.
    CRtspSeparator* other = new CRtspSeparator;
    EXPECT_EQ(-1, c.t->setStreamSeparator(other, true));
    // A refused separator stays with the caller, who has to delete it.
    delete other;
}

TEST_F(TransportTcpRecvTest, ASendTimeoutIsReportedByTheNextReceive)
{
    Conn c;
    open(c);
    // Static because the clock function captures nothing and can reach only static data. Time
    // moves only when the test sets it.
    static std::atomic<std::uint64_t> now{1};
    c.t->setClock([]() -> std::uint64_t { return now.load(); });
    std::string filler(1 << 20, 'f');
    // The peer never reads, so the socket fills up until no more bytes are taken.
    while (c.t->sendDirect(filler.data(), static_cast<int>(filler.size())) > 0) {
    }
    // This blocked send returns 0 and starts the waiting time at clock value 1. Only then may the
    // clock move on by the limit; the next send finds the time used up and fails.
    EXPECT_EQ(0, c.t->send("x", 1, transportSendLastPart));
    now = 1 + CTransportTcp::blockedLimitMs;
    EXPECT_EQ(-1, c.t->send("x", 1, transportSendLastPart));
    EXPECT_EQ(-1, c.t->handle_stream_input());
    // The second call still returns -1 but adds no further item.
    EXPECT_EQ(-1, c.t->handle_stream_input());
    std::vector<CCollector::Item> got = c.got.items();
    ASSERT_EQ(1u, got.size());
    EXPECT_LT(got[0].channel, 0);
    EXPECT_FALSE(got[0].valid);
}

TEST_F(TransportTcpRecvTest, ReplacedSeparatorKeepsTheBytesNotYetCut)
{
    Conn c;
    open(c);
    SessionTest::Bytes s = stream();
    // The first message takes 52 bytes, so 18 bytes of the packet have been read when the
    // separator is replaced. They are not sent again, so the new separator has to carry on from
    // them to reach six units.
    std::size_t half = 70;  // inside the first '$' packet
    c.write(s.data(), half);
    ::usleep(2000);
    ASSERT_GE(c.t->handle_stream_input(), 0);
    ASSERT_EQ(0, c.t->setStreamSeparator(new CRtspSeparator, true));
    c.write(s.data() + half, s.size() - half);
    ::usleep(2000);
    for (int i = 0; i < 50 && c.got.count() < 6; ++i) {
        ASSERT_GE(c.t->handle_stream_input(), 0);
        ::usleep(1000);
    }
    EXPECT_EQ(6u, c.got.count());
}

TEST_F(TransportTcpRecvTest, NoSeparatorOrDelegateRefusesToReceive)
{
    int pair[2];
    ASSERT_TRUE(NetTest::tcpPair(pair));
    // Neither a separator nor a data procedure is set, and the log line names both.
    CTransportTcp* t = static_cast<CTransportTcp*>(CTransport::create(transportSockTcp, pair[0], true));
    std::string log = LumaTest::captureStderr([&] { EXPECT_EQ(-1, t->handle_stream_input()); });
    EXPECT_NE(std::string::npos, log.find("m_stream_separator is (nil) , m_data_proc is [invalid]!!!")) << log;
    t->close();
    ::close(pair[1]);

    // A shared socket object that the transport does not own stays open.
    ASSERT_TRUE(NetTest::tcpPair(pair));
    NetFramework::CSockStream* s = new NetFramework::CSockStream;
    ASSERT_EQ(0, s->Attach(pair[0]));
    Memory::TSharedPtr<NetFramework::CSock> holder(s);
    CTransport* shared = CTransport::create(holder, false);
    ASSERT_NE(nullptr, shared);
    shared->close();
    ::usleep(100000);
    EXPECT_TRUE(holder->IsValid());
    // fcntl fails on a closed descriptor, so this looks at the socket itself and not only at what
    // the object believes.
    EXPECT_NE(-1, ::fcntl(pair[0], F_GETFD));
    ::close(pair[1]);
}

// A stop clears the procedure before its receiver stops; a step that comes
// between, on a connection that keeps sending, is no fault and logs none.
TEST_F(TransportTcpRecvTest, StopsWhileThePeerKeepsSendingLogNoError)
{
    Conn c;
    open(c);
    std::atomic<bool> sending{true};
    std::thread peer([&] {
        SessionTest::Bytes unit = SessionTest::dollar(0, SessionTest::rtp(1, 0, true, 200));
        while (sending) {
            // MSG_DONTWAIT keeps this thread from blocking on a full socket, where it would not
            // see sending turn false and join would hang.
            if (::send(c.peer, unit.data(), unit.size(), MSG_NOSIGNAL | MSG_DONTWAIT) < 0)
                ::usleep(100);
        }
    });
    std::string log = LumaTest::captureStderr([&] {
        // The step between clearing and stopping is hit only now and then, hence the many rounds.
        for (int i = 0; i < 200; ++i) {
            // Set again in each round, because stopRecv has cleared it.
            c.t->setDataProc(TransportDataProc(&CCollector::onData, &c.got));
            c.t->startRecv();
            std::size_t before = c.got.count();
            // A new unit proves that the receiver is at work when the stop comes.
            ASSERT_TRUE(LumaTest::waitUntil([&] { return c.got.count() > before; }));
            c.t->stopRecv();
        }
    });
    // A failed ASSERT above leaves only the lambda, so this point is still reached and the thread
    // is joined before c goes away.
    sending = false;
    peer.join();
    EXPECT_EQ(std::string::npos, log.find("m_data_proc is")) << log.substr(0, 2000);
}

// Races of the transports: the TCP send state machine driven from a media
// and a command thread while the receive pool cuts the peer's stream, stops
// and closes from other threads; the UDP filters, stop and close set while
// datagrams arrive; the independent channel set up around a receiving one.
#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "support/Latch.h"
#include "support/NetTestUtil.h"
#include "support/StreamSessionTestUtil.h"
#include "support/TlsServerEnd.h"
#include "netframework/MediaRecvHandler.h"
#include "netframework/NetThread.h"
#include "netframework/SockAddrStorage.h"
#include "streamsvr/session/RtspSeparator.h"
#include "streamsvr/session/TransportChannelIndepent.h"
#include "streamsvr/session/TransportTcp.h"
#include "streamsvr/session/TransportUdp.h"

using namespace Orvane;
using namespace Orvane::StreamSvr;
using namespace SessionTest;

namespace {

class TransportRace : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { ASSERT_EQ(0, NetFramework::CNetThread::CreateThreadPool(2, false)); }
    static void TearDownTestSuite() { NetFramework::CNetThread::DestroyThreadPool(); }

    // Once no receive handler holds a receiver, no delegate call can come.
    static bool receiversGone()
    {
        return LumaTest::waitUntil([] {
            for (int n : NetFramework::CMediaRecvHandler::ReceiverCounts(NetFramework::CMediaRecvHandler::POOL_A))
                if (n != 0)
                    return false;
            return true;
        });
    }
};

using NetTest::waitWritable;

// Writes all of b; false once the socket failed or `running` was cleared.
bool writeAll(int fd, const Bytes& b, const std::atomic<bool>* running = nullptr)
{
    std::size_t off = 0;
    while (off < b.size()) {
        if (running && !running->load())
            return false;
        ssize_t n = ::send(fd, b.data() + off, b.size() - off, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            off += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            return false;
        waitWritable(fd, 10);
    }
    return true;
}

// The peer's side of the stream: answers and '$' packets, and what the
// transport must deliver for them.
struct PeerStream
{
    explicit PeerStream(int units)
    {
        for (int i = 0; i < units; ++i) {
            Bytes u;
            int channel = -1;
            if (i % 3 == 2) {
                std::string a = "RTSP/1.0 200 OK\r\nCSeq: " + std::to_string(i) + "\r\n\r\n";
                u.assign(a.begin(), a.end());
            } else {
                channel = (i % 2) * 2;
                Bytes p = rtpPacket(static_cast<std::uint16_t>(i), 0x1234, static_cast<std::size_t>(20 + (i * 131) % 1400));
                u = interleaved(p, static_cast<std::uint8_t>(channel));
            }
            pieces.push_back(u);
            channels.push_back(channel);
        }
        // A stream ends with a message, so its last packet is cut whole.
        std::string end = "RTSP/1.0 200 OK\r\nCSeq: 99999\r\n\r\n";
        pieces.push_back(Bytes(end.begin(), end.end()));
        channels.push_back(-1);
    }
    std::vector<Bytes> pieces;
    std::vector<int> channels;
};

// A peer streaming '$' packets at a media pace (about 8 packets a
// millisecond) until `running` is cleared. A receive step reads until the
// socket is dry, so a peer faster than the receiver would keep one step, and
// every stop waiting for it, going.
void flood(int fd, const std::atomic<bool>& running)
{
    for (std::uint16_t seq = 0; running.load(); ++seq) {
        if (!writeAll(fd, interleaved(rtpPacket(seq, 1, 200 + seq % 700)), &running))
            return;
        if (seq % 8 == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// A receiving TCP transport over fd with an RTSP separator, delivering to got.
CTransport* receivingTcp(int fd, CCollector& got)
{
    CTransport* t = CTransport::create(transportSockTcp, fd, true);
    if (t == nullptr || t->setStreamSeparator(new CRtspSeparator, true) != 0)
        return nullptr;
    t->setDataProc(TransportDataProc(&CCollector::onData, &got));
    t->startRecv();
    return t;
}

// Sends data in the given mode until the transport took all of it.
void sendAll(CTransport* t, int fd, const std::uint8_t* data, std::size_t length, int mode)
{
    std::size_t off = 0;
    while (off < length) {
        int n = t->send(reinterpret_cast<const char*>(data + off), static_cast<int>(length - off), mode);
        ASSERT_GE(n, 0);
        if (n == 0)
            waitWritable(fd, 10);
        off += static_cast<std::size_t>(n);
    }
}

// One thread writes each '$' packet in two parts of varying size, as the
// strategy's handler thread does, while another sends the commands (a full
// command buffer takes none); then the commands still held behind a full
// socket go out with later sends, until the peer counted `expected` bytes.
void sendPacketsAndCommands(CTransport* t, int fd, const std::vector<Bytes>& packets,
                            const std::vector<std::string>& cmds, const std::atomic<std::size_t>& outSize,
                            std::size_t expected)
{
    std::thread media([&] {
        for (std::size_t i = 0; i < packets.size(); ++i) {
            const Bytes& w = packets[i];
            std::size_t head = std::min<std::size_t>(w.size(), 3 + (i * 37) % 600);
            sendAll(t, fd, w.data(), head, transportSendMorePart);
            sendAll(t, fd, w.data() + head, w.size() - head, transportSendLastPart);
        }
    });
    std::thread command([&] {
        for (const std::string& c : cmds) {
            int n;
            while ((n = t->send(c.data(), static_cast<int>(c.size()), transportSendCommand)) == 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            ASSERT_EQ(static_cast<int>(c.size()), n);
        }
    });
    media.join();
    command.join();
    for (int i = 0; i < 20000 && outSize.load() < expected; ++i) {
        ASSERT_GE(t->send("", 0, transportSendLastPart), 0);
        waitWritable(fd, 1);
    }
}

const std::uint32_t kSsrc = 0x5EED0001;

Bytes receiverReport()
{
    Bytes b = {0x81, 201, 0, 7};
    for (int i = 0; i < 28; ++i)
        b.push_back(static_cast<std::uint8_t>(i));
    return b;
}

// Records what arrives; an RTP packet on track m is answered on channel
// 2m + 1 once the session has added it, from inside the receive callback.
struct Answerer
{
    void onData(int channel, CMediaFrame& f)
    {
        rx.onData(channel, f);
        if (channel % 2 != 0 || channel / 2 > 1 || !rtcpAdded[channel / 2].load() || closing.load())
            return;
        CMediaFrame rr = frameOf(interleaved(receiverReport(), static_cast<std::uint8_t>(channel + 1)));
        if (ch->sendMedia(rr, channel + 1, 0) == 0)
            ++answered;
    }
    std::size_t on(int channel)
    {
        std::size_t n = 0;
        for (const CCollector::Item& i : rx.items())
            n += i.channel == channel;
        return n;
    }

    CTransportChannelIndepent* ch = nullptr;
    std::atomic<bool> rtcpAdded[2] = {{false}, {false}};
    std::atomic<int> answered{0};
    std::atomic<bool> closing{false};  // fewer answers to channels destroy has taken
    CCollector rx;
};

}  // namespace

TEST_F(TransportRace, TcpSendStateMachineAgainstTheReceivePoolThenStopAndCloseFromOtherThreads)
{
    int pair[2];
    ASSERT_TRUE(NetTest::tcpPair(pair));
    // Small buffers, so that media parts and commands go out in pieces.
    int small = 16384;
    ::setsockopt(pair[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    ::setsockopt(pair[1], SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    CCollector got;
    CTransport* t = receivingTcp(pair[0], got);
    ASSERT_NE(nullptr, t);

    PeerStream in(300);
    std::atomic<bool> done{false};
    std::thread feed([&] {
        for (std::size_t i = 0; i < in.pieces.size(); ++i) {
            if (!writeAll(pair[1], in.pieces[i]))
                return;
            if (i % 10 == 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });

    const int frames = 200, commands = 100;
    std::vector<Bytes> packets;
    std::vector<std::string> cmds;
    std::size_t expected = 0;
    for (int i = 0; i < frames; ++i) {
        Bytes p = rtpPacket(static_cast<std::uint16_t>(i), 0x55, static_cast<std::size_t>(500 + (i * 797) % 9000));
        packets.push_back(interleaved(p, static_cast<std::uint8_t>((i % 2) * 2)));
        expected += packets.back().size();
    }
    for (int i = 0; i < commands; ++i) {
        cmds.push_back("SET_PARAMETER rtsp://cam/ RTSP/1.0\r\nCSeq: " + std::to_string(i) + "\r\n\r\n");
        expected += cmds.back().size();
    }
    Bytes out;
    std::atomic<std::size_t> outSize{0};
    std::thread reader([&] {
        std::uint8_t buf[65536];
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (out.size() < expected && std::chrono::steady_clock::now() < end) {
            struct pollfd p = {pair[1], POLLIN, 0};
            if (::poll(&p, 1, 20) != 1)
                continue;
            ssize_t n = ::recv(pair[1], buf, sizeof buf, 0);
            if (n <= 0)
                break;
            out.insert(out.end(), buf, buf + n);
            outSize = out.size();
        }
    });
    // Options set while the transport runs (socket sizes are left alone:
    // resizing a loaded loopback socket can stall it in zero-window probes).
    std::thread options([&] {
        int none = -1, off = 0;
        while (!done.load()) {
            t->setOption(transportOptLowSpeedRecv, &none, sizeof none);
            t->setOption(transportOptCopyOptimizing, &off, sizeof off);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    sendPacketsAndCommands(t, pair[0], packets, cmds, outSize, expected);
    reader.join();
    feed.join();
    done = true;
    options.join();

    std::vector<Bytes> sentPackets;
    std::vector<std::string> sentTexts;
    ASSERT_TRUE(cutStream(out, sentPackets, sentTexts))
        << "framing broken after " << sentPackets.size() << " packets and " << sentTexts.size() << " commands";
    EXPECT_EQ(packets, sentPackets);
    EXPECT_EQ(cmds, sentTexts);

    ASSERT_TRUE(LumaTest::waitUntil([&] { return got.count() >= in.pieces.size(); }, 20000))
        << got.count() << " of " << in.pieces.size() << " units came; last: channel "
        << (got.count() ? got.items().back().channel : -9) << ", " << (got.count() ? got.items().back().bytes.size() : 0)
        << " bytes";
    std::vector<CCollector::Item> items = got.items();
    ASSERT_EQ(in.pieces.size(), items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
        EXPECT_EQ(in.channels[i], items[i].channel) << i;
        Bytes want = in.pieces[i];
        if (in.channels[i] >= 0)
            want.erase(want.begin(), want.begin() + 4);  // the packet without its '$' head
        EXPECT_TRUE(items[i].bytes == want || items[i].bytes == in.pieces[i]) << i;
    }

    // The peer keeps sending while the channel's stop and its destroy stop
    // receiving on two threads; after either returned nothing is delivered.
    std::atomic<bool> flooding{true};
    std::thread peer(flood, pair[1], std::cref(flooding));
    ASSERT_TRUE(LumaTest::waitUntil([&] { return got.count() > in.pieces.size() + 20; }));
    std::atomic<int> lateCalls{0};
    auto stopper = [&] {
        t->stopRecv();
        std::size_t at = got.count();
        std::this_thread::sleep_for(std::chrono::milliseconds(80));
        lateCalls += static_cast<int>(got.count() - at);
    };
    std::thread stopA(stopper), stopB(stopper);
    stopA.join();
    stopB.join();
    EXPECT_EQ(0, lateCalls.load());
    std::thread closer([&] { t->close(); });
    closer.join();
    EXPECT_TRUE(receiversGone());
    flooding = false;
    peer.join();
    ::close(pair[1]);
}

TEST_F(TransportRace, TcpClosedFromAnotherThreadWhileItReceives)
{
    for (int round = 0; round < 10; ++round) {
        int pair[2];
        ASSERT_TRUE(NetTest::tcpPair(pair));
        CCollector got;
        CTransport* t = receivingTcp(pair[0], got);
        ASSERT_NE(nullptr, t);
        std::atomic<bool> flooding{true};
        std::thread peer(flood, pair[1], std::cref(flooding));
        ASSERT_TRUE(LumaTest::waitUntil([&] { return got.count() > 0; }));
        std::this_thread::sleep_for(std::chrono::milliseconds(round * 3));
        // Without stopRecv: a receive step in progress may still deliver.
        std::thread closer([&] { t->close(); });
        closer.join();
        ASSERT_TRUE(receiversGone()) << round;
        flooding = false;
        peer.join();
        ::close(pair[1]);
    }
}

TEST_F(TransportRace, UdpFiltersStopAndCloseSetWhileDatagramsArrive)
{
    const std::uint32_t wanted = 0xA0A0A0A0, other = 0xB0B0B0B0;
    for (int round = 0; round < 3; ++round) {
        std::uint16_t port = 0;
        int ours = udpSocket("127.0.0.1", &port);
        int fromUs = udpSocket("127.0.0.1");
        int stranger = udpSocket("127.0.0.2");
        ASSERT_GE(ours, 0);
        ASSERT_GE(fromUs, 0);
        ASSERT_GE(stranger, 0);
        CCollector got;
        CTransport* t = CTransport::create(transportSockUdp, ours, true);
        ASSERT_NE(nullptr, t);
        ASSERT_EQ(0, t->setChannelId(4));
        t->setDataProc(TransportDataProc(&CCollector::onData, &got));
        t->startRecv();
        std::atomic<bool> sending{true};
        // Sequences: 0..29999 from the expected host with either SSRC,
        // 30000.. from a stranger carrying the expected SSRC.
        std::thread senders([&] {
            for (std::uint32_t i = 0; sending.load(); ++i) {
                sendTo(fromUs, rtpPacket(static_cast<std::uint16_t>(i % 30000), i % 2 ? other : wanted, 100), port);
                sendTo(stranger, rtpPacket(static_cast<std::uint16_t>(30000 + i % 30000), wanted, 100), port);
                if (i % 8 == 0)
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        });
        ASSERT_TRUE(LumaTest::waitUntil([&] { return got.count() > 20; }));
        // The session learns the SSRC and source from the SETUP answer after
        // the RTP channel is receiving.
        std::thread setter([&] {
            EXPECT_EQ(0, t->setOption(transportOptSsrcFilter, &wanted, sizeof wanted));
            NetFramework::CSockAddrStorage source("127.0.0.1", 0);
            EXPECT_EQ(0, t->setOption(transportOptSourceFilter, &source, sizeof source));
            int size = 1 << 18;
            t->setOption(transportOptRecvBuffer, &size, sizeof size);
        });
        setter.join();
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
        got.clear();
        ASSERT_TRUE(LumaTest::waitUntil([&] { return got.count() > 20; }));
        for (const CCollector::Item& i : got.items()) {
            ASSERT_GE(i.bytes.size(), 12u);
            EXPECT_EQ(4, i.channel);
            EXPECT_LT(rtpSequence(i.bytes), 30000) << "a stranger's datagram passed";
            EXPECT_EQ(0xA0, i.bytes[8]) << "another SSRC passed";
        }
        // Stop and close from another thread: once close returned nothing
        // reaches the delegate.
        std::size_t atClose = 0;
        std::thread closer([&] {
            if (round == 1)
                t->stopRecv();
            t->close();
            atClose = got.count();
        });
        closer.join();
        std::this_thread::sleep_for(std::chrono::milliseconds(80));
        EXPECT_EQ(atClose, got.count()) << round;
        EXPECT_TRUE(receiversGone());
        sending = false;
        senders.join();
        ::close(fromUs);
        ::close(stranger);
    }
}

// The independent channel as a UDP session drives it: the first track's RTP
// channel receives while the session thread adds the other channels and sets
// their options, the media callback answers on the RTCP channels from the
// receive thread, and stop and destroy come from a third thread.
TEST_F(TransportRace, IndependentChannelGrowsAndAnswersWhileItReceivesThenStopsAndDestroysElsewhere)
{
    for (int round = 0; round < 3; ++round) {
        // Ours: RTP/RTCP of two tracks; the device sends from one socket and
        // reads our reports on it.
        std::uint16_t port[4] = {0, 0, 0, 0}, devPort = 0;
        int fd[4];
        for (int i = 0; i < 4; ++i) {
            fd[i] = udpSocket("127.0.0.1", &port[i]);
            ASSERT_GE(fd[i], 0);
        }
        int dev = udpSocket("127.0.0.1", &devPort);
        ASSERT_GE(dev, 0);

        Answerer a;
        a.ch = CTransportChannelIndepent::create(0);
        ASSERT_NE(nullptr, a.ch);
        ASSERT_EQ(0, a.ch->setMediaCallback(CTransportChannel::MediaProc(&Answerer::onData, &a)));
        ASSERT_EQ(0, a.ch->addDataChannel(fd[0], 0, "127.0.0.1", devPort, true));

        std::atomic<bool> running{true};
        std::thread device([&] {
            for (std::uint32_t i = 0; running.load(); ++i) {
                sendTo(dev, rtpPacket(static_cast<std::uint16_t>(i), kSsrc, 200), port[0]);
                sendTo(dev, rtpPacket(static_cast<std::uint16_t>(i), kSsrc + 1, 200), port[2]);
                if (i % 16 == 0)
                    sendTo(dev, receiverReport(), port[1]);
                if (i % 4 == 0)
                    std::this_thread::sleep_for(std::chrono::microseconds(300));
            }
        });
        std::mutex reportsMutex;
        std::set<std::uint16_t> reportsFrom;
        std::thread reader([&] {
            while (running.load()) {
                struct pollfd p = {dev, POLLIN, 0};
                if (::poll(&p, 1, 5) != 1)
                    continue;
                std::uint8_t buf[2048];
                sockaddr_in from;
                socklen_t len = sizeof from;
                ssize_t n = ::recvfrom(dev, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
                if (n == static_cast<ssize_t>(receiverReport().size()) && buf[1] == 201) {
                    std::lock_guard<std::mutex> g(reportsMutex);
                    reportsFrom.insert(ntohs(from.sin_port));
                }
            }
        });
        auto reportsCame = [&] {
            std::lock_guard<std::mutex> g(reportsMutex);
            return reportsFrom.count(port[1]) && reportsFrom.count(port[3]);
        };

        ASSERT_TRUE(LumaTest::waitUntil([&] { return a.on(0) > 20; }));
        // The session's thread sets up the rest while track 0 receives.
        std::thread session([&] {
            EXPECT_EQ(0, a.ch->addDataChannel(fd[1], 1, "127.0.0.1", devPort, true));
            a.rtcpAdded[0] = true;
            EXPECT_EQ(0, a.ch->setOption(0, CTransportChannelIndepent::optRecvBuffer, 1 << 18));
            EXPECT_EQ(0, a.ch->setOption(0, CTransportChannelIndepent::optSsrcFilter, kSsrc));
            EXPECT_EQ(0, a.ch->addDataChannel(fd[2], 2, "127.0.0.1", devPort, true));
            EXPECT_EQ(0, a.ch->addDataChannel(fd[3], 3, "127.0.0.1", devPort, true));
            a.rtcpAdded[1] = true;
            EXPECT_EQ(0, a.ch->setOption(2, CTransportChannelIndepent::optSsrcFilter, kSsrc + 1));
        });
        session.join();
        EXPECT_TRUE(LumaTest::waitUntil([&] { return a.on(1) > 0 && a.on(2) > 20 && reportsCame(); }))
            << "track 0: " << a.on(0) << ", rtcp 0: " << a.on(1) << ", track 1: " << a.on(2)
            << ", answered: " << a.answered.load();

        // Stop and destroy from a third thread while datagrams keep coming:
        // once destroy returned nothing reaches the callback.
        std::size_t atDestroy = 0;
        a.closing = true;
        std::thread closer([&] {
            if (round != 1)
                a.ch->stop();
            CTransportChannelIndepent::destroy(a.ch);
            atDestroy = a.rx.count();
        });
        closer.join();
        std::this_thread::sleep_for(std::chrono::milliseconds(80));
        EXPECT_EQ(atDestroy, a.rx.count()) << round;
        running = false;
        device.join();
        reader.join();
        EXPECT_TRUE(receiversGone());
        for (const CCollector::Item& i : a.rx.items()) {
            if (i.channel == 0 || i.channel == 2) {
                ASSERT_GE(i.bytes.size(), 12u);
                ASSERT_EQ(i.channel == 0 ? 0x01u : 0x02u, i.bytes[11]) << "an SSRC passed to the wrong track";
            }
        }
        ::close(dev);
    }
}

namespace {

struct CUnitCount
{
    std::atomic<std::size_t> units{0};
    std::atomic<int> failures{0};
    // Work per unit: a consumer slower than the peer's writes, so its socket
    // never runs dry.
    std::chrono::microseconds cost{0};
    void onData(int channel, CMediaFrame& f)
    {
        if (channel < 0 && !f.valid()) {
            ++failures;
            return;
        }
        ++units;
        if (cost.count() > 0) {
            auto until = std::chrono::steady_clock::now() + cost;
            while (std::chrono::steady_clock::now() < until) {
            }
        }
    }
};

// Writes as fast as the socket takes it until `running` is cleared.
void floodHard(int fd, const std::atomic<bool>& running)
{
    Bytes burst;
    for (std::uint16_t seq = 0; seq < 64; ++seq) {
        Bytes p = interleaved(rtpPacket(seq, 1, 1400));
        burst.insert(burst.end(), p.begin(), p.end());
    }
    while (running.load() && writeAll(fd, burst, &running)) {
    }
}

} // namespace

// A session's socket that the peer closes or resets, that gets bytes, or
// whose number is closed under it, while the session removes its transport
// from the receive handler: the removal ends, no step follows it, and the
// handler goes on with the others.
TEST_F(TransportRace, TcpSocketClosedResetOrReadableWhileItsTransportIsRemoved)
{
    enum Event { PeerClose, PeerReset, Bytes_, HandleClosed };
    const struct
    {
        const char* name;
        Event event;
    } cases[] = {{"peer close", PeerClose}, {"peer reset", PeerReset}, {"bytes", Bytes_}, {"handle closed", HandleClosed}};
    for (const auto& c : cases) {
#ifdef __SANITIZE_THREAD__
        // Closing a lent descriptor while the transport is being removed is a
        // race of the lender by design (ThreadSanitizer reports the close
        // beside the pool's epoll_ctl); the other builds run it for the reuse.
        if (c.event == HandleClosed)
            continue;
#endif
        for (int round = 0; round < 12; ++round) {
            SCOPED_TRACE(std::string(c.name) + " round " + std::to_string(round));
            int pair[2];
            ASSERT_TRUE(NetTest::tcpPair(pair));
            CUnitCount count;
            // The handle-closed case lends the handle, so the test closes it.
            CTransport* t = CTransport::create(transportSockTcp, pair[0], c.event != HandleClosed);
            ASSERT_NE(nullptr, t);
            ASSERT_EQ(0, t->setStreamSeparator(new CRtspSeparator, true));
            t->setDataProc(TransportDataProc(&CUnitCount::onData, &count));
            t->startRecv();
            Bytes packet = interleaved(rtpPacket(1, 1, 300));
            ASSERT_TRUE(writeAll(pair[1], packet));
            ASSERT_TRUE(LumaTest::waitUntil([&] { return count.units.load() > 0; }));
            int reused = -1;
            std::thread event([&] {
                std::this_thread::sleep_for(std::chrono::microseconds(round * 400));
                switch (c.event) {
                case PeerReset: {
                    struct linger l = {1, 0};
                    ::setsockopt(pair[1], SOL_SOCKET, SO_LINGER, &l, sizeof l);
                }
                    // fall through
                case PeerClose:
                    ::close(pair[1]);
                    pair[1] = -1;
                    break;
                case Bytes_:
                    for (int i = 0; i < 20; ++i)
                        writeAll(pair[1], packet);
                    break;
                case HandleClosed:
                    ::close(pair[0]);
                    // The number goes to another socket at once.
                    reused = ::socket(AF_INET, SOCK_STREAM, 0);
                    break;
                }
            });
            std::this_thread::sleep_for(std::chrono::microseconds((11 - round) * 400));
            t->stopRecv();
            t->close();
            event.join();
            ASSERT_TRUE(receiversGone());
            std::size_t after = count.units.load();
            int failures = count.failures.load();
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            EXPECT_EQ(after, count.units.load());
            EXPECT_EQ(failures, count.failures.load());
            if (reused >= 0)
                ::close(reused);
            if (pair[1] >= 0)
                ::close(pair[1]);
        }
    }
}

// Sessions share a receive handler with one that floods: the flooding one
// is read in bounded steps (and the busy handler moves sessions away), so
// the others still get each packet soon after it is sent.
TEST_F(TransportRace, SessionsBesideAFloodingOneOnTheSameHandlerKeepReceiving)
{
    const std::size_t handlers = NetFramework::CMediaRecvHandler::ReceiverCounts(NetFramework::CMediaRecvHandler::POOL_A).size();
    ASSERT_GT(handlers, 0u);
    const std::size_t perHandler = 6;
    std::vector<int> peers;
    std::vector<CTransport*> transports;
    std::vector<std::unique_ptr<CUnitCount>> counts;
    for (std::size_t i = 0; i < handlers * perHandler; ++i) {
        int pair[2];
        ASSERT_TRUE(NetTest::tcpPair(pair));
        counts.emplace_back(new CUnitCount);
        CTransport* t = CTransport::create(transportSockTcp, pair[0], true);
        ASSERT_NE(nullptr, t);
        ASSERT_EQ(0, t->setStreamSeparator(new CRtspSeparator, true));
        t->setDataProc(TransportDataProc(&CUnitCount::onData, counts.back().get()));
        t->startRecv();
        transports.push_back(t);
        peers.push_back(pair[1]);
    }
    // Packed onto the first handler.
    EXPECT_EQ(static_cast<int>(transports.size()),
              NetFramework::CMediaRecvHandler::ReceiverCounts(NetFramework::CMediaRecvHandler::POOL_A).front());
    counts[0]->cost = std::chrono::microseconds(5);
    std::atomic<bool> flooding{true};
    std::thread flooder(floodHard, peers[0], std::cref(flooding));
    ASSERT_TRUE(LumaTest::waitUntil([&] { return counts[0]->units.load() > 1000; }));
    Bytes packet = interleaved(rtpPacket(7, 7, 100));
    // Each round sends one packet to every other session and waits for all.
    for (int round = 0; round < 20; ++round) {
        std::vector<std::size_t> before;
        for (std::size_t k = 1; k < transports.size(); ++k) {
            before.push_back(counts[k]->units.load());
            ASSERT_TRUE(writeAll(peers[k], packet));
        }
        for (std::size_t k = 1; k < transports.size(); ++k)
            ASSERT_TRUE(LumaTest::waitUntil([&] { return counts[k]->units.load() > before[k - 1]; }, 5000))
                << "session " << k << " starved in round " << round;
    }
    std::size_t flooded = counts[0]->units.load();
    ASSERT_TRUE(LumaTest::waitUntil([&] { return counts[0]->units.load() > flooded; }));
    flooding = false;
    flooder.join();
    for (CTransport* t : transports) {
        t->stopRecv();
        t->close();
    }
    ASSERT_TRUE(receiversGone());
    for (int fd : peers)
        ::close(fd);
    for (const auto& c : counts)
        EXPECT_EQ(0, c->failures.load());
}

// One TLS connection used from three threads at once: the receive pool reads
// the peer's answers while a media thread and a command thread write. The
// stream serialises its calls into OpenSSL; what the peer reads is the
// packets and commands, each whole and in its order.
TEST_F(TransportRace, TlsReadsAndWritesOfOneConnectionFromThreeThreads)
{
    int pair[2];
    ASSERT_TRUE(NetTest::tcpPair(pair));
    int small = 16384;
    ::setsockopt(pair[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    ::setsockopt(pair[1], SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    auto* tls = new NetFramework::CSslStream;
    Memory::TSharedPtr<NetFramework::CSock> sock(tls);
    LumaTest::TlsServerEnd server;
    ASSERT_TRUE(server.connect(*tls, pair[0], pair[1]));
    CTransport* t = CTransport::create(sock, true);
    ASSERT_NE(nullptr, t);
    CCollector got;
    ASSERT_EQ(0, t->setStreamSeparator(new CRtspSeparator, true));
    t->setDataProc(TransportDataProc(&CCollector::onData, &got));
    t->startRecv();

    const int frames = 120, commands = 60, answers = 200;
    std::vector<Bytes> packets;
    std::vector<std::string> cmds;
    std::size_t expected = 0;
    for (int i = 0; i < frames; ++i) {
        Bytes p = rtpPacket(static_cast<std::uint16_t>(i), 0x55, static_cast<std::size_t>(500 + (i * 797) % 9000));
        packets.push_back(interleaved(p, static_cast<std::uint8_t>((i % 2) * 2)));
        expected += packets.back().size();
    }
    for (int i = 0; i < commands; ++i) {
        cmds.push_back("GET_PARAMETER rtsp://cam/ RTSP/1.0\r\nCSeq: " + std::to_string(i) + "\r\n\r\n");
        expected += cmds.back().size();
    }
    // The server end is one thread: it answers and reads by turns.
    std::string out;
    std::atomic<std::size_t> outSize{0};
    std::thread peer([&] {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        int sent = 0;
        while ((outSize.load() < expected || sent < answers) && std::chrono::steady_clock::now() < end) {
            if (sent < answers) {
                std::string a = "RTSP/1.0 200 OK\r\nCSeq: " + std::to_string(sent) + "\r\n\r\n";
                if (SSL_write(server.ssl(), a.data(), static_cast<int>(a.size())) > 0)
                    ++sent;
            }
            out += server.read(1 << 20, 1);
            outSize = out.size();
        }
    });
    sendPacketsAndCommands(t, pair[0], packets, cmds, outSize, expected);
    peer.join();

    std::vector<Bytes> sentPackets;
    std::vector<std::string> sentTexts;
    ASSERT_TRUE(cutStream(Bytes(out.begin(), out.end()), sentPackets, sentTexts))
        << "framing broken after " << sentPackets.size() << " packets and " << sentTexts.size() << " commands";
    EXPECT_EQ(packets, sentPackets);
    EXPECT_EQ(cmds, sentTexts);
    EXPECT_TRUE(LumaTest::waitUntil([&] { return got.count() >= static_cast<std::size_t>(answers); }, 20000))
        << got.count();
    t->stopRecv();
    t->close();
    EXPECT_TRUE(receiversGone());
}

// A procedure that holds the first unit until released, and notes whether
// a stop it makes from inside returned.
struct CHeldProc
{
    LumaTest::CLatch entered;
    LumaTest::CLatch release;
    std::atomic<int> units{0};
    std::atomic<bool> returned{false};
    std::function<void()> inside;  // run once, inside the first call
    void onData(int channel, CMediaFrame& f)
    {
        if (channel < 0 && !f.valid())
            return;
        if (units++ == 0) {
            entered.open();
            if (inside)
                inside();
            release.wait();
            returned = true;
        }
    }
};

// The transport calls its procedure with none of its locks held: while a
// procedure blocks, another thread changes the procedure at once, while a
// stop from another thread returns only once that call has ended, and a stop
// from inside it returns at once.
TEST_F(TransportRace, ProceduresRunUnderNoTransportLock)
{
    enum Action { replaceProc, stopOther, stopFromInside, stopFromOutside };
    const struct
    {
        const char* name;
        Action action;
        bool waitsForTheCall;
    } cases[] = {
        {"another thread replaces the procedure", replaceProc, false},
        {"another thread stops another transport", stopOther, false},
        {"the procedure stops its own transport", stopFromInside, false},
        {"another thread stops the transport", stopFromOutside, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int pair[2];
        int otherPair[2];
        ASSERT_TRUE(NetTest::tcpPair(pair));
        ASSERT_TRUE(NetTest::tcpPair(otherPair));
        CHeldProc held;
        CUnitCount spare;
        CTransport* t = CTransport::create(transportSockTcp, pair[0], true);
        CTransport* other = CTransport::create(transportSockTcp, otherPair[0], true);
        ASSERT_NE(nullptr, t);
        ASSERT_NE(nullptr, other);
        ASSERT_EQ(0, t->setStreamSeparator(new CRtspSeparator, true));
        ASSERT_EQ(0, other->setStreamSeparator(new CRtspSeparator, true));
        t->setDataProc(TransportDataProc(&CHeldProc::onData, &held));
        other->setDataProc(TransportDataProc(&CUnitCount::onData, &spare));
        std::atomic<bool> actionDone{false};
        if (c.action == stopFromInside)
            held.inside = [&] {
                t->stopRecv();
                actionDone = true;
            };
        t->startRecv();
        other->startRecv();
        Bytes two = interleaved(rtpPacket(1));
        Bytes second = interleaved(rtpPacket(2));
        two.insert(two.end(), second.begin(), second.end());
        ASSERT_TRUE(writeAll(pair[1], two));
        held.entered.wait();
        std::thread actor;
        if (c.action != stopFromInside)
            actor = std::thread([&] {
                if (c.action == replaceProc)
                    t->setDataProc(TransportDataProc(&CUnitCount::onData, &spare));
                else if (c.action == stopOther)
                    other->stopRecv();
                else
                    t->stopRecv();
                actionDone = true;
            });
        if (c.waitsForTheCall) {
            // A stop that returned before the call ended shows here (the
            // pause only makes that likelier; a right stop passes anyway).
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            EXPECT_FALSE(actionDone.load());
            held.release.open();
            actor.join();
            EXPECT_TRUE(held.returned.load());
        } else {
            EXPECT_TRUE(LumaTest::waitUntil([&] { return actionDone.load(); }, 10000))
                << "the action waited for the blocked procedure";
            EXPECT_FALSE(held.returned.load());
            held.release.open();
            if (actor.joinable())
                actor.join();
        }
        if (c.action == stopFromInside || c.action == stopFromOutside) {
            // Stopped inside its first call: the unit behind it is dropped.
            EXPECT_EQ(held.units.load(), 1);
        }
        t->stopRecv();
        other->stopRecv();
        t->close();
        other->close();
        ASSERT_TRUE(receiversGone());
        ::close(pair[1]);
        ::close(otherPair[1]);
    }
}

// A 25 fps stream through the whole send path: transport strategy, the
// adaptation's policy and stream channel on a handler thread, and each
// channel into a socket pair. Nothing may be dropped on an idle loopback,
// and the bytes must arrive exactly as the frames held them.
#include <gtest/gtest.h>
#include <poll.h>

#include <thread>

#include "support/StreamSessionTestUtil.h"
#include "netautoadaptor/streamchannel/Assistance.h"
#include "netframework/NetThread.h"
#include "netframework/SockStream.h"
#include "streamsvr/session/TransportChannelIndepent.h"
#include "streamsvr/session/TransportChannelInterleave.h"
#include "streamsvr/session/TransportStrategy.h"

using namespace Orvane;
using namespace Orvane::StreamSvr;
using namespace SessionTest;

namespace {

// Frame i: key every 25th (level 1), else level 3; 2..6 RTP packets.
std::vector<Bytes> framePackets(int i)
{
    std::vector<Bytes> packets;
    // Frames 0 and 25 get 6 packets, and frame 4 gets 2 + 4 % 3 = 3. With at most 6 to a frame,
    // the step of 8 below keeps the packet numbers apart: frame 0 uses 0 to 5 and frame 1 starts
    // at 8.
    int n = i % 25 == 0 ? 6 : 2 + i % 3;
    for (int k = 0; k < n; ++k)
        packets.push_back(rtpPacket(static_cast<std::uint16_t>(i * 8 + k), 0xABCD, 1000 + (i * 31 + k * 17) % 300));
    return packets;
}

// Joins the packets in the form that interleaved gives them for channel 0. The UDP test expects
// the bare packets back and the TCP test the joined bytes, so one kind of frame checks both ways
// out.
CMediaFrame frameOfPackets(const std::vector<Bytes>& packets, int i)
{
    Bytes all;
    for (const Bytes& p : packets) {
        Bytes d = interleaved(p, 0);
        all.insert(all.end(), d.begin(), d.end());
    }
    CMediaFrame f = typedFrame(all, i % 25 == 0 ? 'I' : 'P');
    f.setLevel(i % 25 == 0 ? 1 : 3);
    return f;
}

// The caller hands the result to a channel and does not delete it. The check is EXPECT_EQ because
// ASSERT_EQ cannot be used in a function that returns a value.
CTransportStrategy* strategy()
{
    CTransportStrategy* s = new CTransportStrategy;
    TransStrategyConfig c = TransStrategyConfig();
    c.words[0] = 1;
    EXPECT_EQ(0, s->init(0, NetAutoAdaptor::HdlNone, NetAutoAdaptor::SendModeFast, c, nullptr, nullptr));
    return s;
}

struct Path : public ::testing::Test
{
    static void SetUpTestSuite() { ASSERT_EQ(0, NetFramework::CNetThread::CreateThreadPool(2, false)); }
    static void TearDownTestSuite() { NetFramework::CNetThread::DestroyThreadPool(); }
    void SetUp() override
    {
        // The assistance is one instance for the whole process, so whatever an earlier test left
        // is cleared before it starts again with one handler.
        NetAutoAdaptor::CAssistanceImp::instance()->uninit();
        NetAutoAdaptor::CAssistanceImp::instance()->init(1, 5);
    }
    void TearDown() override { NetAutoAdaptor::CAssistanceImp::instance()->uninit(); }
};

// Two seconds of stream at 40 ms a frame, with key frames at 0 and 25.
const int kFrames = 50;

} // namespace

TEST_F(Path, IndependentChannelIntoAUdpPair)
{
    std::uint16_t peerPort = 0;
    int ours = udpSocket("127.0.0.1");
    int peer = udpSocket("127.0.0.1", &peerPort);
    // The peer is read only after the last frame was sent, so up to 156 datagrams have to wait in
    // its socket, and UDP drops what does not fit.
    int big = 1 << 20;
    ::setsockopt(peer, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
    CTransportChannelIndepent* ch = CTransportChannelIndepent::create(0);
    ASSERT_EQ(0, ch->addDataChannel(ours, 0, "127.0.0.1", peerPort, true));
    CTransportStrategy* s = strategy();
    ASSERT_EQ(0, ch->setTransStrategyProcessor(s));

    std::vector<Bytes> want;
    // Each wake time is counted from the one planned before it, so the time spent in sendMedia
    // does not stretch the 40 ms steps.
    auto next = std::chrono::steady_clock::now();
    for (int i = 0; i < kFrames; ++i) {
        std::vector<Bytes> packets = framePackets(i);
        want.insert(want.end(), packets.begin(), packets.end());
        CMediaFrame f = frameOfPackets(packets, i);
        ASSERT_EQ(0, ch->sendMedia(f, 0, 1));
        next += std::chrono::milliseconds(40);
        std::this_thread::sleep_until(next);
    }
    std::vector<Bytes> got;
    // One recv takes one datagram, so got can be compared packet by packet. A lost packet ends the
    // loop after 2 s of silence and shows as a wrong count instead of a hang.
    while (got.size() < want.size()) {
        struct pollfd p = {peer, POLLIN, 0};
        if (::poll(&p, 1, 2000) != 1)
            break;
        std::uint8_t buf[2048];
        ssize_t n = ::recv(peer, buf, sizeof buf, 0);
        got.push_back(Bytes(buf, buf + (n > 0 ? n : 0)));
    }
    // Nothing may be left queued in the strategy. This is asked while the channel still exists, as
    // s is not used after destroy.
    EXPECT_EQ(0, s->frameSize(0));
    CTransportChannelIndepent::destroy(ch);
    ::close(peer);
    ASSERT_EQ(want.size(), got.size());
    EXPECT_TRUE(want == got);
}

TEST_F(Path, InterleavedChannelIntoATcpPair)
{
    int pair[2];
    ASSERT_TRUE(NetTest::tcpPair(pair));
    NetFramework::CSockStream* sock = new NetFramework::CSockStream;
    sock->Attach(pair[0]);
    CTransportChannelInterleave* ch = CTransportChannelInterleave::create();
    ASSERT_EQ(0, ch->setInterleaveChannelSock(Memory::TSharedPtr<NetFramework::CSock>(sock), 1));
    ch->addInterleaveChannel(0);
    CTransportStrategy* s = strategy();
    ASSERT_EQ(0, ch->setTransStrategyProcessor(s));

    Bytes want;
    auto next = std::chrono::steady_clock::now();
    for (int i = 0; i < kFrames; ++i) {
        CMediaFrame f = frameOfPackets(framePackets(i), i);
        want.insert(want.end(), f.getBuffer(), f.getBuffer() + f.size());
        ASSERT_EQ(0, ch->sendMedia(f, 0, 1));
        next += std::chrono::milliseconds(40);
        std::this_thread::sleep_until(next);
    }
    // TCP keeps no packet borders, so both sides are compared as one run of bytes, with the
    // interleaving still in place.
    Bytes got;
    while (got.size() < want.size()) {
        struct pollfd p = {pair[1], POLLIN, 0};
        if (::poll(&p, 1, 2000) != 1)
            break;
        std::uint8_t buf[65536];
        ssize_t n = ::recv(pair[1], buf, sizeof buf, 0);
        if (n <= 0)
            break;
        got.insert(got.end(), buf, buf + n);
    }
    EXPECT_EQ(0, s->frameSize(0));
    CTransportChannelInterleave::destroy(ch);
    ::close(pair[1]);
    ASSERT_EQ(want.size(), got.size());
    EXPECT_TRUE(want == got);
}

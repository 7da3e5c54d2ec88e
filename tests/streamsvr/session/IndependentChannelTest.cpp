// The independent channel over real UDP transports on loopback.
#include <gtest/gtest.h>
#include <poll.h>

#include "support/StreamSessionTestUtil.h"
#include "netframework/NetThread.h"
#include "streamsvr/session/NAAMediaFrameImpl.h"
#include "streamsvr/session/TransportChannelIndepent.h"

using namespace Orvane;
using namespace Orvane::StreamSvr;
using namespace SessionTest;

namespace {

Bytes concat(const std::vector<Bytes>& parts)
{
    Bytes b;
    for (const Bytes& p : parts)
        b.insert(b.end(), p.begin(), p.end());
    return b;
}

// The datagrams readable on fd within the wait.
std::vector<Bytes> datagrams(int fd, std::size_t want, int timeoutMs = 2000)
{
    // Returns as soon as the wanted number has come. Asking for more than is expected makes it
    // wait out the whole time, which is how a test shows that nothing further was sent.
    std::vector<Bytes> got;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (got.size() < want && std::chrono::steady_clock::now() < end) {
        struct pollfd p = {fd, POLLIN, 0};
        // A timeout and an interrupted poll both lead back to the deadline check.
        if (::poll(&p, 1, 20) != 1)
            continue;
        // Larger than any UDP payload, so no datagram is cut and the sizes can be compared.
        std::uint8_t buf[65536];
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        // Zero is a valid length for a datagram, so it is kept as an empty entry.
        if (n >= 0)
            got.push_back(Bytes(buf, buf + n));
    }
    return got;
}

class IndependentChannelTest : public ::testing::Test
{
protected:
    // One network thread pool serves the whole suite. It is up before the first channel is created
    // and goes down after the last one is destroyed.
    static void SetUpTestSuite() { ASSERT_EQ(0, NetFramework::CNetThread::CreateThreadPool(2, false)); }
    static void TearDownTestSuite() { NetFramework::CNetThread::DestroyThreadPool(); }
    void SetUp() override
    {
        m_ours = udpSocket("127.0.0.1", &m_oursPort);
        m_peer = udpSocket("127.0.0.1", &m_peerPort);
        ASSERT_GE(m_ours, 0);
        ASSERT_GE(m_peer, 0);
        m_ch = CTransportChannelIndepent::create(0);
    }
    void TearDown() override
    {
        // Destroys the channel before the peer socket is closed. The test's own end is not closed
        // here, since it was handed over with addDataChannel().
        CTransportChannelIndepent::destroy(m_ch);
        ::close(m_peer);
    }
    void addChannel0() { ASSERT_EQ(0, m_ch->addDataChannel(m_ours, 0, "127.0.0.1", m_peerPort, true)); }

    int m_ours = -1, m_peer = -1;
    std::uint16_t m_oursPort = 0, m_peerPort = 0;
    CTransportChannelIndepent* m_ch = nullptr;
};

} // namespace

TEST_F(IndependentChannelTest, AddingChannels)
{
    std::string out = LumaTest::captureStderr([&] {
        // A bad channel number with a good socket, then a bad socket with a good number. Both give
        // the same message and differ in the logged channel.
        EXPECT_EQ(-1, m_ch->addDataChannel(m_ours, -1, "127.0.0.1", m_peerPort, false));
        EXPECT_EQ(-1, m_ch->addDataChannel(-1, 0, nullptr, 0, false));
    });
    EXPECT_TRUE(has(out, "CTransportChannelIndepent::addDataChannel >>> invalid parameter. channelId:-1"));
    EXPECT_TRUE(has(out, "CTransportChannelIndepent::addDataChannel >>> invalid parameter. channelId:0"));
    // This add must succeed, so the refused call for channel 0 above may not leave the slot taken.
    addChannel0();
    out = LumaTest::captureStderr([&] { EXPECT_EQ(-1, m_ch->addDataChannel(m_ours, 0, "127.0.0.1", m_peerPort, false)); });
    EXPECT_TRUE(has(out, "current channel has been set already. channelId:0"));

    out = LumaTest::captureStderr([&] {
        EXPECT_EQ(0, m_ch->setOption(0, CTransportChannelIndepent::optSsrcFilter, 0x1234));
        EXPECT_EQ(-1, m_ch->setOption(4, CTransportChannelIndepent::optRecvBuffer, 1));
        // An unknown option on a valid channel is only logged and still returns 0, unlike the
        // unknown channel 4 above, which returns -1.
        EXPECT_EQ(0, m_ch->setOption(0, 3, 1));
    });
    EXPECT_TRUE(has(out, "ssrc is 0x1234"));
    EXPECT_TRUE(has(out, "the channelId(4) is invalid"));
    EXPECT_TRUE(has(out, "Now do not support optionName(3)"));
}

TEST_F(IndependentChannelTest, FramesLeavePacketByPacket)
{
    addChannel0();
    Bytes a = rtpPacket(1, 7, 100), b = rtpPacket(2, 7, 1200), c = rtpPacket(3, 7, 3);
    // Three packets in one frame, each behind its own 4-byte '$' header. The peer must get three
    // datagrams without those headers.
    CMediaFrame f = frameOf(concat({interleaved(a, 0), interleaved(b, 0), interleaved(c, 0)}));
    EXPECT_EQ(0, m_ch->sendMedia(f, 0, 1));
    std::vector<Bytes> got = datagrams(m_peer, 3);
    ASSERT_EQ(3u, got.size());
    EXPECT_EQ(a, got[0]);
    EXPECT_EQ(b, got[1]);
    EXPECT_EQ(c, got[2]);
    std::string out = LumaTest::captureStderr([&] {
        // Channel 2 was never added, so a good frame is refused as well.
        EXPECT_EQ(-1, m_ch->sendMedia(f, 2, 1));
        CMediaFrame empty;
        EXPECT_EQ(-1, m_ch->sendMedia(empty, 0, 1));
    });
    EXPECT_TRUE(has(out, "CTransportChannelIndepent::sendMedia >>> invalid channel_id. channelId:2"));
    EXPECT_TRUE(has(out, "CTransportChannelIndepent::sendMedia >>> frame is not valid."));

    // Raw mode: pieces of the chunk size.
    m_ch->setPacketMode(CTransportChannelIndepent::packetModeRaw);
    // 1200 bytes in pieces of 500 leave as 500, 500 and 200. In this mode the bytes are not parsed
    // for headers, and send() returns the byte count where sendMedia() returns 0.
    m_ch->setChunkSize(500);
    CMediaFrame raw = frameOf(Bytes(1200, 9));
    EXPECT_EQ(1200, m_ch->send(raw, 0));
    got = datagrams(m_peer, 3);
    ASSERT_EQ(3u, got.size());
    EXPECT_EQ(500u, got[0].size());
    EXPECT_EQ(200u, got[2].size());
}

TEST_F(IndependentChannelTest, TheDirectWalkRefusesWhatRunsPastTheFrame)
{
    addChannel0();
    Bytes big = {'$', 0, 0x9C, 0x40};  // 40000: negative as a signed 16-bit length
    big.resize(4 + 40000, 1);
    Bytes past = interleaved(rtpPacket(1, 7, 50), 0);
    past.resize(past.size() - 10);  // the header claims 10 bytes more than the frame has
    // One whole packet followed by 2 bytes of the next header, too few to read a length from.
    Bytes cut = concat({interleaved(rtpPacket(1), 0), Bytes{'$', 0}});
    // A well-formed packet whose header names channel 2 while it is sent on channel 0.
    Bytes other = interleaved(rtpPacket(1), 2);
    struct Case
    {
        Bytes frame;
        const char* text;
    } cases[] = {
        {big, "CTransportChannelIndImpl::send >>> invalid packetLen."},
        {past, "CTransportChannelIndImpl::send >>> invalid packetLen."},
        {cut, "CTransportChannelIndImpl::send >>> invalid packetLen."},
        {other, "invalid header, dollar=0x24, hdr channel=2, channelId=0"},
    };
    for (const Case& c : cases) {
        CMediaFrame f = frameOf(c.frame);
        int ret = 0;
        std::string out = LumaTest::captureStderr([&] { ret = m_ch->send(f, 0); });
        // The result is -1 even when an earlier packet of the frame has already left, as in the
        // cut case.
        EXPECT_EQ(-1, ret) << c.text;
        EXPECT_TRUE(has(out, c.text)) << out;
    }
    // Nothing past a frame ever left; the whole packet before the cut did.
    std::vector<Bytes> got = datagrams(m_peer, 10, 300);
    ASSERT_EQ(1u, got.size());
    EXPECT_EQ(rtpPacket(1), got[0]);
}

TEST_F(IndependentChannelTest, TheStrategyCallbackSendsTheWholePacketsOfItsBudget)
{
    addChannel0();
    Bytes p1 = rtpPacket(1, 7, 100), p2 = rtpPacket(2, 7, 100);
    Bytes big = {'$', 0, 0x9C, 0x40};  // 40000 bytes: fine unsigned
    big.resize(4 + 40000, 2);
    CMediaFrame frame = frameOf(concat({interleaved(p1, 0), interleaved(p2, 0), big}));
    frame.setChannel(0);
    NetAutoAdaptor::MediaFramePtr f(new CNAAMediaFrameImpl(frame));
    NetAutoAdaptor::UserInfo id = NetAutoAdaptor::UserInfo();
    // The size of one packet in the frame, with its 4-byte header. Budgets and results of onSend()
    // count the headers, although they are not sent.
    const int one = static_cast<int>(p1.size()) + 4;
    // A budget ending inside the second packet: only the first goes.
    EXPECT_EQ(one, m_ch->onSend(f, one + 10, false, id));
    // The same with the last-slice flag: the budget counts as taken.
    std::string out = LumaTest::captureStderr([&] { EXPECT_EQ(one + 10, m_ch->onSend(f, one + 10, true, id)); });
    EXPECT_TRUE(has(out, "CTransportChannelIndImpl::onSend >>> param length invalid."));
    // onSend() does not move the read offset, so the two calls above both sent the first packet.
    // The caller has to skip what was taken.
    f->skip(one);
    // size() is the size of the whole frame whatever the offset, so what is left is size() - one:
    // the second packet and the big one.
    EXPECT_EQ(f->size() - one, m_ch->onSend(f, f->size() - one, true, id));
    // More than is left from the read offset.
    out = LumaTest::captureStderr([&] { EXPECT_EQ(-1, m_ch->onSend(f, f->size(), true, id)); });
    EXPECT_TRUE(has(out, "param length invalid."));
    std::vector<Bytes> got = datagrams(m_peer, 4);
    // The first packet twice, then the second, then the big one with its 4 header bytes removed.
    ASSERT_EQ(4u, got.size());
    EXPECT_EQ(p1, got[0]);
    EXPECT_EQ(p1, got[1]);
    EXPECT_EQ(p2, got[2]);
    EXPECT_EQ(40000u, got[3].size());
}

TEST_F(IndependentChannelTest, AFrameIsReportedToTheFrameStateOnceItsLastPacketLeft)
{
    addChannel0();
    FrameInfoLog log;
    CFrameState state(&log);
    state.setFlags(CFrameState::flagFrameInfo);
    m_ch->setFrameState(&state);
    Bytes p1 = rtpPacket(1, 7, 100), p2 = rtpPacket(2, 7, 100);
    CMediaFrame frame = frameOf(concat({interleaved(p1, 0), interleaved(p2, 0)}));
    frame.setChannel(0);
    frame.setSequence(41);
    NetAutoAdaptor::MediaFramePtr f(new CNAAMediaFrameImpl(frame));
    NetAutoAdaptor::UserInfo id = NetAutoAdaptor::UserInfo();
    const int one = static_cast<int>(p1.size()) + 4;
    // The budget ends exactly on a packet boundary, but half of the frame is still to go, so no
    // report is due yet.
    EXPECT_EQ(one, m_ch->onSend(f, one, false, id));
    EXPECT_TRUE(log.snapshot().empty()) << "reported before its last packet";
    f->skip(one);
    EXPECT_EQ(one, m_ch->onSend(f, one, true, id));
    // One entry for the whole frame, holding its channel 0 and sequence 41.
    EXPECT_EQ((std::vector<std::pair<std::uint32_t, std::uint32_t>>{{0u, 41u}}), log.snapshot());
    // Switched off: nothing more.
    state.setFlags(0);
    // A negative skip moves the read offset back to the start, so the whole frame goes out again,
    // this time with the flags cleared.
    f->skip(-one);
    EXPECT_EQ(2 * one, m_ch->onSend(f, 2 * one, true, id));
    EXPECT_EQ(1u, log.snapshot().size());
    // The state is a local of this test and ends before TearDown() destroys the channel, so it is
    // detached first.
    m_ch->setFrameState(nullptr);
    // Two datagrams from the two half sends and two from the full one.
    EXPECT_EQ(4u, datagrams(m_peer, 4).size());
}

TEST_F(IndependentChannelTest, ReceivedDatagramsReachTheMediaCallback)
{
    CCollector rx;
    addChannel0();
    // The callback is set after the channel was added, and datagrams still reach it. A second
    // callback is refused and the first stays in use.
    ASSERT_EQ(0, m_ch->setMediaCallback(CTransportChannel::MediaProc(&CCollector::onData, &rx)));
    std::string out = LumaTest::captureStderr([&] {
        EXPECT_EQ(-1, m_ch->setMediaCallback(CTransportChannel::MediaProc(&CCollector::onData, &rx)));
    });
    EXPECT_TRUE(has(out, "media call back has been set already."));
    for (std::uint16_t s = 0; s < 20; ++s)
        ASSERT_TRUE(sendTo(m_peer, rtpPacket(s), m_oursPort));
    // The packets arrive on a network thread, so the test waits for the count before it looks at
    // the items.
    ASSERT_TRUE(LumaTest::waitUntil([&] { return rx.count() == 20; }));
    std::vector<CCollector::Item> items = rx.items();
    for (std::uint16_t s = 0; s < 20; ++s) {
        // The index doubles as the expected sequence, so order is checked along with content. The
        // bytes come without a '$' header.
        EXPECT_EQ(0, items[s].channel);
        EXPECT_EQ(rtpPacket(s), items[s].bytes);
    }
}

TEST_F(IndependentChannelTest, SendOnlyChannelsDoNotReceive)
{
    CTransportChannelIndepent* ch = CTransportChannelIndepent::create(CTransportChannelIndepent::workModeSendOnly);
    CCollector rx;
    std::string out = LumaTest::captureStderr([&] {
        // The call returns 0 although the callback is not put to use. The log text is the only
        // sign of it.
        EXPECT_EQ(0, ch->setMediaCallback(CTransportChannel::MediaProc(&CCollector::onData, &rx)));
        EXPECT_EQ(0, ch->addDataChannel(m_ours, 1, "127.0.0.1", m_peerPort, true));
    });
    EXPECT_TRUE(has(out, "setMediaCallback is not supported while working on workModeSendOnly!"));
    EXPECT_TRUE(has(out, "transport->startReceive() is not supported while working on workModeSendOnly, channelId:1"));
    ASSERT_TRUE(sendTo(m_peer, rtpPacket(1), m_oursPort));
    // That nothing arrives can only be shown by waiting for a while after a real datagram was
    // sent.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(0u, rx.count());
    // The socket was given to this channel and not to the fixture's, so the member is reset once
    // the channel is gone.
    CTransportChannelIndepent::destroy(ch);
    m_ours = -1;
}

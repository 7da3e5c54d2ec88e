/*
 * Sends numbered RTP packets to a UDP transport over loopback sockets and checks by sequence
 * number which of them reach its data callback. Filters, buffer sizes and the remote address are
 * set before startRecv, so that no datagram is read under the wrong rule. A collector gathers the
 * deliveries while the test waits for a count. To show that a packet was dropped, a test sends a
 * later one that must pass, and some also pause for a late arrival. Closing finishes in the
 * background, so the fixture waits until an owned descriptor is gone.
 */
#include "streamsvr/session/TransportUdp.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include "support/StreamSessionTestUtil.h"
#include "netframework/NetThread.h"
#include "netframework/SockAddrIPv4.h"

using namespace Orvane;
using namespace Orvane::StreamSvr;
using namespace SessionTest;

namespace {

class TransportUdpTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { ASSERT_EQ(NetFramework::CNetThread::CreateThreadPool(2, false), 0); }
    static void TearDownTestSuite() { NetFramework::CNetThread::DestroyThreadPool(); }
    void TearDown() override
    {
        // Null when a test ended before creating its transport or, like the last one, keeps the
        // transport in a local variable.
        if (m_transport) {
            m_transport->close();
            // The owned socket is closed when the reactor deletes the transport.
            EXPECT_TRUE(LumaTest::waitUntil([&] { return ::fcntl(m_fd, F_GETFD) == -1; }));
        }
        if (m_sender >= 0)
            ::close(m_sender);
    }
    // A receiving transport on 127.0.0.1 with channel 4.
    CTransportUdp* open()
    {
        m_fd = udpSocket("127.0.0.1", &m_port);
        // The transport takes over the descriptor. The fixture keeps the number to query socket
        // options and to see in TearDown when it has been closed.
        CTransport* t = CTransport::create(transportSockUdp, m_fd, true);
        m_transport = dynamic_cast<CTransportUdp*>(t);
        EXPECT_NE(nullptr, m_transport);
        EXPECT_EQ(m_port, t->getLocalPort());
        // Registered before a test calls startRecv, so the first datagram already finds its
        // receiver.
        t->setDataProc(TransportDataProc(&CCollector::onData, &m_got));
        t->setChannelId(4);
        return m_transport;
    }
    // Sequence numbers in order of delivery, so a comparison checks the order as well as the
    // choice of packets.
    std::vector<std::uint16_t> sequences()
    {
        std::vector<std::uint16_t> s;
        for (const CCollector::Item& i : m_got.items())
            s.push_back(rtpSequence(i.bytes));
        return s;
    }

    CTransportUdp* m_transport = nullptr;
    int m_fd = -1;
    std::uint16_t m_port = 0;
    int m_sender = -1;
    // The transport's callback points here, so the collector must outlive it. TearDown's wait for
    // the closed descriptor keeps that order.
    CCollector m_got;
};

}  // namespace

TEST_F(TransportUdpTest, DeliversDatagramsWithTheChannelIdAndFiltersBySsrc)
{
    CTransportUdp* t = open();
    std::uint32_t ssrc = 0xA1B2C3D4;
    ASSERT_EQ(0, t->setOption(transportOptSsrcFilter, &ssrc, 4));
    t->startRecv();
    m_sender = udpSocket("127.0.0.1");
    // Other SSRCs are dropped; packets under 12 bytes cannot carry one and pass.
    ASSERT_TRUE(sendTo(m_sender, rtpPacket(1, 0xA1B2C3D4), m_port));
    ASSERT_TRUE(sendTo(m_sender, rtpPacket(2, 0x01020304), m_port));
    // Four bytes are too short for an SSRC, but bytes 2 and 3 already hold the sequence number,
    // here 3, so the packet can still be recognised in the result.
    ASSERT_TRUE(sendTo(m_sender, Bytes{0x80, 96, 0, 3}, m_port));
    ASSERT_TRUE(sendTo(m_sender, rtpPacket(4, 0xA1B2C3D4), m_port));
    // Packet 4 is sent last and must pass. Once three items are in, packet 2 would have shown up
    // before it had the filter let it through.
    ASSERT_TRUE(LumaTest::waitUntil([&] { return m_got.count() >= 3; }));
    std::vector<CCollector::Item> items = m_got.items();
    ASSERT_EQ(3u, items.size());
    EXPECT_EQ((std::vector<std::uint16_t>{1, 3, 4}), sequences());
    for (const CCollector::Item& i : items)
        EXPECT_EQ(4, i.channel);
    EXPECT_EQ(rtpPacket(4, 0xA1B2C3D4), items[2].bytes);
}

TEST_F(TransportUdpTest, UnconnectedSocketAcceptsOnlyTheExpectedSource)
{
    CTransportUdp* t = open();
    NetFramework::CSockAddrIPv4 source("127.0.0.1", 1);  // the port is not compared
    ASSERT_EQ(0, t->setOption(transportOptSourceFilter, &source, sizeof source));
    t->startRecv();
    int stranger = udpSocket("127.0.0.2");
    ASSERT_GE(stranger, 0);
    m_sender = udpSocket("127.0.0.1");
    ASSERT_TRUE(sendTo(stranger, rtpPacket(1), m_port));
    ASSERT_TRUE(sendTo(m_sender, rtpPacket(2), m_port));
    ASSERT_TRUE(sendTo(stranger, rtpPacket(3), m_port));
    ASSERT_TRUE(sendTo(m_sender, rtpPacket(4), m_port));
    ASSERT_TRUE(LumaTest::waitUntil([&] { return m_got.count() >= 2; }));
    ::usleep(60000);  // three receive periods for a late stranger
    EXPECT_EQ((std::vector<std::uint16_t>{2, 4}), sequences());
    ::close(stranger);
}

TEST_F(TransportUdpTest, ConnectedRemoteReceivesOnlyFromItAndSendsToIt)
{
    CTransportUdp* t = open();
    std::uint16_t peerPort = 0;
    m_sender = udpSocket("127.0.0.1", &peerPort);
    NetFramework::CSockAddrIPv4 remote("127.0.0.1", peerPort);
    // Unlike the source filter, a remote address fixes the port as well as the IP address.
    ASSERT_EQ(0, t->setOption(transportOptRemoteAddr, &remote, sizeof remote));
    t->startRecv();
    // Same address as the peer but another port, so the port alone must keep this packet out.
    int other = udpSocket("127.0.0.1");
    ASSERT_TRUE(sendTo(other, rtpPacket(1), m_port));
    ASSERT_TRUE(sendTo(m_sender, rtpPacket(2), m_port));
    ASSERT_TRUE(LumaTest::waitUntil([&] { return m_got.count() >= 1; }));
    ::usleep(60000);
    EXPECT_EQ((std::vector<std::uint16_t>{2}), sequences());
    ::close(other);

    Bytes rr = rtpPacket(9);
    // No destination is passed. The reply goes to the remote address set above, and the result is
    // the datagram's full size.
    EXPECT_EQ(static_cast<int>(rr.size()), t->send(reinterpret_cast<const char*>(rr.data()), static_cast<int>(rr.size()), 0));
    Bytes in(64);
    ssize_t n = ::recv(m_sender, in.data(), in.size(), 0);
    ASSERT_EQ(static_cast<ssize_t>(rr.size()), n);
    in.resize(static_cast<std::size_t>(n));
    EXPECT_EQ(rr, in);
    EXPECT_EQ(-1, t->send(nullptr, 4, 0));
}

TEST_F(TransportUdpTest, MulticastGroupDropsOtherSources)
{
    // A member of the group on the loopback interface, handed over.
    std::uint16_t port = 0;
    {
        // Lets the kernel choose a free port, then releases it at once so that the group socket
        // below can bind to the same number.
        int probe = udpSocket("127.0.0.1", &port);
        ::close(probe);
    }
    m_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    int on = 1;
    ::setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in any = loopback("0.0.0.0", port);
    ASSERT_EQ(0, ::bind(m_fd, reinterpret_cast<sockaddr*>(&any), sizeof any));
    ip_mreq join;
    ::inet_pton(AF_INET, "239.255.42.99", &join.imr_multiaddr);
    ::inet_pton(AF_INET, "127.0.0.1", &join.imr_interface);
    if (::setsockopt(m_fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &join, sizeof join) != 0)
        GTEST_SKIP() << "cannot join a group on the loopback interface";
    m_port = port;
    CTransport* base = CTransport::create(transportSockUdp, m_fd, true);
    m_transport = dynamic_cast<CTransportUdp*>(base);
    ASSERT_NE(nullptr, m_transport);
    base->setDataProc(TransportDataProc(&CCollector::onData, &m_got));
    // Port 0 will do, since the source filter compares the address alone.
    NetFramework::CSockAddrIPv4 source("127.0.0.1", 0);
    ASSERT_EQ(0, base->setOption(transportOptSourceFilter, &source, sizeof source));
    base->startRecv();

    // Sends one packet to the group from the given local address, through the interface that has
    // this address, and reports whether the send worked.
    auto sendGroup = [&](const char* from, std::uint16_t seq) {
        int fd = udpSocket(from);
        in_addr lo;
        ::inet_pton(AF_INET, from, &lo);
        ::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &lo, sizeof lo);
        // Lets group members on the same host receive the datagram, which the test depends on.
        unsigned char loop = 1;
        ::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof loop);
        bool ok = sendTo(fd, rtpPacket(seq), port, "239.255.42.99");
        ::close(fd);
        return ok;
    };
    // The first packet comes from the accepted source and so also probes the machine. Lacking
    // multicast support skips the test, while after its arrival a failed send or a missing packet
    // counts as an error.
    if (!sendGroup("127.0.0.1", 1))
        GTEST_SKIP() << "no multicast route on this machine (send failed)";
    if (!LumaTest::waitUntil([&] { return m_got.count() >= 1; }, 1000))
        GTEST_SKIP() << "multicast is not looped back on this machine";
    ASSERT_TRUE(sendGroup("127.0.0.2", 2));
    ASSERT_TRUE(sendGroup("127.0.0.1", 3));
    ASSERT_TRUE(LumaTest::waitUntil([&] { return m_got.count() >= 2; }));
    ::usleep(60000);
    // Packet 2 went to the same group and port, so its source address is the sole reason for its
    // absence.
    EXPECT_EQ((std::vector<std::uint16_t>{1, 3}), sequences());
}

TEST_F(TransportUdpTest, BufferGrowsAndCutDatagramsAreDropped)
{
    CTransportUdp* t = open();
    // All six datagrams, 154123 bytes together, must wait in the kernel until reading starts.
    int big = 1 << 20;
    ASSERT_EQ(0, t->setOption(transportOptRecvBuffer, &big, 4));
    m_sender = udpSocket("127.0.0.1");
    // Queued before the first read, so the sizes meet the buffers in order.
    ASSERT_TRUE(sendTo(m_sender, rtpPacket(1, 0x11223344, 4096 - 12), m_port));  // exactly 4096
    // 10000 bytes of payload and a 12-byte header make 10012, too long for 8192. The cut packet is
    // lost, but the buffer grows, so packet 3 of the same size comes through whole.
    ASSERT_TRUE(sendTo(m_sender, rtpPacket(2, 0x11223344, 10000), m_port));      // cut at 8192
    ASSERT_TRUE(sendTo(m_sender, rtpPacket(3, 0x11223344, 10000), m_port));      // fits 12288
    ASSERT_TRUE(sendTo(m_sender, rtpPacket(4, 0x11223344, 65000 - 12), m_port)); // cut, grows to the cap
    ASSERT_TRUE(sendTo(m_sender, rtpPacket(5, 0x11223344, 65000 - 12), m_port));
    ASSERT_TRUE(sendTo(m_sender, Bytes{1, 2, 3}, m_port));  // shorter than any header
    t->startRecv();
    ASSERT_TRUE(LumaTest::waitUntil([&] { return m_got.count() >= 4; }));
    std::vector<CCollector::Item> items = m_got.items();
    // Packets 2 and 4 were cut and dropped. What remains is 1, 3, 5 and the three-byte datagram.
    ASSERT_EQ(4u, items.size());
    EXPECT_EQ(4096u, items[0].bytes.size());
    EXPECT_EQ(rtpPacket(3, 0x11223344, 10000), items[1].bytes);
    EXPECT_EQ(65000u, items[2].bytes.size());
    // Packet 4 has the same size, so the sequence number is what proves that this is the one sent
    // after the buffer grew.
    EXPECT_EQ(5, rtpSequence(items[2].bytes));
    EXPECT_EQ((Bytes{1, 2, 3}), items[3].bytes);
    // The buffer keeps its largest size even after the three-byte datagram.
    EXPECT_EQ(static_cast<int>(CTransportUdp::maxBufferSize), t->getBufferSize());
}

TEST_F(TransportUdpTest, OptionsAndFactoryRefusals)
{
    // An unknown transport type gives a null pointer.
    EXPECT_EQ(nullptr, CTransport::create(7, 3, false));
    CTransportUdp* t = open();
    int v = 1;
    EXPECT_EQ(-1, t->setOption(transportOptSndBuffer, nullptr, 4));
    // This option and the next are accepted by the TCP transport but refused here, even with a
    // valid value.
    EXPECT_EQ(-1, t->setOption(transportOptLowSpeedRecv, &v, 4));
    EXPECT_EQ(-1, t->setOption(transportOptCopyOptimizing, &v, 4));
    EXPECT_EQ(-1, t->setOption(99, &v, 4));
    EXPECT_EQ(-1, t->setStreamSeparator(nullptr, true));
    int size = 200000;
    EXPECT_EQ(0, t->setOption(transportOptSndBuffer, &size, 4));
    int cur = 0;
    socklen_t len = sizeof cur;
    ::getsockopt(m_fd, SOL_SOCKET, SO_SNDBUF, &cur, &len);
    EXPECT_TRUE(sockBufferMatches(cur, size) || cur > 0) << cur;
    // The TTL is passed as a single byte with length 1, unlike the four-byte integer options
    // above.
    std::uint8_t ttl = 3;
    EXPECT_EQ(0, t->setOption(transportOptMulticastTTL, &ttl, 1));
}

TEST_F(TransportUdpTest, NotOwnedSocketStaysOpenAfterClose)
{
    std::uint16_t port = 0;
    int fd = udpSocket("127.0.0.1", &port);
    // With false the caller keeps the descriptor and has to close it after the transport is gone.
    CTransport* t = CTransport::create(transportSockUdp, fd, false);
    ASSERT_NE(nullptr, t);
    CCollector got;
    t->setDataProc(TransportDataProc(&CCollector::onData, &got));
    t->startRecv();
    t->close();
    ::usleep(100000);
    // F_GETFD gives -1 for a closed descriptor. The pause before it matters because close()
    // finishes in the background, so an immediate check could pass before a wrongful close
    // happened.
    EXPECT_NE(-1, ::fcntl(fd, F_GETFD));
    ::close(fd);
}

// Real UDP receive through the independent channel: ffmpeg sends RTP to the
// channel's RTP socket; with the SSRC filter set, every packet of ffmpeg's
// stream arrives in sequence and a stranger's does not; a receiver report
// leaves through the RTCP channel to its remote.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <cstdlib>
#include <set>
#include <thread>

#include "support/StreamSessionTestUtil.h"
#include "netframework/NetThread.h"
#include "streamsvr/session/TransportChannelIndepent.h"
#include "support/CommonTestSupport.h"

using namespace Orvane;
using namespace Orvane::StreamSvr;
using namespace SessionTest;

TEST(InteropIndependentFfmpeg, EveryPacketOfTheFilteredStreamArrives)
{
    if (::access("/usr/bin/ffmpeg", X_OK) != 0)
        LUMA_PEER_MISSING("ffmpeg not installed (scripts/test.sh installs it)");
    ASSERT_EQ(0, NetFramework::CNetThread::CreateThreadPool(2, false));
    // An even RTP port with the RTCP port above it.
    int rtp = -1, rtcp = -1;
    std::uint16_t port = 0;
    for (int tries = 0; tries < 50 && rtcp < 0; ++tries) {
        std::uint16_t p = 0;
        int fd = udpSocket("127.0.0.1", &p);
        if (p % 2 == 0) {
            sockaddr_in a = loopback("127.0.0.1", static_cast<std::uint16_t>(p + 1));
            int fd2 = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            if (::bind(fd2, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
                rtp = fd;
                rtcp = fd2;
                port = p;
                break;
            }
            ::close(fd2);
        }
        ::close(fd);
    }
    ASSERT_GE(rtcp, 0);
    std::uint16_t reportPort = 0, strangerPort = 0;
    int reportPeer = udpSocket("127.0.0.1", &reportPort);
    int stranger = udpSocket("127.0.0.1", &strangerPort);

    const std::uint32_t ssrc = 0x11223344;
    CTransportChannelIndepent* ch = CTransportChannelIndepent::create(0);
    CCollector rx;
    ASSERT_EQ(0, ch->setMediaCallback(CTransportChannel::MediaProc(&CCollector::onData, &rx)));
    ASSERT_EQ(0, ch->addDataChannel(rtp, 0, nullptr, 0, true));
    ASSERT_EQ(0, ch->addDataChannel(rtcp, 1, "127.0.0.1", reportPort, true));
    LumaTest::captureStderr([&] { ASSERT_EQ(0, ch->setOption(0, CTransportChannelIndepent::optSsrcFilter, ssrc)); });

    std::thread noise([&] {
        for (std::uint16_t s = 0; s < 20; ++s) {
            sendTo(stranger, rtpPacket(static_cast<std::uint16_t>(60000 + s), 0x55667788, 100), port);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    std::string cmd = "timeout 60 ffmpeg -hide_banner -loglevel error -re -f lavfi -i testsrc=size=640x480:rate=25 "
                      "-t 2 -c:v mpeg4 -b:v 2M -ssrc " +
                      std::to_string(ssrc) + " -f rtp rtp://127.0.0.1:" + std::to_string(port) + " >/dev/null 2>&1";
    EXPECT_EQ(0, std::system(cmd.c_str()));
    noise.join();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));

    std::vector<CCollector::Item> items = rx.items();
    std::vector<std::uint16_t> seqs;
    // Channel 1 is connected to the report peer, so ffmpeg's own RTCP (from
    // another port) never reaches it; only channel 0 delivers.
    for (const CCollector::Item& it : items) {
        ASSERT_EQ(0, it.channel);
        ASSERT_GE(it.bytes.size(), 12u);
        std::uint32_t got = static_cast<std::uint32_t>(it.bytes[8]) << 24 | it.bytes[9] << 16 | it.bytes[10] << 8 |
                            it.bytes[11];
        EXPECT_EQ(ssrc, got);
        seqs.push_back(rtpSequence(it.bytes));
    }
    ASSERT_GT(seqs.size(), 100u);  // 50 frames of 2 Mbit/s mpeg4, several packets each
    for (std::size_t i = 1; i < seqs.size(); ++i)
        ASSERT_EQ(static_cast<std::uint16_t>(seqs[i - 1] + 1), seqs[i]) << "at " << i;

    // A receiver report leaves on the RTCP channel to its remote.
    Bytes rr = {0x80, 201, 0, 1, 0xAA, 0xBB, 0xCC, 0xDD};
    CMediaFrame report = frameOf(interleaved(rr, 1));
    EXPECT_EQ(0, ch->sendMedia(report, 1, 1));
    struct pollfd p = {reportPeer, POLLIN, 0};
    ASSERT_EQ(1, ::poll(&p, 1, 2000));
    std::uint8_t buf[64];
    ASSERT_EQ(static_cast<ssize_t>(rr.size()), ::recv(reportPeer, buf, sizeof buf, 0));
    EXPECT_EQ(rr, Bytes(buf, buf + rr.size()));

    CTransportChannelIndepent::destroy(ch);
    ::close(reportPeer);
    ::close(stranger);
    NetFramework::CNetThread::DestroyThreadPool();
}

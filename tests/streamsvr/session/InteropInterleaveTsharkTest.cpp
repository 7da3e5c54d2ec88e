// What the interleaved channel writes, judged by tshark: after a SETUP reply
// that maps channels 0-1, a request and '$' RTP/RTCP packets written by the
// channel (directly and through the strategy) dissect as RTSP and as RTP and
// RTCP on their interleave channels.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "support/StreamSessionTestUtil.h"
#include "netautoadaptor/streamchannel/Assistance.h"
#include "netframework/NetThread.h"
#include "netframework/SockStream.h"
#include "streamsvr/session/TransportChannelInterleave.h"
#include "streamsvr/session/TransportStrategy.h"
#include "support/CommonTestSupport.h"

using namespace Orvane;
using namespace Orvane::StreamSvr;
using namespace SessionTest;

namespace {

using LumaTest::runCommand;

// Puts the four interleave bytes into the head packet and leaves the body as the bare packet. The
// length goes high byte first: a 32-byte RTP packet on channel 0 gets '$', 0, 0, 32. Two bytes
// hold it, so p must stay below 65536 bytes.
CMediaFrame packetFrame(int channel, const Bytes& p)
{
    CMediaFrame f = frameOf(p);
    Bytes head = {'$', static_cast<std::uint8_t>(channel), static_cast<std::uint8_t>(p.size() >> 8),
                  static_cast<std::uint8_t>(p.size())};
    f.setHeadPacket(frameOf(head).getFrame());
    return f;
}

} // namespace

TEST(InteropInterleaveTshark, RequestAndInterleavedPacketsDissect)
{
    if (::access("/usr/bin/tshark", X_OK) != 0 || ::access("/usr/bin/text2pcap", X_OK) != 0)
        LUMA_PEER_MISSING("tshark/text2pcap not installed (scripts/test.sh installs them)");
    ASSERT_EQ(0, NetFramework::CNetThread::CreateThreadPool(2, false));
    NetAutoAdaptor::CAssistanceImp::instance()->uninit();
    NetAutoAdaptor::CAssistanceImp::instance()->init(1, 2);
    int pair[2];
    ASSERT_TRUE(NetTest::tcpPair(pair));
    NetFramework::CSockStream* s = new NetFramework::CSockStream;
    s->Attach(pair[0]);
    CTransportChannelInterleave* ch = CTransportChannelInterleave::create();
    ASSERT_EQ(0, ch->setInterleaveChannelSock(Memory::TSharedPtr<NetFramework::CSock>(s), 1));
    ch->addInterleaveChannel(0);
    ch->addInterleaveChannel(1);

    std::string play = "PLAY rtsp://127.0.0.1/cam RTSP/1.0\r\nCSeq: 4\r\nSession: 1234\r\n\r\n";
    Bytes rtcp = {0x80, 201, 0, 1, 0x11, 0x22, 0x33, 0x44};
    // The request is 62 bytes; four RTP packets of 12 header, 20 payload and 4 interleave bytes
    // make 144; the receiver report adds 8 + 4. The sum, 218, is where the read loop below stops.
    std::size_t expected = play.size() + 4 * (12 + 20 + 4) + rtcp.size() + 4;
    EXPECT_GT(ch->sendCommand(frameOf(Bytes(play.begin(), play.end()))), 0);
    // Sequence numbers run on from 10 and 11 here to 12 and 13 through the strategy, with the
    // report in between, so the dissected order shows whether one way of sending overtakes the
    // other.
    for (std::uint16_t seq = 10; seq < 12; ++seq) {
        CMediaFrame f = packetFrame(0, rtpPacket(seq, 0x11223344, 20));
        ASSERT_EQ(0, ch->sendMedia(f, 0, 1));
    }
    CMediaFrame r = packetFrame(1, rtcp);
    ASSERT_EQ(0, ch->sendMedia(r, 1, 1));
    // Two more through the strategy.
    CTransportStrategy* strategy = new CTransportStrategy;
    TransStrategyConfig c = TransStrategyConfig();
    c.words[0] = 1;
    ASSERT_EQ(0, strategy->init(0, 0, NetAutoAdaptor::SendModeFast, c, nullptr, nullptr));
    ASSERT_EQ(0, ch->setTransStrategyProcessor(strategy));
    for (std::uint16_t seq = 12; seq < 14; ++seq) {
        CMediaFrame f = packetFrame(0, rtpPacket(seq, 0x11223344, 20));
        ASSERT_EQ(0, ch->sendMedia(f, 0, 1));
    }

    Bytes written;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // TCP keeps no packet borders, so pieces are gathered until the count is reached. The 20 ms
    // poll brings the loop back to its deadline when nothing comes; end of stream or an error
    // leaves it early with too few bytes.
    while (written.size() < expected && std::chrono::steady_clock::now() < end) {
        struct pollfd p = {pair[1], POLLIN, 0};
        if (::poll(&p, 1, 20) != 1)
            continue;
        std::uint8_t buf[4096];
        ssize_t n = ::recv(pair[1], buf, sizeof buf, 0);
        if (n <= 0)
            break;
        written.insert(written.end(), buf, buf + n);
    }
    CTransportChannelInterleave::destroy(ch);
    ::close(pair[1]);
    NetAutoAdaptor::CAssistanceImp::instance()->uninit();
    NetFramework::CNetThread::DestroyThreadPool();
    // Compared after the teardown, so a short read does not leave the thread pool running for the
    // next test.
    ASSERT_EQ(expected, written.size());

    // The channel did not write this: the made-up reply goes in front of its bytes so that tshark
    // learns from interleaved=0-1 which channel numbers carry RTP and RTCP.
    std::string reply = "RTSP/1.0 200 OK\r\nCSeq: 3\r\nTransport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n"
                        "Session: 1234\r\n\r\n";
    char dir[] = "/tmp/luma_il_XXXXXX";
    ASSERT_NE(nullptr, ::mkdtemp(dir));
    std::string txt = std::string(dir) + "/c.txt", pcap = std::string(dir) + "/c.pcap";
    {
        // The inner block closes the file, which flushes it before text2pcap reads it.
        std::ofstream f(txt);
        f << hexDump(Bytes(reply.begin(), reply.end()), 'I') << hexDump(written, 'O');
    }
    ASSERT_EQ("0\n", runCommand("text2pcap -q -D -T 554,50000 " + txt + " " + pcap + " >/dev/null 2>&1; echo $?"));
    std::string out = runCommand("tshark -r " + pcap +
                          " -T fields -e rtsp.method -e rtsp.channel -e rtp.seq -e rtcp.pt 2>/dev/null");
    std::remove(txt.c_str());
    std::remove(pcap.c_str());
    ::rmdir(dir);
    // One TCP segment of ours: the request, channels 0,0,1,0,0, RTP 10..13 and the receiver report.
    EXPECT_NE(std::string::npos, out.find("PLAY\t0x00,0x00,0x01,0x00,0x00\t10,11,12,13\t201")) << out;
}

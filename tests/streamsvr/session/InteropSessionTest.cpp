// The session layer judged by real peers: ffmpeg decodes what the data sink
// made of ffmpeg's RTP and sends RTP into our UDP transport; tshark dissects
// our RTCP.
#include <gtest/gtest.h>

#include <algorithm>

#include "support/ObjDriver.h"
#include "support/TxUtil.h"
#include "support/StreamSessionTestUtil.h"
#include "netframework/NetThread.h"
#include "streamsvr/format/StreamParseCreater.h"
#include "streamsvr/session/DataSink.h"
#include "streamsvr/session/RtcpParser.h"
#include "streamsvr/session/TransportUdp.h"

using namespace Orvane;
using namespace Orvane::StreamSvr;
using FormatTest::fixturePath;
using FormatTest::loadHexPackets;
using FormatTest::md5Lines;
using FormatTest::readText;
using FormatTest::runCommand;
using FormatTest::tempPath;
using SessionTest::Bytes;

namespace {

// Own frames from the sink: each read with the reader written from the
// format, its payload appended to an elementary stream.
struct COwnFrames
{
    // Sink callback. A frame the reader rejects is counted in bad and left out of es, so one
    // broken frame shows up both there and in the decoded pictures.
    void onFrame(int index, CMediaFrame& f)
    {
        EXPECT_EQ(0, index);
        Bytes b(f.getBuffer(), f.getBuffer() + f.size());
        FormatTest::OwnFrame o = FormatTest::readOwnFrame(b);
        if (!o.ok) {
            ++bad;
            return;
        }
        es.insert(es.end(), o.payload.begin(), o.payload.end());
        ++frames;
    }
    Bytes es;
    int frames = 0;
    int bad = 0;
};

// Decodes an elementary stream with ffmpeg and returns its per-picture hash lines. Error output is
// merged into what md5Lines receives, and the temporary file goes once ffmpeg has ended.
std::vector<std::string> decodeH264(const Bytes& es, const std::string& name)
{
    std::string path = tempPath(name);
    FormatTest::writeFile(path, es);
    std::vector<std::string> out =
        md5Lines(runCommand("ffmpeg -hide_banner -v error -f h264 -i " + path + " -f framemd5 - 2>&1"));
    std::remove(path.c_str());
    return out;
}

// The parameter says whether packets enter the sink with the interleaved header (true) or as bare
// RTP (false).
class InteropDataSink : public ::testing::TestWithParam<bool>
{
};

}  // namespace

// Takes recorded RTP through one sink with two outputs, own frames and the RTP itself, then
// compares the decoded pictures with stored hashes. Both packet forms must give the same result.
TEST_P(InteropDataSink, FfmpegRtpBecomesOwnFramesThatDecodeToTheSourcePictures)
{
    bool interleaved = GetParam();
    initStreamSvrParseCreaterComponent();
    std::vector<Bytes> packets = loadHexPackets("e2e_h264.rtp.hex");
    ASSERT_GT(packets.size(), 20u);
    MediaParameter param;
    param.type = 1;  // the receiving side's media
    param.text = readText(fixturePath("sdp/e2e_h264.sdp"));
    CDataSink* sink = CDataSink::create();
    COwnFrames own;
    SessionTest::CCollector raw;
    // One callback is attached before init and the other after it; the sink must accept both
    // orders.
    ASSERT_EQ(0, sink->attach(packetOwnFrames, CDataSink::PacketProc(&COwnFrames::onFrame, &own)));
    ASSERT_EQ(0, sink->init(packetRtp, param, CDataSink::TransformatCreateProc(), true));
    ASSERT_EQ(0, sink->attach(packetRtp, CDataSink::PacketProc(&SessionTest::CCollector::onData, &raw)));
    for (const Bytes& p : packets) {
        CMediaFrame f = SessionTest::frameOf(interleaved ? SessionTest::interleaved(p) : p);
        ASSERT_EQ(0, sink->putPacket(0, f));
    }
    // Track info has to be read while the sink still exists. The callbacks point at locals of this
    // test, so the sink is destroyed before those go out of scope.
    MediaTrackInfo info;
    ASSERT_EQ(0, sink->getTrackInfo(0, &info));
    sink->destroy();
    EXPECT_EQ(0u, info.lostTotal);
    // The last sequence number must be read correctly behind the interleaved header too, since the
    // expected value comes from the bare packet.
    EXPECT_EQ(SessionTest::rtpSequence(packets.back()), info.lastSequence);
    EXPECT_EQ(packets.size(), raw.count());
    EXPECT_EQ(0, own.bad);
    std::vector<std::string> want = md5Lines(readText(fixturePath("e2e_h264.framemd5")));
    ASSERT_GT(want.size(), 10u);
    // One own frame per source picture: a picture split over several RTP packets must come out as
    // a single frame.
    EXPECT_EQ(static_cast<int>(want.size()), own.frames);
    EXPECT_EQ(want, decodeH264(own.es, interleaved ? "sink_il.h264" : "sink.h264"));
}

// Names the two instances, so a failure reads "plain" or "interleaved" instead of an index.
INSTANTIATE_TEST_SUITE_P(Forms, InteropDataSink, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "interleaved" : "plain"; });

namespace {

// Feeds the transport's datagrams into a sink that counts loss.
struct CSinkFeed
{
    // Borrowed pointer: the test destroys the sink itself, after closing the transport that calls
    // onData.
    CDataSink* sink;
    void onData(int channel, CMediaFrame& f)
    {
        if (channel >= 0 && f.valid())
            sink->putPacket(0, f);
    }
};

}  // namespace

TEST(InteropUdpTransport, EveryPacketOfFfmpegsRtpReachesTheSink)
{
    // The pool is started before the transport exists and destroyed last, after the transport is
    // closed and the sink destroyed.
    ASSERT_EQ(0, NetFramework::CNetThread::CreateThreadPool(2, false));
    // Filled in by udpSocket and put into ffmpeg's target address below, so the test needs no
    // fixed port.
    std::uint16_t port = 0;
    int fd = SessionTest::udpSocket("127.0.0.1", &port);
    CTransport* t = CTransport::create(transportSockUdp, fd, true);
    ASSERT_NE(nullptr, t);
    // Asks for 1 << 20 = 1048576 bytes, room for bursts when a key frame is sent as many packets.
    // The 4 is the size of the option value.
    int rcv = 1 << 20;
    t->setOption(transportOptRecvBuffer, &rcv, 4);
    // The same number goes to the transport's filter and to ffmpeg's -ssrc option. If the two
    // differed, the filter would have no reason to let ffmpeg's packets through.
    std::uint32_t ssrc = 0x5EED0001;
    ASSERT_EQ(0, t->setOption(transportOptSsrcFilter, &ssrc, 4));
    CDataSink* sink = CDataSink::create();
    SessionTest::CCollector got;
    ASSERT_EQ(0, sink->attach(packetRtp, CDataSink::PacketProc(&SessionTest::CCollector::onData, &got)));
    ASSERT_EQ(0, sink->init(packetRtp, MediaParameter(), CDataSink::TransformatCreateProc(), true));
    CSinkFeed feed = {sink};
    // Sink, callback and channel are all in place before startRecv, so the first datagram already
    // has somewhere to go.
    t->setDataProc(TransportDataProc(&CSinkFeed::onData, &feed));
    t->setChannelId(0);
    t->startRecv();
    // -re paces the input in real time, so the command blocks for about three seconds while
    // packets arrive on other threads. The redirection order matters: error output goes to the
    // pipe first, then standard output, where ffmpeg prints its SDP, is dropped. Any text in out
    // is therefore an error.
    std::string cmd = "ffmpeg -nostdin -hide_banner -v error -re -f lavfi -i testsrc=size=640x360:rate=25 -t 3 "
                      "-c:v libx264 -g 25 -pix_fmt yuv420p -f rtp -ssrc " + std::to_string(ssrc) +
                      " -seq 1000 -pkt_size 1200 rtp://127.0.0.1:" + std::to_string(port) + " 2>&1 >/dev/null";
    std::string out = runCommand(cmd);
    EXPECT_TRUE(out.empty()) << out;
    // ffmpeg has exited by now, but its last datagrams may still be queued. The wait covers the
    // first arrival, the fixed pause the rest.
    ASSERT_TRUE(LumaTest::waitUntil([&] { return got.count() > 0; }, 2000));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    t->close();
    std::vector<SessionTest::CCollector::Item> items = got.items();
    // 3 s at 25 pictures a second is 75 pictures, each taking at least one packet; those larger
    // than the 1200-byte packet size take more.
    ASSERT_GT(items.size(), 75u);
    // Numbered from 1000 without a gap: nothing was lost or dropped.
    for (std::size_t i = 0; i < items.size(); ++i)
        ASSERT_EQ(static_cast<std::uint16_t>(1000 + i), SessionTest::rtpSequence(items[i].bytes)) << i;
    MediaTrackInfo info;
    ASSERT_EQ(0, sink->getTrackInfo(0, &info));
    EXPECT_EQ(0u, info.lostTotal);
    sink->destroy();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    NetFramework::CNetThread::DestroyThreadPool();
}

// Builds four compound packets with one parser, RR+SDES, SR+SDES, RR+BYE and SR+BYE, and has
// tshark name their packet types in that order.
TEST(InteropRtcp, TsharkDissectsOurReportsWithoutWarnings)
{
    CRtcpParser p(0x0A0B0C0D);
    RtcpReportBlock r = {0x5EED0001, 3, 17, 0x0001F00D};
    RtcpSenderInfo s = {250, 300000, 0x12345678};
    std::vector<Bytes> datagrams;
    // Runs one make method and keeps the bytes it wrote. size goes in as the room in buf and comes
    // back as the length used. A failed ASSERT leaves just this lambda, not the test; the count of
    // four lines below then catches the absent datagram.
    auto take = [&](std::uint8_t* (CRtcpParser::*make)(std::uint8_t*, std::uint32_t*)) {
        std::vector<std::uint8_t> buf(1496);
        std::uint32_t size = 1496;
        ASSERT_NE(nullptr, (p.*make)(buf.data(), &size));
        datagrams.emplace_back(buf.begin(), buf.begin() + size);
    };
    // The parser is reused, so each datagram starts with reset() before its own report is set.
    p.reset();
    p.setReceiverInfo(&r);
    take(&CRtcpParser::makeRrSdes);
    p.reset();
    p.setSenderInfo(&s);
    take(&CRtcpParser::makeSrSdes);
    for (bool sender : {false, true}) {
        p.reset();
        if (sender)
            p.setSenderInfo(&s);
        else
            p.setReceiverInfo(&r);
        std::vector<std::uint8_t> buf(1496);
        std::uint32_t size = 1496;
        // 13 is the length of the reason text without its terminating zero.
        ASSERT_NE(nullptr, p.makeBye(buf.data(), &size, "End of Stream", 13));
        datagrams.emplace_back(buf.begin(), buf.begin() + size);
    }
    std::string pcap = tempPath("rtcp.pcap");
    // The port must match the -d option in both commands, which makes tshark treat this UDP
    // traffic as RTCP.
    FormatTest::writePcap(pcap, {datagrams}, 5005);
    std::string fields = runCommand("tshark -r " + pcap +
                                    " -d udp.port==5005,rtcp -T fields -e rtcp.pt 2>/dev/null");
    std::string expert = runCommand("tshark -r " + pcap + " -d udp.port==5005,rtcp -q -z expert,warn 2>/dev/null");
    std::remove(pcap.c_str());
    std::vector<std::string> lines = FormatTest::lines(fields);
    // One line per datagram, with the types of a compound packet joined by commas. By the RTCP
    // standard 200 is SR, 201 RR, 202 SDES and 203 BYE.
    ASSERT_EQ(4u, lines.size()) << fields;
    EXPECT_NE(std::string::npos, lines[0].find("201,202")) << lines[0];
    EXPECT_NE(std::string::npos, lines[1].find("200,202")) << lines[1];
    EXPECT_NE(std::string::npos, lines[2].find("201,203")) << lines[2];
    EXPECT_NE(std::string::npos, lines[3].find("200,203")) << lines[3];
    EXPECT_EQ(std::string::npos, expert.find("Warning")) << expert;
    EXPECT_EQ(std::string::npos, expert.find("Error")) << expert;
}

// Own frames to RTMP chunks through the transformat: header-due flags, the
// SDP's sample rate and direction, the start time and the option.
#include <gtest/gtest.h>

#include "support/ObjDriver.h"
#include "support/RtmpTestUtil.h"
#include "streamapp/TransformatFactory.h"

using namespace Orvane::StreamSvr;
using namespace Orvane::StreamApp;
using namespace StreamAppTest;
using FormatTest::bytesOf;
using FormatTest::frameOf;
using FormatTest::fromHex;
using FormatTest::TransformatHolder;

namespace {

std::string sdpText(const char* videoDirection)
{
    std::string s = "v=0\r\no=- 1 1 IN IP4 0.0.0.0\r\ns=Media Server\r\nt=0 0\r\n"
                    "m=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\na=control:trackID=0\r\n";
    if (videoDirection)
        s += std::string("a=") + videoDirection + "\r\n";
    s += "m=audio 0 RTP/AVP 97\r\na=rtpmap:97 MPEG4-GENERIC/48000\r\n"
         "a=fmtp:97 streamtype=5;profile-level-id=15;mode=AAC-hbr;config=1188;sizeLength=13;indexLength=3\r\n"
         "a=control:trackID=1\r\n";
    return s;
}

Bytes keyPayload()
{
    return fromHex("00 00 00 01 67 64 00 1F AC D9 40 50 05 BB 01 10 00 00 00 01 68 EB E3 CB 22 C0 "
                   "00 00 00 01 65 88 84 00 33 FF");
}

CMediaFrame own(int type, const Bytes& payload, std::uint64_t ms, std::uint8_t ownType = 0xFD)
{
    OwnFields f;
    f.type = ownType;
    f.extLength = 8;
    return frameOf(ownFrame(f, payload), type, ms);
}

struct Output
{
    int result;
    std::vector<CMediaFrame> frames;
};

Output put(ITransformat& t, const CMediaFrame& f)
{
    Output o;
    o.result = t.putPacket(0, f);
    if (o.result == 1) {
        CMediaFrame out;
        while (t.getPacket(0, out) == 0)
            o.frames.push_back(out);
    }
    return o;
}

class OV2RtmpTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        h.p = TransformatFactory::create(packetOwnFrames, packetRtmp);
        ASSERT_NE(nullptr, h.p);
    }
    TransformatHolder h{nullptr};

    std::vector<RtmpMessage> messages(const std::vector<CMediaFrame>& frames)
    {
        for (const CMediaFrame& f : frames)
            EXPECT_TRUE(d.feed(bytesOf(f))) << d.error;
        std::vector<RtmpMessage> m = d.messages;
        d.messages.clear();
        return m;
    }
    RtmpDechunker d;
};

} // namespace

TEST_F(OV2RtmpTest, SequenceHeadersComeFirstAsMediaIndexTwo)
{
    std::string sdp = sdpText(nullptr);
    TransformatParam param = {0, sdp.c_str()};
    std::string log = LumaTest::captureStderr([&] { ASSERT_EQ(0, h->setParameter(&param)); });
    EXPECT_NE(std::string::npos, log.find("audio samples is :48000")) << log;

    Output o = put(*h.p, own('I', keyPayload(), 1000));
    ASSERT_EQ(1, o.result);
    ASSERT_EQ(2u, o.frames.size());
    EXPECT_EQ(2u, o.frames[0].getMediaIndex());
    EXPECT_EQ(3u, o.frames[1].getMediaIndex());
    std::vector<RtmpMessage> m = messages(o.frames);
    ASSERT_EQ(2u, m.size());
    EXPECT_EQ(0x17, m[0].body[0]);
    EXPECT_EQ(0x00, m[0].body[1]);

    Bytes aac = fromHex("FF F1 4C 40 02 1F FC 21 10 04 60 8C 1C");
    o = put(*h.p, own('A', aac, 1010, 0xF0));
    ASSERT_EQ(2u, o.frames.size());
    m = messages(o.frames);
    ASSERT_EQ(2u, m.size());
    EXPECT_EQ(fromHex("AF 00 11 88"), m[0].body);
    EXPECT_EQ(fromHex("AE 01 21 10 04 60 8C 1C"), m[1].body);

    // Later frames carry no header: one output frame each.
    o = put(*h.p, own('P', fromHex("00 00 00 01 41 9A 02"), 1040, 0xFC));
    ASSERT_EQ(1u, o.frames.size());
    EXPECT_EQ(3u, o.frames[0].getMediaIndex());
    m = messages(o.frames);
    ASSERT_EQ(1u, m.size());
    EXPECT_EQ(1, m[0].firstChunkType);
    EXPECT_EQ(1040u, m[0].timestamp);
    o = put(*h.p, own('I', keyPayload(), 2000));
    ASSERT_EQ(1u, o.frames.size());
}

TEST_F(OV2RtmpTest, RefusedKeyFrameLeavesTheHeaderDue)
{
    std::string sdp = sdpText(nullptr);
    TransformatParam param = {0, sdp.c_str()};
    ASSERT_EQ(0, h->setParameter(&param));
    // A 'J' or code-1 key frame is not taken as the header's frame.
    EXPECT_EQ(-1, put(*h.p, own('J', keyPayload(), 0, 0xFB)).result);
    EXPECT_EQ(-1, put(*h.p, own(1, keyPayload(), 0)).result);
    // A P frame meanwhile goes without a header.
    Output o = put(*h.p, own('P', fromHex("00 00 00 01 41 9A 02"), 20, 0xFC));
    ASSERT_EQ(1, o.result);
    EXPECT_EQ(1u, o.frames.size());
    o = put(*h.p, own('I', keyPayload(), 40));
    ASSERT_EQ(1, o.result);
    ASSERT_EQ(2u, o.frames.size());
    std::vector<RtmpMessage> m = messages(o.frames);
    ASSERT_EQ(2u, m.size());
    EXPECT_EQ(fromHex("17 00 00 00 00 01 64 00 1F FF E1"), Bytes(m[0].body.begin(), m[0].body.begin() + 11));
}

TEST_F(OV2RtmpTest, InputRefusals)
{
    std::string sdp = sdpText(nullptr);
    TransformatParam param = {0, sdp.c_str()};
    ASSERT_EQ(0, h->setParameter(&param));
    Bytes frame = ownFrame(OwnFields(), keyPayload());
    Bytes noMagic = frame;
    noMagic[0] = 'X';
    Bytes cut(frame.begin(), frame.begin() + 30);  // header fits, trailer does not
    Bytes shortHeader(frame.begin(), frame.begin() + 20);
    struct Case
    {
        const char* name;
        CMediaFrame frame;
        int index;
        const char* log;
    } cases[] = {
        {"no frame", CMediaFrame(), 0, "args invalid, frame or mediaIndex:0"},
        {"index 8", frameOf(frame, 'I'), 8, "args invalid, frame or mediaIndex:8"},
        {"index -1", frameOf(frame, 'I'), -1, "args invalid, frame or mediaIndex:-1"},
        {"no magic", frameOf(noMagic, 'I'), 0, "buf in not ovx stream"},
        {"no trailer", frameOf(cut, 'I'), 0, " head_len: 24 ,len: 30"},
        {"20 bytes", frameOf(shortHeader, 'I'), 0, " GetHeaderLength head_len = 0"},
    };
    for (Case& c : cases) {
        std::string log = LumaTest::captureStderr([&] { EXPECT_EQ(-1, h->putPacket(c.index, c.frame)) << c.name; });
        EXPECT_NE(std::string::npos, log.find(c.log)) << c.name << ": " << log;
    }
    // The header is still due.
    Output o = put(*h.p, frameOf(frame, 'I'));
    EXPECT_EQ(2u, o.frames.size());

    // A second input before the first was drained.
    ASSERT_EQ(1, h->putPacket(0, frameOf(frame, 'I')));
    std::string log = LumaTest::captureStderr([&] { EXPECT_EQ(-1, h->putPacket(0, frameOf(frame, 'I'))); });
    EXPECT_NE(std::string::npos, log.find("still has frame not transformat complete")) << log;
    CMediaFrame out;
    EXPECT_EQ(0, h->getPacket(0, out));
    EXPECT_EQ(-1, h->getPacket(0, out));
    EXPECT_EQ(-1, h->getPacket(8, out));

    // Other types pass without output.
    OwnFields assist;
    assist.type = 0xF1;
    o = put(*h.p, frameOf(ownFrame(assist, Bytes(10, 1)), 'W'));
    EXPECT_EQ(1, o.result);
    EXPECT_EQ(0u, o.frames.size());
}

TEST_F(OV2RtmpTest, StartTimeStampsTheTypeZeroMessages)
{
    struct Case
    {
        const char* direction;
        std::int64_t start;
        std::uint32_t want;
    } cases[] = {
        {nullptr, -1, 5000},
        {nullptr, 1700000000123ll, static_cast<std::uint32_t>(1700000000123ull)},
        {"sendonly", 1700000000123ll, 0},
        {"recvonly", 1700000000123ll, static_cast<std::uint32_t>(1700000000123ull)},
    };
    for (const Case& c : cases) {
        TransformatHolder t(TransformatFactory::create(packetOwnFrames, packetRtmp));
        std::string sdp = sdpText(c.direction);
        TransformatParam param = {0, sdp.c_str()};
        param.startTime = c.start;
        ASSERT_EQ(0, t->setParameter(&param));
        RtmpDechunker dd;
        for (const CMediaFrame& f : put(*t.p, own('I', keyPayload(), 5000)).frames)
            ASSERT_TRUE(dd.feed(bytesOf(f)));
        ASSERT_EQ(2u, dd.messages.size());
        EXPECT_EQ(c.want, dd.messages[0].timestamp) << c.start;
        EXPECT_EQ(c.want, dd.messages[1].timestamp) << c.start;
    }
}

TEST_F(OV2RtmpTest, SetParameterAndOptions)
{
    EXPECT_EQ(-1, h->setParameter(nullptr));
    TransformatParam bad = {0, nullptr};
    EXPECT_EQ(-1, h->setParameter(&bad));

    int size = 4096;
    EXPECT_EQ(-1, h->setOption(nullptr, &size, 4));
    EXPECT_EQ(-1, h->setOption("PKTSIZE", nullptr, 4));
    EXPECT_EQ(-1, h->setOption("PKTSIZE", &size, 2));
    EXPECT_EQ(0, h->setOption("other", &size, 1));
    ASSERT_EQ(0, h->setOption("PKTSIZE", &size, 4));
    int zero = 0;
    EXPECT_EQ(0, h->setOption("PKTSIZE", &zero, 4));  // ignored

    std::string sdp = sdpText(nullptr);
    TransformatParam param = {0, sdp.c_str()};
    ASSERT_EQ(0, h->setParameter(&param));
    Bytes big = fromHex("00 00 00 01 67 64 00 1F AC D9 40 50 05 BB 01 10 00 00 00 01 68 EB E3 CB 22 C0 "
                        "00 00 00 01 65");
    big.resize(big.size() + 3000, 0x11);
    Output o = put(*h.p, own('I', big, 0));
    ASSERT_EQ(2u, o.frames.size());
    d.setChunkSize(4096);
    std::vector<RtmpMessage> m = messages(o.frames);
    ASSERT_EQ(2u, m.size());
    EXPECT_EQ(1, d.chunks - 1);  // the data message in one chunk
}

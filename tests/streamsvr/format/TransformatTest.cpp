/*
 * Exercises the transformats, which turn packets of one kind into another by running a stream
 * parser for each track. setParameter reads an SDP text and creates the parsers, putPacket feeds a
 * track, and getPacket fetches results. Track state such as SSRC, sequence number and sent counts
 * is read through getTrackInfo and given back to a parser by restorePackState. The tests also
 * cover the component that creates transformats, and a media adapter placed in the path of the
 * frames.
 */
#include <gtest/gtest.h>

#include "support/ObjDriver.h"
#include "component/ComponentHelper.h"
#include "infra/LastError.h"
#include "streamsvr/format/StreamEnc.h"
#include "streamsvr/format/StreamParseCreater.h"
#include "streamsvr/format/TransformatOV.h"
#include "streamsvr/format/TransformatRtpRaw.h"

using namespace Orvane;
using namespace Orvane::StreamSvr;
using namespace FormatTest;

namespace {

// The control attribute gives this media track 3, although it is the first in the text.
const char kVideoSendOnly[] = "v=0\r\nm=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\na=sendonly\r\n"
                              "a=control:trackID=3\r\n";
// Without control attributes the tracks follow the order of the media: video is 0, audio is 1.
const char kVideoAudio[] = "v=0\r\nm=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\na=sendonly\r\n"
                           "m=audio 0 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\na=sendonly\r\n";

// A media adapter that keeps every other frame and hands the rest on.
class HoldingAdapter : public IMediaAdapter
{
public:
    // Returns 0 for a frame held back and 1 when outputFrame has one to give. Odd calls hold, so
    // frames 1, 3 and 5 are dropped and 2, 4 and 6 are stored in last.
    int inputFrame(int, const CMediaFrame& f) override
    {
        ++seen;
        if (seen % 2 == 1)
            return 0;
        last = f;
        return 1;
    }
    int outputFrame(int, CMediaFrame& out) override
    {
        // Gives the stored frame without clearing it, so a caller that ignored a 0 from inputFrame
        // would get an older frame again.
        out = last;
        return 0;
    }
    // Does not delete the object, which the test goes on reading through its own pointer.
    void release() override {}
    int seen = 0;
    CMediaFrame last;
};

} // namespace

TEST(StreamParseCreaterTest, ComponentMakesTheTransformatOfEachSource)
{
    std::string log = LumaTest::captureStderr([] {
        // Run twice on purpose: each call has to log its name once, and the component must still
        // be found afterwards.
        initStreamSvrParseCreaterComponent();
        initStreamSvrParseCreaterComponent();
    });
    std::size_t lines = 0;
    // Moves one character past each match, so the search goes on and does not find the same one
    // again.
    for (std::size_t pos = 0; (pos = log.find("initStreamSvrParseCreaterComponent", pos)) != std::string::npos; ++pos)
        ++lines;
    EXPECT_EQ(2u, lines);
    EXPECT_NE(std::string::npos, log.find("[][transformatbase:")) << log;
    Component::TComPtr<IStreamParseCreater> c =
        Component::getComponentInstance<IStreamParseCreater>("IStreamSvrStreamParseCreater", "Local");
    ASSERT_TRUE(c);
    EXPECT_STREQ("IStreamSvrStreamParseCreater", c->getVersion().name);
    // Each class logs under its own source name, whatever its file is called.
    log = LumaTest::captureStderr([&] { TransformatHolder gone(c->createTransformat(0, 2)); });
    EXPECT_NE(std::string::npos, log.find("[][transformatov:")) << log;
    TransformatHolder ov(c->createTransformat(0, 2));
    EXPECT_NE(nullptr, dynamic_cast<CTransformatOV*>(ov.p));
    TransformatHolder il;
    log = LumaTest::captureStderr([&] { il.p = c->createTransformat(1, 2); });
    EXPECT_NE(std::string::npos, log.find("[][transformatovinterleave:")) << log;
    EXPECT_NE(nullptr, dynamic_cast<CTransformatOVInterleave*>(il.p));
    TransformatHolder rtp;
    log = LumaTest::captureStderr([&] { rtp.p = c->createTransformat(5, 0); });
    EXPECT_NE(std::string::npos, log.find("[][transformatrtpraw:")) << log;
    ASSERT_NE(nullptr, dynamic_cast<CTransformatRtpRaw*>(rtp.p));
    EXPECT_EQ(5, static_cast<CTransformat*>(rtp.p)->srcPacketType());
    log = LumaTest::captureStderr([&] { EXPECT_EQ(nullptr, c->createTransformat(3, 0)); });
    EXPECT_NE(std::string::npos, log.find("undefined src type: 3"));

    // Implements just destroy and getVersion, so createTransformat below is the one inherited from
    // the interface.
    class Bare : public IStreamParseCreater
    {
        void destroy() override { delete this; }
        Infra::CVersion getVersion() override { return Infra::CVersion(); }
    } bare;
    // Clears the error first, so the value checked below can only come from the call.
    Infra::setLastError(0);
    EXPECT_EQ(nullptr, bare.createTransformat(2, 0));
    EXPECT_EQ(Component::errorNotSupported, Infra::getLastError());
}

TEST(TransformatBase, OptionsTrackIdsAndIndexes)
{
    CTransformatRtpRaw t(packetOwnFrames, packetRtp);
    EXPECT_EQ(0, t.setTrackId(1, 6));
    // Channel 8 is answered with 0 as well but changes nothing: getTrackInfo still reports 6.
    EXPECT_EQ(0, t.setTrackId(1, 8));
    MediaTrackInfo info;
    ASSERT_EQ(0, t.getTrackInfo(1, info));
    EXPECT_EQ(6u, info.channel);
    EXPECT_EQ(1, info.trackId);
    EXPECT_LE(info.ssrc, 32767u);
    // There are eight tracks, 0 to 7, so index 8 is the first one refused.
    EXPECT_EQ(-1, t.setTrackId(8, 0));
    EXPECT_EQ(-1, t.getTrackInfo(8, info));
    EXPECT_EQ(-1, t.getTrackInfo(-1, info));

    std::int32_t zero = 0, size = 1200;
    // A packet size of 0 is logged and ignored while the call still returns 0; the unchanged 1460
    // is what shows that it had no effect.
    std::string log = LumaTest::captureStderr([&] { EXPECT_EQ(0, t.setOption("PKTSIZE", &zero, 4)); });
    EXPECT_NE(std::string::npos, log.find("unrecognized option, type=PKTSIZE"));
    EXPECT_EQ(1460u, t.maxPacketSize());
    EXPECT_EQ(0, t.setOption("PKTSIZE", &size, 4));
    EXPECT_EQ(1200u, t.maxPacketSize());
    std::uint32_t one = 1;
    // This option is one byte wide, and the same pointer with length 4 is refused.
    EXPECT_EQ(-1, t.setOption("SetRtpNonstandard", &one, 4));
    EXPECT_EQ(0, t.setOption("SetRtpNonstandard", &one, 1));
    EXPECT_EQ(-1, t.setOption(nullptr, &one, 1));
    EXPECT_EQ(-1, t.setOption("PKTSIZE", nullptr, 4));

    CMediaFrame f = frameOf(Bytes(20, 0));
    EXPECT_EQ(-1, t.putPacket(8, f));
    EXPECT_EQ(-1, t.putPacket(0, CMediaFrame()));
    EXPECT_EQ(0, t.putPacket(0, f));  // no parser on the track
    CMediaFrame out;
    EXPECT_EQ(-1, t.getPacket(8, out));
    // Without a parser putPacket quietly accepts a frame, but getPacket has nothing to fetch and
    // fails.
    EXPECT_EQ(-1, t.getPacket(0, out));
}

TEST(TransformatBase, EveryTwoHundredFiftySixthInputFailureIsLogged)
{
    CTransformatRtpRaw t(packetRawFrames, packetRtp);
    TransformatParam p = {1, "m=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\n"};
    ASSERT_EQ(0, t.setParameter(&p));
    // Marked STAP-Bs: no frame can be built of them (a packet that is no
    // RTP is refused alone, no failure).
    int seq = 0;
    // Each packet gets its own sequence number and time stamp, so each counts as a separate frame.
    // 0xE0 is the marker with payload type 96, and 0x1A is NAL type 26, a STAP-B.
    auto bad = [&seq] {
        ++seq;
        std::uint8_t hi = static_cast<std::uint8_t>(seq >> 8), lo = static_cast<std::uint8_t>(seq);
        return frameOf(Bytes{0x80, 0xE0, hi, lo, 0, 0, hi, lo, 0, 0, 0, 7, 0x1A, 0x11, 0x22});
    };
    std::string log = LumaTest::captureStderr([&] {
        // The first 255 failures are returned to the caller but not logged; the next one completes
        // 256 and writes the line. The logged 4 is the parser's code, while putPacket itself
        // returns -1.
        for (int i = 0; i < 255; ++i)
            EXPECT_EQ(-1, t.putPacket(0, bad()));
    });
    EXPECT_EQ(std::string::npos, log.find("MediaFrame Input fail"));
    log = LumaTest::captureStderr([&] { EXPECT_EQ(-1, t.putPacket(0, bad())); });
    EXPECT_NE(std::string::npos, log.find("MediaFrame Input fail, ret:4"));
    EXPECT_NE(std::string::npos, log.find("[][transformatbase:")) << log;
}

TEST(TransformatRtpRawTest, MediaSelectionByRoleAndRefusals)
{
    {
        CTransformatRtpRaw t(packetOwnFrames, packetRtp);
        TransformatParam p = {0, kVideoSendOnly};
        ASSERT_EQ(0, t.setParameter(&p));
        // The parser sits at the index taken from the control attribute, not at the position of
        // the media.
        EXPECT_NE(nullptr, t.parser(3));
        EXPECT_EQ(nullptr, t.parser(0));
        MediaTrackInfo info;
        ASSERT_EQ(0, t.getTrackInfo(3, info));
        // The start values derive from the track id: 3 & 0x7C3 is 3, as the low two bits are in
        // the mask, which gives 4663 for both fields.
        EXPECT_EQ(4660u + (3 & 0x7C3), info.ssrc);
        EXPECT_EQ(4660u + (3 & 0x7C3), info.lastSequence);
    }
    {
        CTransformatRtpRaw t(packetOwnFrames, packetRtp);
        TransformatParam p = {1, kVideoSendOnly};
        ASSERT_EQ(0, t.setParameter(&p));
        // With the other role the sendonly media is not selected. That is no error, so
        // setParameter returned 0 and no track has a parser.
        for (int i = 0; i < 8; ++i)
            EXPECT_EQ(nullptr, t.parser(i));
    }
    {
        CTransformatRtpRaw t(packetRtp, packetRtp);
        TransformatParam p = {1, kVideoSendOnly};
        std::string log = LumaTest::captureStderr([&] { EXPECT_EQ(-1, t.setParameter(&p)); });
        EXPECT_NE(std::string::npos, log.find("RtpRaw transformat do not support type: 2"));
        EXPECT_EQ(0, t.setParameter(&p));
    }
    {
        // Track id from a control without a number: out of range.
        CTransformatRtpRaw t(packetOwnFrames, packetRtp);
        TransformatParam p = {0, "m=video 0 RTP/AVP 96\r\na=sendonly\r\na=control:*\r\n"};
        std::string log = LumaTest::captureStderr([&] { EXPECT_EQ(-1, t.setParameter(&p)); });
        EXPECT_NE(std::string::npos, log.find("track id error! trackid=-1"));
    }
}

// More audio media than the parameter record describes: bounded, and every
// track still gets its decoder.
TEST(TransformatRtpRawTest, ManyAudioMediaStayInsideTheRecord)
{
    std::string sdp = "v=0\r\n";
    // Without control attributes the ids are 0 to 11, of which only 0 to 7 have a track; the ninth
    // media ends the call with -1.
    for (int i = 0; i < 12; ++i)
        sdp += "m=audio 0 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000/1\r\n";
    CTransformatRtpRaw t(packetOwnFrames, packetRtp);
    TransformatParam p = {1, sdp.c_str()};
    std::string log = LumaTest::captureStderr([&] { EXPECT_EQ(-1, t.setParameter(&p)); });
    EXPECT_NE(std::string::npos, log.find("track id error! trackid=8"));
    // The failure does not undo the earlier work: the eight tracks set up before it keep their
    // parsers.
    for (int i = 0; i < 8; ++i)
        EXPECT_NE(nullptr, t.parser(i)) << i;
}

TEST(TransformatBase, HeldBackAdapterFramesAreNotHandedOnTwice)
{
    CTransformatRtpRaw t(packetOwnFrames, packetRtp);
    TransformatParam p = {1, "m=audio 0 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000/1\r\n"};
    ASSERT_EQ(0, t.setParameter(&p));
    HoldingAdapter* adapter = new HoldingAdapter;
    ASSERT_EQ(0, t.setMediaAdapter(MediaAdapterPtr(adapter)));
    // Builds one packet with marker and payload type 0, PCMU. The 160 bytes are 20 ms at 8000 Hz,
    // so the time stamp moves on by 160 per packet.
    auto pcmu = [](std::uint16_t seq, std::uint32_t ts) {
        Bytes b = {0x80, 0x80, static_cast<std::uint8_t>(seq >> 8), static_cast<std::uint8_t>(seq),
                   static_cast<std::uint8_t>(ts >> 24), static_cast<std::uint8_t>(ts >> 16),
                   static_cast<std::uint8_t>(ts >> 8), static_cast<std::uint8_t>(ts), 0, 0, 0, 1};
        // Extends the 12-byte header with the payload and fills it in one step.
        b.resize(12 + 160, 0x55);
        return b;
    };
    int handed = 0;
    for (int i = 0; i < 6; ++i) {
        for (const CMediaFrame& f : putAndDrain(t, 0, frameOf(pcmu(static_cast<std::uint16_t>(i), i * 160u)))) {
            // The frame handed on shares its buffer with the one the adapter stored, so it came
            // from the adapter and not around it.
            EXPECT_EQ(f.getBuffer(), adapter->last.getBuffer());
            ++handed;
        }
    }
    // Without this check the next comparison would also hold if no frame had reached the adapter.
    EXPECT_GT(adapter->seen, 0);
    // Integer division matches the adapter's rule: six frames seen give three, and five would give
    // two.
    EXPECT_EQ(adapter->seen / 2, handed);
}

TEST(TransformatOVTest, TsMuxerOnTrackZeroAndPayloadTypes)
{
    {
        CTransformatOV t(packetTs);
        TransformatParam p = {1, kVideoAudio};
        ASSERT_EQ(0, t.setParameter(&p));
        // A TS stream carries video and audio together, so a single encoder on track 0 serves both
        // and track 1 stays empty.
        EXPECT_NE(nullptr, dynamic_cast<CStreamEnc*>(t.parser(0)));
        EXPECT_EQ(nullptr, t.parser(1));
        EXPECT_EQ(streamTs, t.parser(0)->dstType());
    }
    {
        CTransformatOV t(packetTsOverRtp);
        TransformatParam p = {1, kVideoAudio};
        ASSERT_EQ(0, t.setParameter(&p));
        RtpPackState s0, s1;
        ASSERT_NE(nullptr, t.parser(0));
        ASSERT_NE(nullptr, t.parser(1));
        t.parser(0)->GetParam(s0);
        t.parser(1)->GetParam(s1);
        // Payload type 33 is the static RTP number for MPEG-TS. It replaces the 96 and 0 of the
        // SDP, because each track sends TS packets whatever they carry.
        EXPECT_EQ(33, s0.payloadType);
        EXPECT_EQ(33, s1.payloadType);
    }
    {
        CTransformatOV t(packetRawFrames);
        TransformatParam p = {1, kVideoAudio};
        std::string log = LumaTest::captureStderr([&] { EXPECT_EQ(-1, t.setParameter(&p)); });
        EXPECT_NE(std::string::npos, log.find("OV transformat do not support type: 8"));
    }
}

TEST(TransformatOVTest, SixByteFramesAndSentCounts)
{
    CTransformatOVInterleave il(packetRtp);
    EXPECT_EQ(1, il.srcPacketType());
    TransformatParam p = {1, kVideoAudio};
    ASSERT_EQ(0, il.setParameter(&p));
    // Six bytes are accepted without an error but leave nothing to fetch.
    EXPECT_EQ(0, il.putPacket(0, frameOf(Bytes(6, 1))));
    CMediaFrame none;
    EXPECT_EQ(-1, il.getPacket(0, none));
    EXPECT_EQ(-1, il.putPacket(0, CMediaFrame()));

    CTransformatOV t(packetRtp);
    ASSERT_EQ(0, t.setParameter(&p));
    MediaTrackInfo before, after;
    ASSERT_EQ(0, t.getTrackInfo(1, before));
    // The counters go by the frame passed into getPacket, even though the call then returns -1.
    // 3000 bytes need three packets of at most 1460, as two hold only 2920.
    CMediaFrame out = frameOf(Bytes(3000, 0));
    EXPECT_EQ(-1, t.getPacket(1, out));
    ASSERT_EQ(0, t.getTrackInfo(1, after));
    EXPECT_EQ(3000u, after.octetsSent - before.octetsSent);
    EXPECT_EQ(3u, after.packetsSent - before.packetsSent);
    EXPECT_EQ(-1, t.getTrackInfo(9, after));
    EXPECT_EQ(-1, t.restorePackState(9));
    EXPECT_EQ(0, t.restorePackState(1));
}

// The sequence numbers and time stamps a track continues from survive a
// parser's restart through getTrackInfo and restorePackState.
TEST(TransformatOVTest, PackStateIsSavedAndRestored)
{
    CTransformatOV t(packetRtp);
    TransformatParam p = {1, kVideoAudio};
    ASSERT_EQ(0, t.setParameter(&p));
    Bytes pcm(160, 0x11);
    CMediaFrame f = frameOf(pcm, 'A', 0);
    std::vector<CMediaFrame> out = putAndDrain(t, 1, f);
    ASSERT_EQ(1u, out.size());
    MediaTrackInfo info;
    ASSERT_EQ(0, t.getTrackInfo(1, info));
    // Per-packet interleaved output: '$', channel, length, then the packet.
    Bytes first = bytesOf(out[0]);
    ASSERT_GE(first.size(), 16u);
    EXPECT_EQ('$', first[0]);
    // The RTP header starts behind the four-byte prefix and has its sequence number at offset 2,
    // hence bytes 6 and 7.
    std::uint16_t seq = static_cast<std::uint16_t>((first[6] << 8) | first[7]);
    // The saved number is the next one to use, not the last one sent. The cast keeps the
    // comparison right when 65535 is followed by 0.
    EXPECT_EQ(static_cast<std::uint16_t>(seq + 1), info.lastSequence);
    EXPECT_EQ(0, t.restorePackState(1));
    out = putAndDrain(t, 1, frameOf(pcm, 'A', 20));
    ASSERT_EQ(1u, out.size());
    Bytes second = bytesOf(out[0]);
    // After the restore the numbering goes on without a gap or a repeat.
    EXPECT_EQ(static_cast<std::uint16_t>(seq + 1), static_cast<std::uint16_t>((second[6] << 8) | second[7]));
}

// Transformats made in the same second draw their start values from one
// generator: their SSRCs and sequence starts differ.
TEST(TransformatBase, StartValuesDifferBetweenTransformats)
{
    CTransformatOV a(packetRtp), b(packetRtp);
    int sameSsrc = 0, sameSeq = 0;
    for (int i = 0; i < 8; ++i) {
        MediaTrackInfo x, y;
        ASSERT_EQ(0, a.getTrackInfo(i, x));
        ASSERT_EQ(0, b.getTrackInfo(i, y));
        EXPECT_LE(x.ssrc, 32767u);
        // The values are random and small, so single tracks may agree by chance; the test fails
        // only if all eight do.
        sameSsrc += x.ssrc == y.ssrc;
        sameSeq += x.lastSequence == y.lastSequence;
    }
    EXPECT_LT(sameSsrc, 8);
    EXPECT_LT(sameSeq, 8);
    RtpPackState s1, s2;
    // Default-made states draw random values too, and it is enough that one of the three differs.
    EXPECT_FALSE(s1.ssrc == s2.ssrc && s1.timestamp == s2.timestamp && s1.sequence == s2.sequence);
}

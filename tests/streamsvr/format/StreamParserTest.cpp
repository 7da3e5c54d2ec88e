/*
 * Feeds hand-built RTP, TS and elementary data to the parsers that CStreamParser::Create returns
 * and checks what comes back. Data goes in through Input, whose result steers the caller: 1000
 * means output is waiting, 0 means the data was taken but nothing is ready, and the small positive
 * codes are refusals. Output then hands over the result, in some tests until it returns an invalid
 * frame. Diagnostics are checked by capturing stderr around a call, so several tests depend on the
 * wording of the log as well as on results.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "support/ObjDriver.h"
#include "streamsvr/format/ByteOrder.h"
#include "streamsvr/format/OvFrameHeader.h"
#include "streamsvr/format/Rtp2Frame.h"
#include "streamsvr/format/StreamDecRtp.h"
#include "streamsvr/format/StreamDecTs.h"
#include "streamsvr/format/StreamEnc.h"

using namespace Orvane::StreamSvr;
using namespace FormatTest;

namespace {

// Builds a packet with the fixed 12-byte RTP header. 0x80 is version 2 without padding, extension
// or CSRC list. The marker shares its byte with the payload type, so pt has to stay below 128:
// marker and 96 give 0x80 | 0x60 = 0xE0. The SSRC is constant, which makes the packets one stream.
Bytes rtp(std::uint16_t seq, std::uint32_t ts, bool marker, const Bytes& payload, std::uint8_t pt = 96)
{
    Bytes b = {0x80, static_cast<std::uint8_t>((marker ? 0x80 : 0) | pt), 0, 0, 0, 0, 0, 0, 0x12, 0x34, 0x56, 0x78};
    putBe16(&b[2], seq);
    putBe32(&b[4], ts);
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}

// Frames packets as RTSP interleaves them on a connection: '$', channel 0, a 16-bit big-endian
// length, then the packet. The length does not count the four prefix bytes, and it can describe at
// most 65535 bytes.
Bytes interleaved(const std::vector<Bytes>& packets)
{
    Bytes out;
    for (const Bytes& p : packets) {
        out.push_back('$');
        out.push_back(0);
        out.push_back(static_cast<std::uint8_t>(p.size() >> 8));
        out.push_back(static_cast<std::uint8_t>(p.size()));
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

// FU-A pieces of one IDR slice: start, middle, end.
Bytes fuA(bool start, bool end, std::uint8_t fill)
{
    // 0x7C is the FU indicator, NRI 3 with type 28. The next byte joins the start bit, the end bit
    // and NAL type 5: a start piece has 0x85, a middle one 0x05, an end one 0x45, and a piece that
    // is both has 0xC5.
    Bytes b = {0x7C, static_cast<std::uint8_t>((start ? 0x80 : 0) | (end ? 0x40 : 0) | 5)};
    // A run of forty equal bytes lets a test find this piece in the output by searching.
    b.insert(b.end(), 40, fill);
    return b;
}

// Returns a decoder that is ready for Input; the caller deletes it. The result of Create is used
// at once, so dst has to be a type that can be made from RTP.
CStreamParser* makeDecoder(int dst, int enc = rtpEncH264, std::uint8_t pt = 96)
{
    CStreamParser* d = CStreamParser::Create(streamRtp, dst);
    RtpStreamParam p;
    // Clears the record, so fields not set below reach SetParam as zero and not as stack contents.
    std::memset(&p, 0, sizeof p);
    p.encodeType = enc;
    p.payloadType = pt;
    p.video.frameRate = 25;
    p.video.clockRate = 90000;
    // The second number is the sample rate code. It is not 0, because SetParam corrects and logs
    // that value, as OwnFramesCarryTheDecoderValues shows.
    p.audio.pairs[0] = {1, 2};
    p.channel = 3;
    d->SetParam(p);
    return d;
}

bool contains(const Bytes& hay, const Bytes& needle)
{
    return std::search(hay.begin(), hay.end(), needle.begin(), needle.end()) != hay.end();
}

} // namespace

TEST(StreamParserBase, FactoryRefusalsAndRegistry)
{
    // The count is shared by the whole process, so the checks below are relative to its value on
    // entry.
    std::size_t live = CStreamParser::liveCount();
    struct Case
    {
        int src, dst;
        const char* log;
    } cases[] = {
        {3, 5, "[][streamparser:"},
        {5, 5, "CStreamParser::Create src_type[5] unsupported!"},
        {1, 7, "CStreamDec::Create dst_type[Frame Auto] unsupported!"},
        {7, 5, "CStreamEnc::Create dst_type[Raw Frame] unsupported!"},
    };
    // A refused pair has to give null and also leave its own message; c.log is just a fragment of
    // the expected line.
    for (const Case& c : cases) {
        std::string log = LumaTest::captureStderr([&] { EXPECT_EQ(nullptr, CStreamParser::Create(c.src, c.dst)); });
        EXPECT_NE(std::string::npos, log.find(c.log)) << log;
    }
    // Calls the decoder and encoder factories directly, to see that they refuse a source type
    // themselves and name it in the log.
    std::string log = LumaTest::captureStderr([] { EXPECT_EQ(nullptr, CStreamDec::Create(3, 5)); });
    EXPECT_NE(std::string::npos, log.find("src_type[PS]"));
    log = LumaTest::captureStderr([] { EXPECT_EQ(nullptr, CStreamDec::Create(0, 5)); });
    EXPECT_NE(std::string::npos, log.find("src_type[Unknown]"));
    log = LumaTest::captureStderr([] { EXPECT_EQ(nullptr, CStreamEnc::Create(1, 1)); });
    EXPECT_NE(std::string::npos, log.find("CStreamEnc::Create src_type[RTP] unsupported!"));

    CStreamParser* a = CStreamParser::Create(streamRtp, streamRawFrame);
    CStreamParser* b = CStreamParser::Create(streamTs, streamRtp);
    CStreamParser* c = CStreamParser::Create(streamFrameAuto, streamPs);
    ASSERT_TRUE(a && b && c);
    EXPECT_EQ(live + 3, CStreamParser::liveCount());
    EXPECT_TRUE(CStreamParser::isLive(b));
    ParserStatisInfo info;
    RtpPackState state;
    log = LumaTest::captureStderr([&] {
        // A parameter type that a parser does not handle is answered with 1 and a log line: a
        // decoder has no RtpPackState to give, and one reading RTP takes no TsMuxParam.
        EXPECT_EQ(1, b->GetParam(state));
        EXPECT_EQ(1, a->SetParam(TsMuxParam{0, 0, 7}));
    });
    EXPECT_NE(std::string::npos, log.find("GetParam Unsup!"));
    EXPECT_NE(std::string::npos, log.find("SetParam Unsup!"));
    EXPECT_EQ(0, c->GetStatis(info));
    delete b;
    // The object is already gone, so the answer has to come from the registry by address. It is
    // asked before another parser could be given the same address.
    EXPECT_FALSE(CStreamParser::isLive(b));
    delete c;
    delete a;
    EXPECT_EQ(live, CStreamParser::liveCount());
}

TEST(StreamDecRtpTest, InterleavedUnitsAndTheirBounds)
{
    CStreamParser* d = makeDecoder(streamRawFrame);
    // Two units in one buffer: both payloads reach the depacketiser in order.
    Bytes in = interleaved({rtp(1, 900, false, fuA(true, false, 0xAA)), rtp(2, 900, true, fuA(false, true, 0xBB))});
    // The second packet has the marker, which completes the frame, so a single Input call already
    // reports output.
    ASSERT_EQ(1000, d->Input(frameOf(in)));
    CMediaFrame f = d->Output();
    ASSERT_TRUE(f.valid());
    Bytes out = bytesOf(f);
    Bytes aa(40, 0xAA), bb(40, 0xBB);
    auto first = std::search(out.begin(), out.end(), aa.begin(), aa.end());
    auto second = std::search(out.begin(), out.end(), bb.begin(), bb.end());
    EXPECT_NE(out.end(), first);
    EXPECT_NE(out.end(), second);
    EXPECT_LT(first, second);
    EXPECT_EQ('I', f.getType());
    EXPECT_EQ(3u, f.getChannel());

    // Fewer than 5 bytes after '$': nothing handed over.
    EXPECT_EQ(0, d->Input(frameOf(Bytes{'$', 0, 0, 0})));
    // A unit claiming more than the buffer holds is refused alone: the frame
    // being gathered goes on.
    Bytes cut = interleaved({rtp(3, 1800, false, fuA(true, false, 0xCC))});
    // The packet is 12 + 42 = 54 bytes and its prefix says 54; cutting ten bytes leaves 44 behind
    // the prefix.
    Bytes over = interleaved({rtp(4, 1800, true, fuA(false, true, 0xCC))});
    over.resize(over.size() - 10);
    // Reuses sequence number 4 of the refused unit, so the run 3, 4 has no gap. The different
    // filler shows which of the two end pieces reached the frame.
    Bytes end = interleaved({rtp(4, 1800, true, fuA(false, true, 0xDD))});
    EXPECT_EQ(0, d->Input(frameOf(cut)));
    EXPECT_EQ(0, d->Input(frameOf(over)));
    ASSERT_EQ(1000, d->Input(frameOf(end)));
    out = bytesOf(d->Output());
    Bytes dd(40, 0xDD);
    EXPECT_NE(out.end(), std::search(out.begin(), out.end(), dd.begin(), dd.end()));
    delete d;
}

TEST(StreamDecRtpTest, LossesLeaveGapsAndPacketsComeOutInOrder)
{
    CStreamParser* d = makeDecoder(streamRawFrame);
    std::vector<std::uint32_t> seqs;
    // The packets carry 10, 11, 15 and 16, as 12 to 14 are skipped before the third frame.
    std::uint16_t s = 10;
    for (int frame = 0; frame < 4; ++frame) {
        if (frame == 2)
            s += 3;  // three packets lost
        // Start bit, end bit and marker together make each packet a complete frame.
        int r = d->Input(frameOf(rtp(s++, 3600u * frame, true, fuA(true, true, 0x11))));
        if (r == 1000)
            seqs.push_back(d->Output().getSequence());
    }
    ASSERT_EQ(4u, seqs.size());
    EXPECT_EQ(1u, seqs[1] - seqs[0]);
    // The loss shows as one missing frame number, whatever the number of lost packets: RTP goes
    // from 11 to 15, the frame sequence grows by 2.
    EXPECT_EQ(2u, seqs[2] - seqs[1]);
    EXPECT_EQ(1u, seqs[3] - seqs[2]);
    delete d;

    CStreamParser* p = makeDecoder(streamRtp);
    // With RTP as destination the packets are held back until the marker arrives, then come out
    // one per Output call.
    EXPECT_EQ(0, p->Input(frameOf(rtp(1, 0, false, fuA(true, false, 1)))));
    EXPECT_EQ(0, p->Input(frameOf(rtp(2, 0, false, fuA(false, false, 2)))));
    EXPECT_EQ(1000, p->Input(frameOf(rtp(3, 0, true, fuA(false, true, 3)))));
    std::vector<CMediaFrame> out;
    for (CMediaFrame f = p->Output(); f.valid(); f = p->Output())
        out.push_back(f);
    ASSERT_EQ(3u, out.size());
    for (std::size_t i = 0; i < out.size(); ++i) {
        EXPECT_EQ(out[0].getSequence() + i, out[i].getSequence());
        // Bytes 2 and 3 of the packet are its RTP sequence number, which here is still the one
        // sent: 1, 2, 3.
        EXPECT_EQ(i + 1, getBe16(out[i].getBuffer() + 2));
    }
    delete p;
}

TEST(StreamDecRtpTest, OverflowStartsAFreshAssembly)
{
    CStreamParser* d = makeDecoder(streamRawFrame);
    ASSERT_EQ(0, d->Input(frameOf(rtp(0, 0, false, fuA(true, false, 1)))));
    // Together with the start piece this makes 2048 packets without a marker, the most that one
    // assembly takes.
    for (int i = 1; i < 2048; ++i)
        ASSERT_EQ(0, d->Input(frameOf(rtp(static_cast<std::uint16_t>(i), 0, false, fuA(false, false, 2))))) << i;
    int r = -1;
    // The 2049th packet drops what was gathered and is itself kept as the first of the new
    // assembly, which is why it is a start piece.
    std::string log = LumaTest::captureStderr([&] { r = d->Input(frameOf(rtp(2048, 0, false, fuA(true, false, 3)))); });
    EXPECT_NE(std::string::npos, log.find("frame packet count exceed 2048! clean to go ahead."));
    EXPECT_EQ(0, r);
    EXPECT_EQ(1000, d->Input(frameOf(rtp(2049, 0, true, fuA(false, true, 4)))));
    Bytes out = bytesOf(d->Output());
    // Filler 3 came with the overflowing packet and has to be there; filler 2 belongs to the
    // dropped packets and must not be.
    EXPECT_TRUE(contains(out, Bytes(40, 3)));
    EXPECT_FALSE(contains(out, Bytes(40, 2)));
    delete d;
}

TEST(StreamDecRtpTest, OwnFramesCarryTheDecoderValues)
{
    CStreamDecRtp d(streamRtp, streamPrivateFrame);
    RtpStreamParam p;
    std::memset(&p, 0, sizeof p);
    p.encodeType = rtpEncH264;
    p.payloadType = 96;
    p.ownEncodeType = 2;
    p.video.frameRate = 25;
    p.video.clockRate = 90000;
    p.audio.pairs[0] = {1, 0};  // code 0: corrected to 2
    p.channel = 5;
    // SetParam takes the record by reference and writes its corrections back, so the caller sees
    // the values in use. A correction is no failure: the result stays 0.
    std::string log = LumaTest::captureStderr([&] { EXPECT_EQ(0, d.SetParam(p)); });
    EXPECT_NE(std::string::npos, log.find("sample rate(0) invalid max is 14"));
    EXPECT_EQ(2, p.audio.pairs[0].sampleRateCode);
    p.audio.audio_channel = 200;  // outside the pair array
    EXPECT_EQ(0, d.SetParam(p));
    EXPECT_EQ(0, p.audio.audio_channel);

    ASSERT_EQ(1000, d.Input(frameOf(rtp(1, 0, true, fuA(true, true, 0x42)))));
    CMediaFrame f;
    // No frame rate has been measured at the first frame; the decoder logs the 0 and still
    // delivers the frame.
    log = LumaTest::captureStderr([&] { f = d.Output(); });
    EXPECT_NE(std::string::npos, log.find("m_statis.m_frame_rate:0.000000 invalid"));
    OwnFrame o = readOwnFrame(bytesOf(f));
    ASSERT_TRUE(o.ok) << o.error;
    EXPECT_EQ(0xFD, o.type);
    EXPECT_EQ(5, o.channel);
    EXPECT_TRUE(contains(o.payload, Bytes(40, 0x42)));
    // No NTP time from the extension: the date is now.
    std::uint32_t dt = le32(bytesOf(f).data() + 16);
    EXPECT_GE(2000 + (dt >> 26), 2025u);

    // The 0xABAC extension's NTP seconds give the date; one before 1970 is
    // not a wall time and the date is now.
    auto withNtp = [](std::uint16_t seq, std::uint32_t ts, std::uint32_t seconds) {
        // Starts with an empty payload, because the extension has to stand between the fixed
        // header and the payload.
        Bytes b = rtp(seq, ts, true, Bytes());
        // Sets the extension bit, turning 0x80 into 0x90.
        b[0] |= 0x10;
        // The length field counts 32-bit words after the four-byte extension header: 2 stands for
        // eight bytes, and the seconds fill the first four.
        Bytes ext = {0xAB, 0xAC, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0};
        putBe32(&ext[4], seconds);
        b.insert(b.end(), ext.begin(), ext.end());
        Bytes fu = fuA(true, true, 0x42);
        b.insert(b.end(), fu.begin(), fu.end());
        return b;
    };
    // NTP counts from 1900, and 2208988800 seconds lead from there to 1970. Adding 1700000000
    // gives a moment in November 2023. The value 1000 is still in 1900, so the current year is
    // expected, up to the last one the field can hold.
    struct Case
    {
        std::uint32_t seconds;
        std::uint32_t minYear, maxYear;
    } cases[] = {{static_cast<std::uint32_t>(2208988800u + 1700000000u), 2023, 2023}, {1000, 2025, 2063}};
    std::uint16_t seq = 2;
    for (const Case& c : cases) {
        ASSERT_EQ(1000, d.Input(frameOf(withNtp(seq, seq * 3600u, c.seconds))));
        ++seq;
        Bytes own = bytesOf(d.Output());
        ASSERT_TRUE(readOwnFrame(own).ok);
        std::uint32_t year = 2000 + (le32(own.data() + 16) >> 26);
        EXPECT_GE(year, c.minYear) << c.seconds;
        EXPECT_LE(year, c.maxYear) << c.seconds;
    }
}

TEST(StreamDecTsTest, RefusalsAndNotTakenFrames)
{
    CStreamParser* d = CStreamParser::Create(streamTs, streamRawFrame);
    // A TS packet has 188 bytes; 100 are refused with 4 even though they begin with the sync byte
    // 0x47.
    std::string log = LumaTest::captureStderr([&] { EXPECT_EQ(4, d->Input(frameOf(Bytes(100, 0x47)))); });
    EXPECT_NE(std::string::npos, log.find("ts packet too short"));
    log = LumaTest::captureStderr([&] { EXPECT_FALSE(d->Output().valid()); });
    EXPECT_NE(std::string::npos, log.find("frame not complete."));
    Bytes ts = readFile(fixturePath("h264_aac.ts"));
    std::size_t off = 0;
    int r = 0;
    // Feeds one TS packet per call and stops at the first complete frame. The step still runs
    // after that call, so off then points at the packet following it.
    for (; off + 188 <= ts.size() && r != 1000; off += 188)
        r = d->Input(frameOf(Bytes(ts.begin() + static_cast<long>(off), ts.begin() + static_cast<long>(off + 188))));
    ASSERT_EQ(1000, r);
    log = LumaTest::captureStderr([&] {
        // While a finished frame waits for Output, further input is refused with 5, and the
        // waiting frame survives the refusal.
        EXPECT_EQ(5, d->Input(frameOf(Bytes(ts.begin() + static_cast<long>(off), ts.begin() + static_cast<long>(off + 188)))));
    });
    EXPECT_NE(std::string::npos, log.find("invaild"));
    EXPECT_TRUE(d->Output().valid());
    delete d;
}

TEST(StreamEncTest, InputRefusals)
{
    CStreamParser* e = CStreamParser::Create(streamFrameAuto, streamRtp);
    // A frame without memory and one without bytes get the same code, 3; contents that do not hold
    // together get 4.
    EXPECT_EQ(3, e->Input(CMediaFrame()));
    EXPECT_EQ(3, e->Input(frameOf(Bytes())));
    // "OVAV" whose header and trailer do not fit its length.
    Bytes bad = {'O', 'V', 'A', 'V', 0xFD, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 40, 0, 1, 2, 3};
    EXPECT_EQ(4, e->Input(frameOf(bad, 'I')));
    EXPECT_FALSE(e->Output().valid());
    delete e;
}

TEST(StreamEncTest, WholeOwnFramesAndTimestamps)
{
    CStreamParser* e = CStreamParser::Create(streamFrameAuto, streamRtp);
    RtpPackState s;
    s.encodeType = rtpEncH264;
    s.payloadType = 96;
    s.timestamp = 1000;
    s.clockRate = 90000;
    s.flags = RtpPackState::flagWholeOwnFrames;
    ASSERT_EQ(0, e->SetParam(s));
    OvFrameHeader h;
    h.setFrameType('P');
    h.setEncodeType(2);
    std::uint32_t hl = 0;
    // Computes the full length for a payload of 100 bytes, header and trailer included; the buffer
    // must have that size before write fills in both ends.
    std::uint32_t total = h.computeLength(100, &hl);
    Bytes own(total, 0x33);
    h.write(own.data(), total);
    ASSERT_EQ(1000, e->Input(frameOf(own, 'P', 0)));
    Bytes pkt = bytesOf(e->Output());
    // The first packet has to hold at least the 12-byte RTP header and the whole frame, so the
    // frame was not split.
    ASSERT_GT(pkt.size(), 12u + total - 1);
    EXPECT_TRUE(contains(pkt, Bytes(own.begin(), own.begin() + 24)));  // the header goes out too
    EXPECT_TRUE(contains(pkt, Bytes(own.end() - 8, own.end())));       // and the trailer
    // Takes what is left of the first frame, so the second Input starts with nothing pending.
    while (e->Output().valid()) {
    }
    ASSERT_EQ(1000, e->Input(frameOf(own, 'P', 40)));
    RtpPackState now;
    ASSERT_EQ(0, e->GetParam(now));
    // The frame times are milliseconds and 90000 Hz is 90 ticks for each: from 0 to 40 the time
    // stamp grows by 3600, from 1000 to 4600.
    EXPECT_EQ(1000u + 40 * 90, now.timestamp);

    // The header extension is copied 16 bytes at a time: a shorter one is refused.
    RtpPackState ext;
    ext.flags = RtpPackState::flagExtension;
    // Well formed by its own length field, with a four-byte header and one word, yet below the 16
    // bytes needed.
    const std::uint8_t eight[8] = {0xAB, 0xAC, 0, 1, 1, 2, 3, 4};
    ext.setExtension(eight, 8);
    // Only the extension is dropped: SetParam still returns 0, and extLength 0 shows that nothing
    // of it was stored.
    std::string log = LumaTest::captureStderr([&] { EXPECT_EQ(0, e->SetParam(ext)); });
    EXPECT_NE(std::string::npos, log.find("rtp extension too short, len:8"));
    RtpPackState kept;
    ASSERT_EQ(0, e->GetParam(kept));
    EXPECT_EQ(0, kept.extLength);
    delete e;
}

TEST(StreamEncTest, TsUnitsAndTheSixteenBitPrefix)
{
    CStreamParser* e = CStreamParser::Create(streamFrameAuto, streamTs);
    // The last number is the count of TS packets in one output unit: 7 * 188 = 1316 bytes.
    ASSERT_EQ(0, e->SetParam(TsMuxParam{rtpEncH264, 0xFFFFFFFFu, 7}));
    Bytes es = {0, 0, 0, 1, 0x65};
    es.resize(20000, 0x5A);
    ASSERT_EQ(1000, e->Input(frameOf(es, 'I', 0)));
    std::vector<std::size_t> sizes;
    for (CMediaFrame f = e->Output(); f.valid(); f = e->Output())
        sizes.push_back(f.size());
    ASSERT_GT(sizes.size(), 2u);
    // Leaves out the last unit, which may be shorter but still has to be a whole number of TS
    // packets.
    for (std::size_t i = 0; i + 1 < sizes.size(); ++i)
        EXPECT_EQ(1316u, sizes[i]);
    EXPECT_LE(sizes.back(), 1316u);
    EXPECT_EQ(0u, sizes.back() % 188);
    delete e;

    // A unit above 65535 bytes cannot be described by the prefix.
    CStreamParser* big = CStreamParser::Create(streamFrameAuto, streamTs);
    // 400 * 188 = 75200 bytes, more than a 16-bit length can express.
    ASSERT_EQ(0, big->SetParam(TsMuxParam{rtpEncH264, 0xFFFFFFFFu, 400}));
    InterleaveParam il;
    il.enable = 1;
    ASSERT_EQ(0, big->SetParam(il));
    // Enough data to fill one such unit; the Annex B start of the buffer stays in place.
    es.resize(100000, 0x5A);
    ASSERT_EQ(1000, big->Input(frameOf(es, 'I', 0)));
    // Input has accepted the frame, so the refusal appears only here, where the prefix would be
    // written.
    std::string log = LumaTest::captureStderr([&] { EXPECT_FALSE(big->Output().valid()); });
    EXPECT_NE(std::string::npos, log.find("too long for the prefix"));
    delete big;
}

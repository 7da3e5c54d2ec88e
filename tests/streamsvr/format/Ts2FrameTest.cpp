/*
 * Each case runs a fresh CTs2Frame on 188-byte packets built by TsWriter: the PAT and PMT go in
 * first, then PES packets, and the collected frame is read back and compared byte for byte. The
 * result of PutPacket steers the sequence. With 0 the packet is dealt with and no frame is ready.
 * With 2 a frame is ready but the packet that ended it was not consumed, so the frame has to be
 * taken and the same packet given again. With 1 the last flag closed the frame with the packet in
 * it, and a negative result is a refusal or a full collector.
 */
#include <gtest/gtest.h>

#include "support/TsDriver.h"
#include "support/TsWriter.h"
#include "streamsvr/format/Ts2Frame.h"

using namespace Orvane::StreamSvr;
using namespace FormatTest;

namespace {

const int kPmt = 0x100, kVideo = 0x101, kAudio = 0x102;

// Only the result of the final packet comes back, and a 2 on the way is neither noticed nor
// answered by giving the packet again. It therefore suits runs in which no frame is expected to
// close.
int feed(CTs2Frame& ts, const std::vector<Bytes>& packets, int last = 0)
{
    int r = 0;
    for (const Bytes& p : packets)
        r = ts.PutPacket(p.data(), 188, last);
    return r;
}

// Copies the frame out first and then calls Reset, which frees the collector for the packet that
// returned 2. Frame type, time and stream index stay readable after the Reset, and the tests read
// them then.
Bytes take(CTs2Frame& ts, std::uint8_t* loss = nullptr)
{
    Bytes f(static_cast<std::size_t>(ts.GetFrameLength()));
    ts.GetFrame(f.data(), static_cast<int>(f.size()), loss);
    ts.Reset();
    return f;
}

Bytes adts(int samplingIndex, std::size_t size)
{
    // A 7-byte ADTS header without CRC. The sampling index sits in bits 2 to 5 of the third byte,
    // so index 4 gives 0x40 | 0x10 = 0x50. The header's length field is zero whatever the size, so
    // frame ends in these tests come from PES starts. A size below 7 would cut the header.
    Bytes a = {0xFF, 0xF1, static_cast<std::uint8_t>(0x40 | (samplingIndex << 2)), 0x80, 0, 0x1F, 0xFC};
    a.resize(size, 0x21);
    return a;
}

} // namespace

TEST(Ts2Frame, NothingBeforePmtOrVideoStart)
{
    TsWriter w;
    CTs2Frame ts;
    Bytes v = h264Frame(5, 300, 0xAA);
    EXPECT_EQ(0, feed(ts, w.pes(kVideo, 0xE0, v)));  // no PAT/PMT yet: unknown PID
    feed(ts, {w.pat(kPmt), w.pmt(kPmt, {{0x0F, kAudio}})});
    // Audio-only program: nothing is ever collected.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(0, feed(ts, w.pes(kAudio, 0xC0, adts(4, 100))));
    EXPECT_EQ(0, ts.GetFrameLength());
}

TEST(Ts2Frame, VideoFramesCloseAtTheNextStart)
{
    TsWriter w;
    CTs2Frame ts;
    feed(ts, {w.pat(kPmt), w.pmt(kPmt, {{0x1B, kVideo}})});
    Bytes f1 = h264Frame(5, 500, 0x11), f2 = h264Frame(1, 400, 0x22);
    EXPECT_EQ(0, feed(ts, w.pes(kVideo, 0xE0, f1, 5, 900000)));
    std::vector<Bytes> second = w.pes(kVideo, 0xE0, f2);
    // The first packet of the second picture only reports the end of the first one. None of its
    // bytes may show up in f1.
    EXPECT_EQ(2, ts.PutPacket(second[0].data(), 188, 0));
    EXPECT_EQ(f1, take(ts));
    EXPECT_EQ('I', ts.GetFrameType());
    EXPECT_EQ(10000u, ts.GetTime());  // PCR base 900000 / 90
    EXPECT_EQ(0, ts.PutPacket(second[0].data(), 188, 0));  // given again: taken
    // Stops one short of the end, because the final packet has to carry the last flag.
    for (std::size_t i = 1; i + 1 < second.size(); ++i)
        EXPECT_EQ(0, ts.PutPacket(second[i].data(), 188, 0));
    EXPECT_EQ(1, ts.PutPacket(second.back().data(), 188, 1));  // the caller's last flag closes it
    EXPECT_EQ(f2, take(ts));
    EXPECT_EQ('P', ts.GetFrameType());
}

// A picture whose slice lies behind a long SEI (an encoder's settings text)
// has no slice in its first TS packet: the unit that opens it still makes it
// a frame of its own, the first one of a stream included.
TEST(Ts2Frame, PictureWithItsSliceBeyondTheFirstPacketStartsAFrame)
{
    struct Case
    {
        const char* name;
        Bytes lead;  // units in front of the slice
    };
    // Start code, a NAL header with the given type (5 gives 0x65), then filler that cannot form
    // another start code.
    auto unit = [](std::uint8_t type, std::size_t size) {
        Bytes u = {0, 0, 0, 1, static_cast<std::uint8_t>(0x60 | type)};
        u.resize(size, 0x5A);
        return u;
    };
    Bytes aud = {0, 0, 0, 1, 0x09, 0xF0};
    Bytes spsPps = unit(7, 20);
    Bytes pps = unit(8, 8);
    spsPps.insert(spsPps.end(), pps.begin(), pps.end());
    const Case cases[] = {
        {"delimiter", aud},
        {"sei", unit(6, 400)},
        {"sps", spsPps},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TsWriter w;
        CTs2Frame ts;
        feed(ts, {w.pat(kPmt), w.pmt(kPmt, {{0x1B, kVideo}})});
        // With 184 payload bytes per packet, 600 bytes of SEI push the slice to the fourth packet
        // at the earliest, so the first packet has to be judged by its leading unit alone.
        Bytes sei = unit(6, 600);
        Bytes idr = c.lead;
        idr.insert(idr.end(), sei.begin(), sei.end());
        Bytes slice = unit(5, 900);
        idr.insert(idr.end(), slice.begin(), slice.end());
        Bytes p1 = h264Frame(1, 300, 0x22);
        EXPECT_EQ(0, feed(ts, w.pes(kVideo, 0xE0, idr)));
        std::vector<Bytes> next = w.pes(kVideo, 0xE0, p1);
        ASSERT_EQ(2, ts.PutPacket(next[0].data(), 188, 0));
        EXPECT_EQ(idr, take(ts));
        EXPECT_EQ('I', ts.GetFrameType());
        // Given from the start again, since next[0] was answered with 2 and not consumed.
        EXPECT_EQ(0, feed(ts, next));
        // A later picture of the same kind closes the one before it instead of
        // being glued onto it.
        std::vector<Bytes> again = w.pes(kVideo, 0xE0, idr);
        ASSERT_EQ(2, ts.PutPacket(again[0].data(), 188, 0));
        EXPECT_EQ(p1, take(ts));
    }
}

TEST(Ts2Frame, PmtEntriesStopBeforeTheCrc)
{
    TsWriter w;
    CTs2Frame ts;
    feed(ts, {w.pat(kPmt), w.pmt(kPmt, {{0x1B, kVideo}})});
    // 0x123 sits in the CRC bytes: never a stream.
    Bytes p = w.packet(0x123, true, {0, 0, 1, 0xE0, 0, 0, 0x80, 0, 0, 0, 0, 1, 0x65});
    EXPECT_EQ(0, ts.PutPacket(p.data(), 188, 0));
    EXPECT_EQ(0, ts.GetFrameLength());
}

TEST(Ts2Frame, LongPesHeaderIsSkippedAcrossPackets)
{
    // MPEG-2 video: every PES start is a frame start.
    TsWriter w;
    CTs2Frame ts;
    Bytes seq = {0, 0, 1, 0xB3, 0x16, 0x01, 0x20, 0x13, 0xFF, 0xFF, 0xE0, 0x18, 0, 0, 1, 0x00, 0x00, 0x0F};
    Bytes f1 = seq, f2 = {0, 0, 1, 0x00, 0x00, 0x17};
    f1.resize(300, 0x31);
    f2.resize(500, 0x32);
    Bytes stream = w.pat(kPmt);
    // Three pictures go in and two come out, because the third only closes the second. The 200
    // header bytes exceed one packet's 184-byte payload, so the skip has to carry over into the
    // next packet.
    std::vector<std::vector<Bytes>> parts = {{w.pmt(kPmt, {{0x02, kVideo}})}, w.pes(kVideo, 0xE0, f1),
                                             w.pes(kVideo, 0xE0, f2, 200),  // first packet all header
                                             w.pes(kVideo, 0xE0, f1)};
    for (auto& part : parts)
        for (auto& p : part)
            stream.insert(stream.end(), p.begin(), p.end());
    int failures = 0;
    std::vector<TsFrame> frames = demuxTs(ts, stream, &failures);
    EXPECT_EQ(0, failures);
    ASSERT_EQ(2u, frames.size());
    EXPECT_EQ(f1, frames[0].data);
    EXPECT_EQ('I', frames[0].type);
    EXPECT_EQ(f2, frames[1].data);
    EXPECT_EQ('P', frames[1].type);
    EXPECT_EQ(352, ts.GetWidth());
    EXPECT_EQ(288, ts.GetHeight());
}

TEST(Ts2Frame, ContinuityCounters)
{
    // Counters run modulo 16: 15 to 0 is no gap, while 15 to 1 misses 0. A repeated value is a
    // permitted duplicate packet and counts as no loss, also right before the wrap.
    struct Case
    {
        std::vector<int> ccs;
        int loss;
    } cases[] = {{{14, 15, 0}, 0}, {{15, 1}, 1}, {{3, 3, 4}, 0}, {{3, 5}, 1}, {{15, 15, 0}, 0}};
    for (const Case& c : cases) {
        TsWriter w;
        CTs2Frame ts;
        feed(ts, {w.pat(kPmt), w.pmt(kPmt, {{0x1B, kVideo}})});
        Bytes start = w.pes(kVideo, 0xE0, h264Frame(5, 100, 1))[0];
        // The counter is the low nibble of byte 3; the high nibble holds the scrambling and
        // adaptation bits and must survive.
        start[3] = static_cast<std::uint8_t>((start[3] & 0xF0) | c.ccs[0]);
        ts.PutPacket(start.data(), 188, 0);
        for (std::size_t i = 1; i < c.ccs.size(); ++i) {
            Bytes p = w.packet(kVideo, false, Bytes(184, 0x5A), -1, c.ccs[i]);
            ts.PutPacket(p.data(), 188, 0);
        }
        Bytes next = w.pes(kVideo, 0xE0, h264Frame(1, 100, 2), 5)[0];
        // Continues from the frame's last counter, 5 to 6 for example, so that the closing packet
        // adds no gap of its own.
        next[3] = static_cast<std::uint8_t>((next[3] & 0xF0) | ((c.ccs.back() + 1) & 15));
        ASSERT_EQ(2, ts.PutPacket(next.data(), 188, 0));
        // Neither expected value is 9, so a match proves that GetFrame wrote the flag.
        std::uint8_t loss = 9;
        take(ts, &loss);
        EXPECT_EQ(c.loss, loss) << c.ccs[0] << "," << c.ccs[1];
    }
}

TEST(Ts2Frame, AudioFirstPmtStillCutsVideo)
{
    TsWriter w;
    CTs2Frame ts;
    feed(ts, {w.pat(kPmt), w.pmt(kPmt, {{0x0F, kAudio}, {0x1B, kVideo}})});
    Bytes v1 = h264Frame(5, 400, 0x10), a1 = adts(4, 150);
    // Audio and video are collected side by side: v1 stays open while the audio frame is closed
    // and taken, and comes out whole afterwards. The stream index follows the PMT order, audio 0
    // and video 1.
    feed(ts, w.pes(kVideo, 0xE0, v1));
    feed(ts, w.pes(kAudio, 0xC0, a1));
    std::vector<Bytes> a2 = w.pes(kAudio, 0xC0, adts(4, 150));
    ASSERT_EQ(2, ts.PutPacket(a2[0].data(), 188, 0));
    EXPECT_EQ(0, ts.GetStreamIndex());
    EXPECT_EQ(a1, take(ts));
    EXPECT_EQ('A', ts.GetFrameType());
    EXPECT_EQ(8, ts.GetAacRateCode());  // sampling index 4 (44100 Hz)
    feed(ts, a2);
    std::vector<Bytes> v2 = w.pes(kVideo, 0xE0, h264Frame(1, 300, 0x20));
    ASSERT_EQ(2, ts.PutPacket(v2[0].data(), 188, 0));
    EXPECT_EQ(1, ts.GetStreamIndex());
    EXPECT_EQ(v1, take(ts));
    EXPECT_EQ('I', ts.GetFrameType());
}

TEST(Ts2Frame, FullCollectorMarksTheFrameLost)
{
    TsWriter w;
    CTs2Frame ts;
    feed(ts, {w.pat(kPmt), w.pmt(kPmt, {{0x1B, kVideo}})});
    feed(ts, w.pes(kVideo, 0xE0, h264Frame(5, 100, 1)));
    int failures = 0;
    // Enough full payloads to pass the buffer size whatever the division rounds off.
    for (int i = 0; i < CTs2Frame::frameBufferSize / 184 + 10; ++i) {
        Bytes p = w.packet(kVideo, false, Bytes(184, 0x77));
        failures += ts.PutPacket(p.data(), 188, 0) < 0;
    }
    EXPECT_GT(failures, 0);
    Bytes next = w.pes(kVideo, 0xE0, h264Frame(1, 100, 2))[0];
    // The overfull frame is still closed and handed over, with the loss flag set, instead of
    // vanishing.
    ASSERT_EQ(2, ts.PutPacket(next.data(), 188, 0));
    std::uint8_t loss = 0;
    take(ts, &loss);
    EXPECT_EQ(1, loss);
}

TEST(Ts2Frame, RefusesMalformedPackets)
{
    TsWriter w;
    CTs2Frame ts;
    Bytes pat = w.pat(kPmt);
    EXPECT_EQ(-1, ts.PutPacket(pat.data(), 187, 0));
    EXPECT_EQ(-1, ts.PutPacket(nullptr, 188, 0));
    Bytes bad = pat;
    bad[0] = 0x46;
    EXPECT_EQ(-1, ts.PutPacket(bad.data(), 188, 0));
    bad = pat;
    // 0x30 announces an adaptation field plus payload. The 4-byte header, the length byte and 184
    // bytes make 189, one more than the packet holds.
    bad[3] = 0x30;
    bad[4] = 184;  // adaptation field longer than the packet
    EXPECT_EQ(-1, ts.PutPacket(bad.data(), 188, 0));
    // The PMT has to make kVideo known first, since a packet of an unknown PID is answered with 0
    // and not refused.
    feed(ts, {w.pat(kPmt), w.pmt(kPmt, {{0x1B, kVideo}})});
    Bytes notPes = w.packet(kVideo, true, {1, 2, 3, 4});
    EXPECT_EQ(-1, ts.PutPacket(notPes.data(), 188, 0));
}

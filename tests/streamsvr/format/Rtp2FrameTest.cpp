/*
 * Feeds hand-built RTP packets to CRtp2Frame, and in places node lists straight to
 * orvane_stmp_RtpMakeH264, and checks the frames and result codes. PutPacket answers 0 while it
 * holds or skips a packet, 1 when the packet completes a frame, 2 when a new time stamp closes the
 * frame before it, 3 when there is no picture and -1 on refusal. After a frame is taken, Reset()
 * must come before the next packet, and after a 2 the same packet is put again. Held packets are
 * referenced, not copied, so their buffers must outlive the frame.
 */
#include <gtest/gtest.h>

#include <utility>

#include "support/BitWriter.h"
#include "support/RtpBuilder.h"
#include "support/RtpDriver.h"
#include "streamsvr/format/stmp/RtpDepack.h"

using namespace Orvane::StreamSvr;
using namespace FormatTest;

namespace {

// Four-byte start code that the depacketiser writes in front of each NAL unit, so it is counted in
// the expected frame lengths.
const Bytes kSc = {0, 0, 0, 1};

Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// 1920x1080 baseline SPS (the golden vector of the parser tests).
Bytes sps1080()
{
    // Width is (119 + 1) * 16 = 1920. Height is (67 + 1) * 16 = 1088, less a bottom crop of 4
    // units of 2 lines, which gives 1080.
    BitWriter w;
    w.bits(66, 8).bits(0, 8).bits(40, 8).ue(0).ue(0).ue(2).ue(1).bit(0).ue(119).ue(67).bit(1).bit(1).bit(1);
    w.ue(0).ue(0).ue(0).ue(4).bit(0).trailing();
    return cat({{0x67}, escape(w.data())});
}

const Bytes kPps = {0x68, 0xCE, 0x3C, 0x80};
// IDR slice: first_mb 0, slice_type 7 (I).
const Bytes kIdr = {0x65, 0x88, 0x84, 0x00, 0x33, 0x44, 0x55};
// Non-IDR slice: first_mb 0, slice_type 5 (P).
const Bytes kPSlice = {0x41, 0x9A, 0x22, 0x33};

// Keeps the notifications in arrival order. A loss pair holds the last sequence number before the
// gap and the first one after it, not a count.
class RecordingNotify : public IRtpNotify
{
public:
    void onSsrcChange(std::uint32_t o, std::uint32_t n) override { ssrc.push_back({o, n}); }
    void onPacketLoss(std::uint32_t l, std::uint32_t n) override { loss.push_back({l, n}); }
    void onReserved(std::uint32_t, std::uint32_t) override {}
    std::vector<std::pair<std::uint32_t, std::uint32_t>> ssrc, loss;
};

void h264(CRtp2Frame& r)
{
    r.setParam(rtpEncH264, 96, 0, 1, 90000);
}

} // namespace

TEST(Rtp2Frame, RefusesNullAndShortPackets)
{
    CRtp2Frame r;
    h264(r);
    Bytes p(12, 0x80);
    EXPECT_EQ(-1, r.PutPacket(nullptr, 100));
    EXPECT_EQ(-1, r.PutPacket(p.data(), 12));
    // The prefix is '$', a channel byte and a 16-bit length of 12. What remains is a bare RTP
    // header with no payload, refused like the packet above.
    Bytes dollar = cat({{'$', 0, 0, 12}, p});  // interleave prefix stripped, then 12 left
    EXPECT_EQ(-1, r.PutPacket(dollar.data(), static_cast<int>(dollar.size())));
    // A CSRC list, an extension or a padding count running past the packet:
    // refused like a short one, even with its marker (nothing held).
    Bytes csrc = rtpPacket(1, 0, true, {0x65, 1});
    // 0x8F is version 2 with a CSRC count of 15, which claims 60 bytes after the fixed header
    // where only 2 exist.
    csrc[0] = 0x8F;
    EXPECT_EQ(-1, r.PutPacket(csrc.data(), static_cast<int>(csrc.size())));
    EXPECT_EQ(0, r.GetFrameLength());
    // The extension header claims 0x0040 = 64 words, or 256 bytes, but a single byte follows it.
    Bytes ext = rtpPacket(2, 0, true, {0xAB, 0xAC, 0x00, 0x40, 0x65});
    ext[0] = 0x90;
    EXPECT_EQ(-1, r.PutPacket(ext.data(), static_cast<int>(ext.size())));
    EXPECT_EQ(0, r.GetFrameLength());
    // With the padding bit set, the last byte is the padding count: 9 is more than the 4 payload
    // bytes.
    Bytes pad = rtpPacket(2, 0, true, {0x65, 1, 2, 9});
    pad[0] = 0xA0;
    EXPECT_EQ(-1, r.PutPacket(pad.data(), static_cast<int>(pad.size())));
    EXPECT_EQ(0, r.GetFrameLength());
    // The next sound packet is a frame of its own payload alone.
    std::vector<TakenFrame> f = depacketise(r, {rtpPacket(3, 3600, true, kPSlice)});
    ASSERT_EQ(1u, f.size());
    EXPECT_EQ(cat({kSc, kPSlice}), f[0].data);
}

TEST(Rtp2Frame, FuaIdrWithStapParameterSets)
{
    CRtp2Frame r;
    h264(r);
    Bytes sps = sps1080();
    // 0x18 is NAL type 24, STAP-A. Each unit in it is preceded by its size as 16 bits, high byte
    // first.
    Bytes stap = {0x18};
    for (const Bytes* u : std::initializer_list<const Bytes*>{&sps, &kPps}) {
        stap.push_back(static_cast<std::uint8_t>(u->size() >> 8));
        stap.push_back(static_cast<std::uint8_t>(u->size()));
        stap.insert(stap.end(), u->begin(), u->end());
    }
    Bytes body(3000, 0x5C);
    // In the FU header 0x80 marks the start, 0x40 the end, and the low five bits give the type,
    // here 5. The NAL header is rebuilt from the upper bits of 0x7C and that type, 0x60 | 5 =
    // 0x65, which is why the expected frame has one 0x65 before the body and no FU bytes.
    Bytes fu1 = cat({{0x7C, 0x85}, {body.begin(), body.begin() + 1000}});
    Bytes fu2 = cat({{0x7C, 0x05}, {body.begin() + 1000, body.begin() + 2000}});
    Bytes fu3 = cat({{0x7C, 0x45}, {body.begin() + 2000, body.end()}});
    std::vector<Bytes> pk = {rtpPacket(10, 900, false, stap), rtpPacket(11, 900, false, fu1),
                             rtpPacket(12, 900, false, fu2), rtpPacket(13, 900, true, fu3)};
    std::vector<int> res;
    std::vector<TakenFrame> f = depacketise(r, pk, &res);
    // The four packets share a time stamp, so only the marker on the last one completes the frame.
    EXPECT_EQ((std::vector<int>{0, 0, 0, 1}), res);
    ASSERT_EQ(1u, f.size());
    EXPECT_EQ(cat({kSc, sps, kSc, kPps, kSc, {0x65}, body}), f[0].data);
    EXPECT_EQ('I', f[0].type);
    EXPECT_EQ(1920, f[0].width);
    EXPECT_EQ(1080, f[0].height);

    // A later IDR without parameter sets gets the stored ones in front.
    std::vector<Bytes> next = {rtpPacket(14, 4500, true, kIdr)};
    f = depacketise(r, next);
    ASSERT_EQ(1u, f.size());
    EXPECT_EQ(cat({kSc, sps, kSc, kPps, kSc, kIdr}), f[0].data);
    // A P frame does not.
    f = depacketise(r, {rtpPacket(15, 8100, true, kPSlice)});
    ASSERT_EQ(1u, f.size());
    EXPECT_EQ(cat({kSc, kPSlice}), f[0].data);
    EXPECT_EQ('P', f[0].type);
}

TEST(Rtp2Frame, TimestampChangeClosesTheFrame)
{
    CRtp2Frame r;
    h264(r);
    Bytes a = rtpPacket(1, 0, false, kPSlice), b = rtpPacket(2, 3600, false, kPSlice);
    EXPECT_EQ(0, r.PutPacket(a.data(), static_cast<int>(a.size())));
    // The 2 reports the frame of packet a; packet b is not taken in yet. It is therefore put again
    // after Reset(), and until then length and time still describe the old frame.
    EXPECT_EQ(2, r.PutPacket(b.data(), static_cast<int>(b.size())));
    EXPECT_EQ(static_cast<int>(4 + kPSlice.size()), r.GetFrameLength());
    EXPECT_EQ(0u, r.GetTime());
    r.Reset();
    EXPECT_EQ(0, r.PutPacket(b.data(), static_cast<int>(b.size())));
    // 3600 ticks at 90 kHz are 40 ms, counted from the first packet's time stamp.
    EXPECT_EQ(40u, r.GetTime());

    // SEI alone or parameter sets alone are kept and joined to what follows.
    CRtp2Frame s;
    h264(s);
    Bytes sei = rtpPacket(1, 0, false, nal(0x06, 5, 1)), pic = rtpPacket(2, 3600, true, kPSlice);
    EXPECT_EQ(0, s.PutPacket(sei.data(), static_cast<int>(sei.size())));
    EXPECT_EQ(1, s.PutPacket(pic.data(), static_cast<int>(pic.size())));
    // Two start codes (8), the 5-byte SEI and the slice. The changed time stamp did not close a
    // frame because no picture was held yet.
    EXPECT_EQ(static_cast<int>(8 + 5 + kPSlice.size()), s.GetFrameLength());
}

TEST(Rtp2Frame, NoPictureResults)
{
    struct Case
    {
        std::vector<Bytes> payloads;
        int result;
    } cases[] = {
        {{nal(0x06, 6, 1)}, 3},               // SEI only
        {{sps1080(), kPps}, 3},               // parameter sets only
        {{{0x1A, 0x11, 0x22}}, -1},           // STAP-B
        {{{0x1D, 0x85, 0x22}}, -1},           // FU-B
        {{{0x41}}, -1},                       // payload below 2 bytes
    };
    // The marker goes on the last payload only, so the result compared is that of the packet that
    // would end the frame.
    for (const Case& c : cases) {
        CRtp2Frame r;
        h264(r);
        int res = 0;
        std::vector<Bytes> pk;  // kept alive: the frame points into them
        for (std::size_t i = 0; i < c.payloads.size(); ++i)
            pk.push_back(rtpPacket(static_cast<std::uint16_t>(i + 1), 0, i + 1 == c.payloads.size(), c.payloads[i]));
        for (const Bytes& p : pk)
            res = r.PutPacket(p.data(), static_cast<int>(p.size()));
        EXPECT_EQ(c.result, res);
    }
    RtpFrameContext ctx{};
    StmpRtpNode node{};
    Bytes sei = nal(0x06, 4, 0);
    node.payload = sei.data();
    node.payloadLen = 4;
    // These codes are not those of PutPacket: a lone SEI gives 2 here, where PutPacket answers 3
    // in the table above.
    EXPECT_EQ(2, orvane_stmp_RtpMakeH264(&node, 1, &ctx, 0));
    // Two-byte slice: the slice type read stays inside the payload.
    Bytes tiny = {0x41, 0xFF};
    node.payload = tiny.data();
    node.payloadLen = 2;
    EXPECT_EQ(1, orvane_stmp_RtpMakeH264(&node, 1, &ctx, 0));
    orvane_stmp_RtpNodeFree(&node);
}

TEST(Rtp2Frame, SequenceBookkeeping)
{
    CRtp2Frame r;
    h264(r);
    RecordingNotify n;
    r.SetNotify(&n);
    // 65535 to 0 is an ordinary step of the 16-bit counter, not a gap. Six packets make four
    // frames: the duplicate adds none, and packets 1 and 4 share one frame, which is still
    // delivered because dropping on loss was not switched on.
    std::vector<Bytes> pk = {rtpPacket(65534, 0, true, kIdr),   rtpPacket(65535, 3600, true, kPSlice),
                             rtpPacket(0, 7200, true, kPSlice),  rtpPacket(0, 7200, true, kPSlice),  // duplicate
                             rtpPacket(1, 10800, false, kPSlice), rtpPacket(4, 10800, true, kPSlice)};  // 2, 3 lost
    std::vector<int> res;
    std::vector<TakenFrame> f = depacketise(r, pk, &res);
    EXPECT_EQ(0, res[3]);
    ASSERT_EQ(1u, n.ssrc.size());  // the first packet: a change from 0
    EXPECT_EQ(0u, n.ssrc[0].first);
    EXPECT_EQ(0x11223344u, n.ssrc[0].second);
    ASSERT_EQ(1u, n.loss.size());
    EXPECT_EQ(1u, n.loss[0].first);
    EXPECT_EQ(4u, n.loss[0].second);
    ASSERT_EQ(4u, f.size());
    std::uint32_t total = 0, recent = 0;
    r.GetLossCount(&total, &recent);
    EXPECT_EQ(2u, total);
    EXPECT_EQ(2u, recent);
    // Reading the counters clears the recent one, so a second call without new loss gives 0.
    r.GetLossCount(&total, &recent);
    EXPECT_EQ(0u, recent);
}

TEST(Rtp2Frame, DropOnLossDropsTheFrame)
{
    CRtp2Frame r;
    h264(r);
    r.setDropOnLoss(1);
    Bytes fuStart = cat({{0x7C, 0x85}, Bytes(100, 1)}), fuMid = cat({{0x7C, 0x05}, Bytes(100, 2)}),
          fuEnd = cat({{0x7C, 0x45}, Bytes(100, 3)});
    // Sequence 2 is missing inside the fragmented unit. The rest of that frame is swallowed, even
    // its marker packet, which answers 0 instead of 1. The next time stamp starts afresh, so the P
    // frame gets through.
    std::vector<Bytes> pk = {rtpPacket(1, 0, false, fuStart), rtpPacket(3, 0, false, fuMid),
                             rtpPacket(4, 0, true, fuEnd), rtpPacket(5, 3600, true, kPSlice)};
    std::vector<int> res;
    std::vector<TakenFrame> f = depacketise(r, pk, &res);
    EXPECT_EQ((std::vector<int>{0, 0, 0, 1}), res);
    ASSERT_EQ(1u, f.size());
    EXPECT_EQ('P', f[0].type);
}

TEST(Rtp2Frame, ReorderedPacketIsAGapNotACrash)
{
    std::vector<Bytes> packets = loadHexPackets("h264.rtp.hex");
    ASSERT_GT(packets.size(), 30u);
    // The swap makes the sequence run backwards once. The erase leaves a plain hole after index
    // 39, which the loop below looks for.
    std::swap(packets[20], packets[21]);
    packets.erase(packets.begin() + 40);
    CRtp2Frame r;
    r.setParam(rtpEncH264, packets[0][1] & 0x7F, 0, 1, 90000);
    RecordingNotify n;
    r.SetNotify(&n);
    std::vector<TakenFrame> f = depacketise(r, packets);
    EXPECT_GT(f.size(), 40u);
    ASSERT_GE(n.loss.size(), 2u);
    std::uint16_t s39 = static_cast<std::uint16_t>((packets[39][2] << 8) | packets[39][3]);
    bool reported = false;
    for (auto& l : n.loss)
        reported |= l.first == s39 && l.second == static_cast<std::uint16_t>(s39 + 2);
    EXPECT_TRUE(reported);
}

TEST(Rtp2Frame, FrameClockIn64Bits)
{
    // A 60 s jump at 90 kHz overflowed 32-bit d * 1000; 30 fps steps of 3000
    // ticks must not drift.
    CRtp2Frame r;
    h264(r);
    std::uint32_t ts = 0;
    std::uint16_t seq = 1;
    // Each packet carries the marker and is a frame of its own, so Reset() after it readies the
    // depacketiser for the next. The clock must run on across these resets.
    auto put = [&](std::uint32_t t) {
        Bytes p = rtpPacket(seq++, t, true, kPSlice);
        int x = r.PutPacket(p.data(), static_cast<int>(p.size()));
        if (x == 1)
            r.Reset();
    };
    put(ts);
    for (int i = 0; i < 300; ++i)
        put(ts += 3000);
    // 300 * 3000 / 90 = 10000 ms. One step is 33.33 ms, so cutting each to 33 would end at 9900.
    EXPECT_EQ(10000u, r.GetTime());
    // The jump is 5400000 ticks. Times 1000 that is 5.4e9, above the 32-bit limit of about 4.29e9.
    // It adds 60000 ms.
    put(ts += 90000u * 60);
    EXPECT_EQ(70000u, r.GetTime());
}

TEST(Rtp2Frame, AbacExtensionAndRefusedEncodeType)
{
    CRtp2Frame r;
    h264(r);
    // Extension with profile 0xABAC and one word of data, the NTP time. It is passed as the start
    // of the payload, and setting the X bit in the first byte (0x90) turns it into a header
    // extension.
    Bytes ext = {0xAB, 0xAC, 0x00, 0x01, 0x12, 0x34, 0x56, 0x78};
    Bytes p = rtpPacket(1, 0, true, cat({ext, kIdr}));
    p[0] = 0x90;
    EXPECT_EQ(1, r.PutPacket(p.data(), static_cast<int>(p.size())));
    EXPECT_EQ(0x12345678u, r.GetNtpTime());
    r.Reset();
    // A zero time in the extension does not replace the value already stored.
    Bytes zero = {0xAB, 0xAC, 0x00, 0x01, 0, 0, 0, 0};
    Bytes q = rtpPacket(2, 3600, true, cat({zero, kPSlice}));
    q[0] = 0x90;
    r.PutPacket(q.data(), static_cast<int>(q.size()));
    EXPECT_EQ(0x12345678u, r.GetNtpTime());

    CRtp2Frame bad;
    // Encode type 10 is not accepted, which shows at PutPacket: an otherwise good packet gets -1.
    bad.setParam(10, 96, 0, 1, 0);
    Bytes a = rtpPacket(1, 0, true, kPSlice);
    EXPECT_EQ(-1, bad.PutPacket(a.data(), static_cast<int>(a.size())));
}

TEST(Rtp2Frame, H265AggregatedParameterSetsStoredVpsFirst)
{
    Bytes vps = nal(0x40, 10, 0x11), sps = nal(0x42, 12, 0x22), pps = nal(0x44, 6, 0x33);
    // The second byte of the H.265 NAL header must be 0x01, layer 0 and lowest temporal sub-layer,
    // in place of the filler.
    vps[1] = sps[1] = pps[1] = 0x01;
    Bytes ap = {0x60, 0x01};
    // Sent as SPS, PPS, VPS on purpose: the stored configuration must come out as VPS, SPS, PPS
    // whatever the order of arrival.
    for (const Bytes* u : std::initializer_list<const Bytes*>{&sps, &pps, &vps}) {
        ap.push_back(0);
        ap.push_back(static_cast<std::uint8_t>(u->size()));
        ap.insert(ap.end(), u->begin(), u->end());
    }
    // IDR_W_RADL slice whose header is unreadable garbage: still an I frame.
    Bytes idr = {0x26, 0x01, 0x00, 0x00, 0x00};
    CRtp2Frame r;
    r.setParam(rtpEncH265, 96, 0, 1, 90000);
    std::vector<TakenFrame> f = depacketise(r, {rtpPacket(1, 0, false, ap), rtpPacket(2, 0, true, idr)});
    ASSERT_EQ(1u, f.size());
    EXPECT_EQ('I', f[0].type);
    const RtpFrameContext& ctx = r.frameContext();
    EXPECT_EQ(cat({kSc, vps, kSc, sps, kSc, pps}), Bytes(ctx.config, ctx.config + ctx.configLen));
    // The SPS does not parse: the frame stays, its size unknown.
    EXPECT_EQ(0, f[0].width);

    // 0x64 >> 1 = 50, a PACI packet, which is refused.
    Bytes paci = {0x64, 0x01, 0x00, 0x00};
    Bytes p = rtpPacket(3, 3600, true, paci);
    EXPECT_EQ(-1, r.PutPacket(p.data(), static_cast<int>(p.size())));
}

TEST(Rtp2Frame, FieldCodedIdrHeightCountedOnce)
{
    // Interlaced 1080 SPS (34 map units, bottom crop 2) and an IDR slice with
    // field_pic_flag 1: the SPS height already counts both fields.
    BitWriter w;
    // (33 + 1) * 16 = 544 lines per field, 1088 per frame. In a field-coded sequence a vertical
    // crop unit is 4 lines, so the crop of 2 removes 8 and leaves 1080. Doubling for the field
    // picture again would give 2160.
    w.bits(66, 8).bits(0, 8).bits(40, 8).ue(0).ue(0).ue(2).ue(1).bit(0).ue(119).ue(33).bit(0).bit(1).bit(1).bit(1);
    w.ue(0).ue(0).ue(0).ue(2).bit(0).trailing();
    Bytes sps = cat({{0x67}, escape(w.data())});
    // frame_num takes 4 bits because the SPS codes its length as 0 + 4. The bit after it is
    // field_pic_flag, and it is read correctly only if that length came from the SPS.
    Bytes slice = cat({{0x65}, BitWriter().ue(0).ue(7).ue(0).bits(0, 4).bit(1).bit(0).trailing().data()});
    std::vector<Bytes> payloads = {sps, kPps, slice};
    // Sized before the links are made, since growing the vector later would leave the next
    // pointers dangling.
    std::vector<StmpRtpNode> nodes(3);
    for (std::size_t i = 0; i < 3; ++i) {
        nodes[i] = StmpRtpNode{};
        nodes[i].payload = payloads[i].data();
        nodes[i].payloadLen = static_cast<int>(payloads[i].size());
        nodes[i].next = i + 1 < 3 ? &nodes[i + 1] : nullptr;
    }
    RtpFrameContext ctx{};
    EXPECT_EQ(1, orvane_stmp_RtpMakeH264(&nodes[0], 3, &ctx, 0));
    EXPECT_EQ(static_cast<std::uint32_t>(stmpFrameI), ctx.frameKind);
    EXPECT_EQ(1920, ctx.width);
    EXPECT_EQ(1080, ctx.height);
    EXPECT_EQ(0u, ctx.frameCoding);
    for (auto& n : nodes) {
        // The links are cut first so that each call deals with one node only; the nodes themselves
        // belong to the vector.
        n.next = nullptr;
        orvane_stmp_RtpNodeFree(&n);
    }
}

TEST(Rtp2Frame, SecondPayloadTypeSharingTheSequenceSpace)
{
    struct Case
    {
        std::uint16_t foreignSeq;  // sequence of the packet of payload type 97
        std::uint16_t lossAfter;   // the track's packet after the foreign one
        bool loss;
    } cases[] = {
        {2, 3, false},  // shared: 1, (2), 3 is consecutive
        {2, 4, true},   // shared: 1, (2), 4 misses 3
        {500, 2, false} // not shared: the foreign packet is ignored
    };
    for (const Case& c : cases) {
        CRtp2Frame r;
        h264(r);
        // Loss marking delivers the frame after a gap with its mark set, so both frames arrive in
        // every case and only the mark differs.
        r.setLossMarking(1);
        std::vector<Bytes> pk = {rtpPacket(1, 0, true, kIdr), rtpPacket(c.foreignSeq, 0, true, {1, 2, 3}, 97),
                                 rtpPacket(c.lossAfter, 3600, false, kPSlice),
                                 rtpPacket(static_cast<std::uint16_t>(c.lossAfter + 1), 3600, true, kPSlice)};
        std::vector<TakenFrame> f = depacketise(r, pk);
        ASSERT_EQ(2u, f.size());
        EXPECT_EQ(c.loss ? 1 : 0, f[1].mark) << c.foreignSeq << " " << c.lossAfter;
    }
}

namespace {

// Sets the CSRC count to 2 and inserts the matching 8 bytes behind the 12-byte fixed header. The
// incoming count must be 0 for the OR to give 2.
Bytes withCsrcs(Bytes p)
{
    p[0] |= 2;
    p.insert(p.begin() + 12, {1, 2, 3, 4, 5, 6, 7, 8});
    return p;
}

// Sets the extension bit and inserts a one-word extension. Offset 12 is right only for a packet
// without a CSRC list, because the extension comes after that list.
Bytes withExtension(Bytes p)
{
    p[0] |= 0x10;
    p.insert(p.begin() + 12, {0xBE, 0xDE, 0x00, 0x01, 0x10, 0xAA, 0x00, 0x00});
    return p;
}

} // namespace

// A gap in the sequence numbers just before a frame: the frame is whole when
// its first packet opens it, whatever form that packet takes; it is lost
// when the gap took its start.
TEST(Rtp2Frame, GapBeforeAFrameCostsItOnlyWhenItTookItsStart)
{
    // 0xE0 begins with a 1 bit, the Exp-Golomb code for 0. The "second slice" case uses 0x40,
    // whose bits 010 code 1, so its start is missing.
    const Bytes slice = {0x41, 0xE0, 0x11, 0x22, 0x33};  // first_mb_in_slice 0
    // The top bit of 0x80 is first_slice_segment_in_pic_flag; the "second segment" case has 0x40
    // there, with the flag clear.
    const Bytes hslice = {0x02, 0x01, 0x80, 0x11, 0x22};  // H.265 TRAIL_R, first segment
    struct Case
    {
        const char* name;
        int enc;
        std::vector<Bytes> opening;  // packets of the frame after the gap (time stamp 9000)
        bool whole;
    } cases[] = {
        {"single slice", rtpEncH264, {rtpPacket(20, 9000, true, slice)}, true},
        {"FU-A start", rtpEncH264,
         {rtpPacket(20, 9000, false, {0x7C, 0x81, 0xE0, 0x11}), rtpPacket(21, 9000, true, {0x7C, 0x41, 0x22, 0x33})},
         true},
        {"STAP-A of parameter sets", rtpEncH264,
         {rtpPacket(20, 9000, false, cat({{0x18, 0x00, 0x04}, kPps, {0x00, 0x04}, kPps})),
          rtpPacket(21, 9000, true, slice)},
         true},
        {"access unit delimiter", rtpEncH264,
         {rtpPacket(20, 9000, false, {0x09, 0xF0}), rtpPacket(21, 9000, true, slice)}, true},
        {"SEI", rtpEncH264, {rtpPacket(20, 9000, false, nal(0x06, 6, 1)), rtpPacket(21, 9000, true, slice)}, true},
        {"CSRC list", rtpEncH264, {withCsrcs(rtpPacket(20, 9000, true, slice))}, true},
        {"header extension, FU-A start", rtpEncH264,
         {withExtension(rtpPacket(20, 9000, false, {0x7C, 0x81, 0xE0, 0x11})),
          rtpPacket(21, 9000, true, {0x7C, 0x41, 0x22, 0x33})},
         true},
        {"FU-A middle", rtpEncH264, {rtpPacket(20, 9000, true, {0x7C, 0x41, 0x22, 0x33})}, false},
        {"second slice", rtpEncH264, {rtpPacket(20, 9000, true, {0x41, 0x40, 0x11, 0x22})}, false},
        {"H.265 single slice", rtpEncH265, {rtpPacket(20, 9000, true, hslice)}, true},
        {"H.265 FU start", rtpEncH265,
         {rtpPacket(20, 9000, false, {0x62, 0x01, 0x81, 0x80, 0x11}), rtpPacket(21, 9000, true, {0x62, 0x01, 0x41, 0x22, 0x33})},
         true},
        {"H.265 delimiter", rtpEncH265,
         {rtpPacket(20, 9000, false, {0x46, 0x01, 0x50}), rtpPacket(21, 9000, true, hslice)}, true},
        {"H.265 SEI with CSRC list", rtpEncH265,
         {withCsrcs(rtpPacket(20, 9000, false, {0x4E, 0x01, 0x05, 0x01, 0x11})), rtpPacket(21, 9000, true, hslice)},
         true},
        {"H.265 FU middle", rtpEncH265, {rtpPacket(20, 9000, true, {0x62, 0x01, 0x41, 0x22})}, false},
        {"H.265 second segment", rtpEncH265, {rtpPacket(20, 9000, true, {0x02, 0x01, 0x40, 0x11})}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CRtp2Frame r;
        r.setParam(c.enc, 96, 0, 1, 90000);
        r.setDropOnLoss(1);
        const Bytes& first = c.enc == rtpEncH265 ? hslice : slice;
        // Frame 3000 whole, packet 11 (a frame of its own) lost.
        std::vector<Bytes> pk = {rtpPacket(9, 3000, false, first), rtpPacket(10, 3000, true, first)};
        pk.insert(pk.end(), c.opening.begin(), c.opening.end());
        // The sequence numbers 20 and 21 in the table are overwritten with 12, 13 and so on. After
        // packet 10 this leaves exactly number 11 missing.
        pk[2][2] = 0;
        pk[2][3] = 12;
        for (std::size_t i = 3; i < pk.size(); ++i)
            pk[i][3] = static_cast<std::uint8_t>(12 + i - 2);
        std::vector<TakenFrame> f = depacketise(r, pk);
        // With dropping on, a frame that lost its start vanishes and only frame 3000 is left.
        ASSERT_EQ(c.whole ? 2u : 1u, f.size());
        if (c.whole) {
            const Bytes& last = pk.back();
            // Only the last two bytes are compared, because the front of the frame differs by
            // case: delimiters, parameter sets or rebuilt NAL headers.
            const Bytes tail(last.end() - 2, last.end());
            EXPECT_TRUE(std::equal(tail.begin(), tail.end(), f[1].data.end() - 2));
        }
    }
}

// Audio whose packets are frames of their own, closed by the next time
// stamp: a hole costs only the packets it took.
TEST(Rtp2Frame, AudioAroundAHoleArrives)
{
    for (int enc : {rtpEncG711, rtpEncL16}) {
        SCOPED_TRACE(enc);
        CRtp2Frame r;
        r.setParam(enc, 0, 8000, 1, 0);
        r.setDropOnLoss(1);
        RecordingNotify notify;
        r.SetNotify(&notify);
        std::vector<Bytes> pk;
        // Numbers 4 and 5 are missing. Each packet holds 160 bytes of its own sequence number, so
        // the data shows which packet a frame came from. No marker is set, so a frame ends only
        // when the next time stamp arrives.
        for (std::uint16_t seq : {1, 2, 3, 6, 7, 8})
            pk.push_back(rtpPacket(seq, 160u * seq, false, Bytes(160, static_cast<std::uint8_t>(seq)), 0));
        std::vector<TakenFrame> f = depacketise(r, pk);
        // The last one waits for the next time stamp.
        ASSERT_EQ(5u, f.size());
        std::uint8_t want[] = {1, 2, 3, 6, 7};
        for (std::size_t i = 0; i < f.size(); ++i)
            EXPECT_EQ(Bytes(160, want[i]), f[i].data) << i;
        std::uint32_t total = 0;
        // The recent counter may be left out by passing null.
        r.GetLossCount(&total, nullptr);
        EXPECT_EQ(2u, total);
    }
}

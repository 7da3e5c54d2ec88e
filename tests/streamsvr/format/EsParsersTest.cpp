/*
 * Checks the H.264, H.265, MPEG-2 and MPEG-4 header parsers against headers written bit by bit.
 * The make functions put the fields down in bitstream order, so a parser that reads one field
 * wrongly loses its place and the later values no longer match. Valid headers must yield exact
 * sizes and types, while cut, out-of-range or unsupported ones must return the refusal code. The
 * H.265 slice test fills the SPS and PPS structures by hand, since the slice parser needs them to
 * know which fields are present and how wide the address is. The last test runs the size probes
 * over encoded files.
 */
#include <gtest/gtest.h>

#include "support/BitWriter.h"
#include "support/FixtureUtil.h"
#include "streamsvr/format/stmp/EsParsers.h"

using namespace Orvane::StreamSvr;
using namespace FormatTest;

namespace {

// The defaults give 1080p: (119 + 1) * 16 = 1920 wide and (67 + 1) * 16 = 1088 high, less a bottom
// crop of 4 units of 2 lines, which leaves 1080.
struct SpsParams
{
    int profile = 66;
    int constraint = 0;
    int level = 40;
    int spsId = 0;
    int widthMbsMinus1 = 119;
    int heightMapsMinus1 = 67;
    int frameMbsOnly = 1;
    int cropBottom = 4;
    int pocType = 2;
    std::int32_t scalingDelta = 8;  // first delta_scale of the one scaling list (high profile)
};

// H.264 SPS NAL unit (header byte 0x67 first), emulation prevention applied.
Bytes makeSps(const SpsParams& p)
{
    BitWriter w;
    w.bits(static_cast<std::uint32_t>(p.profile), 8).bits(static_cast<std::uint32_t>(p.constraint), 8);
    w.bits(static_cast<std::uint32_t>(p.level), 8).ue(static_cast<std::uint32_t>(p.spsId));
    // Only the high profile carries these fields; for profile 66 the parser must go straight on to
    // the frame number length.
    if (p.profile == 100) {
        w.ue(1).ue(0).ue(0).bit(0).bit(1);  // 4:2:0, 8 bit, scaling matrices present
        // Eight presence flags, of which only the first is set, so a single 4x4 list of 16 deltas
        // follows. The default delta of 8 makes the scale 8 + 8 = 16 and the zeros keep it there.
        // A delta of -8 would bring the scale to 0, which ends the list early, and the remaining
        // deltas would then be read as other fields.
        for (int i = 0; i < 8; ++i) {
            w.bit(i == 0);
            if (i == 0)
                for (int j = 0; j < 16; ++j)
                    w.se(j == 0 ? p.scalingDelta : 0);  // one list: first delta, then flat
        }
    }
    w.ue(0).ue(static_cast<std::uint32_t>(p.pocType));
    // Type 0 has one more field, the length of the order count's low bits. Type 2 has none, and
    // type 1 would need fields that are not written here.
    if (p.pocType == 0)
        w.ue(2);
    w.ue(1).bit(0).ue(static_cast<std::uint32_t>(p.widthMbsMinus1)).ue(static_cast<std::uint32_t>(p.heightMapsMinus1));
    w.bit(static_cast<std::uint32_t>(p.frameMbsOnly));
    // The macroblock-adaptive flag exists only when frame_mbs_only is 0.
    if (!p.frameMbsOnly)
        w.bit(1);
    // The second 1 announces cropping; left, right and top are 0 and only the bottom offset
    // varies. The last 0 means no VUI follows.
    w.bit(1).bit(1).ue(0).ue(0).ue(0).ue(static_cast<std::uint32_t>(p.cropBottom)).bit(0).trailing();
    Bytes nal{0x67};
    // Escaping runs over the finished body, since a 00 00 pair may straddle two fields.
    Bytes body = escape(w.data());
    nal.insert(nal.end(), body.begin(), body.end());
    return nal;
}

} // namespace

TEST(H264Sps, SizesOfGoldenVectors)
{
    struct Case
    {
        const char* what;
        SpsParams p;
        int width, height, mbsOnly;
    };
    SpsParams progressive;
    // In field coding a map unit covers two macroblock rows and a crop unit 4 lines: (33 + 1) * 32
    // = 1088, less 2 * 4, gives 1080 again.
    SpsParams interlaced;
    interlaced.frameMbsOnly = 0;
    interlaced.heightMapsMinus1 = 33;
    interlaced.cropBottom = 2;
    SpsParams high = progressive;
    high.profile = 100;
    high.pocType = 0;
    // constraint 0, level 0 and id 63 put 00 00 02 into the RBSP: the NAL
    // carries an emulation-prevention byte there.
    SpsParams escaped = progressive;
    escaped.level = 0;
    escaped.spsId = 63;
    Case cases[] = {{"1080p", progressive, 1920, 1080, 1},
                    {"1080i", interlaced, 1920, 1080, 0},
                    {"high profile with scaling list", high, 1920, 1080, 1},
                    {"emulation prevention", escaped, 1920, 1080, 1}};
    for (const Case& c : cases) {
        Bytes sps = makeSps(c.p);
        // m starts at -1, a value no case expects, so an output left unwritten fails the check.
        int w = 0, h = 0, m = -1;
        EXPECT_EQ(4, orvane_stmp_H264ParseSps(sps.data(), static_cast<int>(sps.size()), &w, &h, &m)) << c.what;
        EXPECT_EQ(c.width, w) << c.what;
        EXPECT_EQ(c.height, h) << c.what;
        EXPECT_EQ(c.mbsOnly, m) << c.what;
    }
    Bytes esc = makeSps(escaped);
    // Unescaped, the NAL starts 67 42 00 00 02: the profile, two zero bytes, then id 63 coded as
    // 0000001000000. The escape byte goes in after the two zeros, at index 4.
    ASSERT_EQ(3, esc[4]);  // the vector really holds the escape
}

TEST(H264Sps, RefusesPocTypeAboveTwoAndShortInput)
{
    SpsParams p;
    p.pocType = 3;
    Bytes sps = makeSps(p);
    int w, h, m;
    EXPECT_EQ(-1, orvane_stmp_H264ParseSps(sps.data(), static_cast<int>(sps.size()), &w, &h, &m));
    EXPECT_EQ(-1, orvane_stmp_H264ParseSps(sps.data(), 1, &w, &h, &m));
    EXPECT_EQ(-1, orvane_stmp_H264ParseSps(nullptr, 10, &w, &h, &m));
}

// Tries both ends of the -128 to 127 range, the first value beyond each end, and two huge deltas
// whose codes have 30 leading zeros. The accepted cases must still give 1920x1080, which is read
// after the list and so shows that the list was consumed to the bit.
TEST(H264Sps, ScalingDeltaOutsideSignedByteIsRefused)
{
    struct Case
    {
        std::int32_t delta;
        int result;
    };
    const Case cases[] = {{127, 4}, {-128, 4}, {0, 4}, {128, -1}, {-129, -1}, {1 << 29, -1}, {-(1 << 29), -1}};
    for (const Case& c : cases) {
        SpsParams p;
        p.profile = 100;
        p.pocType = 0;
        p.scalingDelta = c.delta;
        Bytes sps = makeSps(p);
        int w = 0, h = 0, m = -1;
        EXPECT_EQ(c.result, orvane_stmp_H264ParseSps(sps.data(), static_cast<int>(sps.size()), &w, &h, &m)) << c.delta;
        if (c.result > 0) {
            EXPECT_EQ(1920, w) << c.delta;
            EXPECT_EQ(1080, h) << c.delta;
        }
    }
}

TEST(H264Slice, TypeAndFieldPic)
{
    // No NAL header byte: first macroblock 0, slice type 7 (I), PPS id 0, a 4-bit frame number,
    // then the field flag. The 4 passed to the field check below is that frame number's width;
    // another width would read the wrong bit.
    Bytes s = BitWriter().ue(0).ue(7).ue(0).bits(5, 4).bit(1).trailing().data();
    EXPECT_EQ(7, orvane_stmp_H264SliceType(s.data(), static_cast<int>(s.size())));
    EXPECT_EQ(1, orvane_stmp_H264FieldPic(s.data(), static_cast<int>(s.size()), 4));
    // An Exp-Golomb code needs a 1 bit to end its run of zeros, so all-zero data has no value to
    // return.
    Bytes zeros(3, 0);
    EXPECT_EQ(-1, orvane_stmp_H264SliceType(zeros.data(), 3));
    EXPECT_EQ(-1, orvane_stmp_H264SliceType(s.data(), 0));
}

TEST(H264Probe, FrameTypeAndSize)
{
    Bytes sps = makeSps(SpsParams());
    // An access unit delimiter and the SPS come before the IDR slice, and start codes of four and
    // three bytes are mixed, so the type is found only by walking past the first NAL units.
    Bytes idr = {0, 0, 0, 1, 9, 0xF0, 0, 0, 0, 1};
    idr.insert(idr.end(), sps.begin(), sps.end());
    Bytes tail = {0, 0, 1, 0x65, 0x88, 0x80};
    idr.insert(idr.end(), tail.begin(), tail.end());
    idr.resize(80, 0x55);
    EXPECT_EQ('I', orvane_stmp_H264FrameType(idr.data(), static_cast<int>(idr.size())));
    int w = 0, h = 0, m = 0;
    EXPECT_EQ(4, orvane_stmp_H264ProbeSize(idr.data(), static_cast<int>(idr.size()), &w, &h, &m));
    EXPECT_EQ(1920, w);
    EXPECT_EQ(1080, h);
    // The first slice decides: 0x9A holds first macroblock 0 and slice type 5 (P), and the IDR
    // header after it doesn't turn the frame into 'I'.
    Bytes p = {0, 0, 0, 1, 0x41, 0x9A, 0, 0, 0, 1, 0x65};
    EXPECT_EQ('P', orvane_stmp_H264FrameType(p.data(), static_cast<int>(p.size())));
    // Without a start code the answer falls back to 'P', not to an error.
    Bytes none = {1, 2, 3, 4, 5};
    EXPECT_EQ('P', orvane_stmp_H264FrameType(none.data(), 5));
    // The SPS lies well inside the first 64 bytes, so it is the length that causes the refusal
    // here.
    EXPECT_EQ(-1, orvane_stmp_H264ProbeSize(idr.data(), 64, &w, &h, &m));
}

TEST(Mpeg2Header, FrameRateCodes)
{
    // Fractional rates are rounded up, so code 1 (23.976) gives 24. Code 9 is beyond the defined
    // codes and gives 25, while code 0 gives 0.
    struct Case
    {
        int code, rate;
    } cases[] = {{3, 25}, {5, 30}, {9, 25}, {1, 24}, {6, 50}, {8, 60}, {0, 0}};
    for (const Case& c : cases) {
        Bytes b = {0, 0, 1, 0xB3};
        Bytes hdr = BitWriter().bits(720, 12).bits(576, 12).bits(2, 4).bits(static_cast<std::uint32_t>(c.code), 4)
                        .bits(0, 32).data();
        b.insert(b.end(), hdr.begin(), hdr.end());
        int w, h, r, t;
        ASSERT_EQ(0, orvane_stmp_Mpeg2ProbeHeader(b.data(), static_cast<int>(b.size()), &w, &h, &r, &t));
        EXPECT_EQ(c.rate, r) << c.code;
        EXPECT_EQ(720, w);
        EXPECT_EQ(576, h);
        EXPECT_EQ('I', t);
    }
    // The 10-bit temporal reference takes 0x00 and the top two bits of 0x1B (00 011 011); the next
    // three bits, 011, are the type. With 4 bytes only the start code is there, which is refused
    // below.
    Bytes pic = {0, 0, 1, 0x00, 0x00, 0x1B, 0xFF, 0xF8};  // picture_coding_type 3
    int w, h, r, t;
    EXPECT_EQ(0, orvane_stmp_Mpeg2ProbeHeader(pic.data(), 8, &w, &h, &r, &t));
    EXPECT_EQ('B', t);
    EXPECT_EQ(-1, orvane_stmp_Mpeg2ProbeHeader(pic.data(), 4, &w, &h, &r, &t));
}

namespace {

// Builds the sequence, visual object and video object headers, then a layer header (start code
// 0x20). The single 1 bits around resolution, width and height are the marker bits the syntax
// demands.
Bytes makeVol(int shape, int width, int height)
{
    BitWriter w;
    w.bits(0, 1).bits(1, 8).bit(0).bits(1, 4).bit(0).bits(static_cast<std::uint32_t>(shape), 2).bit(1);
    w.bits(25, 16).bit(1).bit(0).bit(1).bits(static_cast<std::uint32_t>(width), 13).bit(1);
    w.bits(static_cast<std::uint32_t>(height), 13).bit(1).bits(0, 16);
    Bytes b = {0, 0, 1, 0xB0, 0x01, 0, 0, 1, 0xB5, 0x09, 0, 0, 1, 0x00, 0, 0, 1, 0x20};
    b.insert(b.end(), w.data().begin(), w.data().end());
    return b;
}

} // namespace

TEST(Mpeg4Vol, ShapesAndSize)
{
    Bytes vol = makeVol(0, 352, 288);
    int w = 0, h = 0, res = 0;
    EXPECT_EQ(0, orvane_stmp_Mpeg4ParseVol(vol.data(), static_cast<int>(vol.size()), &w, &h, &res));
    EXPECT_EQ(352, w);
    EXPECT_EQ(288, h);
    EXPECT_EQ(25, res);
    // Only the rectangular shape 0 is accepted; the size fields are the same as above, so the
    // shape alone causes the refusal.
    Bytes shape1 = makeVol(1, 352, 288);
    EXPECT_EQ(-1, orvane_stmp_Mpeg4ParseVol(shape1.data(), static_cast<int>(shape1.size()), &w, &h, &res));
    // The coding type is the top two bits after the start code: 0x10 is 00 (I), 0x50 is 01 (P).
    Bytes vop = {0, 0, 1, 0xB6, 0x10};
    EXPECT_EQ('I', orvane_stmp_Mpeg4VopType(vop.data(), 5));
    vop[4] = 0x50;
    EXPECT_EQ('P', orvane_stmp_Mpeg4VopType(vop.data(), 5));
    EXPECT_EQ(-1, orvane_stmp_Mpeg4ParseVol(vop.data(), 5, &w, &h, &res));
}

namespace {

// H.265 SPS payload after the NAL header, with an empty PTL of 88 + 8 bits.
Bytes makeH265Sps(int maxSubLayersMinus1, int width, int height, int minCbMinus3, int diff)
{
    BitWriter w;
    // Only the sub-layer count varies here: no sub-layer flags or levels are written for a
    // non-zero value.
    w.bits(0, 4).bits(static_cast<std::uint32_t>(maxSubLayersMinus1), 3).bit(1);
    w.bits(0x01600000, 32).bits(0, 32).bits(0, 24).bits(120, 8);  // general PTL, level 4
    w.ue(0).ue(1).ue(static_cast<std::uint32_t>(width)).ue(static_cast<std::uint32_t>(height)).bit(0);
    w.ue(0).ue(0).ue(4).bit(1).ue(1).ue(0).ue(0);
    w.ue(static_cast<std::uint32_t>(minCbMinus3)).ue(static_cast<std::uint32_t>(diff)).bits(0, 32).trailing();
    return w.data();
}

} // namespace

TEST(H265Sps, SizeAndCtbs)
{
    Bytes sps = makeH265Sps(0, 1920, 1080, 0, 3);
    H265SpsInfo info{};
    ASSERT_EQ(0, orvane_stmp_H265ParseSps(sps.data(), static_cast<int>(sps.size()), &info));
    EXPECT_EQ(1920u, info.width);
    EXPECT_EQ(1080u, info.height);
    // The smallest block is 2^(0 + 3) and the difference 3 makes the CTB 2^6 = 64. 1920 / 64 is
    // 30; 1080 / 64 is 16.9, rounded up to 17.
    EXPECT_EQ(6u, info.ctbLog2);
    EXPECT_EQ(30u, info.widthInCtbs);
    EXPECT_EQ(17u, info.heightInCtbs);
    // orvane_stmp_H265SpsSize takes the NAL with its two header bytes, orvane_stmp_H265ParseSps
    // the payload after them.
    Bytes nal = {0x42, 0x01};
    nal.insert(nal.end(), sps.begin(), sps.end());
    int w = 0, h = 0;
    EXPECT_EQ(0, orvane_stmp_H265SpsSize(nal.data(), static_cast<int>(nal.size()), &w, &h));
    EXPECT_EQ(1920, w);
    EXPECT_EQ(1080, h);

    Bytes seven = makeH265Sps(7, 1920, 1080, 0, 3);
    EXPECT_EQ(-1, orvane_stmp_H265ParseSps(seven.data(), static_cast<int>(seven.size()), &info));
    // 28 + 3 = 31 and a difference of 3 would mean a CTB of 2^34 samples.
    Bytes badCb = makeH265Sps(0, 1920, 1080, 28, 3);
    EXPECT_EQ(-1, orvane_stmp_H265ParseSps(badCb.data(), static_cast<int>(badCb.size()), &info));
    EXPECT_EQ(-1, orvane_stmp_H265ParseSps(sps.data(), 8, &info));  // PTL cut short
}

TEST(H265Slice, AddressBitsFollowThePictureSize)
{
    H265SpsInfo sps{};
    sps.widthInCtbs = 30;
    sps.heightInCtbs = 17;  // 510 CTBs: a 9-bit address
    H265PpsInfo pps{};
    struct Case
    {
        // Slice types 0, 1 and 2 (B, P, I) map to kinds 3, 2 and 1. Address 509 is the last of the
        // 510 CTBs; 510 still fits in 9 bits but lies outside the picture and gives 0.
        int address, sliceType, kind;
    } cases[] = {{509, 1, 2}, {0, 2, 1}, {255, 0, 3}, {510, 1, 0}};
    for (const Case& c : cases) {
        Bytes s = BitWriter().bit(0).ue(0).bits(static_cast<std::uint32_t>(c.address), 9)
                      .ue(static_cast<std::uint32_t>(c.sliceType)).trailing().data();
        EXPECT_EQ(c.kind, orvane_stmp_H265SliceKind(s.data(), static_cast<int>(s.size()), &pps, &sps, 1))
            << c.address;
    }
    Bytes first = BitWriter().bit(1).bit(0).ue(0).ue(2).trailing().data();  // IDR: no_output_of_prior_pics
    EXPECT_EQ(1, orvane_stmp_H265SliceKind(first.data(), static_cast<int>(first.size()), &pps, &sps, 19));
    // The same bits under NAL type 32, a VPS, are no slice and give 0.
    EXPECT_EQ(0, orvane_stmp_H265SliceKind(first.data(), static_cast<int>(first.size()), &pps, &sps, 32));
    pps.dependentSliceSegmentsEnabled = 1;
    // With the PPS flag on, a dependent flag comes before the address. Such a segment takes its
    // type from an earlier slice, so the kind is 0 although more bits follow.
    Bytes dep = BitWriter().bit(0).ue(0).bit(1).bits(3, 9).ue(1).trailing().data();
    EXPECT_EQ(0, orvane_stmp_H265SliceKind(dep.data(), static_cast<int>(dep.size()), &pps, &sps, 1));
    Bytes ppsBits = BitWriter().ue(0).ue(0).bit(1).bit(0).bits(2, 3).trailing().data();
    H265PpsInfo parsed{};
    EXPECT_EQ(0, orvane_stmp_H265ParsePps(ppsBits.data(), static_cast<int>(ppsBits.size()), &parsed));
    EXPECT_EQ(1, parsed.dependentSliceSegmentsEnabled);
    EXPECT_EQ(2u, parsed.numExtraSliceHeaderBits);
}

// Headers of real encodes (sizes as ffprobe reports them when the fixtures
// were made; the interop test asks ffprobe again).
TEST(EsFixtures, PictureSizes)
{
    Bytes p = readFile(fixturePath("h264_1080p.h264"));
    int w = 0, h = 0, m = 0;
    EXPECT_GE(orvane_stmp_H264ProbeSize(p.data(), static_cast<int>(p.size()), &w, &h, &m), 4);
    EXPECT_EQ(1920, w);
    EXPECT_EQ(1080, h);
    EXPECT_EQ(1, m);
    Bytes i = readFile(fixturePath("h264_1080i.h264"));
    EXPECT_GE(orvane_stmp_H264ProbeSize(i.data(), static_cast<int>(i.size()), &w, &h, &m), 4);
    EXPECT_EQ(1920, w);
    EXPECT_EQ(1080, h);
    EXPECT_EQ(0, m);
    Bytes m4 = readFile(fixturePath("mpeg4_352x288.m4v"));
    EXPECT_EQ(0, orvane_stmp_Mpeg4ProbeSize(m4.data(), static_cast<int>(m4.size()), &w, &h));
    EXPECT_EQ(352, w);
    EXPECT_EQ(288, h);
    EXPECT_EQ('I', orvane_stmp_Mpeg4VopType(m4.data(), static_cast<int>(m4.size())));
}

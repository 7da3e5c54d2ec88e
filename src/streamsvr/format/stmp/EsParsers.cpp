/*
 * Reads picture sizes, frame types and a few header fields straight from MPEG-2, H.264, MPEG-4 and
 * H.265 elementary streams, without decoding pictures. The probe functions scan a buffer for start
 * codes and hand the matching header to a parser, while the H.265 functions and the H.264 slice
 * readers expect to be pointed at the header itself. Parsing runs on StmpBitReader, whose
 * Exp-Golomb readers yield 0 on failure, so most parsers read on and test for overrun once before
 * they trust the fields. Slice readers depend on values from parameter sets, which have to be
 * parsed first.
 */
#include "streamsvr/format/stmp/EsParsers.h"
#include "streamsvr/format/stmp/StmpLog.h"

#include <cstring>

namespace Orvane {
namespace StreamSvr {

// Exp-Golomb: n leading zeros, a one, then n more bits, giving 2^n - 1 plus those bits. For 00101,
// n is 2 and the suffix 1, so the value is 3 + 1 = 4.
bool StmpBitReader::ue(std::uint32_t& value, int* leadingZeros)
{
    int zeros = 0;
    while (bit() == 0) {
        // The overrun test ends the loop on exhausted data, and the limit of 32 keeps the shift
        // below within 64 bits.
        if (overrun() || zeros >= 32) {
            if (leadingZeros)
                *leadingZeros = zeros;
            value = 0;
            return false;
        }
        ++zeros;
    }
    if (leadingZeros)
        *leadingZeros = zeros;
    // Summed in 64 bits because 32 leading zeros start at 0xFFFFFFFF, where any suffix but 0 no
    // longer fits the result.
    std::uint64_t v = (1ull << zeros) - 1 + bits(zeros);
    if (overrun() || v > 0xFFFFFFFFull) {
        value = 0;
        return false;
    }
    value = static_cast<std::uint32_t>(v);
    return true;
}

bool StmpBitReader::se(std::int32_t& value)
{
    std::uint32_t k;
    if (!ue(k)) {
        value = 0;
        return false;
    }
    // Odd codes are positive and even ones negative or zero: 3 gives 2, and 4 gives -2.
    value = (k & 1) ? static_cast<std::int32_t>((k + 1ull) / 2)
                    : -static_cast<std::int32_t>(k / 2);
    return true;
}

// Copies a NAL payload without its emulation-prevention bytes: 42 00 00 03 01 becomes 42 00 00 01.
// Output stops at capacity without any sign to the caller.
std::size_t orvane_stmp_StripEmulation(const std::uint8_t* src, std::size_t length,
                                       std::uint8_t* dst, std::size_t capacity)
{
    std::size_t out = 0;
    int zeros = 0;
    for (std::size_t i = 0; i < length && out < capacity; ++i) {
        std::uint8_t b = src[i];
        // An unescaped 00 00 01 is the next start code, so the payload ended before it. The zeros
        // already copied belong to that code and are taken back: 42 00 00 00 01 yields just 42.
        if (zeros >= 2 && b == 1)
            return out - (static_cast<std::size_t>(zeros) < out ? static_cast<std::size_t>(zeros) : out);
        if (zeros >= 2 && b == 3) {
            // Restarting the count lets a 01 that follows the dropped 03 through as data instead
            // of ending the copy.
            zeros = 0;
            continue;
        }
        dst[out++] = b;
        zeros = (b == 0) ? zeros + 1 : 0;
    }
    return out;
}

namespace {

const std::uint8_t* findStartCode3(const std::uint8_t* p, const std::uint8_t* end)
{
    // Returns the first zero of the code. Only three bytes are assured from there, so callers
    // check for a fourth before reading the type byte.
    while (end - p >= 3) {
        if (p[0] == 0 && p[1] == 0 && p[2] == 1)
            return p;
        ++p;
    }
    return nullptr;
}

// One scaling_list(): only stepped over.
// False for a delta_scale outside -128..127: such an SPS is malformed, and
// the unbounded Exp-Golomb value must not reach the arithmetic.
bool skipScalingList(StmpBitReader& br, int size)
{
    int last = 8, next = 8;
    for (int j = 0; j < size; ++j) {
        // Once next becomes 0 the list holds no further deltas and the remaining entries repeat
        // the last value. From the initial 8, a first delta of -8 does this, and reading on would
        // eat the bits of the following field.
        if (next != 0) {
            std::int32_t delta;
            br.se(delta);
            if (delta < -128 || delta > 127)
                return false;
            next = (last + delta + 256) % 256;
        }
        last = (next == 0) ? last : next;
        // Running out of data is not reported here; the caller's own overrun check rejects the
        // SPS.
        if (br.overrun())
            return true;
    }
    return true;
}

bool highProfile(std::uint32_t p)
{
    // Profiles whose SPS carries chroma format, bit depths and scaling lists. A profile left out
    // of this list would have those bits read as the fields after them.
    switch (p) {
    case 100: case 110: case 122: case 244: case 44: case 83: case 86:
    case 118: case 128: case 138: case 139: case 134: case 135:
        return true;
    default:
        return false;
    }
}

} // namespace

// ---------------------------------------------------------------- MPEG-2

int orvane_stmp_Mpeg2ProbeHeader(const std::uint8_t* buf, int length, int* width, int* height,
                                 int* frameRate, int* frameType)
{
    // Returns 0 even if no header turns up, leaving the size at 0 and the type at 'P', so callers
    // must check the size themselves. The scan covers the whole buffer, and the last picture
    // header decides the type.
    if (!buf || length < 5)
        return -1;
    int w = 0, h = 0, rateCode = -1, coding = 0;
    const std::uint8_t* end = buf + length;
    const std::uint8_t* p = buf;
    while ((p = findStartCode3(p, end)) != nullptr && end - p >= 4) {
        std::uint8_t code = p[3];
        StmpBitReader br(p + 4, static_cast<std::size_t>(end - p - 4));
        if (code == 0xB3) {
            w = static_cast<int>(br.bits(12));
            h = static_cast<int>(br.bits(12));
            br.skip(4);
            rateCode = static_cast<int>(br.bits(4));
            coding = 1;
        } else if (code == 0x00) {
            br.skip(10);
            std::uint32_t t = br.bits(3);
            if (!br.overrun())
                coding = static_cast<int>(t);
        }
        // Extensions, GOP, user data and slices carry nothing read here; the
        // next start code is found by the scan (their syntax cannot imitate one).
        p += 4;
    }
    if (width)
        *width = w;
    if (height)
        *height = h;
    if (frameRate) {
        // Rates are rounded to whole frames, so 23.976 and 24 both give 24. Code 3 and codes above
        // 8 fall to 25, while a missing sequence header gives 0.
        int r;
        switch (rateCode) {
        case 0: r = 0; break;
        case 1: case 2: r = 24; break;
        case 4: case 5: r = 30; break;
        case 6: r = 50; break;
        case 7: case 8: r = 60; break;
        case -1: r = 0; break;
        default: r = 25; break;
        }
        *frameRate = r;
    }
    if (frameType)
        *frameType = coding == 1 ? 'I' : coding == 3 ? 'B' : 'P';
    return 0;
}

// ---------------------------------------------------------------- H.264

int orvane_stmp_H264FrameType(const std::uint8_t* buf, int length)
{
    // 3-byte start codes count too: encoders put the IDR slice behind one
    // (a 4-byte code is a 3-byte one after a zero byte, so nothing changes
    // for streams that use 4-byte codes throughout).
    if (!buf)
        return 'P';
    // The first slice of type 1 or 5 decides; parameter sets and other NAL units ahead of it are
    // passed over. A B slice in a type 1 unit is reported as 'P' too.
    for (int i = 0; i + 3 < length; ++i) {
        if (buf[i] == 0 && buf[i + 1] == 0 && buf[i + 2] == 1) {
            int t = buf[i + 3] & 0x1F;
            if (t == 5)
                return 'I';
            if (t == 1)
                return 'P';
            // Together with the loop's own step this lands on the NAL header byte, past the start
            // code.
            i += 2;
        }
    }
    return 'P';
}

int orvane_stmp_H264ProbeSize(const std::uint8_t* buf, int length, int* width, int* height,
                              int* frameMbsOnly)
{
    if (!buf || length < 65)
        return -1;
    const std::uint8_t* end = buf + length;
    const std::uint8_t* p = buf;
    while ((p = findStartCode3(p, end)) != nullptr) {
        // The first SPS settles the result, even when parsing it fails. Success is the positive
        // value from orvane_stmp_H264ParseSps, so callers test for >= 0 and not for 0.
        if (end - p > 3 && (p[3] & 0x1F) == 7)
            return orvane_stmp_H264ParseSps(p + 3, static_cast<int>(end - p - 3), width, height,
                                            frameMbsOnly);
        p += 3;
    }
    return -1;
}

// Takes the SPS from its NAL header byte on and returns log2 of the maximum frame_num, 4 to 16,
// which is the width orvane_stmp_H264FieldPic needs. Outputs are written only on success.
int orvane_stmp_H264ParseSps(const std::uint8_t* sps, int length, int* width, int* height,
                             int* frameMbsOnly)
{
    if (!sps || length < 2)
        return -1;
    // The fields read lie well inside the first bytes; a local RBSP copy keeps
    // emulation-prevention bytes out of the bit stream.
    std::uint8_t rbsp[512];
    std::size_t n = orvane_stmp_StripEmulation(sps + 1, static_cast<std::size_t>(length - 1), rbsp,
                                               sizeof rbsp);
    StmpBitReader br(rbsp, n);
    std::uint32_t profile = br.bits(8);
    br.skip(16);
    std::uint32_t v;
    br.ue(v);  // seq_parameter_set_id
    if (highProfile(profile)) {
        std::uint32_t chroma;
        br.ue(chroma);
        // separate_colour_plane_flag exists only for 4:4:4.
        if (chroma == 3)
            br.skip(1);
        br.ue(v);
        br.ue(v);
        br.skip(1);  // qpprime_y_zero_transform_bypass_flag
        if (br.bit()) {
            int lists = chroma == 3 ? 12 : 8;
            for (int i = 0; i < lists; ++i)
                if (br.bit() && !skipScalingList(br, i < 6 ? 16 : 64))
                    return -1;
        }
    }
    std::uint32_t log2MaxFrameNumMinus4;
    br.ue(log2MaxFrameNumMinus4);
    std::uint32_t pocType;
    br.ue(pocType);
    if (pocType == 0) {
        br.ue(v);
    } else if (pocType == 1) {
        br.skip(1);
        std::int32_t s;
        br.se(s);
        br.se(s);
        std::uint32_t cycle;
        br.ue(cycle);
        // Bounds the loop below, which a damaged count could otherwise keep running for billions
        // of turns.
        if (cycle > 255)
            return -1;
        for (std::uint32_t i = 0; i < cycle; ++i)
            br.se(s);
    } else if (pocType > 2) {
        return -1;
    }
    br.ue(v);    // max_num_ref_frames
    br.skip(1);  // gaps_in_frame_num_value_allowed_flag
    std::uint32_t wMbs, hMaps;
    br.ue(wMbs);
    br.ue(hMaps);
    std::uint32_t mbsOnly = br.bit();
    if (!mbsOnly)
        br.skip(1);
    br.skip(1);  // direct_8x8_inference_flag
    std::uint32_t l = 0, r = 0, t = 0, b = 0;
    if (br.bit()) {
        br.ue(l);
        br.ue(r);
        br.ue(t);
        br.ue(b);
    }
    // One check covers the reads above, since a failed one has left its value at 0 and changed no
    // output.
    if (br.overrun() || log2MaxFrameNumMinus4 > 12)
        return -1;
    // Sizes count 16-sample macroblocks, crop offsets units of two samples. With hMaps 67 and b 4
    // the height is 68 * 16 - 8 = 1080. Interlaced streams count field rows, hence the doubling:
    // hMaps 33 and b 2 give 544 - 4 = 540, then 1080. The 64-bit type holds the products of the
    // largest codes.
    long long w = (static_cast<long long>(wMbs) + 1) * 16 - 2 * (static_cast<long long>(l) + r);
    long long h = (static_cast<long long>(hMaps) + 1) * 16 - 2 * (static_cast<long long>(t) + b);
    if (!mbsOnly)
        h *= 2;
    if (w <= 0 || h <= 0 || w > 65535 || h > 65535)
        return -1;
    if (width)
        *width = static_cast<int>(w);
    if (height)
        *height = static_cast<int>(h);
    if (frameMbsOnly)
        *frameMbsOnly = static_cast<int>(mbsOnly);
    return static_cast<int>(log2MaxFrameNumMinus4 + 4);
}

// Expects data just after the NAL header. The first code, first_mb_in_slice, is read only to reach
// the slice type, returned unreduced as 0 to 9.
int orvane_stmp_H264SliceType(const std::uint8_t* data, int length)
{
    if (!data || length < 1)
        return -1;
    StmpBitReader br(data, static_cast<std::size_t>(length));
    std::uint32_t v;
    if (!br.ue(v) || !br.ue(v))
        return -1;
    return v > 9 ? -1 : static_cast<int>(v);
}

// Also starts after the NAL header: three codes, then frame_num in exactly log2MaxFrameNum bits,
// then field_pic_flag. The flag is present only if the SPS has frame_mbs_only at 0; otherwise the
// bit read here belongs to another field.
int orvane_stmp_H264FieldPic(const std::uint8_t* data, int length, int log2MaxFrameNum)
{
    if (!data || length < 1 || log2MaxFrameNum < 0 || log2MaxFrameNum > 16)
        return -1;
    StmpBitReader br(data, static_cast<std::size_t>(length));
    std::uint32_t v;
    br.ue(v);
    br.ue(v);
    br.ue(v);
    br.skip(static_cast<std::size_t>(log2MaxFrameNum));
    std::uint32_t f = br.bit();
    return br.overrun() ? -1 : static_cast<int>(f);
}

// ---------------------------------------------------------------- MPEG-4

int orvane_stmp_Mpeg4VopType(const std::uint8_t* buf, int length)
{
    if (!buf)
        return 'P';
    for (int i = 0; i + 4 < length; ++i)
        if (buf[i] == 0 && buf[i + 1] == 0 && buf[i + 2] == 1 && buf[i + 3] == 0xB6)
            return (buf[i + 4] >> 6) == 0 ? 'I' : 'P';
    return 'P';
}

int orvane_stmp_Mpeg4ProbeSize(const std::uint8_t* buf, int length, int* width, int* height)
{
    if (!buf || length < 65)
        return -1;
    for (int i = 0; i + 3 < length; ++i)
        if (buf[i] == 0 && buf[i + 1] == 0 && buf[i + 2] == 1 && buf[i + 3] == 0xB0)
            return orvane_stmp_Mpeg4ParseVol(buf + i, length - i, width, height, nullptr);
    return -1;
}

// Walks the start codes up to a video object layer with a rectangular shape and takes the size
// from there. Any of the output pointers may be null.
int orvane_stmp_Mpeg4ParseVol(const std::uint8_t* buf, int length, int* width, int* height,
                              int* timeIncrementResolution)
{
    if (!buf || length < 4)
        return -1;
    const std::uint8_t* end = buf + length;
    const std::uint8_t* p = buf;
    while ((p = findStartCode3(p, end)) != nullptr && end - p >= 4) {
        std::uint8_t code = p[3];
        StmpBitReader br(p + 4, static_cast<std::size_t>(end - p - 4));
        // A VOP means picture data has begun with no usable layer header before it.
        if (code == 0xB6)
            return -1;
        if (code == 0xB5) {
            if (br.bit()) {
                br.skip(4 + 3);
            }
            // Type 1 is video; other visual objects have no layer header of the kind read below.
            if (br.bits(4) != 1)
                return -1;
        } else if (code >= 0x20 && code <= 0x2F) {
            br.skip(1);  // random_accessible_vol
            br.skip(8);  // video_object_type_indication
            std::uint32_t verid = 1;
            if (br.bit()) {
                verid = br.bits(4);
                br.skip(3);
            }
            // An aspect code of 15 is followed by an explicit ratio, 8 bits each for width and
            // height.
            if (br.bits(4) == 15)
                br.skip(16);
            if (br.bit()) {
                br.skip(2 + 1);
                if (br.bit())
                    br.skip(15 + 1 + 15 + 1 + 15 + 1 + 3 + 11 + 1 + 15 + 1);
            }
            std::uint32_t shape = br.bits(2);
            if (shape == 3 && verid != 1)
                br.skip(4);
            br.skip(1);
            std::uint32_t resolution = br.bits(16);
            br.skip(1);
            if (br.bit()) {
                int bitsNeeded = 0;
                // The fixed VOP increment takes as many bits as resolution - 1 needs, but at least
                // one: 25 gives 24 and so 5 bits, while 1 gives 0 and still 1 bit. A wrong count
                // would shift the width and height.
                for (std::uint32_t x = resolution > 0 ? resolution - 1 : 0; x; x >>= 1)
                    ++bitsNeeded;
                br.skip(static_cast<std::size_t>(bitsNeeded < 1 ? 1 : bitsNeeded));
            }
            if (shape == 0) {
                br.skip(1);
                std::uint32_t w = br.bits(13);
                br.skip(1);
                std::uint32_t h = br.bits(13);
                if (br.overrun())
                    return -1;
                if (width)
                    *width = static_cast<int>(w);
                if (height)
                    *height = static_cast<int>(h);
                if (timeIncrementResolution)
                    *timeIncrementResolution = static_cast<int>(resolution);
                return 0;
            }
            // A binary-only layer has no size here, so the scan goes on to the next start code;
            // other shapes end the search.
            if (shape != 2)
                return -1;
        }
        p += 4;
    }
    return -1;
}

// ---------------------------------------------------------------- H.265

namespace {

// Most callers ignore the result: a failed read leaves 0 in v, and their later overrun check
// rejects the header.
bool h265Ue(StmpBitReader& br, std::uint32_t& v)
{
    int zeros = 0;
    if (!br.ue(v, &zeros)) {
        STMP_ERROR("parse error for H265_get_bits_long(%u)\n", static_cast<unsigned>(zeros));
        v = 0;
        return false;
    }
    return true;
}

// Steps over profile_tier_level, whose length depends on the sub-layer count. Callers pass at most
// 6, which keeps the flag arrays in bounds.
bool parsePtl(StmpBitReader& br, std::uint32_t maxSubLayersMinus1)
{
    if (br.left() < 88)
        return false;
    br.skip(88);
    if (br.left() < 24)
        return false;
    br.skip(8);  // general_level_idc
    std::uint32_t m = maxSubLayersMinus1;
    std::uint8_t profilePresent[8] = {0}, levelPresent[8] = {0};
    if (m >= 1) {
        for (std::uint32_t i = 0; i < m && i < 6 + 1; ++i) {
            profilePresent[i] = static_cast<std::uint8_t>(br.bit());
            levelPresent[i] = static_cast<std::uint8_t>(br.bit());
        }
        // The flag pairs are padded to eight whenever there is a sub-layer: with m at 2, two pairs
        // are read and six skipped.
        for (std::uint32_t i = m; i < 8; ++i)
            br.skip(2);
    }
    for (std::uint32_t i = 0; i < m && i < 7; ++i) {
        if (profilePresent[i]) {
            if (br.left() < 88) {
                STMP_ERROR("PTL information for sublayer %i too short\n", static_cast<int>(i));
                return false;
            }
            br.skip(88);
        }
        if (levelPresent[i]) {
            if (br.left() < 8) {
                STMP_ERROR("PTL information for getting sublayer level is too short: %d\n",
                           static_cast<int>(i));
                return false;
            }
            br.skip(8);
        }
    }
    return true;
}

// Fields up to the picture size, shared by both SPS readers.
bool parseSpsHead(StmpBitReader& br, H265SpsInfo& info)
{
    // The reader must already stand behind the two-byte NAL header.
    br.skip(4);  // sps_video_parameter_set_id
    std::uint32_t msl = br.bits(3);
    if (msl > 6) {
        STMP_ERROR("sps max_sub_layers_minus1(%d) out of range. \n", static_cast<int>(msl));
        return false;
    }
    br.skip(1);
    if (!parsePtl(br, msl)) {
        STMP_ERROR("parse ptl failed for max_sub_layers_minus1(%d)\n", static_cast<int>(msl));
        return false;
    }
    std::uint32_t id;
    h265Ue(br, id);
    if (id >= 32)
        return false;
    h265Ue(br, info.chromaFormatIdc);
    if (info.chromaFormatIdc == 3)
        br.skip(1);
    // This is the coded size, before any conformance window is cut off.
    h265Ue(br, info.width);
    h265Ue(br, info.height);
    info.maxSubLayers = msl + 1;
    return !br.overrun();
}

} // namespace

// Takes the SPS with its two-byte NAL header, unlike orvane_stmp_H265ParseSps, which starts right
// after it.
int orvane_stmp_H265SpsSize(const std::uint8_t* sps, int length, int* width, int* height)
{
    if (!sps || length < 3)
        return -1;
    StmpBitReader br(sps + 2, static_cast<std::size_t>(length - 2));
    H265SpsInfo info{};
    if (!parseSpsHead(br, info))
        return -1;
    if (width)
        *width = static_cast<int>(info.width);
    if (height)
        *height = static_cast<int>(info.height);
    return 0;
}

int orvane_stmp_H265ParseSps(const std::uint8_t* data, int length, H265SpsInfo* out)
{
    if (!data || length < 1 || !out)
        return -1;
    StmpBitReader br(data, static_cast<std::size_t>(length));
    H265SpsInfo info{};
    if (!parseSpsHead(br, info))
        return -1;
    std::uint32_t v;
    if (br.bit()) {
        for (int i = 0; i < 4; ++i)
            h265Ue(br, v);
    }
    h265Ue(br, v);
    info.bitDepthLuma = v + 8;
    h265Ue(br, v);  // bit_depth_chroma_minus8
    h265Ue(br, v);
    info.log2MaxPocLsb = v + 4;
    std::uint32_t present = br.bit();
    // Without the flag a single set of three values stands for all sub-layers: with three, i
    // starts at 2 and the loop runs once.
    for (std::uint32_t i = present ? 0 : info.maxSubLayers - 1; i < info.maxSubLayers; ++i) {
        h265Ue(br, v);
        h265Ue(br, v);
        h265Ue(br, v);
    }
    h265Ue(br, v);
    // Widened first, so that adding 3 to a huge code cannot wrap round into the valid range.
    std::uint64_t minCb = static_cast<std::uint64_t>(v) + 3;
    if (minCb < 3 || minCb > 30) {
        STMP_ERROR("parse failed for log2_min_luma_coding_block_size(%d)\n",
                   static_cast<int>(minCb));
        return -1;
    }
    h265Ue(br, v);
    if (v >= 31) {
        STMP_ERROR("parse failed for log2_diff_max_min_coding_block_size(%d)\n",
                   static_cast<int>(v));
        return -1;
    }
    if (br.overrun())
        return -1;
    info.log2MinCbSize = static_cast<std::uint32_t>(minCb);
    info.log2DiffMaxMinCbSize = v;
    info.ctbLog2 = info.log2MinCbSize + v;
    std::uint64_t ctb = 1ull << (info.ctbLog2 > 40 ? 40 : info.ctbLog2);
    // Rounded up, as a partial block at the edge counts too. With 64-sample blocks, 1920x1080
    // gives 30 by 17.
    info.widthInCtbs = static_cast<std::uint32_t>((info.width + ctb - 1) / ctb);
    info.heightInCtbs = static_cast<std::uint32_t>((info.height + ctb - 1) / ctb);
    *out = info;
    return 0;
}

// Reads only as far as the two fields that orvane_stmp_H265SliceKind needs to find the slice type.
int orvane_stmp_H265ParsePps(const std::uint8_t* data, int length, H265PpsInfo* out)
{
    if (!data || length < 1 || !out)
        return -1;
    StmpBitReader br(data, static_cast<std::size_t>(length));
    std::uint32_t v;
    h265Ue(br, v);
    h265Ue(br, v);
    H265PpsInfo info{};
    info.dependentSliceSegmentsEnabled = static_cast<std::uint8_t>(br.bit());
    br.skip(1);
    info.numExtraSliceHeaderBits = br.bits(3);
    if (br.overrun())
        return -1;
    *out = info;
    return 0;
}

// Returns 1 for I, 2 for P, 3 for B and 0 if the type can't be told. The PPS id in the slice is
// only range-checked, so the caller must pass the parameter sets the slice refers to.
int orvane_stmp_H265SliceKind(const std::uint8_t* data, int length, const H265PpsInfo* pps,
                              const H265SpsInfo* sps, int nalType)
{
    if (!data || length < 1 || !pps || !sps)
        return 0;
    if (!((nalType >= 0 && nalType <= 12) || (nalType >= 19 && nalType <= 21)))
        return 0;
    StmpBitReader br(data, static_cast<std::size_t>(length));
    std::uint32_t first = br.bit();
    // NAL types 16 to 23 carry no_output_of_prior_pics_flag ahead of the PPS id.
    if (nalType >= 16 && nalType <= 23)
        br.skip(1);
    std::uint32_t ppsId;
    if (!h265Ue(br, ppsId) || ppsId >= 256)
        return 0;
    if (!first) {
        std::uint32_t dependent = 0;
        if (pps->dependentSliceSegmentsEnabled)
            dependent = br.bit();
        std::uint64_t size = static_cast<std::uint64_t>(sps->widthInCtbs) * sps->heightInCtbs;
        if (size < 1)
            return 0;
        int addrBits = 0;
        // The address takes the fewest bits that can number every block: 30 * 17 = 510 needs 9,
        // since 2^9 is 512.
        while ((1ull << addrBits) < size)
            ++addrBits;
        std::uint32_t address = br.bits(addrBits);
        // A dependent slice segment carries no type of its own; it inherits that of the slice
        // before it.
        if (address >= size || dependent)
            return 0;
    }
    br.skip(pps->numExtraSliceHeaderBits);
    std::uint32_t type;
    if (!h265Ue(br, type) || br.overrun())
        return 0;
    switch (type) {
    case 2: return 1;
    case 1: return 2;
    case 0: return 3;
    default: return 0;
    }
}

} // namespace StreamSvr
} // namespace Orvane

#ifndef ORVANE_STREAMSVR_FORMAT_STMP_ESPARSERS_H
#define ORVANE_STREAMSVR_FORMAT_STMP_ESPARSERS_H

#include <cstddef>
#include <cstdint>

namespace Orvane {
namespace StreamSvr {

// MSB-first bit reader over a byte buffer. Bits past the end read as 0 and
// are counted, so a parser can tell a truncated header from a real value.
class StmpBitReader
{
public:
    StmpBitReader(const std::uint8_t* data, std::size_t length)
        : m_data(data), m_bits(data ? length * 8 : 0), m_pos(0)
    {
    }

    std::uint32_t bit()
    {
        std::uint32_t v = 0;
        if (m_pos < m_bits)
            v = (m_data[m_pos >> 3] >> (7 - (m_pos & 7))) & 1;
        ++m_pos;
        return v;
    }
    // n from 0 to 32.
    std::uint32_t bits(int n)
    {
        std::uint32_t v = 0;
        for (int i = 0; i < n; ++i)
            v = (v << 1) | bit();
        return v;
    }
    void skip(std::size_t n) { m_pos += n; }
    // Exp-Golomb ue(v); false when the code runs past the data or is longer
    // than 32 bits.
    bool ue(std::uint32_t& value, int* leadingZeros = nullptr);
    bool se(std::int32_t& value);

    std::size_t left() const { return m_pos < m_bits ? m_bits - m_pos : 0; }
    bool overrun() const { return m_pos > m_bits; }
    std::size_t position() const { return m_pos; }

private:
    const std::uint8_t* m_data;
    std::size_t m_bits;
    std::size_t m_pos;
};

// Copies src into dst without the 03 of every 00 00 03, stopping early at a
// start code (00 00 01 or 00 00 00 01) or when dst is full. Returns the bytes
// written.
std::size_t orvane_stmp_StripEmulation(const std::uint8_t* src, std::size_t length,
                                       std::uint8_t* dst, std::size_t capacity);

// H.265 SPS values the slice-header reader needs.
struct H265SpsInfo
{
    std::uint32_t chromaFormatIdc;
    std::uint32_t bitDepthLuma;
    std::uint32_t log2MaxPocLsb;
    std::uint32_t maxSubLayers;
    std::uint32_t log2MinCbSize;
    std::uint32_t log2DiffMaxMinCbSize;
    std::uint32_t ctbLog2;
    std::uint32_t width;
    std::uint32_t height;
    std::uint32_t widthInCtbs;
    std::uint32_t heightInCtbs;
};

struct H265PpsInfo
{
    std::uint8_t dependentSliceSegmentsEnabled;
    std::uint32_t numExtraSliceHeaderBits;
};

// MPEG-2 video: width, height, frame rate and the frame letter of the
// headers in buf. 0, or -1 for a null buffer or fewer than 5 bytes.
int orvane_stmp_Mpeg2ProbeHeader(const std::uint8_t* buf, int length, int* width, int* height,
                                 int* frameRate, int* frameType);

// H.264 over an Annex-B buffer: 'I' when the first 4-byte start code with a
// slice NAL is an IDR, else 'P'.
int orvane_stmp_H264FrameType(const std::uint8_t* buf, int length);
// Picture size of the first SPS behind a 3-byte start code; log2_max_frame_num or -1.
int orvane_stmp_H264ProbeSize(const std::uint8_t* buf, int length, int* width, int* height,
                              int* frameMbsOnly);
// sps starts at the NAL header byte. Result log2_max_frame_num, or -1.
int orvane_stmp_H264ParseSps(const std::uint8_t* sps, int length, int* width, int* height,
                             int* frameMbsOnly);
// data follows the slice NAL header byte. slice_type, or -1 when unreadable.
int orvane_stmp_H264SliceType(const std::uint8_t* data, int length);
// field_pic_flag of the slice header, or -1 when unreadable.
int orvane_stmp_H264FieldPic(const std::uint8_t* data, int length, int log2MaxFrameNum);

int orvane_stmp_Mpeg4VopType(const std::uint8_t* buf, int length);
int orvane_stmp_Mpeg4ProbeSize(const std::uint8_t* buf, int length, int* width, int* height);
int orvane_stmp_Mpeg4ParseVol(const std::uint8_t* buf, int length, int* width, int* height,
                              int* timeIncrementResolution);

// sps starts at the 2-byte NAL header, emulation prevention removed.
int orvane_stmp_H265SpsSize(const std::uint8_t* sps, int length, int* width, int* height);
// The payloads follow the NAL header, emulation prevention removed.
int orvane_stmp_H265ParseSps(const std::uint8_t* data, int length, H265SpsInfo* info);
int orvane_stmp_H265ParsePps(const std::uint8_t* data, int length, H265PpsInfo* info);
// Frame kind of a slice: 1 I, 2 P, 3 B, 0 unknown.
int orvane_stmp_H265SliceKind(const std::uint8_t* data, int length, const H265PpsInfo* pps,
                              const H265SpsInfo* sps, int nalType);

} // namespace StreamSvr
} // namespace Orvane

#endif

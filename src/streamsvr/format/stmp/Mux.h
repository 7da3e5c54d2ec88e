#ifndef ORVANE_STREAMSVR_FORMAT_STMP_MUX_H
#define ORVANE_STREAMSVR_FORMAT_STMP_MUX_H

#include <cstddef>
#include <cstdint>

namespace Orvane {
namespace StreamSvr {

// Stream kinds of the PS and TS muxers. Kinds below 6 are video, 6 and
// above audio; callers may pass kinds without a standard stream type.
enum
{
    muxKindMpeg4 = 1,
    muxKindH264 = 2,
    muxKindH265 = 5,
    muxKindAudioFirst = 6,
    muxKindAac = 9,   // ADTS
    muxKindMpa = 10   // MPEG-1 audio
};

enum { muxMaxPrograms = 8, muxMaxStreams = 2 };

struct MuxStream
{
    std::uint32_t kind;
    std::uint32_t reserved;
    std::uint32_t cc;  // TS continuity counter, low 4 bits written
};

struct MuxProgram
{
    std::uint32_t streamCount;  // at most muxMaxStreams
    std::int32_t pcrStream;     // TS only
    std::uint32_t reserved;
    std::uint32_t muxRate;      // PS only: program_mux_rate in 50 bytes/s
    MuxStream streams[muxMaxStreams];
};

// What the caller muxes: its programs and their streams. Counters live here,
// so each muxer instance owns its own description.
struct MuxStreamInfo
{
    std::uint32_t programCount;
    std::uint32_t tableCc;  // TS: continuity counter of PAT and PMT
    MuxProgram programs[muxMaxPrograms];
};

typedef void (*MuxOutputProc)(const std::uint8_t* data, std::uint32_t length, void* user);

// One frame to mux.
struct MuxFrameJob
{
    std::uint32_t program;
    std::uint32_t stream;
    const std::uint8_t* data;
    std::uint32_t length;
    std::uint32_t writeTables;  // TS only
    std::uint32_t reserved;
    std::uint64_t pts;          // 90 kHz, 33 bits used
    std::int32_t maxPesPayload; // PS only, clamped to 1000 ... 65000
    MuxOutputProc output;       // PS only, may be null
    void* user;
};

// MPEG-2 systems CRC-32 (polynomial 0x04C11DB7, initial 0xFFFFFFFF, MSB
// first, no final inversion).
std::uint32_t orvane_stmp_Crc32Mpeg(const std::uint8_t* data, std::size_t length);

// PTS and DTS fields (10 bytes), both t.
void orvane_stmp_WritePtsDts(std::uint8_t* dst, std::uint64_t t);

// PES stream id of the job's stream (0xE0 / 0xC0 + 2 x program + stream).
std::uint8_t orvane_stmp_MuxStreamId(std::uint32_t kind, std::uint32_t program, std::uint32_t stream);

// Standard stream_type of a kind, 0 when it has none.
std::uint8_t orvane_stmp_MuxStreamType(std::uint32_t kind);

// Program stream: pack header, system header, map and the frame's PES
// packets. Bytes written, or -1.
int orvane_stmp_PsMux(const MuxFrameJob* job, std::uint8_t* out, std::uint32_t capacity, MuxStreamInfo* info);
// Bytes orvane_stmp_PsMux writes for the job; -1 for bad arguments.
int orvane_stmp_PsMuxSize(const MuxFrameJob* job, const MuxStreamInfo* info);

// Transport stream: optional PAT/PMT, then the frame as one PES packet.
// Bytes written (a multiple of 188), or -1.
int orvane_stmp_TsMux(const MuxFrameJob* job, std::uint8_t* out, std::uint32_t capacity, MuxStreamInfo* info);
int orvane_stmp_TsMuxSize(const MuxFrameJob* job, const MuxStreamInfo* info);

} // namespace StreamSvr
} // namespace Orvane

#endif

#ifndef ORVANE_STREAMSVR_FORMAT_STMP_TSDEMUX_H
#define ORVANE_STREAMSVR_FORMAT_STMP_TSDEMUX_H

#include <cstdint>

namespace Orvane {
namespace StreamSvr {

enum { MAX_STREAM_NUM = 2, TS_PACKET_SIZE = 188 };

// Stream kinds from the PMT stream_type.
enum
{
    tsKindMpeg4 = 1,   // 0x10
    tsKindH264 = 2,    // 0x1B
    tsKindMpeg2 = 3,   // 0x02
    tsKindOther = 6,   // anything else
    tsKindG711A = 7,   // 0x90
    tsKindG711U = 8,   // 0x91
    tsKindAac = 9,     // 0x0F (ADTS)
    tsKindMpa = 10     // 0x03
};

struct TsStreamEntry
{
    std::uint32_t kind;
    std::uint32_t pid;
};

struct TsProgram
{
    std::uint32_t streamCount;
    std::uint32_t pmtPid;
    TsStreamEntry streams[MAX_STREAM_NUM];
};

// One program, at most two elementary streams.
struct TsDemuxContext
{
    std::uint32_t programCount;
    TsProgram program;
    std::uint32_t collect;  // 1 once a video stream has started
    std::uint32_t audioBoundary;
    std::uint32_t audioStarted;
    std::uint32_t videoBoundary;
    std::uint32_t videoStarted;
    std::uint32_t program_no;
    std::uint32_t stream_no;
    std::uint64_t clock;  // last PCR / 90, milliseconds
};

struct TsEsBuffer
{
    std::uint8_t* buffer;
    std::int32_t capacity;
    std::int32_t packets;
    std::int32_t length;
    std::int32_t pesSkip;  // PES-header bytes still to skip
};

inline bool tsKindIsVideo(std::uint32_t k)
{
    return k == tsKindMpeg4 || k == tsKindH264 || k == tsKindMpeg2;
}
inline bool tsKindIsAudio(std::uint32_t k)
{
    return k >= tsKindG711A && k <= tsKindMpa;
}

// Procedural demuxer of the media-packet library.
struct TsStreamOps
{
    // 0 handled; -1 bad packet or bad PES start; -2 a PID of no known stream.
    int (*demux)(TsDemuxContext* ctx, const std::uint8_t* packet, int length, std::int32_t* pids,
                 int capacity);
    // 0 collected or ignored; -1 bad arguments; -2 collector full.
    int (*dec)(TsEsBuffer* es, const std::uint8_t* packet, int length);
};

extern const TsStreamOps _ts_stream;

// TS header length (188 when the packet has no payload); -1 for an
// adaptation field that cannot fit.
int orvane_stmp_TsHeaderLength(const std::uint8_t* packet);

} // namespace StreamSvr
} // namespace Orvane

#endif

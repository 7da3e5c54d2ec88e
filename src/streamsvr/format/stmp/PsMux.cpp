/*
 * Writes one frame as an MPEG-2 program stream: a pack header, a system header, a stream map with
 * CRC, then the frame cut into PES packets. The sizing function and the muxer share the argument
 * check, the payload clamp and the header sizes, so a buffer of the computed size fits exactly; a
 * change to the layout has to be made in both. Each finished part is also handed to the job's
 * output callback, in stream order. The CRC, timestamp, stream id and stream type helpers are
 * declared in the shared mux header and hold no state of their own apart from the constant CRC
 * table.
 */
#include <cstring>

#include "streamsvr/format/stmp/Mux.h"

namespace Orvane {
namespace StreamSvr {

namespace {

struct CrcTable
{
    // Entry i is the CRC register after byte i has been shifted out of its top. For i = 1, seven
    // shifts bring the bit to 0x80000000 and the eighth drops it and leaves 0x04C11DB7.
    std::uint32_t entries[256];
    CrcTable()
    {
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i << 24;
            for (int k = 0; k < 8; ++k)
                c = (c & 0x80000000u) ? (c << 1) ^ 0x04C11DB7u : c << 1;
            entries[i] = c;
        }
    }
};

// Built before main by static initialisation: concurrent first callers see
// a finished table.
const CrcTable g_crcTable;

enum { packHeaderSize = 14, systemHeaderSize = 18, pesHeaderSize = 19, minPesPayload = 1000, maxPesPayload = 65000 };

int psmSize(std::uint32_t streams)
{
    // 12 fixed bytes before the stream entries, 4 bytes for each stream and 4 bytes of CRC: 24
    // bytes for two streams.
    return 16 + 4 * static_cast<int>(streams);
}

// The upper limit keeps the 16-bit PES length in range: 65000 + 13 = 65013. Zero and negative
// requests become 1000, so the piece size used as a divisor is never zero.
std::uint32_t clampPayload(std::int32_t v)
{
    if (v < minPesPayload)
        return minPesPayload;
    if (v > maxPesPayload)
        return maxPesPayload;
    return static_cast<std::uint32_t>(v);
}

bool psArgsValid(const MuxFrameJob* job, const MuxStreamInfo* info)
{
    if (!job || !info || !job->data || job->length == 0 || info->programCount != 1 || job->program != 0)
        return false;
    const MuxProgram& prog = info->programs[0];
    // A stream index below streamCount also rules out a program without streams, and the
    // muxMaxStreams bound keeps loops over the streams inside the array.
    return prog.streamCount <= muxMaxStreams && job->stream < prog.streamCount;
}

void emit(const MuxFrameJob* job, const std::uint8_t* p, std::uint32_t length)
{
    if (job->output)
        job->output(p, length, job->user);
}

// The 33-bit clock is split 3, 15 and 15 bits with a marker bit after each group, which is why the
// shifts straddle bytes. The clock extension is 0, leaving just its marker in p[9]. The rate must
// already be cut to 22 bits, because p[10] takes its top 8 bits; the low bits of p[13] say that no
// stuffing follows.
void writePackHeader(std::uint8_t* p, std::uint64_t scr, std::uint32_t rate)
{
    p[0] = 0;
    p[1] = 0;
    p[2] = 1;
    p[3] = 0xBA;
    p[4] = static_cast<std::uint8_t>(0x44 | (((scr >> 30) & 7) << 3) | ((scr >> 28) & 3));
    p[5] = static_cast<std::uint8_t>(scr >> 20);
    p[6] = static_cast<std::uint8_t>((((scr >> 15) & 31) << 3) | 4 | ((scr >> 13) & 3));
    p[7] = static_cast<std::uint8_t>(scr >> 5);
    p[8] = static_cast<std::uint8_t>(((scr & 31) << 3) | 4);
    p[9] = 1;
    p[10] = static_cast<std::uint8_t>(rate >> 14);
    p[11] = static_cast<std::uint8_t>(rate >> 6);
    p[12] = static_cast<std::uint8_t>((rate << 2) | 3);
    p[13] = 0xF8;
}

void countBounds(const MuxProgram& prog, int& audio, int& video)
{
    audio = video = 0;
    for (std::uint32_t s = 0; s < prog.streamCount; ++s) {
        if (prog.streams[s].kind < muxKindAudioFirst)
            ++video;
        else
            ++audio;
    }
}

void writeSystemHeader(std::uint8_t* p, const MuxProgram& prog)
{
    int audio, video;
    countBounds(prog, audio, video);
    // 22 bits are stored between two marker bits, so the value is spread over 7, 8 and 7 bits of
    // the next three bytes.
    std::uint32_t rate = prog.muxRate & 0x3FFFFF;
    static const std::uint8_t head[6] = {0, 0, 1, 0xBB, 0, 12};
    std::memcpy(p, head, sizeof head);
    p[6] = static_cast<std::uint8_t>(0x80 | (rate >> 15));
    p[7] = static_cast<std::uint8_t>(rate >> 7);
    p[8] = static_cast<std::uint8_t>((rate << 1) | 1);
    p[9] = static_cast<std::uint8_t>(audio << 2);
    p[10] = static_cast<std::uint8_t>(0xE0 | video);
    p[11] = 0xFF;
    static const std::uint8_t bounds[6] = {0xB8, 0xC0, 0x40, 0xB9, 0xE2, 0x00};
    std::memcpy(p + 12, bounds, sizeof bounds);
}

int writePsm(std::uint8_t* p, const MuxProgram& prog)
{
    std::uint32_t n = prog.streamCount;
    int size = psmSize(n);
    p[0] = 0;
    p[1] = 0;
    p[2] = 1;
    p[3] = 0xBC;
    // The length covers everything after it, the CRC included.
    std::uint32_t length = 10 + 4 * n;
    p[4] = static_cast<std::uint8_t>(length >> 8);
    p[5] = static_cast<std::uint8_t>(length);
    p[6] = 0xE0;
    p[7] = 0xFF;
    p[8] = 0;
    p[9] = 0;
    p[10] = static_cast<std::uint8_t>((4 * n) >> 8);
    p[11] = static_cast<std::uint8_t>(4 * n);
    std::uint8_t* e = p + 12;
    // A kind without a standard type still gets an entry, with type 0. The loop leaves e just
    // behind the last entry, where the CRC goes.
    for (std::uint32_t s = 0; s < n; ++s, e += 4) {
        e[0] = orvane_stmp_MuxStreamType(prog.streams[s].kind);
        e[1] = orvane_stmp_MuxStreamId(prog.streams[s].kind, 0, s);
        e[2] = 0;
        e[3] = 0;
    }
    // The CRC runs from the start code up to its own field, so every other byte of the map must be
    // final by now.
    std::uint32_t crc = orvane_stmp_Crc32Mpeg(p, static_cast<std::size_t>(size - 4));
    e[0] = static_cast<std::uint8_t>(crc >> 24);
    e[1] = static_cast<std::uint8_t>(crc >> 16);
    e[2] = static_cast<std::uint8_t>(crc >> 8);
    e[3] = static_cast<std::uint8_t>(crc);
    return size;
}

} // namespace

std::uint32_t orvane_stmp_Crc32Mpeg(const std::uint8_t* data, std::size_t length)
{
    std::uint32_t crc = 0xFFFFFFFFu;
    // The top byte of the register, combined with the next data byte, picks the table entry, which
    // replaces eight single-bit steps.
    for (std::size_t i = 0; i < length; ++i)
        crc = (crc << 8) ^ g_crcTable.entries[((crc >> 24) ^ data[i]) & 0xFF];
    return crc;
}

void orvane_stmp_WritePtsDts(std::uint8_t* dst, std::uint64_t t)
{
    for (int k = 0; k < 2; ++k) {
        std::uint8_t* p = dst + 5 * k;
        // The prefix nibble is 3 for the PTS and 1 for the DTS that follows it; bit 0 is a marker.
        // The & 7 drops bits of t above the 33 that the field holds.
        p[0] = static_cast<std::uint8_t>((((t >> 30) & 7) << 1) | (k == 0 ? 0x31 : 0x11));
        p[1] = static_cast<std::uint8_t>(t >> 22);
        p[2] = static_cast<std::uint8_t>((((t >> 15) & 0x7F) << 1) | 1);
        p[3] = static_cast<std::uint8_t>(t >> 7);
        p[4] = static_cast<std::uint8_t>(((t & 0x7F) << 1) | 1);
    }
}

std::uint8_t orvane_stmp_MuxStreamId(std::uint32_t kind, std::uint32_t program, std::uint32_t stream)
{
    std::uint32_t base = kind < muxKindAudioFirst ? 0xE0 : 0xC0;
    // With 8 programs of 2 streams the highest video id is 0xE0 + 14 + 1 = 0xEF. The stream index
    // counts across kinds, so audio in second place of program 0 is 0xC1, not 0xC0.
    return static_cast<std::uint8_t>(base + 2 * program + stream);
}

std::uint8_t orvane_stmp_MuxStreamType(std::uint32_t kind)
{
    switch (kind) {
    case muxKindMpeg4:
        return 0x10;
    case muxKindH264:
        return 0x1B;
    case muxKindH265:
        return 0x24;
    case muxKindAac:
        return 0x0F;
    case muxKindMpa:
        return 0x03;
    default:
        return 0;
    }
}

int orvane_stmp_PsMuxSize(const MuxFrameJob* job, const MuxStreamInfo* info)
{
    if (!psArgsValid(job, info))
        return -1;
    std::uint32_t piece = clampPayload(job->maxPesPayload);
    // Rounds up: 2500 bytes in pieces of 1000 make 3 packets, adding 3 x 19 header bytes to the
    // payload.
    std::uint64_t pieces = (job->length + piece - 1) / piece;
    std::uint64_t size = packHeaderSize + systemHeaderSize + psmSize(info->programs[0].streamCount) +
                         static_cast<std::uint64_t>(job->length) + pieces * pesHeaderSize;
    return size > 0x7FFFFFFF ? -1 : static_cast<int>(size);
}

int orvane_stmp_PsMux(const MuxFrameJob* job, std::uint8_t* out, std::uint32_t capacity, MuxStreamInfo* info)
{
    if (!out || !psArgsValid(job, info))
        return -1;
    const MuxProgram& prog = info->programs[0];
    std::uint64_t pts = job->pts & 0x1FFFFFFFFull;
    std::uint32_t used = 0;
    std::uint32_t headers = packHeaderSize + systemHeaderSize + static_cast<std::uint32_t>(psmSize(prog.streamCount));
    if (capacity < headers)
        return -1;

    writePackHeader(out, pts, prog.muxRate & 0x3FFFFF);
    emit(job, out, packHeaderSize);
    used += packHeaderSize;
    writeSystemHeader(out + used, prog);
    emit(job, out + used, systemHeaderSize);
    used += systemHeaderSize;
    int psm = writePsm(out + used, prog);
    emit(job, out + used, static_cast<std::uint32_t>(psm));
    used += static_cast<std::uint32_t>(psm);

    std::uint8_t id = orvane_stmp_MuxStreamId(prog.streams[job->stream].kind, 0, job->stream);
    std::uint32_t maxPiece = clampPayload(job->maxPesPayload);
    std::uint32_t offset = 0;
    while (offset < job->length) {
        std::uint32_t piece = job->length - offset;
        if (piece > maxPiece)
            piece = maxPiece;
        // used never exceeds capacity, so the subtraction cannot wrap. Pieces written before a
        // failure have already gone to the output callback, so size the buffer with
        // orvane_stmp_PsMuxSize beforehand.
        if (capacity - used < piece + pesHeaderSize)
            return -1;
        std::uint8_t* p = out + used;
        p[0] = 0;
        p[1] = 0;
        p[2] = 1;
        p[3] = id;
        // Counts what follows the length field: 3 bytes of flags and header length, 10 bytes of
        // timestamps, then the piece.
        std::uint32_t pesLength = piece + 13;
        p[4] = static_cast<std::uint8_t>(pesLength >> 8);
        p[5] = static_cast<std::uint8_t>(pesLength);
        p[6] = 0x80;
        p[7] = 0xC0;
        p[8] = 10;
        // Every piece of the frame repeats the same timestamps.
        orvane_stmp_WritePtsDts(p + 9, pts);
        std::memcpy(p + pesHeaderSize, job->data + offset, piece);
        emit(job, p, piece + pesHeaderSize);
        used += piece + pesHeaderSize;
        offset += piece;
    }
    return static_cast<int>(used);
}

} // namespace StreamSvr
} // namespace Orvane

/*
 * Packs one encoded frame into 188-byte MPEG transport stream packets, optionally preceded by a
 * PAT and one PMT per program. orvane_stmp_TsMuxSize works out the bytes a job takes, and
 * orvane_stmp_TsMux makes the same calculation before it writes the tables and lets writeFrame
 * wrap the frame in a PES packet and cut it up. Table and frame packets alike start in packetHead,
 * which fills spare room through the adaptation field, so the output is whole packets. The
 * continuity counters live in the caller's MuxStreamInfo, which must therefore be kept from one
 * call to the next.
 */
#include <cstring>

#include "streamsvr/format/stmp/Mux.h"

namespace Orvane {
namespace StreamSvr {

namespace {

// The 4 header bytes, the adaptation length byte and its flags byte leave 182 of 188 bytes for
// payload. A first packet also carries a 6-byte PCR, which leaves 176. The PES header is 9 fixed
// bytes plus 10 for PTS and DTS.
enum { tsPacket = 188, firstPesBytes = 176, nextPesBytes = 182, pesHeaderSize = 19, audSize = 6 };

// An H.264 access unit delimiter: start code, NAL type 9, and a payload byte that allows any slice
// type.
const std::uint8_t g_aud[audSize] = {0, 0, 0, 1, 0x09, 0xF0};

// Program 0 gets PID 0x1001. The PAT and the PMT packets both take the PID from here, so they
// cannot disagree.
std::uint16_t pmtPid(std::uint32_t program)
{
    return static_cast<std::uint16_t>(0x1000 + program + 1);
}

// Two PIDs are set aside per program: program 1, stream 0 gets 0x102. They stay distinct only
// while stream is 0 or 1.
std::uint16_t esPid(std::uint32_t program, std::uint32_t stream)
{
    return static_cast<std::uint16_t>(0x100 + 2 * program + stream);
}

// Bounds the counts before they index the arrays or size a table. A program without streams passes
// here; jobValid refuses a frame for it, as no stream index is below 0.
bool infoValid(const MuxStreamInfo* info)
{
    if (!info || info->programCount < 1 || info->programCount > muxMaxPrograms)
        return false;
    for (std::uint32_t p = 0; p < info->programCount; ++p)
        if (info->programs[p].streamCount > muxMaxStreams)
            return false;
    return true;
}

bool jobValid(const MuxFrameJob* job, const MuxStreamInfo* info)
{
    return job && infoValid(info) && job->data && job->length > 0 && job->program < info->programCount &&
           job->stream < info->programs[job->program].streamCount;
}

// Bytes of delimiter to insert before the frame, 0 or audSize. Only an H.264 frame that opens with
// a four-byte start code gets one, and not if its first NAL is already a delimiter (type 9). The
// length test keeps d[4] inside the frame.
int audLength(const MuxFrameJob* job, const MuxStreamInfo* info)
{
    std::uint32_t kind = info->programs[job->program].streams[job->stream].kind;
    if (kind != muxKindH264 || job->length < 5)
        return 0;
    const std::uint8_t* d = job->data;
    if (d[0] != 0 || d[1] != 0 || d[2] != 0 || d[3] != 1 || (d[4] & 0x1F) == 9)
        return 0;
    return audSize;
}

// Header and adaptation field of a packet whose payload is payloadLen bytes
// (at most 183 with the flags byte); returns the payload's position.
std::uint8_t* packetHead(std::uint8_t* p, std::uint16_t pid, bool start, std::uint32_t cc, int payloadLen,
                         const std::uint64_t* pcr)
{
    p[0] = 0x47;
    p[1] = static_cast<std::uint8_t>((start ? 0x40 : 0) | ((pid >> 8) & 0x1F));
    p[2] = static_cast<std::uint8_t>(pid);
    p[3] = static_cast<std::uint8_t>(0x30 | (cc & 0x0F));
    // The adaptation field takes up whatever the payload leaves: 100 payload bytes give 83.
    // payloadLen must not exceed 182, or 176 with a PCR, else the stuffing count below goes
    // negative.
    int afLength = tsPacket - 5 - payloadLen;
    p[4] = static_cast<std::uint8_t>(afLength);
    std::uint8_t* a = p + 5;
    int used = 1;
    if (pcr) {
        std::uint64_t t = *pcr;
        a[0] = 0x10;
        a[1] = static_cast<std::uint8_t>(t >> 25);
        a[2] = static_cast<std::uint8_t>(t >> 17);
        a[3] = static_cast<std::uint8_t>(t >> 9);
        a[4] = static_cast<std::uint8_t>(t >> 1);
        // The lowest bit of the 33-bit PCR base goes on top, followed by six reserved bits set to
        // 1. The 9-bit extension stays 0, so the PCR has 90 kHz resolution.
        a[5] = static_cast<std::uint8_t>(((t & 1) << 7) | 0x7E);
        a[6] = 0;
        used = 7;
    } else {
        a[0] = 0;
    }
    std::memset(a + used, 0xFF, static_cast<std::size_t>(afLength - used));
    return p + 5 + afLength;
}

// Appends the CRC, high byte first, right behind the length bytes it covers. The caller must leave
// four bytes of room and call this last, since a later change to the section would spoil the CRC.
void putCrc(std::uint8_t* section, std::size_t length)
{
    std::uint32_t crc = orvane_stmp_Crc32Mpeg(section, length);
    std::uint8_t* c = section + length;
    c[0] = static_cast<std::uint8_t>(crc >> 24);
    c[1] = static_cast<std::uint8_t>(crc >> 16);
    c[2] = static_cast<std::uint8_t>(crc >> 8);
    c[3] = static_cast<std::uint8_t>(crc);
}

void writePat(std::uint8_t* out, const MuxStreamInfo* info)
{
    std::uint32_t n = info->programCount;
    // One pointer byte, 8 section header bytes, 4 per program and 4 of CRC. The section length
    // leaves out the pointer and the first 3 section bytes: one program gives 17 and 13. The table
    // is a single packet, so n can be 42 at most.
    int payloadLen = static_cast<int>(4 * n + 13);
    std::uint8_t* p = packetHead(out, 0, true, info->tableCc, payloadLen, nullptr);
    p[0] = 0;  // pointer_field
    std::uint8_t* s = p + 1;
    std::uint32_t sectionLength = 4 * n + 9;
    s[0] = 0;
    s[1] = static_cast<std::uint8_t>(0xB0 | (sectionLength >> 8));
    s[2] = static_cast<std::uint8_t>(sectionLength);
    s[3] = 0x00;
    s[4] = 0x10;
    s[5] = 0xC1;
    s[6] = 0;
    s[7] = 0;
    std::uint8_t* e = s + 8;
    for (std::uint32_t i = 0; i < n; ++i, e += 4) {
        // Program numbers start at 1 because 0 in a PAT names the network PID instead of a
        // program.
        std::uint16_t number = static_cast<std::uint16_t>(i + 1);
        std::uint16_t pid = pmtPid(i);
        e[0] = static_cast<std::uint8_t>(number >> 8);
        e[1] = static_cast<std::uint8_t>(number);
        e[2] = static_cast<std::uint8_t>(0xE0 | (pid >> 8));
        e[3] = static_cast<std::uint8_t>(pid);
    }
    putCrc(s, static_cast<std::size_t>(e - s));
}

void writePmt(std::uint8_t* out, const MuxStreamInfo* info, std::uint32_t program)
{
    const MuxProgram& prog = info->programs[program];
    std::uint32_t n = prog.streamCount;
    // One pointer byte, 12 fixed section bytes, 5 per stream and 4 of CRC: two streams give a
    // payload of 27 and a section length of 23.
    int payloadLen = static_cast<int>(5 * n + 17);
    std::uint8_t* p = packetHead(out, pmtPid(program), true, info->tableCc, payloadLen, nullptr);
    p[0] = 0;
    std::uint8_t* s = p + 1;
    std::uint32_t sectionLength = 5 * n + 13;
    std::uint16_t number = static_cast<std::uint16_t>(program + 1);
    // A pcrStream that is negative or past the last stream falls back to stream 0.
    std::uint32_t pcrIndex = prog.pcrStream >= 0 && static_cast<std::uint32_t>(prog.pcrStream) < n
                                 ? static_cast<std::uint32_t>(prog.pcrStream)
                                 : 0;
    std::uint16_t pcrPid = esPid(program, pcrIndex);
    s[0] = 2;
    s[1] = static_cast<std::uint8_t>(0xB0 | (sectionLength >> 8));
    s[2] = static_cast<std::uint8_t>(sectionLength);
    s[3] = static_cast<std::uint8_t>(number >> 8);
    s[4] = static_cast<std::uint8_t>(number);
    s[5] = 0xC1;
    s[6] = 0;
    s[7] = 0;
    s[8] = static_cast<std::uint8_t>(0xE0 | (pcrPid >> 8));
    s[9] = static_cast<std::uint8_t>(pcrPid);
    s[10] = 0xF0;
    s[11] = 0;
    std::uint8_t* e = s + 12;
    for (std::uint32_t i = 0; i < n; ++i, e += 5) {
        std::uint16_t pid = esPid(program, i);
        e[0] = orvane_stmp_MuxStreamType(prog.streams[i].kind);
        e[1] = static_cast<std::uint8_t>(0xE0 | (pid >> 8));
        e[2] = static_cast<std::uint8_t>(pid);
        e[3] = 0xF0;
        e[4] = 0;
    }
    putCrc(s, static_cast<std::size_t>(e - s));
}

// The first packet takes 176 bytes and later ones 182, so the count is 1 plus (total - 176) / 182
// rounded up, which equals (total + 5) / 182 + 1. A total of 358 gives 2 packets, 359 gives 3. It
// must agree with the loop in writeFrame, as the room check relies on it.
std::uint64_t frameBytes(std::uint64_t total)
{
    if (total <= firstPesBytes)
        return tsPacket;
    return ((total + 5) / nextPesBytes + 1) * tsPacket;
}

// Writes the frame's packets; bytes written or -1.
std::int64_t writeFrame(const MuxFrameJob* job, std::uint8_t* out, std::uint64_t room, MuxStreamInfo* info)
{
    MuxProgram& prog = info->programs[job->program];
    MuxStream& st = prog.streams[job->stream];
    int aud = audLength(job, info);
    std::uint64_t total = pesHeaderSize + static_cast<std::uint64_t>(aud) + job->length;
    std::uint64_t need = frameBytes(total);
    if (room < need)
        return -1;

    std::uint8_t pes[pesHeaderSize + audSize];
    pes[0] = 0;
    pes[1] = 0;
    pes[2] = 1;
    pes[3] = orvane_stmp_MuxStreamId(st.kind, job->program, job->stream);
    // Counts what follows the length field: 3 flag and size bytes, 10 of time stamps, the
    // delimiter and the frame. A frame of 65523 bytes without delimiter makes 65536, which no
    // longer fits 16 bits, so 0 is written, the mark for an unbounded PES packet.
    std::uint64_t pesLength = 13 + static_cast<std::uint64_t>(aud) + job->length;
    if (pesLength > 0xFFFF)
        pesLength = 0;
    pes[4] = static_cast<std::uint8_t>(pesLength >> 8);
    pes[5] = static_cast<std::uint8_t>(pesLength);
    pes[6] = 0x80;
    pes[7] = 0xC0;
    pes[8] = 10;
    // Time stamps are 33 bits wide, so larger values wrap. The same value serves as the PCR of the
    // first packet.
    std::uint64_t pts = job->pts & 0x1FFFFFFFFull;
    orvane_stmp_WritePtsDts(pes + 9, pts);
    if (aud)
        std::memcpy(pes + pesHeaderSize, g_aud, audSize);
    std::uint32_t headLen = static_cast<std::uint32_t>(pesHeaderSize + aud);

    // PES bytes are the header (headLen) followed by the frame.
    std::uint16_t pid = esPid(job->program, job->stream);
    std::uint64_t offset = 0;
    std::uint8_t* p = out;
    bool first = true;
    while (offset < total) {
        std::uint64_t chunk = total - offset;
        std::uint64_t maxChunk = first ? firstPesBytes : nextPesBytes;
        if (chunk > maxChunk)
            chunk = maxChunk;
        std::uint8_t* payload = packetHead(p, pid, first, st.cc, static_cast<int>(chunk),
                                           first ? &pts : nullptr);
        // The counter runs on across frames; packetHead keeps only its low four bits, so it goes
        // from 15 to 0 in the stream.
        ++st.cc;
        std::uint64_t done = 0;
        if (offset < headLen) {
            std::uint64_t h = headLen - offset;
            if (h > chunk)
                h = chunk;
            std::memcpy(payload, pes + offset, static_cast<std::size_t>(h));
            done = h;
        }
        if (done < chunk) {
            // offset counts PES bytes, so the header length is taken off to index the frame. With
            // a 25-byte header the first packet takes frame bytes 0 to 150, and the second starts
            // at 176 - 25 = 151.
            std::uint64_t from = offset + done - headLen;
            std::memcpy(payload + done, job->data + from, static_cast<std::size_t>(chunk - done));
        }
        offset += chunk;
        p += tsPacket;
        first = false;
    }
    return p - out;
}

} // namespace

// Exact output size, or -1 for an invalid job or a size beyond a signed 32-bit int. A 1000-byte
// frame without delimiter makes 1019 PES bytes, so 6 packets; tables for one program add 2, giving
// 1504 bytes.
int orvane_stmp_TsMuxSize(const MuxFrameJob* job, const MuxStreamInfo* info)
{
    if (!jobValid(job, info))
        return -1;
    std::uint64_t size = frameBytes(pesHeaderSize + static_cast<std::uint64_t>(audLength(job, info)) + job->length);
    if (job->writeTables)
        size += (info->programCount + 1) * static_cast<std::uint64_t>(tsPacket);
    return size > 0x7FFFFFFF ? -1 : static_cast<int>(size);
}

int orvane_stmp_TsMux(const MuxFrameJob* job, std::uint8_t* out, std::uint32_t capacity, MuxStreamInfo* info)
{
    if (!out || !jobValid(job, info))
        return -1;
    // Checked whole before anything is written, so that a refused call
    // leaves the continuity counters as they were.
    int need = orvane_stmp_TsMuxSize(job, info);
    if (need < 0 || capacity < static_cast<std::uint32_t>(need))
        return -1;
    std::uint64_t used = 0;
    if (job->writeTables) {
        std::uint64_t tables = (info->programCount + 1) * static_cast<std::uint64_t>(tsPacket);
        writePat(out, info);
        for (std::uint32_t i = 0; i < info->programCount; ++i)
            writePmt(out + tsPacket * (i + 1), info, i);
        // One counter serves the PAT and the PMTs. Every table PID gets one packet per set, so a
        // single step per set keeps each PID's count continuous.
        ++info->tableCc;
        used = tables;
    }
    std::int64_t frame = writeFrame(job, out + used, capacity - used, info);
    if (frame < 0)
        return -1;
    std::uint64_t total = used + static_cast<std::uint64_t>(frame);
    return total > 0x7FFFFFFF ? -1 : static_cast<int>(total);
}

} // namespace StreamSvr
} // namespace Orvane

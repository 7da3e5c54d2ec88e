/*
 * Splits a transport stream, one 188-byte packet at a time, in two steps that keep separate state.
 * The demux step learns the program from PAT and then PMT, maps later packets to a stream index,
 * and reports clock and frame boundaries in its context. The dec step strips TS and PES headers
 * and appends the rest to an elementary-stream buffer. Packets must arrive in order, since both
 * the tables and a PES header that spans packets carry over from call to call.
 */
#include "streamsvr/format/stmp/TsDemux.h"
#include "streamsvr/format/stmp/StmpLog.h"

#include <cstring>

namespace Orvane {
namespace StreamSvr {

// Returns the offset of the payload, 188 when there is none, or -1 for an adaptation field that
// overruns the packet. An adaptation length of 7 gives 5 + 7 = 12.
int orvane_stmp_TsHeaderLength(const std::uint8_t* packet)
{
    int afc = (packet[3] >> 4) & 3;
    if (afc == 1)
        return 4;
    if (afc == 3) {
        int afl = packet[4];
        return afl > 183 ? -1 : 5 + afl;
    }
    return TS_PACKET_SIZE;
}

namespace {

std::uint32_t kindOf(std::uint8_t streamType)
{
    switch (streamType) {
    case 0x10: return tsKindMpeg4;
    case 0x1B: return tsKindH264;
    case 0x02: return tsKindMpeg2;
    case 0x90: return tsKindG711A;
    case 0x91: return tsKindG711U;
    case 0x0F: return tsKindAac;
    case 0x03: return tsKindMpa;
    default: return tsKindOther;
    }
}

// Returns how many bytes precede the elementary data: with a header data length of 5 that is 9 + 5
// = 14. The result may exceed avail, which dec handles by carrying the rest over. Zero means
// nothing is skipped.
int pesHeaderLength(const std::uint8_t* p, int avail)
{
    if (avail < 4 || p[3] < 0xC0)
        return 0;
    return avail >= 9 ? 9 + p[8] : 9;
}

int demux(TsDemuxContext* ctx, const std::uint8_t* pkt, int length, std::int32_t* pids, int capacity)
{
    // The capacity must equal MAX_STREAM_NUM, because the PMT loop fills pids up to that bound.
    if (!ctx || !pkt || length != TS_PACKET_SIZE || pkt[0] != 0x47 || capacity != MAX_STREAM_NUM)
        return -1;
    int hdr = orvane_stmp_TsHeaderLength(pkt);
    if (hdr < 0)
        return -1;
    std::uint32_t pid = ((pkt[1] & 0x1Fu) << 8) | pkt[2];
    bool pusi = (pkt[1] & 0x40) != 0;

    // The PMT is recognised once a PAT has supplied its PID, so the PAT has to come first.
    if (pid == 0 || (ctx->programCount && pid == ctx->program.pmtPid)) {
        ctx->collect = 0;
        if (hdr >= TS_PACKET_SIZE - 1)
            return 0;
        // Steps over the single pointer byte; the section must start directly behind it.
        const std::uint8_t* s = pkt + hdr + 1;
        int avail = TS_PACKET_SIZE - hdr - 1;
        if (avail < 3)
            return 0;
        int sectionLength = ((s[1] & 0x0F) << 8) | s[2];
        // A section must fit in this one packet; a longer one is ignored.
        if (sectionLength + 3 > avail)
            return 0;
        if (pid == 0) {
            if (avail < 8)
                return 0;
            // Nine bytes are not entries: five header bytes behind the length field and the 4-byte
            // CRC. A section length of 13 gives one entry.
            int entries = (sectionLength - 9) / 4;
            for (int i = 0; i < entries; ++i) {
                const std::uint8_t* e = s + 8 + 4 * i;
                std::uint32_t p = ((e[2] & 0x1Fu) << 8) | e[3];
                // Low PIDs are passed over, such as 16, the usual one of the network table. The
                // first higher PID wins, so a single program is followed.
                if (p > 31) {
                    ctx->program.pmtPid = p;
                    ctx->programCount = 1;
                    break;
                }
            }
            return 0;
        }
        if (avail <= 12 || sectionLength < 13)
            return 0;
        int infoLength = ((s[10] & 0x0F) << 8) | s[11];
        int end = sectionLength + 3 - 4;  // the CRC is not an entry
        int off = 12 + infoLength;
        std::uint32_t count = 0;
        // With section length 23 and no program info, end is 22 and entries start at 12 and 17, so
        // two streams are read. The extra length in the step skips the descriptors.
        while (count < MAX_STREAM_NUM && off + 5 <= end) {
            const std::uint8_t* e = s + off;
            std::uint32_t p = ((e[1] & 0x1Fu) << 8) | e[2];
            ctx->program.streams[count].pid = p;
            ctx->program.streams[count].kind = kindOf(e[0]);
            pids[count] = static_cast<std::int32_t>(p);
            ++count;
            off += 5 + (((e[3] & 0x0F) << 8) | e[4]);
        }
        ctx->program.streamCount = count;
        return 0;
    }

    std::uint32_t index = MAX_STREAM_NUM;
    for (std::uint32_t i = 0; ctx->programCount && i < ctx->program.streamCount; ++i)
        if (ctx->program.streams[i].pid == pid)
            index = i;
    // -2 tells a PID outside the program, or one seen before the PMT, from a malformed packet,
    // which gives -1.
    if (index == MAX_STREAM_NUM)
        return -2;
    ctx->program_no = 0;
    ctx->stream_no = index;

    int afc = (pkt[3] >> 4) & 3;
    // A clock reference needs a flags byte and six more bytes, hence the minimum of 7.
    if ((afc == 2 || afc == 3) && pkt[4] >= 7 && (pkt[5] & 0x10)) {
        std::uint64_t base = (static_cast<std::uint64_t>(pkt[6]) << 25) | (static_cast<std::uint64_t>(pkt[7]) << 17) |
                             (static_cast<std::uint64_t>(pkt[8]) << 9) | (static_cast<std::uint64_t>(pkt[9]) << 1) |
                             (pkt[10] >> 7);
        // The 33-bit base runs at 90 kHz, so this gives milliseconds: 900000 becomes 10000.
        ctx->clock = base / 90;
    }

    if (!pusi) {
        ctx->videoBoundary = 0;
        ctx->audioBoundary = 0;
    } else if (hdr < TS_PACKET_SIZE) {
        const std::uint8_t* p = pkt + hdr;
        int avail = TS_PACKET_SIZE - hdr;
        if (avail < 3 || !(p[0] == 0 && p[1] == 0 && p[2] == 1)) {
            STMP_ERROR("%s:%d, invalid pes header.\n", __FILE__, __LINE__);
            return -1;
        }
        int pes = pesHeaderLength(p, avail);
        std::uint32_t kind = ctx->program.streams[index].kind;
        if (kind == tsKindH264) {
            // Starts behind the PES header, so its bytes cannot be taken for a start code.
            for (int i = pes; i + 3 < avail; ++i) {
                if (p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 1) {
                    // A slice, or a unit that can only open an access unit
                    // (SEI, SPS, PPS, delimiter, 14-18): an encoder's long
                    // SEI in front of an IDR pushes its slice out of this
                    // packet, and that picture must still start a frame.
                    int t = p[i + 3] & 0x1F;
                    if ((t >= 1 && t <= 9) || (t >= 14 && t <= 18)) {
                        // The first picture sets the started flag without a boundary, since no
                        // earlier frame ends there.
                        ctx->videoBoundary = ctx->videoStarted ? 1 : 0;
                        ctx->videoStarted = 1;
                        break;
                    }
                }
            }
        } else if (kind == tsKindMpeg2) {
            ctx->videoBoundary = ctx->videoStarted ? 1 : 0;
            ctx->videoStarted = 1;
        } else if (tsKindIsAudio(kind)) {
            ctx->audioBoundary = ctx->audioStarted ? 1 : 0;
            ctx->audioStarted = 1;
        }
    }
    // Collecting starts with the first video frame. A PAT or PMT packet turns it off, and the next
    // accepted stream packet turns it on again.
    if (ctx->videoStarted)
        ctx->collect = 1;
    return 0;
}

// Returns 0 on success or for PID 17, -1 on bad input, and -2 when the buffer lacks room for the
// whole payload. With -2 the buffer state is unchanged, so the packet can be passed again.
int dec(TsEsBuffer* es, const std::uint8_t* pkt, int length)
{
    if (!es || !pkt || length != TS_PACKET_SIZE || !es->buffer || es->capacity < 1)
        return -1;
    std::uint32_t pid = ((pkt[1] & 0x1Fu) << 8) | pkt[2];
    if (pid == 17)
        return 0;
    int hdr = orvane_stmp_TsHeaderLength(pkt);
    if (hdr < 0)
        return -1;
    int payload = TS_PACKET_SIZE - hdr;
    if (es->capacity - es->length < payload)
        return -2;
    const std::uint8_t* p = pkt + hdr;
    // A new header is looked for when none is still being skipped; otherwise the bytes belong to
    // the old one.
    if (es->pesSkip == 0 && payload >= 3 && p[0] == 0 && p[1] == 0 && p[2] == 1)
        es->pesSkip = pesHeaderLength(p, payload);
    // A 14-byte header in a 184-byte payload leaves 170 bytes to append. If the payload has just
    // 10 bytes, all are skipped and 4 remain for the next packet.
    int skip = es->pesSkip < payload ? es->pesSkip : payload;
    es->pesSkip -= skip;
    std::memcpy(es->buffer + es->length, p + skip, static_cast<std::size_t>(payload - skip));
    es->length += payload - skip;
    ++es->packets;
    return 0;
}

} // namespace

// Matched by position with the members of TsStreamOps; g_stmp publishes its address.
const TsStreamOps _ts_stream = {demux, dec};

} // namespace StreamSvr
} // namespace Orvane

/*
 * Rebuilds a complete JPEG image from the RTP packets of one frame without copying the scan data.
 * orvane_stmp_RtpMakeJpeg walks the nodes, reads the RTP/JPEG header of each payload and points
 * the node's tail at the bytes behind it. From the first node it also takes size, restart interval
 * and quantisation tables, has orvane_stmp_JpegBuildHeader write SOI up to SOS into ctx->config,
 * and copies the result into that node's prefix. In-band tables stay in ctx, so successive frames
 * of a stream must share one context.
 */
#include <cstring>

#include "streamsvr/format/stmp/RtpDepackOther.h"

namespace Orvane {
namespace StreamSvr {

namespace {

// Base tables for orvane_stmp_JpegTablesFromQ: at Q 50 they come out unchanged. Their element
// order is the order putDqt writes, as nothing in between rearranges them.
const std::uint8_t g_lumaQ[64] = {16, 11, 12, 14, 12, 10, 16, 14, 13, 14, 18, 17, 16, 19, 24, 40,
                                  26, 24, 22, 22, 24, 49, 35, 37, 29, 40, 58, 51, 61, 60, 57, 51,
                                  56, 55, 64, 72, 92, 78, 64, 68, 87, 69, 55, 56, 80, 109, 81, 87,
                                  95, 98, 103, 104, 103, 62, 77, 113, 121, 112, 100, 120, 92, 101, 103, 99};
const std::uint8_t g_chromaQ[64] = {17, 18, 18, 24, 21, 24, 47, 26, 26, 47, 99, 66, 56, 66, 99, 99,
                                    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
                                    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
                                    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};

// The 16 counts of a Huffman table must add up to the number of values passed to putDht, here 1 +
// 5 + 6 = 12. If they differ, a decoder reads the segment wrongly.
const std::uint8_t g_dcLumaBits[16] = {0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0};
const std::uint8_t g_dcChromaBits[16] = {0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0};
const std::uint8_t g_dcVals[12] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
const std::uint8_t g_acLumaBits[16] = {0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7d};
const std::uint8_t g_acLumaVals[162] = {
    0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13, 0x51, 0x61, 0x07, 0x22,
    0x71, 0x14, 0x32, 0x81, 0x91, 0xa1, 0x08, 0x23, 0x42, 0xb1, 0xc1, 0x15, 0x52, 0xd1, 0xf0, 0x24, 0x33,
    0x62, 0x72, 0x82, 0x09, 0x0a, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x34,
    0x35, 0x36, 0x37, 0x38, 0x39, 0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55,
    0x56, 0x57, 0x58, 0x59, 0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76,
    0x77, 0x78, 0x79, 0x7a, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96,
    0x97, 0x98, 0x99, 0x9a, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5,
    0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3, 0xd4,
    0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe1, 0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf1,
    0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa};
const std::uint8_t g_acChromaBits[16] = {0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77};
const std::uint8_t g_acChromaVals[162] = {
    0x00, 0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21, 0x31, 0x06, 0x12, 0x41, 0x51, 0x07, 0x61, 0x71, 0x13,
    0x22, 0x32, 0x81, 0x08, 0x14, 0x42, 0x91, 0xa1, 0xb1, 0xc1, 0x09, 0x23, 0x33, 0x52, 0xf0, 0x15, 0x62,
    0x72, 0xd1, 0x0a, 0x16, 0x24, 0x34, 0xe1, 0x25, 0xf1, 0x17, 0x18, 0x19, 0x1a, 0x26, 0x27, 0x28, 0x29,
    0x2a, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54,
    0x55, 0x56, 0x57, 0x58, 0x59, 0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75,
    0x76, 0x77, 0x78, 0x79, 0x7a, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94,
    0x95, 0x96, 0x97, 0x98, 0x99, 0x9a, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3,
    0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2,
    0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea,
    0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa};

// Has static storage because a node's tail keeps a pointer to it after orvane_stmp_RtpMakeJpeg has
// returned.
const std::uint8_t g_eoi[2] = {0xFF, 0xD9};

// Writes one Huffman segment and returns the position behind it, so calls can be chained. It takes
// 21 + n bytes, and the caller must have made room for them.
std::uint8_t* putDht(std::uint8_t* p, int classId, const std::uint8_t* bits, const std::uint8_t* vals, int n)
{
    // The length field counts itself, the class/id byte, the 16 counts and the values, but not the
    // marker: 3 + 16 + 162 = 181 for an AC table.
    int len = 3 + 16 + n;
    *p++ = 0xFF;
    *p++ = 0xC4;
    *p++ = static_cast<std::uint8_t>(len >> 8);
    *p++ = static_cast<std::uint8_t>(len);
    *p++ = static_cast<std::uint8_t>(classId);
    std::memcpy(p, bits, 16);
    p += 16;
    std::memcpy(p, vals, static_cast<std::size_t>(n));
    return p + n;
}

// Writes one quantisation segment of 69 bytes: marker, length, id byte and 64 one-byte entries.
// The id is what the component entries in SOF0 refer to.
std::uint8_t* putDqt(std::uint8_t* p, int id, const std::uint8_t* table)
{
    // The length 0x43 is 67: two length bytes, one id byte and 64 entries.
    static const std::uint8_t head[4] = {0xFF, 0xDB, 0x00, 0x43};
    std::memcpy(p, head, 4);
    p[4] = static_cast<std::uint8_t>(id);
    std::memcpy(p + 5, table, 64);
    return p + 69;
}

} // namespace

// Scales both base tables by a factor in percent. Q 10 gives factor 500, so the luma entry 16
// becomes (16 * 500 + 50) / 100 = 80.
void orvane_stmp_JpegTablesFromQ(int q, std::uint8_t* luma, std::uint8_t* chroma)
{
    // Q 0 would divide by zero below.
    if (q < 1)
        q = 1;
    // From Q 100 on the factor would be zero or negative. Values of 128 and above also land here
    // and give the Q 99 tables, the fallback when no in-band tables are known.
    if (q > 99)
        q = 99;
    int factor = q < 50 ? 5000 / q : 200 - 2 * q;
    for (int i = 0; i < 64; ++i) {
        int l = (g_lumaQ[i] * factor + 50) / 100;
        int c = (g_chromaQ[i] * factor + 50) / 100;
        // An entry must fit one byte and must not be zero, since it is a quantiser step. At Q 99
        // the factor is 2, so 16 gives 82 / 100 = 0 and is raised to 1; at Q 1 it gives 800 and is
        // cut to 255.
        luma[i] = static_cast<std::uint8_t>(l < 1 ? 1 : l > 255 ? 255 : l);
        chroma[i] = static_cast<std::uint8_t>(c < 1 ? 1 : c > 255 ? 255 : c);
    }
}

// Writes everything that precedes the scan data and returns its length. With two tables and a
// restart interval that is 2 + 138 + 19 + 432 + 6 + 14 = 611 bytes, which fits the 1024 bytes of
// config and prefix. There is no capacity argument, so adding segments means checking that sum
// again.
int orvane_stmp_JpegBuildHeader(std::uint8_t* out, int type, int width, int height, const std::uint8_t* luma,
                                const std::uint8_t* chroma, int restart)
{
    std::uint8_t* p = out;
    *p++ = 0xFF;
    *p++ = 0xD8;
    p = putDqt(p, 0, luma);
    if (chroma)
        p = putDqt(p, 1, chroma);
    // With one table every component uses it.
    const std::uint8_t chromaId = chroma ? 1 : 0;
    // Type 0 gives luma a sampling of 2x1 (0x21), type 1 of 2x2 (0x22); both chroma components
    // stay at 1x1. Height comes before width in this segment.
    const std::uint8_t sof[19] = {0xFF, 0xC0, 0x00, 0x11, 0x08, static_cast<std::uint8_t>(height >> 8),
                                  static_cast<std::uint8_t>(height), static_cast<std::uint8_t>(width >> 8),
                                  static_cast<std::uint8_t>(width), 0x03, 0x01,
                                  static_cast<std::uint8_t>(type == 0 ? 0x21 : 0x22), 0x00, 0x02, 0x11, chromaId,
                                  0x03, 0x11, chromaId};
    std::memcpy(p, sof, sizeof sof);
    p += sizeof sof;
    // The class/id bytes must match the selectors in the SOS segment: luma uses tables 0x00 and
    // 0x10, chroma 0x01 and 0x11.
    p = putDht(p, 0x00, g_dcLumaBits, g_dcVals, 12);
    p = putDht(p, 0x10, g_acLumaBits, g_acLumaVals, 162);
    p = putDht(p, 0x01, g_dcChromaBits, g_dcVals, 12);
    p = putDht(p, 0x11, g_acChromaBits, g_acChromaVals, 162);
    // An interval of zero means no restart markers, so the DRI segment is left out.
    if (restart) {
        const std::uint8_t dri[6] = {0xFF, 0xDD, 0x00, 0x04, static_cast<std::uint8_t>(restart >> 8),
                                     static_cast<std::uint8_t>(restart)};
        std::memcpy(p, dri, sizeof dri);
        p += sizeof dri;
    }
    // Component 1 selects DC and AC table 0, components 2 and 3 select table 1. Scan data must
    // follow directly behind these bytes.
    static const std::uint8_t sos[14] = {0xFF, 0xDA, 0x00, 0x0C, 0x03, 0x01, 0x00,
                                         0x02, 0x11, 0x03, 0x11, 0x00, 0x3F, 0x00};
    std::memcpy(p, sos, sizeof sos);
    p += sizeof sos;
    return static_cast<int>(p - out);
}

// Returns 1 when the frame is assembled, -1 on bad input. The nodes must already be in packet
// order, because the fragment offset in the header is not read. A failure part way leaves the
// nodes handled so far, and possibly ctx, already changed.
int orvane_stmp_RtpMakeJpeg(StmpRtpNode* first, int count, RtpFrameContext* ctx)
{
    if (!first || !ctx || count < 1)
        return -1;
    StmpRtpNode* node = first;
    StmpRtpNode* last = first;
    // A chain shorter than count is an error here, as the null check in the loop returns -1.
    for (int i = 0; i < count; ++i, node = node->next) {
        if (!node || !node->payload)
            return -1;
        const std::uint8_t* p = node->payload;
        int n = node->payloadLen;
        if (n < 8)
            return -1;
        int type = p[4];
        int q = p[5];
        // Bit 0x40 of the type announces a 4-byte restart header behind the 8-byte main header.
        int hl = (type & 0x40) ? 12 : 8;
        if (hl > n)
            return -1;
        if (i == 0) {
            // The frame-wide fields are checked on the first packet alone. Masking off 0x40 lets
            // types 0, 1, 0x40 and 0x41 through.
            if (p[0] != 0 || (type & 0x3F) > 1)
                return -1;
            // Sizes are sent in units of 8 pixels: 160 means 1280, and the largest byte, 255,
            // gives 2040.
            int width = p[6] * 8;
            int height = p[7] * 8;
            // Sizes above 2040 come as an SOF0 segment in the header
            // extension kept in the prefix: 4-byte head, FF C0, length,
            // precision, height, width.
            if (width == 0 && height == 0 && node->prefixLen >= 13 && node->prefix[4] == 0xFF &&
                node->prefix[5] == 0xC0) {
                // The prefix has to be read before the built header is copied over it further
                // down.
                height = (node->prefix[9] << 8) | node->prefix[10];
                width = (node->prefix[11] << 8) | node->prefix[12];
            }
            int restart = (type & 0x40) ? (p[8] << 8) | p[9] : 0;
            std::uint8_t luma[64], chroma[64];
            bool single = false;
            // Fills both tables first, so that they hold usable values if the branch below finds
            // neither in-band nor stored ones.
            orvane_stmp_JpegTablesFromQ(q, luma, chroma);
            // From Q 128 on, the first packet carries a 4-byte table header, with the table length
            // in its last two bytes, and then the tables.
            if (q >= 128) {
                if (hl + 4 > n)
                    return -1;
                const std::uint8_t* qh = p + hl;
                int qlen = (qh[2] << 8) | qh[3];
                if (hl + 4 + qlen > n)
                    return -1;
                // The table block is skipped whether or not its contents are used. With restart
                // and 128 table bytes, hl goes from 12 to 144.
                hl += 4 + qlen;
                // Two tables need 128 bytes, one needs 64. A nonzero first or second byte, the
                // latter being the precision, counts as no in-band tables.
                int inBand = (qh[0] == 0 && qh[1] == 0) ? (qlen >= 128 ? 2 : qlen >= 64 ? 1 : 0) : 0;
                if (inBand > 0) {
                    // Stored before the lookup below, so fresh and remembered tables take the same
                    // path.
                    std::memcpy(ctx->jpegTables, qh + 4, static_cast<std::size_t>(64 * inBand));
                    ctx->jpegTableQ = static_cast<std::uint8_t>(q);
                    ctx->jpegTableCount = static_cast<std::uint8_t>(inBand);
                }
                // In-band tables, else those last received for this Q, else
                // the ones derived from Q. A single table serves all three
                // components.
                if (ctx->jpegTableCount > 0 && ctx->jpegTableQ == q) {
                    // Replaces the Q-derived values. With one stored table, chroma is passed on as
                    // null and the builder leaves out the second DQT.
                    std::memcpy(luma, ctx->jpegTables, 64);
                    if (ctx->jpegTableCount > 1)
                        std::memcpy(chroma, ctx->jpegTables + 64, 64);
                    else
                        single = true;
                }
            }
            // Guarantees at least one scan byte per node, so the tail length is positive if it
            // later becomes a pair.
            if (hl >= n)
                return -1;
            int len = orvane_stmp_JpegBuildHeader(ctx->config, type & 1, width, height, luma, single ? nullptr : chroma,
                                                  restart);
            ctx->configLen = len;
            ctx->width = static_cast<std::uint16_t>(width);
            ctx->height = static_cast<std::uint16_t>(height);
            orvane_stmp_RtpNodeClearOutput(node);
            // The prefix gets its own copy, since ctx->config is rewritten by the next frame.
            std::memcpy(node->prefix, ctx->config, static_cast<std::size_t>(len));
            node->prefixLen = len;
        } else {
            if (hl >= n)
                return -1;
            orvane_stmp_RtpNodeClearOutput(node);
        }
        // The tail points into the caller's packet, which must stay valid until the node's data
        // has been copied out.
        node->tail = p + hl;
        node->tailLen = n - hl;
        last = node;
    }
    // The sender leaves EOI out; it closes the last packet's scan data.
    if (last->tailLen < 2 || last->tail[last->tailLen - 2] != 0xFF || last->tail[last->tailLen - 1] != 0xD9) {
        // Pairs are output before the tail, so the scan data moves into a pair and the tail
        // becomes free for the marker.
        if (orvane_stmp_RtpNodeAddPair(last, last->tail, last->tailLen) != 0)
            return -1;
        last->tail = g_eoi;
        last->tailLen = 2;
    }
    ctx->frameKind = stmpFrameJpeg;
    ctx->frameCoding = 1;
    return 1;
}

} // namespace StreamSvr
} // namespace Orvane

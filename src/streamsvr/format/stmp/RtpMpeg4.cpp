/*
 * Turns RTP packets into MPEG-4 video, private or raw data by pointing each node's tail at its
 * payload, so no media bytes are copied. The MPEG-4 path also looks for start codes to find the
 * picture kind and to remember the stream's configuration in ctx. A later I-VOP that arrives
 * without headers gets that stored configuration as a prefix, which is why one context must serve
 * the whole stream.
 */
#include <cstring>

#include "streamsvr/format/stmp/EsParsers.h"
#include "streamsvr/format/stmp/RtpDepackOther.h"

namespace Orvane {
namespace StreamSvr {

namespace {

// Offset of 00 00 01 <code> at or after from; -1 when none.
int findCode(const std::uint8_t* p, int n, int from, int code)
{
    // The bound keeps the code byte inside the buffer, so a start code split across two packets is
    // not found.
    for (int i = from; i + 3 < n; ++i)
        if (p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 1 && p[i + 3] == code)
            return i;
    return -1;
}

} // namespace

// Returns 1 when a VOP was found, 0 when none was, and -1 on bad arguments. With 0 the nodes still
// hold their data.
int orvane_stmp_RtpMakeMpeg4(StmpRtpNode* first, int count, RtpFrameContext* ctx)
{
    if (!first || !ctx || count < 1)
        return -1;
    bool broughtConfig = false;
    int vopKind = -1;
    StmpRtpNode* node = first;
    for (int i = 0; i < count && node; ++i, node = node->next) {
        orvane_stmp_RtpNodeClearOutput(node);
        const std::uint8_t* p = node->payload;
        int n = node->payload ? node->payloadLen : 0;
        if (i == 0 && n > 0) {
            int vos = findCode(p, n, 0, 0xB0);
            if (vos >= 0) {
                // The configuration runs from code B0 up to the VOP, or to the end of the packet.
                // With B0 at 0 and B6 at 40, 40 bytes are kept.
                int vop = findCode(p, n, vos + 4, 0xB6);
                int end = vop >= 0 ? vop : n;
                // One that does not fit is skipped, and the previously stored configuration stays
                // in place.
                if (end - vos < static_cast<int>(sizeof ctx->config)) {
                    std::memcpy(ctx->config, p + vos, static_cast<std::size_t>(end - vos));
                    ctx->configLen = end - vos;
                    broughtConfig = true;
                }
            }
        }
        if (vopKind < 0 && n > 0) {
            int vop = findCode(p, n, 0, 0xB6);
            if (vop >= 0 && vop + 4 < n) {
                // The top two bits of the byte behind the code give the coding type: 0x56 >> 6 =
                // 1. Zero is an I-VOP; other values are reported as P below.
                vopKind = p[vop + 4] >> 6;
                if (vopKind == 0 && !broughtConfig && ctx->configLen > 0) {
                    // An I-VOP without its headers gets the stored ones.
                    std::memcpy(first->prefix, ctx->config, static_cast<std::size_t>(ctx->configLen));
                    first->prefixLen = ctx->configLen;
                }
            }
        }
        node->tail = p;
        node->tailLen = n;
    }
    if (vopKind < 0) {
        ctx->frameKind = stmpFrameUnknown;
        return 0;
    }
    ctx->frameKind = vopKind == 0 ? stmpFrameI : stmpFrameP;
    // The configuration is parsed when it is new or while the width is still unknown, not for each
    // frame.
    if (broughtConfig || (ctx->configLen > 0 && ctx->width == 0)) {
        int w = 0, h = 0, res = 0;
        if (orvane_stmp_Mpeg4ParseVol(ctx->config, ctx->configLen, &w, &h, &res) >= 0 && w > 0 && h > 0) {
            ctx->width = static_cast<std::uint16_t>(w);
            ctx->height = static_cast<std::uint16_t>(h);
        }
        ctx->frameCoding = 1;
    }
    return 1;
}

// Drops the 8-byte header of the first packet and reports its first byte as subType. A first
// payload of 20 bytes yields 12; one of 8 or fewer yields nothing. Later packets pass whole.
int orvane_stmp_RtpMakePrivate(StmpRtpNode* first, int count, std::uint8_t* subType)
{
    if (!first || count < 1)
        return -1;
    StmpRtpNode* node = first;
    for (int i = 0; i < count && node; ++i, node = node->next) {
        orvane_stmp_RtpNodeClearOutput(node);
        if (!node->payload || node->payloadLen <= 0)
            continue;
        if (i == 0) {
            if (subType)
                *subType = node->payload[0];
            if (node->payloadLen > 8) {
                node->tail = node->payload + 8;
                node->tailLen = node->payloadLen - 8;
            }
        } else {
            node->tail = node->payload;
            node->tailLen = node->payloadLen;
        }
    }
    return 1;
}

// Passes payloads through unchanged; a node without payload gets length 0.
int orvane_stmp_RtpMakeRaw(StmpRtpNode* first, int count)
{
    if (!first || count < 1)
        return -1;
    StmpRtpNode* node = first;
    for (int i = 0; i < count && node; ++i, node = node->next) {
        orvane_stmp_RtpNodeClearOutput(node);
        node->tail = node->payload;
        node->tailLen = node->payload ? node->payloadLen : 0;
    }
    return 1;
}

} // namespace StreamSvr
} // namespace Orvane

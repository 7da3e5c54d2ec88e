#include <cstring>

#include "streamsvr/format/stmp/EsParsers.h"
#include "streamsvr/format/stmp/NalUnits.h"
#include "streamsvr/format/stmp/RtpDepack.h"
#include "streamsvr/format/stmp/StmpLog.h"

namespace Orvane {
namespace StreamSvr {

namespace {

using NalRef = StmpNalRef;

int h264Type(std::uint8_t header)
{
    return header & 0x1F;
}

// Type 5 is an IDR slice and 1 a non-IDR slice; data partitions (2 to 4) do not count.
bool isH264Slice(int t)
{
    return t == 5 || t == 1;
}

int sliceKindOf(int sliceType)
{
    // Values 5 to 9 repeat 0 to 4 with the promise that the whole picture uses that type. SP (3,
    // 8) counts as P and SI (4, 9) as I.
    switch (sliceType) {
    case 0: case 3: case 5: case 8: return stmpFrameP;
    case 1: case 6: return stmpFrameB;
    case 2: case 4: case 7: case 9: return stmpFrameI;
    default: return stmpFrameUnknown;
    }
}

// p points just behind the NAL header, where first_mb_in_slice and the slice type come first. A
// byte 0x88 holds macroblock 0 and slice type 7, which maps to I.
int sliceKindAt(const std::uint8_t* p, int avail)
{
    if (avail < 1)
        return stmpFrameUnknown;
    return sliceKindOf(orvane_stmp_H264SliceType(p, avail < 3 ? avail : 3));
}

// Looks for SPS and PPS units behind 3-byte start codes in a payload.
void scanParamSets(const std::uint8_t* p, int n, NalRef& sps, NalRef& pps, int svc)
{
    const std::uint8_t* end = p + n;
    // More than 3 bytes must remain so that the unit's header byte can be read. The first unit of
    // each sort wins, and refs filled earlier are kept.
    for (const std::uint8_t* q = orvane_stmp_FindStartCode(p, end); q && end - q > 3;
         q = orvane_stmp_FindStartCode(q + 1, end)) {
        const std::uint8_t* u = q + 3;
        int t = u[0] & 0x1F;
        if ((t == 7 || (svc && t == 15)) && !sps.ptr) {
            sps.ptr = u;
            sps.len = static_cast<int>(orvane_stmp_NalUnitEnd(u, end) - u);
        } else if (t == 8 && !pps.ptr) {
            pps.ptr = u;
            pps.len = static_cast<int>(orvane_stmp_NalUnitEnd(u, end) - u);
        }
        // Together with the q + 1 of the loop this resumes the search right behind the start code.
        q += 2;
    }
}

// Takes the unit at the very start of the stored configuration without checking its type, so it
// depends on the SPS being stored ahead of the PPS. out keeps its value when there is no 4-byte
// start code.
void scanStoredSps(const RtpFrameContext* ctx, NalRef& out)
{
    const std::uint8_t* p = ctx->config;
    int n = ctx->configLen;
    if (n > 5 && p[0] == 0 && p[1] == 0 && p[2] == 0 && p[3] == 1) {
        out.ptr = p + 4;
        out.len = static_cast<int>(orvane_stmp_NalUnitEnd(p + 4, p + n) - (p + 4));
    }
}

} // namespace

int orvane_stmp_RtpMakeH264(StmpRtpNode* first, int count, RtpFrameContext* ctx, int svc)
{
    if (!first || !ctx)
        return -1;
    int kind = stmpFrameUnknown;
    int t = 0;
    NalRef sps, pps;
    bool spsSingle = false, ppsSingle = false;

    // Type of the fragmented unit whose start fragment was met, -1 when none.
    int fuOpen = -1;
    StmpRtpNode* node = first;
    for (int i = 0; i < count && node; ++i, node = node->next) {
        orvane_stmp_RtpNodeReset(node);
        const std::uint8_t* p = node->payload;
        int n = node->payloadLen;
        // Two bytes are the least that lets both the NAL header and an FU header be read.
        if (!p || n < 2)
            return -1;
        int prevT = t;
        t = p[0] & 0x1F;
        bool stap = false;
        bool fua = false;
        int open = -1;
        if (t == 0) {
            // A payload that already begins with 00 00 00 01 goes out unchanged; otherwise a start
            // code is put in front.
            if (!(n >= 4 && p[0] == 0 && p[1] == 0 && p[2] == 0 && p[3] == 1)) {
                std::memcpy(node->start, g_stmpStartCode, 4);
                node->startLen = 4;
            }
            node->tail = p;
            node->tailLen = n;
        } else if (t <= 23) {
            orvane_stmp_SetStartedUnit(node, p, n);
            if (t == 7 || (svc && t == 15)) {
                sps.ptr = p;
                sps.len = n;
                spsSingle = true;
            } else if (t == 8) {
                pps.ptr = p;
                pps.len = n;
                ppsSingle = true;
            }
        } else if (t == 24) {
            stap = true;
            // From here on t is the type reported for the aggregate instead of 24.
            t = orvane_stmp_AddAggregatedUnits(node, p, n, 1, h264Type, isH264Slice);
        } else if (t == 28) {
            // An FU header of 0x80 followed by 00 00 01 means the fragment carries a start code of
            // its own. The unit behind it is taken as it is, and open = 0 lets continuation
            // fragments with type 0 follow.
            if (n >= 6 && p[1] == 0x80 && p[2] == 0 && p[3] == 0 && p[4] == 1) {
                orvane_stmp_SetStartedUnit(node, p + 5, n - 5);
                t = 0;
                open = 0;
            } else {
                fua = true;
                std::uint8_t fuh = p[1];
                if (!(fuh & 0x80) && fuOpen != (fuh & 0x1F)) {
                    // A fragment whose start is missing (lost, refused or cut
                    // off by an overflow) is dropped: glued to the unit before
                    // it, it would corrupt that one.
                    fuOpen = -1;
                    // The result for a frame without a picture depends on the last type, so a
                    // dropped packet must not change it. The continue also skips the update of
                    // fuOpen, hence the explicit -1 above.
                    t = prevT;
                    continue;
                }
                if (!(fuh & 0x40))
                    open = fuh & 0x1F;
                if (fuh & 0x80) {
                    std::memcpy(node->start, g_stmpStartCode, 4);
                    // The unit's header is put together from the top three bits of the FU
                    // indicator and the type in the FU header: 7C 85 becomes 65, an IDR slice.
                    node->start[4] = static_cast<std::uint8_t>((p[0] & 0xE0) | (fuh & 0x1F));
                    node->startLen = 5;
                }
                node->tail = p + 2;
                node->tailLen = n - 2;
                t = fuh & 0x1F;
            }
        } else {
            return -2;
        }
        // Only a fragment without the end bit leaves a type here, so any other packet closes the
        // open unit.
        fuOpen = open;

        if (kind == stmpFrameUnknown) {
            if (t == 5) {
                kind = stmpFrameI;
            } else if (t == 1) {
                // A non-IDR slice in an aggregate counts as P without its header being read.
                if (stap)
                    kind = stmpFrameP;
                else if (fua)
                    kind = sliceKindAt(p + 2, n - 2);
                else
                    kind = sliceKindAt(p + 1, n - 1);
            } else if (svc && t == 20 && n > 2 && (p[2] & 0x80)) {
                kind = (p[2] & 0x40) ? stmpFrameI : stmpFrameP;
            } else {
                // The payload may hold several units behind start codes, for example parameter
                // sets followed by a slice. An IDR slice settles the kind at once; a type 1 slice
                // that cannot be read lets the search go on.
                for (const std::uint8_t* q = orvane_stmp_FindStartCode(p, p + n); q && p + n - q > 3;
                     q = orvane_stmp_FindStartCode(q + 1, p + n)) {
                    int k = static_cast<int>(q - p);
                    int ut = p[k + 3] & 0x1F;
                    if (ut == 5) {
                        kind = stmpFrameI;
                        break;
                    }
                    if (ut == 1 && k + 4 + 3 <= n) {
                        kind = sliceKindAt(p + k + 4, 3);
                        if (kind != stmpFrameUnknown)
                            break;
                    }
                }
            }
        }
    }

    // Returning here leaves the stored configuration and the size as they were.
    if (kind == stmpFrameUnknown) {
        ctx->frameKind = stmpFrameUnknown;
        if (t == 6)
            return 2;
        if (t == 7 || t == 8)
            return 3;
        return 0;
    }

    // Skipped when both sets came as packets of their own. The first walk has already refused null
    // and short payloads, so p[0] can be read without a new check.
    if (kind == stmpFrameI && !(spsSingle && ppsSingle)) {
        node = first;
        for (int i = 0; i < count && node && !(sps.ptr && pps.ptr); ++i, node = node->next) {
            const std::uint8_t* p = node->payload;
            int n = node->payloadLen;
            int nt = p[0] & 0x1F;
            if (nt >= 1 && nt <= 23) {
                if ((nt == 7 || (svc && nt == 15)) && !sps.ptr) {
                    sps.ptr = p;
                    sps.len = n;
                } else if (nt == 8 && !pps.ptr) {
                    pps.ptr = p;
                    pps.len = n;
                }
            } else if (nt == 24) {
                // Units sit at the odd pair indexes, hence the step of 2.
                for (int k = 1; k < node->pairCount; k += 2) {
                    const StmpPair* e = orvane_stmp_UnitPair(node, k);
                    if (!e)
                        break;
                    int ut = e->ptr[0] & 0x1F;
                    if (ut == 15)
                        STMP_WARN("naltype = %d for svc is not supported \n", ut);
                    if (ut == 7 && !sps.ptr) {
                        sps.ptr = e->ptr;
                        sps.len = e->len;
                    } else if (ut == 8 && !pps.ptr) {
                        pps.ptr = e->ptr;
                        pps.len = e->len;
                    }
                }
            } else {
                scanParamSets(p, n, sps, pps, svc);
            }
        }
    }

    if (sps.ptr && pps.ptr) {
        orvane_stmp_StoreConfigUnits(ctx, {sps, pps});
    } else if (kind == stmpFrameI && ctx->configLen > 0) {
        // The frame lacks its parameter sets: it starts with the last known ones.
        std::memcpy(first->prefix, ctx->config, static_cast<std::size_t>(ctx->configLen));
        first->prefixLen = ctx->configLen;
    }

    ctx->frameKind = static_cast<std::uint32_t>(kind);
    // Goes on only if this frame brought an SPS, or if one may be stored and the size is still
    // unknown.
    if (!sps.ptr && (ctx->configLen == 0 || ctx->width != 0))
        return 1;

    NalRef src = sps;
    if (ctx->configLen > 0 && ctx->width == 0)
        scanStoredSps(ctx, src);
    if (!src.ptr)
        return 1;
    int w = 0, h = 0, mbsOnly = 1;
    int log2MaxFrameNum = orvane_stmp_H264ParseSps(src.ptr, src.len, &w, &h, &mbsOnly);
    // The picture is still usable, so a failed parse gives 1 and leaves the size alone; if it was
    // 0, a later call tries the stored SPS again.
    if (log2MaxFrameNum < 0)
        return 1;
    ctx->width = static_cast<std::uint16_t>(w);
    ctx->height = static_cast<std::uint16_t>(h);
    ctx->frameCoding = 1;
    // Field coding is possible only when the SPS does not demand frame macroblocks. The first
    // slice or fragment packet decides, and its slice data starts after 1 or 2 header bytes.
    if (!mbsOnly && kind == stmpFrameI) {
        node = first;
        for (int i = 0; i < count && node; ++i, node = node->next) {
            const std::uint8_t* p = node->payload;
            int n = node->payloadLen;
            int nt = p[0] & 0x1F;
            if (nt != 28 && nt != 1 && nt != 5)
                continue;
            int skip = nt == 28 ? 2 : 1;
            // The SPS height already counts both fields.
            if (orvane_stmp_H264FieldPic(p + skip, n - skip, log2MaxFrameNum) == 1)
                ctx->frameCoding = 0;
            break;
        }
    }
    return 1;
}

} // namespace StreamSvr
} // namespace Orvane

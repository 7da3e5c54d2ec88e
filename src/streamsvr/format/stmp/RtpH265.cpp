#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "streamsvr/format/stmp/EsParsers.h"
#include "streamsvr/format/stmp/NalUnits.h"
#include "streamsvr/format/stmp/RtpDepack.h"

namespace Orvane {
namespace StreamSvr {

namespace {

using NalRef = StmpNalRef;

// 19 and 20 are IDR pictures and 21 is CRA. The value 255, used for an aggregation packet that is
// too short, falls outside both ranges.
bool isSliceType(int t)
{
    return (t >= 0 && t <= 12) || (t >= 19 && t <= 21);
}

// The type sits in bits 1 to 6 of the first header byte: 0x40 is 32 (VPS), 0x42 is 33 (SPS), 0x44
// is 34 (PPS).
int h265Type(std::uint8_t header)
{
    return (header >> 1) & 0x3F;
}

void remember(int t, const std::uint8_t* p, int n, NalRef& vps, NalRef& sps, NalRef& pps)
{
    // The first unit of each type wins and other types are ignored. The ref points at p itself, so
    // it is valid only as long as those bytes are.
    NalRef* r = t == 32 ? &vps : t == 33 ? &sps : t == 34 ? &pps : nullptr;
    if (r && !r->ptr) {
        r->ptr = p;
        r->len = n;
    }
}

// Emulation prevention removed into a heap copy of the same length.
// Returns the copy's length, or -1 for an empty input, -2 for no memory.
int unescape(const std::uint8_t* p, int n, std::uint8_t** out)
{
    *out = nullptr;
    if (!p || n <= 0)
        return -1;
    // Stripping only shortens the data, so n bytes are enough. The buffer belongs to the caller,
    // who frees it whatever the result; after a failure *out is null, which free accepts.
    std::uint8_t* buf = static_cast<std::uint8_t*>(std::malloc(static_cast<std::size_t>(n)));
    if (!buf)
        return -2;
    *out = buf;
    return static_cast<int>(orvane_stmp_StripEmulation(p, static_cast<std::size_t>(n), buf,
                                                       static_cast<std::size_t>(n)));
}

// Slice kind from the bytes after a slice's 2-byte NAL header; when the
// header cannot be read, IDR/CRA count as I and other slices as P.
int sliceKind(const std::uint8_t* p, int avail, int t, const H265PpsInfo& pps,
              const H265SpsInfo& sps)
{
    int kind = 0;
    if (avail > 0) {
        std::uint8_t hdr[20];
        // Only the first 20 bytes are unescaped, which matches the size of hdr. With avail 0 p is
        // not touched and may be null.
        int n = avail < 20 ? avail : 20;
        std::size_t m = orvane_stmp_StripEmulation(p, static_cast<std::size_t>(n), hdr, sizeof hdr);
        kind = orvane_stmp_H265SliceKind(hdr, static_cast<int>(m), &pps, &sps, t);
    }
    if (kind == 0)
        kind = (t >= 19 && t <= 21) ? stmpFrameI : stmpFrameP;
    return kind;
}

} // namespace

int orvane_stmp_RtpMakeH265(StmpRtpNode* first, int count, RtpFrameContext* ctx)
{
    if (!first || !ctx)
        return -1;
    int kind = stmpFrameUnknown;
    int t = 0;
    NalRef vps, sps, pps;
    H265SpsInfo spsInfo{};
    H265PpsInfo ppsInfo{};

    // Type of the fragmented unit whose start fragment was met, -1 when none.
    int fuOpen = -1;
    StmpRtpNode* node = first;
    for (int i = 0; i < count && node; ++i, node = node->next) {
        orvane_stmp_RtpNodeReset(node);
        const std::uint8_t* p = node->payload;
        int n = node->payloadLen;
        // Three bytes cover the 2-byte NAL header and the FU header behind it.
        if (!p || n < 3)
            return -1;
        int prevT = t;
        t = (p[0] >> 1) & 0x3F;
        bool single = false, fu = false, ap = false;
        int open = -1;
        if (t <= 40) {
            single = true;
            orvane_stmp_SetStartedUnit(node, p, n);
            remember(t, p, n, vps, sps, pps);
            // Done inside the walk so that slices in later packets can be read with these values.
            // The parsers get the data without the 2-byte NAL header.
            if (t == 33 || t == 34) {
                std::uint8_t* rbsp = nullptr;
                int m = unescape(p + 2, n - 2, &rbsp);
                if (m > 0 && t == 33) {
                    // Parsed into a local first, so that a failure leaves the values of an earlier
                    // SPS in place.
                    H265SpsInfo info{};
                    if (orvane_stmp_H265ParseSps(rbsp, m, &info) == 0) {
                        spsInfo = info;
                        ctx->width = static_cast<std::uint16_t>(info.width);
                        ctx->height = static_cast<std::uint16_t>(info.height);
                        ctx->frameCoding = 1;
                    }
                } else if (m > 0) {
                    H265PpsInfo info{};
                    if (orvane_stmp_H265ParsePps(rbsp, m, &info) == 0)
                        ppsInfo = info;
                }
                // A header that does not parse leaves the size unknown; the
                // frame itself is still good.
                std::free(rbsp);
            }
        } else if (t == 48) {
            ap = true;
            // 255 matches none of the types tested later, so a short aggregation packet yields
            // neither a picture nor a parameter set.
            t = n >= 5 ? orvane_stmp_AddAggregatedUnits(node, p, n, 2, h265Type, isSliceType) : 255;
        } else if (t == 49) {
            // Here the payload has its own start code in bytes 2 to 4, and the unit behind it is
            // used as it stands.
            if (n >= 6 && p[1] == 0x80 && p[2] == 0 && p[3] == 0 && p[4] == 1) {
                orvane_stmp_SetStartedUnit(node, p + 5, n - 5);
                t = 0;
                open = 0;
            } else {
                fu = true;
                std::uint8_t fuh = p[2];
                int ft = fuh & 0x3F;
                if (!(fuh & 0x80) && fuOpen != ft) {
                    // A fragment whose start is missing is dropped, never
                    // glued to the unit before it.
                    fuOpen = -1;
                    // Puts back the type of the last packet that was kept, since the results 2 and
                    // 3 are chosen from t after the loop.
                    t = prevT;
                    continue;
                }
                if (!(fuh & 0x40))
                    open = ft;
                if (fuh & 0x80) {
                    std::memcpy(node->start, g_stmpStartCode, 4);
                    // 0x81 keeps the forbidden bit and the top bit of the layer id, and the type
                    // comes from the FU header. With 62 01 and type 19 the header becomes 26 01.
                    node->start[4] = static_cast<std::uint8_t>((p[0] & 0x81) | (ft << 1));
                    node->start[5] = p[1];
                    node->startLen = 6;
                }
                node->tail = p + 3;
                node->tailLen = n - 3;
                t = ft;
            }
        } else {
            return -2;
        }
        // Stays -1 after an end fragment and after single or aggregation packets, so a stray
        // continuation is recognised.
        fuOpen = open;

        if (kind != stmpFrameUnknown)
            continue;
        if (isSliceType(t)) {
            // Only the start fragment contains the slice header; a continuation leaves the kind
            // open for a later packet.
            if (fu)
                kind = (p[2] & 0x80) ? sliceKind(p + 3, n - 3, t, ppsInfo, spsInfo) : stmpFrameUnknown;
            else if (single)
                kind = sliceKind(p + 2, n - 2, t, ppsInfo, spsInfo);
            else if (ap)
                kind = sliceKind(nullptr, 0, t, ppsInfo, spsInfo);
        } else if (t != 32 && t != 33 && t != 34 && t != 39 && t != 40) {
            // More than 4 bytes must remain, so that the start code and both header bytes are
            // there; the slice data then begins at k + 5.
            for (const std::uint8_t* q = orvane_stmp_FindStartCode(p, p + n); q && p + n - q > 4;
                 q = orvane_stmp_FindStartCode(q + 1, p + n)) {
                int k = static_cast<int>(q - p);
                int ut = (p[k + 3] >> 1) & 0x3F;
                if (isSliceType(ut)) {
                    kind = sliceKind(p + k + 5, n - k - 5, ut, ppsInfo, spsInfo);
                    break;
                }
            }
        }
    }

    if (kind == stmpFrameUnknown) {
        ctx->frameKind = stmpFrameUnknown;
        if (t == 39 || t == 40)
            return 2;
        if (t == 32 || t == 33 || t == 34)
            return 3;
        return 0;
    }

    // Refs found by the first walk are kept, since remember fills only empty ones. The walk ends
    // as soon as all three are known.
    if (kind == stmpFrameI && !(vps.ptr && sps.ptr && pps.ptr)) {
        node = first;
        for (int i = 0; i < count && node && !(vps.ptr && sps.ptr && pps.ptr);
             ++i, node = node->next) {
            const std::uint8_t* p = node->payload;
            int n = node->payloadLen;
            int nt = (p[0] >> 1) & 0x3F;
            if (nt <= 40) {
                remember(nt, p, n, vps, sps, pps);
            } else if (nt == 48) {
                for (int k = 1; k < node->pairCount; k += 2) {
                    const StmpPair* e = orvane_stmp_UnitPair(node, k);
                    if (!e)
                        break;
                    remember((e->ptr[0] >> 1) & 0x3F, e->ptr, e->len, vps, sps, pps);
                }
            } else {
                // The first walk has refused types above 49 and 41 to 47, so this is a
                // fragmentation packet, searched for sets behind start codes.
                const std::uint8_t* end = p + n;
                for (const std::uint8_t* q = orvane_stmp_FindStartCode(p, end); q && end - q > 4;
                     q = orvane_stmp_FindStartCode(q + 1, end)) {
                    const std::uint8_t* u = q + 3;
                    remember((u[0] >> 1) & 0x3F, u, static_cast<int>(orvane_stmp_NalUnitEnd(u, end) - u), vps, sps, pps);
                    q += 2;
                }
            }
        }
    }

    if (vps.ptr && sps.ptr && pps.ptr) {
        // Decoders want the VPS first.
        orvane_stmp_StoreConfigUnits(ctx, {vps, sps, pps});
    } else if (kind == stmpFrameI && ctx->configLen > 0) {
        // prefix has to have room for configLen bytes.
        std::memcpy(first->prefix, ctx->config, static_cast<std::size_t>(ctx->configLen));
        first->prefixLen = ctx->configLen;
    }

    ctx->frameKind = static_cast<std::uint32_t>(kind);
    // An SPS packet that parsed has already set the size in the first walk. The rest is for sets
    // that came another way, such as in an aggregation packet, or were stored by an earlier call.
    if (ctx->configLen == 0 || ctx->width != 0)
        return 1;

    // The stored SPS: the unit of type 33 among the stored ones.
    const std::uint8_t* c = ctx->config;
    const std::uint8_t* end = c + ctx->configLen;
    NalRef stored;
    for (const std::uint8_t* q = c; end - q > 5; ++q) {
        // Type 33 is looked for explicitly because the VPS is stored ahead of the SPS.
        if (q[0] == 0 && q[1] == 0 && q[2] == 0 && q[3] == 1 && ((q[4] >> 1) & 0x3F) == 33) {
            stored.ptr = q + 4;
            stored.len = static_cast<int>(orvane_stmp_NalUnitEnd(q + 4, end) - (q + 4));
            break;
        }
    }
    if (stored.ptr) {
        std::uint8_t* rbsp = nullptr;
        // The 2-byte NAL header stays in the data here, unlike in the call for
        // orvane_stmp_H265ParseSps.
        int m = unescape(stored.ptr, stored.len, &rbsp);
        if (m < 0) {
            std::free(rbsp);
            // Maps -1 to -4 and -2 to -5, which keeps these failures apart from the -1 and -2
            // returned earlier.
            return m - 3;
        }
        int w = 0, h = 0;
        // On failure the width stays 0, so the next call that gets this far tries again.
        if (orvane_stmp_H265SpsSize(rbsp, m, &w, &h) == 0) {
            ctx->width = static_cast<std::uint16_t>(w);
            ctx->height = static_cast<std::uint16_t>(h);
        }
        std::free(rbsp);
    }
    ctx->frameCoding = 1;
    return 1;
}

} // namespace StreamSvr
} // namespace Orvane

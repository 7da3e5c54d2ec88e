/*
 * Finds where NAL units end, packs parameter sets into a stream's stored configuration, and
 * unfolds aggregation packets into a node's pair list. Unfolding appends a start code pair and
 * then a unit pair for each non-empty unit, so in a list that began empty the units sit at the odd
 * indexes 1, 3, 5. The lookup by index at the end hands such an entry back, or null when it has no
 * pointer.
 */
#include "streamsvr/format/stmp/NalUnits.h"
#include "streamsvr/format/stmp/StmpLog.h"

#include <cstring>

namespace Orvane {
namespace StreamSvr {

const std::uint8_t* orvane_stmp_NalUnitEnd(const std::uint8_t* p, const std::uint8_t* end)
{
    const std::uint8_t* q = orvane_stmp_FindStartCode(p, end);
    if (!q)
        return end;
    // The q > p test comes first so that a start code right at p does not cause a read of the byte
    // before p.
    return (q > p && q[-1] == 0) ? q - 1 : q;
}

bool orvane_stmp_StoreConfigUnits(RtpFrameContext* ctx, std::initializer_list<StmpNalRef> units)
{
    // Sizes are summed before the first copy, so a refusal leaves ctx unchanged. Units of 20 and 6
    // bytes need 24 + 10 = 34; a sum equal to the size of config is already refused.
    int need = 0;
    for (const StmpNalRef& u : units) {
        if (u.len < 0 || u.len >= static_cast<int>(sizeof ctx->config))
            return false;
        need += 4 + u.len;
    }
    if (need >= static_cast<int>(sizeof ctx->config))
        return false;
    int off = 0;
    for (const StmpNalRef& u : units) {
        std::memcpy(ctx->config + off, g_stmpStartCode, 4);
        std::memcpy(ctx->config + off + 4, u.ptr, static_cast<std::size_t>(u.len));
        off += 4 + u.len;
    }
    ctx->configLen = off;
    return true;
}

int orvane_stmp_AddAggregatedUnits(StmpRtpNode* node, const std::uint8_t* p, int n, int off,
                                   int (*typeOf)(std::uint8_t header), bool (*preferred)(int type))
{
    int firstPreferred = -1, lastType = 255;
    while (off + 2 <= n) {
        int size = (p[off] << 8) | p[off + 1];
        if (size > n - off - 2)
            break;
        // An empty unit adds no pairs. It may also end the payload, where p[off + 2] would lie
        // past the data.
        if (size > 0) {
            if (orvane_stmp_RtpNodeAddPair(node, g_stmpStartCode, 4) != 0 ||
                orvane_stmp_RtpNodeAddPair(node, p + off + 2, size) != 0)
                return 255;
            int t = typeOf(p[off + 2]);
            lastType = t;
            if (firstPreferred < 0 && preferred(t))
                firstPreferred = t;
        }
        off += 2 + size;
    }
    return firstPreferred >= 0 ? firstPreferred : lastType;
}

const StmpPair* orvane_stmp_UnitPair(const StmpRtpNode* node, int k)
{
    const StmpPair* e = &node->pairs[k];
    if (!e->ptr) {
        STMP_ERROR("stream error:ext_data_index:%d, ext_data_count:%d, extbuf is %p\r\n", k, node->pairCount,
                   static_cast<const void*>(node->pairs));
        STMP_ERROR("stream error:extbuf->ptr is %p!\r\n", static_cast<const void*>(e->ptr));
        return nullptr;
    }
    return e;
}

} // namespace StreamSvr
} // namespace Orvane

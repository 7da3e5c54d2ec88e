#ifndef ORVANE_STREAMSVR_FORMAT_STMP_NALUNITS_H
#define ORVANE_STREAMSVR_FORMAT_STMP_NALUNITS_H

#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "streamsvr/format/stmp/RtpNode.h"

namespace Orvane {
namespace StreamSvr {

// Helpers the H.264 and H.265 depacketisers share.

// A NAL unit in a payload (null when not found).
struct StmpNalRef
{
    const std::uint8_t* ptr = nullptr;
    int len = 0;
};

// The units, each behind 00 00 00 01 and in the order given, become ctx's
// stored configuration; false (nothing stored) when they do not fit.
bool orvane_stmp_StoreConfigUnits(RtpFrameContext* ctx, std::initializer_list<StmpNalRef> units);

// The first 3-byte start code 00 00 01 from p on, whole before end; null
// when there is none. A start code begins with a zero byte, so memchr skips
// the runs without one (most of a coded picture) far faster than a byte loop.
inline const std::uint8_t* orvane_stmp_FindStartCode(const std::uint8_t* p, const std::uint8_t* end)
{
    for (const std::uint8_t* q = p; end - q >= 3; ++q) {
        q = static_cast<const std::uint8_t*>(std::memchr(q, 0, static_cast<std::size_t>(end - q - 2)));
        if (!q)
            return nullptr;
        if (q[1] == 0 && q[2] == 1)
            return q;
    }
    return nullptr;
}

// End of the NAL unit starting at p: the next 3-byte start code (less the
// leading zero of a 4-byte one) or end.
const std::uint8_t* orvane_stmp_NalUnitEnd(const std::uint8_t* p, const std::uint8_t* end);

// The node's data becomes one unit [unit, unit + length) behind a 4-byte
// start code.
inline void orvane_stmp_SetStartedUnit(StmpRtpNode* node, const std::uint8_t* unit, int length)
{
    std::memcpy(node->start, g_stmpStartCode, 4);
    node->startLen = 4;
    node->tail = unit;
    node->tailLen = length;
}

// Aggregation packet (STAP-A / AP): the units from payload byte off, each
// behind a 16-bit big-endian size, become pairs {start code, 4} {unit, size}
// of the node. Walking stops at a unit that runs past the payload. Result:
// the type of the first unit for which preferred() holds, else of the last
// unit; 255 when there is none or the pair list cannot grow.
int orvane_stmp_AddAggregatedUnits(StmpRtpNode* node, const std::uint8_t* p, int n, int off,
                                   int (*typeOf)(std::uint8_t header), bool (*preferred)(int type));

// The data pair k of an aggregation node; null (with the stream-error
// messages) when the entry holds no pointer.
const StmpPair* orvane_stmp_UnitPair(const StmpRtpNode* node, int k);

} // namespace StreamSvr
} // namespace Orvane

#endif

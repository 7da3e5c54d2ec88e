/*
 * Turns a frame header into a drop level by testing the kind byte first and, for video, the type
 * byte and then the layer byte.
 */
#include "netautoadaptor/FrameLevel.h"

#include <cstdint>

#include "netautoadaptor/NAALog.h"

namespace Orvane {
namespace NetAutoAdaptor {

int mediaInfoToLevel(const void* header)
{
    if (header == nullptr)
        return 7;
    const std::uint8_t* h = static_cast<const std::uint8_t*>(header);
    if (h[0] == 'A')
        return -11;
    if (h[0] != 'V')
        return 7;
    std::uint8_t vtype = h[18];
    if (vtype == 1 || vtype == 'I' || vtype == 'J')
        return 1;
    if (vtype == 2)
        return 2;
    if (vtype == 'P') {
        // Layer 0 gives 3 and layer 7 gives 10; layer 8 would give 11, so it is logged and capped
        // at 10.
        int level = 3 + h[22];
        if (level > 10) {
            NAA_LOG(3, "Over-flowing level, type:%c, vtype:%c, svc:%d\n", 'V', vtype, int(h[22]));
            return 10;
        }
        return level;
    }
    return 7;
}

} // namespace NetAutoAdaptor
} // namespace Orvane

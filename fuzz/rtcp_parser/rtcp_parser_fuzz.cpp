// Received RTCP: the first byte's low bit asks for the compound check, the
// rest is the datagram. The walk may only count whole packets inside it.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "streamsvr/session/RtcpParser.h"

using namespace Orvane::StreamSvr;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    static CRtcpParser parser(0x1234);
    bool compound = data[0] & 1;
    // A copy of exactly the datagram's length, so a read past it is seen.
    std::vector<uint8_t> packet(data + 1, data + size);
    uint8_t bye = 2;
    uint32_t count = parser.parseData(packet.empty() ? nullptr : packet.data(),
                                      static_cast<uint32_t>(packet.size()), &bye, compound);
    if (bye > 1 || count > packet.size() / 4)
        __builtin_trap();
    // Walk again by hand: the count is the number of well-formed packets.
    uint32_t off = 0, n = 0;
    bool sawBye = false;
    while (off + 4 <= packet.size() && n < count) {
        uint32_t len = ((packet[off + 2] << 8 | packet[off + 3]) + 1) * 4;
        sawBye = packet[off + 1] == CRtcpParser::typeBye;
        off += len;
        ++n;
    }
    if (off > packet.size() || n != count || (bye == 1) != (count > 0 && sawBye))
        __builtin_trap();
    return 0;
}

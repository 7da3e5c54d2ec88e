// The layout of an RTP packet's header, as every reader of received RTP
// judges it.
#ifndef ORVANE_STREAMSVR_FORMAT_RTPHEADER_H
#define ORVANE_STREAMSVR_FORMAT_RTPHEADER_H

#include <cstdint>

#include "streamsvr/format/ByteOrder.h"

namespace Orvane {
namespace StreamSvr {

struct RtpHeaderLayout
{
    int headerLength;  // fixed part, CSRC list and extension
    int extOffset;     // -1 without an extension
    int extLength;     // with its 4-byte head
    int padding;
};

// False when the length bytes at p are no RTP packet: 12 bytes or fewer, not
// version 2, or a CSRC list, extension or padding count that runs past the
// end (the header must leave at least one byte).
inline bool readRtpHeader(const std::uint8_t* p, int length, RtpHeaderLayout& h)
{
    if (length <= 12 || (p[0] & 0xC0) != 0x80)
        return false;
    h.headerLength = 12 + 4 * (p[0] & 0x0F);
    h.extOffset = -1;
    h.extLength = 0;
    h.padding = 0;
    if (h.headerLength > length)
        return false;
    if (p[0] & 0x10) {
        if (h.headerLength + 4 > length)
            return false;
        int extLength = 4 + 4 * getBe16(p + h.headerLength + 2);
        if (h.headerLength + extLength > length)
            return false;
        h.extOffset = h.headerLength;
        h.extLength = extLength;
        h.headerLength += extLength;
    }
    if (p[0] & 0x20) {
        h.padding = p[length - 1];
        if (h.padding > length - h.headerLength)
            return false;
    }
    return h.headerLength < length;
}

} // namespace StreamSvr
} // namespace Orvane

#endif

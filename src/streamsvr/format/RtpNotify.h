#ifndef ORVANE_STREAMSVR_FORMAT_RTPNOTIFY_H
#define ORVANE_STREAMSVR_FORMAT_RTPNOTIFY_H

#include <cstdint>

namespace Orvane {
namespace StreamSvr {

// What the RTP depacketiser tells its stream decoder.
class IRtpNotify
{
public:
    virtual ~IRtpNotify() {}
    virtual void onSsrcChange(std::uint32_t oldSsrc, std::uint32_t newSsrc) = 0;
    virtual void onPacketLoss(std::uint32_t lastSeq, std::uint32_t newSeq) = 0;
    virtual void onReserved(std::uint32_t a, std::uint32_t b) = 0;
};

} // namespace StreamSvr
} // namespace Orvane

#endif

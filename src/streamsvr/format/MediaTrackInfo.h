#ifndef ORVANE_STREAMSVR_FORMAT_MEDIATRACKINFO_H
#define ORVANE_STREAMSVR_FORMAT_MEDIATRACKINFO_H

#include <cstdint>

namespace Orvane {
namespace StreamSvr {

// Per-track RTP record exchanged by data sources, data sinks, transformats
// and the RTCP reports.
struct MediaTrackInfo
{
    std::uint32_t channel;  // interleaved channel, low byte used
    std::int32_t trackId;   // -1 = unset
    std::uint32_t rtpTimestamp;
    std::uint32_t octetsSent;
    std::uint32_t packetsSent;
    std::uint32_t ssrc;
    std::uint32_t lostSinceLastRead;
    std::uint32_t lostTotal;
    std::uint16_t lastSequence;
};

} // namespace StreamSvr
} // namespace Orvane

#endif

#ifndef ORVANE_STREAMSVR_FORMAT_FRAMEINFO_H
#define ORVANE_STREAMSVR_FORMAT_FRAMEINFO_H

#include <cstdint>

#include "streamsvr/format/MediaFrame.h"

namespace Orvane {
namespace StreamSvr {

// One frame's timing record for the transport side's frame statistics,
// reached through getPacketBuffer.
class CFrameInfo : public Detail::CMediaPacketAdapter
{
public:
    struct Timing
    {
        std::uint32_t channelId;  // interleaved channel; the track is half of it
        std::uint32_t sequence;
        std::uint32_t frameType;  // the frame's type letter
        std::uint64_t handOverTime;  // monotonic milliseconds
        std::uint64_t timeStamps[6];
    };

    CFrameInfo() : m_timing() {}

    void destroy() override { delete this; }
    std::uint8_t* getPacketBuffer() override { return reinterpret_cast<std::uint8_t*>(&m_timing); }
    Timing& timing() { return m_timing; }

private:
    Timing m_timing;
};

} // namespace StreamSvr
} // namespace Orvane

#endif

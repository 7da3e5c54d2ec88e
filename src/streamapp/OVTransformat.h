// Own frames to the own '$' framing (0 -> 1: a 6-byte head packet in front
// of each frame) and back (1 -> 0: type, sequence and time stamp read from
// each frame's own header).
#ifndef ORVANE_STREAMAPP_OVTRANSFORMAT_H
#define ORVANE_STREAMAPP_OVTRANSFORMAT_H

#include <cstdint>

#include "streamsvr/format/Transformat.h"

namespace Orvane {
namespace StreamApp {

class COVTransformat : public StreamSvr::ITransformat
{
public:
    enum { channels = 8, headSize = 6, minOwnFrame = 24 };

    COVTransformat(int srcType, int dstType);
    ~COVTransformat() override {}

    int setParameter(const StreamSvr::TransformatParam*) override { return 0; }
    int putPacket(int index, const StreamSvr::CMediaFrame& frame) override;
    // index is the channel whose time-stamp counter the frame advances.
    int getPacket(int index, StreamSvr::CMediaFrame& out) override;
    void destroy() override { delete this; }

private:
    void readOwnHeader(int channel, StreamSvr::CMediaFrame& out);

    std::uint32_t m_src_type;
    std::uint32_t m_dst_type;
    Stream::CMediaFrame m_head;
    StreamSvr::CMediaFrame m_output;
    std::uint64_t m_timeStamp[channels];
    std::uint16_t m_lastMs[channels];
};

} // namespace StreamApp
} // namespace Orvane

#endif

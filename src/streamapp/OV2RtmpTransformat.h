// Own frames (H.264 and AAC) to RTMP chunks with FLV tag bodies. Each input
// gives up to two output frames: the sequence-header chunks (media index 2)
// and the frame's data chunks (media index 3).
#ifndef ORVANE_STREAMAPP_OV2RTMPTRANSFORMAT_H
#define ORVANE_STREAMAPP_OV2RTMPTRANSFORMAT_H

#include <cstdint>

#include "streamapp/Frame2Rtmp.h"
#include "streamsvr/format/Transformat.h"

namespace Orvane {
namespace StreamApp {

class COV2RtmpTransformat : public StreamSvr::ITransformat
{
public:
    COV2RtmpTransformat(int srcType, int dstType);
    ~COV2RtmpTransformat() override;

    // The SDP (AAC sample rate, video direction) and the start time.
    int setParameter(const StreamSvr::TransformatParam* param) override;
    int putPacket(int index, const StreamSvr::CMediaFrame& frame) override;
    int getPacket(int index, StreamSvr::CMediaFrame& out) override;
    void destroy() override { delete this; }
    // "PKTSIZE" (int, positive): the chunk size. Other keys are ignored.
    int setOption(const char* name, const void* value, int length) override;

private:
    bool m_videoHeaderDue;
    bool m_audioHeaderDue;
    std::uint32_t m_sampleRate;
    StreamSvr::CMediaFrame m_input;
    CFrame2Rtmp* m_rtmp;
};

} // namespace StreamApp
} // namespace Orvane

#endif

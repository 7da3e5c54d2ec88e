#ifndef ORVANE_STREAMSVR_FORMAT_STREAMDECTS_H
#define ORVANE_STREAMSVR_FORMAT_STREAMDECTS_H

#include "streamsvr/format/OvFrameHeader.h"
#include "streamsvr/format/StreamDec.h"
#include "streamsvr/format/Ts2Frame.h"

namespace Orvane {
namespace StreamSvr {

// An MPEG-2 transport stream, one 188-byte packet per Input, into raw or
// own frames; video and audio frames are numbered separately.
class CStreamDecTs : public CStreamDec
{
public:
    enum { tsPacketSize = 188 };

    CStreamDecTs(int srcType, int dstType);
    ~CStreamDecTs() override;

    int Input(const CMediaFrame& packet) override;
    CMediaFrame Output() override;
    void Reset() override;
    int GetStatis(ParserStatisInfo&) override { return 0; }
    void PrintInfo() override {}

private:
    CMediaFrame ownFrame(int payloadLength);
    void setAttributes(CMediaFrame& frame, std::int64_t wallSeconds);

    CTs2Frame* m_ts;
    CMediaFrame m_last_packet;
    std::int32_t m_status;
    std::uint32_t m_video_seq;
    std::uint32_t m_audio_seq;
    OvFrameHeader m_frame_header;
    StreamStatis m_statis;
};

} // namespace StreamSvr
} // namespace Orvane

#endif

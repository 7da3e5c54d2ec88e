#include "streamapp/OV2RawTransformat.h"

#include "streamsvr/format/OvFrameHeader.h"
#include "streamsvr/format/StreamLog.h"

namespace Orvane {
namespace StreamApp {

using StreamSvr::CMediaFrame;
using StreamSvr::CStreamLog;
using StreamSvr::OvFrameHeader;

COV2RawTransformat::COV2RawTransformat(int srcType, int dstType)
{
    STREAMSVR_LOG_OBJ(CStreamLog::levelInfo, "COVTransformat create! src_type:%d >> dst_type:%d\n", srcType,
                      dstType);
}

int COV2RawTransformat::putPacket(int, const CMediaFrame& frame)
{
    if (!frame.valid()) {
        STREAMSVR_LOG_OBJ(CStreamLog::levelInfo, "frame is invalid\n");
        return -1;
    }
    const std::uint8_t* p = frame.getBuffer();
    std::uint32_t length = frame.size();
    // The extension length at byte 22 is read only from a whole basic
    // header with its trailer; the payload must fit between the two.
    enum { minFrame = OvFrameHeader::basicSize + OvFrameHeader::trailerSize };
    std::uint32_t h = length >= minFrame && p ? OvFrameHeader::basicSize + p[22] : 0;
    if (h == 0 || length < h + OvFrameHeader::trailerSize) {
        STREAMSVR_LOG_OBJ(CStreamLog::levelError, "own frame too short, len:%u header:%u\n", length, h);
        return -1;
    }
    std::uint32_t payload = length - h - OvFrameHeader::trailerSize;
    if (payload == 0)
        return 0;  // an empty frame would read as the end of the stream
    CMediaFrame out(payload, CMediaFrame::memPacket);
    if (!out.valid() || out.setBuffer(p + h, payload) != payload) {
        STREAMSVR_LOG_OBJ(CStreamLog::levelError, "frame is invalid, Packet Memory is unsufficient\n");
        return -1;
    }
    out.setLevel(frame.getLevel());
    out.setType(frame.getType());
    m_output = out;
    return 1;
}

int COV2RawTransformat::getPacket(int, CMediaFrame& out)
{
    if (!m_output.valid())
        return -1;
    out = m_output;
    m_output = CMediaFrame();
    return 0;
}

} // namespace StreamApp
} // namespace Orvane

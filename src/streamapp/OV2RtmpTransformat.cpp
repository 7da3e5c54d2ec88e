/*
 * Turns own frames into RTMP output through a packer object that it owns. setParameter passes the
 * SDP's sample rate and a start time to the packer, then putPacket checks one frame's own header
 * and gives its payload to the packer. getPacket is called repeatedly to draw the packed output
 * until it returns -1. The held input frame marks the cycle as busy, so a new frame is refused
 * until that last getPacket has released it. Two flags decide which frames carry a sequence
 * header.
 */
#include "streamapp/OV2RtmpTransformat.h"

#include <cstring>
#include <new>

#include "streamsvr/format/OvFrameHeader.h"
#include "streamsvr/format/SdpHelper.h"
#include "streamsvr/format/SdpParser.h"
#include "streamsvr/format/StreamLog.h"

namespace Orvane {
namespace StreamApp {

using namespace StreamSvr;

namespace {

// Highest media index accepted, so 0 to 7 pass. The index is only range-checked and logged; the
// frame's type decides how it is packed.
enum { maxIndex = 7 };

} // namespace

// Both headers start as due. The packer is allocated without throwing, so it may be null, and each
// use of it has to test for that.
COV2RtmpTransformat::COV2RtmpTransformat(int srcType, int dstType)
    : m_videoHeaderDue(true), m_audioHeaderDue(true), m_sampleRate(0), m_rtmp(new (std::nothrow) CFrame2Rtmp)
{
    STREAMSVR_LOG_OBJ(CStreamLog::levelInfo, "COV2RtmpTransformat create! src_type:%d >> dst_type:%d\n", srcType,
                      dstType);
}

COV2RtmpTransformat::~COV2RtmpTransformat()
{
    m_input = CMediaFrame();
    delete m_rtmp;
    m_rtmp = nullptr;
    STREAMSVR_LOG_OBJ(CStreamLog::levelInfo, "COV2RtmpTransformat destroy! \n");
}

// Returns -1 when there is no SDP or it does not parse. The sample rate and the packer then keep
// their former settings.
int COV2RtmpTransformat::setParameter(const TransformatParam* param)
{
    // A new description starts the headers over: the next key frame and the next audio frame carry
    // them again, even in mid-stream.
    m_videoHeaderDue = true;
    m_audioHeaderDue = true;
    CSdpParser sdp;
    const char* text = param ? param->sdp : nullptr;
    if (!text || sdp.parse(text) != 0) {
        // The text itself may carry control URLs with credentials.
        STREAMSVR_LOG_OBJ(CStreamLog::levelError, "attach sdp failed, sdp len=%u\n",
                          static_cast<unsigned>(text ? std::strlen(text) : 0));
        return -1;
    }
    CSdpHelper helper(&sdp);
    int audio = -1;
    // Without an AAC track m_sampleRate keeps its earlier value, 0 after construction, and that
    // value still goes to the packer below.
    if (sdp.getAudioEncodeType(&audio) == CSdpParser::audioAac && audio >= 0) {
        m_sampleRate = static_cast<std::uint32_t>(helper.getSample(audio));
        STREAMSVR_LOG_OBJ(CStreamLog::levelInfo, "audio samples is :%d \n", static_cast<int>(m_sampleRate));
    }
    if (m_rtmp) {
        m_rtmp->SetSampleRate(m_sampleRate);
        // A start time of -1 means none was given, and the packer's time base is left alone.
        if (param->startTime != -1) {
            bool sendOnly = false;
            // The first video track alone decides, hence the break. If it is send-only the time
            // base is 0, otherwise it is the given start time; with no video track the start time
            // is used as well.
            for (int i = 0; i < sdp.getMediaTotalNum(); ++i) {
                if (sdp.getMediaType(i) == CSdpParser::mediaVideo) {
                    sendOnly = sdp.getMediaDirection(i) == CSdpParser::dirSendOnly;
                    break;
                }
            }
            m_rtmp->SetAbsoluteTime(sendOnly ? 0 : static_cast<std::uint64_t>(param->startTime));
        }
    }
    return 0;
}

// Returns 1 once the frame is taken and -1 when it is refused. A refusal leaves m_input as it was,
// so a bad frame does not block the next one.
int COV2RtmpTransformat::putPacket(int index, const CMediaFrame& frame)
{
    if (!frame.valid() || index < 0 || index > maxIndex || !m_rtmp) {
        STREAMSVR_LOG_OBJ(CStreamLog::levelError, "args invalid, frame or mediaIndex:%d or m_rtmp:%p is invalid\n",
                          index, static_cast<void*>(m_rtmp));
        return -1;
    }
    // The previous frame still counts as being read out. getPacket has to be called until it
    // returns -1 before another frame is accepted.
    if (m_input.valid()) {
        STREAMSVR_LOG_OBJ(CStreamLog::levelError, "still has frame not transformat complete\n");
        return -1;
    }
    // Picks the flag that this frame would settle. For example, the first 'I' frame points
    // headerDue at the video flag and the second leaves it null; a 'P' frame never carries a
    // header, even while one is due.
    int type = frame.getType();
    bool* headerDue = nullptr;
    if ((type == 'I' || type == 'J' || type == 1) && m_videoHeaderDue)
        headerDue = &m_videoHeaderDue;
    else if (type == 'A' && m_audioHeaderDue)
        headerDue = &m_audioHeaderDue;

    const std::uint8_t* p = frame.getBuffer();
    std::uint32_t length = frame.size();
    std::uint32_t payload = 0;
    std::uint32_t h = 0;
    // The length test comes before the compare, so a buffer under 4 bytes is not read past its
    // end. Each failed check leaves h at 0, which the common test below turns into -1.
    if (!p) {
        STREAMSVR_LOG_OBJ(CStreamLog::levelError, "args invalid buf is NULL \n");
    } else if (length < 4 || std::memcmp(p, "OVAV", 4) != 0) {
        STREAMSVR_LOG_OBJ(CStreamLog::levelError, "buf in not ovx stream,len = %d \n", static_cast<int>(length));
    } else {
        h = OvFrameHeader::getHeaderLength(p, length, &payload);
        if (h == 0)
            STREAMSVR_LOG_OBJ(CStreamLog::levelError, " head_len: %d ,len: %d \n",
                              length >= OvFrameHeader::basicSize ? OvFrameHeader::basicSize + p[22] : -1,
                              static_cast<int>(length));
    }
    if (h == 0) {
        STREAMSVR_LOG_OBJ(CStreamLog::levelError, " GetHeaderLength head_len = %d  \n", static_cast<int>(h));
        return -1;
    }
    // A frame of another type is not packed but is still held as input, so the caller goes through
    // getPacket for it like any other.
    if (CFrame2Rtmp::isVideoType(type) || type == 'A') {
        bool withHeader = headerDue != nullptr;
        // The packer gets the payload without the own header; p + h skips the header together with
        // its extension. Failing here returns before m_input is set, so the caller may put the
        // next frame at once.
        if (m_rtmp->PutFrame(p + h, payload, frame.getTimeStamp(0), type, withHeader) < 0) {
            STREAMSVR_LOG_OBJ(CStreamLog::levelError, "m_rtmp putframe error frame.getType = %d \n", type);
            return -1;
        }
        // Cleared only once the packer took the header: a key frame it
        // refused leaves the next one to carry it.
        if (headerDue)
            *headerDue = false;
    }
    m_input = frame;
    return 1;
}

// Hands out one packed piece per call. Every failure after the argument check also releases the
// held input, which lets putPacket accept the next frame.
int COV2RtmpTransformat::getPacket(int index, CMediaFrame& out)
{
    if (index < 0 || index > maxIndex || !m_rtmp) {
        STREAMSVR_LOG_OBJ(CStreamLog::levelError, "args invalid, mediaIndex:%d or m_rtmp:%p is invalid\n", index,
                          static_cast<void*>(m_rtmp));
        return -1;
    }
    // No output left ends the cycle for this input. The -1 here is the normal end of the read
    // loop, not an error.
    std::uint32_t n = m_rtmp->GetOutputSize();
    if (n == 0) {
        m_input = CMediaFrame();
        return -1;
    }
    CMediaFrame frame(n, CMediaFrame::memPacket);
    if (!frame.valid() || !frame.resize(n)) {
        STREAMSVR_LOG_OBJ(CStreamLog::levelError, "m_frame alloc failed!\n");
        m_input = CMediaFrame();
        return -1;
    }
    int dataType = 0;
    // n is only the room offered; the frame is then cut to the bytes really written. The packer
    // also reports what kind of data it wrote, and that becomes the media index.
    int written = m_rtmp->makebuf(frame.getBuffer(), n, &dataType);
    if (written <= 0) {
        STREAMSVR_LOG_OBJ(CStreamLog::levelError, "GetFrame failed!\n");
        m_input = CMediaFrame();
        return -1;
    }
    frame.resize(static_cast<std::uint32_t>(written));
    frame.setMediaIndex(static_cast<std::uint32_t>(dataType));
    out = frame;
    return 0;
}

// An unknown key returns 0 like a successful one, so the result does not show whether a key is
// supported.
int COV2RtmpTransformat::setOption(const char* name, const void* value, int length)
{
    if (!name || !value) {
        STREAMSVR_LOG_OBJ(CStreamLog::levelError, "invalid parameter\n");
        return -1;
    }
    if (std::strcmp(name, "PKTSIZE") == 0) {
        // The value is read as an int: a shorter one is refused.
        if (length < static_cast<int>(sizeof(int))) {
            STREAMSVR_LOG_OBJ(CStreamLog::levelError, "invalid parameter\n");
            return -1;
        }
        int size = 0;
        // Copied bytewise because the caller's pointer need not be aligned for an int.
        std::memcpy(&size, value, sizeof size);
        // Zero or a negative size is passed over with result 0, and the current chunk size stays.
        if (size > 0) {
            if (!m_rtmp) {
                STREAMSVR_LOG_OBJ(CStreamLog::levelError, "m_rtmp is null\n");
                return -1;
            }
            m_rtmp->SetChunkSize(static_cast<std::uint32_t>(size));
        }
    }
    return 0;
}

} // namespace StreamApp
} // namespace Orvane

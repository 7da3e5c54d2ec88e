/*
 * Builds a decoder for an RTP or transport stream source, and implements the transport stream one.
 * Input gives the reader one packet at a time until its status turns positive; Output then takes
 * the finished frame, raw or behind an own header, and makes the reader ready again. m_status
 * links the two: while it is positive Input refuses packets, so each parserOutputReady must be
 * answered with Output or Reset. Sequence numbers and statistics outlive a Reset, which clears
 * only the assembly state.
 */
#include "streamsvr/format/StreamDecTs.h"

#include "infra/Time.h"
#include "streamsvr/format/StreamDecRtp.h"
#include "streamsvr/format/StreamLog.h"

namespace Orvane {
namespace StreamSvr {

namespace {

bool isVideoLetter(int t) { return t == 'P' || t == 'I' || t == 'B' || t == 'J' || t == 1 || t == 2; }

} // namespace

// The caller owns the returned decoder. Null means an unsupported type or a failed allocation.
CStreamDec* CStreamDec::Create(int srcType, int dstType)
{
    if (srcType != streamRtp && srcType != streamTs) {
        STREAMSVR_LOG(CStreamLog::levelError, "CStreamDec::Create src_type[%s] unsupported!\n",
                      getStreamTypeName(srcType));
        return nullptr;
    }
    if (dstType != streamRawFrame && dstType != streamPrivateFrame && dstType != streamRtp) {
        STREAMSVR_LOG(CStreamLog::levelError, "CStreamDec::Create dst_type[%s] unsupported!\n",
                      getStreamTypeName(dstType));
        return nullptr;
    }
    CStreamDec* dec = nullptr;
    if (srcType == streamRtp)
        dec = new (std::nothrow) CStreamDecRtp(srcType, dstType);
    else
        dec = new (std::nothrow) CStreamDecTs(srcType, dstType);
    if (!dec)
        return nullptr;
    STREAMSVR_LOG(CStreamLog::levelInfo, "CStreamDec::Create [%s] -> [%s]\n", getStreamTypeName(srcType),
                  getStreamTypeName(dstType));
    return dec;
}

// A failed reader allocation leaves m_ts null, which Input reports as parserNoConverter.
CStreamDecTs::CStreamDecTs(int srcType, int dstType)
    : CStreamDec(srcType, dstType), m_ts(new (std::nothrow) CTs2Frame), m_status(0), m_video_seq(0), m_audio_seq(0)
{
}

CStreamDecTs::~CStreamDecTs() { delete m_ts; }

int CStreamDecTs::Input(const CMediaFrame& packet)
{
    if (!m_ts) {
        STREAMSVR_LOG_OBJ(CStreamLog::levelError, "m_ts is null \n");
        return parserNoConverter;
    }
    if (m_status > 0) {
        STREAMSVR_LOG_OBJ(CStreamLog::levelError, "m_status:%d invaild \n", m_status);
        return parserNotTaken;
    }
    // The reader takes a whole TS packet per call.
    if (!packet.getBuffer() || packet.size() < tsPacketSize) {
        STREAMSVR_LOG_OBJ(CStreamLog::levelError, "ts packet too short, len:%u \n", packet.size());
        Reset();
        return parserFailed;
    }
    // Only the first tsPacketSize bytes are read, even when the buffer is longer.
    m_status = m_ts->PutPacket(packet.getBuffer(), tsPacketSize, 0);
    if (m_status < 0) {
        Reset();
        return parserFailed;
    }
    if (m_status >= 1) {
        // Kept because status 2 makes Output feed this packet in again.
        m_last_packet = packet;
        return parserOutputReady;
    }
    return parserNeedMore;
}

// Uses up one sequence number of the frame's kind, so it must run once per frame. A wallSeconds of
// 0 means the current time is read here.
void CStreamDecTs::setAttributes(CMediaFrame& frame, std::int64_t wallSeconds)
{
    int t = m_ts->GetFrameType();
    frame.setType(t);
    std::uint64_t ts = m_ts->GetTime();
    frame.setTimeStamp(static_cast<std::uint32_t>(ts), static_cast<std::uint32_t>(ts >> 32), 0);
    frame.setTime(static_cast<double>(wallSeconds ? wallSeconds : Infra::CTime::getCurrentUTCtime()));
    if (isVideoLetter(t))
        frame.setSequence(m_video_seq++);
    else if (t == 'A')
        frame.setSequence(m_audio_seq++);
}

CMediaFrame CStreamDecTs::ownFrame(int payloadLength)
{
    int t = m_ts->GetFrameType();
    std::uint64_t ts = m_ts->GetTime();
    OvFrameHeader& hd = m_frame_header;
    hd.setChannel(0);
    hd.setFrameType(static_cast<std::uint8_t>(t));
    // The counter is read but not advanced: setAttributes below stamps the same number on the
    // frame and then increments it, so header and frame agree.
    if (isVideoLetter(t))
        hd.setSequence(m_video_seq);
    else if (t == 'A')
        hd.setSequence(m_audio_seq);
    // Only the low 16 bits are kept: a time of 70000 is stored as 4464.
    hd.setTimeMs(static_cast<std::uint16_t>(ts));
    std::int64_t now = Infra::CTime::getCurrentUTCtime();
    hd.setDateTime(now);
    int kind = m_ts->GetEncodeType();
    int code;
    // The two numberings overlap, so the mapping must be applied only once: kind 8 becomes 10,
    // while kind 10 becomes 33. An unlisted kind is logged and passed on unchanged.
    switch (kind) {
    case 1: code = 1; break;
    case 2: code = 2; break;
    case 3: code = 9; break;
    case 7: code = 14; break;
    case 8: code = 10; break;
    case 10: code = 33; break;
    case 9: code = 26; break;
    default:
        STREAMSVR_LOG_OBJ(CStreamLog::levelError, "unsported encode_type:%d\n", kind);
        code = kind;
        break;
    }
    hd.setEncodeType(static_cast<std::uint8_t>(code));
    if (t == 'I' || t == 'J' || t == 1) {
        hd.setPictureSize(static_cast<std::uint16_t>(m_ts->GetWidth()), static_cast<std::uint16_t>(m_ts->GetHeight()));
        // The rate comes from the frames already given out, with its fraction cut off, so 29.97
        // becomes 29. Until a positive rate is measured, 25 is used.
        hd.setFrameRate(static_cast<std::uint8_t>(m_statis.m_frame_rate > 0.0f ? static_cast<int>(m_statis.m_frame_rate)
                                                                                 : 25));
    } else if (t == 'A') {
        hd.setAudioParams(1, static_cast<std::uint8_t>(m_ts->GetAacRateCode()));
    }
    std::uint32_t headerLength = 0;
    std::uint32_t total = hd.computeLength(static_cast<std::uint32_t>(payloadLength), &headerLength);
    CMediaFrame frame(total, CMediaFrame::memPacket);
    if (!frame.valid() || !frame.resize(total)) {
        STREAMSVR_LOG_OBJ(CStreamLog::levelError, "CStreamDecTs::Output frame alloc failed!\n");
        return CMediaFrame();
    }
    setAttributes(frame, now);
    std::uint8_t mark = 0;
    std::uint8_t* buf = frame.getBuffer();
    // The payload goes straight to its final place behind the space left for the header. The
    // header is written afterwards because its A1 flag depends on the mark returned here.
    if (m_ts->GetFrame(buf + headerLength, payloadLength, &mark) < 0)
        return CMediaFrame();
    if (hd.hasA1Item())
        hd.setA1Flag(mark);
    if (hd.write(buf, total) < 0)
        return CMediaFrame();
    return frame;
}

CMediaFrame CStreamDecTs::Output()
{
    CMediaFrame out;
    if (!m_ts)
        return out;
    if (m_status <= 0) {
        STREAMSVR_LOG_OBJ(CStreamLog::levelError, "frame not complete.\n");
        return out;
    }
    int length = m_ts->GetFrameLength();
    if (length > 0) {
        // Every destination other than streamPrivateFrame gets the bare payload.
        if (m_dstType != streamPrivateFrame) {
            CMediaFrame f(static_cast<std::uint32_t>(length), CMediaFrame::memPacket);
            if (f.valid() && f.resize(static_cast<std::uint32_t>(length))) {
                setAttributes(f, 0);
                if (m_ts->GetFrame(f.getBuffer(), length, nullptr) >= 0)
                    out = f;
            } else {
                STREAMSVR_LOG_OBJ(CStreamLog::levelError, "CStreamDecTs::Output frame alloc failed!\n");
            }
        } else {
            out = ownFrame(length);
        }
        m_statis.update(out);
    }
    if (m_status == 1) {
        Reset();
    } else if (m_status == 2) {
        // The copy must be taken before Reset, which clears m_last_packet. Feeding it in again
        // starts the next frame with this packet and may set m_status anew.
        CMediaFrame again(m_last_packet);
        Reset();
        Input(again);
    }
    return out;
}

void CStreamDecTs::Reset()
{
    if (!m_ts)
        return;
    m_ts->Reset();
    m_last_packet = CMediaFrame();
    m_status = 0;
}

} // namespace StreamSvr
} // namespace Orvane

/*
 * Picks the parser for a source stream type and supplies what the parsers share: answers for
 * operations a parser does not override, RTP packing state that owns its extension bytes, and a
 * rate meter. Create sends RTP and TS sources to the decoder family and automatic frames to the
 * encoder. A default operation other than Reset logs an error, and those with a result return
 * parserUnsupported or an empty frame. StreamStatis is fed one frame at a time and keeps its rates
 * until the next full window.
 */
#include "streamsvr/format/StreamParser.h"

#include "streamsvr/format/StreamDec.h"
#include "streamsvr/format/StreamEnc.h"
#include "streamsvr/format/StreamLog.h"
#include "streamsvr/format/StreamRandom.h"

namespace Orvane {
namespace StreamSvr {

// Log lines of this file carry the source name "streamparser", which is
// part of their text, whatever the file is called.
#define PARSER_LOG(level, ...) STREAMSVR_LOG_AT("streamparser", nullptr, level, __VA_ARGS__)
#define PARSER_LOG_OBJ(level, ...) STREAMSVR_LOG_OBJ_AT("streamparser", nullptr, level, __VA_ARGS__)

const char* getStreamTypeName(int type)
{
    static const char* const kNames[9] = {"Unknown",   "RTP",           "TS",         "PS",         "Private",
                                          "Raw Frame", "Private Frame", "Frame Auto", "Ts Over Rtp"};
    return (type >= 1 && type <= 8) ? kNames[type] : kNames[0];
}

RtpPackState::RtpPackState()
    : encodeType(0), payloadType(0), sequence(streamRandom16()), timestamp(streamRandom32()),
      ssrc(streamRandom32()), clockRate(90000), flags(0), extLength(0), extData(nullptr)
{
}

// extData must be null before the assignment, because setExtension starts by deleting what it
// holds.
RtpPackState::RtpPackState(const RtpPackState& other) : extLength(0), extData(nullptr) { *this = other; }

RtpPackState& RtpPackState::operator=(const RtpPackState& other)
{
    // Without this test setExtension would free the very bytes it is about to copy.
    if (this == &other)
        return *this;
    encodeType = other.encodeType;
    payloadType = other.payloadType;
    sequence = other.sequence;
    timestamp = other.timestamp;
    ssrc = other.ssrc;
    clockRate = other.clockRate;
    flags = other.flags;
    setExtension(other.extData, other.extLength);
    return *this;
}

RtpPackState::~RtpPackState() { delete[] extData; }

// Frees the old bytes first, so data must not point into the current extension. Null data or a
// length below 1 just leaves the extension empty.
void RtpPackState::setExtension(const std::uint8_t* data, std::int32_t length)
{
    delete[] extData;
    extData = nullptr;
    extLength = 0;
    if (!data || length < 1)
        return;
    extData = new std::uint8_t[static_cast<std::size_t>(length)];
    std::memcpy(extData, data, static_cast<std::size_t>(length));
    extLength = length;
}

CStreamParser* CStreamParser::Create(int srcType, int dstType)
{
    switch (srcType) {
    case streamRtp:
    case streamTs:
        return CStreamDec::Create(srcType, dstType);
    case streamFrameAuto:
        return CStreamEnc::Create(srcType, dstType);
    default:
        PARSER_LOG(CStreamLog::levelError, "CStreamParser::Create src_type[%d] unsupported!\n", srcType);
        return nullptr;
    }
}

void CStreamParser::printObject(CStreamParser* parser)
{
    if (parser)
        parser->PrintInfo();
}

int CStreamParser::Input(const CMediaFrame&)
{
    PARSER_LOG_OBJ(CStreamLog::levelError, "InputFrame Unsup!\n");
    return parserUnsupported;
}

CMediaFrame CStreamParser::Output()
{
    PARSER_LOG_OBJ(CStreamLog::levelError, "OutputFrame Unsup!\n");
    return CMediaFrame();
}

void CStreamParser::Reset() {}

#define PARSER_SETPARAM_UNSUP(Type)                                                                \
    int CStreamParser::SetParam(Type)                                                              \
    {                                                                                              \
        PARSER_LOG_OBJ(CStreamLog::levelError, "SetParam Unsup!\n");                            \
        return parserUnsupported;                                                                  \
    }
PARSER_SETPARAM_UNSUP(RtpStreamParam&)
PARSER_SETPARAM_UNSUP(const PsMuxParam&)
PARSER_SETPARAM_UNSUP(const TsMuxParam&)
PARSER_SETPARAM_UNSUP(const RtpPackState&)
PARSER_SETPARAM_UNSUP(const InterleaveParam&)
#undef PARSER_SETPARAM_UNSUP

int CStreamParser::GetParam(RtpPackState&)
{
    PARSER_LOG_OBJ(CStreamLog::levelError, "GetParam Unsup!\n");
    return parserUnsupported;
}

int CStreamParser::GetStatis(ParserStatisInfo&)
{
    PARSER_LOG_OBJ(CStreamLog::levelError, "GetStatis Unsup!\n");
    return parserUnsupported;
}

void CStreamParser::PrintInfo() { PARSER_LOG_OBJ(CStreamLog::levelError, "PrintInfo Unsup!\n"); }

void StreamStatis::update(const CMediaFrame& frame)
{
    // A frame that could not be made carries no time: it would restart the window.
    if (!frame.valid())
        return;
    std::uint64_t t = frame.getTimeStamp(0);
    std::uint32_t seq = frame.getSequence();
    // Frames are counted as intervals, so the first one starts the window at -1 + 1 = 0. With
    // stamps 1000, 1040 and so on to 2000, m_frames reaches 25 when elapsed is 1000, giving a rate
    // of 25; 125000 bytes in that window give a bit rate of 1000000.
    if (m_window_start == 0) {
        m_window_start = t;
        m_frames = -1;
    }
    m_frames += 1;
    m_bytes += static_cast<std::int32_t>(frame.size());
    // A stamp that runs backwards starts a new window, as elapsed would be negative.
    if (t < m_window_start) {
        m_frames = 0;
        m_bytes = 0;
        m_window_start = t;
    }
    std::int32_t elapsed = static_cast<std::int32_t>(t - m_window_start);
    // A gap or repeat in the sequence also restarts the window and leaves the last rates standing.
    // The unsigned difference makes the wrap from 4294967295 to 0 count as 1, so it is no gap.
    if (m_has_last_seq && seq - m_last_seq != 1) {
        m_frames = 0;
        m_bytes = 0;
        m_window_start = t;
        m_last_seq = seq;
        return;
    }
    if (elapsed >= 1000) {
        float rate = static_cast<float>(m_frames * 1000.0 / elapsed);
        m_bit_rate = static_cast<float>(m_bytes * 8000.0 / elapsed);
        m_frames = 0;
        m_bytes = 0;
        m_window_start = t;
        if (static_cast<std::int32_t>(rate) == 0) {
            rate += 1.0f;
        } else {
            // Adds the fraction of the previous result, scaled by the new rate over the old whole
            // part: after 24.5 a rate of 12 becomes 12 * 0.5 / 24 + 12 = 12.25. Zero means there
            // is no previous result; rates below 1 are not stored, so the divisor is 1 or more
            // afterwards.
            if (m_prev_whole != 0)
                rate = rate * m_prev_frac / static_cast<float>(m_prev_whole) + rate;
            m_prev_whole = static_cast<std::int32_t>(rate);
            m_prev_frac = rate - static_cast<float>(m_prev_whole);
        }
        m_frame_rate = rate;
    }
    m_last_seq = seq;
    m_has_last_seq = true;
}

} // namespace StreamSvr
} // namespace Orvane

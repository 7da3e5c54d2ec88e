/*
 * Packs media frames into RTP, transport stream, program stream, or transport stream inside RTP.
 * Parameters are set first; Input then strips the own header where there is one, picks the encode
 * type and has the packer split the frame, and Output collects the packets, singly or all in one
 * buffer. Output works on the packer's current position, so a frame's packets should be drained
 * before the next Input. The interleave settings add a four-byte prefix to each packet on the way
 * out.
 */
#include "streamsvr/format/StreamEnc.h"

#include <vector>

#include "streamsvr/format/ByteOrder.h"
#include "streamsvr/format/Frame2Ps.h"
#include "streamsvr/format/Frame2Rtp.h"
#include "streamsvr/format/Frame2Ts.h"
#include "streamsvr/format/OvFrameHeader.h"
#include "streamsvr/format/Rtp2Frame.h"
#include "streamsvr/format/StreamLog.h"

namespace Orvane {
namespace StreamSvr {

// The caller owns the returned encoder. A packer that could not be allocated does not show here;
// Input reports it as parserNoConverter.
CStreamEnc* CStreamEnc::Create(int srcType, int dstType)
{
    if (srcType != streamFrameAuto) {
        STREAMSVR_LOG(CStreamLog::levelError, "CStreamEnc::Create src_type[%s] unsupported!\n",
                      getStreamTypeName(srcType));
        return nullptr;
    }
    if (dstType != streamRtp && dstType != streamTs && dstType != streamPs && dstType != streamTsOverRtp) {
        STREAMSVR_LOG(CStreamLog::levelError, "CStreamEnc::Create dst_type[%s] unsupported!\n",
                      getStreamTypeName(dstType));
        return nullptr;
    }
    CStreamEnc* enc = new (std::nothrow) CStreamEnc(srcType, dstType);
    if (!enc)
        return nullptr;
    STREAMSVR_LOG(CStreamLog::levelInfo, "CStreamEnc::Create [%s] -> [%s]\n", getStreamTypeName(srcType),
                  getStreamTypeName(dstType));
    return enc;
}

CStreamEnc::CStreamEnc(int srcType, int dstType)
    : CStreamParser(srcType, dstType), m_ts_param{0, 0, 7}, m_ps_param{0, 0, 8000, 0}, m_packer(nullptr),
      m_ts_packer(nullptr), m_frame_type(0)
{
    // The packer's concrete class follows from m_dstType alone, and the static_casts in SetParam,
    // GetParam and Input rely on this pairing. For streamTsOverRtp, m_ts_packer makes the
    // transport stream and m_packer wraps it in RTP.
    switch (dstType) {
    case streamRtp:
        m_packer = new (std::nothrow) CFrame2Rtp;
        break;
    case streamTsOverRtp:
        m_packer = new (std::nothrow) CFrame2Rtp;
        m_ts_packer = new (std::nothrow) CFrame2Ts;
        break;
    case streamTs:
        m_packer = new (std::nothrow) CFrame2Ts;
        break;
    case streamPs:
        m_packer = new (std::nothrow) CFrame2Ps;
        break;
    default:
        break;
    }
}

CStreamEnc::~CStreamEnc()
{
    delete m_packer;
    delete m_ts_packer;
}

// Translates the caller's encode numbers for the setPsParam and setTsParam calls. 1 and 2 trade
// places, so a second pass would undo the first; unlisted numbers pass through.
std::uint32_t CStreamEnc::muxKind(std::uint32_t e)
{
    switch (e) {
    case 1: return 2;
    case 2: return 1;
    case 7: return 5;
    case 11: return 6;
    case 12: return 4;
    case 13: return 10;
    case 14: return 9;
    default: return e;
    }
}

int CStreamEnc::SetParam(const PsMuxParam& param)
{
    if (m_dstType == streamPs && m_packer) {
        static_cast<CFrame2Ps*>(m_packer)->setPsParam(static_cast<int>(muxKind(param.videoType)),
                                                      static_cast<int>(muxKind(param.audioType)),
                                                      param.maxPesPayload, param.bitRate);
        // Stored in the caller's numbering, not the translated one, because Input takes its encode
        // type from here.
        m_ps_param = param;
    }
    return 0;
}

// Reaches whichever packer makes the transport stream. For other destinations nothing is stored
// and the result is still 0.
int CStreamEnc::SetParam(const TsMuxParam& param)
{
    CFrame2Ts* ts = nullptr;
    if (m_dstType == streamTs && m_packer)
        ts = static_cast<CFrame2Ts*>(m_packer);
    else if (m_dstType == streamTsOverRtp && m_ts_packer)
        ts = static_cast<CFrame2Ts*>(m_ts_packer);
    if (ts) {
        ts->setTsParam(static_cast<int>(muxKind(param.videoType)), static_cast<int>(muxKind(param.audioType)),
                       param.unitPackets);
        m_ts_param = param;
    }
    return 0;
}

int CStreamEnc::SetParam(const RtpPackState& param)
{
    if ((m_dstType != streamRtp && m_dstType != streamTsOverRtp) || !m_packer)
        return 0;
    CFrame2Rtp* rtp = static_cast<CFrame2Rtp*>(m_packer);
    // One call sets either the extension or the basic RTP fields, so setting both takes two calls.
    if (param.flags & RtpPackState::flagExtension) {
        // The header extension is 16 bytes: a shorter one is not copied.
        if (!param.extData || param.extLength < RtpPackState::extensionSize) {
            STREAMSVR_LOG_OBJ(CStreamLog::levelError, "rtp extension too short, len:%d \n", param.extLength);
            return 0;
        }
        rtp->setExtension(param.flags, param.extData, RtpPackState::extensionSize);
    } else {
        rtp->setRtpParam(param.ssrc, param.payloadType, param.sequence, param.timestamp, param.clockRate);
    }
    // The whole state is replaced, so the encodeType and flags that Input reads are those of the
    // latest accepted call.
    m_rtp_state = param;
    return 0;
}

int CStreamEnc::SetParam(const InterleaveParam& param)
{
    // Read only by Output, so a change also affects packets that are already waiting.
    m_interleave = param;
    return 0;
}

int CStreamEnc::GetParam(RtpPackState& param)
{
    if ((m_dstType != streamRtp && m_dstType != streamTsOverRtp) || !m_packer)
        return 0;
    // The stored state fills the fields the packer does not report; the five live values then
    // overwrite theirs.
    param = m_rtp_state;
    static_cast<CFrame2Rtp*>(m_packer)->getRtpParam(&param.ssrc, &param.payloadType, &param.sequence,
                                                    &param.timestamp, &param.clockRate);
    return 0;
}

int CStreamEnc::GetStatis(ParserStatisInfo& info)
{
    info.bitRate = m_statis.m_bit_rate;
    info.frameRate = m_statis.m_frame_rate;
    return 0;
}

int CStreamEnc::Input(const CMediaFrame& frame)
{
    const std::uint8_t* buf = frame.getBuffer();
    std::uint32_t len = frame.size();
    if (!buf || len == 0)
        return parserEmptyFrame;
    if (!m_packer)
        return parserNoConverter;
    std::uint32_t payload = 0;
    std::uint32_t h = OvFrameHeader::getHeaderLength(buf, len, &payload);
    // getHeaderLength's 0 also means "no magic": an "OVAV" frame too short
    // for its header and trailer is malformed, not payload.
    if (h == 0 && len >= 4 && std::memcmp(buf, "OVAV", 4) == 0) {
        STREAMSVR_LOG_OBJ(CStreamLog::levelError, "CStreamEnc::Input malformed own frame, len:%u \n", len);
        return parserFailed;
    }
    // Narrowed to a signed byte: 'A' stays 65, but a type of 200 becomes -56.
    m_frame_type = static_cast<std::int32_t>(static_cast<std::int8_t>(frame.getType()));
    int t = m_frame_type;
    std::uint32_t e = 0;
    if (m_dstType == streamRtp || m_dstType == streamTsOverRtp) {
        // For RTP the encode type is set by the caller, with one exception: type 'M' goes out as
        // rtpEncData. With rtpEncAssist the type is first read from the frame's own header.
        e = m_rtp_state.encodeType;
        if (e == rtpEncAssist)
            t = OvFrameHeader::getAssistType(buf, len);
        if (t == 'M')
            e = rtpEncData;
    } else if (m_dstType == streamTs) {
        e = t == 'A' ? m_ts_param.audioType : m_ts_param.videoType;
    } else {
        e = t == 'A' ? m_ps_param.audioType : m_ps_param.videoType;
    }
    const std::uint8_t* data = buf + h;
    std::uint32_t dataLength = payload;
    // Sends the own frame unstripped, replacing both the data range and the encode type chosen
    // above.
    if (m_rtp_state.flags & RtpPackState::flagWholeOwnFrames) {
        data = buf;
        dataLength = len;
        e = t == 'A' ? rtpEncOwnAudio : rtpEncOwnVideo;
    }
    std::uint64_t time = frame.getTimeStamp(0);
    int ret;
    if (m_dstType == streamTsOverRtp) {
        if (!m_ts_packer)
            return parserNoConverter;
        // First stage: the frame becomes transport stream packets in m_ts_packer's buffer, which
        // the second stage then packs as a single rtpEncMp2t payload.
        if (m_ts_packer->PutFrame(data, static_cast<int>(dataLength), static_cast<int>(e), time, t) != 0) {
            STREAMSVR_LOG_OBJ(CStreamLog::levelError, "CStreamEnc::Input parse frame error\n");
            return parserFailed;
        }
        CFrame2Ts* ts = static_cast<CFrame2Ts*>(m_ts_packer);
        ret = m_packer->PutFrame(ts->buffer(), static_cast<int>(ts->GetTotalLen()), rtpEncMp2t, time, t);
    } else {
        ret = m_packer->PutFrame(data, static_cast<int>(dataLength), static_cast<int>(e), time, t);
    }
    if (ret != 0)
        return parserFailed;
    // Reached only after successful packing, so rejected frames do not enter the statistics.
    m_frame = frame;
    m_statis.update(frame);
    return parserOutputReady;
}

// The length excludes the four prefix bytes. Without interleaving any length passes.
bool CStreamEnc::prefixFits(std::uint32_t length)
{
    if (!m_interleave.enable || length <= maxPrefixedUnit)
        return true;
    // The prefix holds 16 bits: a longer unit would go out with a wrong length.
    STREAMSVR_LOG_OBJ(CStreamLog::levelError, "CStreamEnc::Output unit of %u bytes too long for the prefix\n",
                      length);
    return false;
}

CMediaFrame CStreamEnc::Output()
{
    if (!m_packer)
        return CMediaFrame();
    // With perPacket one call returns all packets in one buffer, each with its own prefix;
    // otherwise each call returns one packet.
    return m_interleave.perPacket ? outputPackets() : outputFrame();
}

CMediaFrame CStreamEnc::outputFrame()
{
    std::uint32_t length = m_packer->GetPacketLen();
    if (length == 0 || length > 0x7FFFFFFF)
        return CMediaFrame();
    if (!prefixFits(length)) {
        // Skips the oversized packet; otherwise each later call would stop at it again.
        m_packer->NextPacket();
        return CMediaFrame();
    }
    std::uint32_t prefix = m_interleave.enable ? 4 : 0;
    CMediaFrame out(length + prefix, CMediaFrame::memPacket);
    if (!out.valid() || !out.resize(length + prefix)) {
        STREAMSVR_LOG_OBJ(CStreamLog::levelError, "CStreamEnc::Output frame alloc failed!\n");
        return CMediaFrame();
    }
    std::uint8_t* p = out.getBuffer();
    if (prefix) {
        p[0] = m_interleave.magic;
        p[1] = m_interleave.channel;
        // Big-endian length of the packet alone: 1400 is written as 05 78.
        putBe16(p + 2, static_cast<std::uint16_t>(length));
    }
    m_packer->GetPacket(p + prefix, length);
    m_packer->NextPacket();
    return out;
}

CMediaFrame CStreamEnc::outputPackets()
{
    std::uint32_t remaining = m_packer->GetTotalLen();
    if (static_cast<std::int32_t>(remaining) <= 0)
        return CMediaFrame();
    int n = m_packer->GetPacketNum();
    std::uint32_t prefix = m_interleave.enable ? 4 : 0;
    // Room for the data plus one prefix per packet: 3000 bytes in 3 packets need 3012. The sum is
    // made in 64 bits so that it cannot wrap before the limit check.
    std::uint64_t size = static_cast<std::uint64_t>(remaining) + static_cast<std::uint64_t>(prefix) * (n > 0 ? n : 0);
    if (size > 0x7FFFFFFF)
        return CMediaFrame();
    CMediaFrame out(static_cast<std::uint32_t>(size), CMediaFrame::memPacket);
    if (!out.valid() || !out.resize(static_cast<std::uint32_t>(size))) {
        STREAMSVR_LOG_OBJ(CStreamLog::levelError, "CStreamEnc::Output frame alloc failed!\n");
        return CMediaFrame();
    }
    std::uint8_t* p = out.getBuffer();
    std::uint32_t written = 0;
    for (std::uint32_t length = m_packer->GetPacketLen(); length > 0; length = m_packer->GetPacketLen()) {
        // Checked before anything is written, so the buffer cannot be overrun even if the packets
        // add up to more than was announced.
        if (!prefixFits(length) || static_cast<std::uint64_t>(written) + prefix + length > size) {
            // The packets left over are discarded, so the next Output does not start in the middle
            // of this frame.
            while (m_packer->GetPacketLen() > 0 && m_packer->NextPacket() >= 0) {
            }
            return CMediaFrame();
        }
        if (prefix) {
            p[written] = m_interleave.magic;
            p[written + 1] = m_interleave.channel;
            putBe16(p + written + 2, static_cast<std::uint16_t>(length));
            written += prefix;
        }
        written += m_packer->GetPacket(p + written, length);
        if (m_packer->NextPacket() < 0)
            break;
    }
    // Trims the buffer to the bytes really written, which may be fewer than the size reserved.
    out.resize(written);
    return out;
}

} // namespace StreamSvr
} // namespace Orvane

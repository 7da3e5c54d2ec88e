/*
 * Muxes each frame into a heap buffer of transport stream packets and hands the result out in
 * units of a set number of packets. PutFrame asks the muxer for the size, grows the buffer when
 * needed and then muxes. GetPacket copies the unit at the read offset without moving it, and
 * NextPacket steps over that unit. Each PutFrame drops whatever was left unread from the frame
 * before.
 */
#include "streamsvr/format/Frame2Ts.h"

#include <cstdlib>
#include <cstring>

#include "streamsvr/format/Rtp2Frame.h"
#include "streamsvr/format/StreamLog.h"

namespace Orvane {
namespace StreamSvr {

CFrame2Ts::CFrame2Ts()
    : m_buffer(nullptr), m_bufferSize(0), m_unitPackets(defaultUnitPackets), m_frameCount(0), m_outLen(0),
      m_readOffset(0), m_audioOnly(0)
{
    std::memset(&m_info, 0, sizeof m_info);
    m_info.programCount = 1;
    // -1 means no stream carries the PCR yet; PutFrame gives it to the stream of the first frame
    // it accepts.
    m_info.programs[0].pcrStream = -1;
    m_info.programs[0].streams[0].kind = muxKindMpeg4;
    m_info.programs[0].streams[1].kind = muxKindAudioFirst;
    // A failure here leaves a null buffer of size 0, and PutFrame allocates again because any
    // positive need exceeds 0.
    alloc_ts_buffer(defaultBufferSize);
}

CFrame2Ts::~CFrame2Ts()
{
    std::free(m_buffer);
}

// The old contents are freed, not carried over, so unread output is lost.
int CFrame2Ts::alloc_ts_buffer(std::uint32_t size)
{
    if (m_buffer) {
        STREAMSVR_LOG_OBJ(CStreamLog::levelWarn, "CFrame2Ts::alloc_ts_buffer:%u \n", size);
        std::free(m_buffer);
        m_buffer = nullptr;
        m_bufferSize = 0;
    }
    m_outLen = 0;
    m_readOffset = 0;
    // malloc may return null for 0 bytes, which would look like a failure, so at least one byte is
    // requested.
    m_buffer = static_cast<std::uint8_t*>(std::malloc(size ? size : 1));
    if (!m_buffer) {
        STREAMSVR_LOG_OBJ(CStreamLog::levelError, "CFrame2Ts::alloc_ts_buffer fail!!!\n");
        return -1;
    }
    m_bufferSize = size;
    return 0;
}

int CFrame2Ts::setTsParam(int videoKind, int audioKind, std::uint32_t unitPackets)
{
    // The unit size is a divisor in GetPacketNum, so 0 must not get through.
    if (unitPackets == 0) {
        STREAMSVR_LOG_OBJ(CStreamLog::levelError, "CFrame2Ts::setTsParam unit of 0 packets refused\n");
        return -1;
    }
    // The streams are described anew on every call: adding to the previous
    // count would run past the two streams a program holds.
    MuxProgram& prog = m_info.programs[0];
    prog.streamCount = 0;
    m_audioOnly = 0;
    if (videoKind != -1) {
        ++prog.streamCount;
        prog.streams[0].kind = static_cast<std::uint32_t>(videoKind);
    }
    if (audioKind == muxKindAac) {
        ++prog.streamCount;
        // Audio on its own takes slot 0, and the flag makes PutFrame send audio frames there
        // instead of to slot 1.
        if (videoKind == -1) {
            m_audioOnly = 1;
            prog.streams[0].kind = static_cast<std::uint32_t>(audioKind);
        } else {
            prog.streams[1].kind = static_cast<std::uint32_t>(audioKind);
        }
    }
    STREAMSVR_LOG_OBJ(CStreamLog::levelDebug, "v_enc_type:%d, a_enc_type:%d\n", videoKind, audioKind);
    m_unitPackets = unitPackets;
    return 0;
}

int CFrame2Ts::PutFrame(const std::uint8_t* data, int length, int encType, std::uint64_t time, int frameType)
{
    m_outLen = 0;
    m_readOffset = 0;
    if (!data || length <= 0)
        return -1;
    // 0xFF 0xF1 opens an ADTS header for MPEG-4 without CRC; other ADTS variants are refused too.
    if (encType == rtpEncAac && (length < 2 || data[0] != 0xFF || data[1] != 0xF1)) {
        STREAMSVR_LOG_OBJ(CStreamLog::levelError, "no adts header found,when AAC, require adts header\n");
        return -1;
    }
    MuxProgram& prog = m_info.programs[0];
    MuxFrameJob job;
    std::memset(&job, 0, sizeof job);
    job.program = 0;
    job.stream = m_audioOnly ? 0 : (encType > 10 ? 1 : 0);
    job.data = data;
    job.length = static_cast<std::uint32_t>(length);
    // Milliseconds become 90 kHz ticks: 40 ms is 3600.
    job.pts = time * 90;
    if (job.stream == 0 || prog.streamCount == 2) {
        // The counter starts at 0, so the first counted frame carries the tables, then every tenth
        // one.
        if (m_frameCount % 10 == 0)
            job.writeTables = 1;
        ++m_frameCount;
    }
    bool key = frame2PacketIsKey(frameType);
    // With tables on each H.264 key frame, a receiver can start decoding there.
    if (encType == rtpEncH264 && key)
        job.writeTables = 1;
    if (prog.pcrStream == -1)
        prog.pcrStream = static_cast<std::int32_t>(job.stream);

    // Any frame that does not fit grows the buffer: a large P frame would
    // otherwise be lost.
    int need = orvane_stmp_TsMuxSize(&job, &m_info);
    if (need > 0 && static_cast<std::uint32_t>(need) > m_bufferSize) {
        STREAMSVR_LOG_OBJ(CStreamLog::levelWarn, "ts buffer:%d is not enough than frame len:%d  \n",
                          static_cast<int>(m_bufferSize), need);
        // The size goes up to the next step: a need of 600000 gives 9 x 65536 + 65536 = 655360.
        alloc_ts_buffer(static_cast<std::uint32_t>(need) / growStep * growStep + growStep);
    }
    int written = m_buffer ? orvane_stmp_TsMux(&job, m_buffer, m_bufferSize, &m_info) : -1;
    if (written <= 0) {
        STREAMSVR_LOG_OBJ(CStreamLog::levelError, "CFrame2Ts::PutFrame TsStream fail\n");
        m_outLen = 0;
        return -1;
    }
    m_outLen = written;
    m_readOffset = 0;
    return 0;
}

int CFrame2Ts::GetPacketNum()
{
    std::uint32_t unit = m_unitPackets * 188;
    // Rounds up over the whole output: 1880 bytes in units of 1316 make 2. Reading on does not
    // lower it.
    return static_cast<int>((static_cast<std::uint32_t>(m_outLen) + unit - 1) / unit);
}

std::uint32_t CFrame2Ts::GetPacketLen()
{
    std::uint32_t unit = m_unitPackets * 188;
    std::uint32_t left = GetTotalLen();
    // The last unit may be short: 1880 bytes are read as 1316 and then 564.
    return left < unit ? left : unit;
}

std::uint32_t CFrame2Ts::GetPacket(std::uint8_t* dst, std::uint32_t capacity)
{
    std::uint32_t len = GetPacketLen();
    if (!dst || len == 0 || capacity < len)
        return 0;
    std::memcpy(dst, m_buffer + m_readOffset, len);
    return len;
}

int CFrame2Ts::NextPacket()
{
    // The step is 0 at the end and the result is 0 either way, so a reader stops on GetPacketLen
    // returning 0.
    m_readOffset += GetPacketLen();
    return 0;
}

std::uint32_t CFrame2Ts::GetTotalLen()
{
    if (m_outLen <= 0 || m_readOffset >= static_cast<std::uint32_t>(m_outLen))
        return 0;
    return static_cast<std::uint32_t>(m_outLen) - m_readOffset;
}

} // namespace StreamSvr
} // namespace Orvane

/*
 * Muxes a frame into one buffer and hands the result out part by part. PutFrame makes room, runs
 * the muxer and collects the length of each part through a callback; the reading methods then walk
 * those lengths with an index and a byte offset that must move together. The next PutFrame reuses
 * the buffer, so packets have to be copied out before it.
 */
#include "streamsvr/format/Frame2Ps.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "streamsvr/format/StreamLog.h"

namespace Orvane {
namespace StreamSvr {

CFrame2Ps::CFrame2Ps()
    : m_buffer(nullptr), m_bufferSize(0), m_maxPesPayload(defaultMaxPesPayload), m_readIndex(0), m_readOffset(0)
{
    std::memset(&m_info, 0, sizeof m_info);
    // One program with video as stream 0 and audio as stream 1, the indexes PutFrame chooses
    // between.
    m_info.programCount = 1;
    m_info.programs[0].streamCount = 2;
    m_info.programs[0].streams[0].kind = muxKindMpeg4;
    m_info.programs[0].streams[1].kind = muxKindAudioFirst;
    alloc_ps_buffer(defaultBufferSize);
}

CFrame2Ps::~CFrame2Ps()
{
    std::free(m_buffer);
}

int CFrame2Ps::alloc_ps_buffer(std::uint32_t size)
{
    // An existing buffer is kept whatever size is asked for; growing is left to growBuffer.
    if (m_buffer)
        return 0;
    m_buffer = static_cast<std::uint8_t*>(std::malloc(size ? size : 1));
    if (!m_buffer) {
        STREAMSVR_LOG_OBJ(CStreamLog::levelError, "CFrame2Ps::alloc_ps_buffer fail!!!\n");
        return -1;
    }
    m_bufferSize = size;
    return 0;
}

int CFrame2Ps::growBuffer(std::uint32_t size)
{
    // Allocated before the old block is freed, so a failure leaves the old buffer usable. Nothing
    // is copied, because the frame is muxed afterwards.
    std::uint8_t* grown = static_cast<std::uint8_t*>(std::malloc(size));
    if (!grown) {
        STREAMSVR_LOG_OBJ(CStreamLog::levelError, "CFrame2Ps::alloc_ps_buffer fail!!!\n");
        return -1;
    }
    std::free(m_buffer);
    m_buffer = grown;
    m_bufferSize = size;
    return 0;
}

int CFrame2Ps::setPsParam(int videoKind, int audioKind, std::uint32_t maxPesPayload, int bitRate)
{
    MuxProgram& prog = m_info.programs[0];
    prog.streams[0].kind = static_cast<std::uint32_t>(videoKind);
    prog.streams[1].kind = static_cast<std::uint32_t>(audioKind);
    // Bits per second become units of 50 bytes per second, plus one so that low rates do not give
    // 0: 4000000 gives 10001.
    prog.muxRate = static_cast<std::uint32_t>(bitRate / 8 / 50 + 1);
    m_maxPesPayload = maxPesPayload;
    return 0;
}

// The capacity check keeps push_back from allocating, so no exception can pass through the muxer
// that calls this.
void CFrame2Ps::onPart(const std::uint8_t*, std::uint32_t length, void* user)
{
    CFrame2Ps* self = static_cast<CFrame2Ps*>(user);
    // Room for every part was reserved before muxing.
    if (self->m_packetLens.size() < self->m_packetLens.capacity())
        self->m_packetLens.push_back(length);
}

int CFrame2Ps::PutFrame(const std::uint8_t* data, int length, int encType, std::uint64_t time, int)
{
    // Cleared before the arguments are checked, so a refused frame also drops the previous
    // packets.
    m_packetLens.clear();
    m_readIndex = 0;
    m_readOffset = 0;
    if (!data || length <= 0)
        return -1;

    MuxFrameJob job;
    std::memset(&job, 0, sizeof job);
    job.program = 0;
    job.stream = encType > 10 ? 1 : 0;
    job.data = data;
    job.length = static_cast<std::uint32_t>(length);
    // Milliseconds to the 90 kHz clock: 40 becomes 3600.
    job.pts = time * 90;
    job.maxPesPayload = m_maxPesPayload > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<std::int32_t>(m_maxPesPayload);
    job.output = &CFrame2Ps::onPart;
    job.user = this;

    int need = orvane_stmp_PsMuxSize(&job, &m_info);
    // Grows to the next multiple of the step above the need: 600000 gives 655360.
    if (need > 0 && static_cast<std::uint32_t>(need) > m_bufferSize)
        growBuffer(static_cast<std::uint32_t>(need) / growStep * growStep + growStep);
    // Pack header, system header, map and one PES packet per 1000 bytes at
    // most.
    std::size_t parts = 3 + static_cast<std::size_t>(length) / 1000 + 1;
    try {
        m_packetLens.reserve(parts);
    } catch (const std::bad_alloc&) {
        STREAMSVR_LOG_OBJ(CStreamLog::levelError, "CFrame2Ps::PutFrame PsStream fail\n");
        return -1;
    }
    int written = m_buffer ? orvane_stmp_PsMux(&job, m_buffer, m_bufferSize, &m_info) : -1;
    if (written <= 0) {
        STREAMSVR_LOG_OBJ(CStreamLog::levelError, "CFrame2Ps::PutFrame PsStream fail\n");
        // Drops lengths noted before the failure, so readers find no packets instead of part of a
        // pack.
        m_packetLens.clear();
        return -1;
    }
    return 0;
}

int CFrame2Ps::GetPacketNum()
{
    return packetCount();
}

std::uint32_t CFrame2Ps::GetPacketLen()
{
    if (m_readIndex < 0 || m_readIndex >= packetCount())
        return 0;
    return m_packetLens[static_cast<std::size_t>(m_readIndex)];
}

std::uint32_t CFrame2Ps::GetPacket(std::uint8_t* dst, std::uint32_t capacity)
{
    std::uint32_t len = GetPacketLen();
    if (!dst || len == 0 || capacity < len)
        return 0;
    std::memcpy(dst, m_buffer + m_readOffset, len);
    return len;
}

int CFrame2Ps::NextPacket()
{
    if (m_readIndex < packetCount()) {
        // The offset moves first, because GetPacketLen depends on the index that is about to
        // change.
        m_readOffset += GetPacketLen();
        ++m_readIndex;
    }
    return 0;
}

std::uint32_t CFrame2Ps::GetTotalLen()
{
    std::uint32_t total = 0;
    for (std::int32_t i = m_readIndex < 0 ? 0 : m_readIndex; i < packetCount(); ++i)
        total += m_packetLens[static_cast<std::size_t>(i)];
    return total;
}

} // namespace StreamSvr
} // namespace Orvane

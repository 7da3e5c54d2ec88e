/*
 * Gathers TS packets into whole elementary frames, keeping a buffer, clock, continuity counter and
 * loss flag for each stream. PutPacket demultiplexes a packet, checks its counter, then either
 * appends the payload or reports that the buffered frame is complete, once probe has read its type
 * and size. The getters act on the stream the demuxer named last, so a caller reads a finished
 * frame before giving another packet. After a result of 2 Reset has to come first, since only an
 * emptied buffer lets the same packet in.
 */
#include "streamsvr/format/Ts2Frame.h"

#include <cstring>
#include <new>

#include "infra/Log.h"
#include "streamsvr/format/StreamLog.h"
#include "streamsvr/format/stmp/EsParsers.h"

namespace Orvane {
namespace StreamSvr {

namespace {

const std::uint8_t g_aacRateCodes[13] = {10, 2, 13, 9, 8, 7, 2, 6, 4, 2, 2, 2, 2};

} // namespace

CTs2Frame::CTs2Frame()
    : m_kind(0), m_frameType(0), m_width(0), m_height(0), m_aacRateCode(0), m_frameOnly(1)
{
    std::memset(&m_demux, 0, sizeof m_demux);
    std::memset(m_es, 0, sizeof m_es);
    for (int i = 0; i < MAX_STREAM_NUM; ++i) {
        m_frames[i] = nullptr;
        m_times[i] = 0;
        // Zero would be a real PID and a real counter value, so -1 marks both as not yet known;
        // PutPacket then accepts any first counter.
        m_pids[i] = -1;
        m_lastCc[i] = -1;
        m_loss[i] = 0;
    }
}

CTs2Frame::~CTs2Frame()
{
    for (int i = 0; i < MAX_STREAM_NUM; ++i)
        delete[] m_frames[i];
}

bool CTs2Frame::indexValid()
{
    if (m_demux.stream_no < MAX_STREAM_NUM)
        return true;
    STREAMSVR_LOG_OBJ(CStreamLog::levelError, "m_demux.stream_no:%d is lager than MAX_STREAM_NUM \n",
                      static_cast<int>(m_demux.stream_no));
    return false;
}

int CTs2Frame::PutPacket(const std::uint8_t* packet, int length, int last)
{
    int r = _ts_stream.demux(&m_demux, packet, length, m_pids, MAX_STREAM_NUM);
    if (r == -1) {
        STREAMSVR_LOG_OBJ(CStreamLog::levelWarn, "_ts_stream.demux ret:%d \n", r);
        return -1;
    }
    if (r == -2)
        return 0;
    std::uint32_t idx = m_demux.stream_no;
    if (idx >= MAX_STREAM_NUM) {
        STREAMSVR_LOG_OBJ(CStreamLog::levelWarn, "_ts_stream.demux m_demux.stream_no:%d \n",
                          static_cast<int>(idx));
        return -1;
    }
    TsEsBuffer& es = m_es[idx];
    // A buffer is made on its stream's first packet and kept until the destructor, so an unused
    // stream costs none.
    if (!m_frames[idx]) {
        m_frames[idx] = new (std::nothrow) std::uint8_t[frameBufferSize];
        if (!m_frames[idx]) {
            STREAMSVR_LOG_OBJ(CStreamLog::levelError, "new failed \n");
            return -1;
        }
    }
    es.buffer = m_frames[idx];
    es.capacity = frameBufferSize;

    std::int32_t pid = static_cast<std::int32_t>(((packet[1] & 0x1Fu) << 8) | packet[2]);
    if (pid == m_pids[idx]) {
        int cc = packet[3] & 0x0F;
        int lastCc = m_lastCc[idx];
        bool ok;
        // The counter has four bits and a repeated value is legal: after 4 both 4 and 5 pass and 6
        // marks a loss, while after 15 it wraps to 0. The repeat also matters after a result of 2,
        // as the packet given again carries the counter already stored here.
        if (lastCc == 15)
            ok = cc == 0 || cc == 15;
        else
            ok = lastCc < 0 || cc == lastCc + 1 || cc == lastCc;
        if (!ok) {
            m_loss[idx] = 1;
            Infra::logLibName(3, "Unknown", __FILE__, "Orvane::StreamSvr::CTs2Frame::PutPacket", __LINE__,
                              "Unknown",
                              "%s:%d ts stream lost packet pid:0x%x,m_last_cc[%d]:%d  now_cc:%d, this:%p \n",
                              __FILE__, __LINE__, static_cast<unsigned>(pid), static_cast<int>(idx), lastCc,
                              cc, static_cast<void*>(this));
        }
        m_lastCc[idx] = cc;
    }

    if (!m_demux.collect || m_demux.program_no != 0)
        return 0;

    if (last) {
        m_times[idx] = m_demux.clock;
        if (_ts_stream.dec(&es, packet, length) == -2)
            m_loss[idx] = 1;  // the frame is cut short: never deliver it as good
        int p = probe();
        if (p < 0) {
            STREAMSVR_LOG_OBJ(CStreamLog::levelError, "_ts_stream parse_frame_info ret:%d \n", p);
            return -1;
        }
        return 1;
    }

    std::uint32_t kind = m_demux.program.streams[idx].kind;
    bool boundary = (m_demux.videoBoundary && tsKindIsVideo(kind)) ||
                    (m_demux.audioBoundary && tsKindIsAudio(kind));
    // The packet opens a new frame and must not join the old one. With an empty buffer there is
    // nothing to deliver, so it is taken at once.
    if (boundary && es.length >= 1) {
        int p = probe();
        if (p < 0) {
            STREAMSVR_LOG_OBJ(CStreamLog::levelError, "_ts_stream.dec ret:%d \n", p);
            return -1;
        }
        return 2;
    }
    // Set only after the boundary check, so a finished frame keeps the clock of its own last
    // packet instead of that of the next frame.
    m_times[idx] = m_demux.clock;
    int d = _ts_stream.dec(&es, packet, length);
    if (d < 0) {
        if (d == -2)
            m_loss[idx] = 1;
        STREAMSVR_LOG_OBJ(CStreamLog::levelError, "_ts_stream.dec ret:%d \n", d);
        return -1;
    }
    return 0;
}

int CTs2Frame::probe()
{
    std::uint32_t idx = m_demux.stream_no;
    const std::uint8_t* buf = m_es[idx].buffer;
    int len = m_es[idx].length;
    std::uint32_t k = m_demux.program.streams[idx].kind;
    m_kind = k;
    int w = 0, h = 0;
    bool sized = false;
    switch (k) {
    case tsKindMpeg4:
        m_frameType = static_cast<std::uint32_t>(orvane_stmp_Mpeg4VopType(buf, len));
        if (m_frameType == 'I')
            sized = orvane_stmp_Mpeg4ProbeSize(buf, len, &w, &h) == 0;
        break;
    case tsKindH264:
        m_frameType = static_cast<std::uint32_t>(orvane_stmp_H264FrameType(buf, len));
        if (m_frameType == 'I') {
            int mbsOnly = 1;
            sized = orvane_stmp_H264ProbeSize(buf, len, &w, &h, &mbsOnly) >= 0;
            if (sized)
                m_frameOnly = static_cast<std::uint32_t>(mbsOnly);
        }
        break;
    case tsKindMpeg2: {
        int rate = 0, type = 'P';
        sized = orvane_stmp_Mpeg2ProbeHeader(buf, len, &w, &h, &rate, &type) == 0;
        m_frameType = static_cast<std::uint32_t>(type);
        sized = sized && type == 'I';
        break;
    }
    case tsKindAac:
        if (len >= 3) {
            // Bits 5 to 2 of the third byte, where an ADTS header keeps its sampling index: 0x50
            // gives 4. Indexes 13 to 15 lie outside the table and leave the earlier rate code
            // standing.
            int index = (buf[2] >> 2) & 0x0F;
            if (index >= 13)
                STREAMSVR_LOG_OBJ(CStreamLog::levelWarn, "unsupported samples index:%d \n", index);
            else
                m_aacRateCode = g_aacRateCodes[index];
        }
        m_frameType = 'A';
        return 0;
    case tsKindOther:
    case tsKindG711A:
    case tsKindG711U:
    case tsKindMpa:
        m_frameType = 'A';
        return 0;
    default:
        STREAMSVR_LOG_OBJ(CStreamLog::levelError, "unsupported encode type, %d.\n", static_cast<int>(k));
        return -1;
    }
    if (sized && w >= 1 && h >= 1) {
        m_width = static_cast<std::uint16_t>(w);
        m_height = static_cast<std::uint16_t>(h);
    }
    return 0;
}

int CTs2Frame::GetFrameLength()
{
    if (!indexValid())
        return -1;
    return m_es[m_demux.stream_no].length;
}

int CTs2Frame::GetFrame(std::uint8_t* dst, int capacity, std::uint8_t* lossFlag)
{
    if (!indexValid())
        return -1;
    std::uint32_t idx = m_demux.stream_no;
    int len = m_es[idx].length;
    if (!dst || capacity < len)
        return -1;
    if (len > 0)
        std::memcpy(dst, m_es[idx].buffer, static_cast<std::size_t>(len));
    if (lossFlag)
        *lossFlag = m_loss[idx];
    // Cleared even when the caller passes no lossFlag, but kept when the copy is refused above, so
    // a retry with a larger buffer still learns of the loss.
    m_loss[idx] = 0;
    return len;
}

std::uint64_t CTs2Frame::GetTime()
{
    if (!indexValid())
        return ~0ull;
    return m_times[m_demux.stream_no];
}

void CTs2Frame::Reset()
{
    if (!indexValid())
        return;
    // Only the length goes; the buffer, clock, loss flag and counter carry on into the next frame.
    m_es[m_demux.stream_no].length = 0;
}

} // namespace StreamSvr
} // namespace Orvane

/*
 * Writes the frames of a media buffer to one socket, resuming inside a packet when the socket took
 * only part of it. Send first empties the pending header bytes, then lets NextFrom choose a frame
 * and writes it with WriteFrame, and repeats this until nothing is ready, a write falls short or
 * one fails. m_packet, m_offset and m_left keep the place inside m_frame between calls, and
 * m_position counts bytes sent and skipped. SetStream must come before Send.
 */
#include "netframework/MediaStreamSender.h"

#include <climits>
#include <cstring>

#include "infra/Time.h"
#include "netframework/MediaBuffer.h"
#include "netframework/NetLog.h"
#include "netframework/RateLimitedStream.h"
#include "netframework/SockDgram.h"
#include "netframework/SockStream.h"

namespace Orvane {
namespace NetFramework {

namespace {
// At most this many packets go into one gather write (the system limit).
const int kMaxGather = 1024;
} // namespace

CMediaStreamSender::CMediaStreamSender()
    : m_position(0), m_next(nullptr), m_stream(nullptr), m_notifyId(0), m_frame(nullptr), m_nextSerial(0),
      m_packet(0), m_offset(0), m_left(0), m_frameSent(0), m_started(false), m_new(false), m_headerLen(0),
      m_wouldBlock(0), m_firstWouldBlock(0), m_timeout(10), m_channels(0xFF), m_waiting(0)
{
}

CMediaStreamSender::~CMediaStreamSender() {}

int CMediaStreamSender::handle_close(CNetHandler* /*handler*/)
{
    delete this;
    return 0;
}

void CMediaStreamSender::SetStream(CSock* stream) { m_stream = stream; }
void CMediaStreamSender::SetNotifyTarget(long id) { m_notifyId = id; }
void CMediaStreamSender::SetTimeout(int seconds) { m_timeout = seconds; }
void CMediaStreamSender::SetChannels(uint8_t mask) { m_channels = mask; }

void CMediaStreamSender::AppendHeader(const char* data, int length)
{
    if (!data || length <= 0)
        return;
    Infra::CGuard guard(m_headerMutex);
    // A piece that does not fit is dropped whole, so no cut piece is queued.
    if (m_headerLen + length > HEADER_SIZE)
        return;
    std::memcpy(m_header + m_headerLen, data, static_cast<size_t>(length));
    m_headerLen += length;
}

bool CMediaStreamSender::SetSendCallback(SendProc proc)
{
    m_callback = proc;
    return true;
}

void CMediaStreamSender::Detach()
{
    if (m_frame) {
        --m_frame->m_users;
        m_frame = nullptr;
    }
    m_packet = 0;
    m_offset = 0;
    m_left = 0;
}

void CMediaStreamSender::ReportFailure(const char* text)
{
    if (m_notifyId == 0)
        return;
    NET_LOG_OBJ(Infra::logLevelWarn, "%s", text);
    Notify(m_notifyId, MSG_SOCKET_EXCEPTION, 0);
    // Cleared so that the target is told once, until SetNotifyTarget names one again.
    m_notifyId = 0;
}

void CMediaStreamSender::WouldBlock(bool header)
{
    ++m_wouldBlock;
    uint64_t now = Infra::CTime::getCurrentMicroSecond();
    if (m_firstWouldBlock == 0)
        m_firstWouldBlock = now;
    // Time runs from the first refused write, not the last: with a timeout of 10, refusals at 5 s
    // and 15 s report at the second. Without a target nothing is timed.
    if (m_notifyId != 0 && now - m_firstWouldBlock >= uint64_t(m_timeout) * 1000000u) {
        ReportFailure(header ? "MediaStreamSender check_other_data socket exception for timeout!\n"
                             : "MediaStreamSender Send socket exception for timeout!\n");
    }
    if (m_wouldBlock % 100 == 0)
        NET_LOG_OBJ(Infra::logLevelWarn, "MediaStreamSender net warnning %d!\n", m_wouldBlock);
}

int CMediaStreamSender::FlushHeader()
{
    Infra::CGuard guard(m_headerMutex);
    if (m_headerLen == 0)
        return 0;
    int n;
    switch (m_stream->GetType()) {
    case CSock::SOCK_TYPE_STREAM: n = static_cast<CSockStream*>(m_stream)->Send(m_header, m_headerLen); break;
    case CSock::SOCK_TYPE_RATE_STREAM:
        n = static_cast<CRateLimitedStream*>(m_stream)->Send(m_header, m_headerLen);
        break;
    case CSock::SOCK_TYPE_DGRAM: n = static_cast<CSockDgram*>(m_stream)->Send(m_header, m_headerLen); break;
    default: n = -1; break;
    }
    if (n > 0) {
        // The unsent rest moves to the front: 30 of 100 bytes sent leaves 70, and Send holds back
        // frames until this reaches 0.
        std::memmove(m_header, m_header + n, static_cast<size_t>(m_headerLen - n));
        m_headerLen -= n;
        m_wouldBlock = 0;
        m_firstWouldBlock = 0;
        return m_headerLen;
    }
    if (n == 0) {
        WouldBlock(true);
        return m_headerLen;
    }
    ReportFailure("MediaStreamSender check_other_data socket exception!\n");
    return n;
}

int CMediaStreamSender::WriteFrame(CFrame* frame)
{
    NetIoBuf iov[kMaxGather];
    int count = 0;
    for (int i = m_packet; i < frame->m_packetNum && count < kMaxGather; ++i) {
        // The entry is copied, so trimming the sent part of the first packet leaves the frame's
        // own list unchanged.
        iov[count] = frame->m_iov[i];
        if (i == m_packet) {
            iov[count].iov_base = static_cast<char*>(iov[count].iov_base) + m_offset;
            iov[count].iov_len -= m_offset;
        }
        ++count;
    }
    switch (m_stream->GetType()) {
    case CSock::SOCK_TYPE_STREAM: return static_cast<CSockStream*>(m_stream)->WriteV(iov, count);
    case CSock::SOCK_TYPE_RATE_STREAM: return static_cast<CRateLimitedStream*>(m_stream)->WriteV(iov, count);
    case CSock::SOCK_TYPE_DGRAM: return static_cast<CSockDgram*>(m_stream)->WriteV(iov, count);
    default: return -1;
    }
}

// The skipping rule from `frame` on: droppable frames make the sender wait on
// their channel, and a waiting channel resumes at its next key frame.
// Skipped frames count as passed. Null when nothing is ready to send.
CFrame* CMediaStreamSender::NextFrom(CFrame* frame)
{
    for (CFrame* f = frame; f; f = f->m_next) {
        // The search stops without passing this frame, so the next call looks at it again.
        if (f->m_end != 1)
            return nullptr;
        uint8_t bit = static_cast<uint8_t>(1u << f->Channel());
        if (f->m_bytes > 0) {
            if (f->m_keep) {
                if (!(m_waiting & bit) && (m_channels & bit))
                    return f;
                // A waiting channel resumes only at a kept frame with its key bit. On channel 2
                // (bit 4), a droppable frame sets the bit, a kept frame without the key is passed,
                // and the next one with it clears the bit and is sent.
                if ((m_waiting & bit) && (f->m_keyMask & bit)) {
                    m_waiting &= static_cast<uint8_t>(~bit);
                    if (m_channels & bit)
                        return f;
                }
            } else {
                m_waiting |= bit;
            }
        }
        m_position += f->m_bytes;
        m_nextSerial = f->m_serial + 1;
    }
    return nullptr;
}

int64_t CMediaStreamSender::Send(CMediaBuffer& buffer, CFrame* given)
{
    LUMA_ASSERT(m_stream != NULL);
    for (;;) {
        if (!m_frame) {
            int header = FlushHeader();
            if (header < 0)
                return -1;
            if (header > 0)
                return static_cast<int64_t>(m_position);
            if (m_new) {
                m_new = false;
                // The given frame only ends its channel's wait; what is sent still comes from the
                // buffer's list.
                if (given)
                    m_waiting &= static_cast<uint8_t>(~(1u << given->Channel()));
            }
            CFrame* start = buffer.m_head;
            while (start && start->m_serial < m_nextSerial)
                start = start->m_next;
            CFrame* f = NextFrom(start);
            if (!f)
                return static_cast<int64_t>(m_position);
            m_frame = f;
            // Counts this sender as a user of the frame until the frame is finished or Detach is
            // called.
            ++f->m_users;
            m_packet = 0;
            m_offset = 0;
            m_left = f->m_bytes;
            m_frameSent = 0;
        }
        int n = WriteFrame(m_frame);
        if (n == 0) {
            WouldBlock(false);
            return static_cast<int64_t>(m_position);
        }
        if (n < 0) {
            ReportFailure("MediaStreamSender Send socket exception!\n");
            // Takes back what this sender added to the frame's count: 500 if 500 bytes had gone
            // out before the failure.
            m_frame->m_sent -= static_cast<int64_t>(m_frameSent);
            return -1;
        }
        m_wouldBlock = 0;
        m_position += static_cast<uint64_t>(n);
        m_frame->m_sent += n;
        m_frameSent += static_cast<uint64_t>(n);
        m_left -= static_cast<uint64_t>(n) < m_left ? static_cast<uint64_t>(n) : m_left;
        uint64_t rest = static_cast<uint64_t>(n);
        // Moves the place past the written bytes. With packets of 100 and 200 bytes and 40 of the
        // first already sent, n = 100 uses 60 to finish the first and leaves m_packet 1, m_offset
        // 40.
        while (rest > 0 && m_packet < m_frame->m_packetNum) {
            uint64_t in = m_frame->m_iov[m_packet].iov_len - m_offset;
            if (rest >= in) {
                rest -= in;
                ++m_packet;
                m_offset = 0;
            } else {
                m_offset += rest;
                rest = 0;
            }
        }
        // A partial write ends the call. A frame of more than kMaxGather packets also ends here,
        // and its rest waits for the next call.
        if (m_left > 0)
            return static_cast<int64_t>(m_position);
        CFrame* done = m_frame;
        --done->m_users;
        m_frame = nullptr;
        m_nextSerial = done->m_serial + 1;
        m_packet = 0;
        m_offset = 0;
        // Reset when the frame is finished, not at each partial write, so a frame that trickles
        // out still runs against the timeout.
        m_firstWouldBlock = 0;
        if (!m_callback.empty())
            m_callback(done->m_tag, done->m_tagWord, done->m_bytes);
    }
}

} // namespace NetFramework
} // namespace Orvane

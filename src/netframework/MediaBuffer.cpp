/*
 * Queues media packets as a linked list of frames and feeds them to several senders that progress
 * at their own pace. Put fills the tail frame; a packet with end set to 1 closes it, runs the
 * senders, and opens a new tail. Progress is measured in bytes since the stream began: a frame is
 * freed when the slowest started sender has passed it, or purged when the list grows long. The
 * mutex guards the list, the senders and the counters; helpers without a guard of their own expect
 * it to be held.
 */
#include "netframework/MediaBuffer.h"

#include <cstdlib>
#include <cstring>

#include "netframework/MediaPacket.h"
#include "netframework/MediaStreamSender.h"
#include "netframework/NetLog.h"
#include "netframework/Q5Daemon.h"

namespace Orvane {
namespace NetFramework {

namespace {
// Passing this count triggers Purge but is no hard limit, since frames marked to keep or in use by
// a sender survive it.
const int kMaxFrames = 70;
} // namespace

CFrame::CFrame(uint64_t serial)
    : m_iov(nullptr), m_packets(nullptr), m_capacity(0), m_packetNum(0), m_bytes(0), m_sent(0),
      m_levelChannel(1), m_end(0), m_keep(0), m_age(-1), m_keyMask(0), m_next(nullptr), m_tag(nullptr),
      m_tagWord(0), m_users(0), m_serial(serial)
{
    m_iov = static_cast<NetIoBuf*>(std::calloc(BUFFER_INCREMENT, sizeof(NetIoBuf)));
    m_packets = static_cast<CMediaPacket**>(std::calloc(BUFFER_INCREMENT, sizeof(CMediaPacket*)));
    // If either array is missing the capacity stays 0, and the first Append then tries to allocate
    // again through realloc.
    if (m_iov && m_packets)
        m_capacity = BUFFER_INCREMENT;
}

CFrame::~CFrame()
{
    // Gives back the references that Append and SetTag took over.
    for (int i = 0; i < m_packetNum; ++i) {
        if (m_packets[i])
            m_packets[i]->release();
    }
    if (m_tag)
        m_tag->release();
    std::free(m_iov);
    std::free(m_packets);
}

// Takes over the caller's reference without raising the count. The I/O entry points straight into
// the packet's memory, so the packet has to live as long as the frame.
void CFrame::Append(CMediaPacket* packet, int length)
{
    if (m_packetNum == m_capacity) {
        LUMA_ASSERT(m_packetNum % BUFFER_INCREMENT == 0);
        int capacity = m_capacity + BUFFER_INCREMENT;
        NetIoBuf* iov = static_cast<NetIoBuf*>(std::realloc(m_iov, sizeof(NetIoBuf) * capacity));
        if (iov)
            m_iov = iov;
        CMediaPacket** packets =
            static_cast<CMediaPacket**>(std::realloc(m_packets, sizeof(CMediaPacket*) * capacity));
        if (packets)
            m_packets = packets;
        LUMA_ASSERT(iov && packets);
        m_capacity = capacity;
        if (g_mediaBufferTrace)
            TracePrint("%p Frame had put %d bytes data, %d packets!\n", static_cast<void*>(this),
                       static_cast<int>(m_bytes), m_packetNum);
    }
    m_iov[m_packetNum].iov_base = const_cast<char*>(packet->getBuffer());
    m_iov[m_packetNum].iov_len = static_cast<size_t>(length);
    m_packets[m_packetNum++] = packet;
    m_bytes += static_cast<uint64_t>(length);
}

// The frame owns one tag at most: a new one releases the one before it. Tag data is not part of
// m_bytes.
void CFrame::SetTag(CMediaPacket* tag, long word)
{
    if (m_tag)
        m_tag->release();
    m_tag = tag;
    m_tagWord = word;
}

CMediaBuffer::CMediaBuffer()
    : m_head(nullptr), m_tail(nullptr), m_frameCount(0), m_senders(nullptr), m_sendersPresent(false),
      m_bytesPut(0), m_bytesReleased(0), m_sendPending(false), m_validFrames(0), m_nextSerial(1)
{
    // 10 is the highest level Put lets through, so the first closed frame of a channel always
    // counts as a key frame.
    for (int& level : m_levels)
        level = 10;
    m_head = m_tail = NewFrame();
    m_frameCount = 1;
}

CMediaBuffer::~CMediaBuffer()
{
    Clear();
    Infra::CGuard guard(m_mutex);
    while (m_head) {
        CFrame* next = m_head->m_next;
        DestroyFrame(m_head);
        m_head = next;
    }
    m_tail = nullptr;
}

// Serials only grow along the list, which lets Purge tell whether a sender has already passed a
// frame.
CFrame* CMediaBuffer::NewFrame() { return new CFrame(m_nextSerial++); }

void CMediaBuffer::DestroyFrame(CFrame* frame) { delete frame; }

// A sender already in the list is left untouched. A new one has no position yet; send_packet picks
// its first frame. The list runs through the sender's own m_next, so a sender can belong to one
// buffer at a time.
void CMediaBuffer::AddSender(CMediaStreamSender* sender)
{
    if (!sender)
        return;
    Infra::CGuard guard(m_mutex);
    for (CMediaStreamSender* s = m_senders; s; s = s->m_next) {
        if (s == sender)
            return;
    }
    sender->Detach();
    sender->m_started = false;
    sender->m_position = 0;
    sender->m_next = m_senders;
    m_senders = sender;
    m_sendersPresent = true;
}

void CMediaBuffer::RemoveSender(CMediaStreamSender* sender)
{
    Infra::CGuard guard(m_mutex);
    RemoveLocked(sender);
}

// Needs m_mutex held; send_packet calls it while walking the list. An unknown sender is ignored.
void CMediaBuffer::RemoveLocked(CMediaStreamSender* sender)
{
    CMediaStreamSender** link = &m_senders;
    while (*link && *link != sender)
        link = &(*link)->m_next;
    if (!*link)
        return;
    *link = sender->m_next;
    sender->m_next = nullptr;
    // Detaching comes before the reset below, which deletes closed frames without looking at
    // m_users.
    sender->Detach();
    if (!m_senders) {
        m_sendersPresent = false;
        ResetWithoutSenders();
    }
}

// Without senders only the frame being filled is worth keeping.
void CMediaBuffer::ResetWithoutSenders()
{
    while (m_head && m_head->m_end == 1) {
        CFrame* next = m_head->m_next;
        DestroyFrame(m_head);
        m_head = next;
        --m_frameCount;
    }
    if (!m_head) {
        m_tail = nullptr;
        m_frameCount = 0;
    }
    // Byte counting starts again from the open frame. No sender is left whose position could
    // disagree, and a later one takes its position from the new count.
    m_bytesPut = m_head ? m_head->m_bytes : 0;
    m_bytesReleased = 0;
}

// Attaches the packet as the tag of the frame being filled, and the frame takes over the
// reference. A null object only makes sure that a frame exists.
int CMediaBuffer::PutPacket(CMediaPacket* object, long word)
{
    Infra::CGuard guard(m_mutex);
    if (!m_head) {
        m_head = m_tail = NewFrame();
        m_frameCount = 1;
    }
    if (object)
        m_tail->SetTag(object, word);
    return 0;
}

// Runs once per closed frame while there are senders. The loop ends at the first frame without
// bytes.
void CMediaBuffer::Age()
{
    for (CFrame* f = m_head; f && f->m_bytes > 0; f = f->m_next) {
        if (!f->m_keep)
            continue;
        ++f->m_age;
        // Higher levels lose their protection sooner. The closing call itself brings the age from
        // -1 to 0; a level 10 frame is given up at age 10 (10 > 9), level 8 at 30 (8 > 7) and
        // level 1 only at 100. A frame a sender is on stays protected and is tested again next
        // time.
        if (f->Level() > 10 - f->m_age / 10 && f->m_users == 0) {
            f->m_keep = 0;
            f->m_age = -100;
        }
    }
}

// Takes over the reference to object. A null object adds nothing but runs the senders again if the
// last packet closed a frame, so unsent data gets another chance.
int CMediaBuffer::Put(CMediaPacket* object, int length, int end, uint32_t word)
{
    Infra::CGuard guard(m_mutex);
    // The low 24 bits of word hold the level, limited to 1..10, and the top 8 bits the channel:
    // 0x02000003 is channel 2, level 3.
    int level = static_cast<int>(word & 0xFFFFFF);
    level = level < 1 ? 1 : level > 10 ? 10 : level;
    if (object) {
        // Cleared for every packet, so a frame still being filled is not sent.
        m_sendPending = false;
        if (!m_head) {
            m_head = m_tail = NewFrame();
            m_frameCount = 1;
        }
        if (length < 0)
            length = 0;
        m_tail->Append(object, length);
        m_tail->m_end = end;
        if (end == 1) {
            m_tail->m_sent = 0;
            m_tail->m_keep = 1;
            m_tail->m_age = -1;
            m_tail->m_levelChannel = (word & 0xFF000000u) | static_cast<uint32_t>(level);
        }
        m_bytesPut += static_cast<uint64_t>(length);

        if (end == 1) {
            // The channel indexes m_levels and selects a bit in m_keyMask, so it must be 0 to 7.
            int channel = static_cast<int>(word >> 24);
            LUMA_ASSERT(channel <= 7 && channel >= 0);
            // Tracks the lowest level seen on the channel. With levels 3, 5, 3 the first frame
            // lowers it from 10 to 3 and is a key frame, the second is not, the third is again.
            if (level < m_levels[channel])
                m_levels[channel] = level;
            if (level == m_levels[channel])
                m_tail->m_keyMask |= static_cast<uint8_t>(1u << channel);
            // With nobody to send to, the frame just closed is dropped at once, which can leave
            // the list empty until the next packet.
            if (!m_sendersPresent) {
                ResetWithoutSenders();
            } else {
                m_sendPending = true;
                Age();
            }
        }
    }
    if (!m_sendPending)
        return 0;

    if (!m_tail) {
        m_head = m_tail = NewFrame();
        m_frameCount = 1;
    }
    send_packet();
    // The senders may have used up or dropped the whole list. Otherwise the closed tail needs a
    // successor, but not when object is null, because the tail is then still the open frame.
    if (!m_head) {
        m_head = m_tail = NewFrame();
        m_frameCount = 1;
    } else if (object) {
        CFrame* f = NewFrame();
        m_tail->m_next = f;
        m_tail = f;
        ++m_frameCount;
    }

    int valid = 0;
    for (CFrame* f = m_head; f && f->m_bytes > 0; f = f->m_next) {
        if (f->m_keep || f->m_sent > 0)
            ++valid;
    }
    m_validFrames = valid;
    if (g_mediaBufferTrace && valid >= 2)
        TracePrint("%p buffer %d valid frames,invalid frames:%d!\n", static_cast<void*>(this), valid,
                   m_frameCount - valid);

    if (m_frameCount > kMaxFrames)
        Purge();
    return 0;
}

// Drops droppable frames (never the tail, never one a sender is on). A sender
// that had not passed a dropped frame counts it as skipped, so positions and
// the released count stay in step.
void CMediaBuffer::Purge()
{
    CFrame* prev = nullptr;
    CFrame* f = m_head;
    while (f) {
        CFrame* next = f->m_next;
        if (f != m_tail && f->m_end == 1 && !f->m_keep && f->m_users == 0) {
            for (CMediaStreamSender* s = m_senders; s; s = s->m_next) {
                if (!s->m_started)
                    continue;
                // A sender between frames is placed by the serial it wants next. If it still had
                // the dropped frame ahead, the frame's bytes are added to its position, matching
                // the addition to m_bytesReleased.
                uint64_t at = s->m_frame ? s->m_frame->m_serial : s->m_nextSerial;
                if (at <= f->m_serial)
                    s->m_position += f->m_bytes;
            }
            m_bytesReleased += f->m_bytes;
            if (prev)
                prev->m_next = next;
            else
                m_head = next;
            DestroyFrame(f);
            --m_frameCount;
        } else {
            prev = f;
        }
        f = next;
    }
}

// Runs the senders on the list, then frees what all started ones have passed. Put calls it with
// m_mutex held.
void CMediaBuffer::send_packet()
{
    bool anyStarted = false;
    uint64_t smallest = UINT64_MAX;
    CMediaStreamSender* s = m_senders;
    while (s) {
        // Saved first, because RemoveLocked clears the sender's m_next.
        CMediaStreamSender* next = s->m_next;
        if (!s->m_started) {
            // A new sender starts at a key frame of its channel.
            CFrame* tail = m_tail;
            if (!tail || tail->m_end != 1 || tail->Level() > m_levels[tail->Channel()]) {
                s = next;
                continue;
            }
            s->m_started = true;
            s->m_new = true;
            // The position is where the tail begins: with 5000 bytes put and a tail of 1200 it is
            // 3800.
            s->m_position = m_bytesPut - tail->m_bytes;
            s->m_nextSerial = tail->m_serial;
        }
        int64_t result = s->Send(*this, m_tail);
        // A negative result removes the sender. If it was the last one, RemoveLocked has already
        // reset the list and the counters, so there is nothing more to release.
        if (result < 0) {
            RemoveLocked(s);
            if (!m_senders)
                return;
        } else {
            anyStarted = true;
            if (static_cast<uint64_t>(result) < smallest)
                smallest = static_cast<uint64_t>(result);
        }
        s = next;
    }
    // Nobody has started yet: new senders begin at the tail, nothing before
    // it is needed.
    if (!anyStarted)
        smallest = m_bytesPut - (m_tail ? m_tail->m_bytes : 0);

    int64_t amount = static_cast<int64_t>(smallest) - static_cast<int64_t>(m_bytesReleased);
    if (amount < 0)
        amount = 0;
    // Only whole frames go. With 1000 bytes released, a slowest position of 1900 and head frames
    // of 500 and 600 bytes, the amount is 900: the first is freed, the second doesn't fit in the
    // remaining 400, and the released count becomes 1500.
    while (m_head && m_head->m_users == 0 && m_head->m_bytes <= static_cast<uint64_t>(amount)) {
        CFrame* next = m_head->m_next;
        amount -= static_cast<int64_t>(m_head->m_bytes);
        m_bytesReleased += m_head->m_bytes;
        if (m_tail == m_head)
            m_tail = nullptr;
        DestroyFrame(m_head);
        m_head = next;
        --m_frameCount;
    }
    if (!m_head) {
        m_tail = nullptr;
        m_frameCount = 0;
        if (amount > 0) {
            NET_LOG_OBJ(Infra::logLevelWarn, "CMediaBuffer::send_packet, unexcepted result, discard_byte =%ju \n",
                        static_cast<uintmax_t>(amount));
            LUMA_ASSERT(amount == 0);
        }
    }
}

void CMediaBuffer::Clear()
{
    Infra::CGuard guard(m_mutex);
    if (m_senders) {
        NET_LOG_OBJ(Infra::logLevelWarn, "%s:%d %s m_sender_header:%p not null\n", __FILE__, __LINE__,
                    "CMediaBuffer::Clear", static_cast<void*>(m_senders));
    }
    // Senders are detached before the frames are deleted, since they may still point at one.
    while (m_senders) {
        CMediaStreamSender* s = m_senders;
        m_senders = s->m_next;
        s->m_next = nullptr;
        s->Detach();
    }
    m_sendersPresent = false;
    if (m_head)
        NET_LOG(Infra::logLevelWarn, "%s:%d %s CMediaBuffer::Clear,m_frame_header:%p\n", __FILE__, __LINE__,
                "CMediaBuffer::Clear", static_cast<void*>(m_head));
    while (m_head) {
        CFrame* next = m_head->m_next;
        DestroyFrame(m_head);
        m_head = next;
    }
    // No frame exists afterwards; Put and PutPacket create one when needed. The channel levels are
    // kept.
    m_tail = nullptr;
    m_frameCount = 0;
    m_bytesPut = 0;
    m_bytesReleased = 0;
    m_sendPending = false;
}

int CMediaBuffer::GetFrameCount() const
{
    Infra::CGuard guard(m_mutex);
    return m_frameCount;
}

// Not a lifetime total: it restarts when the last sender leaves and while packets arrive without
// senders.
uint64_t CMediaBuffer::GetBytesPut() const
{
    Infra::CGuard guard(m_mutex);
    return m_bytesPut;
}

uint64_t CMediaBuffer::GetBytesReleased() const
{
    Infra::CGuard guard(m_mutex);
    return m_bytesReleased;
}

// The number worked out by the last Put that ran the senders; it is not counted again here.
int CMediaBuffer::GetValidFrames() const
{
    Infra::CGuard guard(m_mutex);
    return m_validFrames;
}

// Gives the lowest level seen on the channel, 10 before its first closed frame, and -1 for a
// channel outside 0 to 7.
int CMediaBuffer::GetChannelLevel(int channel) const
{
    Infra::CGuard guard(m_mutex);
    return channel >= 0 && channel < 8 ? m_levels[channel] : -1;
}

bool CMediaBuffer::HasSenders() const
{
    Infra::CGuard guard(m_mutex);
    return m_sendersPresent;
}

} // namespace NetFramework
} // namespace Orvane

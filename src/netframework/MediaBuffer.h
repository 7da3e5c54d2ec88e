// One media stream kept as a list of frames and sent to several
// connections, each at its own pace. Frames are released once every sender
// has passed them; slow senders skip frames that have become droppable.
#ifndef ORVANE_NETFRAMEWORK_MEDIABUFFER_H
#define ORVANE_NETFRAMEWORK_MEDIABUFFER_H

#include <cstdint>

#include "infra/Mutex.h"
#include "netframework/Sock.h"

namespace Orvane {
namespace NetFramework {

class CMediaPacket;
class CMediaStreamSender;

// Packets of one importance level (1 most important .. 10) and channel.
class CFrame
{
public:
    enum { BUFFER_INCREMENT = 32 };

    explicit CFrame(uint64_t serial);
    virtual ~CFrame();

    CFrame(const CFrame&) = delete;
    CFrame& operator=(const CFrame&) = delete;

    void Append(CMediaPacket* packet, int length);
    void SetTag(CMediaPacket* tag, long word);
    int Level() const { return static_cast<int>(m_levelChannel & 0xFFFFFF); }
    int Channel() const { return static_cast<int>(m_levelChannel >> 24); }
    uint64_t Bytes() const { return m_bytes; }
    int PacketCount() const { return m_packetNum; }

private:
    friend class CMediaBuffer;
    friend class CMediaStreamSender;

    NetIoBuf* m_iov;
    CMediaPacket** m_packets;
    int m_capacity;
    int m_packetNum;
    uint64_t m_bytes;
    int64_t m_sent;
    uint32_t m_levelChannel;
    int m_end;
    int m_keep;
    int32_t m_age;
    uint8_t m_keyMask;
    CFrame* m_next;
    CMediaPacket* m_tag;
    long m_tagWord;
    int m_users;
    uint64_t m_serial;
};

class CMediaBuffer
{
public:
    CMediaBuffer();
    virtual ~CMediaBuffer();

    CMediaBuffer(const CMediaBuffer&) = delete;
    CMediaBuffer& operator=(const CMediaBuffer&) = delete;

    void AddSender(CMediaStreamSender* sender);
    void RemoveSender(CMediaStreamSender* sender);
    // Tags the frame being filled with an object (released when the frame
    // goes) and a word, both handed to the frame-sent callback.
    int PutPacket(CMediaPacket* object, long word);
    // Appends a packet (kept, not copied) to the frame being filled; end
    // completes the frame. word: level in the low 24 bits, channel (0..7)
    // in the top 8. A put without object repeats a pending send pass.
    int Put(CMediaPacket* object, int length, int end, uint32_t word);
    void Clear();

    // Statistics.
    int GetFrameCount() const;
    uint64_t GetBytesPut() const;
    uint64_t GetBytesReleased() const;
    int GetValidFrames() const;
    int GetChannelLevel(int channel) const;
    bool HasSenders() const;

private:
    void send_packet();
    void RemoveLocked(CMediaStreamSender* sender);
    void ResetWithoutSenders();
    void Age();
    void Purge();
    CFrame* NewFrame();
    void DestroyFrame(CFrame* frame);

    mutable Infra::CMutex m_mutex;
    CFrame* m_head;
    CFrame* m_tail;
    int m_frameCount;
    CMediaStreamSender* m_senders;
    bool m_sendersPresent;
    uint64_t m_bytesPut;
    uint64_t m_bytesReleased;
    bool m_sendPending;
    int m_levels[8];
    int m_validFrames;
    uint64_t m_nextSerial;

    friend class CMediaStreamSender;
};

} // namespace NetFramework
} // namespace Orvane

#endif

// One connection's walk over a media buffer: sends its frames with gather
// writes at its own pace, skipping droppable frames and resuming at key
// frames of the channel.
#ifndef ORVANE_NETFRAMEWORK_MEDIASTREAMSENDER_H
#define ORVANE_NETFRAMEWORK_MEDIASTREAMSENDER_H

#include <cstdint>

#include "infra/Function.h"
#include "infra/Mutex.h"
#include "netframework/NetHandler.h"

namespace Orvane {
namespace NetFramework {

class CFrame;
class CMediaBuffer;
class CMediaPacket;
class CSock;

class CMediaStreamSender : public CNetHandler
{
public:
    // Called for every frame sent whole: the frame's tag object, tag word
    // and byte count.
    typedef Infra::TFunction3<void, CMediaPacket*, long, uint64_t> SendProc;

    enum { HEADER_SIZE = 4096 };

    // Remove a sender from its buffer, then Close it: it deletes itself
    // in handle_close.
    CMediaStreamSender();
    int handle_close(CNetHandler* handler) override;

    // Kind 1 (TCP), 2 (UDP with a remote) or 4 (rate-limited); not owned.
    void SetStream(CSock* stream);
    // Told once by message 2 when the socket fails or would block longer
    // than the time-out.
    void SetNotifyTarget(long id);
    void SetTimeout(int seconds);
    // Channels (bit n for channel n) this sender sends; all by default.
    void SetChannels(uint8_t mask);

    // Bytes sent before the next frame; nothing is taken when the area would
    // then hold more than 4096 bytes.
    void AppendHeader(const char* data, int length);
    bool SetSendCallback(SendProc proc);

    uint64_t GetPosition() const { return m_position; }
    unsigned GetWouldBlockCount() const { return m_wouldBlock; }

protected:
    ~CMediaStreamSender() override;

private:
    friend class CMediaBuffer;

    // Under the buffer's mutex. The new position, or -1 after a failure.
    int64_t Send(CMediaBuffer& buffer, CFrame* given);
    // The header bytes still unsent, 0 when none, negative on failure.
    int FlushHeader();
    int WriteFrame(CFrame* frame);
    void WouldBlock(bool header);
    void ReportFailure(const char* text);
    CFrame* NextFrom(CFrame* frame);
    // Forgets the frame the sender is on (buffer reset or removal).
    void Detach();

    uint64_t m_position;
    CMediaStreamSender* m_next;
    CSock* m_stream;
    long m_notifyId;
    CFrame* m_frame;     // the frame being sent (its users count this sender)
    uint64_t m_nextSerial; // the first frame not yet passed when between frames
    int m_packet;
    uint64_t m_offset;
    uint64_t m_left;
    uint64_t m_frameSent;
    bool m_started;
    bool m_new;
    Infra::CMutex m_headerMutex;
    char m_header[HEADER_SIZE];
    int m_headerLen;
    unsigned m_wouldBlock;
    uint64_t m_firstWouldBlock;
    int m_timeout;
    uint8_t m_channels;
    uint8_t m_waiting;
    SendProc m_callback;
};

} // namespace NetFramework
} // namespace Orvane

#endif

#ifndef ORVANE_NETFRAMEWORK_STREAMSENDER_H
#define ORVANE_NETFRAMEWORK_STREAMSENDER_H

#include <map>

#include "infra/Mutex.h"
#include "netframework/NetHandler.h"
#include "netframework/Sock.h"

namespace Orvane {
namespace NetFramework {

// Sends a byte stream over a non-blocking stream socket (TCP, TLS or the
// rate-limited kind) for an owner handler without ever blocking: what the
// socket does not take at once is queued in 32 KB chunks and written later,
// gathered, when the socket is writable. A send that does not fit whole is
// refused; WaitForSpace asks for message 4 when room is free.
class CStreamSender : public CNetHandler
{
public:
    enum { CHUNK_SIZE = 32768, DEFAULT_CHUNKS = 8 };

    static CStreamSender* create();

    // Chunk count (capacity n x 32 KB); set before data is queued.
    int SetBufferNum(unsigned n);
    // The owner registers the stream (empty mask); the owner's handle_output
    // must call this sender's handle_output. Returns the registration's
    // result.
    int SetStream(CNetHandler* owner, CSock* stream);
    // Removes write interest and returns the stream (which stays stored).
    CSock* DetachStream();
    // The handler told of socket failures by message 2 (0: nobody).
    void SetOption(long id);

    // 0 when sent or queued whole; -1 when refused (nothing taken) or the
    // socket failed.
    int Send(const char* buffer, unsigned length);
    // Message 4 (attach = free bytes) to `id` once at least `bytes` are free.
    void WaitForSpace(long id, int bytes);

    int handle_output(int handle) override;
    int handle_close(CNetHandler* handler) override;
    void report_exception();

    unsigned GetBufferSize() const;
    unsigned GetQueuedBytes() const;

private:
    struct Chunk;

    CStreamSender();
    ~CStreamSender() override;

    int sendDirect(const char* buffer, int length);
    int sendGathered(const NetIoBuf* buffers, int count);
    void append(const char* buffer, unsigned length);
    void consume(unsigned length);
    void checkWaiters();
    void freeChunks();

    mutable Infra::CMutex m_lock;
    unsigned m_chunkNum;
    unsigned m_dataLen;
    Chunk* m_head;
    Chunk* m_tail;
    NetIoBuf* m_iov;
    unsigned m_iovCap;
    CSock* m_stream;
    int m_kind;
    CNetHandler* m_owner;
    long m_reportId;
    std::map<long, int> m_waiters;
};

} // namespace NetFramework
} // namespace Orvane

#endif

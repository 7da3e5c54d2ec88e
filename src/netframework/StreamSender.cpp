/*
 * Sends bytes directly while nothing is queued and otherwise appends them to a linked list of
 * chunks, so that new data cannot overtake older data. When the socket takes only part of a direct
 * send, the rest is queued and write interest is registered through the owner. handle_output then
 * gathers the queued chunks into one write, drops what was taken, tells waiters about the space
 * gained and removes write interest once the queue is empty. SetStream must come before Send. One
 * lock guards the list, the counters and the stream pointer, and handle_close ends the object's
 * life.
 */
#include "netframework/StreamSender.h"

#include <cstring>

#include "infra/Log.h"
#include "netframework/NetLog.h"
#include "netframework/NetServiceHooks.h"
#include "netframework/RateLimitedStream.h"
#include "netframework/SockStream.h"

namespace Orvane {
namespace NetFramework {

// Bytes from rd to wr are queued but unsent, and bytes from wr to end are free. Both pointers
// return to data only when the chunk is emptied, so space in front of rd is not refilled before
// that.
struct CStreamSender::Chunk
{
    char data[CHUNK_SIZE];
    char* rd;
    char* wr;
    char* end;
    Chunk* next;
    Chunk* prev;
};

// Objects must come from the heap through here: the constructor and destructor are private, and
// handle_close ends with delete this.
CStreamSender* CStreamSender::create()
{
    return new CStreamSender();
}

CStreamSender::CStreamSender()
    : m_chunkNum(DEFAULT_CHUNKS),
      m_dataLen(0),
      m_head(nullptr),
      m_tail(nullptr),
      m_iov(new NetIoBuf[DEFAULT_CHUNKS + 1]),
      m_iovCap(DEFAULT_CHUNKS + 1),
      m_stream(nullptr),
      m_kind(CSock::SOCK_TYPE_SOCK),
      m_owner(nullptr),
      m_reportId(0)
{
}

CStreamSender::~CStreamSender()
{
    freeChunks();
    delete[] m_iov;
}

// Walks on past m_tail to the end of the list, so the emptied chunks kept for reuse are freed too.
void CStreamSender::freeChunks()
{
    Chunk* c = m_head;
    while (c != nullptr)
    {
        Chunk* next = c->next;
        delete c;
        c = next;
    }
    m_head = m_tail = nullptr;
    m_dataLen = 0;
}

unsigned CStreamSender::GetBufferSize() const
{
    Infra::CGuard g(m_lock);
    return m_chunkNum * CHUNK_SIZE;
}

unsigned CStreamSender::GetQueuedBytes() const
{
    Infra::CGuard g(m_lock);
    return m_dataLen;
}

// The array needs one entry more than the chunk count, because a partly sent head shifts the data.
// With 8 chunks and 1 byte left in the head, the other 262143 queued bytes fill 8 more chunks, 9
// in all. The old entries need no copying, since handle_output refills the array on each call.
int CStreamSender::SetBufferNum(unsigned n)
{
    Infra::CGuard g(m_lock);
    if (n > m_chunkNum && n + 1 > m_iovCap)
    {
        delete[] m_iov;
        m_iov = new NetIoBuf[n + 1];
        m_iovCap = n + 1;
    }
    m_chunkNum = n;
    return 0;
}

int CStreamSender::SetStream(CNetHandler* owner, CSock* stream)
{
    if (owner == nullptr || stream == nullptr)
        return -1;
    int rc = owner->RegisterSock(*stream, 0, 0);
    Infra::CGuard g(m_lock);
    m_owner = owner;
    m_stream = stream;
    // The kind picks the static_cast in sendDirect and sendGathered, so it must change together
    // with m_stream.
    m_kind = stream->GetType();
    return rc;
}

CSock* CStreamSender::DetachStream()
{
    Infra::CGuard g(m_lock);
    if (m_stream != nullptr)
        RemoveSockMask(*m_stream, WRITE_MASK);
    return m_stream;
}

void CStreamSender::SetOption(long id)
{
    Infra::CGuard g(m_lock);
    m_reportId = id;
}

int CStreamSender::sendDirect(const char* buffer, int length)
{
    switch (m_kind)
    {
    case CSock::SOCK_TYPE_STREAM: return static_cast<CSockStream*>(m_stream)->Send(buffer, length);
    case CSock::SOCK_TYPE_SSL_STREAM: return Hooks::sslSend(m_stream, buffer, length);
    case CSock::SOCK_TYPE_RATE_STREAM:
        return static_cast<CRateLimitedStream*>(m_stream)->Send(buffer, length);
    default: return -1;
    }
}

int CStreamSender::sendGathered(const NetIoBuf* buffers, int count)
{
    switch (m_kind)
    {
    case CSock::SOCK_TYPE_STREAM:
        return static_cast<CSockStream*>(m_stream)->WriteV(buffers, count);
    case CSock::SOCK_TYPE_SSL_STREAM: return Hooks::sslWriteV(m_stream, buffers, count);
    case CSock::SOCK_TYPE_RATE_STREAM:
        return static_cast<CRateLimitedStream*>(m_stream)->WriteV(buffers, count);
    default: return -1;
    }
}

// Lock held. The chunk list runs head (oldest data) .. tail (being filled),
// followed by emptied chunks kept for reuse.
void CStreamSender::append(const char* buffer, unsigned length)
{
    while (length > 0)
    {
        if (m_tail == nullptr || m_tail->wr == m_tail->end)
        {
            // A null m_tail means that nothing is queued, and filling restarts at m_head, which
            // may be an emptied chunk. Otherwise the chunk behind the tail is reused, and a new
            // one is allocated only at the end of the list.
            Chunk* next = m_tail != nullptr ? m_tail->next : m_head;
            if (next == nullptr)
            {
                next = new Chunk;
                std::memset(next->data, 0, sizeof(next->data));
                next->rd = next->wr = next->data;
                next->end = next->data + CHUNK_SIZE;
                next->next = nullptr;
                next->prev = m_tail;
                if (m_tail != nullptr)
                    m_tail->next = next;
                else
                    m_head = next;
            }
            m_tail = next;
        }
        unsigned room = static_cast<unsigned>(m_tail->end - m_tail->wr);
        unsigned n = length < room ? length : room;
        std::memcpy(m_tail->wr, buffer, n);
        m_tail->wr += n;
        buffer += n;
        length -= n;
        m_dataLen += n;
    }
}

// Lock held: drop `length` sent bytes from the head; emptied chunks move
// behind the last chunk for reuse.
void CStreamSender::consume(unsigned length)
{
    while (length > 0 && m_head != nullptr)
    {
        Chunk* c = m_head;
        unsigned avail = static_cast<unsigned>(c->wr - c->rd);
        unsigned n = length < avail ? length : avail;
        c->rd += n;
        length -= n;
        m_dataLen -= n;
        if (c->rd != c->wr)
            break;
        c->rd = c->wr = c->data;
        if (c == m_tail)
        {
            // The last chunk with data is consumed.
            LUMA_ASSERT(m_dataLen == 0);
            break;
        }
        // Unlink from the head and append at the very end.
        m_head = c->next;
        m_head->prev = nullptr;
        Chunk* last = m_tail;
        while (last->next != nullptr)
            last = last->next;
        last->next = c;
        c->prev = last;
        c->next = nullptr;
    }
    // The chunks stay linked from m_head; the null tail makes append start there again.
    if (m_dataLen == 0)
        m_tail = nullptr;
}

int CStreamSender::Send(const char* buffer, unsigned length)
{
    if (buffer == nullptr)
        return -1;
    Infra::CGuard g(m_lock);
    const unsigned capacity = m_chunkNum * CHUNK_SIZE;
    if (length > capacity)
        return -1;
    LUMA_ASSERT(m_stream != NULL);
    // While older bytes wait, new ones must queue behind them. Write interest was registered when
    // the queue began, so it isn't requested again here.
    if (m_dataLen > 0)
    {
        // All or nothing: a partial append would leave the caller unable to tell which bytes were
        // taken. Comparing against the remaining room also avoids overflow in a sum of the two
        // lengths.
        if (capacity - m_dataLen < length)
            return -1;
        append(buffer, length);
        return 0;
    }
    int n = sendDirect(buffer, static_cast<int>(length));
    if (n < 0)
    {
        report_exception();
        return -1;
    }
    // A result of 0 also lands here and queues the whole buffer.
    if (static_cast<unsigned>(n) < length)
    {
        append(buffer + n, length - static_cast<unsigned>(n));
        if (m_owner != nullptr)
            m_owner->RegisterSock(*m_stream, WRITE_MASK, 0);
    }
    return 0;
}

// One request is kept per id, so a second call replaces the first. The check runs at once because
// the space may already be free, and no later event would report it.
void CStreamSender::WaitForSpace(long id, int bytes)
{
    Infra::CGuard g(m_lock);
    m_waiters[id] = bytes;
    checkWaiters();
}

// Lock held.
void CStreamSender::checkWaiters()
{
    const long freeBytes = static_cast<long>(m_chunkNum) * CHUNK_SIZE - static_cast<long>(m_dataLen);
    for (auto& w : m_waiters)
    {
        // With 8 chunks and 200000 bytes queued, 62144 are free: a waiter for 60000 is told, one
        // for 70000 keeps waiting. Setting -1 afterwards makes each request fire once, and a
        // request for 0 or fewer bytes never fires.
        if (w.second > 0 && w.second <= freeBytes)
        {
            Notify(w.first, MSG_SPACE_AVAILABLE, freeBytes);
            w.second = -1;
        }
    }
}

int CStreamSender::handle_output(int handle)
{
    Infra::CGuard g(m_lock);
    if (m_stream == nullptr)
        return -1;
    LUMA_ASSERT(handle == m_stream->GetHandle());
    bool failed = false;
    if (m_dataLen > 0)
    {
        unsigned index = 0;
        for (Chunk* c = m_head; c != nullptr && c->wr != c->rd; c = c->next)
        {
            if (index >= m_iovCap)
                break;
            m_iov[index].iov_base = c->rd;
            m_iov[index].iov_len = static_cast<std::size_t>(c->wr - c->rd);
            ++index;
            // Chunks behind the tail are spares without data.
            if (c == m_tail)
                break;
        }
        // The chunks the queued bytes span: the partly sent head chunk, then
        // whole chunks, then the partly filled tail.
        unsigned headLen = static_cast<unsigned>(m_head->wr - m_head->rd);
        unsigned iovec_num = 1;
        // Example: 50000 bytes queued with 10000 in the head leave 40000, which round up to 2
        // chunks, so 3 entries are expected. This holds because append fills a chunk completely
        // before it moves to the next.
        if (m_dataLen > headLen)
            iovec_num += (m_dataLen - headLen + CHUNK_SIZE - 1) / CHUNK_SIZE;
        LUMA_ASSERT(index == iovec_num);
        int n = sendGathered(m_iov, static_cast<int>(index));
        if (n < 0)
        {
            failed = true;
            report_exception();
        }
        else if (n > 0)
        {
            consume(static_cast<unsigned>(n));
            checkWaiters();
        }
    }
    // Write interest stays while bytes remain, also after a write that took nothing. It is removed
    // once the queue is empty or the write has failed.
    if (m_dataLen > 0 && !failed)
        return 0;
    RemoveSockMask(*m_stream, WRITE_MASK);
    return 0;
}

// Send and handle_output call this with the lock held.
void CStreamSender::report_exception()
{
    if (m_reportId == 0)
        return;
    NET_LOG_OBJF(2, "CStreamSender socket exception! fd: %d\n",
                 m_stream != nullptr ? m_stream->GetHandle() : -1);
    Notify(m_reportId, MSG_SOCKET_EXCEPTION, 0);
}

int CStreamSender::handle_close(CNetHandler*)
{
    {
        Infra::CGuard g(m_lock);
        freeChunks();
        m_stream = nullptr;
        m_kind = CSock::SOCK_TYPE_SOCK;
        m_owner = nullptr;
    }
    delete this;
    return 0;
}

} // namespace NetFramework
} // namespace Orvane

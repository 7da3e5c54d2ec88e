#ifndef ORVANE_NETFRAMEWORK_NETREACTOR_H
#define ORVANE_NETFRAMEWORK_NETREACTOR_H

// The reactor's process-wide state and algorithms (internal to the
// framework): event records in a 100-bucket table, the descriptor sets
// polled by one thread at a time, the ready-event queue, the message queue,
// the pseudo-id allocator and the handler map.

#include <poll.h>
#include <atomic>
#include <cstdint>
#include <map>
#include <shared_mutex>
#include <vector>

#include "infra/Mutex.h"
#include "infra/Semaphore.h"
#include "netframework/NetHandler.h"

namespace Orvane {
namespace Infra {
class CThreadLite;
}
namespace NetFramework {

// A handler's internal record.
struct CNetHandler::Internal
{
    enum : std::uint16_t { MAGIC_OPEN = 0x1219, MAGIC_CLOSED = 0x8012 };

    std::atomic<std::uint16_t> magic{MAGIC_OPEN};
    Infra::CMutex busyLock;
    std::int16_t busy = 0;
    std::int32_t id = 0;
    Infra::CMutex stateLock;
};

// Active/requested mask bits beyond the interest bits 1, 2, 4 and the
// time-out bit 8.
enum
{
    MASK_DISPATCH = 16,  // taken out of the poll (queued or being dispatched)
    MASK_CLOSE = 32,     // close request
};

// Pending events.
enum
{
    EVENT_READ = 1,
    EVENT_WRITE = 4,
    EVENT_EXCEPT = 8,
    EVENT_TIMEOUT = 0x1000,
};

// One registered handle, reactor timer, pending close or the poll token.
struct CNEvent
{
    std::int32_t id;
    Infra::CMutex lock;
    bool live;
    bool queued;  // linked into the event queue
    std::uint16_t pending;
    std::uint32_t active;
    std::uint32_t requested;
    std::int64_t start;
    std::int64_t timeout;
    CNetHandler* handler;
    std::int32_t handlerId;
    // Unique per registration: a record object is recycled and a descriptor
    // number reused, so neither the pointer nor (id, handler id) tells
    // whether a record is still the one that was dispatched.
    std::uint64_t serial;
    CNEvent* bnext;
    CNEvent* bprev;
    CNEvent* qnext;
    CNEvent* qprev;

    void reset();
};

// Released pseudo ids wait in a ring; fresh ids are multiples of 256 from
// -25600 downwards.
class CPseudoId
{
public:
    CPseudoId();
    std::int32_t Allocate();
    void Release(std::int32_t id);
    // Ring of 2048 slots; the fresh counter restarts only when asked.
    void Reset(bool restartCounter);
    void FreeRing();

private:
    Infra::CMutex m_mutex;
    std::int32_t m_fresh;
    std::vector<std::int32_t> m_ring;
    std::size_t m_head;
    std::size_t m_count;
};

// Messages {from, to, type, attach} posted between handlers.
class CMessageQueue
{
public:
    struct Message
    {
        std::int32_t from;
        std::int32_t to;
        std::int32_t type;
        long attach;
    };

    CMessageQueue();
    // The count after the push.
    std::size_t Push(const Message& msg);
    // The count before the pop (0 when empty, out then zeroed). The
    // message-event flag is cleared when it was the last message.
    std::size_t Pop(Message& out);
    void RemoveTo(std::int32_t to);
    void Clear();
    // Sets the message-event flag when it is clear; false when it was set.
    bool TrySetEventFlag();
    void ClearEventFlag();

private:
    Infra::CMutex m_mutex;
    std::vector<Message> m_ring;
    std::size_t m_head;
    std::size_t m_count;
    bool m_eventFlag;
};

class CNetReactor
{
public:
    enum { BUCKETS = 100 };

    // --- pool life (called by CNetThread under the pool mutex) ---
    // Resets the shared state and builds the table with its token and the
    // two pipes; false on failure (logged), with nothing left built.
    static bool Start();
    // Frees the table, the id ring and the handler map; the threads must be
    // joined. Handler calls are refused from here on.
    static void FreeState();
    // 0 wake read end, 1 wake write end, 2 message read end, 3 message
    // write end.
    static void ClosePipeEnd(int which);
    static bool IsRunning();
    static void ThreadLoop(Infra::CThreadLite& thread);
    // Waits, at most timeoutUs, until every handler whose close was asked
    // for has been through handle_close, while the threads still run (the
    // teardown would drop those closes and the handlers with them). The
    // number still pending.
    static long DrainCloses(std::int64_t timeoutUs);
    static void WakePoller();

    // --- handler side (all take the pool gate) ---
    static void OnHandlerCreated(CNetHandler* handler);
    static void OnHandlerDestroyed(CNetHandler* handler);
    static int Register(CNetHandler* handler, int id, int mask, std::int64_t timeout);
    static int RemoveMask(int id, int mask);
    static int Remove(CNetHandler* handler, int id);
    static long SetTimer(CNetHandler* handler, std::int64_t timeout);
    static void DestroyTimer(CNetHandler* handler, long id);
    static int Notify(CNetHandler* from, long to, int type, long attach);
    static void Close(CNetHandler* handler);
    static bool Deliver(long from, long to, int type, long attach);

    // Pseudo ids (process-wide, usable without a pool).
    static std::int32_t AllocateId();
    static void ReleaseId(std::int32_t id);

    // The trace flag of the diagnostic console.
    static std::atomic<int> s_trace;

    // The nearest wait of the poller in microseconds (tests).
    static std::int64_t NearestWait();
    // The poll token's id (tests; 0 without a pool).
    static std::int32_t TokenId();
    // The requested mask of the live record of id, -1 when none (tests).
    static int RequestedMask(int id);
    // Registered handles in the descriptor sets (tests).
    static std::size_t WatchedHandles();

    static CNetHandler::Internal* In(CNetHandler* h);
};

} // namespace NetFramework
} // namespace Orvane

#endif

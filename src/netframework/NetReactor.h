#ifndef ORVANE_NETFRAMEWORK_NETREACTOR_H
#define ORVANE_NETFRAMEWORK_NETREACTOR_H

// The reactor (internal to the framework): the calls behind CNetHandler and
// the pool's loop. Its parts: the event table and its records (NList), the
// pseudo ids (PseudoId), the message queue (MessageQueue), the epoll set
// with its queue signal and timer (PollSet), the shared state
// (ReactorState); the handler side is in NetReactor.cpp and the
// poll/dispatch loop in ReactorLoop.cpp.

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "infra/Mutex.h"
#include "netframework/NetHandler.h"
#include "netframework/PseudoId.h"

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

class CNetReactor
{
public:
    // --- pool life (called by CNetThread under the pool mutex) ---
    // Resets the shared state and builds the table with its token, the poll
    // set and the wake pipe; false on failure (logged), with nothing left
    // built.
    static bool Start();
    // Frees the table, the id ring and the handler map; the threads must be
    // joined. Handler calls are refused from here on.
    static void FreeState();
    // 0 wake read end, 1 wake write end; 2 and 3 (the message pipe of old)
    // hold nothing: a posted message queues its event directly.
    static void ClosePipeEnd(int which);
    static bool IsRunning();
    static void ThreadLoop(Infra::CThreadLite& thread);
    // Waits, at most timeoutUs, until every handler whose close was asked
    // for has been through handle_close and every message posted has been
    // delivered, while the threads still run (the teardown would drop those
    // closes, and the closes those messages lead to, and the handlers with
    // them). The number of closes and messages still pending.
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

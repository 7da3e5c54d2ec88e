#ifndef ORVANE_NETFRAMEWORK_REACTORSTATE_H
#define ORVANE_NETFRAMEWORK_REACTORSTATE_H

// The reactor's process-wide state shared by its handler side and its loop:
// the pool gate, the event table, the handler map, the message queue, the
// pseudo ids, the wake pipe and the poller's wait.

#include <atomic>
#include <cstdint>
#include <map>
#include <shared_mutex>

#include "infra/Mutex.h"
#include "netframework/MessageQueue.h"
#include "netframework/NList.h"
#include "netframework/NetReactor.h"
#include "netframework/PseudoId.h"

namespace Orvane {
namespace NetFramework {
namespace Reactor {

typedef Infra::CGuard Guard;

const std::int64_t INITIAL_WAIT = 2000000;  // us without armed time-outs
const std::int64_t ANOMALY_WAIT = 3000000;  // a wait above this is a clock jump
const std::int64_t DUE_WITHIN = 2000;       // time-outs this close count as due
const std::int64_t MIN_WAIT = 1000;

std::int64_t nowUs();

// Built on first use and never destroyed, so late handler calls during
// process exit find it intact.
struct Globals
{
    std::shared_mutex gate;  // shared: handler calls; exclusive: start and teardown
    bool alive = false;
    CNList* table = nullptr;

    Infra::CMutex mapMutex;
    std::map<std::int32_t, CNetHandler*> handlers;
    std::atomic<long> liveHandlers{0};
    // Close records queued and not yet through handle_close.
    std::atomic<long> closesPending{0};
    // Messages posted and neither delivered nor dropped yet.
    std::atomic<long> messagesPending{0};

    CMessageQueue messages;
    CPseudoId ids;

    Infra::CMutex pipeMutex;
    int wakeOutstanding = 0;
    int pipes[4] = {-1, -1, -1, -1};  // wake read, wake write; 2 and 3 unused

    Infra::CMutex timingMutex;
    std::int64_t wait = INITIAL_WAIT;
    std::int64_t lastUpdate = 0;
};

Globals& G();

// ---- wait arithmetic ----
// Timing mutex held: W -= now - L; true (and W = 1 ms) on a clock anomaly.
bool updateLocked(std::int64_t now);
// Lowers the nearest wait to t; true on a clock anomaly. *became tells
// whether the wait now equals t.
bool lowerWait(std::int64_t now, std::int64_t t, bool* became);
// Every armed time-out falls due at the next scan.
void makeAllDue(CNList* t, std::int64_t now);

// ---- wake pipe: at most one byte outstanding ----
void wakePoller();
void drainWakePipe();

// ---- a handler's busy count ----
void busyInc(CNetHandler::Internal* in);
// Wakes the poller when a closed handler became idle.
void busyDec(CNetHandler::Internal* in);
int busyOf(CNetHandler::Internal* in);
bool isIdle(CNetHandler* h);

// Queues the message event whose flag the caller claimed. It goes to the
// queue even from a network thread: a callback may run for long after its
// post (a receive loop does), and the posting thread, popping the queue
// before it waits again, mostly takes it itself anyway.
void queueMessageEvent(CNList* t);

// A line of the diagnostic trace.
void traceLine(const char* format, ...) __attribute__((format(printf, 1, 2)));

} // namespace Reactor
} // namespace NetFramework
} // namespace Orvane

#endif

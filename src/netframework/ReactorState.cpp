/*
 * Keeps the timing and wake-up state that the reactor's threads share. The poller's wait is stored
 * as remaining time, so updateLocked first takes off what has passed before lowerWait or the loop
 * judges it. One counted byte in the wake pipe brings a poller out, and busyDec sends it when a
 * closed handler's last callback ends.
 */
#include "netframework/ReactorState.h"

#include <cstdarg>
#include <cstdio>

#include "infra/Time.h"
#include "netframework/NetServiceHooks.h"
#include "netframework/WINPipe.h"

namespace Orvane {
namespace NetFramework {
namespace Reactor {

std::int64_t nowUs()
{
    return static_cast<std::int64_t>(Infra::CTime::getCurrentMicroSecond());
}

Globals& G()
{
    static Globals* g = new Globals;
    return *g;
}

bool updateLocked(std::int64_t now)
{
    Globals& g = G();
    // A clock set back makes the wait grow: from 2000000 us, a step back of 1500000 gives 3500000,
    // which is over ANOMALY_WAIT.
    g.wait -= now - g.lastUpdate;
    g.lastUpdate = now;
    if (g.wait > ANOMALY_WAIT)
    {
        g.wait = MIN_WAIT;
        return true;
    }
    return false;
}

bool lowerWait(std::int64_t now, std::int64_t t, bool* became)
{
    Globals& g = G();
    Guard guard(g.timingMutex);
    bool anomaly = updateLocked(now);
    if (!anomaly && g.wait > t)
        g.wait = t;
    if (g.wait < 0)
        g.wait = 0;
    if (became != nullptr)
        *became = g.wait == t;
    return anomaly;
}

void wakePoller()
{
    Globals& g = G();
    Guard guard(g.pipeMutex);
    // One unread byte already wakes a poller, so a second would add nothing.
    if (g.wakeOutstanding >= 1 || g.pipes[1] < 0)
        return;
    int n = CWINPipe::Write(g.pipes[1], "M", 1);
    if (n > 0)
        g.wakeOutstanding += n;
}

void drainWakePipe()
{
    Globals& g = G();
    Guard guard(g.pipeMutex);
    if (g.wakeOutstanding <= 0 || g.pipes[0] < 0)
        return;
    char buf[256];
    int n = CWINPipe::Read(g.pipes[0], buf, sizeof(buf));
    if (n > 0)
    {
        g.wakeOutstanding -= n;
        if (g.wakeOutstanding < 0)
            g.wakeOutstanding = 0;
    }
}

// Takes each bucket's mutex and then its records' locks, so the caller must hold none of them;
// rearm leaves its record first.
void makeAllDue(CNList* t, std::int64_t now)
{
    for (int i = 0; i < CNList::BUCKETS; ++i)
    {
        CNList::Bucket& b = t->BucketAt(i);
        Guard g(b.mutex);
        for (CNEvent* e = b.head; e != nullptr; e = e->bnext)
        {
            Guard rg(e->lock);
            // The new start makes the remaining time, timeout - (now - start), exactly 0, which
            // scanTimeouts takes as due.
            if (e->live && (e->active & CNetHandler::TIMEOUT_MASK))
                e->start = now - e->timeout;
        }
    }
    wakePoller();
}

void busyInc(CNetHandler::Internal* in)
{
    Guard g(in->busyLock);
    ++in->busy;
}

void busyDec(CNetHandler::Internal* in)
{
    bool wake;
    {
        // Read the magic before letting go: once the count is 0 and the lock
        // is released, handle_close may delete the handler.
        Guard g(in->busyLock);
        --in->busy;
        wake = in->busy == 0 && in->magic.load() == CNetHandler::Internal::MAGIC_CLOSED;
    }
    // A closed handler waits for this: let the poller queue its close now
    // instead of at the next wake.
    if (wake)
        wakePoller();
}

// A snapshot: the count can change as soon as the lock is released.
int busyOf(CNetHandler::Internal* in)
{
    Guard g(in->busyLock);
    return in->busy;
}

bool isIdle(CNetHandler* h)
{
    return busyOf(CNetReactor::In(h)) == 0;
}

void queueMessageEvent(CNList* t)
{
    Guard rg(t->msgRecord->lock);
    t->msgRecord->pending = EVENT_READ;
    t->PushEvent(t->msgRecord);
}

void traceLine(const char* format, ...)
{
    // A line over 4095 characters is cut, since vsnprintf keeps the text and its end mark within
    // the buffer.
    char text[4096];
    va_list ap;
    va_start(ap, format);
    int n = std::vsnprintf(text, sizeof(text), format, ap);
    va_end(ap);
    if (n > 0)
        Hooks::tracePrint(text);
}

} // namespace Reactor
} // namespace NetFramework
} // namespace Orvane

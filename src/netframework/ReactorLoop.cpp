#include "netframework/NetReactor.h"

#include <sys/epoll.h>
#include <cerrno>
#include <typeinfo>
#include <vector>

#include "infra/Log.h"
#include "infra/ThreadLite.h"
#include "netframework/NetError.h"
#include "netframework/NetLog.h"
#include "netframework/ReactorState.h"

namespace Orvane {
namespace NetFramework {

using namespace Reactor;

// ---- the loop ----

namespace {

// Ready handles taken from the poll set by one wait.
const int READY_BATCH = 32;

// One reported handle: a record that is not out for dispatch gets its
// pending events and is returned locked, for the thread that the kernel woke
// to dispatch at once. The report disarmed the handle (one-shot): a record
// that gets no event from it is armed again. The report names the record by
// its slot; its lock alone guards what is read and changed here, so no
// bucket is searched or locked.
CNEvent* readyEvent(CNList* t, const struct epoll_event& ev)
{
    const std::uint32_t got = ev.events;
    CNEvent* e = t->AtSlot(CPollSet::KeyOf(ev));
    if (e == nullptr)
        return nullptr;
    e->lock.enter();
    // A report for an earlier registration of this record or number, or for
    // a record out for dispatch (its re-arm follows the callback), is
    // dropped.
    if (!e->live || e->id < 1 || static_cast<std::uint32_t>(e->serial) != CPollSet::TagOf(ev) ||
        e->pending != 0 || (e->active & MASK_DISPATCH) != 0)
    {
        e->lock.leave();
        return nullptr;
    }
    const std::uint32_t a = e->active;
    const std::uint32_t errs = EPOLLERR | EPOLLHUP;
    std::uint16_t pending = 0;
    if ((a & CNetHandler::EXCEPT_MASK) && (got & (EPOLLPRI | EPOLLERR)))
        pending = EVENT_EXCEPT;
    else
    {
        if ((a & CNetHandler::READ_MASK) && (got & (EPOLLIN | errs)))
            pending |= EVENT_READ;
        if ((a & CNetHandler::WRITE_MASK) && (got & (EPOLLOUT | errs)))
            pending |= EVENT_WRITE;
    }
    if (pending != 0)
    {
        e->pending = pending;
        e->active &= ~static_cast<std::uint32_t>(CNetHandler::TIMEOUT_MASK);
        e->active |= MASK_DISPATCH;
        return e;
    }
    if ((got & ~errs) != 0)
    {
        // Readiness the mask has since stopped asking for: watch what it
        // asks for now. An error or hang-up that no interest takes stays
        // disarmed, or it would be reported without end.
        t->Arm(e);
    }
    e->lock.leave();
    return nullptr;
}

// Due time-outs go to the event queue (examined only when the wait ran down
// to 2 ms and was reset, or the clock jumped).
void scanTimeouts(CNList* t)
{
    Globals& g = G();
    const std::int64_t now = nowUs();
    bool reset = false;
    bool anomaly;
    {
        Guard tg(g.timingMutex);
        anomaly = updateLocked(now);
        if (!anomaly && g.wait <= DUE_WITHIN)
        {
            g.wait = INITIAL_WAIT;
            reset = true;
        }
        if (g.wait < 0)
            g.wait = 0;
    }
    if (anomaly)
        makeAllDue(t, now);
    if (reset)
    {
        std::int64_t nearest = INITIAL_WAIT;
        for (int i = 0; i < CNList::BUCKETS; ++i)
        {
            CNList::Bucket& b = t->BucketAt(i);
            Guard bg(b.mutex);
            CNEvent* e = b.head;
            while (e != nullptr)
            {
                CNEvent* next = e->bnext;
                e->lock.enter();
                if (e->live && (e->active & CNetHandler::TIMEOUT_MASK))
                {
                    std::int64_t remaining = e->timeout - (now - e->start);
                    if (remaining <= DUE_WITHIN)
                    {
                        if (e->pending == 0)
                        {
                            e->pending = EVENT_TIMEOUT;
                            if (e->id > 0)
                            {
                                e->active |= MASK_DISPATCH;
                                if (e->inSets)
                                    t->sets.Disarm(e->id, e->slot,
                                                   static_cast<std::uint32_t>(e->serial));
                            }
                            t->PushEvent(e);
                        }
                        e->active &= ~static_cast<std::uint32_t>(CNetHandler::TIMEOUT_MASK);
                        e->requested = e->active & ~static_cast<std::uint32_t>(MASK_DISPATCH);
                    }
                    else if (remaining < nearest)
                    {
                        nearest = remaining;
                    }
                }
                if (!t->RecycleIfDead(b, e))
                    e->lock.leave();
                e = next;
            }
        }
        Guard tg(g.timingMutex);
        if (g.wait > nearest)
            g.wait = nearest;
    }

}

// The poll token's duty, on the thread that the wake pipe or the timer
// woke: drain the wake pipe, queue the closes of idle handlers and the due
// time-outs, and set the timer to wake a thread 1 ms before the nearest
// time-out (when that is over 2 ms away).
void pollDuty(CNList* t)
{
    Globals& g = G();
    Guard pg(t->pollMutex);
    // Drain first, then read the wait: a wake that lands after the drain
    // stays in the pipe and brings a thread back at once, so a shorter
    // time-out or a close armed meanwhile is never slept over.
    drainWakePipe();
    t->QueueIdleCloses(&isIdle);
    scanTimeouts(t);

    std::int64_t wait;
    const std::int64_t now = nowUs();
    bool anomaly;
    {
        Guard tg(g.timingMutex);
        anomaly = updateLocked(now);
        if (!anomaly && g.wait < MIN_WAIT)
            g.wait = MIN_WAIT;
        wait = anomaly ? MIN_WAIT : g.wait;
    }
    if (anomaly)
        makeAllDue(t, now);
    t->sets.SetTimer(wait > 2 * MIN_WAIT ? wait - MIN_WAIT : wait);
}

// A timer whose callback asked for its end is destroyed, if it is still the
// registration that was dispatched.
void destroyTimer(CNList* t, std::int32_t id, std::uint64_t serial)
{
    CNList::Bucket& b = t->BucketFor(id);
    Guard bg(b.mutex);
    CNEvent* e = t->FindLocked(b, id);
    if (e == nullptr)
        return;
    if (e->serial != serial)
    {
        e->lock.leave();
        return;
    }
    t->Kill(e);
    G().ids.Release(id);
    if (!t->RecycleIfDead(b, e))
        e->lock.leave();
}

// After a callback: apply its result to the record that was dispatched, if
// it is still registered. The callback may have removed it, closed the
// handle and registered a new socket that got the same number (a retry):
// that registration is not out for dispatch, and re-arming it would put it
// back into the poll while its own event is queued or running. The record
// object outlives any registration, and its serial tells whether it is
// still the one dispatched, so it is taken by its own lock alone.
void rearm(CNList* t, CNEvent* e, std::int32_t id, std::uint64_t serial, std::int64_t r)
{
    if (id < 0 && r < 0)
    {
        destroyTimer(t, id, serial);
        return;
    }
    bool wake = false;
    bool anomaly = false;
    std::int64_t start = 0;
    {
        e->lock.enter();
        if (!e->live || e->serial != serial)
        {
            e->lock.leave();
            return;
        }
        const std::uint32_t T = CNetHandler::TIMEOUT_MASK;
        if (id < 0)
        {
            if (r > 0)
                e->timeout = r;
            if (e->timeout > 0)
                e->requested |= T;
        }
        else if (id != 0)
        {
            if (r < 0)
            {
                e->requested &= ~T;
                e->timeout = 0;
            }
            else if (e->requested != 0)
            {
                if (r > 0)
                    e->timeout = r;
                if (e->timeout > 0)
                    e->requested |= T;
            }
            if ((e->requested & (CNetHandler::READ_MASK | CNetHandler::WRITE_MASK)) == 0)
            {
                e->requested &= ~T;
                e->timeout = 0;
            }
        }
        e->active = e->requested;
        e->start = start = nowUs();
        // Armed again at once: the poller needs no wake for it.
        t->Arm(e);
        if (e->timeout > 0 && (e->active & T))
        {
            bool became = false;
            anomaly = lowerWait(start, e->timeout, &became);
            wake = wake || became;
        }
        e->lock.leave();
    }
    if (anomaly)
        makeAllDue(t, start);
    if (wake)
        wakePoller();
}

void dispatch(CNList* t, CNEvent* e)
{
    Globals& g = G();
    if (e == t->msgRecord)
    {
        CMessageQueue::Message m;
        std::size_t before = g.messages.Pop(m);
        if (before >= 2)
            t->PushEvent(e);  // the next message may go out on another thread
        e->lock.leave();
        if (before > 0)
        {
            CNList::CallbackBegin();
            CNetReactor::Deliver(m.from, m.to, m.type, m.attach);
            CNList::CallbackEnd();
            g.messagesPending.fetch_sub(1);
        }
        return;
    }

    if (e->active & MASK_CLOSE)
    {
        CNetHandler* h = e->handler;
        std::int32_t hid = e->handlerId;
        std::int32_t cid = e->id;
        e->pending = 0;
        e->live = false;
        e->lock.leave();
        t->FreeRecord(e);
        g.ids.Release(cid);
        CNList::CallbackBegin();
        h->handle_close(h);
        CNList::CallbackEnd();
        g.ids.Release(hid);
        g.closesPending.fetch_sub(1);
        return;
    }

    CNetHandler* h = e->handler;
    const std::int32_t id = e->id;
    const std::uint64_t serial = e->serial;
    const std::uint16_t pending = e->pending;
    const std::uint32_t active = e->active;
    const std::int64_t timeout = e->timeout;
    if (h == nullptr)
    {
        e->pending = 0;
        e->lock.leave();
        return;
    }
    CNetHandler::Internal* in = CNetReactor::In(h);
    busyInc(in);
    e->pending = 0;
    e->lock.leave();

    const bool trace = CNetReactor::s_trace.load(std::memory_order_relaxed) != 0;
    const std::int64_t began = trace ? nowUs() : 0;
    std::int64_t r = -1;
    unsigned traceMask;
    CNList::CallbackBegin();
    if (pending & EVENT_TIMEOUT)
    {
        if ((active & 7) == 0)
            r = h->handle_timeout(id);
        else if (active & CNetHandler::READ_MASK)
            r = h->handle_input_timeout(id);
        else if (active & CNetHandler::WRITE_MASK)
            r = h->handle_output_timeout(id);
        else
            r = h->handle_exception_timeout(id);
        traceMask = active;
        if (trace)
            traceLine("object:%s handle any timeout,fd:%d,mask:%x,timeout:%lld\n", typeid(*h).name(),
                      id, active, static_cast<long long>(timeout));
    }
    else if (pending & EVENT_EXCEPT)
    {
        r = h->handle_exception(id);
        traceMask = 3;
    }
    else
    {
        if (pending & EVENT_READ)
            r = h->handle_input(id);
        if (pending & EVENT_WRITE)
            r = h->handle_output(id);
        traceMask = ((pending & EVENT_READ) ? 1u : 0u) | ((pending & EVENT_WRITE) ? 2u : 0u);
    }
    CNList::CallbackEnd();
    if (trace)
        traceLine("the loop using:%lld microsecond,obj:%s,fd:%d,mask:%x\n",
                  static_cast<long long>(nowUs() - began), typeid(*h).name(), id, traceMask);
    busyDec(in);
    rearm(t, e, id, serial, r);
}

} // namespace

long CNetReactor::DrainCloses(std::int64_t timeoutUs)
{
    Globals& g = G();
    const std::int64_t end = nowUs() + timeoutUs;
    long left;
    // A close held back by a running callback is queued by that callback's
    // end; one that a handle_close or a message callback requests counts
    // before its own ends. Many a close is asked for by a message.
    while ((left = g.closesPending.load() + g.messagesPending.load()) > 0 && nowUs() < end)
        Infra::CThread::sleep(1);
    return left;
}

void CNetReactor::ThreadLoop(Infra::CThreadLite& thread)
{
    Globals& g = G();
    CNList* t = g.table;
    std::vector<struct epoll_event> ready(READY_BATCH);
    CNList::LoopBegin();
    while (thread.looping())
    {
        CNEvent* e = t->TryPopEvent();
        if (e != nullptr)
        {
            dispatch(t, e);
            continue;
        }
        if (!t->EnterPoll())
            continue;
        const int n = t->sets.Wait(ready, -1);
        t->LeavePoll();
        if (n < 0)
        {
            if (errno != EINTR)
            {
                int err = errno;
                char text[128];
                LUMA_LOG(2, "poll failed!%d,%s\n", mapSocketErrno(err),
                         errnoText(err, text, sizeof(text)));
            }
            continue;
        }
        if (!thread.looping())
            continue;
        // The first ready handle is this thread's; the others are queued for
        // whichever thread is free first (this one included), since its
        // callback may block for long. Its record is locked last: no other
        // table lock may be taken while it is held.
        int first = -1;
        bool duty = false;
        for (int i = 0; i < n; ++i)
        {
            const std::uint32_t key = CPollSet::KeyOf(ready[i]);
            if (CPollSet::IsSignal(key))
            {
                t->ConsumeSignal();
            }
            else if (CPollSet::IsTimer(key))
            {
                t->sets.ConsumeTimer();
                duty = true;
            }
            else if (t->wakeRecord != nullptr && t->AtSlot(key) == t->wakeRecord)
            {
                duty = true;
            }
            else if (first < 0)
            {
                first = i;
            }
            else if ((e = readyEvent(t, ready[i])) != nullptr)
            {
                t->PushEvent(e);
                e->lock.leave();
            }
        }
        if (duty)
            pollDuty(t);
        if (first >= 0 && (e = readyEvent(t, ready[first])) != nullptr)
            dispatch(t, e);
    }
    // Pass the stop on: a fresh wake byte brings the next poller out, and a
    // follower is woken.
    CNList::LoopEnd();
    drainWakePipe();
    wakePoller();
    t->WakeFollower();
}

} // namespace NetFramework
} // namespace Orvane

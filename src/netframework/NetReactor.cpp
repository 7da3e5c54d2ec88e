/*
 * Keeps the reactor's table of records, in which sockets are filed under their descriptor and
 * timers under a negative pseudo id, and changes it on behalf of handlers. Most entry points hold
 * the gate shared and give up when no pool is alive; Start and FreeState hold it exclusively, so
 * the table cannot vanish under a running call. Inside the gate the order is bucket mutex, then
 * record lock. Messages travel from Notify through the queue to Deliver, and Close ends a handler
 * by killing its records and queueing a close record for the network threads.
 */
#include "netframework/NetReactor.h"

#include <unistd.h>
#include <mutex>
#include <typeinfo>

#include "infra/Log.h"
#include "netframework/NetLog.h"
#include "netframework/ReactorState.h"
#include "netframework/WINPipe.h"

namespace Orvane {
namespace NetFramework {

using namespace Reactor;

std::atomic<int> CNetReactor::s_trace{0};

// ---- registration (gate held shared, pool alive) ----

namespace {

int registerLocked(CNList* t, CNetHandler* handler, std::int32_t handlerId, std::int32_t id,
                   std::uint32_t mask, std::int64_t timeout)
{
    if (id >= 0 && id <= 2)
        LUMA_LOG(3, "RegisterSock sock id specially with standard stream value: %d\n", id);

    const std::int64_t now = nowUs();
    CNList::Bucket& b = t->BucketFor(id);
    {
        Guard bg(b.mutex);
        CNEvent* e = t->FindLocked(b, id);
        // A negative id is a timer's and must be new to the table, so a record already filed under
        // it is an error. Sockets may be registered again and go on below.
        if (e != nullptr && id < 0)
        {
            e->lock.leave();
            LUMA_LOG(2, "RegisterSock sock id error, id: %d\n", id);
            return -1;
        }
        if (e != nullptr && e->handlerId != handlerId)
        {
            // The descriptor was closed and reused by another handler: the
            // old registration must not receive the new socket's events.
            t->Kill(e);
            // When the record was recycled it must not be touched again, not even to leave its
            // lock; every caller of RecycleIfDead here follows this rule.
            if (!t->RecycleIfDead(b, e))
                e->lock.leave();
            e = nullptr;
        }
        if (e != nullptr)
        {
            // The interest bits add up, but the time-out is replaced. With READ and a time-out
            // requested (1 + 8 = 9), registering WRITE with time-out 0 gives 1, then 3, and the
            // time-out is gone; with a positive time-out it gives 11 and the period starts again
            // from now.
            e->requested &= ~static_cast<std::uint32_t>(CNetHandler::TIMEOUT_MASK);
            e->requested |= mask;
            if (timeout > 0)
            {
                e->requested |= CNetHandler::TIMEOUT_MASK;
                e->start = now;
                e->timeout = timeout;
            }
            t->ApplyRequested(e);
            e->lock.leave();
        }
        else
        {
            e = t->NewRecord();
            // The record is filled under its own lock and with the bucket mutex held, so nobody
            // who looks it up by id can see it half set.
            Guard rg(e->lock);
            e->id = id;
            e->live = true;
            e->pending = 0;
            e->active = e->requested =
                mask | (timeout > 0 ? static_cast<std::uint32_t>(CNetHandler::TIMEOUT_MASK) : 0u);
            e->start = now;
            e->timeout = timeout;
            e->handler = handler;
            e->handlerId = handlerId;
            CNList::Append(b, e);
            t->Arm(e);
        }
    }
    // The poll set needs no wake for the registration; the timer does when
    // this time-out is now the nearest.
    bool nearest = false;
    // Runs after the bucket mutex was released. A time-out of 0 or less skips lowerWait and leaves
    // nearest false, so neither branch is taken.
    if (timeout > 0 && lowerWait(now, timeout, &nearest))
        makeAllDue(t, now);
    else if (nearest)
        wakePoller();
    return 0;
}

} // namespace

// ---- CNetReactor ----

CNetHandler::Internal* CNetReactor::In(CNetHandler* h)
{
    return h->m_internal;
}

std::int32_t CNetReactor::AllocateId()
{
    return G().ids.Allocate();
}

void CNetReactor::ReleaseId(std::int32_t id)
{
    G().ids.Release(id);
}

bool CNetReactor::IsRunning()
{
    Globals& g = G();
    std::shared_lock<std::shared_mutex> lock(g.gate);
    return g.alive;
}

std::int64_t CNetReactor::NearestWait()
{
    Globals& g = G();
    Guard guard(g.timingMutex);
    return g.wait;
}

std::int32_t CNetReactor::TokenId()
{
    Globals& g = G();
    std::shared_lock<std::shared_mutex> lock(g.gate);
    // Tests the table rather than the alive flag; 0 stands for no token, as pseudo ids are
    // negative.
    return g.table != nullptr && g.table->token != nullptr ? g.table->token->id : 0;
}

int CNetReactor::RequestedMask(int id)
{
    Globals& g = G();
    std::shared_lock<std::shared_mutex> lock(g.gate);
    if (!g.alive)
        return -1;
    CNList* t = g.table;
    CNList::Bucket& b = t->BucketFor(id);
    Guard bg(b.mutex);
    // FindLocked hands the record back with its lock held, so each path that gets one has to leave
    // the lock or recycle the record. Here -1 means no record, while 0 is a record that requests
    // nothing.
    CNEvent* e = t->FindLocked(b, id);
    if (e == nullptr)
        return -1;
    int mask = static_cast<int>(e->requested);
    e->lock.leave();
    return mask;
}

std::size_t CNetReactor::WatchedHandles()
{
    Globals& g = G();
    std::shared_lock<std::shared_mutex> lock(g.gate);
    return g.alive ? g.table->WatchedHandles() : 0;
}

void CNetReactor::WakePoller()
{
    wakePoller();
}

// Builds the pool's state under the exclusive gate and sets alive last, so handler calls waiting
// at the gate find either a finished pool or none. When the poll sets or the wake pipe cannot be
// opened, the table is deleted again and false is returned.
bool CNetReactor::Start()
{
    Globals& g = G();
    std::unique_lock<std::shared_mutex> lock(g.gate);

    // Handlers of an earlier pool may still live (logins survive a
    // clean-up): their ids must stay unique, so the fresh counter only
    // restarts when none is left.
    g.ids.Reset(g.liveHandlers.load() == 0);
    g.closesPending.store(0);  // an earlier teardown gave up on them
    g.messagesPending.store(0);
    if (g.table == nullptr)
        g.table = new CNList;
    CNList* t = g.table;
    if (!t->sets.Open())
    {
        delete g.table;
        g.table = nullptr;
        return false;
    }
    // The poll token: the poller's duty goes to whichever thread the wake
    // pipe or the timer wakes; its record keeps the first pseudo id.
    t->token = t->NewRecord();
    t->token->id = g.ids.Allocate();
    t->token->live = true;

    s_trace.store(0);
    {
        Guard pg(g.pipeMutex);
        g.wakeOutstanding = 0;
    }
    {
        Guard tg(g.timingMutex);
        g.wait = INITIAL_WAIT;
        g.lastUpdate = nowUs();
    }
    g.messages.Clear();

    // Messages need no pipe: a post queues the message event itself.
    int pair[2];
    if (!CWINPipe::CreatePipe(pair, false))
    {
        LUMA_LOG(2, "CreatePipe failed!\n");
        delete g.table;
        g.table = nullptr;
        return false;
    }
    {
        Guard pg(g.pipeMutex);
        g.pipes[0] = pair[0];
        g.pipes[1] = pair[1];
    }
    // Owner id 0 belongs to no handler, since handler ids are negative, so neither Remove nor
    // Close of a handler can take this record away. The time-out of 0 also keeps registerLocked
    // from waking the poller.
    registerLocked(t, nullptr, 0, pair[0], CNetHandler::READ_MASK, 0);
    {
        CNList::Bucket& b = t->BucketFor(pair[0]);
        Guard bg(b.mutex);
        // Looked up once to keep the pointer; only the lock taken by the lookup is given back.
        t->wakeRecord = t->FindLocked(b, pair[0]);
        if (t->wakeRecord != nullptr)
            t->wakeRecord->lock.leave();
    }
    t->msgRecord = t->NewRecord();
    t->msgRecord->live = true;
    // The first duty runs at once and sets the timer from the wait.
    t->sets.SetTimer(1);
    g.alive = true;
    return true;
}

// Taking the gate exclusively waits for the calls that still hold it shared. Handlers are only
// dropped from the map, not deleted, and liveHandlers still counts them, which is how the next
// Start knows whether ids may restart.
void CNetReactor::FreeState()
{
    Globals& g = G();
    std::unique_lock<std::shared_mutex> lock(g.gate);
    g.alive = false;
    delete g.table;
    g.table = nullptr;
    g.ids.FreeRing();
    g.messages.Clear();
    Guard mg(g.mapMutex);
    g.handlers.clear();
}

void CNetReactor::ClosePipeEnd(int which)
{
    if (which < 0 || which > 3)
        return;
    Globals& g = G();
    Guard pg(g.pipeMutex);
    if (g.pipes[which] >= 0)
        ::close(g.pipes[which]);
    // Forgetting the descriptor keeps a second call from closing a number the system has since
    // given to something else.
    g.pipes[which] = -1;
    // Ends 0 and 1 are the wake pipe set up in Start, so the record of outstanding wakes goes with
    // either of them.
    if (which <= 1)
        g.wakeOutstanding = 0;
}

// ---- handler side ----

void CNetReactor::OnHandlerCreated(CNetHandler* handler)
{
    Globals& g = G();
    CNetHandler::Internal* in = In(handler);
    in->id = g.ids.Allocate();
    g.liveHandlers.fetch_add(1);
    std::shared_lock<std::shared_mutex> lock(g.gate);
    // Without a pool the handler gets its id only: the map is emptied at
    // teardown, and a handler closed while no pool exists never leaves it.
    if (!g.alive)
        return;
    Guard mg(g.mapMutex);
    g.handlers[in->id] = handler;
}

void CNetReactor::OnHandlerDestroyed(CNetHandler* /*handler*/)
{
    G().liveHandlers.fetch_sub(1);
}

int CNetReactor::Register(CNetHandler* handler, int id, int mask, std::int64_t timeout)
{
    Globals& g = G();
    std::shared_lock<std::shared_mutex> lock(g.gate);
    if (!g.alive)
        return -1;
    return registerLocked(g.table, handler, In(handler)->id, id,
                          static_cast<std::uint32_t>(mask), timeout);
}

int CNetReactor::RemoveMask(int id, int mask)
{
    Globals& g = G();
    std::shared_lock<std::shared_mutex> lock(g.gate);
    if (!g.alive)
        return -1;
    CNList* t = g.table;
    {
        CNList::Bucket& b = t->BucketFor(id);
        Guard bg(b.mutex);
        CNEvent* e = t->FindLocked(b, id);
        if (e != nullptr)
        {
            e->requested &= ~static_cast<std::uint32_t>(mask);
            // A time-out needs READ or WRITE to guard. From 11 (READ, WRITE, time-out), removing
            // WRITE leaves 9 and the time-out stays; removing READ as well leaves 8, which is
            // cleared to 0. EXCEPT alone does not keep it. The record itself stays in the table.
            if ((e->requested & (CNetHandler::READ_MASK | CNetHandler::WRITE_MASK)) == 0)
            {
                e->requested &= ~static_cast<std::uint32_t>(CNetHandler::TIMEOUT_MASK);
                e->timeout = 0;
            }
            t->ApplyRequested(e);
            e->lock.leave();
        }
    }
    return 0;
}

namespace {

// Removes the live record of id when it belongs to handlerId; 0 or -1.
int removeRecord(CNList* t, std::int32_t handlerId, std::int32_t id)
{
    int rc = -1;
    CNList::Bucket& b = t->BucketFor(id);
    Guard bg(b.mutex);
    CNEvent* e = t->FindLocked(b, id);
    if (e != nullptr)
    {
        // The descriptor may have been closed and registered anew by another handler, whose record
        // has to survive this call.
        if (e->handlerId == handlerId)
        {
            t->Kill(e);
            rc = 0;
            if (t->RecycleIfDead(b, e))
                return rc;
        }
        e->lock.leave();
    }
    return rc;
}

} // namespace

int CNetReactor::Remove(CNetHandler* handler, int id)
{
    Globals& g = G();
    std::shared_lock<std::shared_mutex> lock(g.gate);
    if (!g.alive)
        return -1;
    int rc = removeRecord(g.table, In(handler)->id, id);
    return rc;
}

long CNetReactor::SetTimer(CNetHandler* handler, std::int64_t timeout)
{
    Globals& g = G();
    std::shared_lock<std::shared_mutex> lock(g.gate);
    if (!g.alive)
        return -1;
    // The id comes from the same allocator as handler ids. Being negative, it shares the table
    // with descriptors without ever matching one.
    std::int32_t id = g.ids.Allocate();
    if (registerLocked(g.table, handler, In(handler)->id, id, CNetHandler::TIMEOUT_MASK,
                       timeout) < 0)
    {
        g.ids.Release(id);
        return -1;
    }
    return id;
}

void CNetReactor::DestroyTimer(CNetHandler* handler, long id)
{
    if (id >= 0)
    {
        LUMA_LOG(2, "Invalid timer id:%ld\n", id);
        return;
    }
    Globals& g = G();
    std::shared_lock<std::shared_mutex> lock(g.gate);
    if (!g.alive)
        return;
    int rc = removeRecord(g.table, In(handler)->id, static_cast<std::int32_t>(id));
    // Released only when a record was really removed. Destroying a timer twice, or naming another
    // handler's timer, must not hand back an id that may be in use.
    if (rc == 0)
        g.ids.Release(static_cast<std::int32_t>(id));
}

int CNetReactor::Notify(CNetHandler* from, long to, int type, long attach)
{
    Globals& g = G();
    std::shared_lock<std::shared_mutex> lock(g.gate);
    if (!g.alive)
        return -1;
    CMessageQueue::Message m;
    m.from = In(from)->id;
    m.to = static_cast<std::int32_t>(to);
    m.type = type;
    m.attach = attach;
    bool claimed = false;
    g.messagesPending.fetch_add(1);  // before a thread can take it
    std::size_t count = g.messages.PushClaim(m, &claimed);
    // Only the post that obtained the claim queues the message event; the others rely on the one
    // already queued. The target is not checked here, so an unknown id shows up only when Deliver
    // finds no handler.
    if (claimed)
        queueMessageEvent(g.table);
    // A count of 3 is returned as 3, while 0 and 1 both give 1, so success cannot be mistaken for
    // the -1 above.
    return count > 1 ? static_cast<int>(count) : 1;
}

bool CNetReactor::Deliver(long from, long to, int type, long attach)
{
    Globals& g = G();
    CNetHandler* h = nullptr;
    {
        Guard mg(g.mapMutex);
        auto it = g.handlers.find(static_cast<std::int32_t>(to));
        if (it != g.handlers.end())
        {
            h = it->second;
            // Marked busy while the map mutex is still held. Close erases the handler under the
            // same mutex, so it is either not found here or already busy before its close record
            // is queued.
            busyInc(In(h));
        }
    }
    if (h == nullptr)
        return false;
    // Called without the map mutex, so the callback may itself create or close handlers. Its
    // result is ignored; true only says that a handler was found.
    h->handle_message(from, type, attach);
    if (s_trace.load(std::memory_order_relaxed))
        traceLine("%s handle message,msg:%d,attach:%ld\n", typeid(*h).name(), type, attach);
    // Has to be the last use of h: once the mark is gone, handle_close may run and delete the
    // handler.
    busyDec(In(h));
    return true;
}

void CNetReactor::Close(CNetHandler* handler)
{
    Globals& g = G();
    std::shared_lock<std::shared_mutex> lock(g.gate);
    // After the teardown the handler is only marked closed.
    if (!g.alive)
        return;
    CNList* t = g.table;
    const std::int32_t hid = In(handler)->id;

    for (int i = 0; i < CNList::BUCKETS; ++i)
    {
        CNList::Bucket& b = t->BucketAt(i);
        Guard bg(b.mutex);
        CNEvent* e = b.head;
        while (e != nullptr)
        {
            // Read before the record can be recycled, after which its link is no longer valid.
            CNEvent* next = e->bnext;
            e->lock.enter();
            if (e->live && e->handlerId == hid)
            {
                t->Kill(e);
                // Only timers give an id back, because descriptors do not come from the allocator.
                if (e->id < 0)
                    g.ids.Release(e->id);
            }
            if (!t->RecycleIfDead(b, e))
                e->lock.leave();
            e = next;
        }
    }
    // Notify counted each of these messages as pending, and they will never be delivered, so the
    // count is corrected here.
    g.messagesPending.fetch_sub(static_cast<long>(g.messages.RemoveTo(hid)));
    {
        Guard mg(g.mapMutex);
        // Leaves the map before the close record is queued, so Deliver cannot find a handler whose
        // handle_close may already be running.
        g.handlers.erase(hid);
    }
    CNEvent* c = t->NewRecord();
    {
        Guard cg(c->lock);
        c->id = g.ids.Allocate();
        c->live = true;
        c->active = c->requested = MASK_CLOSE;
        c->handler = handler;
        c->handlerId = hid;
    }
    // Counted before it is queued, so a thread that takes the record at once finds it included.
    g.closesPending.fetch_add(1);
    t->AddClose(c);
    wakePoller();
}

} // namespace NetFramework
} // namespace Orvane

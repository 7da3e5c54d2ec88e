/*
 * Keeps the records the reactor dispatches, and parks and wakes the threads that run them. A
 * record from NewRecord is appended to a bucket, armed in the poll set, pushed onto the event
 * queue when ready and popped locked by TryPopEvent. Kill only marks it dead; a later FindLocked
 * on its bucket recycles it once it is off the queue. A thread that finds the queue empty calls
 * EnterPoll and becomes a poller, the standby or a follower. Where both are needed, the idle mutex
 * is taken before the queue mutex.
 */
#include "netframework/NList.h"

#include "infra/Log.h"

namespace Orvane {
namespace NetFramework {

typedef Infra::CGuard Guard;

void CNEvent::reset()
{
    id = 0;
    live = false;
    queued = false;
    inSets = false;
    pending = 0;
    active = 0;
    requested = 0;
    start = 0;
    timeout = 0;
    handler = nullptr;
    handlerId = 0;
    serial = 0;
    bnext = bprev = qnext = qprev = nullptr;
}

CNList::~CNList()
{
    for (CNEvent* e : m_all)
        delete e;
    for (auto& chunk : m_slots)
        delete[] chunk.load();
}

int CNList::BucketOf(std::int32_t id)
{
    // Ids that are not negative spread by their last two digits: 205 goes to bucket 5. Negative
    // ids first drop a factor of 256, so -512 goes to bucket 2 and -1 to -255 share bucket 0.
    int b = id >= 0 ? id % BUCKETS : (-(id / 256)) % BUCKETS;
    return b < 0 ? -b : b;
}

CNEvent* CNList::NewRecord()
{
    CNEvent* e = nullptr;
    {
        Guard g(m_freeMutex);
        if (!m_freeList.empty())
        {
            e = m_freeList.back();
            m_freeList.pop_back();
        }
    }
    if (e == nullptr)
    {
        e = new CNEvent;
        Guard g(m_allMutex);
        const std::size_t slot = m_all.size();
        if (slot >= static_cast<std::size_t>(SLOT_CHUNK) * SLOT_CHUNKS)
        {
            // Beyond every slot (millions of records at once): it cannot be
            // reported, so it is never armed.
            e->slot = NO_SLOT;
        }
        else
        {
            e->slot = static_cast<std::uint32_t>(slot);
            std::atomic<std::atomic<CNEvent*>*>& chunk = m_slots[slot / SLOT_CHUNK];
            std::atomic<CNEvent*>* c = chunk.load(std::memory_order_relaxed);
            if (c == nullptr)
            {
                // The parentheses zero the chunk, so AtSlot, which takes no mutex, reads null for
                // a slot not yet filled. The release stores pair with its acquire loads: whoever
                // sees the pointer also sees the record's slot.
                c = new std::atomic<CNEvent*>[SLOT_CHUNK]();
                chunk.store(c, std::memory_order_release);
            }
            c[slot % SLOT_CHUNK].store(e, std::memory_order_release);
        }
        m_all.push_back(e);
    }
    // Under its lock: a stale report may look at a recycled record at any
    // time.
    Guard g(e->lock);
    e->reset();
    e->serial = m_nextSerial.fetch_add(1, std::memory_order_relaxed);
    return e;
}

CNEvent* CNList::AtSlot(std::uint32_t slot) const
{
    if (slot >= static_cast<std::uint32_t>(SLOT_CHUNK) * SLOT_CHUNKS)
        return nullptr;
    const std::atomic<CNEvent*>* c = m_slots[slot / SLOT_CHUNK].load(std::memory_order_acquire);
    return c != nullptr ? c[slot % SLOT_CHUNK].load(std::memory_order_acquire) : nullptr;
}

void CNList::FreeRecord(CNEvent* e)
{
    Guard g(m_freeMutex);
    m_freeList.push_back(e);
}

void CNList::Append(Bucket& b, CNEvent* e)
{
    e->bnext = nullptr;
    e->bprev = b.tail;
    if (b.tail != nullptr)
        b.tail->bnext = e;
    else
        b.head = e;
    b.tail = e;
}

void CNList::unlink(Bucket& b, CNEvent* e)
{
    if (e->bprev != nullptr)
        e->bprev->bnext = e->bnext;
    else
        b.head = e->bnext;
    if (e->bnext != nullptr)
        e->bnext->bprev = e->bprev;
    else
        b.tail = e->bprev;
    e->bnext = e->bprev = nullptr;
}

bool CNList::RecycleIfDead(Bucket& b, CNEvent* e)
{
    // A queued record stays even when dead, because the event queue still links to it; it goes at
    // a lookup after TryPopEvent has cleared the flag.
    if (e->live || e->queued)
        return false;
    unlink(b, e);
    // The lock is released before the record reaches the free list, where NewRecord may hand it
    // out at once.
    e->lock.leave();
    FreeRecord(e);
    return true;
}

CNEvent* CNList::FindLocked(Bucket& b, std::int32_t id)
{
    CNEvent* e = b.head;
    while (e != nullptr)
    {
        // Read before the record can be recycled: unlink clears bnext, and the record may then be
        // reused in another bucket.
        CNEvent* next = e->bnext;
        e->lock.enter();
        if (e->live && e->id == id)
            return e;
        if (!RecycleIfDead(b, e))
            e->lock.leave();
        e = next;
    }
    return nullptr;
}

void CNList::Kill(CNEvent* e)
{
    e->live = false;
    if (e->inSets)
        sets.Remove(e->id);
    e->inSets = false;
}

void CNList::Arm(CNEvent* e)
{
    if (e->id <= 0)
        return;
    // Only the bits 1, 2 and 4 need the poll set: a mask of 8, a time-out alone, gives 0 here and
    // the handle leaves.
    if ((e->active & 7) == 0)
    {
        if (e->inSets)
            sets.Remove(e->id);
        e->inSets = false;
        return;
    }
    if (e->slot == NO_SLOT)
    {
        LUMA_LOG(2, "poll: no slot for descriptor %d, not watched\n", e->id);
        return;
    }
    // The pipes (no handler) are drained by the poller itself and stay armed.
    CPollSet::Result r = sets.Arm(e->id, e->active, e->slot, static_cast<std::uint32_t>(e->serial),
                                  e->inSets, e->handler == nullptr);
    e->inSets = r == CPollSet::ARMED;
    if (r == CPollSet::CLOSED)
        LUMA_LOG(2, "poll: descriptor %d closed while registered, dropped from the sets\n", e->id);
}

void CNList::ApplyRequested(CNEvent* e)
{
    // A record out for dispatch keeps its mask, or it could be armed and reported again before its
    // dispatch is over; the new interest waits in requested.
    if ((e->active & MASK_DISPATCH) != 0)
        return;
    e->active = e->requested;
    Arm(e);
}

std::size_t CNList::WatchedHandles()
{
    std::size_t n = 0;
    for (Bucket& b : m_buckets)
    {
        Guard bg(b.mutex);
        for (CNEvent* e = b.head; e != nullptr; e = e->bnext)
        {
            Guard rg(e->lock);
            if (e->live && e->inSets)
                ++n;
        }
    }
    return n;
}

void CNList::PushEvent(CNEvent* e)
{
    e->queued = true;
    bool signal;
    {
        Guard g(m_queueMutex);
        e->qnext = nullptr;
        e->qprev = m_qtail;
        if (m_qtail != nullptr)
            m_qtail->qnext = e;
        else
            m_qhead = e;
        m_qtail = e;
        signal = !m_signalled;
        m_signalled = true;
    }
    // Called with the queue mutex released: wakeOne takes the idle mutex, and EnterPoll takes the
    // queue mutex inside the idle one, so nesting them here could deadlock.
    if (signal)
        wakeOne();
}

CNEvent* CNList::TryPopEvent()
{
    CNEvent* e;
    bool signal = false;
    {
        Guard g(m_queueMutex);
        e = m_qhead;
        if (e == nullptr)
            return nullptr;
        ++m_pops;
        m_qhead = e->qnext;
        if (m_qhead != nullptr)
        {
            m_qhead->qprev = nullptr;
            signal = !m_signalled;
            m_signalled = true;
        }
        else
        {
            m_qtail = nullptr;
        }
        e->qnext = e->qprev = nullptr;
    }
    if (signal)
        wakeOne();
    // The queued flag is cleared under the record's lock, so a lookup never
    // recycles a record between its unlinking and this point.
    e->lock.enter();
    e->queued = false;
    // Null for a dead record does not mean an empty queue: others may follow it, and EnterPoll
    // looks at the head again before it lets a thread wait.
    if (!e->live)
    {
        e->pending = 0;
        e->lock.leave();
        return nullptr;
    }
    return e;
}

namespace {

// Set on a network thread while it runs the loop outside a callback.
thread_local bool t_loopLevel = false;

} // namespace

void CNList::LoopBegin()
{
    t_loopLevel = true;
}

void CNList::LoopEnd()
{
    t_loopLevel = false;
}

void CNList::CallbackBegin()
{
    t_loopLevel = false;
}

void CNList::CallbackEnd()
{
    t_loopLevel = true;
}

bool CNList::deferLocked()
{
    if (!t_loopLevel || (m_standby != STANDBY_UNTIMED && m_standby != STANDBY_TIMED))
        return false;
    // One post is enough to move an untimed standby to timed waits; the flag keeps further
    // deferrals from posting again before it has looked.
    if (m_standby == STANDBY_UNTIMED && !m_standbyKicked)
    {
        m_standbyKicked = true;
        postStandbyLocked();
    }
    ++m_deferrals;
    return true;
}

void CNList::postStandbyLocked()
{
    ++m_standbyPosts;
    m_standbySem.post();
}

void CNList::wakeOne()
{
    bool follower = false;
    bool poller = false;
    bool woken = true;
    {
        Guard g(m_idleMutex);
        if (deferLocked())
        {
            woken = false;
        }
        else if (m_followers > 0)
        {
            // The waker takes the follower off the count, not the follower itself, so two wakers
            // never count on the same thread.
            --m_followers;
            follower = true;
        }
        else if (m_standby == STANDBY_UNTIMED || m_standby == STANDBY_TIMED)
        {
            m_standby = STANDBY_CALLED;
            postStandbyLocked();
        }
        else
        {
            poller = m_pollers > 0;
            woken = poller;
        }
    }
    if (follower)
        m_followSem.post();
    else if (poller)
        sets.Signal();
    if (!woken)
    {
        // No wake on its way (every thread is busy, or the wake was left to
        // the threads awake): the next push or pop that leaves work queued
        // asks again.
        Guard g(m_queueMutex);
        m_signalled = false;
    }
}

bool CNList::EnterPoll()
{
    bool standby = false;
    {
        Guard g(m_idleMutex);
        {
            // Work queued after this thread found the queue empty may have
            // seen no idle thread to wake.
            Guard q(m_queueMutex);
            // The idle mutex is held across this check and the counting below, and wakeOne takes
            // it too: a push that asks for a wake is either seen here or finds this thread
            // counted.
            if (m_qhead != nullptr)
                return false;
        }
        // With five idle threads and nothing queued, the first two poll, the third becomes the
        // standby and the last two wait as followers.
        if (m_pollers < POLLERS)
        {
            ++m_pollers;
            ++m_polls;
            return true;
        }
        if (m_standby == NO_STANDBY)
        {
            standby = true;
            m_standby = STANDBY_UNTIMED;
            m_standbyKicked = false;
        }
        else
        {
            ++m_followers;
        }
    }
    if (standby)
        return standbyWait();
    m_followSem.pend();
    Guard q(m_queueMutex);
    m_signalled = false;
    return false;
}

bool CNList::standbyWait()
{
    std::uint64_t seenPolls;
    std::uint64_t seenPops;
    std::uint64_t seenDeferrals;
    bool seenQueued = false;
    bool timed;
    {
        Guard g(m_idleMutex);
        {
            Guard q(m_queueMutex);
            seenPops = m_pops;
        }
        seenPolls = m_polls;
        seenDeferrals = m_deferrals;
        timed = m_standby == STANDBY_TIMED;
    }
    for (;;)
    {
        // The timed wait runs on the wall clock: a clock step only lengthens
        // or shortens one period.
        const bool posted = (timed ? m_standbySem.pendFor(STANDBY_US) : m_standbySem.pend()) == 0;
        bool takeOver = false;
        bool promote = false;
        {
            Guard g(m_idleMutex);
            if (posted)
                --m_standbyPosts;
            // Every post is made under the idle mutex, so what is
            // outstanding is in the semaphore: taken here, none is left for
            // the next standby.
            while (m_standbyPosts > 0 && m_standbySem.tryPend() == 0)
                --m_standbyPosts;
            std::uint64_t pops;
            bool queued;
            {
                Guard q(m_queueMutex);
                pops = m_pops;
                queued = m_qhead != nullptr;
                if (m_standby == STANDBY_CALLED)
                    m_signalled = false;
            }
            // A wake can come just as the timed wait runs out. The state is set under the idle
            // mutex together with its post, so the call is honoured even when posted is false.
            if (m_standby == STANDBY_CALLED)
            {
                m_standby = NO_STANDBY;
                m_standbyKicked = false;
                return false;  // woken to work
            }
            // Work still queued a whole period on is a backlog even while it
            // is being taken: more threads join.
            const bool vacant = m_pollers == 0 && m_polls == seenPolls;
            // If work is queued at both looks and 10 records were popped between them, pops has
            // moved but seenQueued is true, so it counts as stalled. Work that was not there at
            // the earlier look does not, as long as pops moves.
            const bool stalled = queued && (pops == seenPops || seenQueued);
            if (timed && !m_standbyKicked && (vacant || stalled))
            {
                // A callback has held things up for a whole period: take
                // over, with a follower for the other duty.
                takeOver = true;
                m_standby = NO_STANDBY;
                m_standbyKicked = false;
                if (vacant && stalled && m_followers > 0)
                {
                    --m_followers;
                    promote = true;
                }
            }
            else
            {
                // A quiet period, with no kick, no deferral, an empty queue and a poller in place,
                // returns the standby to the untimed wait, so an idle pool has no periodic
                // wake-ups.
                timed = m_standbyKicked || m_deferrals != seenDeferrals || queued ||
                        m_pollers == 0;
                m_standbyKicked = false;
                m_standby = timed ? STANDBY_TIMED : STANDBY_UNTIMED;
                seenPolls = m_polls;
                seenPops = pops;
                seenDeferrals = m_deferrals;
                seenQueued = queued;
            }
        }
        if (takeOver)
        {
            if (promote)
                m_followSem.post();
            return false;
        }
    }
}

void CNList::LeavePoll()
{
    bool promote = false;
    {
        Guard g(m_idleMutex);
        --m_pollers;
        // The order of the tests matters: deferLocked counts a deferral and may post to the
        // standby, so it is asked only when the poll is really left empty.
        if (m_pollers == 0 && !deferLocked() && m_followers > 0)
        {
            --m_followers;
            promote = true;
        }
    }
    if (promote)
        m_followSem.post();
}

void CNList::ConsumeSignal()
{
    // The signal is taken before the flag is cleared. The other way round, a push in between could
    // have its signal swallowed here and leave the flag set with no wake on its way.
    sets.ConsumeSignal();
    Guard g(m_queueMutex);
    m_signalled = false;
}

void CNList::WakeFollower()
{
    bool follower = false;
    {
        Guard g(m_idleMutex);
        if (m_followers > 0)
        {
            --m_followers;
            follower = true;
        }
        else if (m_standby == STANDBY_UNTIMED || m_standby == STANDBY_TIMED)
        {
            m_standby = STANDBY_CALLED;
            postStandbyLocked();
        }
    }
    if (follower)
        m_followSem.post();
}

void CNList::AddClose(CNEvent* c)
{
    Guard cg(m_closeMutex);
    c->qnext = m_closeHead;
    m_closeHead = c;
    ++m_closeCount;
}

void CNList::QueueIdleCloses(bool (*isIdle)(CNetHandler*))
{
    CNEvent* list;
    {
        Guard cg(m_closeMutex);
        list = m_closeHead;
        // The whole list is detached, so isIdle runs without the close mutex and AddClose can go
        // on meanwhile.
        m_closeHead = nullptr;
        m_closeCount = 0;
    }
    CNEvent* keep = nullptr;
    std::size_t kept = 0;
    while (list != nullptr)
    {
        CNEvent* c = list;
        list = c->qnext;
        c->qnext = nullptr;
        if (isIdle(c->handler))
        {
            Guard rg(c->lock);
            c->pending = EVENT_TIMEOUT;
            PushEvent(c);
        }
        else
        {
            c->qnext = keep;
            keep = c;
            ++kept;
        }
    }
    if (keep != nullptr)
    {
        Guard cg(m_closeMutex);
        CNEvent* last = keep;
        while (last->qnext != nullptr)
            last = last->qnext;
        // Busy records go ahead of those added since: with two kept and one added meanwhile,
        // m_closeCount goes from 1 to 3.
        last->qnext = m_closeHead;
        m_closeHead = keep;
        m_closeCount += kept;
    }
}

} // namespace NetFramework
} // namespace Orvane

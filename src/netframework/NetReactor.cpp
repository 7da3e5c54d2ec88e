#include "netframework/NetReactor.h"

#include <poll.h>
#include <unistd.h>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <typeinfo>

#include "infra/Log.h"
#include "infra/ThreadLite.h"
#include "infra/Time.h"
#include "netframework/NetError.h"
#include "netframework/NetLog.h"
#include "netframework/NetServiceHooks.h"
#include "netframework/WINPipe.h"

namespace Orvane {
namespace NetFramework {

namespace {

typedef Infra::CGuard Guard;

const std::int64_t INITIAL_WAIT = 2000000;  // us without armed time-outs
const std::int64_t ANOMALY_WAIT = 3000000;  // a wait above this is a clock jump
const std::int64_t DUE_WITHIN = 2000;       // time-outs this close count as due
const std::int64_t MIN_WAIT = 1000;

std::int64_t nowUs()
{
    return static_cast<std::int64_t>(Infra::CTime::getCurrentMicroSecond());
}

// The master descriptor sets: one pollfd per handle with its interest
// (read -> POLLIN, write -> POLLOUT, exception -> POLLPRI).
class CFdSets
{
public:
    void Set(int fd, std::uint32_t mask)
    {
        Guard g(m_mutex);
        short events = toEvents(mask);
        if (events == 0)
        {
            removeLocked(fd);
            return;
        }
        if (fd >= static_cast<int>(m_pos.size()))
            m_pos.resize(static_cast<std::size_t>(fd) + 1024, -1);
        int pos = m_pos[static_cast<std::size_t>(fd)];
        if (pos >= 0)
        {
            m_fds[static_cast<std::size_t>(pos)].events = events;
            return;
        }
        struct pollfd p;
        p.fd = fd;
        p.events = events;
        p.revents = 0;
        m_pos[static_cast<std::size_t>(fd)] = static_cast<int>(m_fds.size());
        m_fds.push_back(p);
    }

    void Remove(int fd)
    {
        Guard g(m_mutex);
        removeLocked(fd);
    }

    void Snapshot(std::vector<struct pollfd>& out)
    {
        Guard g(m_mutex);
        out.assign(m_fds.begin(), m_fds.end());
    }

    void Clear()
    {
        Guard g(m_mutex);
        m_fds.clear();
        m_pos.clear();
    }

    std::size_t Size()
    {
        Guard g(m_mutex);
        return m_fds.size();
    }

    static short toEvents(std::uint32_t mask)
    {
        short e = 0;
        if (mask & CNetHandler::READ_MASK)
            e |= POLLIN;
        if (mask & CNetHandler::WRITE_MASK)
            e |= POLLOUT;
        if (mask & CNetHandler::EXCEPT_MASK)
            e |= POLLPRI;
        return e;
    }

private:
    void removeLocked(int fd)
    {
        if (fd < 0 || fd >= static_cast<int>(m_pos.size()))
            return;
        int pos = m_pos[static_cast<std::size_t>(fd)];
        if (pos < 0)
            return;
        std::size_t last = m_fds.size() - 1;
        if (static_cast<std::size_t>(pos) != last)
        {
            m_fds[static_cast<std::size_t>(pos)] = m_fds[last];
            m_pos[static_cast<std::size_t>(m_fds[last].fd)] = pos;
        }
        m_fds.pop_back();
        m_pos[static_cast<std::size_t>(fd)] = -1;
    }

    Infra::CMutex m_mutex;
    std::vector<struct pollfd> m_fds;
    std::vector<int> m_pos;  // fd -> index in m_fds, -1 when absent
};

struct Bucket
{
    Infra::CMutex mutex;
    CNEvent* head = nullptr;
    CNEvent* tail = nullptr;
};

// The event table with its queue and close list (built with the pool).
struct Table
{
    Bucket buckets[CNetReactor::BUCKETS];

    Infra::CMutex freeMutex;
    std::vector<CNEvent*> freeList;
    Infra::CMutex allMutex;
    std::vector<CNEvent*> all;  // every record ever made, for the teardown
    std::atomic<std::uint64_t> nextSerial{1};

    CFdSets sets;

    Infra::CMutex queueMutex;
    CNEvent* qhead = nullptr;
    CNEvent* qtail = nullptr;
    Infra::CSemaphore queueSem{0};

    Infra::CMutex closeMutex;
    CNEvent* closeHead = nullptr;
    std::size_t closeCount = 0;

    CNEvent* token = nullptr;
    CNEvent* msgRecord = nullptr;

    ~Table()
    {
        for (CNEvent* e : all)
            delete e;
    }
};

// Process-wide state; built on first use and never destroyed, so late
// handler calls during process exit find it intact.
struct Globals
{
    std::shared_mutex gate;  // shared: handler calls; exclusive: start and teardown
    bool alive = false;
    Table* table = nullptr;

    Infra::CMutex mapMutex;
    std::map<std::int32_t, CNetHandler*> handlers;
    std::atomic<long> liveHandlers{0};
    // Close records queued and not yet through handle_close.
    std::atomic<long> closesPending{0};

    CMessageQueue messages;
    CPseudoId ids;

    Infra::CMutex pipeMutex;
    int wakeOutstanding = 0;
    int pipes[4] = {-1, -1, -1, -1};  // wake read, wake write, msg read, msg write

    Infra::CMutex timingMutex;
    std::int64_t wait = INITIAL_WAIT;
    std::int64_t lastUpdate = 0;
};

Globals& G()
{
    static Globals* g = new Globals;
    return *g;
}

// ---- wait arithmetic (under the timing mutex) ----

bool updateLocked(std::int64_t now)
{
    Globals& g = G();
    g.wait -= now - g.lastUpdate;
    g.lastUpdate = now;
    if (g.wait > ANOMALY_WAIT)
    {
        g.wait = MIN_WAIT;
        return true;
    }
    return false;
}

// Lower the nearest wait to t; true on a clock anomaly. *became tells
// whether the wait now equals t.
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

// ---- records ----

int bucketOf(std::int32_t id)
{
    int b = id >= 0 ? id % CNetReactor::BUCKETS : (-(id / 256)) % CNetReactor::BUCKETS;
    return b < 0 ? -b : b;
}

CNEvent* newRecord(Table* t)
{
    CNEvent* e = nullptr;
    {
        Guard g(t->freeMutex);
        if (!t->freeList.empty())
        {
            e = t->freeList.back();
            t->freeList.pop_back();
        }
    }
    if (e == nullptr)
    {
        e = new CNEvent;
        Guard g(t->allMutex);
        t->all.push_back(e);
    }
    e->reset();
    e->serial = t->nextSerial.fetch_add(1, std::memory_order_relaxed);
    return e;
}

void freeRecord(Table* t, CNEvent* e)
{
    Guard g(t->freeMutex);
    t->freeList.push_back(e);
}

void bucketAppend(Bucket& b, CNEvent* e)
{
    e->bnext = nullptr;
    e->bprev = b.tail;
    if (b.tail != nullptr)
        b.tail->bnext = e;
    else
        b.head = e;
    b.tail = e;
}

void bucketUnlink(Bucket& b, CNEvent* e)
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

// With the bucket mutex and the record lock held: a dead record that is not
// queued leaves the bucket for the free list (its lock is released). Returns
// true when it was recycled.
bool recycleIfDead(Table* t, Bucket& b, CNEvent* e)
{
    if (e->live || e->queued)
        return false;
    bucketUnlink(b, e);
    e->lock.leave();
    freeRecord(t, e);
    return true;
}

// Finds the live record of id in its bucket (bucket mutex held by the
// caller) and returns it locked; dead records met on the way are recycled.
CNEvent* findLocked(Table* t, Bucket& b, std::int32_t id)
{
    CNEvent* e = b.head;
    while (e != nullptr)
    {
        CNEvent* next = e->bnext;
        e->lock.enter();
        if (e->live && e->id == id)
            return e;
        if (!recycleIfDead(t, b, e))
            e->lock.leave();
        e = next;
    }
    return nullptr;
}

// Marks a record dead (record lock held) and takes its handle out of the sets.
void killRecord(Table* t, CNEvent* e)
{
    e->live = false;
    if (e->id > 0)
        t->sets.Remove(e->id);
}

// Record lock held: unless it is out for dispatch, the record watches what
// was requested from now on.
void applyRequested(Table* t, CNEvent* e)
{
    if ((e->active & MASK_DISPATCH) != 0)
        return;
    e->active = e->requested;
    if (e->id > 0)
        t->sets.Set(e->id, e->active);
}

// ---- event queue ----

// Record lock held (or the record is not shared: token, close records).
void pushEvent(Table* t, CNEvent* e)
{
    e->queued = true;
    {
        Guard g(t->queueMutex);
        e->qnext = nullptr;
        e->qprev = t->qtail;
        if (t->qtail != nullptr)
            t->qtail->qnext = e;
        else
            t->qhead = e;
        t->qtail = e;
    }
    t->queueSem.post();
}

CNEvent* popEvent(Table* t, const void* self)
{
    t->queueSem.pend();
    CNEvent* e = nullptr;
    {
        Guard g(t->queueMutex);
        e = t->qhead;
        if (e != nullptr)
        {
            t->qhead = e->qnext;
            if (t->qhead != nullptr)
                t->qhead->qprev = nullptr;
            else
                t->qtail = nullptr;
            e->qnext = e->qprev = nullptr;
        }
    }
    if (e == nullptr)
    {
        char fn[160];
        Infra::Detail::functionNameFromPretty(__PRETTY_FUNCTION__, fn, sizeof(fn));
        Infra::logLibName(2, "Unknown", __FILE__, fn, __LINE__, "Unknown",
                          "[%s:%d] this:%p tid:%d, %s : sem_wait error unexpected!!\n", __FILE__,
                          __LINE__, self, Infra::CThread::getCurrentThreadID(),
                          "Orvane::NetFramework::CNList::PopEvent");
        return nullptr;
    }
    // The queued flag is cleared under the record's lock, so a lookup never
    // recycles a record between its unlinking and this point.
    e->lock.enter();
    e->queued = false;
    if (!e->live)
    {
        e->pending = 0;
        e->lock.leave();
        return nullptr;
    }
    return e;
}

// ---- pipes ----

void wakePoller()
{
    Globals& g = G();
    Guard guard(g.pipeMutex);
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

// Every armed time-out falls due at the next scan.
void makeAllDue(Table* t, std::int64_t now)
{
    for (int i = 0; i < CNetReactor::BUCKETS; ++i)
    {
        Bucket& b = t->buckets[i];
        Guard g(b.mutex);
        for (CNEvent* e = b.head; e != nullptr; e = e->bnext)
        {
            Guard rg(e->lock);
            if (e->live && (e->active & CNetHandler::TIMEOUT_MASK))
                e->start = now - e->timeout;
        }
    }
    wakePoller();
}

// ---- handlers ----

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

int busyOf(CNetHandler::Internal* in)
{
    Guard g(in->busyLock);
    return in->busy;
}

void traceLine(const char* format, ...) __attribute__((format(printf, 1, 2)));
void traceLine(const char* format, ...)
{
    char text[4096];
    va_list ap;
    va_start(ap, format);
    int n = std::vsnprintf(text, sizeof(text), format, ap);
    va_end(ap);
    if (n > 0)
        Hooks::tracePrint(text);
}

} // namespace

std::atomic<int> CNetReactor::s_trace{0};

// ---- CNEvent ----

void CNEvent::reset()
{
    id = 0;
    live = false;
    queued = false;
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

// ---- CPseudoId ----

CPseudoId::CPseudoId() : m_fresh(-100), m_ring(2048, 0), m_head(0), m_count(0) {}

std::int32_t CPseudoId::Allocate()
{
    Guard g(m_mutex);
    if (m_count > 1024)
    {
        std::uint32_t old = static_cast<std::uint32_t>(m_ring[m_head]);
        m_head = (m_head + 1) % m_ring.size();
        --m_count;
        // Same upper 24 bits, lowest byte one higher: reused late and never
        // equal to an id that may still be in use.
        return static_cast<std::int32_t>((old & 0xFFFFFF00u) | ((old + 1) & 0xFFu));
    }
    std::int32_t id = m_fresh * 256;
    --m_fresh;
    return id;
}

void CPseudoId::Release(std::int32_t id)
{
    if (id > -25600)
        return;
    Guard g(m_mutex);
    if (m_ring.empty())
        return;
    if (m_count == m_ring.size())
    {
        if (m_ring.size() >= 204800)
            return;
        std::size_t size = m_ring.size() * 2;
        if (size > 204800)
            size = 204800;
        std::vector<std::int32_t> grown(size, 0);
        for (std::size_t i = 0; i < m_count; ++i)
            grown[i] = m_ring[(m_head + i) % m_ring.size()];
        m_ring.swap(grown);
        m_head = 0;
    }
    m_ring[(m_head + m_count) % m_ring.size()] = id;
    ++m_count;
}

void CPseudoId::Reset(bool restartCounter)
{
    Guard g(m_mutex);
    m_ring.assign(2048, 0);
    m_head = 0;
    m_count = 0;
    if (restartCounter)
        m_fresh = -100;
}

void CPseudoId::FreeRing()
{
    Guard g(m_mutex);
    std::vector<std::int32_t>().swap(m_ring);
    m_head = 0;
    m_count = 0;
}

// ---- CMessageQueue ----

CMessageQueue::CMessageQueue() : m_ring(64), m_head(0), m_count(0), m_eventFlag(false) {}

std::size_t CMessageQueue::Push(const Message& msg)
{
    Guard g(m_mutex);
    if (m_count == m_ring.size())
    {
        std::vector<Message> grown(m_ring.size() * 2);
        for (std::size_t i = 0; i < m_count; ++i)
            grown[i] = m_ring[(m_head + i) % m_ring.size()];
        m_ring.swap(grown);
        m_head = 0;
    }
    m_ring[(m_head + m_count) % m_ring.size()] = msg;
    return ++m_count;
}

std::size_t CMessageQueue::Pop(Message& out)
{
    Guard g(m_mutex);
    std::size_t before = m_count;
    if (m_count == 0)
    {
        std::memset(&out, 0, sizeof(out));
    }
    else
    {
        out = m_ring[m_head];
        m_head = (m_head + 1) % m_ring.size();
        --m_count;
    }
    if (before < 2)
        m_eventFlag = false;
    return before;
}

void CMessageQueue::RemoveTo(std::int32_t to)
{
    Guard g(m_mutex);
    std::size_t kept = 0;
    const std::size_t size = m_ring.size();
    for (std::size_t i = 0; i < m_count; ++i)
    {
        const Message& m = m_ring[(m_head + i) % size];
        if (m.to != to)
            m_ring[(m_head + kept++) % size] = m;
    }
    m_count = kept;
}

void CMessageQueue::Clear()
{
    Guard g(m_mutex);
    m_head = 0;
    m_count = 0;
    m_eventFlag = false;
}

bool CMessageQueue::TrySetEventFlag()
{
    Guard g(m_mutex);
    if (m_eventFlag)
        return false;
    m_eventFlag = true;
    return true;
}

void CMessageQueue::ClearEventFlag()
{
    Guard g(m_mutex);
    m_eventFlag = false;
}

// ---- registration (gate held shared, pool alive) ----

namespace {

int registerLocked(Table* t, CNetHandler* handler, std::int32_t handlerId, std::int32_t id,
                   std::uint32_t mask, std::int64_t timeout)
{
    if (id >= 0 && id <= 2)
        LUMA_LOG(3, "RegisterSock sock id specially with standard stream value: %d\n", id);

    const std::int64_t now = nowUs();
    Bucket& b = t->buckets[bucketOf(id)];
    {
        Guard bg(b.mutex);
        CNEvent* e = findLocked(t, b, id);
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
            killRecord(t, e);
            if (!recycleIfDead(t, b, e))
                e->lock.leave();
            e = nullptr;
        }
        if (e != nullptr)
        {
            e->requested &= ~static_cast<std::uint32_t>(CNetHandler::TIMEOUT_MASK);
            e->requested |= mask;
            if (timeout > 0)
            {
                e->requested |= CNetHandler::TIMEOUT_MASK;
                e->start = now;
                e->timeout = timeout;
            }
            applyRequested(t, e);
            e->lock.leave();
        }
        else
        {
            e = newRecord(t);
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
            bucketAppend(b, e);
            if (id > 0)
                t->sets.Set(id, e->active);
        }
    }
    if (timeout > 0 && lowerWait(now, timeout, nullptr))
        makeAllDue(t, now);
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
    return g.table != nullptr && g.table->token != nullptr ? g.table->token->id : 0;
}

int CNetReactor::RequestedMask(int id)
{
    Globals& g = G();
    std::shared_lock<std::shared_mutex> lock(g.gate);
    if (!g.alive)
        return -1;
    Table* t = g.table;
    Bucket& b = t->buckets[bucketOf(id)];
    Guard bg(b.mutex);
    CNEvent* e = findLocked(t, b, id);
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
    return g.table != nullptr ? g.table->sets.Size() : 0;
}

void CNetReactor::WakePoller()
{
    wakePoller();
}

bool CNetReactor::Start()
{
    Globals& g = G();
    std::unique_lock<std::shared_mutex> lock(g.gate);

    // Handlers of an earlier pool may still live (logins survive a
    // clean-up): their ids must stay unique, so the fresh counter only
    // restarts when none is left.
    g.ids.Reset(g.liveHandlers.load() == 0);
    g.closesPending.store(0);  // an earlier teardown gave up on them
    if (g.table == nullptr)
        g.table = new Table;
    Table* t = g.table;
    t->token = newRecord(t);
    t->token->id = g.ids.Allocate();
    t->token->live = true;
    pushEvent(t, t->token);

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

    bool ok = true;
    for (int p = 0; p < 2 && ok; ++p)
    {
        int pair[2];
        if (!CWINPipe::CreatePipe(pair, false))
        {
            LUMA_LOG(2, "CreatePipe failed!\n");
            ok = false;
            break;
        }
        {
            Guard pg(g.pipeMutex);
            g.pipes[p * 2] = pair[0];
            g.pipes[p * 2 + 1] = pair[1];
        }
        registerLocked(t, nullptr, 0, pair[0], CNetHandler::READ_MASK, 0);
    }
    if (!ok)
    {
        for (int i = 0; i < 4; ++i)
        {
            Guard pg(g.pipeMutex);
            if (g.pipes[i] >= 0)
                ::close(g.pipes[i]);
            g.pipes[i] = -1;
        }
        delete g.table;
        g.table = nullptr;
        return false;
    }
    {
        Bucket& b = t->buckets[bucketOf(g.pipes[2])];
        Guard bg(b.mutex);
        t->msgRecord = findLocked(t, b, g.pipes[2]);
        if (t->msgRecord != nullptr)
            t->msgRecord->lock.leave();
    }
    g.alive = true;
    return true;
}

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
    g.pipes[which] = -1;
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
    Table* t = g.table;
    {
        Bucket& b = t->buckets[bucketOf(id)];
        Guard bg(b.mutex);
        CNEvent* e = findLocked(t, b, id);
        if (e != nullptr)
        {
            e->requested &= ~static_cast<std::uint32_t>(mask);
            if ((e->requested & (CNetHandler::READ_MASK | CNetHandler::WRITE_MASK)) == 0)
            {
                e->requested &= ~static_cast<std::uint32_t>(CNetHandler::TIMEOUT_MASK);
                e->timeout = 0;
            }
            applyRequested(t, e);
            e->lock.leave();
        }
    }
    wakePoller();
    return 0;
}

namespace {

// Removes the live record of id when it belongs to handlerId; 0 or -1.
int removeRecord(Table* t, std::int32_t handlerId, std::int32_t id)
{
    int rc = -1;
    Bucket& b = t->buckets[bucketOf(id)];
    Guard bg(b.mutex);
    CNEvent* e = findLocked(t, b, id);
    if (e != nullptr)
    {
        if (e->handlerId == handlerId)
        {
            killRecord(t, e);
            rc = 0;
            if (recycleIfDead(t, b, e))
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
    wakePoller();
    return rc;
}

long CNetReactor::SetTimer(CNetHandler* handler, std::int64_t timeout)
{
    Globals& g = G();
    std::shared_lock<std::shared_mutex> lock(g.gate);
    if (!g.alive)
        return -1;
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
    wakePoller();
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
    std::size_t count = g.messages.Push(m);
    if (count > 1)
        return static_cast<int>(count);
    return CWINPipe::Write(g.pipes[3], "M", 1);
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
            busyInc(In(h));
        }
    }
    if (h == nullptr)
        return false;
    h->handle_message(from, type, attach);
    if (s_trace.load(std::memory_order_relaxed))
        traceLine("%s handle message,msg:%d,attach:%ld\n", typeid(*h).name(), type, attach);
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
    Table* t = g.table;
    const std::int32_t hid = In(handler)->id;

    for (int i = 0; i < BUCKETS; ++i)
    {
        Bucket& b = t->buckets[i];
        Guard bg(b.mutex);
        CNEvent* e = b.head;
        while (e != nullptr)
        {
            CNEvent* next = e->bnext;
            e->lock.enter();
            if (e->live && e->handlerId == hid)
            {
                killRecord(t, e);
                if (e->id < 0)
                    g.ids.Release(e->id);
            }
            if (!recycleIfDead(t, b, e))
                e->lock.leave();
            e = next;
        }
    }
    g.messages.RemoveTo(hid);
    {
        Guard mg(g.mapMutex);
        g.handlers.erase(hid);
    }
    CNEvent* c = newRecord(t);
    c->id = g.ids.Allocate();
    c->live = true;
    c->active = c->requested = MASK_CLOSE;
    c->handler = handler;
    c->handlerId = hid;
    g.closesPending.fetch_add(1);
    {
        Guard cg(t->closeMutex);
        c->qnext = t->closeHead;
        t->closeHead = c;
        ++t->closeCount;
    }
    wakePoller();
}

// ---- the loop ----

namespace {

// Every close record whose handler is idle goes to the event queue.
void processCloseList(Table* t)
{
    CNEvent* list;
    {
        Guard cg(t->closeMutex);
        list = t->closeHead;
        t->closeHead = nullptr;
        t->closeCount = 0;
    }
    CNEvent* keep = nullptr;
    std::size_t kept = 0;
    while (list != nullptr)
    {
        CNEvent* c = list;
        list = c->qnext;
        c->qnext = nullptr;
        if (busyOf(CNetReactor::In(c->handler)) == 0)
        {
            c->pending = EVENT_TIMEOUT;
            pushEvent(t, c);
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
        Guard cg(t->closeMutex);
        CNEvent* last = keep;
        while (last->qnext != nullptr)
            last = last->qnext;
        last->qnext = t->closeHead;
        t->closeHead = keep;
        t->closeCount += kept;
    }
}

// The scan after a poll: due time-outs (only when the wait was reset or the
// clock jumped) and ready handles.
void scan(Table* t, int n, std::vector<struct pollfd>& fds)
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
    if (!reset && !anomaly && n == 0)
        return;

    if (reset)
    {
        std::int64_t nearest = INITIAL_WAIT;
        for (int i = 0; i < CNetReactor::BUCKETS; ++i)
        {
            Bucket& b = t->buckets[i];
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
                                t->sets.Remove(e->id);
                            }
                            pushEvent(t, e);
                        }
                        e->active &= ~static_cast<std::uint32_t>(CNetHandler::TIMEOUT_MASK);
                        e->requested = e->active & ~static_cast<std::uint32_t>(MASK_DISPATCH);
                    }
                    else if (remaining < nearest)
                    {
                        nearest = remaining;
                    }
                }
                if (!recycleIfDead(t, b, e))
                    e->lock.leave();
                e = next;
            }
        }
        Guard tg(g.timingMutex);
        if (g.wait > nearest)
            g.wait = nearest;
    }

    if (n <= 0)
        return;
    const int msgRead = g.pipes[2];
    const int wakeRead = g.pipes[0];
    for (std::size_t i = 0; i < fds.size() && n > 0; ++i)
    {
        const struct pollfd& p = fds[i];
        if (p.revents == 0 || p.fd < 1 || p.fd == wakeRead)
            continue;
        if (p.fd == msgRead)
        {
            if (p.revents & (POLLIN | POLLERR | POLLHUP))
            {
                char buf[256];
                int r = CWINPipe::Read(msgRead, buf, sizeof(buf));
                if (r > 0 && buf[0] == 'M' && t->msgRecord != nullptr &&
                    g.messages.TrySetEventFlag())
                {
                    Guard rg(t->msgRecord->lock);
                    t->msgRecord->pending = EVENT_READ;
                    pushEvent(t, t->msgRecord);
                }
                --n;
            }
            continue;
        }

        Bucket& b = t->buckets[bucketOf(p.fd)];
        Guard bg(b.mutex);
        CNEvent* e = findLocked(t, b, p.fd);
        if (e == nullptr)
            continue;
        if (p.revents & POLLNVAL)
        {
            // Closed while registered: drop it from the poll so it cannot spin.
            LUMA_LOG(2, "poll: descriptor %d closed while registered, dropped from the sets\n",
                     p.fd);
            t->sets.Remove(p.fd);
            e->lock.leave();
            --n;
            continue;
        }
        if (e->pending == 0 && (e->active & MASK_DISPATCH) == 0)
        {
            const std::uint32_t a = e->active;
            const bool wantRead = (p.events & POLLIN) && (a & CNetHandler::READ_MASK);
            const bool wantWrite = (p.events & POLLOUT) && (a & CNetHandler::WRITE_MASK);
            const bool wantExc = (p.events & POLLPRI) && (a & CNetHandler::EXCEPT_MASK);
            const short errs = POLLERR | POLLHUP;
            std::uint16_t ev = 0;
            if (wantExc && (p.revents & (POLLPRI | POLLERR)))
                ev = EVENT_EXCEPT;
            else
            {
                if (wantRead && (p.revents & (POLLIN | errs)))
                    ev |= EVENT_READ;
                if (wantWrite && (p.revents & (POLLOUT | errs)))
                    ev |= EVENT_WRITE;
            }
            if (ev != 0)
            {
                e->pending = ev;
                e->active &= ~static_cast<std::uint32_t>(CNetHandler::TIMEOUT_MASK);
                e->active |= MASK_DISPATCH;
                t->sets.Remove(p.fd);
                pushEvent(t, e);
                --n;
            }
        }
        e->lock.leave();
    }
}

void pollOnce(Table* t, Infra::CThreadLite& thread, std::vector<struct pollfd>& fds)
{
    Globals& g = G();
    // Drain first, then read the wait: a wake that lands after the drain
    // stays in the pipe and ends the poll at once, so a shorter time-out or
    // a close armed meanwhile is never slept over.
    drainWakePipe();
    processCloseList(t);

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
    std::int64_t delay = wait > 2 * MIN_WAIT ? wait - MIN_WAIT : wait;
    int timeoutMs = static_cast<int>(delay / 1000);

    if (!thread.looping())
        return;
    t->sets.Snapshot(fds);
    int rc = ::poll(fds.data(), static_cast<nfds_t>(fds.size()), timeoutMs);
    if (rc >= 0)
    {
        int n = rc;
        const int wakeRead = g.pipes[0];
        for (const struct pollfd& p : fds)
        {
            if (p.fd == wakeRead)
            {
                if (p.revents != 0)
                {
                    drainWakePipe();
                    --n;
                }
                break;
            }
        }
        processCloseList(t);
        scan(t, n, fds);
    }
    else if (errno != EINTR)
    {
        int err = errno;
        char text[128];
        LUMA_LOG(2, "poll failed!%d,%s\n", mapSocketErrno(err), errnoText(err, text, sizeof(text)));
    }
}

// After a callback: apply its result to the record that was dispatched, if
// it is still registered. The callback may have removed it, closed the
// handle and registered a new socket that got the same number (a retry):
// that registration is not out for dispatch, and re-arming it would put it
// back into the poll while its own event is queued or running.
void rearm(Table* t, std::int32_t id, std::uint64_t serial, std::int64_t r)
{
    Globals& g = G();
    Bucket& b = t->buckets[bucketOf(id)];
    bool wake = false;
    bool anomaly = false;
    std::int64_t start = 0;
    {
        Guard bg(b.mutex);
        CNEvent* e = findLocked(t, b, id);
        if (e == nullptr)
            return;
        if (e->serial != serial)
        {
            e->lock.leave();
            return;
        }
        const std::uint32_t T = CNetHandler::TIMEOUT_MASK;
        if (id < 0)
        {
            if (r < 0)
            {
                killRecord(t, e);
                g.ids.Release(id);
                if (!recycleIfDead(t, b, e))
                    e->lock.leave();
                return;
            }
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
        if (id > 0 && (e->active & 7) != 0)
        {
            t->sets.Set(id, e->active);
            wake = true;
        }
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

void dispatch(Table* t, CNEvent* e)
{
    Globals& g = G();
    if (e == t->msgRecord)
    {
        CMessageQueue::Message m;
        std::size_t before = g.messages.Pop(m);
        if (before >= 2)
            pushEvent(t, e);  // the next message may go out on another thread
        e->lock.leave();
        if (before > 0)
            CNetReactor::Deliver(m.from, m.to, m.type, m.attach);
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
        freeRecord(t, e);
        g.ids.Release(cid);
        h->handle_close(h);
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
    if (trace)
        traceLine("the loop using:%lld microsecond,obj:%s,fd:%d,mask:%x\n",
                  static_cast<long long>(nowUs() - began), typeid(*h).name(), id, traceMask);
    busyDec(in);
    rearm(t, id, serial, r);
}

} // namespace

long CNetReactor::DrainCloses(std::int64_t timeoutUs)
{
    Globals& g = G();
    const std::int64_t end = nowUs() + timeoutUs;
    long left;
    // A close held back by a running callback is queued by that callback's
    // end; one that a handle_close requests counts before its own ends.
    while ((left = g.closesPending.load()) > 0 && nowUs() < end)
        Infra::CThread::sleep(1);
    return left;
}

void CNetReactor::ThreadLoop(Infra::CThreadLite& thread)
{
    Table* t = G().table;
    std::vector<struct pollfd> fds;
    while (thread.looping())
    {
        CNEvent* e = popEvent(t, t);
        if (e == nullptr)
            continue;
        if (e == t->token)
        {
            e->lock.leave();
            pollOnce(t, thread, fds);
            {
                Guard rg(e->lock);
                pushEvent(t, e);
            }
            if (!thread.looping())
                break;
            continue;
        }
        dispatch(t, e);
    }
    wakePoller();
}

} // namespace NetFramework
} // namespace Orvane

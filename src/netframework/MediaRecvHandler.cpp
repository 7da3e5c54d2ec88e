#include "netframework/MediaRecvHandler.h"

#include <pthread.h>
#include <sched.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "infra/Time.h"
#include "netframework/FileThread.h"
#include "netframework/MediaStreamReceiver.h"
#include "netframework/NetLog.h"
#include "netframework/RecvPlacement.h"

namespace Orvane {
namespace NetFramework {

namespace {

int64_t nowMicros() { return static_cast<int64_t>(Infra::CTime::getCurrentMicroSecond()); }

struct Pools
{
    Infra::CMutex mutex;
    std::vector<CMediaRecvHandler*> a;
    std::vector<CMediaRecvHandler*> b;
    std::unique_ptr<CRecvPlacement> placeA;
    // Set while the pools go away: every paced loop ends at its next pass.
    std::atomic<bool> stopping{false};
    std::atomic<int> alive{0};
    std::atomic<uint64_t> removals{0};
    // Pool A's watcher: runs every CRecvPlacement::kWatchUs while a pool A
    // loop runs, sleeps otherwise.
    std::thread watcher;
    std::mutex watchMutex;
    std::condition_variable watchWake;
    int looping = 0;  // pool A loops running, under watchMutex
    bool watchStop = false;
};

Pools& pools()
{
    static Pools* p = new Pools;
    return *p;
}

void watchPools()
{
    Pools& p = pools();
    pthread_setname_np(pthread_self(), "RecvWatch");
    std::unique_lock<std::mutex> lock(p.watchMutex);
    while (!p.watchStop) {
        if (p.looping == 0) {
            p.watchWake.wait(lock);
            continue;
        }
        p.watchWake.wait_for(lock, std::chrono::microseconds(CRecvPlacement::kWatchUs));
        if (p.watchStop)
            break;
        lock.unlock();
        CMediaRecvHandler::Watch();
        lock.lock();
    }
}

// Readiness reports taken by one wait at least; the buffer grows to hold
// every watched socket of the handler, so no ready socket waits for a later
// wait behind others that are ready again.
const std::size_t kReadyBatch = 64;
// Readiness steps of one receiver per period before it waits for the next
// tick: a step that leaves its socket readable without reading it (a
// transport stopping) must not spin the loop.
const int kReadyStepsPerPeriod = 1000;
const uint32_t kWatchEvents = EPOLLIN | EPOLLRDHUP;
// An armed receiver not stepped by its readiness is stepped at every 25th
// tick only (0.5 s): enough for what its step notices without bytes (a
// failed send); the others at every tick.
const uint64_t kArmedTickEvery = 25;
// Shortest time from one pass to the next on a handler with more than
// kCoalesceAbove receivers, kPassUsPerReceiver for each (kMinPassUs to
// kMaxPassUs): the bytes of the sessions that arrive within it are read in
// one pass with one wake. Short enough that no frame waits for it more
// than 2.5 ms (0.64 ms at 64 receivers); a handler with few receivers reads
// each as soon as it is readable.
const int64_t kPassUsPerReceiver = 10;
const int64_t kMinPassUs = 250;
const int64_t kMaxPassUs = 2500;
const int kCoalesceAbove = 16;
// The registration key of a handler's wake-up event.
const uint64_t kWakeKey = 0;

// Pins the calling thread to the k-th processor it may run on; the saved set
// is restored afterwards. Failures are ignored.
class CAffinity
{
public:
    explicit CAffinity(int index)
    {
        CPU_ZERO(&m_saved);
        m_valid = pthread_getaffinity_np(pthread_self(), sizeof m_saved, &m_saved) == 0;
        if (!m_valid)
            return;
        int count = CPU_COUNT(&m_saved);
        if (count < 1)
            return;
        int k = index % count;
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
            if (CPU_ISSET(cpu, &m_saved) && k-- == 0) {
                cpu_set_t one;
                CPU_ZERO(&one);
                CPU_SET(cpu, &one);
                pthread_setaffinity_np(pthread_self(), sizeof one, &one);
                break;
            }
        }
    }
    ~CAffinity()
    {
        if (m_valid)
            pthread_setaffinity_np(pthread_self(), sizeof m_saved, &m_saved);
    }

private:
    cpu_set_t m_saved;
    bool m_valid;
};

} // namespace

CMediaRecvHandler::CMediaRecvHandler(int kind, int index, int poolSize)
    : m_anchor(0), m_index(index), m_poolSize(poolSize), m_kind(kind), m_ticks(0),
      m_period(kind == POOL_B ? 40000 : 20000), m_head(nullptr), m_tail(nullptr), m_number(0),
      m_looping(false), m_epoll(-1), m_wake(-1), m_nextKey(0), m_swept(0), m_unarmed(0), m_waitingLong(false),
      m_pass(0), m_current(nullptr), m_fresh(0), m_placement(nullptr)
{
    if (kind == POOL_A) {
        m_epoll = epoll_create1(EPOLL_CLOEXEC);
        if (m_epoll < 0)
            NET_LOG_OBJ(Infra::logLevelWarn, "epoll_create1 failed (%d): receivers are polled per period\n", errno);
    }
    if (m_epoll >= 0) {
        // Key 0 (receivers' keys start at 1). Without it the loop never
        // waits past the next tick.
        m_wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        struct epoll_event ev = {};
        ev.events = EPOLLIN;
        ev.data.u64 = kWakeKey;
        if (m_wake >= 0 && epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_wake, &ev) != 0) {
            ::close(m_wake);
            m_wake = -1;
        }
    }
    ++pools().alive;
}

CMediaRecvHandler::~CMediaRecvHandler()
{
    Infra::CGuard guard(m_listMutex);
    while (m_head) {
        CMediaStreamReceiver* r = m_head;
        m_head = r->m_next;
        r->m_next = nullptr;
        Detach(r);
        // Only a receiver its owner closed goes now. One still held (a
        // transport whose channel is destroyed later, e.g. by a session that
        // closes itself after the pool went) becomes idle instead, so that
        // its owner's Close deletes it: deleting it here would leave the
        // owner with a freed receiver.
        if (r->Unassign())
            r->Leave();
    }
    m_tail = nullptr;
    m_again.clear();
    m_steps.clear();
    LUMA_ASSERT(m_number == 0);
    if (m_wake >= 0)
        ::close(m_wake);
    if (m_epoll >= 0)
        ::close(m_epoll);
    --pools().alive;
}

void CMediaRecvHandler::CreatePools(int handlers)
{
    Pools& p = pools();
    {
        Infra::CGuard guard(p.mutex);
        if (!p.a.empty())
            return;
        if (handlers < 1)
            handlers = 1;
        p.stopping = false;
        // Handlers of a close that timed out may still read the old one.
        if (p.placeA && p.alive > 0)
            p.placeA.release();
        p.placeA.reset(new CRecvPlacement(handlers, &nowMicros));
        for (int i = 0; i < handlers; ++i) {
            p.a.push_back(new CMediaRecvHandler(POOL_A, i, handlers));
            p.a.back()->m_placement = p.placeA.get();
            p.b.push_back(new CMediaRecvHandler(POOL_B, i, handlers));
        }
    }
    std::lock_guard<std::mutex> lock(p.watchMutex);
    p.watchStop = false;
}

void CMediaRecvHandler::ClosePools()
{
    Pools& p = pools();
    {
        std::lock_guard<std::mutex> lock(p.watchMutex);
        p.watchStop = true;
    }
    p.watchWake.notify_all();
    if (p.watcher.joinable())
        p.watcher.join();
    std::vector<CMediaRecvHandler*> all;
    {
        Infra::CGuard guard(p.mutex);
        p.stopping = true;
        for (CMediaRecvHandler* h : p.a)
            h->Wake(true);
        all.insert(all.end(), p.a.begin(), p.a.end());
        all.insert(all.end(), p.b.begin(), p.b.end());
        p.a.clear();
        p.b.clear();
    }
    for (CMediaRecvHandler* h : all)
        h->Close();
    // The loops end within one period and the reactor then deletes the
    // handlers; give it a bounded time. The placement goes once no loop
    // can read it.
    for (int i = 0; i < 600 && p.alive > 0; ++i)
        usleep(5000);
    if (p.alive > 0)
        NET_LOG_STAT(Infra::logLevelError, "%d media receive handlers still alive\n", p.alive.load());
    else
        p.placeA.reset();
}

std::vector<int> CMediaRecvHandler::ReceiverCounts(int kind)
{
    Pools& p = pools();
    Infra::CGuard guard(p.mutex);
    std::vector<int> counts;
    for (CMediaRecvHandler* h : kind == POOL_B ? p.b : p.a) {
        Infra::CGuard listGuard(h->m_listMutex);
        counts.push_back(h->m_number);
    }
    return counts;
}

int64_t CMediaRecvHandler::Anchor(int64_t now) const
{
    return now - now % 100000 + m_period * m_index / (m_poolSize > 0 ? m_poolSize : 1);
}

void CMediaRecvHandler::Append(CMediaStreamReceiver* receiver, int mode, bool& started, bool moved)
{
    Infra::CGuard guard(m_listMutex);
    receiver->m_next = nullptr;
    if (m_tail)
        m_tail->m_next = receiver;
    else
        m_head = receiver;
    m_tail = receiver;
    receiver->m_lastStepTick = 0;
    receiver->m_inputPending = false;
    receiver->m_readyCalls = 0;
    receiver->m_armed = false;
    receiver->m_watchFd = -1;
    receiver->m_stepPass = 0;
    int fd = m_epoll >= 0 && mode == CMediaStreamReceiver::MODE_PLAIN ? receiver->GetReceiveHandle() : -1;
    if (fd >= 0) {
        struct epoll_event ev = {};
        ev.events = kWatchEvents;
        // epoll_event is packed on x86-64: its members are never bound to a
        // reference (map keys take one), only copied.
        const uint64_t key = ++m_nextKey;
        ev.data.u64 = key;
        if (epoll_ctl(m_epoll, EPOLL_CTL_ADD, fd, &ev) == 0) {
            receiver->m_watchFd = fd;
            receiver->m_watchKey = key;
            receiver->m_armed = true;
            m_watched[key] = receiver;
        } else {
            NET_LOG_OBJ(Infra::logLevelWarn, "fd %d not watched (%d): polled per period\n", fd, errno);
        }
    }
    // A moved receiver is stepped at the next pass: input it had pending
    // shows no readiness.
    receiver->m_fresh = moved;
    if (moved)
        ++m_fresh;
    // All are handled by the next pass, which a long wait must not delay.
    bool wake = !receiver->m_armed || moved;
    if (!receiver->m_armed)
        ++m_unarmed;
    // Closed between its start and this: the next pass sweeps it.
    if (receiver->GetState() == CMediaStreamReceiver::STATE_REMOVE) {
        --m_swept;
        wake = true;
    }
    if (wake)
        Wake(true);
    started = ++m_number == 1;
    if (m_placement)
        m_placement->setReceivers(m_index, m_number);
    if (started)
        m_anchor = Anchor(nowMicros());
}

void CMediaRecvHandler::Unwatch(CMediaStreamReceiver* receiver)
{
    if (receiver->m_watchFd < 0)
        return;
    m_watched.erase(receiver->m_watchKey);
    // The number may already name another receiver's socket of this set
    // (the first one closed early and its number reused): that one stays.
    bool shared = false;
    for (CMediaStreamReceiver* r = m_head; r && !shared; r = r->m_next)
        shared = r != receiver && r->m_watchFd == receiver->m_watchFd;
    if (!shared)
        epoll_ctl(m_epoll, EPOLL_CTL_DEL, receiver->m_watchFd, nullptr);
    receiver->m_watchFd = -1;
    receiver->m_armed = false;
}

void CMediaRecvHandler::Arm(CMediaStreamReceiver* receiver, bool on)
{
    struct epoll_event ev = {};
    ev.events = on ? kWatchEvents : 0;
    ev.data.u64 = receiver->m_watchKey;
    // A socket closed under its receiver left the set: it stays unarmed and
    // is stepped by the ticks until it leaves.
    bool done = epoll_ctl(m_epoll, EPOLL_CTL_MOD, receiver->m_watchFd, &ev) == 0;
    bool armed = on && done;
    if (armed != receiver->m_armed)
        m_unarmed += armed ? -1 : 1;
    receiver->m_armed = armed;
}

int CMediaRecvHandler::Assign(CMediaStreamReceiver* receiver, int mode)
{
    Pools& p = pools();
    Infra::CGuard guard(p.mutex);
    std::vector<CMediaRecvHandler*>& pool = mode == CMediaStreamReceiver::MODE_PLAIN_SLOW ? p.b : p.a;
    if (p.stopping || pool.empty())
        return -1;
    CMediaRecvHandler* best = nullptr;
    if (&pool == &p.a) {
        int h = p.placeA->pick(-1);
        if (h >= 0)
            best = pool[static_cast<std::size_t>(h)];
    }
    if (!best) {
        // Pool B, or every handler of A stuck: the fewest.
        int fewest = 0;
        for (CMediaRecvHandler* h : pool) {
            Infra::CGuard listGuard(h->m_listMutex);
            if (!best || h->m_number < fewest) {
                best = h;
                fewest = h->m_number;
            }
        }
    }
    bool started = false;
    best->Append(receiver, mode, started, false);
    best->Start(started);
    return 0;
}

void CMediaRecvHandler::Start(bool started)
{
    if (started) {
        if (m_kind == POOL_A) {
            Notify(GetID(), MSG_RECEIVE_START, 0);
        } else {
            // The slow pool runs on the file threads, started on first use.
            CFileThread::EnsureStarted();
            NotifyFileThread(GetID(), MSG_RECEIVE_START, 0);
        }
    }
}

void CMediaRecvHandler::MoveOut(int first)
{
    Pools& p = pools();
    if (p.stopping || !m_placement)
        return;
    std::vector<CMediaStreamReceiver*> moving;
    {
        Infra::CGuard guard(m_listMutex);
        CMediaStreamReceiver** link = &m_head;
        CMediaStreamReceiver* last = nullptr;
        for (int i = 0; *link; ++i) {
            CMediaStreamReceiver* r = *link;
            if (i < first || r == m_current) {
                last = r;
                link = &r->m_next;
                continue;
            }
            *link = r->m_next;
            r->m_next = nullptr;
            Detach(r);
            moving.push_back(r);
        }
        m_tail = last;
    }
    if (moving.empty())
        return;
    std::vector<int> to = m_placement->destinations(m_index, static_cast<int>(moving.size()));
    // A receiver closed meanwhile is swept by the handler it lands on.
    for (std::size_t i = 0; i < moving.size(); ++i) {
        CMediaRecvHandler* h = to[i] >= 0 ? p.a[static_cast<std::size_t>(to[i])] : this;
        bool started = false;
        h->Append(moving[i], moving[i]->GetReceiveMode(), started, true);
        h->Start(started);
    }
}

void CMediaRecvHandler::Watch()
{
    Pools& p = pools();
    Infra::CGuard guard(p.mutex);
    if (p.stopping || !p.placeA)
        return;
    for (int h : p.placeA->watch()) {
        CMediaRecvHandler* stuck = p.a[static_cast<std::size_t>(h)];
        NET_LOG_STAT(Infra::logLevelInfo, "receive handler %d stuck in one step: its other receivers move\n", h);
        stuck->MoveOut(0);
    }
}

void CMediaRecvHandler::RemoveDead(CMediaStreamReceiver* prev)
{
    CMediaStreamReceiver** link = prev ? &prev->m_next : &m_head;
    while (*link && (*link)->GetState() == CMediaStreamReceiver::STATE_REMOVE) {
        CMediaStreamReceiver* dead = *link;
        *link = dead->m_next;
        if (m_tail == dead)
            m_tail = prev;
        dead->m_next = nullptr;
        Detach(dead);
        dead->Leave();
    }
}

void CMediaRecvHandler::Detach(CMediaStreamReceiver* r)
{
    --m_number;
    if (m_placement)
        m_placement->setReceivers(m_index, m_number);
    if (!r->m_armed)
        --m_unarmed;
    Unwatch(r);
    if (r->m_stepPass == m_pass && r->m_stepSlot < m_steps.size() && m_steps[r->m_stepSlot] == r)
        m_steps[r->m_stepSlot] = nullptr;
    for (CMediaStreamReceiver*& again : m_again)
        if (again == r)
            again = nullptr;
    if (r->m_fresh) {
        r->m_fresh = false;
        --m_fresh;
    }
}

void CMediaRecvHandler::NoteRemoval()
{
    Pools& p = pools();
    p.removals.fetch_add(1);
    Infra::CGuard guard(p.mutex);
    for (CMediaRecvHandler* h : p.a)
        h->Wake(false);
}

void CMediaRecvHandler::Wake(bool always)
{
    // Called after the removal count grew: either this sees the loop's long
    // wait, or the loop sees the count before it waits.
    if (m_wake < 0 || !(m_waitingLong.exchange(false) || always))
        return;
    uint64_t one = 1;
    if (::write(m_wake, &one, sizeof one) < 0) {
        // Full counter: a wake-up is pending anyway.
    }
}

void CMediaRecvHandler::RemoveAllDead()
{
    // Read before the sweep: a removal counted during it is swept next time.
    uint64_t removals = pools().removals.load(std::memory_order_acquire);
    if (removals == m_swept)
        return;
    m_swept = removals;
    RemoveDead(nullptr);
    for (CMediaStreamReceiver* r = m_head; r; r = r->m_next)
        RemoveDead(r);
}

int CMediaRecvHandler::handle_message(long /*from*/, int /*type*/, long /*attach*/)
{
    RunLoop();
    return 0;
}

void CMediaRecvHandler::RunLoop()
{
    CAffinity pin(m_index % (m_poolSize > 0 ? m_poolSize : 1));
    {
        Infra::CGuard guard(m_listMutex);
        if (m_number < 1)
            return;
    }
    Pools& p = pools();
    m_looping = true;
    m_ticks = 0;
    if (m_placement) {
        m_placement->resetLoad(m_index);
        {
            // The watcher starts with the first loop and ends with the pools.
            std::lock_guard<std::mutex> lock(p.watchMutex);
            ++p.looping;
            if (!p.watcher.joinable() && !p.watchStop)
                p.watcher = std::thread(watchPools);
        }
        p.watchWake.notify_all();
    }
    if (m_epoll >= 0)
        RunWatched();
    else
        RunPolled();
    if (m_placement) {
        m_placement->resetLoad(m_index);
        std::lock_guard<std::mutex> lock(p.watchMutex);
        --p.looping;
    }
    m_looping = false;
}

int64_t CMediaRecvHandler::NextDelay(int64_t now)
{
    int64_t delay = m_anchor + static_cast<int64_t>(m_ticks + 1) * m_period - now;
    // A wait for the armed receivers' tick lags by up to kArmedTickEvery
    // periods on purpose; re-anchoring after it would restart the count and
    // that tick would never come.
    if (delay < -(20 + static_cast<int64_t>(kArmedTickEvery)) * m_period || delay > 20 * m_period) {
        m_anchor = Anchor(now);
        m_ticks = 0;
        delay = m_anchor + m_period - now;
        if (delay < 0 || delay > m_period)
            delay = m_period;
    }
    return delay;
}

void CMediaRecvHandler::RunPolled()
{
    Pools& p = pools();
    while (!p.stopping) {
        ++m_ticks;
        CMediaStreamReceiver* cur;
        int listed = 0;
        {
            Infra::CGuard guard(m_listMutex);
            RemoveDead(nullptr);
            if (m_number == 0)
                break;
            cur = m_head;
            m_current = cur;
            listed = m_number;
        }
        int64_t now = nowMicros();
        // The next receiver is read after each step, under the list lock:
        // a move may have taken the one after it meanwhile.
        while (cur) {
            if (m_placement)
                m_placement->stepBegins(m_index);
            cur->Receive(now, m_period);
            if (m_placement)
                m_placement->stepEnds(m_index);
            Infra::CGuard guard(m_listMutex);
            RemoveDead(cur);
            cur = cur->m_next;
            m_current = cur;
            listed = m_number;
        }
        int64_t start = now;
        now = nowMicros();
        CountLoad(start, now, listed);
        int64_t delay = m_anchor + static_cast<int64_t>(m_ticks + 1) * m_period - now;
        if (delay < -20 * m_period || delay > 20 * m_period) {
            m_anchor = Anchor(now);
            m_ticks = 0;
            if (m_kind == POOL_B) {
                m_ticks = 1;
                continue;
            }
            delay = m_period;
        }
        if (delay >= 1000)
            usleep(static_cast<useconds_t>(delay / 1000 * 1000));
    }
}

bool CMediaRecvHandler::Step(CMediaStreamReceiver* r, int64_t now, bool ready)
{
    // The readiness steps count per tick, from the first step in it.
    if (r->m_lastStepTick != m_ticks)
        r->m_readyCalls = 0;
    r->m_lastStepTick = m_ticks;
    r->m_inputPending = false;
    if (ready)
        ++r->m_readyCalls;
    int rc = r->Receive(now, m_period);
    bool again = r->m_inputPending;
    // A receiver that failed, is not running or keeps its socket readable
    // is parked (its readiness no longer reported): the ticks step it until
    // a step succeeds again.
    if (r->m_watchFd >= 0) {
        bool armed = rc == 0 && r->m_readyCalls <= kReadyStepsPerPeriod;
        if (armed != r->m_armed)
            Arm(r, armed);
    }
    return again;
}

CMediaStreamReceiver* CMediaRecvHandler::NextStep(std::size_t& i, CMediaStreamReceiver* again)
{
    Infra::CGuard guard(m_listMutex);
    // Still listed: it was the one in its step, which never moves.
    if (again)
        m_again.push_back(again);
    while (i < m_steps.size() && !m_steps[i])
        ++i;
    m_current = i < m_steps.size() ? m_steps[i] : nullptr;
    return m_current;
}

int CMediaRecvHandler::TakeWake(::epoll_event* events, int n)
{
    for (int i = 0; i < n; ++i) {
        if (events[i].data.u64 != kWakeKey)
            continue;
        uint64_t count;
        if (::read(m_wake, &count, sizeof count) < 0) {
            // Reset already: nothing to take.
        }
        events[i] = events[--n];
        break;
    }
    return n;
}

void CMediaRecvHandler::RunWatched()
{
    Pools& p = pools();
    std::vector<struct epoll_event> events(kReadyBatch);
    std::vector<CMediaStreamReceiver*> again;
    bool first = true;  // the first pass steps every receiver
    int64_t lastPass = 0;
    int listed = 0;
    uint64_t swept = 0;  // m_swept as of the last pass
    while (!p.stopping) {
        // Room for every watched socket and the wake-up event.
        if (events.size() < static_cast<std::size_t>(listed) + 1)
            events.resize(static_cast<std::size_t>(listed) * 2 + 1);
        const int batch = static_cast<int>(events.size());
        int64_t now = nowMicros();
        int64_t delay = NextDelay(now);
        bool due = first || delay <= 0;
        // A receiver that stopped at its budget goes on at once.
        int64_t wait = due || !m_again.empty() ? 0 : delay;
        if (wait > 0 && m_wake >= 0) {
            // With every receiver armed only every kArmedTickEvery-th tick
            // has work: the wait goes on to it, unless a removal or an
            // unarmed receiver comes (they wake it).
            m_waitingLong = true;
            if (m_unarmed.load() == 0 && p.removals.load() == swept && !p.stopping)
                wait += static_cast<int64_t>((kArmedTickEvery - (m_ticks + 1) % kArmedTickEvery) % kArmedTickEvery) *
                        m_period;
            else
                m_waitingLong = false;
        }
        int n = epoll_wait(m_epoll, events.data(), batch, static_cast<int>((wait + 999) / 1000));
        m_waitingLong = false;
        if (n < 0)
            n = 0;  // EINTR: a pass with the ticks only
        n = TakeWake(events.data(), n);
        now = nowMicros();
        // Woken only to shorten the wait: the removal or the unarmed
        // receiver is handled at the next tick (or readiness), as without
        // the long wait.
        if (n == 0 && !due && m_again.empty() && NextDelay(now) > 0)
            continue;
        // Readiness sooner than the gap after the last reading pass waits
        // for the gap's end, then the wait is taken again for every socket
        // readable by then (level-triggered: the first ones are reported
        // again, and the buffer holds them all). Later readiness is read at
        // once, no sleep.
        int64_t gap = listed > kCoalesceAbove
                          ? std::min<int64_t>(kMaxPassUs, std::max<int64_t>(kMinPassUs, kPassUsPerReceiver * listed))
                          : 0;
        if (n > 0 && m_again.empty() && now - lastPass < gap) {
            usleep(static_cast<useconds_t>(gap - (now - lastPass)));
            n = TakeWake(events.data(), std::max(0, epoll_wait(m_epoll, events.data(), batch, 0)));
            now = nowMicros();
        }
        if (n > 0)
            lastPass = now;
        uint64_t ticksBefore = m_ticks;
        if (!due)
            due = NextDelay(now) <= 0;
        // Steps of this pass: readiness reports, then the receivers asking
        // for another step, then at a tick every receiver not armed or not
        // stepped since the last tick; each one once.
        std::size_t readyCount = 0;
        {
            Infra::CGuard guard(m_listMutex);
            ++m_pass;
            m_steps.clear();
            RemoveAllDead();
            swept = m_swept;
            if (m_number == 0)
                break;
            listed = m_number;
            again.swap(m_again);
            m_again.clear();
            auto take = [&](CMediaStreamReceiver* r) {
                if (r && r->m_stepPass != m_pass) {
                    r->m_stepPass = m_pass;
                    r->m_stepSlot = m_steps.size();
                    m_steps.push_back(r);
                }
            };
            for (int i = 0; i < n; ++i) {
                const uint64_t key = events[static_cast<std::size_t>(i)].data.u64;
                auto it = m_watched.find(key);
                if (it != m_watched.end())
                    take(it->second);
            }
            readyCount = m_steps.size();
            for (CMediaStreamReceiver* r : again)
                take(r);
            again.clear();
            if (m_fresh > 0) {
                for (CMediaStreamReceiver* r = m_head; r; r = r->m_next) {
                    if (r->m_fresh) {
                        r->m_fresh = false;
                        take(r);
                    }
                }
                m_fresh = 0;
            }
            if (due) {
                // A long wait may have slept through ticks: the count
                // catches up, and the armed receivers' turn comes when it
                // passes a multiple of kArmedTickEvery.
                int64_t late = -NextDelay(now);
                m_ticks += 1 + (late > 0 ? static_cast<uint64_t>(late / m_period) : 0);
                bool armedToo = first || m_ticks / kArmedTickEvery != ticksBefore / kArmedTickEvery;
                if (armedToo || m_unarmed.load(std::memory_order_relaxed) > 0) {
                    for (CMediaStreamReceiver* r = m_head; r; r = r->m_next) {
                        if (!r->m_armed || first || (armedToo && m_ticks - r->m_lastStepTick >= kArmedTickEvery))
                            take(r);
                    }
                }
            }
        }
        first = false;
        bool stepped = false;
        CMediaStreamReceiver* more = nullptr;
        for (std::size_t i = 0; CMediaStreamReceiver* r = NextStep(i, more); ++i) {
            m_placement->stepBegins(m_index);
            more = Step(r, now, i < readyCount) ? r : nullptr;
            m_placement->stepEnds(m_index);
            stepped = true;
        }
        if (stepped)
            CountLoad(now, nowMicros(), listed);
    }
    Infra::CGuard guard(m_listMutex);
    m_current = nullptr;
}

void CMediaRecvHandler::CountLoad(int64_t start, int64_t end, int listed)
{
    if (!m_placement || !m_placement->addBusy(m_index, start, end, listed))
        return;
    Pools& p = pools();
    Infra::CGuard guard(p.mutex);
    // The later half moves: (listed + 1) / 2 stay.
    int first;
    {
        Infra::CGuard listGuard(m_listMutex);
        first = (m_number + 1) / 2;
    }
    MoveOut(first);
}

int CMediaRecvHandler::handle_close(CNetHandler* /*handler*/)
{
    delete this;
    return 0;
}

} // namespace NetFramework
} // namespace Orvane

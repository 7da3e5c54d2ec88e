#include "netframework/NTimer.h"

#include <algorithm>
#include <new>

#include "infra/Time.h"
#include "netframework/NetLog.h"
#include "netframework/NetThread.h"

namespace Orvane {
namespace NetFramework {

namespace {

std::int64_t nowUs()
{
    return static_cast<std::int64_t>(Infra::CTime::getCurrentMicroSecond());
}

const std::int64_t HOUSEKEEPING_PERIOD = 1000000;
const std::int64_t MIN_DELAY = 2000;

// Every timer alive, also those of torn-down pools (which never tick again
// but may still hold events closed later): the pool teardown frees the
// events they hold closed.
struct TimerRegistry
{
    Infra::CMutex lock;
    std::vector<CNTimer*> timers;
};

TimerRegistry& registry()
{
    static TimerRegistry* r = new TimerRegistry;
    return *r;
}

// Set from the teardown's first closing pass until the threads are gone;
// read under a timer's list lock.
std::atomic<bool> s_tearingDown{false};

} // namespace

// ---- CNTimer ----

CNTimer* CNTimer::create(std::int64_t periodUs)
{
    if (periodUs <= 0)
        return nullptr;
    CNTimer* timer = new (std::nothrow) CNTimer(periodUs);
    if (timer == nullptr)
        return nullptr;
    if (timer->m_mainTimer == -1 || timer->m_houseTimer == -1)
    {
        // No reactor to run it: nothing will call handle_close.
        timer->CNetHandler::Close();
        if (!CNetThread::IsRunning())
            delete timer;
        return nullptr;
    }
    return timer;
}

CNTimer::CNTimer(std::int64_t periodUs)
    : m_start(nowUs()),
      m_ticks(0),
      m_period(periodUs),
      m_mainTimer(-1),
      m_houseTimer(-1),
      m_head(nullptr),
      m_tail(nullptr)
{
    {
        TimerRegistry& r = registry();
        Infra::CGuard g(r.lock);
        r.timers.push_back(this);
    }
    // A first time-out may fire before SetTimer returns: under the list
    // lock, which handle_timeout takes first, it waits for the ids, or it
    // would take its own for another's and end itself.
    Infra::CGuard g(m_listLock);
    m_mainTimer = SetTimer(m_period);
    m_houseTimer = SetTimer(HOUSEKEEPING_PERIOD);
}

CNTimer::~CNTimer()
{
    {
        TimerRegistry& r = registry();
        Infra::CGuard g(r.lock);
        r.timers.erase(std::remove(r.timers.begin(), r.timers.end(), this), r.timers.end());
    }
    CNTimerEvent* e;
    {
        Infra::CGuard g(m_listLock);
        e = m_head;
        m_head = m_tail = nullptr;
    }
    while (e != nullptr)
    {
        CNTimerEvent* next = e->m_next;
        e->m_next = nullptr;
        e->closeNow();
        e = next;
    }
    if (m_mainTimer != -1)
        DestroyTimer(m_mainTimer);
    if (m_houseTimer != -1)
        DestroyTimer(m_houseTimer);
}

int CNTimer::AddEvent(CNTimerEvent* event)
{
    if (event == nullptr)
        return -1;
    Infra::CGuard g(m_listLock);
    {
        Infra::CGuard eg(event->m_lock);
        if (event->m_state != CNTimerEvent::STATE_CREATED)
        {
            NET_LOG_OBJF(2, "this timer event already started!\n");
            return 0;
        }
        event->m_state = CNTimerEvent::STATE_READY;
    }
    event->m_next = nullptr;
    if (m_tail != nullptr)
        m_tail->m_next = event;
    else
        m_head = event;
    m_tail = event;
    return 0;
}

CNTimerEvent* CNTimer::unlinkRemoved()
{
    CNTimerEvent* removed = nullptr;
    CNTimerEvent* removedTail = nullptr;
    CNTimerEvent* prev = nullptr;
    CNTimerEvent* e = m_head;
    while (e != nullptr)
    {
        CNTimerEvent* next = e->m_next;
        if (e->GetState() == CNTimerEvent::STATE_REMOVE)
        {
            if (prev != nullptr)
                prev->m_next = next;
            else
                m_head = next;
            if (m_tail == e)
                m_tail = prev;
            e->m_next = nullptr;
            if (removedTail != nullptr)
                removedTail->m_next = e;
            else
                removed = e;
            removedTail = e;
        }
        else
        {
            prev = e;
        }
        e = next;
    }
    return removed;
}

int CNTimer::purgeClosed()
{
    int closed = 0;
    CNTimerEvent* e = unlinkRemoved();
    while (e != nullptr)
    {
        CNTimerEvent* next = e->m_next;
        e->m_next = nullptr;
        e->closeNow();
        ++closed;
        e = next;
    }
    return closed;
}

int CNTimer::CloseRemovedForTeardown()
{
    s_tearingDown.store(true);
    TimerRegistry& r = registry();
    Infra::CGuard g(r.lock);
    int closed = 0;
    bool busy = false;
    for (CNTimer* t : r.timers)
    {
        // A tick holds the list lock while its callbacks run, and one of
        // them may wait for the pool mutex that the teardown holds.
        Infra::CGuardIfFree lg(t->m_listLock, false);
        if (lg.owns())
            closed += t->purgeClosed();
        else
            busy = true;
    }
    return busy ? -1 : closed;
}

void CNTimer::FreeRemovedAfterTeardown()
{
    std::vector<CNTimerEvent*> left;
    {
        TimerRegistry& r = registry();
        Infra::CGuard g(r.lock);
        for (CNTimer* t : r.timers)
        {
            Infra::CGuard lg(t->m_listLock);
            for (CNTimerEvent* e = t->unlinkRemoved(); e != nullptr; e = e->m_next)
                left.push_back(e);
        }
    }
    s_tearingDown.store(false);
    for (CNTimerEvent* e : left)
    {
        e->m_next = nullptr;
        e->closeNow();  // no reactor: only marks it closed
        e->handle_close(e);
    }
}

std::int64_t CNTimer::handle_timeout(long id)
{
    Infra::CGuard g(m_listLock);
    // During a teardown the teardown closes them.
    const bool purge = !s_tearingDown.load();
    if (id == m_houseTimer)
    {
        if (purge)
            purgeClosed();
        return 0;
    }
    if (id != m_mainTimer)
        return -1;

    ++m_ticks;
    if (purge)
        purgeClosed();
    for (CNTimerEvent* e = m_head; e != nullptr; e = e->m_next)
    {
        if (e->GetState() == CNTimerEvent::STATE_RUNNING)
            e->handle_timer_event();
    }
    // Aim at the next instant of the schedule, so a late tick is followed by
    // a shorter delay; far off the schedule, start it again from now.
    const std::int64_t now = nowUs();
    std::int64_t next = m_start + static_cast<std::int64_t>(m_ticks + 1) * m_period - now;
    if (next < -20 * m_period || next > 20 * m_period)
    {
        m_start = now;
        m_ticks = 0;
        next = m_period;
    }
    return next < MIN_DELAY ? MIN_DELAY : next;
}

int CNTimer::handle_close(CNetHandler*)
{
    delete this;
    return 0;
}

// ---- CSharedTimer ----

CNTimer* CSharedTimer::Get()
{
    Infra::CGuard g(m_lock);
    const unsigned generation = CNetThread::GetGeneration();
    if (m_timer != nullptr && m_generation != generation)
    {
        m_retired.push_back(m_timer);
        m_timer = nullptr;
    }
    if (m_timer == nullptr)
    {
        m_timer = CNTimer::create(m_period);
        m_generation = generation;
    }
    return m_timer;
}

CNTimer* CSharedTimer::Current()
{
    Infra::CGuard g(m_lock);
    return m_timer;
}

// ---- CNTimerEvent ----

CNTimerEvent::CNTimerEvent() : m_next(nullptr), m_state(STATE_CREATED) {}

CNTimerEvent::~CNTimerEvent() = default;

int CNTimerEvent::GetState() const
{
    Infra::CGuard g(m_lock);
    return m_state;
}

void CNTimerEvent::Start()
{
    Infra::CGuard g(m_lock);
    switch (m_state)
    {
    case STATE_READY:
    case STATE_STOPPED: m_state = STATE_RUNNING; break;
    case STATE_CREATED: NET_LOG_OBJF(2, "this timer event not ready for start!\n"); break;
    default: NET_LOG_OBJF(2, "this timer event already started!\n"); break;
    }
}

void CNTimerEvent::Stop()
{
    Infra::CGuard g(m_lock);
    if (m_state == STATE_RUNNING)
        m_state = STATE_STOPPED;
    else
        NET_LOG_OBJF(2, "Can't stop a timer event not in running state!\n");
}

void CNTimerEvent::Close()
{
    {
        Infra::CGuard g(m_lock);
        if (m_state != STATE_CREATED)
        {
            m_state = STATE_REMOVE;
            return;
        }
    }
    closeNow();
}

void CNTimerEvent::closeNow()
{
    CNetHandler::Close();
}

int CNTimerEvent::handle_timer_event()
{
    return -1;
}

} // namespace NetFramework
} // namespace Orvane

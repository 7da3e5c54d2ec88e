#include "infra/Timer.h"

#include <pthread.h>

#include <atomic>
#include <cstring>

#include "infra/Log.h"
#include "infra/RecursiveMutex.h"
#include "infra/Semaphore.h"
#include "infra/Thread.h"
#include "infra/Time.h"

namespace Orvane {
namespace Infra {

class CTimerThread;

struct TimerInternal
{
    std::uint64_t due = 0;
    std::uint32_t period = 0;
    std::uint32_t timeout = 0;  // kept, without effect
    CTimer::Proc proc;
    unsigned long argument = 0;
    char name[32] = {};
    bool started = false;
    bool linked = false;
    TimerInternal* prev = nullptr;
    TimerInternal* next = nullptr;
    CTimerThread* running = nullptr;  // the thread running this timer's procedure
    // The timer was destroyed by its own procedure: the thread running it
    // frees the record when the procedure returns.
    bool orphan = false;
};

namespace {

// The pooled timer thread running on the calling thread, if any.
thread_local CTimerThread* t_currentTimerThread = nullptr;

// Gives the calling thread's kernel name the record name (cut to 15).
void applyKernelName(const char* name)
{
    char kernel[16];
    std::strncpy(kernel, name, sizeof(kernel) - 1);
    kernel[sizeof(kernel) - 1] = '\0';
    pthread_setname_np(pthread_self(), kernel);
}

void ignorePrint(const char*) {}

class CScopedEnter
{
public:
    explicit CScopedEnter(CRecursiveMutex& mutex) : m_mutex(mutex) { m_mutex.enter(); }
    ~CScopedEnter() { m_mutex.leave(); }
    CScopedEnter(const CScopedEnter&) = delete;
    CScopedEnter& operator=(const CScopedEnter&) = delete;

private:
    CRecursiveMutex& m_mutex;
};

} // namespace

// The manager: the tick thread, the due list and the idle thread pool, all
// under one recursive service lock (firing happens under it, also from start
// and stop on the caller's thread).
class TimerManagerInternal : public CThread
{
public:
    TimerManagerInternal();
    ~TimerManagerInternal() override;

    // Stops the tick and joins the timer threads; false when some procedure
    // did not return in time (the service is then left in place).
    bool shutdown();

    bool fire(TimerInternal* timer);
    void link(TimerInternal* timer);
    void unlink(TimerInternal* timer);
    void threadDone(CTimerThread* thread);

    CRecursiveMutex m_lock;
    std::uint64_t m_now;
    TimerInternal* m_head = nullptr;
    CTimerThread* m_idle = nullptr;
    int m_idleCount = 0;
    int m_threadCount = 0;
    bool m_exiting = false;

protected:
    void threadProc() override;
};

class CTimerThread : public CThread
{
public:
    explicit CTimerThread(TimerManagerInternal* manager)
        : CThread("[Pooled]", priorDefault, policyNormal, 0), m_manager(manager), m_semaphore(0)
    {
    }

    ~CTimerThread() override { waitThreadOver(); }

    void quit()
    {
        m_quit = true;
        m_semaphore.post();
        destroyThread();
    }

    CTimer::Proc m_proc;
    unsigned long m_argument = 0;
    TimerInternal* m_record = nullptr;
    CTimerThread* m_next = nullptr;
    std::atomic<bool> m_quit{false};
    TimerManagerInternal* m_manager;
    CSemaphore m_semaphore;

protected:
    void threadProc() override
    {
        t_currentTimerThread = this;
        while (looping()) {
            m_semaphore.pend();
            if (m_quit) break;
            applyKernelName(getThreadName());
            m_proc(m_argument);
            setThreadName("[Pooled]");
            applyKernelName("[Pooled]");
            m_manager->threadDone(this);
        }
        t_currentTimerThread = nullptr;
    }
};

TimerManagerInternal::TimerManagerInternal()
    : CThread("TimerManager", 1, policyNormal, 0), m_now(CTime::getCurrentMilliSecond())
{
}

TimerManagerInternal::~TimerManagerInternal()
{
    waitThreadOver();
}

void TimerManagerInternal::threadProc()
{
    while (looping()) {
        CThread::sleep(10);
        CScopedEnter lock(m_lock);
        std::uint64_t now = CTime::getCurrentMilliSecond();
        if (now == m_now) continue;
        m_now = now;
        // A timer due exactly now waits for the next tick.
        while (m_head && m_head->due < m_now) fire(m_head);
    }
}

void TimerManagerInternal::link(TimerInternal* timer)
{
    // Before the first timer due at the same time or later: among equal due
    // times the newest comes first.
    TimerInternal* prev = nullptr;
    TimerInternal* at = m_head;
    while (at && at->due < timer->due) {
        prev = at;
        at = at->next;
    }
    timer->prev = prev;
    timer->next = at;
    if (prev)
        prev->next = timer;
    else
        m_head = timer;
    if (at) at->prev = timer;
    timer->linked = true;
}

void TimerManagerInternal::unlink(TimerInternal* timer)
{
    if (!timer->linked) return;
    if (timer->prev)
        timer->prev->next = timer->next;
    else
        m_head = timer->next;
    if (timer->next) timer->next->prev = timer->prev;
    timer->prev = timer->next = nullptr;
    timer->linked = false;
}

bool TimerManagerInternal::fire(TimerInternal* timer)
{
    unlink(timer);
    if (timer->period) {
        if (timer->due <= m_now)
            timer->due += ((m_now - timer->due) / timer->period + 1) * (std::uint64_t)timer->period;
        link(timer);
    } else {
        timer->started = false;
    }
    // At most one run at a time: this round is skipped.
    if (timer->running) return false;

    CTimerThread* thread = m_idle;
    if (thread) {
        m_idle = thread->m_next;
        thread->m_next = nullptr;
        --m_idleCount;
    } else {
        thread = new CTimerThread(this);
        if (!thread->createThread()) {
            delete thread;
            LUMA_LOG_THIS(logLevelError, "CTimer '%s' could not get a timer thread\n", timer->name);
            return false;
        }
        ++m_threadCount;
    }
    thread->setThreadName(timer->name);
    thread->m_proc = timer->proc;
    thread->m_argument = timer->argument;
    thread->m_record = timer;
    timer->running = thread;
    thread->m_semaphore.post();
    return true;
}

void TimerManagerInternal::threadDone(CTimerThread* thread)
{
    CScopedEnter lock(m_lock);
    if (TimerInternal* record = thread->m_record) {
        if (record->orphan)
            delete record;
        else
            record->running = nullptr;
    }
    thread->m_record = nullptr;
    thread->m_proc = CTimer::Proc();
    thread->m_next = m_idle;
    m_idle = thread;
    ++m_idleCount;
}

bool TimerManagerInternal::shutdown()
{
    destroyThread();
    // Procedures still running return their threads to the pool; give them
    // a moment, then end every pooled thread.
    for (int wait = 0;; ++wait) {
        CTimerThread* idle;
        bool done;
        {
            CScopedEnter lock(m_lock);
            m_exiting = true;
            idle = m_idle;
            m_idle = nullptr;
            m_threadCount -= m_idleCount;
            m_idleCount = 0;
            done = m_threadCount == 0;
        }
        while (idle) {
            CTimerThread* next = idle->m_next;
            idle->quit();
            delete idle;
            idle = next;
        }
        if (done) return true;
        if (wait >= 200) return false;
        CThread::sleep(10);
    }
}

namespace {

std::atomic<TimerManagerInternal*> s_service{nullptr};

} // namespace

CTimerManager::CTimerManager() : m_internal(nullptr)
{
    LUMA_LOG_THIS(logLevelTrace, "CTimerManager::CTimerManager()>>>>>>>>>\n");
    // Builds the log's print-delegate list before the service, so that the
    // list outlives it when the process exits.
    attachPrint(PrintProc(&ignorePrint));
    detachPrint(PrintProc(&ignorePrint));
    m_internal = new TimerManagerInternal;
    s_service = m_internal;
    m_internal->createThread();
}

CTimerManager::~CTimerManager()
{
    s_service = nullptr;
    // A procedure that never returned keeps the service alive.
    if (m_internal->shutdown()) delete m_internal;
}

CTimerManager* CTimerManager::instance()
{
    static CTimerManager manager;
    return &manager;
}

int CTimerManager::getPooledThreadCount()
{
    CScopedEnter lock(m_internal->m_lock);
    return m_internal->m_threadCount;
}

CTimer::CTimer(const char* name) : m_internal(new TimerInternal)
{
    CTimerManager::instance();
    std::strncpy(m_internal->name, name ? name : "", sizeof(m_internal->name) - 1);
}

CTimer::~CTimer()
{
    TimerManagerInternal* service = s_service;
    if (!service) {
        delete m_internal;
        return;
    }
    stopAndWait();
    CScopedEnter lock(service->m_lock);
    // Only a procedure destroying its own timer can still be running here.
    if (m_internal->running)
        m_internal->orphan = true;
    else
        delete m_internal;
}

bool CTimer::start(Proc proc, unsigned delay, unsigned period, unsigned long argument,
                   unsigned timeout)
{
    TimerManagerInternal* service = s_service;
    if (!service) return false;
    CScopedEnter lock(service->m_lock);
    TimerInternal* t = m_internal;
    t->proc = proc;
    t->due = service->m_now + delay;
    t->period = period;
    t->argument = argument;
    t->timeout = timeout;
    service->unlink(t);  // a running or armed timer may be re-armed
    service->link(t);
    t->started = true;
    if (delay == 0) return service->fire(t);
    return true;
}

bool CTimer::stop(bool callNow)
{
    TimerManagerInternal* service = s_service;
    if (!service) return false;
    CScopedEnter lock(service->m_lock);
    TimerInternal* t = m_internal;
    if (!t->started) return false;
    service->unlink(t);
    t->started = false;
    if (t->period == 0 && callNow) return service->fire(t);
    return true;
}

bool CTimer::stopAndWait()
{
    TimerManagerInternal* service = s_service;
    if (!service) return true;
    stop(false);
    CScopedEnter lock(service->m_lock);
    for (unsigned waits = 0;
         m_internal->running && m_internal->running != t_currentTimerThread; ++waits) {
        if (waits % 500 == 0)
            LUMA_LOG_THIS(logLevelInfo, "CTimer::Stop '%s' wait callback exit!\n",
                          m_internal->name);
        service->m_lock.leave();
        CThread::sleep(10);
        service->m_lock.enter();
    }
    return true;
}

bool CTimer::isStarted()
{
    TimerManagerInternal* service = s_service;
    if (!service) return false;
    CScopedEnter lock(service->m_lock);
    return m_internal->started;
}

const char* CTimer::getName()
{
    return m_internal->name;
}

} // namespace Infra
} // namespace Orvane

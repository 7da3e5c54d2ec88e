#ifndef ORVANE_NETFRAMEWORK_NTIMER_H
#define ORVANE_NETFRAMEWORK_NTIMER_H

#include <atomic>
#include <cstdint>
#include <vector>

#include "infra/Mutex.h"
#include "netframework/NetHandler.h"

namespace Orvane {
namespace NetFramework {

class CNTimerEvent;

// One drift-free periodic reactor timer driving a list of events: the n-th
// tick is due at start + n x period. Created with create(), ended with
// Close() (it deletes itself in handle_close).
class CNTimer : public CNetHandler
{
public:
    // Null when it cannot be allocated.
    static CNTimer* create(std::int64_t periodUs);

    // Makes the event ready (state 1 -> 2) and appends it; 0.
    int AddEvent(CNTimerEvent* event);

    std::int64_t handle_timeout(long id) override;
    int handle_close(CNetHandler* handler) override;

    std::uint64_t GetTickCount() const { return m_ticks; }

    // Pool teardown, while the network threads still run: from the first
    // call on, ticks no longer unlink closed events (a close they asked for
    // after the teardown's close drain would be dropped with the reactor,
    // and the event with it); the teardown closes them instead, so that the
    // drain deletes them. The number closed, or -1 when a timer was busy
    // ticking (call again: a tick may close more).
    static int CloseRemovedForTeardown();
    // Pool teardown, after the threads were joined and the reactor freed:
    // events closed since the last call above are handed to their
    // handle_close here, on the calling thread; ticks unlink again.
    static void FreeRemovedAfterTeardown();

private:
    explicit CNTimer(std::int64_t periodUs);
    ~CNTimer() override;
    // List lock held. Unlinks the events marked for removal; a chain
    // through their m_next.
    CNTimerEvent* unlinkRemoved();
    // List lock held. Unlinks and closes them; the number closed.
    int purgeClosed();

    std::int64_t m_start;
    // Counted on the timer's thread, read by GetTickCount from any.
    std::atomic<std::uint64_t> m_ticks;
    std::int64_t m_period;
    long m_mainTimer;
    long m_houseTimer;
    CNTimerEvent* m_head;
    CNTimerEvent* m_tail;
    Infra::CMutex m_listLock;
};

// A process-wide CNTimer that many events join, so that the number of
// reactor timers does not grow with theirs. Made on first use and again
// after the network thread pool was rebuilt: a pool teardown forgets its
// reactor timers, so a timer made under an earlier pool never ticks again.
class CSharedTimer
{
public:
    explicit CSharedTimer(std::int64_t periodUs) : m_period(periodUs), m_timer(nullptr), m_generation(0) {}

    // The current pool's timer, made when needed; null without a pool.
    CNTimer* Get();
    // The timer last made, null before the first Get with a pool.
    CNTimer* Current();

private:
    Infra::CMutex m_lock;
    const std::int64_t m_period;
    CNTimer* m_timer;
    unsigned m_generation;
    // Timers of torn-down pools: their reactor timers are gone, so nothing
    // may close or use them (a later teardown only frees the events they
    // hold closed); kept so that they stay owned.
    std::vector<CNTimer*> m_retired;
};

// One event a CNTimer ticks while it runs.
class CNTimerEvent : public CNetHandler
{
public:
    enum
    {
        STATE_REMOVE = 0,
        STATE_CREATED = 1,
        STATE_READY = 2,
        STATE_RUNNING = 3,
        STATE_STOPPED = 4,
    };

    CNTimerEvent();
    ~CNTimerEvent() override;

    void Start();
    void Stop();
    // Never added: closed at once. Otherwise marked for removal; its timer
    // unlinks and closes it at its next tick or housekeeping call.
    void Close() override;
    // The tick callback, once per period on a network thread while running;
    // the result is not used.
    virtual int handle_timer_event();

    int GetState() const;

private:
    friend class CNTimer;
    void closeNow();

    mutable Infra::CMutex m_lock;
    CNTimerEvent* m_next;
    int m_state;
};

} // namespace NetFramework
} // namespace Orvane

#endif

#ifndef ORVANE_NETFRAMEWORK_NTIMER_H
#define ORVANE_NETFRAMEWORK_NTIMER_H

#include <atomic>
#include <cstdint>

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

private:
    explicit CNTimer(std::int64_t periodUs);
    ~CNTimer() override;
    void purgeClosed();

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

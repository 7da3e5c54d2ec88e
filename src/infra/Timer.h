#ifndef ORVANE_INFRA_TIMER_H
#define ORVANE_INFRA_TIMER_H

#include "infra/Function.h"

namespace Orvane {
namespace Infra {

struct TimerInternal;
class TimerManagerInternal;

// A timer of the process-wide timer service. The "TimerManager" thread ticks
// every 10 ms; due procedures run on pooled timer threads, at most one run of
// a timer at a time (rounds falling due meanwhile are skipped).
class CTimer
{
public:
    typedef TFunction1<void, unsigned long> Proc;

    // name: at most 31 characters are kept. The first timer builds the service.
    explicit CTimer(const char* name);
    // Disarms with stopAndWait and frees the timer (also from its own procedure).
    virtual ~CTimer();

    CTimer(const CTimer&) = delete;
    CTimer& operator=(const CTimer&) = delete;

    // Arms (or re-arms) the timer: due delay ms after the last tick, then every
    // period ms (0: once). timeout is kept but has no effect. With delay 0 the
    // timer fires at once and the result is that of the firing (false when a
    // run of its procedure is still in progress); otherwise true.
    bool start(Proc proc, unsigned delay, unsigned period, unsigned long argument = 0,
               unsigned timeout = 0);
    // Disarms; false when not armed. callNow on an armed one-shot timer fires
    // it at once and gives the firing's result.
    bool stop(bool callNow = false);
    // Disarms and waits until no run of the procedure is in progress on
    // another thread (not when called from the procedure itself). Always true.
    bool stopAndWait();
    bool isStarted();

    const char* getName();

private:
    TimerInternal* m_internal;
};

// The timer service singleton.
class CTimerManager
{
public:
    static CTimerManager* instance();

    // Timer threads created so far (idle and busy); the pool never shrinks.
    int getPooledThreadCount();

    CTimerManager(const CTimerManager&) = delete;
    CTimerManager& operator=(const CTimerManager&) = delete;

private:
    friend class CTimer;
    friend struct CTimerManagerHolder;

    CTimerManager();
    ~CTimerManager();

    TimerManagerInternal* m_internal;
};

} // namespace Infra
} // namespace Orvane

#endif

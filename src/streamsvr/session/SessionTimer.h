// Calls a media session's delegate every N seconds. Every session timer of
// the process rides on one shared one-second network timer, so the number
// of reactor timers does not grow with the number of sessions.
#ifndef ORVANE_STREAMSVR_SESSION_SESSIONTIMER_H
#define ORVANE_STREAMSVR_SESSION_SESSIONTIMER_H

#include <cstdint>

#include "infra/Function.h"
#include "infra/Mutex.h"
#include "netframework/NTimer.h"

namespace Orvane {
namespace StreamSvr {

class CSessionTimer : public NetFramework::CNTimerEvent
{
public:
    typedef Infra::TFunction0<void> Callback;

    // Creates the shared timer on first use and again after the network
    // thread pool was rebuilt (without a pool the next create retries). Null
    // when the session timer cannot be allocated.
    static CSessionTimer* create();

    // The first call comes on the seconds-th tick after start, then every
    // seconds ticks. Always 0.
    int start(std::uint32_t seconds, const Callback& callback);
    // Returns after a running callback has finished; none starts later.
    int stop();
    // Closes the timer; it is deleted after the shared timer's next tick
    // (at once when it never joined one). Do not touch it afterwards.
    void destroy();

    // The timer shared by every session timer, null before the first
    // create with a thread pool.
    static NetFramework::CNTimer* sharedTimer();

    int handle_timer_event() override;
    int handle_close(NetFramework::CNetHandler* handler) override;

private:
    CSessionTimer();
    ~CSessionTimer() override;

    Infra::CMutex m_mutex;
    std::uint32_t m_tick_count;
    std::uint32_t m_interval;
    Callback m_callback;
};

}  // namespace StreamSvr
}  // namespace Orvane

#endif

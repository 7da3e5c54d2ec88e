// A timer event on the process-wide one-second RTSP timer that calls a
// delegate every period ticks; the session uses it for its keep-alive
// requests and its answer time-out.
#ifndef ORVANE_STREAMAPP_SESSIONALIVETIMER_H
#define ORVANE_STREAMAPP_SESSIONALIVETIMER_H

#include <cstdint>

#include "infra/Function.h"
#include "netframework/NTimer.h"

namespace Orvane {
namespace StreamApp {

class CSessionAliveTimer : public NetFramework::CNTimerEvent
{
public:
    typedef Infra::TFunction0<void> Proc;

    // A new event added to the shared timer (created on first use and kept
    // while the network thread pool stands), not started; null when the
    // shared timer cannot be made (no pool).
    static CSessionAliveTimer* create(long ownerId);

    // Set before Start(): the ticks run on a network thread and read them
    // unlocked.
    void setProc(const Proc& proc) { m_proc = proc; }
    void setPeriod(std::uint32_t period) { m_period = period == 0 ? 1 : period; }
    std::uint32_t period() const { return m_period; }
    void setRunning(int running) { m_running = running; }
    int running() const { return m_running; }

    // Counts a tick; every period-th one calls the delegate.
    int handle_timer_event() override;
    // Empties the delegate, tells the owner (message type 1) and deletes
    // the event.
    int handle_close(NetFramework::CNetHandler* handler) override;

    enum { MSG_TIMER_CLOSED = 1 };

protected:
    explicit CSessionAliveTimer(long ownerId);
    ~CSessionAliveTimer() override;

private:
    std::uint32_t m_count;
    Proc m_proc;
    std::uint32_t m_period;
    int m_running;
    long m_ownerId;
};

}  // namespace StreamApp
}  // namespace Orvane

#endif

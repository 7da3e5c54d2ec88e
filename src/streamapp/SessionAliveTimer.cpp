/*
 * Hangs events on one shared timer that ticks once a second; each event counts the ticks itself
 * and calls its delegate when the count reaches its period.
 */
#include "streamapp/SessionAliveTimer.h"

#include <new>

namespace Orvane {
namespace StreamApp {

namespace {

const std::int64_t kTickUs = 1000000;

// Never destroyed, like the events that may point at its timer.
NetFramework::CSharedTimer& shared()
{
    static NetFramework::CSharedTimer* s = new NetFramework::CSharedTimer(kTickUs);
    return *s;
}

}  // namespace

CSessionAliveTimer* CSessionAliveTimer::create(long ownerId)
{
    NetFramework::CNTimer* timer = shared().Get();
    if (!timer)
        return nullptr;
    CSessionAliveTimer* event = new (std::nothrow) CSessionAliveTimer(ownerId);
    if (event)
        timer->AddEvent(event);
    return event;
}

CSessionAliveTimer::CSessionAliveTimer(long ownerId)
    : m_count(0), m_period(1), m_running(0), m_ownerId(ownerId)
{
}

CSessionAliveTimer::~CSessionAliveTimer() = default;

int CSessionAliveTimer::handle_timer_event()
{
    // With a period of 3, ticks one and two only count; the third resets the count to 0 and calls
    // the delegate.
    if (++m_count >= m_period) {
        m_count = 0;
        if (!m_proc.empty())
            m_proc();
    }
    return 0;
}

int CSessionAliveTimer::handle_close(NetFramework::CNetHandler*)
{
    m_proc = Proc();
    // An owner id of 0 means nobody is told.
    if (m_ownerId != 0)
        Notify(m_ownerId, MSG_TIMER_CLOSED, 0);
    // No member may be touched after this.
    delete this;
    return -1;
}

}  // namespace StreamApp
}  // namespace Orvane

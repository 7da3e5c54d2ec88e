#include "streamapp/SessionAliveTimer.h"

#include <mutex>
#include <new>
#include <vector>

#include "netframework/NetThread.h"

namespace Orvane {
namespace StreamApp {

namespace {

const std::int64_t kTickUs = 1000000;

std::mutex g_timerLock;
NetFramework::CNTimer* g_timer = nullptr;
unsigned g_timerGeneration = 0;
// Timers of pools that were torn down: the reactor forgot them, nothing may
// touch them any more; kept only so that they stay owned.
std::vector<NetFramework::CNTimer*>* g_retired = nullptr;

}  // namespace

CSessionAliveTimer* CSessionAliveTimer::create(long ownerId)
{
    std::lock_guard<std::mutex> guard(g_timerLock);
    // A pool teardown forgets the timer's reactor timers: the timer made
    // under an earlier pool never ticks again, so the new pool gets its own.
    const unsigned generation = NetFramework::CNetThread::GetGeneration();
    if (g_timer && g_timerGeneration != generation) {
        if (!g_retired)
            g_retired = new std::vector<NetFramework::CNTimer*>();
        g_retired->push_back(g_timer);
        g_timer = nullptr;
    }
    if (!g_timer) {
        g_timer = NetFramework::CNTimer::create(kTickUs);
        g_timerGeneration = generation;
    }
    if (!g_timer)
        return nullptr;
    CSessionAliveTimer* event = new (std::nothrow) CSessionAliveTimer(ownerId);
    if (event)
        g_timer->AddEvent(event);
    return event;
}

CSessionAliveTimer::CSessionAliveTimer(long ownerId)
    : m_count(0), m_period(1), m_running(0), m_ownerId(ownerId)
{
}

CSessionAliveTimer::~CSessionAliveTimer() = default;

int CSessionAliveTimer::handle_timer_event()
{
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
    if (m_ownerId != 0)
        Notify(m_ownerId, MSG_TIMER_CLOSED, 0);
    delete this;
    return -1;
}

}  // namespace StreamApp
}  // namespace Orvane

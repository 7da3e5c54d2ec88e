#include "streamsvr/session/SessionTimer.h"

#include <new>

#include "netframework/NetThread.h"
#include "streamsvr/format/StreamLog.h"

namespace Orvane {
namespace StreamSvr {

namespace {

const std::int64_t kTickUs = 1000000;

// Never destroyed: timer events may still point at its timer while the
// library unloads.
NetFramework::CSharedTimer& shared()
{
    static NetFramework::CSharedTimer* s = new NetFramework::CSharedTimer(kTickUs);
    return *s;
}

}  // namespace

CSessionTimer* CSessionTimer::create()
{
    NetFramework::CNTimer* timer = shared().Get();
    CSessionTimer* t = new (std::nothrow) CSessionTimer();
    if (t && timer)
        timer->AddEvent(t);
    return t;
}

NetFramework::CNTimer* CSessionTimer::sharedTimer()
{
    return shared().Current();
}

CSessionTimer::CSessionTimer() : m_tick_count(0), m_interval(1) {}

CSessionTimer::~CSessionTimer() {}

int CSessionTimer::start(std::uint32_t seconds, const Callback& callback)
{
    Infra::CGuard guard(m_mutex);
    m_callback = callback;
    m_interval = seconds;
    // Ticks counted before a stop would bring the first call forward, or,
    // with a shorter interval, past it for good.
    m_tick_count = 0;
    STREAMSVR_LOG_OBJ(CStreamLog::levelInfo, "start time, second(%d)\n", static_cast<int>(seconds));
    Start();
    return 0;
}

int CSessionTimer::stop()
{
    Infra::CGuard guard(m_mutex);
    STREAMSVR_LOG_OBJ(CStreamLog::levelInfo, "stop time, second(%d)\n", static_cast<int>(m_interval));
    Stop();
    m_callback = Callback();
    return 0;
}

void CSessionTimer::destroy()
{
    // Made without a network thread pool it joined no shared timer, and no
    // reactor will call handle_close.
    const bool orphan = GetState() == STATE_CREATED && !NetFramework::CNetThread::IsRunning();
    Close();
    if (orphan)
        delete this;
}

int CSessionTimer::handle_timer_event()
{
    Infra::CGuard guard(m_mutex);
    if (++m_tick_count == m_interval) {
        if (!m_callback.empty())
            m_callback();
        m_tick_count = 0;
    }
    return 0;
}

int CSessionTimer::handle_close(NetFramework::CNetHandler* /*handler*/)
{
    delete this;
    return -1;
}

}  // namespace StreamSvr
}  // namespace Orvane

#include "api/CallbackGate.h"

namespace {

// Application calls running on this thread, the innermost gate they came
// through and how many calls of that gate run here.
thread_local int t_depth = 0;
thread_local const CCallbackGate* t_gate = nullptr;
thread_local int t_gateDepth = 0;

} // namespace

CCallbackGate::Call::Call(CCallbackGate& gate)
    : m_gate(gate), m_entered(false), m_outer(t_gate), m_outerDepth(t_gateDepth)
{
    {
        std::lock_guard<std::mutex> g(gate.m_mutex);
        if (!gate.m_open)
            return;
        ++gate.m_running;
    }
    m_entered = true;
    ++t_depth;
    if (t_gate == &gate) {
        ++t_gateDepth;
    } else {
        t_gate = &gate;
        t_gateDepth = 1;
    }
}

CCallbackGate::Call::~Call()
{
    if (!m_entered)
        return;
    --t_depth;
    t_gate = m_outer;
    t_gateDepth = m_outerDepth;
    std::lock_guard<std::mutex> g(m_gate.m_mutex);
    --m_gate.m_running;
    m_gate.m_idle.notify_all();
}

bool CCallbackGate::open()
{
    std::lock_guard<std::mutex> g(m_mutex);
    m_open = !m_sealed;
    return m_open;
}

void CCallbackGate::seal()
{
    std::lock_guard<std::mutex> g(m_mutex);
    m_sealed = true;
    m_open = false;
}

void CCallbackGate::close()
{
    std::lock_guard<std::mutex> g(m_mutex);
    m_open = false;
}

bool CCallbackGate::isOpen()
{
    std::lock_guard<std::mutex> g(m_mutex);
    return m_open;
}

void CCallbackGate::wait()
{
    const int own = t_gate == this ? t_gateDepth : 0;
    std::unique_lock<std::mutex> g(m_mutex);
    m_idle.wait(g, [&] { return m_running <= own; });
}

bool CCallbackGate::inApplicationCall()
{
    return t_depth > 0;
}

CCallbackGate::ApplicationScope::ApplicationScope()
{
    ++t_depth;
}

CCallbackGate::ApplicationScope::~ApplicationScope()
{
    --t_depth;
}

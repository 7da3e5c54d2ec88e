/*
 * Keeps a per-thread depth of application calls, shared by every gate and scope, which wait()
 * consults before blocking.
 */
#include "api/CallbackGate.h"

namespace {

// Application calls running on this thread.
thread_local int t_depth = 0;

} // namespace

CCallbackGate::Call::Call(CCallbackGate& gate) : m_call(gate.m_gate)
{
    // A refused entry is not counted, here or in the destructor.
    if (m_call)
        ++t_depth;
}

CCallbackGate::Call::~Call()
{
    if (m_call)
        --t_depth;
}

void CCallbackGate::wait()
{
    if (!inApplicationCall())
        m_gate.wait();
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

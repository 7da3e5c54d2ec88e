/*
 * Tracks the calls running through a gate in a doubly linked list of the call objects themselves,
 * so entering allocates no list node. Each call links itself in its constructor and unlinks in its
 * destructor, and one mutex guards the list, the counters and the open state. Waiters sleep on
 * m_left and check the list again when a call leaves.
 */
#include "infra/CallGate.h"

namespace Orvane {
namespace Infra {

CCallGate::CCall::CCall(CCallGate& gate, std::uint64_t tag)
    : m_gate(gate), m_ticket(0), m_tag(tag), m_thread(std::this_thread::get_id()), m_prev(nullptr),
      m_next(nullptr), m_entered(false)
{
    std::lock_guard<std::mutex> g(gate.m_mutex);
    // A refused call is never linked, so its destructor has nothing to undo.
    if (!gate.m_open)
        return;
    m_ticket = gate.m_nextTicket++;
    m_next = gate.m_calls;
    if (m_next)
        m_next->m_prev = this;
    gate.m_calls = this;
    ++gate.m_running;
    m_entered = true;
}

CCallGate::CCall::~CCall()
{
    if (!m_entered)
        return;
    std::lock_guard<std::mutex> g(m_gate.m_mutex);
    if (m_prev)
        m_prev->m_next = m_next;
    else
        m_gate.m_calls = m_next;
    if (m_next)
        m_next->m_prev = m_prev;
    --m_gate.m_running;
    // Notified with the mutex held: a woken waiter can't return from wait until this destructor
    // lets go of it.
    if (m_gate.m_waiters > 0)
        m_gate.m_left.notify_all();
}

bool CCallGate::open()
{
    std::lock_guard<std::mutex> g(m_mutex);
    m_open = !m_sealed;
    return m_open;
}

void CCallGate::close()
{
    std::lock_guard<std::mutex> g(m_mutex);
    m_open = false;
}

void CCallGate::seal()
{
    std::lock_guard<std::mutex> g(m_mutex);
    m_sealed = true;
    m_open = false;
}

bool CCallGate::isOpen() const
{
    std::lock_guard<std::mutex> g(m_mutex);
    return m_open;
}

// The caller holds m_mutex.
bool CCallGate::othersBefore(std::uint64_t ticket, std::uint64_t tag, std::thread::id self) const
{
    for (const CCall* c = m_calls; c != nullptr; c = c->m_next)
        if (c->m_ticket < ticket && c->m_thread != self && (tag == anyTag || c->m_tag == tag))
            return true;
    return false;
}

void CCallGate::wait(std::uint64_t tag)
{
    const std::thread::id self = std::this_thread::get_id();
    std::unique_lock<std::mutex> g(m_mutex);
    // With tickets 0 and 1 running on other threads, this is 2: both are waited for, while a call
    // entering later gets 2 or more and is passed over.
    const std::uint64_t ticket = m_nextTicket;
    if (!othersBefore(ticket, tag, self))
        return;
    ++m_waiters;
    m_left.wait(g, [&] { return !othersBefore(ticket, tag, self); });
    --m_waiters;
}

bool CCallGate::runningHere(std::uint64_t tag) const
{
    const std::thread::id self = std::this_thread::get_id();
    std::lock_guard<std::mutex> g(m_mutex);
    for (const CCall* c = m_calls; c != nullptr; c = c->m_next)
        if (c->m_thread == self && (tag == anyTag || c->m_tag == tag))
            return true;
    return false;
}

int CCallGate::running() const
{
    std::lock_guard<std::mutex> g(m_mutex);
    return m_running;
}

} // namespace Infra
} // namespace Orvane

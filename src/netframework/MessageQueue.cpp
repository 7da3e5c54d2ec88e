/*
 * Keeps messages in arrival order from m_head onwards, wrapping at the ring's end, with each
 * public call under the one mutex; pushLocked relies on PushClaim holding it.
 */
#include "netframework/MessageQueue.h"

#include <cstring>

namespace Orvane {
namespace NetFramework {

typedef Infra::CGuard Guard;

CMessageQueue::CMessageQueue() : m_ring(64), m_head(0), m_count(0), m_eventFlag(false) {}

std::size_t CMessageQueue::pushLocked(const Message& msg)
{
    if (m_count == m_ring.size())
    {
        std::vector<Message> grown(m_ring.size() * 2);
        // Unwrapping restores the order for the new size: full at 64 with m_head 10, message 60
        // moves from slot 6 to slot 60.
        for (std::size_t i = 0; i < m_count; ++i)
            grown[i] = m_ring[(m_head + i) % m_ring.size()];
        m_ring.swap(grown);
        m_head = 0;
    }
    m_ring[(m_head + m_count) % m_ring.size()] = msg;
    return ++m_count;
}

std::size_t CMessageQueue::PushClaim(const Message& msg, bool* claimed)
{
    Guard g(m_mutex);
    *claimed = !m_eventFlag;
    m_eventFlag = true;
    return pushLocked(msg);
}

std::size_t CMessageQueue::Pop(Message& out)
{
    Guard g(m_mutex);
    std::size_t before = m_count;
    if (m_count == 0)
    {
        std::memset(&out, 0, sizeof(out));
    }
    else
    {
        out = m_ring[m_head];
        m_head = (m_head + 1) % m_ring.size();
        --m_count;
    }
    // Also true for an empty pop: RemoveTo can drain the ring and leave the flag set, and without
    // this no later push could claim the event.
    if (before < 2)
        m_eventFlag = false;
    return before;
}

std::size_t CMessageQueue::RemoveTo(std::int32_t to)
{
    Guard g(m_mutex);
    std::size_t kept = 0;
    const std::size_t size = m_ring.size();
    for (std::size_t i = 0; i < m_count; ++i)
    {
        const Message& m = m_ring[(m_head + i) % size];
        // kept never passes i, so no unread message is overwritten.
        if (m.to != to)
            m_ring[(m_head + kept++) % size] = m;
    }
    const std::size_t removed = m_count - kept;
    m_count = kept;
    return removed;
}

void CMessageQueue::Clear()
{
    Guard g(m_mutex);
    m_head = 0;
    m_count = 0;
    m_eventFlag = false;
}

} // namespace NetFramework
} // namespace Orvane

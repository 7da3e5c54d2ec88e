/*
 * Hands out negative ids under one mutex, from a counter or, once more than 1024 released ids
 * wait, from the oldest entry of a ring. A released id therefore comes back only after at least
 * 1024 later releases.
 */
#include "netframework/PseudoId.h"

namespace Orvane {
namespace NetFramework {

typedef Infra::CGuard Guard;

CPseudoId::CPseudoId() : m_fresh(-100), m_ring(2048, 0), m_head(0), m_count(0) {}

std::int32_t CPseudoId::Allocate()
{
    Guard g(m_mutex);
    if (m_count > 1024)
    {
        // For example, 0xFFFF9B00 becomes 0xFFFF9B01, and 0xFFFF9BFF wraps to 0xFFFF9B00 within
        // its block of 256.
        std::uint32_t old = static_cast<std::uint32_t>(m_ring[m_head]);
        m_head = (m_head + 1) % m_ring.size();
        --m_count;
        // Same upper 24 bits, lowest byte one higher: reused late and never
        // equal to an id that may still be in use.
        return static_cast<std::int32_t>((old & 0xFFFFFF00u) | ((old + 1) & 0xFFu));
    }
    std::int32_t id = m_fresh * 256;
    --m_fresh;
    return id;
}

void CPseudoId::Release(std::int32_t id)
{
    if (id > -25600)
        return;
    Guard g(m_mutex);
    // After FreeRing there are no slots, and the modulo below would divide by zero.
    if (m_ring.empty())
        return;
    if (m_count == m_ring.size())
    {
        // At the cap the id is dropped and not reused.
        if (m_ring.size() >= 204800)
            return;
        std::size_t size = m_ring.size() * 2;
        if (size > 204800)
            size = 204800;
        std::vector<std::int32_t> grown(size, 0);
        // Unrolls the ring so the oldest id lands at index 0 and the release order survives.
        for (std::size_t i = 0; i < m_count; ++i)
            grown[i] = m_ring[(m_head + i) % m_ring.size()];
        m_ring.swap(grown);
        m_head = 0;
    }
    m_ring[(m_head + m_count) % m_ring.size()] = id;
    ++m_count;
}

void CPseudoId::Reset(bool restartCounter)
{
    Guard g(m_mutex);
    m_ring.assign(2048, 0);
    m_head = 0;
    m_count = 0;
    if (restartCounter)
        m_fresh = -100;
}

void CPseudoId::FreeRing()
{
    Guard g(m_mutex);
    std::vector<std::int32_t>().swap(m_ring);
    m_head = 0;
    m_count = 0;
}

} // namespace NetFramework
} // namespace Orvane

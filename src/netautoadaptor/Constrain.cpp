/*
 * Caps traffic by granting bytes from a per-window budget that setup derives from the rate; take
 * charges each grant at once, and giveBack corrects the charge afterwards.
 */
#include "netautoadaptor/Constrain.h"

#include <cstdint>
#include <limits>
#include <new>

namespace Orvane {
namespace NetAutoAdaptor {

CConstrain* CConstrain::CFactory::create() { return new (std::nothrow) CConstrain; }

void CConstrain::CFactory::ensureRegistered() { TRegisteredFactory<CFactory>::ensureRegistered(factoryName()); }

CConstrain::CConstrain() : m_window(500), m_windowBudget(-1), m_used(0), m_windowStart(0) {}

CConstrain::~CConstrain() {}

void CConstrain::setup(std::uint32_t kbps, int windowMs)
{
    m_window = windowMs;
    std::int64_t ms = windowMs > 0 ? windowMs : 0;
    // Kilobits of 1024 bits become bytes per window, computed in 64 bits: 2000 kbps over 500 ms
    // gives 128000.
    std::uint64_t budget = std::uint64_t(kbps) * 1024 / 8 * std::uint64_t(ms) / 1000;
    const std::uint64_t maxBudget = static_cast<std::uint64_t>(std::numeric_limits<int>::max());
    m_windowBudget = static_cast<int>(budget > maxBudget ? maxBudget : budget);
}

bool CConstrain::take(int& budget, std::uint64_t now)
{
    // Until setup runs the budget is -1, and the request passes uncapped.
    if (m_windowBudget < 0)
        return false;
    // The window does not slide: it restarts at the first call after it has run out.
    if (now - m_windowStart > std::uint64_t(std::int64_t(m_window))) {
        m_used = 0;
        m_windowStart = now;
    }
    if (m_used >= m_windowBudget) {
        budget = 0;
    } else {
        int rest = m_windowBudget - m_used;
        if (budget > rest)
            budget = rest;
        m_used += budget;
    }
    return false;
}

void CConstrain::giveBack(int bytes, int mode)
{
    if (mode == 0)
        m_used += bytes;
    else if (mode == 1)
        m_used -= bytes;
}

} // namespace NetAutoAdaptor
} // namespace Orvane

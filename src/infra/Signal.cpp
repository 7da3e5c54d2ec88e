#include "infra/Signal.h"

#include <chrono>
#include <thread>

#include "infra/Time.h"

namespace Orvane {
namespace Infra {
namespace Detail {

namespace {
// Innermost emit of the calling thread; the scopes link outwards.
thread_local const void* t_innermost = nullptr;
} // namespace

CSignalBase::CEmitScope::CEmitScope(const CSignalBase* signal)
    : m_signal(signal), m_outer(static_cast<CEmitScope*>(const_cast<void*>(t_innermost)))
{
    t_innermost = this;
}

CSignalBase::CEmitScope::~CEmitScope()
{
    t_innermost = m_outer;
}

bool CSignalBase::emittingOnThisThread() const
{
    for (const CEmitScope* scope = static_cast<const CEmitScope*>(t_innermost); scope != nullptr;
         scope = scope->m_outer)
        if (scope->m_signal == this)
            return true;
    return false;
}

void CSignalBase::waitStep()
{
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

std::uint64_t CSignalBase::microClock()
{
    return CTime::getCurrentMicroSecond();
}

std::uint64_t CSignalBase::milliClock()
{
    return CTime::getCurrentMilliSecond();
}

} // namespace Detail
} // namespace Infra
} // namespace Orvane

/*
 * Supplies the signals' call timing from CTime, keeping the Time.h include out of the signal
 * template header.
 */
#include "infra/Signal.h"

#include "infra/Time.h"

namespace Orvane {
namespace Infra {
namespace Detail {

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

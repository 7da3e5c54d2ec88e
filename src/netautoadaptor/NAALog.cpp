/*
 * Keeps the process-wide log mask and the replaceable clock in atomics, so threads can read both
 * without a lock.
 */
#include "netautoadaptor/NAALog.h"

#include <atomic>

#include "infra/Time.h"

namespace Orvane {
namespace NetAutoAdaptor {

namespace {
// Starts with logEncodeAdjust and logConfig on; drop, statistics and frame lines are off.
std::atomic<std::uint32_t> s_logMask(0x11);
std::atomic<MilliClock> s_clock(nullptr);
} // namespace

std::uint32_t getLogMask() { return s_logMask.load(std::memory_order_relaxed); }
void setLogMask(std::uint32_t mask) { s_logMask.store(mask, std::memory_order_relaxed); }

std::uint64_t currentMilliSecond()
{
    // Loaded once, so a concurrent reset to null cannot fall between the test and the call.
    MilliClock clock = s_clock.load(std::memory_order_acquire);
    return clock ? clock() : Infra::CTime::getCurrentMilliSecond();
}

void setMilliClock(MilliClock clock) { s_clock.store(clock, std::memory_order_release); }

} // namespace NetAutoAdaptor
} // namespace Orvane

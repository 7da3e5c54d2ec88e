#include "platform/Clock.h"

#include <atomic>
#include <time.h>

namespace Orvane {
namespace Platform {

namespace {

// Constant-initialised, so they are valid before any dynamic initialiser runs.
std::atomic<CounterProc> s_counter{nullptr};
std::atomic<std::uint64_t> s_frequency{1000000000ull};

} // namespace

std::uint64_t monotonicNanoseconds()
{
    timespec ts;
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<std::uint64_t>(ts.tv_nsec);
}

std::uint64_t readCounter()
{
    CounterProc proc = s_counter.load(std::memory_order_acquire);
    return proc ? proc() : monotonicNanoseconds();
}

std::uint64_t counterFrequency()
{
    if (s_counter.load(std::memory_order_acquire) == nullptr)
        return 1000000000ull;
    return s_frequency.load(std::memory_order_acquire);
}

void setCounter(CounterProc proc, std::uint64_t frequency)
{
    s_frequency.store(frequency ? frequency : 1, std::memory_order_release);
    s_counter.store(proc, std::memory_order_release);
}

std::uint64_t loadCounter()
{
    static const std::uint64_t s_load = monotonicNanoseconds();
    return s_load;
}

namespace {
// Fix the load moment when the library is loaded, not at first use.
[[maybe_unused]] const std::uint64_t s_loadAtStart = loadCounter();
} // namespace

} // namespace Platform
} // namespace Orvane

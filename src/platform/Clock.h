#ifndef ORVANE_PLATFORM_CLOCK_H
#define ORVANE_PLATFORM_CLOCK_H

#include <cstdint>

namespace Orvane {
namespace Platform {

// The monotonic counter behind the library's clocks. By default it reads
// CLOCK_MONOTONIC in nanoseconds; tests install a counter of their own to
// make it jump or run backwards.
typedef std::uint64_t (*CounterProc)();

std::uint64_t readCounter();
std::uint64_t counterFrequency();  // ticks per second of the counter in use

// Installs a counter with its ticks per second; a null proc restores
// CLOCK_MONOTONIC (the frequency is then ignored).
void setCounter(CounterProc proc, std::uint64_t frequency);

// The counter value when the library was loaded (taken at static
// initialisation, or at the first call if that comes earlier).
std::uint64_t loadCounter();

// CLOCK_MONOTONIC in nanoseconds, whatever counter is installed.
std::uint64_t monotonicNanoseconds();

} // namespace Platform
} // namespace Orvane

#endif

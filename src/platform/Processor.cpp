/*
 * Picks the processor count from the first source that gives a positive number: the override, the
 * affinity mask, the online count, then 1.
 */
#include "platform/Processor.h"

#include <atomic>
#include <sched.h>
#include <unistd.h>

namespace Orvane {
namespace Platform {

namespace {
std::atomic<int> s_override{0};
} // namespace

int processorCount()
{
    int forced = s_override.load(std::memory_order_acquire);
    if (forced > 0)
        return forced;
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof(set), &set) == 0) {
        int n = CPU_COUNT(&set);
        if (n > 0)
            return n;
    }
    // Reached when the affinity call fails, for instance because the kernel's mask is larger than
    // cpu_set_t.
    long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<int>(online) : 1;
}

void setProcessorCount(int count)
{
    s_override.store(count > 0 ? count : 0, std::memory_order_release);
}

} // namespace Platform
} // namespace Orvane

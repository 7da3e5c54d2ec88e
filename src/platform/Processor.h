#ifndef ORVANE_PLATFORM_PROCESSOR_H
#define ORVANE_PLATFORM_PROCESSOR_H

namespace Orvane {
namespace Platform {

// Processors this process may run on (sched_getaffinity), at least 1.
// A count set with setProcessorCount takes precedence.
int processorCount();

// Overrides the count (tests of thread-pool sizing); 0 or less restores it.
void setProcessorCount(int count);

} // namespace Platform
} // namespace Orvane

#endif

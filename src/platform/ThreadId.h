#ifndef ORVANE_PLATFORM_THREADID_H
#define ORVANE_PLATFORM_THREADID_H

namespace Orvane {
namespace Platform {

// Kernel id of the calling thread (gettid), cached per thread so that the
// log prefix and lock owners pay no system call after the first use.
int currentThreadId();

} // namespace Platform
} // namespace Orvane

#endif

/*
 * Asks the kernel once per thread; 0 can mark "not read yet" because no thread has that id.
 */
#include "platform/ThreadId.h"

#include <sys/syscall.h>
#include <unistd.h>

namespace Orvane {
namespace Platform {

int currentThreadId()
{
    static thread_local int s_tid = 0;
    if (s_tid == 0)
        s_tid = static_cast<int>(::syscall(SYS_gettid));
    return s_tid;
}

} // namespace Platform
} // namespace Orvane

#ifndef LUMA_TESTS_SUPPORT_CHILDPROCESS_H
#define LUMA_TESTS_SUPPORT_CHILDPROCESS_H

// Ending peer processes a test or benchmark started (no test framework
// needed, so benchmarks include it too).

#include <csignal>

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace LumaTest {

// Ends a child the test started: the signal, then SIGKILL when it has not
// gone after 3 s; the pid becomes -1.
inline void endChild(pid_t& pid, int signal)
{
    if (pid <= 0)
        return;
    ::kill(pid, signal);
    int status = 0;
    for (int i = 0; i < 300 && ::waitpid(pid, &status, WNOHANG) == 0; ++i)
        ::usleep(10000);
    if (::waitpid(pid, &status, WNOHANG) == 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
    }
    pid = -1;
}

} // namespace LumaTest

#endif

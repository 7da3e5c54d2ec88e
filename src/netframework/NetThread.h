#ifndef ORVANE_NETFRAMEWORK_NETTHREAD_H
#define ORVANE_NETFRAMEWORK_NETTHREAD_H

namespace Orvane {
namespace NetFramework {

// The process-wide network thread pool around the reactor. Reference
// counted: only the first creation builds it and only the matching last
// destruction tears it down; every CreateThreadPool (successful or not)
// counts one use to be matched by one DestroyThreadPool.
class CNetThread
{
public:
    // 0 when the pool stands, -1 on failure.
    static int CreateThreadPool(unsigned threadNum, bool fileThreads = false);
    static int DestroyThreadPool();

    // Network threads running now (0 without a pool).
    static int GetThreadNum();
    // The number of threads a pool asked for `requested` threads starts on
    // `processors` processors (already capped at 16).
    static int ComputeThreadNum(unsigned requested, int processors);
    // Processors used for sizing (sched_getaffinity, at most 16); tests set
    // it through Platform::setProcessorCount.
    static int GetProcessorNum();
    // The pool stands (between a successful creation and its teardown).
    static bool IsRunning();
    // Counts the builds of the pool: a handler kept across a teardown (which
    // forgets every handler and timer) can tell that it no longer runs.
    static unsigned GetGeneration();
};

} // namespace NetFramework
} // namespace Orvane

#endif

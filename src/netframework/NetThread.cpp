#include "netframework/NetThread.h"

#include <vector>

#include "infra/Log.h"
#include "infra/Mutex.h"
#include "infra/ThreadLite.h"
#include "infra/Time.h"
#include "netframework/NTimer.h"
#include "netframework/NetReactor.h"
#include "netframework/NetServiceHooks.h"
#include "platform/Processor.h"

namespace Orvane {
namespace NetFramework {

namespace {

struct PoolState
{
    Infra::CMutex mutex;
    unsigned useCount = 0;
    std::vector<Infra::CThreadLite*>* threads = nullptr;
    int threadNum = 0;
    unsigned timerPeriod = 1;
    bool fileThreads = false;
    unsigned generation = 0;
};

PoolState& P()
{
    static PoolState* s = new PoolState;
    return *s;
}

const int THREAD_PRIORITY = 64;
const int THREAD_POLICY = 0;
const std::int64_t CLOSE_DRAIN_US = 2000000;

std::int64_t nowUs()
{
    return static_cast<std::int64_t>(Infra::CTime::getCurrentMicroSecond());
}

void logStage(int stage, int threadNum)
{
    // Routine teardown steps: debug level, so a clean run shows no error line.
    LUMA_LOG(Infra::logLevelDebug, "%s:%d : destroy Thread pool [stage %d],m_threadnum=%d!!\n\n",
             __FILE__, __LINE__, stage, threadNum);
}

} // namespace

int CNetThread::GetProcessorNum()
{
    int p = Platform::processorCount();
    if (p < 1)
        p = 1;
    if (p > 16)
    {
        LUMA_LOG_STATIC(2, "32bit-program maximum number of threads should be 16s. addr=%p\n",
                        static_cast<void*>(&P()));
        p = 16;
    }
    return p;
}

int CNetThread::ComputeThreadNum(unsigned requested, int processors)
{
    long n = static_cast<long>(requested);
    const long p = processors < 1 ? 1 : processors;
    if (p > 1)
    {
        if (n < p)
            n = p;
        else if (n % p != 0)
            n = (n / p + 1) * p;
    }
    return static_cast<int>(n + (p > 4 ? p : 4));
}

int CNetThread::GetThreadNum()
{
    PoolState& s = P();
    Infra::CGuard g(s.mutex);
    return s.threads != nullptr ? s.threadNum : 0;
}

unsigned CNetThread::GetGeneration()
{
    PoolState& s = P();
    Infra::CGuard g(s.mutex);
    return s.generation;
}

bool CNetThread::IsRunning()
{
    return CNetReactor::IsRunning();
}

int CNetThread::CreateThreadPool(unsigned threadNum, bool fileThreads)
{
    PoolState& s = P();
    Infra::CGuard g(s.mutex);
    if (s.useCount++ != 0)
        return 0;

    if (threadNum == 0)
    {
        LUMA_LOG(2, "Invalid thread num 0\n");
        return -1;
    }
    if (s.threads != nullptr)
    {
        LUMA_LOG(2, "Thread pool already created!\n");
        return -1;
    }
    s.fileThreads = false;
    s.timerPeriod = 1;

    const int processors = GetProcessorNum();
    const int count = ComputeThreadNum(threadNum, processors);

    // Resets the shared state, builds the event table and both pipes.
    if (!CNetReactor::Start())
        return -1;
    ++s.generation;

    s.threads = new std::vector<Infra::CThreadLite*>();
    s.threadNum = count;
    for (int i = 0; i < count; ++i)
    {
        Infra::CThreadLite* t = new Infra::CThreadLite(
            Infra::CThreadLite::ThreadProc(&CNetReactor::ThreadLoop), "NetFramework",
            THREAD_PRIORITY, THREAD_POLICY, 0);
        s.threads->push_back(t);
        t->createThread();
    }

    s.fileThreads = fileThreads;
    if (fileThreads && Hooks::startFileThreads(processors) < 0)
        return -1;
    Hooks::startSsl();
    Hooks::createReceivePools(processors > 4 ? processors : 4);
    return 0;
}

int CNetThread::DestroyThreadPool()
{
    PoolState& s = P();
    Infra::CGuard g(s.mutex);
    if (s.useCount == 0)
        return 0;
    if (--s.useCount != 0)
        return 0;

    Hooks::closeReceivePools();
    if (s.threads == nullptr)
        return 0;

    const int num = s.threadNum;
    // Handlers closed just before (a logout's connection and the streams it
    // closes in turn) are deleted by the threads, and messages posted just
    // before, which often ask for a close, delivered: let them finish first.
    // Timer events closed just before, which their timers would close at
    // their next tick, are closed here instead, and a drained close may
    // close more; done once a pass closes none and no close is pending.
    const std::int64_t drainEnd = nowUs() + CLOSE_DRAIN_US;
    long pending;
    for (;;)
    {
        pending = CNetReactor::DrainCloses(drainEnd - nowUs());
        if (pending > 0)
            break;
        const int closed = CNTimer::CloseRemovedForTeardown();
        if (closed == 0 && (pending = CNetReactor::DrainCloses(0)) == 0)
            break;
        if (nowUs() >= drainEnd)
        {
            pending = CNetReactor::DrainCloses(0);
            break;
        }
        if (closed < 0)
            Infra::CThread::sleep(1);  // a tick holds a timer's list
    }
    if (pending > 0)
        LUMA_LOG(2, "destroy Thread pool: %ld handler close(s) or message(s) still pending, dropped\n",
                 pending);
    logStage(1, num);
    for (Infra::CThreadLite* t : *s.threads)
        t->cancelThread();
    logStage(2, num);
    CNetReactor::WakePoller();

    logStage(3, num);
    // The stop travels with the poll token; wait for every body to end (the
    // thread objects are joined when deleted).
    for (Infra::CThreadLite* t : *s.threads)
    {
        while (!t->isThreadOver())
            Infra::CThread::sleep(1);
    }
    logStage(4, num);
    for (Infra::CThreadLite* t : *s.threads)
        delete t;

    logStage(5, num);
    delete s.threads;
    s.threads = nullptr;
    CNetReactor::FreeState();
    // Timer events closed after the last pass above, no thread left to
    // delete them.
    CNTimer::FreeRemovedAfterTeardown();

    CNetReactor::ClosePipeEnd(0);
    logStage(6, num);
    CNetReactor::ClosePipeEnd(1);
    logStage(7, num);
    CNetReactor::ClosePipeEnd(2);
    logStage(8, num);
    CNetReactor::ClosePipeEnd(3);
    logStage(9, num);

    if (s.fileThreads)
        Hooks::stopFileThreads();
    s.fileThreads = false;
    logStage(10, num);
    logStage(11, num);
    logStage(12, num);
    Hooks::cleanupSsl();
    logStage(13, num);
    logStage(15, num);
    s.threadNum = 0;
    return 0;
}

} // namespace NetFramework
} // namespace Orvane

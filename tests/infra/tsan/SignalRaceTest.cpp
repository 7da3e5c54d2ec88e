// Emits, attaches, detaches and log lines from many threads at once; run
// under ThreadSanitizer by scripts/tsan.sh.
#include "infra/Log.h"
#include "infra/Signal.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>
#include <thread>
#include <vector>

using namespace Orvane::Infra;

namespace {

typedef TSignal1<int> CIntSignal;

struct CListener
{
    std::atomic<int> calls{0};
    CIntSignal* signal = nullptr;
    bool selfDetach = false;
    void run(int)
    {
        ++calls;
        // Detaches from inside the callback, while the signal is in the middle of an emit. Needs
        // signal to be set beforehand.
        if (selfDetach)
            signal->detach(CIntSignal::Proc(&CListener::run, this), true);
    }
};

struct CSink
{
    std::atomic<int> lines{0};
    void print(const char*) { ++lines; }
};

} // namespace

// Four threads emit without pause while three others attach and detach their own listener. The
// fixed listener stays attached throughout, so it must have been called.
TEST(SignalRaceTest, EmitAttachDetachFromManyThreads)
{
    CIntSignal signal(8);
    std::atomic<bool> stop{false};
    CListener fixed;
    ASSERT_EQ(signal.attach(CIntSignal::Proc(&CListener::run, &fixed)), 1);

    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&] {
            while (!stop.load())
                signal(1);
        });
    CListener churn[3];
    for (int i = 0; i < 3; ++i) {
        churn[i].signal = &signal;
        // Only the third listener detaches itself, so its churn thread may find it gone already;
        // the results of attach and detach in the loop are left unchecked for that reason.
        churn[i].selfDetach = i == 2;
        threads.emplace_back([&, i] {
            CIntSignal::Proc proc(&CListener::run, &churn[i]);
            for (int round = 0; round < 100; ++round) {
                // Cycles through positions 0, 1 and 2, so listeners are also inserted ahead of
                // others during emits.
                int position = round % 3;
                signal.attach(proc, position);
                std::this_thread::yield();
                signal.detach(proc, true);
            }
        });
    }
    // Threads 0 to 3 emit and 4 to 6 churn. The churners are joined first so that the emitters
    // stay busy until the last detach.
    for (std::size_t i = 4; i < threads.size(); ++i)
        threads[i].join();
    stop = true;
    for (int i = 0; i < 4; ++i)
        threads[i].join();

    EXPECT_GT(fixed.calls.load(), 0);
    EXPECT_EQ(signal.detach(CIntSignal::Proc(&CListener::run, &fixed)), 0);
    for (CListener& c : churn)
        EXPECT_FALSE(signal.isAttached(CIntSignal::Proc(&CListener::run, &c)));
}

TEST(SignalRaceTest, LogFromManyThreads)
{
    setPrintLogLevel(6);
    CSink sink;
    PrintProc proc(&CSink::print, &sink);
    // Pushes out what is already buffered before stderr is pointed at /dev/null; the flush further
    // down keeps the test's own lines from reaching the restored stderr.
    std::fflush(stderr);
    int saved = dup(STDERR_FILENO);
    int devnull = open("/dev/null", O_WRONLY);
    ASSERT_GE(devnull, 0);
    dup2(devnull, STDERR_FILENO);
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&, i] {
            for (int n = 0; n < 200; ++n) {
                // Thread 0 attaches at n = 0, 50, 100 and 150, thread 1 detaches at 25, 75, 125
                // and 175, while all eight keep logging.
                if (i == 0 && n % 50 == 0)
                    attachPrint(proc);
                if (i == 1 && n % 50 == 25)
                    detachPrint(proc);
                logLibName(1 + n % 6, "Unknown", "race.cpp", "f", n, "Unknown", "part %d ", n);
                infof("end %d\n", i);
            }
        });
    for (std::thread& t : threads)
        t.join();
    // Whether the sink is still attached depends on timing. Detaching first gives a known state,
    // so one line must then reach it exactly once.
    detachPrint(proc);
    ASSERT_TRUE(attachPrint(proc));
    int before = sink.lines.load();
    errorf("last\n");
    EXPECT_EQ(sink.lines.load(), before + 1);
    EXPECT_TRUE(detachPrint(proc));
    std::fflush(stderr);
    dup2(saved, STDERR_FILENO);
    close(saved);
    close(devnull);
    setPrintLogLevel(3);
}

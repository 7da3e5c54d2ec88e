// Log lines per second to /dev/null, the cost of a dropped line, and signal
// emits with 1 and 8 slots.
#include "infra/Log.h"
#include "infra/Signal.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

using namespace Orvane::Infra;

namespace {

// Points standard error (the log's console) at /dev/null while a benchmark
// runs, so the table and the terminal stay readable.
class CStderrToNull
{
public:
    CStderrToNull()
    {
        // Text still buffered belongs to the real standard error, so it is flushed before
        // descriptor 2 is replaced.
        std::fflush(stderr);
        m_saved = dup(STDERR_FILENO);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, STDERR_FILENO);
        // After dup2 descriptor 2 holds /dev/null open by itself, so this extra descriptor can go.
        close(null);
    }
    ~CStderrToNull()
    {
        // Flushed while descriptor 2 still points at /dev/null, or leftover log text would land on
        // the terminal.
        std::fflush(stderr);
        dup2(m_saved, STDERR_FILENO);
        close(m_saved);
    }

private:
    int m_saved;
};

CStderrToNull* g_redirect = nullptr;

void BM_LogLine(benchmark::State& state)
{
    // Only thread 0 changes the shared level and redirect. Benchmark threads meet at a barrier on
    // entering and leaving the timed loop, so the set-up is done before a line is timed and the
    // restore waits for the last one.
    if (state.thread_index() == 0) {
        setPrintLogLevel(6);
        g_redirect = new CStderrToNull;
    }
    int i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(
            LUMA_LOG_STATIC(4, "frame %d sent to %s, %u bytes\n", ++i, "192.168.1.108", 1400u));
    if (state.thread_index() == 0) {
        delete g_redirect;
        g_redirect = nullptr;
        setPrintLogLevel(3);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LogLine)->Threads(1)->Threads(8)->UseRealTime();

void BM_LogDropped(benchmark::State& state)
{
    // A message of level 6 lies above this limit of 3, so the loop times the rejection alone.
    setPrintLogLevel(3);
    int i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(
            logLibName(6, "Unknown", __FILE__, "f", __LINE__, "Unknown", "frame %d sent\n", ++i));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LogDropped);

void BM_LogDroppedMacro(benchmark::State& state)
{
    setPrintLogLevel(3);
    int i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(LUMA_LOG_STATIC(6, "frame %d sent\n", ++i));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LogDroppedMacro);

struct CSlot
{
    int sum = 0;
    void run(int v) { sum += v; }
};

void BM_SignalEmit(benchmark::State& state)
{
    int slots = static_cast<int>(state.range(0));
    // Eight matches the size of targets and the largest Arg; a larger Arg would need both raised.
    TSignal1<int> signal(8);
    CSlot targets[8];
    for (int i = 0; i < slots; ++i)
        signal.attach(TSignal1<int>::Proc(&CSlot::run, &targets[i]));
    for (auto _ : state)
        signal(1);
    benchmark::DoNotOptimize(targets[0].sum);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SignalEmit)->Arg(1)->Arg(8);

} // namespace

// How long a stop takes while the data callback is slow: a live play (25
// frames a second from rtspsim) and a playback (a recording sent as fast as
// the flow control lets it), stopped after 2 s of play with a callback that
// takes range(1) ms per frame; range(1) = 0 is the baseline of the same stop
// with a callback that returns at once. The bound for 200 ms is about one
// callback (at most 1 s); frames_after_stop must be 0.

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "support/RtmpTestUtil.h"
#include "BenchLive.h"
#include "devsim/DevSim.h"
#include "lumastrel/Lumastrel.h"
#include "rtspsim/RtspSim.h"

namespace {

struct SlowSink
{
    int delayMs = 0;
    std::atomic<long> frames{0};
    std::atomic<bool> stopped{false};
    std::atomic<long> late{0};
    int onData(QVIX_HANDLE, int, int, const unsigned char*, std::uint32_t, QVIX_USER)
    {
        if (stopped.load())
            late.fetch_add(1);
        frames.fetch_add(1);
        if (delayMs > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
        return 1;
    }
};

// range(0): 0 live play, 1 playback; range(1): callback milliseconds.
void BM_StopWithCallback(benchmark::State& state)
{
    const bool live = state.range(0) == 0;
    RtspSim::Server sim;
    sim.setSdp(StreamAppTest::ownFrameSdp());
    sim.setStream(0, RtspSim::Stream::fromFrames(StreamAppTest::ownFrames(50, 4000), 40000, true));
    RtspSim::Recording r;
    r.frames = StreamAppTest::ownFrames(3000, 4000);
    r.times.assign(r.frames.size(), 0.0);
    sim.setRecording(r);
    DevSim::Server dev;
    bool started = sim.start();
    QVIX_HANDLE login = BenchLive::startAndLogin(state, started, dev, sim.port());
    if (!login)
        return;
    QVIX_RECORDFILE_INFO file = {};
    std::snprintf(file.fileName, sizeof file.fileName, "%s",
                  "/mnt/sd/2024-01-02/001/03.04.05-03.06.05[R][0@0][0].ov");
    file.sizeKB = 3000 * 4;
    file.startTime = {2024, 1, 2, 3, 4, 5};
    file.endTime = {2024, 1, 2, 3, 6, 5};
    long late = 0;
    double worst = 0;
    for (auto _ : state) {
        SlowSink sink;
        sink.delayMs = static_cast<int>(state.range(1));
        QVIX_DataCallBack data(&SlowSink::onData, &sink);
        QVIX_HANDLE h = live ? QVIX_RealPlayEx(login, 0, data, 0, 0, 0)
                             : QVIX_PlayBackByRecordFileEx(login, &file, 0, QVIX_PosCallBack(), 0, data, 0);
        if (!live)
            QVIX_SeekPlayBack(h, 0, 0xFFFFFFFFu);
        std::this_thread::sleep_for(std::chrono::seconds(2));
        auto t0 = std::chrono::steady_clock::now();
        if (live)
            QVIX_StopRealPlayEx(login, h);
        else
            QVIX_StopPlayBack(h);
        double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        sink.stopped = true;
        state.SetIterationTime(took);
        worst = std::max(worst, took);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        late += sink.late.load();
        if (sink.frames.load() == 0)
            state.SkipWithError("no frame reached the callback");
    }
    QVIX_Logout(login);
    QVIX_Cleanup();
    state.counters["worst_stop_ms"] = worst * 1000;
    state.counters["frames_after_stop"] = static_cast<double>(late);
}

} // namespace

BENCHMARK(BM_StopWithCallback)
    ->Args({0, 0})
    ->Args({0, 200})
    ->Args({1, 0})
    ->Args({1, 200})
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

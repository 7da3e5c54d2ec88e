// Live plays through the exports from rtspsim (own frames, 1 ms apart, per
// play): frames per second reaching the data callbacks and the process CPU
// spent per delivered frame (device thread included), for 1 and 8 plays;
// beside it the same device streaming to plain recv loops (the handshake by
// hand, then bytes counted), whose CPU per frame is the device's and the
// kernel's share: the difference is what the library adds per frame.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "support/RtmpTestUtil.h"
#include "BenchLive.h"
#include "devsim/DevSim.h"
#include "lumastrel/Lumastrel.h"
#include "rtspsim/RtspSim.h"

namespace {

using StreamAppTest::ownFrameSdp;

std::vector<std::string> frames()
{
    return StreamAppTest::ownFrames(25, 4000);
}

double cpuSeconds()
{
    timespec t;
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

using BenchLive::Sink;

void BM_LivePlays(benchmark::State& state)
{
    const int plays = static_cast<int>(state.range(0));
    RtspSim::Server sim;
    sim.setSdp(ownFrameSdp());
    sim.setStream(0, RtspSim::Stream::fromFrames(frames(), 1000, true));
    DevSim::Server dev;
    bool started = sim.start();  // the port is known once started
    QVIX_HANDLE login = BenchLive::startAndLogin(state, started, dev, sim.port());
    if (!login)
        return;
    Sink sink;
    std::vector<QVIX_HANDLE> handles =
        BenchLive::openLivePlays(login, plays, QVIX_DataCallBack(&Sink::onData, &sink));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));

    long frames = 0;
    double cpu = 0, wall = 0;
    for (auto _ : state) {
        long f0 = sink.frames.load();
        double c0 = cpuSeconds();
        auto w0 = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(1));
        frames += sink.frames.load() - f0;
        cpu += cpuSeconds() - c0;
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - w0).count();
    }
    BenchLive::closeLivePlays(login, handles);
    state.counters["frames_per_s"] = frames / wall;
    state.counters["frames_per_s_per_play"] = frames / wall / plays;
    state.counters["cpu_us_per_frame"] = frames ? cpu * 1e6 / frames : 0;
}
// One plain client: the handshake by hand, then reads until stop, adding
// what it read to bytes.
void plainClient(int port, std::atomic<bool>& stop, std::atomic<long long>& bytes)
{
    std::string rest;
    int fd = BenchLive::plainPlay(port, rest);
    if (fd < 0)
        return;
    bytes.fetch_add(static_cast<long long>(rest.size()), std::memory_order_relaxed);
    char buf[65536];
    while (!stop.load(std::memory_order_relaxed)) {
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n > 0)
            bytes.fetch_add(n, std::memory_order_relaxed);
        else if (n == 0)
            break;
    }
    ::close(fd);
}

void BM_PlainRecvLoops(benchmark::State& state)
{
    const int plays = static_cast<int>(state.range(0));
    RtspSim::Server sim;
    sim.setSdp(ownFrameSdp());
    std::vector<std::string> f = frames();
    sim.setStream(0, RtspSim::Stream::fromFrames(f, 1000, true));
    if (!sim.start()) {
        state.SkipWithError("device did not start");
        return;
    }
    const double perFrame = static_cast<double>(f[1].size() + 5);  // '$', 32-bit length
    std::atomic<bool> stop{false};
    std::atomic<long long> bytes{0};
    std::vector<std::thread> clients;
    for (int c = 0; c < plays; ++c)
        clients.emplace_back(plainClient, sim.port(), std::ref(stop), std::ref(bytes));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    double frames = 0, cpu = 0, wall = 0;
    for (auto _ : state) {
        long long b0 = bytes.load();
        double c0 = cpuSeconds();
        auto w0 = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(1));
        frames += (bytes.load() - b0) / perFrame;
        cpu += cpuSeconds() - c0;
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - w0).count();
    }
    stop = true;
    for (std::thread& t : clients)
        t.join();
    state.counters["frames_per_s"] = frames / wall;
    state.counters["frames_per_s_per_play"] = frames / wall / plays;
    state.counters["cpu_us_per_frame"] = frames > 0 ? cpu * 1e6 / frames : 0;
}
BENCHMARK(BM_PlainRecvLoops)->Arg(1)->Arg(8)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

BENCHMARK(BM_LivePlays)->Arg(1)->Arg(8)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace

namespace {

// Playback by file from rtspsim's recording of 3000 own frames (25 a second
// by their stamps, 120 s), sent range(0) ms apart (0: the device sends as
// fast as the flow control lets it; the playback asks for speed 2, so 4 ms
// are 500 frames per second), with a callback that takes every frame at
// once: the delivery rate, which the delivery thread's 1 ms pause between
// frames bounds at 1000 frames per second. The description's end time lies
// past the last frame: a frame later than it would end the playback.
struct EndWatch
{
    std::atomic<int> ends{0};
    void onPos(QVIX_HANDLE, std::uint32_t, std::uint32_t done, QVIX_USER)
    {
        if (done == 0xFFFFFFFFu)
            ends.fetch_add(1);
    }
};

void BM_PlaybackDeliveryRate(benchmark::State& state)
{
    constexpr int count = 3000;
    RtspSim::Server sim;
    sim.setSdp(ownFrameSdp());
    RtspSim::Recording r;
    r.frames = StreamAppTest::ownFrames(count, 4000);
    for (int i = 0; i < count; ++i)
        r.times.push_back(i * state.range(0) / 1000.0);
    sim.setRecording(r);
    DevSim::Server dev;
    bool started = sim.start();  // the port is known once started
    QVIX_HANDLE login = BenchLive::startAndLogin(state, started, dev, sim.port());
    if (!login)
        return;
    QVIX_RECORDFILE_INFO file = {};
    std::snprintf(file.fileName, sizeof file.fileName, "%s",
                  "/mnt/sd/2024-01-02/001/03.04.05-03.06.05[R][0@0][0].ov");
    file.sizeKB = count * 4;
    file.startTime = {2024, 1, 2, 3, 4, 5};
    file.endTime = {2024, 1, 2, 3, 6, 5};  // frame 2999 is at 03:06:04.96
    double rate = 0;
    long delivered = 0;
    long ahead = 0;  // frames sent by the device and not yet delivered, at most
    for (auto _ : state) {
        Sink sink;
        EndWatch end;
        QVIX_HANDLE pb = QVIX_PlayBackByRecordFileEx(login, &file, 0,
                                                     QVIX_PosCallBack(&EndWatch::onPos, &end), 0,
                                                     QVIX_DataCallBack(&Sink::onData, &sink), 0);
        QVIX_SeekPlayBack(pb, 0, 0xFFFFFFFFu);
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        auto running = [&] {
            return end.ends.load() == 0 && std::chrono::steady_clock::now() < until;
        };
        while (sink.frames.load() < 100 && running())
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        long f0 = sink.frames.load();
        auto w0 = std::chrono::steady_clock::now();
        while (sink.frames.load() < count && running()) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            ahead = std::max<long>(ahead, sim.recordingFramesSent() - sink.frames.load());
        }
        double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - w0).count();
        delivered = sink.frames.load();
        rate = (delivered - f0) / wall;
        QVIX_StopPlayBack(pb);
    }
    QVIX_Logout(login);
    QVIX_Cleanup();
    state.counters["frames_per_s"] = rate;
    state.counters["frames_delivered"] = static_cast<double>(delivered);
    state.counters["most_frames_ahead"] = static_cast<double>(ahead);
    state.counters["pauses"] = sim.requestCount("PAUSE");
    if (delivered < count)
        state.SkipWithError("not every frame reached the callback");
}
BENCHMARK(BM_PlaybackDeliveryRate)->Arg(0)->Arg(4)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace

// Emit-to-callback latency of live plays: rtspsim writes its steady-clock
// time into each own frame's payload as it queues the frame for the socket;
// the data callback reads it back and takes the difference, for 1 and 16
// live plays at 25 and 30 frames a second on loopback. Beside it the same
// device and bytes to plain recv loops that split the '$' packets themselves
// and take the same difference when a frame is complete: what is left over
// is the time the library adds between the socket and the application (the
// media transports are read when their sockets become readable).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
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

const std::size_t kStampAt = 24;          // the payload of an own frame without extension
const std::size_t kMaxSamples = 1 << 20;

std::int64_t monotonicNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Latency samples from any number of threads, each into its own slot.
struct Samples
{
    std::vector<std::int64_t> ns = std::vector<std::int64_t>(kMaxSamples);
    std::atomic<std::size_t> count{0};
    std::atomic<bool> taking{false};

    // A frame that arrived now: its stamp, when it carries one.
    void frame(const unsigned char* bytes, std::size_t size)
    {
        if (!taking.load(std::memory_order_relaxed) || size < kStampAt + 8
            || std::memcmp(bytes, "OVAV", 4) != 0)
            return;
        std::uint64_t stamp = 0;
        for (int b = 7; b >= 0; --b)
            stamp = stamp << 8 | bytes[kStampAt + static_cast<std::size_t>(b)];
        std::int64_t latency = monotonicNs() - static_cast<std::int64_t>(stamp);
        std::size_t i = count.fetch_add(1, std::memory_order_relaxed);
        if (i < ns.size())
            ns[i] = latency;
    }

    // Call once every writer is gone.
    void report(benchmark::State& state)
    {
        std::size_t n = std::min(count.load(), ns.size());
        if (n == 0) {
            state.SkipWithError("no frame arrived");
            return;
        }
        std::vector<std::int64_t> v(ns.begin(), ns.begin() + static_cast<long>(n));
        std::sort(v.begin(), v.end());
        for (int q : {1, 10, 50, 90, 99})
            state.counters["p" + std::to_string(q) + "_us"] = v[n * q / 100] / 1e3;
        state.counters["frames"] = static_cast<double>(n);
    }
};

// The device streaming stamped own frames of about 4 KB, gapUs apart.
void stampingDevice(RtspSim::Server& sim, std::int64_t gapUs)
{
    RtspSim::Stream s = RtspSim::Stream::fromFrames(StreamAppTest::ownFrames(25, 4000), gapUs, true);
    s.stampAt = kStampAt;
    sim.setSdp(StreamAppTest::ownFrameSdp());
    sim.setStream(0, s);
}

RtspSim::Server::Options unrecorded()
{
    RtspSim::Server::Options options;
    options.record = false;  // long runs: requests are not kept
    return options;
}

struct LatencySink
{
    Samples* samples;
    int onData(QVIX_HANDLE, int, int, const unsigned char* bytes, std::uint32_t size, QVIX_USER)
    {
        samples->frame(bytes, size);
        return 1;
    }
};

void measure(benchmark::State& state, Samples& samples)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    samples.taking = true;
    for (auto _ : state)
        std::this_thread::sleep_for(std::chrono::seconds(2));
    samples.taking = false;
}

void BM_EmitToCallback(benchmark::State& state)
{
    const int plays = static_cast<int>(state.range(0));
    RtspSim::Server sim(unrecorded());
    stampingDevice(sim, state.range(1));
    DevSim::Server dev;
    bool started = sim.start();  // the port is known once started
    QVIX_HANDLE login = BenchLive::startAndLogin(state, started, dev, sim.port());
    if (!login)
        return;
    Samples samples;
    LatencySink sink{&samples};
    std::vector<QVIX_HANDLE> handles =
        BenchLive::openLivePlays(login, plays, QVIX_DataCallBack(&LatencySink::onData, &sink));
    measure(state, samples);
    BenchLive::closeLivePlays(login, handles);
    samples.report(state);
}

// A plain client: the handshake, then '$' packets split off the stream and
// each complete frame's stamp read.
void plainLatencyClient(int port, std::atomic<bool>& stop, Samples& samples)
{
    std::string buf;
    int fd = BenchLive::plainPlay(port, buf);
    if (fd < 0)
        return;
    char chunk[65536];
    std::size_t off = 0;
    while (!stop.load(std::memory_order_relaxed)) {
        for (;;) {
            if (buf.size() - off < 6)
                break;
            if (buf[off] != '$') {  // an RTSP message in the stream: skip to the next packet
                std::size_t next = buf.find('$', off + 1);
                off = next == std::string::npos ? buf.size() : next;
                continue;
            }
            const unsigned char* head = reinterpret_cast<const unsigned char*>(buf.data()) + off;
            std::uint32_t length = static_cast<std::uint32_t>(head[2]) << 24 | head[3] << 16 | head[4] << 8 | head[5];
            if (buf.size() - off - 6 < length)
                break;
            samples.frame(head + 6, length);
            off += 6 + length;
        }
        buf.erase(0, off);
        off = 0;
        ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n > 0)
            buf.append(chunk, static_cast<std::size_t>(n));
        else if (n == 0)
            break;
    }
    ::close(fd);
}

void BM_EmitToRecvLoop(benchmark::State& state)
{
    const int plays = static_cast<int>(state.range(0));
    RtspSim::Server sim(unrecorded());
    stampingDevice(sim, state.range(1));
    if (!sim.start()) {
        state.SkipWithError("device did not start");
        return;
    }
    Samples samples;
    std::atomic<bool> stop{false};
    std::vector<std::thread> clients;
    for (int c = 0; c < plays; ++c)
        clients.emplace_back(plainLatencyClient, sim.port(), std::ref(stop), std::ref(samples));
    measure(state, samples);
    stop = true;
    for (std::thread& t : clients)
        t.join();
    samples.report(state);
}

// {plays, microseconds between a play's frames}: 25 and 30 frames a second.
#define LATENCY_ARGS Args({1, 40000})->Args({16, 40000})->Args({1, 33333})->Args({16, 33333})->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond)
BENCHMARK(BM_EmitToRecvLoop)->LATENCY_ARGS;
BENCHMARK(BM_EmitToCallback)->LATENCY_ARGS;

} // namespace

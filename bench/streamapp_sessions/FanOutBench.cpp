// One live source fanned out to 1, 8 and 64 frame procedures.
//
// FanOutFromDevice/N: own frames from the test device (rtspsim in process,
// 1000-byte payloads 100 us apart, looping) through the RTSP session, the
// client and the source's emit to N counting procedures: wall and process
// CPU time per delivered frame.
// Emit/N: the source's frame handler alone on one frame with N procedures
// attached (the emit with its per-slot lock and call timing), beside
// EmitBaseline/N: the same N delegates called in a plain loop.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "support/RtmpTestUtil.h"
#include "component/ComponentHelper.h"
#include "netframework/NetThread.h"
#include "rtspsim/RtspSim.h"
#include "streamapp/RtspClient.h"
#include "streamapp/RtspRealStream.h"
#include "streamapp/StreamSource.h"
#include "streamsvr/format/StreamLog.h"
#include "streamsvr/format/StreamParseCreater.h"

using namespace Orvane;
using namespace Orvane::StreamApp;

namespace {

// User plus system time of the whole process in seconds, all threads included. The in-process
// device and the network pool are thus counted along with the source. With 1 s and 300000 us of
// user time and 200000 us of system time it returns 1.5.
double cpuNow()
{
    rusage u;
    ::getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Counts deliveries. Frames may arrive on a different thread from the one reading the count, hence
// the atomic; relaxed order is enough because no other data is published through it.
struct Counter
{
    std::atomic<std::uint64_t> frames{0};
    void onFrame(Stream::CMediaFrame&) { frames.fetch_add(1, std::memory_order_relaxed); }
    // The delegate holds the bare address of this counter, so the counter must stay where it is
    // and live until it has been detached. start and stop are given separately built delegates,
    // tied together only by the same object and method.
    Stream::IStreamSource::FrameProc proc() { return Stream::IStreamSource::FrameProc(&Counter::onFrame, this); }
};

// The network pool, the components and a quiet media log, once.
void setUpOnce()
{
    // A function-local static is initialised exactly once, even with concurrent callers, so later
    // benchmarks skip the body. It must run before openLive, which looks the source factory up by
    // name. The returned value only gives the static something to hold.
    static bool done = [] {
        StreamSvr::CStreamLog::instance()->setDefaultLevel(6);
        NetFramework::CNetThread::CreateThreadPool(4, false);
        initStreamAppRtspStreamSourceComponent();
        StreamSvr::initStreamSvrParseCreaterComponent();
        return true;
    }();
    (void)done;
}

// The live source of the device at port, through the component framework.
Stream::IStreamSource* openLive(std::uint16_t port, const char* user)
{
    // Returns null when the factory is not found or is of another type. Otherwise the caller owns
    // the source and has to call release() on it.
    Component::ServerInfo si;
    si.address = "127.0.0.1";
    si.port = 37777;
    si.userName = user;
    si.password = "admin";
    si.clientType = "Web";
    // The device's port goes here; the port field above keeps a fixed number that the simulator
    // does not listen on by arrangement.
    si.mediaPort = port;
    Component::IClient* client = nullptr;
    Component::IFactoryUnknown* f = Component::Detail::CComponentHelper::getComponentFactory(
        "StreamSource", "Rtsp.MediaRealStream", si, client);
    auto* typed = dynamic_cast<Stream::IStreamSource::IFactory*>(f);
    Stream::IStreamSource* s = typed ? typed->instance(0, 0, "Private3") : nullptr;
    // The lookup hands back a client through its last argument. That reference is given up only
    // after instance() has run, and also when no source came out of it.
    Component::Detail::releaseObject(Component::Detail::clientUnknown(client));
    return s;
}

// Delivery happens on other threads while this one only waits and samples. Progress is read from
// the first counter alone, so a frame counts once however many procedures receive it.
void BM_FanOutFromDevice(benchmark::State& state)
{
    setUpOnce();
    const int procs = static_cast<int>(state.range(0));
    RtspSim::Server::Options options;
    options.record = false;
    RtspSim::Server sim(options);
    sim.setSdp(StreamAppTest::ownFrameSdp());
    // A spacing of 100 us means a nominal 10000 frames a second, so a batch of 2000 takes about
    // 0.2 s. frames_per_s therefore reflects the device's pace, and CPU time is the figure that
    // shows the cost of fanning out.
    sim.setStream(0, RtspSim::Stream::fromFrames(StreamAppTest::ownFrames(1000, 1000), 100, true));
    if (!sim.start()) {
        state.SkipWithError("rtspsim did not start");
        return;
    }
    std::string user = "fan" + std::to_string(procs);
    Stream::IStreamSource* source = openLive(sim.port(), user.c_str());
    std::vector<std::unique_ptr<Counter>> counters;
    for (int i = 0; i < procs; ++i) {
        // Allocated one by one because the vector moves its elements as it grows, while the
        // delegates already handed out keep pointing at the counters.
        counters.emplace_back(new Counter());
        source->start(counters.back()->proc());
    }
    Counter& first = *counters.front();
    // Polls every 200 us for up to 20 s. The count is read once more at the end, so reaching the
    // target right at the deadline still succeeds.
    auto waitFrames = [&](std::uint64_t target) {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (first.frames.load() < target && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        return first.frames.load() >= target;
    };
    // The first 200 frames keep connecting and session setup out of the timing. After
    // SkipWithError the loop below does not run its body, and control still reaches the stop and
    // release calls.
    if (!waitFrames(200)) {
        state.SkipWithError("no frames from the device");
    }
    const std::uint64_t batch = 2000;
    std::uint64_t delivered = 0;
    double cpu = 0;
    double wall = 0;
    for (auto _ : state) {
        std::uint64_t from = first.frames.load();
        double c0 = cpuNow();
        auto t0 = std::chrono::steady_clock::now();
        if (!waitFrames(from + batch)) {
            state.SkipWithError("frames stopped");
            break;
        }
        // Polling usually notices the target a little late, so the real count is used: from 200
        // the target is 2200, and if 2203 is seen, 2003 frames are credited to the time spent.
        std::uint64_t got = first.frames.load() - from;
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        cpu += cpuNow() - c0;
        delivered += got;
    }
    // The procedures are detached before the source is released, and both happen before the
    // counters they point to are destroyed.
    for (auto& c : counters)
        source->stop(c->proc());
    source->release();
    // Nothing was delivered if the run was skipped, and the divisions would then be by zero.
    if (delivered) {
        state.counters["frames_per_s"] = delivered / wall;
        state.counters["cpu_us_per_frame"] = cpu * 1e6 / delivered;
        // For example, 0.8 s of CPU over 10000 frames is 80 us a frame, or 10 us for each of 8
        // procedures. The receiving work is shared, so this also falls as N grows.
        state.counters["cpu_us_per_frame_and_proc"] = cpu * 1e6 / delivered / procs;
    }
}
BENCHMARK(BM_FanOutFromDevice)->Arg(1)->Arg(8)->Arg(64)->Iterations(5)->Unit(benchmark::kMillisecond);

// A started source whose device sends a frame a second: the frames come
// from here.
struct QuietSource
{
    explicit QuietSource(int procs)
    {
        setUpOnce();
        RtspSim::Server::Options options;
        options.record = false;
        sim.reset(new RtspSim::Server(options));
        sim->setSdp(StreamAppTest::ownFrameSdp());
        // One frame every 1000000 us keeps the session alive while hardly disturbing the timed
        // calls.
        sim->setStream(0, RtspSim::Stream::fromFrames(StreamAppTest::ownFrames(2, 100), 1000000, true));
        ok = sim->start();
        std::string user = "emit" + std::to_string(procs);
        // The concrete class is needed because handle_frame and client() are called on it. A null
        // source marks failure: no counters are made, the wait is skipped and BM_Emit reports it.
        source = ok ? dynamic_cast<CRtspRealStream*>(openLive(sim->port(), user.c_str())) : nullptr;
        for (int i = 0; source && i < procs; ++i) {
            counters.emplace_back(new Counter());
            source->start(counters.back()->proc());
        }
        // Measured while playing, as in use.
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (source && !source->client()->playing() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        Stream::CMediaFrame body(1024);
        std::vector<std::uint8_t> bytes(1000, 7);
        body.putBuffer(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
        frame = StreamSvr::CMediaFrame(body);
    }
    // After the explicit detach and release, members go in reverse order of declaration, so the
    // counters are freed first and the device, declared first, goes last.
    ~QuietSource()
    {
        if (!source)
            return;
        for (auto& c : counters)
            source->stop(c->proc());
        source->release();
    }
    std::unique_ptr<RtspSim::Server> sim;
    bool ok = false;
    CRtspRealStream* source = nullptr;
    std::vector<std::unique_ptr<Counter>> counters;
    StreamSvr::CMediaFrame frame;
};

void BM_Emit(benchmark::State& state)
{
    const int procs = static_cast<int>(state.range(0));
    QuietSource q(procs);
    if (!q.source) {
        state.SkipWithError("no source");
        return;
    }
    for (auto _ : state)
        q.source->handle_frame(0, q.frame);
    // The rate is calls per second and kInvert turns it into seconds per call: 1000 iterations
    // with 64 procedures in 640 us give 10e-9.
    state.counters["ns_per_proc"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * procs, benchmark::Counter::kIsRate |
                                                                                benchmark::Counter::kInvert);
}
BENCHMARK(BM_Emit)->Arg(1)->Arg(8)->Arg(64);

void BM_EmitBaseline(benchmark::State& state)
{
    const int procs = static_cast<int>(state.range(0));
    std::vector<std::unique_ptr<Counter>> counters;
    std::vector<Stream::IStreamSource::FrameProc> delegates;
    for (int i = 0; i < procs; ++i) {
        counters.emplace_back(new Counter());
        delegates.push_back(counters.back()->proc());
    }
    Stream::CMediaFrame body(1024);
    std::vector<std::uint8_t> bytes(1000, 7);
    body.putBuffer(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    StreamSvr::CMediaFrame frame(body);
    for (auto _ : state) {
        // Fetched inside the loop, so the baseline also pays for taking the frame out once per
        // round, and all delegates share that one object.
        Stream::CMediaFrame out = frame.getFrame();
        for (auto& d : delegates)
            d(out);
    }
    state.counters["ns_per_proc"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * procs, benchmark::Counter::kIsRate |
                                                                                benchmark::Counter::kInvert);
}
BENCHMARK(BM_EmitBaseline)->Arg(1)->Arg(8)->Arg(64);

} // namespace

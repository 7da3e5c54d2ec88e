// Per-frame cost of the policy queue and of one stream channel send step.
#include <benchmark/benchmark.h>

#include <atomic>

#include "netautoadaptor/NAALog.h"
#include "netautoadaptor/NAAPolicyImp.h"
#include "netautoadaptor/streamchannel/Assistance.h"
#include "netautoadaptor/streamchannel/StreamChannel.h"

using namespace Orvane::NetAutoAdaptor;

namespace {

// Simulated time in milliseconds: the benchmark stores it and the code under test reads it through
// benchClock, so results do not depend on how fast the loop runs. Relaxed order is enough because
// no other data is published with it.
std::atomic<std::uint64_t> g_now(1000);
std::uint64_t benchClock() { return g_now.load(std::memory_order_relaxed); }

class BenchFrame : public IMediaFrame
{
public:
    BenchFrame(int level, int size, std::uint64_t pt) : m_level(level), m_size(size), m_pt(pt), m_offset(0) {}
    int size() override { return m_size; }
    int getLevel() override { return m_level; }
    int getSequence() override { return 0; }
    std::uint64_t getPushTime() override { return m_pt; }
    int skip(int n) override
    {
        // Clamped at the frame's end: with size 3000 and offset 2500, skip(1000) gives 3000. The
        // return value is the new offset, not the distance moved.
        m_offset = m_offset + n >= m_size ? m_size : m_offset + n;
        return m_offset;
    }

private:
    int m_level, m_size;
    std::uint64_t m_pt;
    int m_offset;
};

UserInfo identity(int ch)
{
    UserInfo u = UserInfo();
    u.channelId = ch;
    return u;
}

// 20 ms ticks: audio every tick, video every other (key every 25th); the
// reader stops for 3 s out of every 8 s, so the queue runs late and the
// drop rules (clearGTLevel) come into play.
void BM_PolicyPushPop(benchmark::State& state)
{
    setMilliClock(&benchClock);
    setLogMask(0);
    CNAAPolicyImp policy(identity(900));
    policy.config(defaultNAAConfig());
    std::uint64_t tick = 0;
    std::int64_t frames = 0;
    MediaFramePtr out;
    for (auto _ : state) {
        std::uint64_t now = 1000 + tick * 20;
        g_now.store(now, std::memory_order_relaxed);
        MediaFramePtr audio(new BenchFrame(-11, 200, now));
        policy.pushFrame(audio);
        ++frames;
        if (tick % 2 == 0) {
            // Position in the group of 25 video frames: 0 gives level 1 and 30000 bytes, 3 gives
            // level 2, 4 gives level 3, the last two with 3000 bytes.
            int n = static_cast<int>((tick / 2) % 25);
            MediaFramePtr video(new BenchFrame(n == 0 ? 1 : (n % 3 == 0 ? 2 : 3), n == 0 ? 30000 : 3000, now));
            policy.pushFrame(video);
            ++frames;
        }
        // 400 ticks of 20 ms make the 8 s cycle, and ticks 0 to 149 are the 3 s without reading.
        // After that the queue is emptied on each tick.
        if (tick % 400 >= 150)
            while (policy.popFrame(out) == 0)
                ++frames;
        ++tick;
    }
    // Pushes and pops both count as a frame here, and the inverted rate turns the count into time
    // per operation.
    state.counters["ns/frame"] = benchmark::Counter(double(frames), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["late"] = policy.state().late ? 1 : 0;
    setMilliClock(nullptr);
}
BENCHMARK(BM_PolicyPushPop);

// Takes the whole length offered, so the consumer never holds a step back.
int takeAll(MediaFramePtr&, int len, bool, const UserInfo&) { return len; }

// One handler step of a channel that always has a 3000-byte frame to send.
void BM_ChannelStep(benchmark::State& state)
{
    setMilliClock(&benchClock);
    setLogMask(0);
    CAssistanceImp* assistance = CAssistanceImp::instance();
    // The assistance object is a shared singleton, so it is reset before init and again at the
    // end, where the interval is set back to 10.
    assistance->uninit();
    assistance->init(1, 10);
    assistance->setInterval(0, true);  // no thread: the benchmark drives the step
    NAAPolicyPtr policy(new CNAAPolicyImp(identity(901 + int(state.range(0)))));
    NAAConfig plain = defaultNAAConfig();
    plain.flags = 0;
    policy->config(plain);
    Orvane::Memory::TSharedPtr<CStreamChannel> channel = CStreamChannel::create(policy);
    ChannelInfo info = ChannelInfo();
    info.hdlPolicy = static_cast<std::uint32_t>(state.range(0));
    info.bandwidth = 1u << 20;
    info.keyLevel = 1;
    channel->config(info, ConsumeProc(&takeAll));
    channel->start(channel);
    std::uint64_t now = 1000;
    for (auto _ : state) {
        g_now.store(now += 1, std::memory_order_relaxed);
        // Refills only when both the channel and the policy are empty, so the queue cannot grow
        // while the clock advances 1 ms per step.
        if (channel->internal()->left() == 0 && policy->frameSize(0) == 0) {
            MediaFramePtr f(new BenchFrame(3, 3000, now));
            policy->pushFrame(f);
        }
        int s = 0;
        benchmark::DoNotOptimize(channel->internal()->handlerProc(s));
    }
    channel->close();
    channel.reset();
    assistance->uninit();
    assistance->setInterval(10, false);
    setMilliClock(nullptr);
}
BENCHMARK(BM_ChannelStep)->Arg(HdlNone)->Arg(HdlUniform)->Arg(HdlConstrain);

} // namespace

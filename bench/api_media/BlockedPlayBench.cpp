// The other live plays' frame rate while one play's data callback blocks:
// 16 to 256 live plays (each its own session, one login) of one rtspsim
// device sending small H.264 frames at 25 a second, over TCP (play type 0)
// or UDP (4). Play 0's callback blocks once for blockMs (0: no block, the
// baseline of the same run). Counters, over the other plays:
//   fps_before      frames a second in the 2.7 s before the block;
//   fps_during      frames a second from 300 ms after the block began to its end;
//   during_share    fps_during / fps_before of the worst play;
//   longest_gap_ms  the longest time any of them went without a frame,
//                   from the block's start to its end;
//   lost            frames missing from their index runs.
// Without a block (128 and 256 plays too) longest_gap_ms is the longest any
// play went without a frame the device sent on time, 40 ms apart.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "BenchLive.h"
#include "support/IndexedRtpStream.h"
#include "devsim/DevSim.h"
#include "lumastrel/Lumastrel.h"
#include "rtspsim/RtspSim.h"

namespace {

using Clock = std::chrono::steady_clock;

const int kFps = 25;
const auto kBefore = std::chrono::milliseconds(2700);
const auto kSettle = std::chrono::milliseconds(300);

using LumaTest::Arrival;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

void BM_OthersWhileOneCallbackBlocks(benchmark::State& state)
{
    const int plays = static_cast<int>(state.range(0));
    const std::uint32_t playType = static_cast<std::uint32_t>(state.range(1));
    const auto blockFor = std::chrono::milliseconds(state.range(2) > 0 ? state.range(2) : 3000);
    RtspSim::Server sim;
    sim.setSdp(LumaTest::indexedSdp());
    sim.setStream(0, LumaTest::indexedStream(120 * kFps, kFps));
    DevSim::Server dev;
    bool started = sim.start();
    QVIX_HANDLE login = BenchLive::startAndLogin(state, started, dev, sim.port());
    if (!login)
        return;
    for (auto _ : state) {
        LumaTest::PlayArrivals p(plays);
        std::vector<QVIX_HANDLE> handles;
        for (int c = 0; c < plays; ++c)
            handles.push_back(QVIX_RealPlayEx(login, static_cast<std::uint32_t>(c),
                                              p.callback(), c, 0, playType));
        for (int i = 0; i < 300 && p.fewest() < 10; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        std::this_thread::sleep_for(kBefore);
        Clock::time_point began = Clock::now();
        if (state.range(2) > 0)
            p.blockNext(began);
        std::this_thread::sleep_until(began + blockFor);
        p.release();
        double before = 0, during = 0, worstShare = 1e9, longest = 0;
        long lost = 0;
        for (int i = 1; i < plays; ++i) {
            std::vector<Arrival> f = p.frames(i);
            int nb = 0, nd = 0;
            Clock::time_point last = began;
            for (std::size_t k = 0; k < f.size(); ++k) {
                nb += f[k].at >= began - kBefore && f[k].at < began;
                nd += f[k].at >= began + kSettle && f[k].at < began + blockFor;
                if (f[k].at >= began && f[k].at < began + blockFor) {
                    longest = std::max(longest, seconds(f[k].at - last));
                    last = f[k].at;
                }
                if (k > 0 && f[k].index > f[k - 1].index + 1)
                    lost += f[k].index - f[k - 1].index - 1;
            }
            longest = std::max(longest, seconds(began + blockFor - last));
            double fb = nb / seconds(kBefore), fd = nd / seconds(blockFor - kSettle);
            before += fb;
            during += fd;
            worstShare = std::min(worstShare, fb > 0 ? fd / fb : 0);
        }
        for (QVIX_HANDLE h : handles)
            QVIX_StopRealPlayEx(login, h);
        state.counters["fps_before"] = before / (plays - 1);
        state.counters["fps_during"] = during / (plays - 1);
        state.counters["during_share"] = worstShare;
        state.counters["longest_gap_ms"] = longest * 1000;
        state.counters["lost"] = static_cast<double>(lost);
    }
    QVIX_Logout(login);
    QVIX_Cleanup();
}

// {plays, play type, block ms}
BENCHMARK(BM_OthersWhileOneCallbackBlocks)
    ->Args({16, 0, 0})
    ->Args({16, 0, 3000})
    ->Args({64, 0, 0})
    ->Args({64, 0, 3000})
    ->Args({16, 4, 3000})
    ->Args({64, 4, 3000})
    ->Args({128, 0, 0})
    ->Args({256, 0, 0})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

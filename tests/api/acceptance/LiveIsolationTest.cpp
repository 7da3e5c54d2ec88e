// One live play's data callback blocks: every other live play of the
// process, over TCP or UDP, on one login or several, keeps its frame rate
// from 300 ms after the block began and loses no frame; the blocked one
// goes on once its callback returns.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "support/CommonTestSupport.h"
#include "support/IndexedRtpStream.h"
#include "devsim/DevSim.h"
#include "lumastrel/Lumastrel.h"
#include "rtspsim/RtspSim.h"

namespace {

using Clock = std::chrono::steady_clock;

const int kFps = 25;
const int kFrames = 60 * kFps;  // longer than any case: the stream never loops

using LumaTest::Arrival;

int countIn(const std::vector<Arrival>& frames, Clock::time_point from, Clock::time_point to)
{
    int n = 0;
    for (const Arrival& a : frames)
        n += a.at >= from && a.at < to;
    return n;
}

struct Case
{
    int plays;
    std::uint32_t playType;  // 0 interleaved on TCP, 4 UDP
    int logins;
};

class LiveIsolationTest : public ::testing::TestWithParam<Case>
{
};

} // namespace

TEST_P(LiveIsolationTest, ABlockingDataCallbackDelaysOnlyItsOwnPlay)
{
    const Case c = GetParam();
    const auto block = std::chrono::milliseconds(1500);
    const auto settle = std::chrono::milliseconds(300);
    RtspSim::Server sim;
    sim.setSdp(LumaTest::indexedSdp());
    sim.setStream(0, LumaTest::indexedStream(kFrames, kFps));
    ASSERT_TRUE(sim.start());
    DevSim::Server dev;
    ASSERT_TRUE(dev.start());
    ASSERT_EQ(QVIX_Init(), 1);
    std::vector<QVIX_HANDLE> logins;
    for (int l = 0; l < c.logins; ++l) {
        int error = 0;
        logins.push_back(QVIX_LoginEx("127.0.0.1", dev.port(), "admin", "admin123", 0, 0, 0,
                                      static_cast<std::uint32_t>(sim.port()), &error));
        ASSERT_NE(logins.back(), 0) << error;
    }
    LumaTest::PlayArrivals plays(c.plays);
    std::vector<QVIX_HANDLE> handles;
    // One channel each, so no two plays share a session.
    for (int i = 0; i < c.plays; ++i) {
        QVIX_HANDLE login = logins[static_cast<std::size_t>(i % c.logins)];
        handles.push_back(QVIX_RealPlayEx(login, static_cast<std::uint32_t>(i),
                                          plays.callback(), i, 0, c.playType));
        ASSERT_NE(handles.back(), 0);
    }
    ASSERT_TRUE(LumaTest::waitUntil([&] { return plays.fewest() >= 10; }, 30000));
    // A window as long as the measured one before the block, on every play.
    const auto measured = block - settle;
    const Clock::time_point allPlaying = plays.latestFirst();
    while (Clock::now() < allPlaying + measured + std::chrono::milliseconds(200))
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    Clock::time_point began;
    ASSERT_TRUE(plays.blockNext(began));
    while (Clock::now() < began + block)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const std::size_t blockedHad = plays.frames(0).size();
    plays.release();
    // The blocked play goes on.
    EXPECT_TRUE(LumaTest::waitUntil([&] { return plays.frames(0).size() >= blockedHad + 10; }, 10000));

    for (int i = 1; i < c.plays; ++i) {
        std::vector<Arrival> f = plays.frames(i);
        int before = countIn(f, began - measured, began);
        int during = countIn(f, began + settle, began + block);
        EXPECT_GE(before, static_cast<int>(0.5 * kFps * std::chrono::duration<double>(measured).count())) << i;
        EXPECT_GE(during, 0.8 * before) << "play " << i << ": " << during << " frames from 300 ms after the block, "
                                        << before << " in as long before it";
        // Nothing lost: every index once, in order.
        int gaps = 0;
        for (std::size_t k = 1; k < f.size(); ++k)
            gaps += f[k].index != f[k - 1].index + 1;
        EXPECT_EQ(gaps, 0) << "play " << i;
        EXPECT_GE(f.empty() ? -1 : f.front().index, 0) << "play " << i;
    }
    for (std::size_t i = 0; i < handles.size(); ++i)
        EXPECT_EQ(QVIX_StopRealPlayEx(logins[i % logins.size()], handles[i]), 1);
    for (QVIX_HANDLE l : logins)
        EXPECT_EQ(QVIX_Logout(l), 1);
    QVIX_Cleanup();
}

INSTANTIATE_TEST_SUITE_P(Plays, LiveIsolationTest,
                         ::testing::Values(Case{4, 0, 1}, Case{4, 4, 2}, Case{16, 0, 4}, Case{16, 4, 4},
                                           Case{64, 0, 4}, Case{64, 4, 2}),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             return std::to_string(info.param.plays) + (info.param.playType == 4 ? "Udp" : "Tcp") +
                                    std::to_string(info.param.logins) + "Logins";
                         });

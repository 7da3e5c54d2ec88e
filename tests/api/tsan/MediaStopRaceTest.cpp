// Live plays and playbacks stopped while frames and losses arrive on other
// threads: the blocking stop against the reconnect thread and the frame
// sink, and the logout's destruction of the live play; also under
// ThreadSanitizer.

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "support/ApiFixture.h"
#include "support/ApiTestUtil.h"
#include "support/FakeStreamSource.h"
#include "devsim/DevSim.h"
#include "lumastrel/Lumastrel.h"

namespace {

using ApiTest::FakeSource;
using ApiTest::makeFrame;

// Both counters are atomic because the callbacks run on the tests' delivery threads and whatever
// thread reports a loss or reconnect, while the main thread reads them. g_frames is fed by both
// tests and not reset between them.
std::atomic<int> g_frames{0};
std::atomic<int> g_notices{0};

int onData(QVIX_HANDLE, int, int, const unsigned char*, std::uint32_t, QVIX_USER)
{
    ++g_frames;
    return 1;
}
void onDisconnect(QVIX_HANDLE, const char*, std::uint32_t, int, QVIX_USER) { ++g_notices; }
void onReconnect(QVIX_HANDLE, const char*, std::uint32_t, QVIX_USER) { ++g_notices; }

TEST(MediaStopRace, LivePlayStopsWhileFramesAndLossesArrive)
{
    ASSERT_EQ(QVIX_Init(), 1);
    ApiTest::FakeStreamComponents components;
    DevSim::Server sim;
    ASSERT_TRUE(sim.start());
    int error = 0;
    QVIX_HANDLE login = ApiTest::logIn(sim.port(), 554, &error);
    ASSERT_NE(login, 0);
    QVIX_SetDisconnectCallBack(login, QVIX_DisconnectCallBack(onDisconnect), 0);
    QVIX_SetAutoReconnect(login, QVIX_ReconnectCallBack(onReconnect), 0);

    QVIX_HANDLE play = QVIX_RealPlayEx(login, 1, QVIX_DataCallBack(onData), 0, 0, 0);
    ASSERT_NE(play, 0);
    FakeSource* source = components.live.made(0);
    source->addRef();  // the frame threads outlive the live play
    std::atomic<bool> done{false};
    // The network side: frames, and now and then a loss, from two threads.
    std::thread frames([&] {
        int i = 0;
        while (!done) {
            source->emit(makeFrame("frame", 'P'));
            // A loss falls on frames 50, 100, 150 and so on, and it meets the startOk left by the
            // pass before. At i = 100 that is 99 / 100 = 0, so restarts succeed; at i = 150 it is
            // 149 / 100 = 1, so they fail; at i = 250 they succeed again.
            if (++i % 50 == 0)
                source->emitEnd();
            // Some restarts fail, so the reconnect loop keeps running.
            source->startOk = (i / 100) % 2 == 0;
        }
    });
    // A second thread ends the same source on its own clock, so two losses can overlap each other
    // as well as a frame.
    std::thread losses([&] {
        while (!done) {
            source->emitEnd();
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
        }
    });
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (std::chrono::steady_clock::now() < until) {
        // Playing the same channel of the same login must give back the first handle, whether the
        // play still runs (first pass) or was stopped by the pass before. The calls below rely on
        // that and keep using play.
        EXPECT_EQ(QVIX_RealPlayEx(login, 1, QVIX_DataCallBack(onData), 0, 0, 0), play);
        QVIX_GetStatiscFlux(login, play);
        QVIX_AdjustFluency(login, play, 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        QVIX_StopRealPlayEx(login, play);
    }
    // The loop ends on a stop, so the play is started once more; otherwise the logout would meet
    // only a stopped one.
    EXPECT_EQ(QVIX_RealPlayEx(login, 1, QVIX_DataCallBack(onData), 0, 0, 0), play);
    // The logout frees the live play while frames still come.
    std::thread logout([&] { EXPECT_EQ(QVIX_Logout(login), 1); });
    // Joined before done is set, so that frames and losses keep coming for the whole logout.
    logout.join();
    done = true;
    frames.join();
    losses.join();
    // Gives back the reference taken above, only after both threads that use the source have been
    // joined.
    source->release();
    EXPECT_GT(g_frames.load(), 0);
    EXPECT_GT(g_notices.load(), 0);
    QVIX_Cleanup();
}

TEST(MediaStopRace, PlaybackStopsWhileFramesArrive)
{
    ASSERT_EQ(QVIX_Init(), 1);
    ApiTest::FakeStreamComponents components;
    DevSim::Server sim;
    ASSERT_TRUE(sim.start());
    int error = 0;
    QVIX_HANDLE login = ApiTest::logIn(sim.port(), 554, &error);
    ASSERT_NE(login, 0);
    for (int round = 0; round < 20; ++round) {
        QVIX_RECORDFILE_INFO record{};
        std::snprintf(record.fileName, sizeof(record.fileName), "file%d", round);
        record.sizeKB = 100;
        record.endTime = QVIX_TIME{2037, 1, 1, 0, 0, 0};
        QVIX_HANDLE play = QVIX_PlayBackByRecordFileEx(login, &record, 0, QVIX_PosCallBack(), 0,
                                                       QVIX_DataCallBack(onData), 0);
        ASSERT_NE(play, 0);
        // Relies on one file source being made per round: round 3 reads made(3).
        FakeSource* source = components.file.made(static_cast<std::size_t>(round));
        ASSERT_EQ(QVIX_SeekPlayBack(play, 0, 0xFFFFFFFF), 1);
        source->addRef();  // stays readable after the playback lets it go
        std::atomic<bool> done{false};
        std::thread frames([&] {
            int i = 0;
            while (!done) {
                source->emit(makeFrame("frame", 'P'));
                if (++i % 400 == 0)
                    source->emitEnd();
            }
        });
        // Waits 0, 10, 20, 30 or 40 ms by round (round 7: 7 % 5 * 10 = 20), so the stop hits
        // playbacks of different age.
        std::this_thread::sleep_for(std::chrono::milliseconds(round % 5 * 10));
        QVIX_FastPlayBack(play, 4.0f);
        // Rounds 0, 3, 6 up to 18 log out under the running playback. The playback must outlive
        // its login, since the stop below still expects 1; the new login serves the following
        // rounds.
        if (round % 3 == 0) {
            EXPECT_EQ(QVIX_Logout(login), 1);
            login = ApiTest::logIn(sim.port(), 554, &error);
            ASSERT_NE(login, 0);
        }
        EXPECT_EQ(QVIX_StopPlayBack(play), 1);
        done = true;
        frames.join();
        source->release();
    }
    EXPECT_EQ(QVIX_Logout(login), 1);
    QVIX_Cleanup();
}

} // namespace

// Talk handles used from several threads at once while device audio
// arrives: sends racing two stops of the same handle and the logout. One
// stop wins, a send never reaches a freed talk (also under ThreadSanitizer).

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/ApiFixture.h"
#include "support/TalkPeer.h"
#include "devsim/DevSim.h"
#include "lumastrel/Lumastrel.h"

namespace {

using LumaTest::TalkPeer;
using LumaTest::talkBlock;

std::atomic<int> g_audio{0};

void onAudio(QVIX_HANDLE, const char*, std::uint32_t length, int, QVIX_USER)
{
    if (length > 0)
        g_audio.fetch_add(1);
}

TEST(TalkRace, SendsStopsAndLogoutAtOnce)
{
    ASSERT_EQ(QVIX_Init(), 1);
    DevSim::Server sim;
    ASSERT_TRUE(sim.start());
    TalkPeer::Script s;
    s.answers = {LumaTest::talkOk()};
    TalkPeer peer({s});
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE(round);
        int error = 0;
        QVIX_HANDLE login = ApiTest::logIn(sim.port(), peer.port(), &error);
        ASSERT_NE(0, login) << error;
        // The peer lives through all rounds, so its earlier connections are skipped: if the count
        // stands at 3 here, the audio thread writes from connection 3 on.
        const std::size_t first = peer.count();
        std::vector<QVIX_HANDLE> talks;
        for (int i = 0; i < 3; ++i)
            talks.push_back(QVIX_StartTalkEx(login, 0, &onAudio, 0));
        // Holds the race back until each talk accepts a byte. A failed try starts over from the
        // first talk, so that one may get several bytes.
        ASSERT_TRUE(LumaTest::waitUntil([&] {
            for (QVIX_HANDLE t : talks)
                if (QVIX_TalkSendData(t, "x", 1) != 1)
                    return false;
            return true;
        }));
        std::atomic<bool> go{false}, done{false};
        std::vector<std::thread> threads;
        threads.emplace_back([&] {
            // Two blocks go out in one write, so the receiver has to split them.
            std::string blocks = talkBlock(std::string(160, 'a')) + talkBlock(std::string(160, 'b'));
            while (!done.load()) {
                for (std::size_t c = first; c < peer.count(); ++c)
                    peer.write(c, blocks);
                std::this_thread::sleep_for(std::chrono::microseconds(500));
            }
        });
        for (int i = 0; i < 2; ++i)
            threads.emplace_back([&] {
                char audio[320] = {0};
                while (!done.load())
                    for (QVIX_HANDLE t : talks) {
                        // A send may meet a running, stopping or stopped talk: the full 320 bytes,
                        // 0 and -1 are all allowed, but a partial count is not.
                        int r = QVIX_TalkSendData(t, audio, sizeof audio);
                        EXPECT_TRUE(r == 320 || r == 0 || r == -1) << r;
                    }
            });
        std::atomic<int> stops{0};
        for (int i = 0; i < 2; ++i)
            threads.emplace_back([&] {
                // The two stoppers and the logout spin on go, so that they start together rather
                // than in order of creation.
                while (!go.load())
                    std::this_thread::yield();
                for (QVIX_HANDLE t : talks)
                    stops.fetch_add(QVIX_StopTalkEx(t));
            });
        threads.emplace_back([&] {
            while (!go.load())
                std::this_thread::yield();
            EXPECT_EQ(1, QVIX_Logout(login));
        });
        // 30 ms of sends and audio before the stops, then 50 ms more in which the senders keep
        // using handles that are being stopped or are already gone.
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        go = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        done = true;
        for (std::thread& t : threads)
            t.join();
        // Two threads stop three handles, six calls in all, and the results must add up to 3. The
        // logout racing them must not use up a stop: each talk still gives its 1 to one of the
        // stoppers.
        EXPECT_EQ(3, stops.load());
        for (QVIX_HANDLE t : talks)
            EXPECT_EQ(0, QVIX_TalkSendData(t, "x", 1));
    }
    EXPECT_GT(g_audio.load(), 0);
    QVIX_Cleanup();
}

} // namespace

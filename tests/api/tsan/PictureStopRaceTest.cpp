// Picture subscriptions stopped from several threads at once, while the
// device pushes notifications and while the login logs out: one stop per
// handle wins, nothing is reached after it is freed.

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/PictureTestDevice.h"

namespace {

using namespace PictureTest;

// Fixture for stops that race deliveries: the pump thread pushes notifications through sim while a
// test's threads stop subscriptions made by subscribe(). sim is declared before snap because snap
// is built from it.
class PictureStopRace : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(QVIX_Init(), 1);
        ASSERT_TRUE(sim.start());
        loginId = login(sim);
        ASSERT_NE(0, loginId);
    }

    void TearDown() override
    {
        // The pump goes first, since it uses sim and snap, and a joinable std::thread must not be
        // destroyed. loginId is 0 here if the login failed or the test has logged out itself.
        stopPump();
        if (loginId)
            QVIX_Logout(loginId);
        QVIX_Cleanup();
    }

    QVIX_HANDLE subscribe()
    {
        return QVIX_RealLoadPictureEx(loginId, 1, 0, 1, &Recorder::callback, rec.user(), 0);
    }

    // Notifications for every SID handed out so far, until stopped.
    void startPump()
    {
        pump = std::thread([this] {
            while (!pumpStop) {
                // nextSid is read again on each step, so a subscription made meanwhile is served
                // in the same pass. With nextSid at 503 the SIDs are 500, 501 and 502, including
                // those already stopped.
                for (std::uint32_t sid = 500; sid < snap.nextSid.load(); ++sid)
                    sim.send(SnapService::notification(sid, {"FaceDetection", "NonMotorDetect"}, "pictures"));
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    }

    void stopPump()
    {
        pumpStop = true;
        if (pump.joinable())
            pump.join();
    }

    DevSim::Server sim;
    SnapService snap{sim};
    Recorder rec;
    QVIX_HANDLE loginId = 0;
    std::atomic<bool> pumpStop{false};
    std::thread pump;
};

TEST_F(PictureStopRace, ConcurrentStopsOfOneHandleDuringDeliveries)
{
    startPump();
    for (int round = 0; round < 4; ++round) {
        QVIX_HANDLE h = subscribe();
        ASSERT_NE(0, h);
        // The recorder keeps its calls across rounds, so the wait is for one more than now: with 7
        // recorded it waits for 8.
        std::size_t before = rec.snapshot().size();
        ASSERT_TRUE(rec.waitFor(before + 1));
        std::atomic<int> ones{0};
        std::atomic<int> zeros{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < 6; ++t)
            threads.emplace_back([&] { (QVIX_StopLoadPic(h) == 1 ? ones : zeros)++; });
        for (std::thread& t : threads)
            t.join();
        EXPECT_EQ(1, ones.load());
        EXPECT_EQ(5, zeros.load());
    }
    // 24 stop calls in four rounds, yet four requests: a losing stop sends nothing to the device.
    EXPECT_EQ(4, sim.requestCount("snapManager.detachFileProc"));
}

TEST_F(PictureStopRace, ManyHandlesStoppedAtOnceDuringDeliveries)
{
    std::vector<QVIX_HANDLE> handles;
    for (int i = 0; i < 6; ++i) {
        handles.push_back(subscribe());
        ASSERT_NE(0, handles.back());
    }
    startPump();
    ASSERT_TRUE(rec.waitFor(4));
    std::atomic<int> ones{0};
    std::vector<std::thread> threads;
    // Adds up the return values, so six winning stops give 6.
    for (QVIX_HANDLE h : handles)
        threads.emplace_back([&ones, h] { ones += QVIX_StopLoadPic(h); });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(6, ones.load());
    for (QVIX_HANDLE h : handles)
        EXPECT_EQ(0, QVIX_StopLoadPic(h));
}

TEST_F(PictureStopRace, StopsRacingTheLogout)
{
    std::vector<QVIX_HANDLE> handles;
    for (int i = 0; i < 4; ++i) {
        handles.push_back(subscribe());
        ASSERT_NE(0, handles.back());
    }
    startPump();
    ASSERT_TRUE(rec.waitFor(2));
    std::vector<std::thread> threads;
    // The result is left unchecked because the logout may take the subscription first. What must
    // hold either way is tested at the end: every handle is refused.
    for (QVIX_HANDLE h : handles)
        threads.emplace_back([h] { QVIX_StopLoadPic(h); });
    EXPECT_EQ(1, QVIX_Logout(loginId));
    // Keeps TearDown from logging out a second time.
    loginId = 0;
    for (std::thread& t : threads)
        t.join();
    for (QVIX_HANDLE h : handles)
        EXPECT_EQ(0, QVIX_StopLoadPic(h));
}

} // namespace

// Callbacks of different objects that run at the same time on two threads
// and stop, or log out, each other's objects: every call returns, and
// nothing of a stopped object reaches the application afterwards. The two
// sides run apart: the fake sources deliver on the test's own threads, the
// pictures on a network thread. Also under ThreadSanitizer.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "support/ApiTestUtil.h"
#include "support/CommonTestSupport.h"
#include "support/FakeStreamSource.h"
#include "support/CallbackMeeting.h"
#include "support/PictureTestDevice.h"
#include "devsim/DevSim.h"
#include "lumastrel/Lumastrel.h"

namespace {

using ApiTest::FakeSource;
using ApiTest::makeFrame;
using LumaTest::CMeeting;
using LumaTest::Side;
using LumaTest::expectBothReturn;

int onData(QVIX_HANDLE, int, int, const unsigned char*, std::uint32_t, QVIX_USER user)
{
    Side* side = reinterpret_cast<Side*>(user);
    ++side->calls;
    side->actOnce();
    return 1;
}

class Crosswise : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(QVIX_Init(), 1);
        // After QVIX_Init, whose own factories they replace.
        components.reset(new ApiTest::FakeStreamComponents);
        ASSERT_TRUE(sim.start());
    }
    void TearDown() override
    {
        components.reset();
        QVIX_Cleanup();
    }

    QVIX_HANDLE login()
    {
        int error = 0;
        return QVIX_LoginEx("127.0.0.1", sim.port(), "admin", "admin123", 0, 0, 0, 554, &error);
    }

    // Plays A (channel 1 of loginA) and B (channel 2 of loginB), each on a
    // fake source of its own.
    struct Two
    {
        QVIX_HANDLE a = 0;
        QVIX_HANDLE b = 0;
        FakeSource* sourceA = nullptr;
        FakeSource* sourceB = nullptr;
    };
    Two openTwo(QVIX_HANDLE loginA, QVIX_HANDLE loginB)
    {
        sideA.meeting = sideB.meeting = &meeting;
        Two two;
        two.a = QVIX_RealPlayEx(loginA, 1, QVIX_DataCallBack(onData), reinterpret_cast<QVIX_USER>(&sideA), 0, 0);
        two.b = QVIX_RealPlayEx(loginB, 2, QVIX_DataCallBack(onData), reinterpret_cast<QVIX_USER>(&sideB), 0, 0);
        two.sourceA = components->live.made(0);
        two.sourceB = components->live.made(1);
        EXPECT_NE(two.a, 0);
        EXPECT_NE(two.b, 0);
        EXPECT_NE(two.sourceA, nullptr);
        EXPECT_NE(two.sourceB, nullptr);
        EXPECT_NE(two.sourceA, two.sourceB);
        return two;
    }

    // Each source delivers one frame on a thread of its own.
    void deliverApart(FakeSource* a, FakeSource* b)
    {
        std::thread ta([a] { a->emit(makeFrame("a", 'P')); });
        std::thread tb([b] { b->emit(makeFrame("b", 'P')); });
        expectBothReturn(sideA, sideB);
        ta.join();
        tb.join();
    }

    std::unique_ptr<ApiTest::FakeStreamComponents> components;
    DevSim::Server sim;
    CMeeting meeting;
    Side sideA;
    Side sideB;
};

TEST_F(Crosswise, TwoPlaysStoppingEachOtherFromTheirDataCallbacksBothReturn)
{
    QVIX_HANDLE session = login();
    ASSERT_NE(session, 0);
    Two two = openTwo(session, session);
    ASSERT_FALSE(HasFailure());
    QVIX_HANDLE a = two.a;
    QVIX_HANDLE b = two.b;
    FakeSource* sourceA = two.sourceA;
    FakeSource* sourceB = two.sourceB;
    sideA.act = [&] { EXPECT_EQ(QVIX_StopRealPlayEx(session, b), 1); };
    sideB.act = [&] { EXPECT_EQ(QVIX_StopRealPlayEx(session, a), 1); };
    deliverApart(sourceA, sourceB);
    EXPECT_TRUE(meeting.met());
    // Both stopped: their sources let them go, and no frame reaches them.
    EXPECT_TRUE(LumaTest::waitUntil([&] { return sourceA->attached() == 0 && sourceB->attached() == 0; }));
    sourceA->emit(makeFrame("late", 'P'));
    sourceB->emit(makeFrame("late", 'P'));
    EXPECT_EQ(sideA.calls.load(), 1);
    EXPECT_EQ(sideB.calls.load(), 1);
    EXPECT_EQ(QVIX_Logout(session), 1);
}

TEST_F(Crosswise, APlayLoggingOutTheOtherPlaysLoginWhileThatPlayStopsItBothReturn)
{
    QVIX_HANDLE loginA = login();
    QVIX_HANDLE loginB = login();
    ASSERT_NE(loginA, 0);
    ASSERT_NE(loginB, 0);
    Two two = openTwo(loginA, loginB);
    ASSERT_FALSE(HasFailure());
    QVIX_HANDLE a = two.a;
    FakeSource* sourceA = two.sourceA;
    FakeSource* sourceB = two.sourceB;
    sourceB->addRef();  // still read after B went with its login
    sideA.act = [&] { EXPECT_EQ(QVIX_Logout(loginB), 1); };
    sideB.act = [&] { EXPECT_EQ(QVIX_StopRealPlayEx(loginA, a), 1); };
    deliverApart(sourceA, sourceB);
    EXPECT_TRUE(meeting.met());
    // B went with its login, A with its stop.
    EXPECT_TRUE(LumaTest::waitUntil([&] { return sourceA->attached() == 0 && sourceB->attached() == 0; }));
    sourceB->release();
    EXPECT_EQ(QVIX_Logout(loginA), 1);
}

TEST_F(Crosswise, APictureCallbackStoppingAPlayWhoseCallbackUnsubscribesThePicturesBothReturn)
{
    PictureTest::SnapService snap(sim);
    QVIX_HANDLE session = login();
    ASSERT_NE(session, 0);
    sideA.meeting = sideB.meeting = &meeting;  // A: the play, B: the pictures
    QVIX_HANDLE play = QVIX_RealPlayEx(session, 1, QVIX_DataCallBack(onData), reinterpret_cast<QVIX_USER>(&sideA), 0, 0);
    ASSERT_NE(play, 0);
    FakeSource* source = components->live.made(0);
    PictureTest::Recorder pictures;
    pictures.onCall = [&](const PictureTest::Recorder::Call&) {
        ++sideB.calls;
        sideB.actOnce();
    };
    QVIX_HANDLE subscription = QVIX_RealLoadPictureEx(session, 1, 0, 1, &PictureTest::Recorder::callback, pictures.user(), 0);
    ASSERT_NE(subscription, 0);
    sideA.act = [&] { EXPECT_EQ(QVIX_StopLoadPic(subscription), 1); };
    sideB.act = [&] { EXPECT_EQ(QVIX_StopRealPlayEx(session, play), 1); };
    std::thread frame([source] { source->emit(makeFrame("a", 'P')); });
    sim.send(PictureTest::SnapService::notification(snap.nextSid.load() - 1, {"FaceDetection"}, "pictures"));
    expectBothReturn(sideA, sideB);
    frame.join();
    EXPECT_TRUE(meeting.met());
    EXPECT_TRUE(LumaTest::waitUntil([&] { return source->attached() == 0; }));
    // The subscription is gone: a later notification reaches nobody.
    sim.send(PictureTest::SnapService::notification(snap.nextSid.load() - 1, {"FaceDetection"}, "pictures"));
    source->emit(makeFrame("late", 'P'));
    EXPECT_EQ(sideA.calls.load(), 1);
    EXPECT_EQ(QVIX_Logout(session), 1);
    EXPECT_EQ(sideB.calls.load(), 1);
}

} // namespace

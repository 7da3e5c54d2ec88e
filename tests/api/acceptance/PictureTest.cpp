// Acceptance: picture subscriptions through the exports against the test
// device: the requests on the wire, the callbacks per event, the stops and
// their order with the logout.

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/ApiTestUtil.h"
#include "support/PictureTestDevice.h"

namespace {

using namespace PictureTest;

// Subscribes to pictures through the exported calls and checks both ends: the requests the
// simulated device received and the callbacks a recorder collected. The fixture initialises the
// library, starts the device and logs in before each test, then logs out ahead of the cleanup.
// Tests push notifications from the device and compare running totals of recorded calls, which are
// not reset between pushes. That a callback does not come is shown by a later marker notification
// or, where nothing can be delivered any more, by a fixed wait.
const char* const kAttachParams =
    R"("params" : { "filter" : { "Channels" : [ 2 ], "Events" : [ "All", "*" ], "Flags" : [ "Event", )"
    R"("Manual" ], "Internal" : 1, "NeedData" : 1, "Paths" : [ "LocalPath" ], "Support" : [ "Ack" ], )"
    R"("Transfer" : [ "Realtime" ] }, "proc" : true })";
// The same filter as for the attach except NeedData, which is 0 here. Both texts are searched for
// as exact substrings, so key order and spacing count.
const char* const kDetachParams =
    R"("params" : { "filter" : { "Channels" : [ 2 ], "Events" : [ "All", "*" ], "Flags" : [ "Event", )"
    R"("Manual" ], "Internal" : 1, "NeedData" : 0, "Paths" : [ "LocalPath" ], "Support" : [ "Ack" ], )"
    R"("Transfer" : [ "Realtime" ] }, "proc" : true })";

class PictureTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A failed assertion here skips the test body, but TearDown still runs, with loginId at 0
        // if the login was not reached.
        ASSERT_EQ(QVIX_Init(), 1);
        ASSERT_TRUE(sim.start());
        loginId = login(sim);
        ASSERT_NE(0, loginId);
    }

    void TearDown() override
    {
        // Tests that log out themselves set loginId to 0, which keeps this from logging out a
        // second time.
        if (loginId)
            QVIX_Logout(loginId);
        QVIX_Cleanup();
        // Read after the cleanup, so errors during the logout count too.
        EXPECT_TRUE(sim.protocolErrors().empty());
    }

    // The defaults match Channels and NeedData in kAttachParams; a refused subscription gives 0.
    QVIX_HANDLE subscribe(int channel = 2, int needData = 1)
    {
        return QVIX_RealLoadPictureEx(loginId, channel, 0, needData, &Recorder::callback, rec.user(), 0);
    }

    std::vector<DevSim::Request> requests(const std::string& method)
    {
        std::vector<DevSim::Request> found;
        for (const DevSim::Request& r : sim.requests()) {
            if (r.method == method)
                found.push_back(r);
        }
        return found;
    }

    // Pushes a notification and waits until a later marker notification has
    // been delivered, so that the first one was handled (or dropped) by then.
    void pushAndSettle(const DevSim::Reply& reply, std::uint32_t markerSid, std::size_t markerCalls)
    {
        ASSERT_TRUE(sim.send(reply));
        ASSERT_TRUE(sim.send(SnapService::notification(markerSid, {"FaceDetection"}, "m")));
        // markerCalls is the total since the test began, not the calls of this push. A failed
        // assertion leaves only this helper, and the calling test goes on.
        ASSERT_TRUE(rec.waitFor(markerCalls));
    }

    // Declared before snap, which is built on it and must be destroyed first.
    DevSim::Server sim;
    SnapService snap{sim};
    Recorder rec;
    QVIX_HANDLE loginId = 0;
};

TEST_F(PictureTest, AttachAndDetachRequestsOnTheWire)
{
    QVIX_HANDLE h = subscribe();
    ASSERT_NE(0, h);
    std::vector<DevSim::Request> attach = requests("snapManager.attachFileProc");
    ASSERT_EQ(1u, attach.size());
    const std::string& text = attach[0].message.text;
    EXPECT_NE(std::string::npos, text.find(kAttachParams)) << text;
    EXPECT_NE(std::string::npos, text.find(R"("object" : 17)")) << text;
    EXPECT_EQ(1, sim.requestCount("snapManager.factory.instance"));

    EXPECT_EQ(1, QVIX_StopLoadPic(h));
    std::vector<DevSim::Request> detach = requests("snapManager.detachFileProc");
    ASSERT_EQ(1u, detach.size());
    EXPECT_NE(std::string::npos, detach[0].message.text.find(kDetachParams)) << detach[0].message.text;
    // The detach has to name the same object as the attach.
    EXPECT_NE(std::string::npos, detach[0].message.text.find(R"("object" : 17)"));
    // The instance number is fetched once per subscription.
    EXPECT_EQ(1, sim.requestCount("snapManager.factory.instance"));
}

TEST_F(PictureTest, OneCallbackPerKnownEventWithTheSameAttachment)
{
    QVIX_HANDLE h = subscribe();
    ASSERT_NE(0, h);
    // The explicit length carries the string past its embedded zero byte, where a plain C string
    // would end.
    const std::string pictures = std::string("\xFF\xD8picture bytes\0with a zero", 26);
    ASSERT_TRUE(sim.send(SnapService::notification(500, {"FaceDetection", "NoSuchCode", "NonMotorDetect"},
                                                   pictures)));
    ASSERT_TRUE(rec.waitFor(2));
    // Three codes were sent and one is unknown; the pause gives a wrong third callback time to
    // show up before the count.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::vector<Recorder::Call> calls = rec.snapshot();
    ASSERT_EQ(2u, calls.size());
    EXPECT_EQ(26u, calls[0].type);
    EXPECT_EQ(10567u, calls[1].type);
    // Both events get the same pointer, not a copy of the attachment each.
    EXPECT_EQ(calls[0].buffer, calls[1].buffer);
    for (const Recorder::Call& c : calls) {
        EXPECT_EQ(h, c.handle);
        EXPECT_EQ(pictures.size(), c.size);
        EXPECT_EQ(pictures, c.bytes);
        EXPECT_EQ(rec.user(), c.user);
        EXPECT_EQ(0, c.reserved1);
        EXPECT_EQ(0, c.reserved2);
        // The subscription named channel 2, so this value is not simply the subscribed channel
        // handed back.
        EXPECT_EQ(4, c.channel);
    }
    EXPECT_EQ("FaceDetection event", calls[0].name);
    EXPECT_EQ("NonMotorDetect event", calls[1].name);
    EXPECT_EQ(1, QVIX_StopLoadPic(h));
}

TEST_F(PictureTest, NotificationsWithoutPicturesOrAfterTheStopGiveNoCallback)
{
    QVIX_HANDLE first = subscribe();
    ASSERT_NE(0, first);
    pushAndSettle(SnapService::notification(500, {"FaceDetection"}, ""), 500, 1);
    EXPECT_EQ(1u, rec.snapshot().size());  // the marker only

    // Events not an array: nothing either.
    DevSim::Reply odd = SnapService::notification(500, {}, "x");
    // A bare string is not taken as a list of one, even though it names a known event.
    odd.json["params"]["info"]["Events"] = "FaceDetection";
    pushAndSettle(odd, 500, 2);
    EXPECT_EQ(2u, rec.snapshot().size());

    // The session's one receiver is the newest subscription; once it is
    // stopped, notifications of either are dropped.
    QVIX_HANDLE second = subscribe();
    ASSERT_NE(0, second);
    // Both the 500 and the 501 notification reach the second subscription: two calls were recorded
    // before, so the total becomes 4 and the new ones are at indexes 2 and 3.
    pushAndSettle(SnapService::notification(500, {"FaceDetection"}, "x"), 501, 4);
    for (std::size_t i = 2; i < 4; ++i)
        EXPECT_EQ(second, rec.snapshot()[i].handle);
    EXPECT_EQ(1, QVIX_StopLoadPic(second));
    ASSERT_TRUE(sim.send(SnapService::notification(500, {"FaceDetection"}, "x")));
    ASSERT_TRUE(sim.send(SnapService::notification(501, {"FaceDetection"}, "x")));
    // No marker can be used here, since none would be delivered; only time can show that the count
    // stays at 4.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(4u, rec.snapshot().size());
    // The older subscription received nothing after the second one began, but its handle is still
    // valid to stop.
    EXPECT_EQ(1, QVIX_StopLoadPic(first));
}

TEST_F(PictureTest, NullCallbackSubscriptionStopsWithoutARequest)
{
    QVIX_HANDLE h = QVIX_RealLoadPictureEx(loginId, 0, 0, 0, nullptr, 0, 0);
    ASSERT_NE(0, h);
    EXPECT_EQ(1, sim.requestCount("snapManager.attachFileProc"));
    ASSERT_TRUE(sim.send(SnapService::notification(500, {"FaceDetection"}, "x")));
    // Let it arrive: a message in flight when the logout goes out would be
    // taken as the logout's answer, and the logout would wait for nothing.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(1, QVIX_StopLoadPic(h));
    // Whether an unsubscribe goes out depends on a callback having been given, not on the attach
    // having succeeded.
    EXPECT_EQ(0, sim.requestCount("snapManager.detachFileProc"));
}

TEST_F(PictureTest, StopsOfUnknownAndStoppedHandles)
{
    QVIX_HANDLE h = subscribe();
    ASSERT_NE(0, h);
    EXPECT_EQ(0, QVIX_StopLoadPic(0));
    EXPECT_EQ(0, QVIX_StopLoadPic(h + 1));
    EXPECT_EQ(1, QVIX_StopLoadPic(h));
    EXPECT_EQ(0, QVIX_StopLoadPic(h));
    // Of the four stops only the one with a live handle reached the device.
    EXPECT_EQ(1, sim.requestCount("snapManager.detachFileProc"));

    // A refused unsubscribe gives 0, and the handle is gone all the same.
    snap.detachOk = false;
    h = subscribe();
    ASSERT_NE(0, h);
    EXPECT_EQ(0, QVIX_StopLoadPic(h));
    EXPECT_EQ(0, QVIX_StopLoadPic(h));
}

TEST_F(PictureTest, RefusedSubscriptionsAndArguments)
{
    EXPECT_EQ(0, QVIX_RealLoadPictureEx(loginId, -1, 0, 1, &Recorder::callback, rec.user(), 0));
    EXPECT_EQ(0, QVIX_RealLoadPictureEx(loginId + 1, 0, 0, 1, &Recorder::callback, rec.user(), 0));
    // A negative channel and an unknown login are both turned down before anything is sent.
    EXPECT_EQ(0, sim.requestCount("snapManager.attachFileProc"));

    // Refused by the device: 0, and the unsubscribe goes out since a
    // callback was given.
    snap.attachOk = false;
    EXPECT_EQ(0, subscribe());
    EXPECT_EQ(1, sim.requestCount("snapManager.attachFileProc"));
    EXPECT_EQ(1, sim.requestCount("snapManager.detachFileProc"));
    snap.attachOk = true;
    // A refused attach must leave the session usable for the next one.
    QVIX_HANDLE h = subscribe();
    EXPECT_NE(0, h);
    EXPECT_EQ(1, QVIX_StopLoadPic(h));
}

TEST_F(PictureTest, StopAfterLogoutSendsNothing)
{
    QVIX_HANDLE first = subscribe(2);
    QVIX_HANDLE last = subscribe(2);
    ASSERT_NE(0, first);
    ASSERT_NE(0, last);
    ASSERT_EQ(1, QVIX_Logout(loginId));
    loginId = 0;
    // The logout unsubscribed the last subscription only.
    EXPECT_EQ(1, sim.requestCount("snapManager.detachFileProc"));
    // Handles outlive the logout: the first stop of each still gives 1 but sends nothing, and a
    // repeated one gives 0.
    EXPECT_EQ(1, QVIX_StopLoadPic(first));
    EXPECT_EQ(1, QVIX_StopLoadPic(last));
    EXPECT_EQ(0, QVIX_StopLoadPic(last));
    EXPECT_EQ(1, sim.requestCount("snapManager.detachFileProc"));
}

TEST_F(PictureTest, LogoutAfterStop)
{
    QVIX_HANDLE h = subscribe();
    ASSERT_NE(0, h);
    EXPECT_EQ(1, QVIX_StopLoadPic(h));
    ASSERT_EQ(1, QVIX_Logout(loginId));
    loginId = 0;
    // The stop already sent the one unsubscribe, so the logout must not repeat it.
    EXPECT_EQ(1, sim.requestCount("snapManager.detachFileProc"));
}

TEST_F(PictureTest, StopFromInsideTheCallback)
{
    std::atomic<QVIX_HANDLE> handle{0};
    std::atomic<int> stopped{-1};
    // The lambda refers to locals of this test while rec outlives them, so the subscription has to
    // be stopped before the body ends.
    rec.onCall = [&](const Recorder::Call& c) {
        // The negative start value of stopped means no stop yet and limits the callback to one; a
        // call before handle is stored would not match.
        if (c.handle == handle.load() && stopped.load() < 0)
            stopped = QVIX_StopLoadPic(c.handle);
    };
    handle = subscribe();
    ASSERT_NE(0, handle.load());
    // The stop from the first callback ends the delivery of the other events.
    ASSERT_TRUE(sim.send(SnapService::notification(500, {"FaceDetection", "NonMotorDetect", "HumanTrait"}, "x")));
    ASSERT_TRUE(rec.waitFor(1));
    // A recorded call does not prove that the stop inside it has returned, hence the separate
    // wait.
    ASSERT_TRUE(ApiTest::waitUntil([&] { return stopped.load() >= 0; }));
    EXPECT_EQ(1, stopped.load());
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(1u, rec.snapshot().size());
    EXPECT_EQ(0, QVIX_StopLoadPic(handle));
}

} // namespace

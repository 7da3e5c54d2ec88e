// The handles of talk, event listening and picture subscription: their stop
// and the login's logout called from inside each of their callbacks return,
// and what the call ended delivers nothing afterwards. tools/devsim is the
// device, tests/support/TalkPeer its talk server.

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/ApiFixture.h"
#include "support/CommonTestSupport.h"
#include "support/TalkPeer.h"
#include "support/PictureTestDevice.h"
#include "devsim/DevSim.h"
#include "lumastrel/Lumastrel.h"

namespace {

using LumaTest::TalkPeer;
using LumaTest::talkBlock;

// Runs an action, stop or logout, from within a library callback and checks that it returns 1 and
// that what it ended stays silent. The test passes the address of an Inside as the user value; the
// static callbacks turn it back into the object and hand over to on(), which acts on the armed
// trigger. The test thread starts the service, waits for acted, provokes more traffic, then reads
// late and tries the handles again. Inside is shared by the test and the callbacks, so what
// changes during a run is atomic.
enum class Kind { talk, events, pictures };
enum class Callback { audio, talkBreak, talkFlowing, event, picture };
enum class Action { stop, logout };

// onMessage sorts by these two commands; a command that is neither counts as talkFlowing.
const int kWifiSearch = 0x31C7;
const int kTalkBroken = 0x3003;

// Once armed, the first callback of the trigger kind runs the action; a
// callback the action ended that comes after it returned is late.
struct Inside
{
    Kind kind = Kind::talk;
    Callback trigger = Callback::audio;
    Action action = Action::stop;
    QVIX_HANDLE login = 0;
    // Stays 0 until the test stores what the start call returned; act() passes it to the talk and
    // picture stops.
    std::atomic<QVIX_HANDLE> handle{0};
    // Cleared by exchange in on(), so the action runs once even if two trigger callbacks overlap.
    std::atomic<bool> armed{false};
    // Set after the action has returned: a callback that arrives while the action still runs adds
    // to calls, not to late.
    std::atomic<bool> acted{false};
    // -1 until the action has run, so it cannot be mistaken for the expected 1.
    std::atomic<int> result{-1};
    std::atomic<int> late{0};
    std::atomic<int> calls{0};

    // A logout ends the login's messages; a talk and a picture handle stay
    // (their own callbacks carry on until their stop).
    bool ended(Callback c) const
    {
        // After a stop, whichever callback still comes counts as late, the talk notices included.
        if (action == Action::stop)
            return true;
        // For example, after a logout from the audio callback further audio is ignored, but a
        // break notice raises late.
        return c == Callback::event || c == Callback::talkBreak || c == Callback::talkFlowing;
    }
    int act()
    {
        // Checked before the kind, because logout needs just the login, whichever service is
        // running.
        if (action == Action::logout)
            return QVIX_Logout(login);
        switch (kind) {
        case Kind::talk:
            return QVIX_StopTalkEx(handle.load());
        case Kind::events:
            return QVIX_StopListen(login);
        case Kind::pictures:
            return QVIX_StopLoadPic(handle.load());
        }
        // Left for a kind outside the enum; -1 then fails the test's check for 1.
        return -1;
    }
    // With two events in one notification, the first gives calls 1 and runs the action; if the
    // second were still delivered after that, late would become 1 and fail the test.
    void on(Callback c)
    {
        if (acted.load()) {
            if (ended(c))
                ++late;
            return;
        }
        ++calls;
        if (c == trigger && armed.exchange(false)) {
            // The result goes in before acted, since the test thread reads it as soon as it sees
            // acted.
            result = act();
            acted = true;
        }
    }

    // The user value is a bare address, so the Inside must outlive the service that was given it.
    static Inside* of(QVIX_USER user) { return reinterpret_cast<Inside*>(user); }
    static void onAudio(QVIX_HANDLE, const char*, std::uint32_t, int, QVIX_USER user) { of(user)->on(Callback::audio); }
    static int onMessage(int command, QVIX_HANDLE, char*, std::uint32_t, const char*, int, QVIX_USER user)
    {
        if (command == kWifiSearch)
            of(user)->on(Callback::event);
        else
            of(user)->on(command == kTalkBroken ? Callback::talkBreak : Callback::talkFlowing);
        return 0;
    }
    static int onPicture(QVIX_HANDLE, std::uint32_t, void*, const unsigned char*, std::uint32_t, QVIX_USER user, int,
                         int)
    {
        of(user)->on(Callback::picture);
        return 0;
    }
};

// Puts count events into a single notification; 77 is the SID that the fixture's attach answer
// hands out.
DevSim::Reply wifiEvents(int count)
{
    Json::Value params;
    for (int i = 0; i < count; ++i) {
        Json::Value e;
        e["Code"] = "AroudWifiSearch";
        e["Action"] = "Pulse";
        e["Data"] = Json::Value(Json::objectValue);
        params["eventList"].append(e);
    }
    return DevSim::Reply::of(DevSim::Server::notification("client.notifyEventStream", params, 1, 77));
}

class ServiceCallbackReentryTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(QVIX_Init(), 1);
        Json::Value instance;
        instance["result"] = 11;
        // The handlers capture their answers by value, because these locals are gone once SetUp
        // returns.
        sim.onMethod("eventManager.factory.instance", [instance](const DevSim::Request&) {
            return DevSim::Reply::of(instance);
        });
        Json::Value attached;
        attached["result"] = true;
        attached["params"]["SID"] = 77;
        sim.onMethod("eventManager.attach", [attached](const DevSim::Request&) { return DevSim::Reply::of(attached); });
        Json::Value detached;
        detached["result"] = true;
        sim.onMethod("eventManager.detach", [detached](const DevSim::Request&) { return DevSim::Reply::of(detached); });
        ASSERT_TRUE(sim.start());
    }
    void TearDown() override { QVIX_Cleanup(); }

    // Declared before snap, which is built from it; TearDown runs before either is destroyed, so
    // the library is cleaned up while the device still exists.
    DevSim::Server sim;
    PictureTest::SnapService snap{sim};
};

TEST_F(ServiceCallbackReentryTest, StopAndLogoutFromInsideEveryCallbackReturn)
{
    // Four rows with two actions give eight runs; talkFlowing is no trigger here and matters just
    // as a possible late callback.
    const struct
    {
        Kind kind;
        Callback trigger;
    } rows[] = {
        {Kind::talk, Callback::audio},
        {Kind::talk, Callback::talkBreak},
        {Kind::events, Callback::event},
        {Kind::pictures, Callback::picture},
    };
    for (const auto& row : rows) {
        for (Action action : {Action::stop, Action::logout}) {
            SCOPED_TRACE(std::string(row.kind == Kind::talk ? "talk" : row.kind == Kind::events ? "events" : "pictures") +
                         (row.trigger == Callback::talkBreak ? ", break notice" : "") +
                         (action == Action::stop ? ", stop" : ", logout"));
            // Audio, then (for the break row) a reset and a second
            // connection with more audio.
            TalkPeer::Script first;
            first.answers = {LumaTest::talkOk()};
            first.blocks = talkBlock("one") + talkBlock("two");
            first.delayMs = 200;  // the audio comes once the handle is known
            if (row.trigger == Callback::talkBreak)
                first.resetAfterMs = 300;
            TalkPeer::Script second;
            second.answers = {LumaTest::talkOk()};
            second.blocks = talkBlock("three");
            TalkPeer peer({first, second});

            Inside in;
            in.kind = row.kind;
            in.trigger = row.trigger;
            in.action = action;
            int error = 0;
            in.login = ApiTest::logIn(sim.port(), peer.port(), &error);
            ASSERT_NE(in.login, 0) << error;
            // Set before any service starts, so that no break notice or event can come before the
            // callback is in place.
            ASSERT_EQ(QVIX_SetDVRMessCallBack(in.login, &Inside::onMessage, reinterpret_cast<QVIX_USER>(&in)), 1);
            QVIX_HANDLE h = 0;
            if (row.kind == Kind::talk) {
                h = QVIX_StartTalkEx(in.login, 0, &Inside::onAudio, reinterpret_cast<QVIX_USER>(&in));
                ASSERT_NE(h, 0);
                // The handle is stored before arming, so a callback that finds armed set also
                // finds the handle; audio before that is merely counted.
                in.handle = h;
                in.armed = true;
            } else if (row.kind == Kind::events) {
                // Listening is stopped by login, so there is no handle to wait for and arming can
                // come first.
                in.armed = true;
                ASSERT_EQ(QVIX_StartListenEx(in.login), 1);
                ASSERT_TRUE(sim.send(wifiEvents(2)));
            } else {
                h = QVIX_RealLoadPictureEx(in.login, 2, 0, 1, &Inside::onPicture, reinterpret_cast<QVIX_USER>(&in), 0);
                ASSERT_NE(h, 0);
                in.handle = h;
                in.armed = true;
                ASSERT_TRUE(sim.send(PictureTest::SnapService::notification(snap.nextSid - 1,
                                                                             {"FaceDetection", "FaceDetection"}, "m")));
            }
            // On a timeout the count tells whether no callback came at all (0) or some came
            // without triggering the action.
            ASSERT_TRUE(LumaTest::waitUntil([&] { return in.acted.load(); }, 10000)) << in.calls.load() << " callbacks";
            EXPECT_EQ(in.result.load(), 1);
            // More of what was ended: none of it may arrive.
            if (row.kind == Kind::events && action == Action::stop) {
                sim.send(wifiEvents(1));
            } else if (row.kind == Kind::pictures) {
                // Sent after a logout too, where ended() lets pictures pass, so late stays 0 even
                // if they arrive.
                sim.send(PictureTest::SnapService::notification(snap.nextSid - 1, {"FaceDetection"}, "m"));
            }
            // The break row waits longer to leave time for the second connection and its audio;
            // late only shows what arrives within this wait.
            std::this_thread::sleep_for(std::chrono::milliseconds(row.trigger == Callback::talkBreak ? 1800 : 400));
            EXPECT_EQ(in.late.load(), 0);
            if (action == Action::logout) {
                // The login is no longer valid, yet the first stop of a talk or picture handle
                // below still answers 1.
                EXPECT_EQ(QVIX_StartListenEx(in.login), 0);
                if (row.kind == Kind::talk) {
                    EXPECT_EQ(QVIX_StopTalkEx(h), 1);
                } else if (row.kind == Kind::pictures) {
                    EXPECT_EQ(QVIX_StopLoadPic(h), 1);
                }
            } else {
                if (row.kind == Kind::talk) {
                    // The callback has already stopped this handle, so a second stop finds nothing
                    // and answers 0.
                    EXPECT_EQ(QVIX_StopTalkEx(h), 0);
                } else if (row.kind == Kind::pictures) {
                    EXPECT_EQ(QVIX_StopLoadPic(h), 0);
                }
                // A stop leaves the login valid, so this logout succeeds.
                EXPECT_EQ(QVIX_Logout(in.login), 1);
            }
        }
    }
}

} // namespace

// Acceptance: two-way audio through the exports, with tools/devsim as the
// login's device and the scripted talk device on the login's media port.

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/ApiFixture.h"
#include "support/TalkPeer.h"
#include "support/TlsTestSupport.h"
#include "support/NetTestSupport.h"
#include "devsim/DevSim.h"
#include "lumastrel/Lumastrel.h"

namespace {

using LumaTest::TalkPeer;
using LumaTest::talkBlock;
using LumaTest::waitUntil;

// One delivered block as a callback received it. The bytes are copied into a string, so a test can
// compare them after the callback has returned.
struct Audio
{
    QVIX_HANDLE handle;
    std::string bytes;
    int flag;
    QVIX_USER user;
};

// What the application's callbacks saw.
struct Recorder
{
    // The user value carries the Recorder's address, so a talk started with this callback must be
    // given rec.user(); with another value the cast would yield a bad pointer. The lock is needed
    // because the test thread reads the list while audio may still arrive.
    static void onAudio(QVIX_HANDLE talk, const char* data, std::uint32_t length, int flag, QVIX_USER user)
    {
        Recorder* r = reinterpret_cast<Recorder*>(user);
        std::lock_guard<std::mutex> g(r->mutex);
        r->audio.push_back({talk, std::string(data, length), flag, user});
    }
    // The fields of one event go into parallel vectors under one lock, so index i names the same
    // event in each of them. A null address or buffer is stored as "(null)", which keeps it
    // distinct from an empty string when the tests compare.
    static int onMessage(int command, QVIX_HANDLE login, char* buffer, std::uint32_t size, const char* address,
                         int value, QVIX_USER user)
    {
        Recorder* r = reinterpret_cast<Recorder*>(user);
        std::lock_guard<std::mutex> g(r->mutex);
        r->events.push_back(command);
        r->eventLogins.push_back(login);
        r->eventAddresses.push_back(address ? address : "(null)");
        r->eventValues.push_back(value);
        r->eventSizes.push_back(size);
        r->eventTexts.push_back(buffer ? buffer : "(null)");
        return 0;
    }
    QVIX_USER user() { return reinterpret_cast<QVIX_USER>(this); }
    // Takes the mutex, which is not recursive, so it must not be called where a test already holds
    // rec.mutex. Such scopes read rec.audio directly.
    std::size_t audioCount()
    {
        std::lock_guard<std::mutex> g(mutex);
        return audio.size();
    }
    std::vector<int> eventList()
    {
        std::lock_guard<std::mutex> g(mutex);
        return events;
    }

    // Guards the vectors below, which the callbacks fill and the test thread reads.
    std::mutex mutex;
    std::vector<Audio> audio;
    std::vector<int> events;
    std::vector<QVIX_HANDLE> eventLogins;
    std::vector<std::string> eventAddresses;
    std::vector<int> eventValues;
    std::vector<std::uint32_t> eventSizes;
    std::vector<std::string> eventTexts;
};

class TalkTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(QVIX_Init(), 1);
        ASSERT_TRUE(sim.start());
    }
    // Closes in the reverse order of opening: talk, login, library. A handle of 0 means the test
    // has closed it already, which is why tests set the member to 0 after a stop or logout. A
    // test's TalkPeer is a local and is gone by now, so a talk left open is stopped without its
    // device.
    void TearDown() override
    {
        if (talk)
            QVIX_StopTalkEx(talk);
        if (login)
            QVIX_Logout(login);
        QVIX_Cleanup();
    }

    // Logs in with the talk device's port as the media port.
    void loginFor(const TalkPeer& peer)
    {
        int error = 0;
        // The login speaks to two servers: the simulator answers its requests on the first port,
        // and the scripted peer takes the audio connection on the second.
        login = ApiTest::logIn(sim.port(), peer.port(), &error);
        ASSERT_NE(0, login) << error;
        // Registered before a talk exists, so a break right after the start is recorded too. A
        // failed ASSERT in this helper leaves only the helper, not the test that called it.
        ASSERT_EQ(1, QVIX_SetDVRMessCallBack(login, &Recorder::onMessage, rec.user()));
    }
    void startTalk()
    {
        talk = QVIX_StartTalkEx(login, 0, &Recorder::onAudio, rec.user());
        ASSERT_NE(0, talk);
    }
    // Retries until a one-byte block is accepted and stops at the first success. The peer
    // therefore receives exactly one "x" block ahead of what the test sends: blocks[0] is "x" and
    // the test's own data begins at blocks[1].
    bool waitSendable()
    {
        return waitUntil([&] { return QVIX_TalkSendData(talk, "x", 1) == 1; });
    }

    DevSim::Server sim;
    Recorder rec;
    QVIX_HANDLE login = 0;
    QVIX_HANDLE talk = 0;
};

TEST_F(TalkTest, AudioBothWays)
{
    TalkPeer::Script s;
    s.answers = {LumaTest::talkOk()};
    TalkPeer peer({s});
    loginFor(peer);
    startTalk();
    ASSERT_TRUE(waitSendable());
    std::string audio(320, 'a');
    EXPECT_EQ(320, QVIX_TalkSendData(talk, audio.data(), 320));
    // Two blocks: the "x" of waitSendable and the 320 bytes.
    ASSERT_TRUE(peer.waitBlocks(0, 2));
    EXPECT_EQ(audio, peer.connection(0).blocks[1]);
    // Counts the whole outgoing stream. Each block costs 6 bytes of framing, so "x" takes 7 and
    // the audio 326; anything beyond the request and these 333 bytes would be unexpected traffic.
    EXPECT_EQ(peer.requests()[0].size() + 7 + 6 + 320, peer.connection(0).raw.size());

    // Both blocks go out in one write, so two callbacks show that the input is split by its
    // framing and not by how it arrives.
    peer.write(0, talkBlock("from the device") + talkBlock(std::string(160, 'd')));
    // The wait ends before the lock below is taken, since audioCount locks the same mutex.
    ASSERT_TRUE(waitUntil([&] { return rec.audioCount() == 2; }));
    {
        std::lock_guard<std::mutex> g(rec.mutex);
        EXPECT_EQ("from the device", rec.audio[0].bytes);
        EXPECT_EQ(std::string(160, 'd'), rec.audio[1].bytes);
        for (const Audio& a : rec.audio) {
            EXPECT_EQ(talk, a.handle);
            EXPECT_EQ(1, a.flag);
            EXPECT_EQ(rec.user(), a.user);
        }
        EXPECT_TRUE(rec.events.empty()) << "audio that flowed from the start is not reported";
    }
    EXPECT_EQ(1, QVIX_StopTalkEx(talk));
    talk = 0;
}

// Unknown and stopped handles give 0 from the exports. That differs from the -1 of a known talk
// whose connection cannot send, as NoDeviceOnTheMediaPort expects.
TEST_F(TalkTest, HandlesOfTheTalkList)
{
    TalkPeer::Script s;
    s.answers = {LumaTest::talkOk()};
    TalkPeer peer({s});
    loginFor(peer);
    startTalk();
    int dummy = 0;
    // The address of a local is a non-null value that the library never handed out, so a refusal
    // has to come from the lookup and not from a null check.
    QVIX_HANDLE unknown = reinterpret_cast<QVIX_HANDLE>(&dummy);
    EXPECT_EQ(0, QVIX_TalkSendData(unknown, "x", 1));
    EXPECT_EQ(0, QVIX_StopTalkEx(unknown));
    EXPECT_EQ(0, QVIX_StartTalkEx(unknown, 0, &Recorder::onAudio, 0));
    EXPECT_EQ(1, QVIX_StopTalkEx(talk));
    EXPECT_EQ(0, QVIX_StopTalkEx(talk));
    EXPECT_EQ(0, QVIX_TalkSendData(talk, "x", 1));
    talk = 0;
}

// A plain connect that fails after the start is a break: the handle stays,
// sending is refused.
TEST_F(TalkTest, NoDeviceOnTheMediaPort)
{
    int error = 0;
    login = ApiTest::logIn(sim.port(), LumaTest::freePort(), &error);  // nothing listens there
    ASSERT_NE(0, login);
    startTalk();
    EXPECT_EQ(-1, QVIX_TalkSendData(talk, "x", 1));
}

// A start that fails at once gives no handle and leaves nothing running; a
// plain connect refused after the start is reported as a break and retried.
TEST_F(TalkTest, StartThatCannotBeMade)
{
    // One row per way to fail. The handle member says whether the start is expected to return a
    // talk: with TLS the failure shows in the start itself, with a plain connection only
    // afterwards.
    struct Case
    {
        const char* name;
        bool tls;
        bool listening;  // a peer that resets each connection at once
        bool handle;
    } cases[] = {
        {"TLS, port closed", true, false, false},
        {"TLS, connection reset at once", true, true, false},
        {"plain, port closed", false, false, true},
        {"plain, connection reset at once", false, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TalkPeer::Script s;
        s.refuse = true;
        // Without a peer the login gets a free port on which nothing listens, so the connect
        // itself fails. With one, the connect succeeds and is then reset.
        std::unique_ptr<TalkPeer> peer(c.listening ? new TalkPeer({s}) : nullptr);
        int error = 0;
        login = ApiTest::logIn(sim.port(), peer ? peer->port() : LumaTest::freePort(), &error);
        ASSERT_NE(0, login) << error;
        ASSERT_EQ(1, QVIX_SetDVRMessCallBack(login, &Recorder::onMessage, rec.user()));
        // Encryption is a setting of the login and has to be in place before the talk starts. Each
        // case logs in anew, so the setting does not leak into the plain cases.
        if (c.tls) {
            ASSERT_TRUE(QVIX_SetCustomerInfo(login, "{\"info\":{\"StreamEncrypted\":true}}"));
        }
        talk = QVIX_StartTalkEx(login, 0, &Recorder::onAudio, rec.user());
        if (c.handle) {
            ASSERT_NE(0, talk);
            EXPECT_TRUE(waitUntil([&] { return !rec.eventList().empty(); }, 3000));
            // The wait above is an EXPECT and does not end the test, so the list can still be
            // empty here; the conditional keeps the index valid.
            EXPECT_EQ(0x3003, rec.eventList().empty() ? 0 : rec.eventList()[0]);
            EXPECT_EQ(-1, QVIX_TalkSendData(talk, "x", 1));
            if (peer) {
                // A second connection at the peer is the proof that the talk was restarted.
                EXPECT_TRUE(waitUntil([&] { return peer->count() >= 2; }, 3000)) << "retried";
            }
            EXPECT_EQ(1, QVIX_StopTalkEx(talk));
        } else {
            EXPECT_EQ(0, talk);
            // Past the restart pace: nothing retries, nothing reports.
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
            EXPECT_TRUE(rec.eventList().empty());
            if (peer) {
                // One connection and no more: the failed start made its attempt and left no retry
                // behind.
                EXPECT_EQ(1u, peer->count());
            }
            // The check above does not stop the test, so a handle returned against expectation is
            // still closed before the member is cleared.
            if (talk)
                QVIX_StopTalkEx(talk);
        }
        talk = 0;
        EXPECT_EQ(1, QVIX_Logout(login));
        login = 0;
        std::lock_guard<std::mutex> g(rec.mutex);
        // Events are cleared so that the next case's wait is not satisfied by this one's report.
        // Audio is only checked, never cleared, so it has to stay empty through all four cases.
        rec.events.clear();
        EXPECT_TRUE(rec.audio.empty());
    }
}

// A break is reported (0x3003), the talk is restarted on a new connection
// and the first audio after it is reported once (0x3002).
TEST_F(TalkTest, BreakAndRecovery)
{
    // The scripts are played one per connection, in order. The first sends "one" and resets after
    // 300 ms; the second sends two blocks, so the test can tell a single recovery report from one
    // report per block.
    TalkPeer::Script first;
    first.answers = {LumaTest::talkOk()};
    first.blocks = talkBlock("one");
    first.resetAfterMs = 300;
    TalkPeer::Script second;
    second.answers = {LumaTest::talkOk()};
    second.blocks = talkBlock("two") + talkBlock("three");
    TalkPeer peer({first, second});
    loginFor(peer);
    startTalk();
    // Three blocks in all: "one" before the break, "two" and "three" after it.
    ASSERT_TRUE(waitUntil([&] { return rec.audioCount() == 3; }, 8000));
    ASSERT_EQ(2u, peer.count());
    // Leaves time for a surplus report, such as a second 0x3002 for "three", to arrive before the
    // list is compared.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::lock_guard<std::mutex> g(rec.mutex);
    EXPECT_EQ(std::vector<int>({0x3003, 0x3002}), rec.events);
    for (std::size_t i = 0; i < rec.events.size(); ++i) {
        // The login argument is 0 in these events although the callback was registered on a login.
        // The device is told by its address and by the port in the value argument.
        EXPECT_EQ(0, rec.eventLogins[i]);
        EXPECT_EQ("127.0.0.1", rec.eventAddresses[i]);
        EXPECT_EQ(peer.port(), rec.eventValues[i]);
        EXPECT_EQ(0u, rec.eventSizes[i]);
        EXPECT_EQ("", rec.eventTexts[i]);
    }
}

// A device that refuses the credentials every time: restarts at most once
// a second, and sending is refused at once meanwhile.
TEST_F(TalkTest, RefusingDeviceIsRestartedOnceASecond)
{
    TalkPeer::Script s;
    s.checkAuth = true;
    s.user = "admin";
    // Differs from the password the login uses, so the authorised request fails as well and each
    // connection ends in a refusal.
    s.password = "not the login's";
    s.answers = {LumaTest::talkChallenge("Digest realm=\"t\", nonce=\"abc\", qop=\"auth\"")};
    TalkPeer peer({s});
    loginFor(peer);
    startTalk();
    ASSERT_TRUE(waitUntil([&] { return peer.count() >= 2; }, 4000));
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(-1, QVIX_TalkSendData(talk, "x", 1));
    // A send between two restarts must return at once and not wait for the next connection.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(100));
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    std::vector<std::chrono::steady_clock::time_point> times = peer.acceptTimes();
    ASSERT_GE(times.size(), 3u);
    // Two connections exist when the sleep begins. At one a second, 2.5 s add two or three, giving
    // four or five; the lower bound of three leaves room for a slow machine.
    EXPECT_LE(times.size(), 5u);
    // The gaps may fall to 900 ms, which allows for timer and scheduling jitter around one second.
    for (std::size_t i = 1; i < times.size(); ++i)
        EXPECT_GE(times[i] - times[i - 1], std::chrono::milliseconds(900)) << i;
    // Each connection: the request and one authorised request, never more.
    for (std::size_t i = 0; i + 1 < times.size(); ++i)
        EXPECT_EQ(2u, peer.connection(i).requests.size()) << i;
    std::vector<int> events = rec.eventList();
    ASSERT_FALSE(events.empty());
    for (int e : events)
        EXPECT_EQ(0x3003, e);
}

// With StreamEncrypted set on the login the talk connects over TLS. The context is declared before
// the peer that uses it, so it is destroyed after it.
TEST_F(TalkTest, TlsWhenTheStreamIsEncrypted)
{
    LumaTest::TlsContext tls;
    TalkPeer::Script s;
    s.answers = {LumaTest::talkOk()};
    s.blocks = talkBlock("secure");
    TalkPeer peer({s}, tls.ctx);
    loginFor(peer);
    ASSERT_TRUE(QVIX_SetCustomerInfo(login, "{\"info\":{\"StreamEncrypted\":true}}"));
    startTalk();
    ASSERT_TRUE(waitSendable());
    ASSERT_TRUE(waitUntil([&] { return rec.audioCount() == 1; }));
    {
        std::lock_guard<std::mutex> g(rec.mutex);
        EXPECT_EQ("secure", rec.audio[0].bytes);
    }
    EXPECT_EQ(1, QVIX_StopTalkEx(talk));
    talk = 0;
}

// Logging out leaves the talk running without reports; stopping it later
// touches no freed login (AddressSanitizer).
TEST_F(TalkTest, LogoutWithATalkOpen)
{
    // The first script sends no audio, so the one block counted later can only come from the
    // second connection, made after the login was gone.
    TalkPeer::Script first;
    first.answers = {LumaTest::talkOk()};
    TalkPeer::Script second;
    second.answers = {LumaTest::talkOk()};
    second.blocks = talkBlock("after logout");
    TalkPeer peer({first, second});
    loginFor(peer);
    startTalk();
    ASSERT_TRUE(waitSendable());
    ASSERT_EQ(1, QVIX_Logout(login));
    login = 0;
    EXPECT_EQ(3, QVIX_TalkSendData(talk, "abc", 3)) << "the talk carries on";
    peer.reset(0);
    ASSERT_TRUE(waitUntil([&] { return rec.audioCount() == 1; }, 5000)) << "recovered after the logout";
    // The message callback belonged to the login, so neither the break nor the recovery is
    // reported once that has been logged out.
    EXPECT_TRUE(rec.eventList().empty());
    EXPECT_EQ(1, QVIX_StopTalkEx(talk));
    talk = 0;
}

// The application stops the talk from inside its own audio callback.
TEST_F(TalkTest, StopFromInsideTheAudioCallback)
{
    // Replaces the Recorder here, because the stop has to run on the thread that delivers the
    // audio. The result is stored before the count is raised, so a test that has seen one call
    // also reads that call's result.
    struct Stopper
    {
        static void onAudio(QVIX_HANDLE talk, const char*, std::uint32_t, int, QVIX_USER user)
        {
            Stopper* s = reinterpret_cast<Stopper*>(user);
            s->result = QVIX_StopTalkEx(talk);
            s->calls++;
        }
        // Starts at -5, a value unlike the 0, 1 and -1 that the exports return in these tests.
        std::atomic<int> result{-5};
        std::atomic<int> calls{0};
    } stopper;
    TalkPeer::Script s;
    s.answers = {LumaTest::talkOk()};
    // The second block is there to show that nothing more is delivered once the stop was made
    // inside the first call.
    s.blocks = talkBlock("one") + talkBlock("two");
    TalkPeer peer({s});
    loginFor(peer);
    QVIX_HANDLE h = QVIX_StartTalkEx(login, 0, &Stopper::onAudio, reinterpret_cast<QVIX_USER>(&stopper));
    ASSERT_NE(0, h);
    ASSERT_TRUE(waitUntil([&] { return stopper.calls.load() >= 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(1, stopper.calls.load());
    EXPECT_EQ(1, stopper.result.load());
    // The stop inside the callback already removed the handle, so this one is refused.
    EXPECT_EQ(0, QVIX_StopTalkEx(h));
}

} // namespace

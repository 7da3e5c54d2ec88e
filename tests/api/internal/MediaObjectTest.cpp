// Live play, playback and download from the exports down to a scripted
// stream source (tests/support/FakeStreamSource.h), with the test device as the
// login's RPC side.

#include <sys/resource.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <json/reader.h>

#include "support/ApiFixture.h"
#include "support/ApiTestUtil.h"
#include "support/FakeStreamSource.h"
#include "api/Download.h"
#include "api/HandleList.h"
#include "api/Login.h"
#include "api/PlayBack.h"
#include "api/RealPlay.h"
#include "devsim/DevSim.h"
#include "lumastrel/Lumastrel.h"

namespace {

using ApiTest::FakeSource;
using ApiTest::makeFrame;
using ApiTest::waitUntil;

// The parser's verdict is dropped, so a text that is not JSON raises no error here. The by-time
// test relies on that to pass a condition that holds nothing usable.
Json::Value parse(const std::string& text)
{
    Json::Value v;
    Json::Reader().parse(text, v, false);
    return v;
}

// ---- The stream options ------------------------------------------------------

TEST(StreamOptions, LivePlayTable)
{
    const Json::Value none;
    // Only the Type of the window comes from the customer's text. The Value is derived from the
    // buffer strategy: 50 for strategy 0, 200 for 1 and 10 for 2. A Type that is not a number
    // becomes 0.
    const Json::Value window = parse(R"({"info":{"DisorderWindow":{"Type":3}}})");
    // Carries both the encryption switch and a socket text, which shows which one wins: play types
    // other than 6 get "SSLSocket", play type 6 keeps "TlsPlain".
    const Json::Value encrypted = parse(R"({"info":{"StreamEncrypted":true,"SetSocketType":"TlsPlain"}})");
    const Json::Value socketOnly = parse(R"({"info":{"SetSocketType":"TlsPlain"}})");
    struct Case
    {
        std::uint32_t playType;
        int strategy;
        // A reference, and one row binds it to the temporary returned by parse. Brace
        // initialisation of this aggregate keeps the temporary alive as long as the array; a
        // constructor in Case would end that and leave the reference dangling.
        const Json::Value& info;
        // Play types that share a transport map to the same kind: 0, 1, 2 and the unknown 99 give
        // 0, 4 gives 1, 3 and 5 give 2, and 6 gives 3. Live plays are reused by this kind, not by
        // the play type.
        std::uint32_t kind;
        std::string expected;  // the members besides the two buffer sizes
    } cases[] = {
        {0, 0, none, 0, R"({"Multicast":false,"TransType":"RtpOverRtsp","setBufferStrategy":0})"},
        {1, 0, none, 0, R"({"Multicast":false,"TransType":"RtpOverRtsp","setBufferStrategy":0})"},
        {2, 2, none, 0, R"({"Multicast":false,"TransType":"RtpOverRtsp","setBufferStrategy":2})"},
        {3, 0, none, 2, R"({"Multicast":true,"TransType":"RtpOverUdp","setBufferStrategy":0})"},
        {4, 0, none, 1, R"({"Multicast":false,"TransType":"RtpOverUdp","setBufferStrategy":0})"},
        {5, 0, none, 2, R"({"OVPacket":true,"Multicast":true,"TransType":"RtpOverUdp","setBufferStrategy":0})"},
        {6, 0, none, 3, R"({"Multicast":false,"TransType":"RtpOverRtsp","setBufferStrategy":0})"},
        {99, 0, none, 0, R"({"Multicast":false,"TransType":"RtpOverRtsp","setBufferStrategy":0})"},
        // The disorder window: never for play type 0; its value follows the strategy.
        {0, 1, window, 0, R"({"Multicast":false,"TransType":"RtpOverRtsp","setBufferStrategy":1})"},
        {1, 1, window, 0, R"({"Multicast":false,"TransType":"RtpOverRtsp","setBufferStrategy":1,"DisorderWindow":{"Type":3,"Value":200}})"},
        {4, 0, window, 1, R"({"Multicast":false,"TransType":"RtpOverUdp","setBufferStrategy":0,"DisorderWindow":{"Type":3,"Value":50}})"},
        {3, 2, window, 2, R"({"Multicast":true,"TransType":"RtpOverUdp","setBufferStrategy":2,"DisorderWindow":{"Type":3,"Value":10}})"},
        {4, 0, parse(R"({"info":{"DisorderWindow":{"Type":"x"}}})"), 1, R"({"Multicast":false,"TransType":"RtpOverUdp","setBufferStrategy":0,"DisorderWindow":{"Type":0,"Value":50}})"},
        // The socket type: TLS when the stream is encrypted; play type 6 takes the customer's text.
        {0, 0, encrypted, 0, R"({"Multicast":false,"TransType":"RtpOverRtsp","setBufferStrategy":0,"SetSocketType":"SSLSocket"})"},
        {6, 0, encrypted, 3, R"({"Multicast":false,"TransType":"RtpOverRtsp","setBufferStrategy":0,"SetSocketType":"TlsPlain"})"},
        {6, 0, socketOnly, 3, R"({"Multicast":false,"TransType":"RtpOverRtsp","setBufferStrategy":0,"SetSocketType":"TlsPlain"})"},
        {0, 0, socketOnly, 0, R"({"Multicast":false,"TransType":"RtpOverRtsp","setBufferStrategy":0})"},
    };
    for (const Case& c : cases) {
        Json::Value expected = parse(c.expected);
        // Both buffer sizes, 4 MiB and 1 MiB, are the same in every row, so they are added here
        // and left out of the table.
        expected["SockRecvBufSize"] = 4194304;
        expected["TcpSockRecvBufSize"] = 1048576;
        EXPECT_EQ(CLogin::liveOptions(c.playType, c.strategy, c.info), expected)
            << "play type " << c.playType << " strategy " << c.strategy << " " << c.info.toStyledString();
        EXPECT_EQ(CLogin::playKindOf(c.playType), c.kind) << c.playType;
    }
    EXPECT_TRUE(CLogin::playBackOptions(none).isNull());
    // For playback a socket text alone changes nothing; only encryption adds a member, and the
    // customer's text is not used for it.
    EXPECT_TRUE(CLogin::playBackOptions(socketOnly).isNull());
    EXPECT_EQ(CLogin::playBackOptions(encrypted), parse(R"({"SetSocketType":"SSLSocket"})"));
}

TEST(StreamOptions, ByTimeQuery)
{
    QVIX_TIME start{2024, 3, 1, 10, 0, 0}, end{2024, 3, 1, 11, 0, 0};
    // Starts at 7 so that the 0 below proves the total was written even without a usable
    // condition.
    std::uint32_t total = 7;
    Json::Value q = CPlayBackByTime::buildQuery(2, start, end, parse("not json"), total);
    EXPECT_EQ(q, parse(R"({"StartTime":"2024_03_01_10_00_00","EndTime":"2024_03_01_11_00_00","VideoStream":"Main","Channel":2})"));
    EXPECT_EQ(total, 0u);

    // Two elements whose events start alike: the event once, both clamped ranges summed.
    Json::Value condition = parse(R"([
        {"Events":["Motion","X"],"StartTime":"2024-03-01 09:00:00","EndTime":"2024-03-01 10:00:09"},
        {"Events":["Motion"],"StartTime":"2024-03-01 10:59:50","EndTime":"2024-03-01 12:00:00"},
        {"Flags":["Marked"]},
        {"Events":["Alarm"],"StartTime":"2024-03-01 10:30:00","EndTime":"2024-03-01 10:20:00"}])");
    q = CPlayBackByTime::buildQuery(2, start, end, condition, total);
    // Only the first event of each element is taken, so "X" is dropped, and "Motion" is listed
    // once although two elements name it.
    EXPECT_EQ(q["Events"], parse(R"(["Motion","Alarm"])"));
    EXPECT_EQ(q["Flags"], parse(R"(["Marked"])"));
    EXPECT_EQ(total, 10u + 11u);  // 10:00:00-10:00:09 and 10:59:50-11:00:00, both ends counted; the reversed range 0

    // A condition may also be a single object in place of an array. The range runs from second 0
    // to second 59 with both ends counted, which makes 60.
    q = CPlayBackByTime::buildQuery(1, start, end, parse(R"({"Flags":["A","B"],"StartTime":"2024-03-01 10:00:00","EndTime":"2024-03-01 10:00:59"})"), total);
    EXPECT_EQ(q["Flags"], parse(R"(["A"])"));
    EXPECT_FALSE(q.isMember("Events"));
    EXPECT_EQ(total, 60u);
}

// ---- Through the exports ------------------------------------------------------

struct Notices
{
    // The callbacks run on the library's threads as well as the test's, so each one locks, and the
    // readers return copies.
    std::mutex mutex;
    std::vector<int> disconnects;  // reasons
    int reconnects = 0;
    std::string address;

    void onDisconnect(QVIX_HANDLE, const char* address_, std::uint32_t, int reason, QVIX_USER)
    {
        std::lock_guard<std::mutex> g(mutex);
        disconnects.push_back(reason);
        address = address_;
    }
    void onReconnect(QVIX_HANDLE, const char*, std::uint32_t, QVIX_USER)
    {
        std::lock_guard<std::mutex> g(mutex);
        ++reconnects;
    }
    std::vector<int> reasons()
    {
        std::lock_guard<std::mutex> g(mutex);
        return disconnects;
    }
    int reconnected()
    {
        std::lock_guard<std::mutex> g(mutex);
        return reconnects;
    }
};

// Stands in for the application: it stores frames and position reports, and can refuse frames to
// build up a queue in the playback.
struct Received
{
    struct Frame
    {
        QVIX_HANDLE handle;
        int kind;
        int type;
        std::string bytes;
        QVIX_USER user;
    };
    std::mutex mutex;
    std::vector<Frame> frames;
    // While this is 0, onData returns 0 and stores nothing. Playback keeps a refused frame queued
    // and offers it again, so none is lost. Atomic, because tests flip it while a delivery may be
    // running.
    std::atomic<int> accept{1};
    std::vector<std::uint32_t> done;  // position reports
    std::vector<std::uint32_t> totals;

    int onData(QVIX_HANDLE h, int kind, int type, const unsigned char* bytes, std::uint32_t size,
               QVIX_USER user)
    {
        if (!accept.load())
            return 0;
        std::lock_guard<std::mutex> g(mutex);
        frames.push_back(Frame{h, kind, type, std::string(reinterpret_cast<const char*>(bytes), size), user});
        return 1;
    }
    // totals and done grow together, so the same index in both belongs to one report.
    void onPos(QVIX_HANDLE, std::uint32_t total, std::uint32_t done_, QVIX_USER)
    {
        std::lock_guard<std::mutex> g(mutex);
        totals.push_back(total);
        done.push_back(done_);
    }
    std::size_t count()
    {
        std::lock_guard<std::mutex> g(mutex);
        return frames.size();
    }
    std::vector<std::uint32_t> positions()
    {
        std::lock_guard<std::mutex> g(mutex);
        return done;
    }
};

// The stream components are the fakes, so no RTSP server: the media port
// is never dialled.
class MediaObjectTest : public ApiTest::LoggedInTest
{
protected:
    MediaObjectTest()
    {
        // The login is postponed so that SetUp can install the fake stream components first.
        m_withRtsp = false;
        m_logInAtSetUp = false;
    }
    void SetUp() override
    {
        ApiTest::LoggedInTest::SetUp();
        components.reset(new ApiTest::FakeStreamComponents);
        // Has to come after the fakes are in place, since the login's plays take their sources
        // from them. The macro ends SetUp when the login fails, so the callbacks below are not set
        // on a bad handle.
        ASSERT_NO_FATAL_FAILURE(logInOrFail());
        QVIX_SetDisconnectCallBack(login, QVIX_DisconnectCallBack(&Notices::onDisconnect, &notices), 0);
        QVIX_SetAutoReconnect(login, QVIX_ReconnectCallBack(&Notices::onReconnect, &notices), 0);
    }
    void TearDown() override
    {
        // Logs out while the fakes still exist, because the login's media objects hold sources
        // made by them.
        logOut();
        components.reset();
        ApiTest::LoggedInTest::TearDown();
    }

    QVIX_DataCallBack data() { return QVIX_DataCallBack(&Received::onData, &received); }
    QVIX_PosCallBack pos() { return QVIX_PosCallBack(&Received::onPos, &received); }

    // A half-hour record. sizeKB comes back as the total of the position reports, and endTime is
    // where playback stops delivering.
    QVIX_RECORDFILE_INFO record(std::uint32_t sizeKB)
    {
        QVIX_RECORDFILE_INFO r{};
        std::snprintf(r.fileName, sizeof(r.fileName), "/mnt/sd/2024-03-01/001/dav/10/10.00.00-10.30.00[R][0@0][0].dav");
        r.sizeKB = sizeKB;
        r.startTime = QVIX_TIME{2024, 3, 1, 10, 0, 0};
        r.endTime = QVIX_TIME{2024, 3, 1, 10, 30, 0};
        return r;
    }
    // Seconds of a local calendar time, as frame times carry them.
    static double at(int h, int m, int s) { return static_cast<double>(Orvane::Infra::CTime(2024, 3, 1, h, m, s).makeTime()); }

    std::unique_ptr<ApiTest::FakeStreamComponents> components;
    Notices notices;
    Received received;
};

TEST_F(MediaObjectTest, LivePlayDeliversCountsAndIsReused)
{
    QVIX_HANDLE play = QVIX_RealPlayEx(login, 1, data(), 11, 0, 0);
    ASSERT_NE(play, 0);
    // Sources are numbered in the order they are created, so made(0) belongs to the first play.
    FakeSource* source = components->live.made(0);
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(components->live.lastProtocol, "Private3");
    std::vector<std::string> calls = source->calls();
    ASSERT_EQ(calls.size(), 2u);
    // Each call is recorded as text, here "config " followed by the JSON; substr(7) cuts off that
    // word and its space.
    EXPECT_EQ(parse(calls[0].substr(7)), CLogin::liveOptions(0, 0, Json::Value()));
    EXPECT_EQ(calls[1], "start");

    source->emit(makeFrame("IIII", 'I'));
    source->emit(makeFrame("pp", 'P'));
    source->emit(makeFrame("a", 'A'));
    ASSERT_EQ(received.count(), 3u);
    EXPECT_EQ(received.frames[0].handle, play);
    EXPECT_EQ(received.frames[0].kind, 1);
    EXPECT_EQ(received.frames[0].type, 'I');
    EXPECT_EQ(received.frames[1].bytes, "pp");
    EXPECT_EQ(received.frames[2].type, 'A');
    EXPECT_EQ(received.frames[2].user, 11);
    // The payloads have 4, 2 and 1 bytes. Reading the counter also resets it, which is why the
    // second call gives 0.
    EXPECT_EQ(QVIX_GetStatiscFlux(login, play), 7u);
    EXPECT_EQ(QVIX_GetStatiscFlux(login, play), 0u);
    EXPECT_EQ(notices.reconnected(), 0);  // the first frames are no reconnection

    // Stopped: TEARDOWN (the source's stop), and later frames are dropped.
    EXPECT_EQ(QVIX_StopRealPlayEx(login, play), 1);
    // A stopped play detaches from its source, so the frame emitted next reaches nobody.
    EXPECT_EQ(source->attached(), 0u);
    source->emit(makeFrame("late"));
    EXPECT_EQ(received.count(), 3u);
    EXPECT_EQ(QVIX_StopRealPlayEx(login, play), 0);

    // Equal channel, stream and kind: the same object, started again, with the new user value.
    QVIX_HANDLE again = QVIX_RealPlayEx(login, 1, data(), 22, 0, 1);
    EXPECT_EQ(again, play);
    QVIX_HANDLE twice = QVIX_RealPlayEx(login, 1, data(), 33, 0, 2);
    EXPECT_EQ(twice, play);
    // Two starts for three plays: the first, and the one after the stop. Playing again while the
    // object runs does not start it anew, it only replaces the callback's user value.
    EXPECT_EQ(source->starts.load(), 2);
    source->emit(makeFrame("x"));
    EXPECT_EQ(received.frames.back().user, 33);
    // Another kind (UDP) or channel: another object.
    QVIX_HANDLE udp = QVIX_RealPlayEx(login, 1, data(), 0, 0, 4);
    QVIX_HANDLE other = QVIX_RealPlayEx(login, 2, data(), 0, 0, 0);
    EXPECT_NE(udp, play);
    EXPECT_NE(other, play);
    EXPECT_NE(other, udp);

    // The logout frees them: every listed copy of each handle goes, so every
    // export refuses them (and ASan sees no use of a freed one).
    std::size_t before = realPlayList().size();
    EXPECT_EQ(QVIX_Logout(login), 1);
    // Each play adds a copy to the list even when the object is reused. Five plays were made and
    // the stop removed one copy, so four are left: two of play, one of udp and one of other.
    EXPECT_EQ(realPlayList().size(), before - 4);
    QVIX_HANDLE oldLogin = login;
    int error = 0;
    login = ApiTest::logIn(dev.port(), mediaPort(), &error);
    ASSERT_NE(login, 0) << error;
    // Tries the old login handle and the new one, so the freed plays are refused whichever login
    // they are passed with.
    for (QVIX_HANDLE l : {oldLogin, login}) {
        EXPECT_EQ(QVIX_StopRealPlayEx(l, play), 0);
        EXPECT_EQ(QVIX_AdjustFluency(l, play, 1), 0);
        EXPECT_EQ(QVIX_GetStatiscFlux(l, play), 0u);
    }
}

TEST_F(MediaObjectTest, AdjustFluencySetsTheStrategyAndSendsIt)
{
    QVIX_HANDLE play = QVIX_RealPlayEx(login, 1, data(), 0, 0, 0);
    ASSERT_NE(play, 0);
    FakeSource* source = components->live.made(0);
    // Holds a reference to the login for as long as the raw pointer taken from it is used.
    CLoginRef held = checkLoginID(login);
    CLogin* l = held.get();
    struct Case
    {
        // The levels do not map in order: 1 and 2 give strategy 1, 3 and 5 give 2, and 4 gives 0.
        // The last row returns to 0, so the failing call below has something to change.
        int level;
        int strategy;
    } cases[] = {{1, 1}, {2, 1}, {4, 0}, {5, 2}, {3, 2}, {4, 0}};
    for (const Case& c : cases) {
        source->clearCalls();
        EXPECT_EQ(QVIX_AdjustFluency(login, play, c.level), 1) << c.level;
        EXPECT_EQ(l->bufferStrategy(), c.strategy) << c.level;
        // A running play receives only the changed member, not the full set of options.
        EXPECT_EQ(source->calls(), std::vector<std::string>{"config {\"setBufferStrategy\":" + std::to_string(c.strategy) + "}"});
    }
    source->configOk = false;
    // The call fails because the source refuses the option, yet the login has taken over strategy
    // 1. The new play at the end shows that, as the last successful call had set 0.
    EXPECT_EQ(QVIX_AdjustFluency(login, play, 1), 0);
    int dummy = 0;
    EXPECT_EQ(QVIX_AdjustFluency(login, reinterpret_cast<QVIX_HANDLE>(&dummy), 1), 0);
    // Later live plays take the strategy.
    source->clearCalls();
    EXPECT_NE(QVIX_RealPlayEx(login, 2, data(), 0, 0, 4), 0);
    ASSERT_NE(components->live.made(1), nullptr);
    std::vector<std::string> calls = components->live.made(1)->calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(parse(calls[0].substr(7))["setBufferStrategy"], 1);
}

TEST_F(MediaObjectTest, LostStreamReconnectsEverySecondAndReportsOnce)
{
    QVIX_HANDLE play = QVIX_RealPlayEx(login, 1, data(), 0, 0, 0);
    FakeSource* source = components->live.made(0);
    // The handle leads back to the object itself, so the test can watch the state of the reconnect
    // loop, which the exports do not show.
    CRealPlay* object = static_cast<CRealPlay*>(CVideoHelp::fromHandle(play));
    source->emit(makeFrame("a"));

    source->startOk = false;
    source->errorCode = 0x10090000;
    // An empty frame is how the source signals the end of the stream; for a live play it means a
    // loss. The notice with reason 0 is already there when this call returns.
    source->emitEnd();
    EXPECT_EQ(notices.reasons(), std::vector<int>{0});
    EXPECT_EQ(notices.address, "127.0.0.1");
    // Three starts are the original one and two retries.
    ASSERT_TRUE(waitUntil([&] { return source->count("start") >= 3; }, 4000));
    // More empty frames while the loop runs start no second loop.
    source->emitEnd();
    source->emitEnd();
    int tries = source->count("start");
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    int later = source->count("start");
    EXPECT_GE(later - tries, 1);
    EXPECT_LE(later - tries, 2);  // one a second, not two loops

    source->startOk = true;
    ASSERT_TRUE(waitUntil([&] { return !object->reconnecting(); }, 3000));
    // A start that succeeds is not yet reported as a reconnection. The first frame after it is,
    // and the second one adds nothing.
    EXPECT_EQ(notices.reconnected(), 0);
    source->emit(makeFrame("b"));
    source->emit(makeFrame("c"));
    EXPECT_EQ(notices.reconnected(), 1);

    // A loss seen while the loop's own start runs keeps the loop going.
    source->startOk = false;
    source->emitEnd();
    ASSERT_TRUE(waitUntil([&] { return object->reconnecting(); }, 1000));
    // The hook makes the source lose the stream again while the loop is inside its start. The loop
    // must notice that and try once more, which is why two further starts are awaited, not one.
    source->setDuringStart([&] { source->emitEnd(); });
    source->startOk = true;
    int startsBefore = source->count("start");
    ASSERT_TRUE(waitUntil([&] { return source->count("start") >= startsBefore + 2; }, 4000))
        << "the loss during the start ended the reconnection";
    ASSERT_TRUE(waitUntil([&] { return !object->reconnecting(); }, 3000));

    // A stop ends a running loop at once.
    source->startOk = false;
    source->emitEnd();
    ASSERT_TRUE(waitUntil([&] { return object->reconnecting(); }, 1000));
    EXPECT_EQ(QVIX_StopRealPlayEx(login, play), 1);
    // The limit covers a loop that has to wake from its one-second wait before it can end.
    ASSERT_TRUE(waitUntil([&] { return !object->reconnecting(); }, 1500));
}

TEST_F(MediaObjectTest, AuthorisationFailureGivesReasonOneAndNoReconnect)
{
    QVIX_HANDLE play = QVIX_RealPlayEx(login, 1, data(), 0, 0, 0);
    FakeSource* source = components->live.made(0);
    CRealPlay* object = static_cast<CRealPlay*>(CVideoHelp::fromHandle(play));
    // With this code an empty frame means refused credentials and not a lost stream. The play
    // reports reason 1 and stops, since another try would be refused too.
    source->errorCode = CRealPlay::errorAuthorization;
    source->emitEnd();
    EXPECT_EQ(notices.reasons(), std::vector<int>{1});
    EXPECT_FALSE(object->reconnecting());
    EXPECT_EQ(source->attached(), 0u);  // stopped
    // Longer than the one-second pace of the retries, so a loop started by mistake would raise the
    // count of starts.
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    EXPECT_EQ(source->count("start"), 1);
}

TEST_F(MediaObjectTest, PlaybackStartsAtSeekAndControlsSpeed)
{
    QVIX_RECORDFILE_INFO r = record(100);
    QVIX_HANDLE play = QVIX_PlayBackByRecordFileEx(login, &r, 0, pos(), 0, data(), 5);
    ASSERT_NE(play, 0);
    FakeSource* source = components->file.made(0);
    ASSERT_NE(source, nullptr);
    // The query names the file of the record. Creating the playback does not start the source; the
    // first successful seek does.
    EXPECT_EQ(components->file.query(0)["file"], r.fileName);
    EXPECT_EQ(source->starts.load(), 0);
    // 0xFFFFFFFF marks an argument as unused, so here there is neither a time nor a byte position
    // to seek to. The call returns 0, though the speed has already been sent.
    EXPECT_EQ(QVIX_SeekPlayBack(play, 0xFFFFFFFF, 0xFFFFFFFF), 0);
    EXPECT_EQ(source->calls(), std::vector<std::string>{"speed 2.000"});
    source->clearCalls();

    EXPECT_EQ(QVIX_FastPlayBack(play, 1.0f), 1);
    EXPECT_EQ(QVIX_FastPlayBack(play, 4.0f), 1);
    EXPECT_EQ(QVIX_SeekPlayBack(play, 30, 0xFFFFFFFF), 1);
    EXPECT_EQ(QVIX_SeekPlayBack(play, 0xFFFFFFFF, 4096), 1);
    source->seekOk = false;
    EXPECT_EQ(QVIX_SeekPlayBack(play, 0xFFFFFFFF, 8192), 0);
    // Read in order: fast play at 1.0 is sent as speed 2.000 and at 4.0 as 4.000. Each seek first
    // puts the speed back to 2.000, then sets its position, as "npt" for seconds or "seek" for
    // bytes, and then starts. The refused seek to 8192 is not followed by a start.
    EXPECT_EQ(source->calls(), (std::vector<std::string>{"speed 2.000", "speed 4.000", "speed 2.000", "npt 30", "start",
                                                         "speed 2.000", "seek 4096", "start", "speed 2.000", "seek 8192"}));
    EXPECT_EQ(QVIX_StopPlayBack(play), 1);
    // Stopping a playback twice gives 1 both times, unlike a live play, while a seek on the
    // stopped playback is refused.
    EXPECT_EQ(QVIX_StopPlayBack(play), 1);
    EXPECT_EQ(QVIX_SeekPlayBack(play, 0, 0), 0);
}

TEST_F(MediaObjectTest, PlaybackDeliversWithFlowControlAndEndsOnce)
{
    QVIX_RECORDFILE_INFO r = record(2);
    // Frames are refused from the start, so all that the source emits piles up in the queue.
    received.accept = 0;
    QVIX_HANDLE play = QVIX_PlayBackByRecordFileEx(login, &r, 0, pos(), 0, data(), 5);
    FakeSource* source = components->file.made(0);
    CPlayBack* object = static_cast<CPlayBack*>(CVideoHelp::fromHandle(play));
    ASSERT_EQ(QVIX_SeekPlayBack(play, 0, 0xFFFFFFFF), 1);
    std::string frame(300, 'v');
    for (int i = 0; i < 260; ++i)
        source->emit(makeFrame(frame, 'P', at(10, 0, 1)));
    // The source is paused once, although frames keep arriving after the pause. Those are queued
    // as well, so the full 260 are held.
    EXPECT_EQ(source->count("pause"), 1);
    EXPECT_TRUE(object->flowPaused());
    EXPECT_EQ(object->queued(), 260u);
    EXPECT_EQ(received.count(), 0u);

    received.accept = 1;
    ASSERT_TRUE(waitUntil([&] { return source->count("play") == 1; }, 3000));
    // The source is resumed when the queue falls below 200. More frames may be delivered between
    // that moment and this read, so any length from 195 to 199 is accepted.
    EXPECT_LT(object->queued(), 200u);
    EXPECT_GE(object->queued(), 195u);
    source->emitEnd();
    // The end notice, with position 0xFFFFFFFF, comes only after the queued frames have been
    // delivered, so all 260 are counted by then.
    ASSERT_TRUE(waitUntil([&] { return !received.positions().empty() && received.positions().back() == 0xFFFFFFFFu; }, 5000));
    EXPECT_EQ(received.count(), 260u);
    std::vector<std::uint32_t> done = received.positions();
    ASSERT_EQ(done.size(), 261u);
    EXPECT_EQ(done[0], 0u);           // 300 bytes
    EXPECT_EQ(done[3], 1u);           // 1200 bytes
    // The position is the number of delivered bytes in whole KB, rounded down: 260 frames of 300
    // bytes are 78000 bytes, which gives 76.
    EXPECT_EQ(done[259], 260u * 300 / 1024);
    EXPECT_EQ(received.totals[0], 2u);
    EXPECT_EQ(received.frames[0].kind, 0);
    EXPECT_EQ(received.frames[0].user, 5);
    EXPECT_EQ(QVIX_GetStatiscFlux(login, play), 260u * 300);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(received.positions().size(), 261u);  // the end notice once
    EXPECT_EQ(QVIX_StopPlayBack(play), 1);
    // The stop adds no second end notice to the one already given.
    EXPECT_EQ(received.positions().size(), 261u);
}

TEST_F(MediaObjectTest, PlaybackEndsAtTheFirstFrameAfterTheEndTime)
{
    QVIX_RECORDFILE_INFO r = record(0);
    QVIX_HANDLE play = QVIX_PlayBackByRecordFileEx(login, &r, 0, pos(), 0, data(), 0);
    FakeSource* source = components->file.made(0);
    ASSERT_EQ(QVIX_SeekPlayBack(play, 0, 0xFFFFFFFF), 1);
    source->emit(makeFrame("in", 'I', at(10, 29, 59)));
    // One second past the record's end at 10:30:00. This frame is not delivered but ends the
    // playback, and the one after it is dropped without a second notice.
    source->emit(makeFrame("out", 'P', at(10, 30, 1)));
    source->emit(makeFrame("more", 'P', at(10, 30, 2)));
    ASSERT_TRUE(waitUntil([&] { return !received.positions().empty(); }, 3000));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(received.count(), 1u);
    EXPECT_EQ(received.positions(), std::vector<std::uint32_t>{0xFFFFFFFFu});
    EXPECT_EQ(QVIX_StopPlayBack(play), 1);
}

TEST_F(MediaObjectTest, ByTimePlaybackCountsNewVideoTimes)
{
    QVIX_TIME start{2024, 3, 1, 10, 0, 0}, end{2024, 3, 1, 10, 0, 59};
    // The total of 60 in the reports comes from the range in this condition text, with both ends
    // counted.
    QVIX_HANDLE play = QVIX_PlayBackByTimeEx(login, 3, &start, &end,
                                             R"({"StartTime":"2024-03-01 10:00:00","EndTime":"2024-03-01 10:00:59"})", 0,
                                             pos(), 0, data(), 0);
    ASSERT_NE(play, 0);
    EXPECT_EQ(components->file.query(0)["Channel"], 3);
    EXPECT_EQ(components->file.query(0)["StartTime"], "2024_03_01_10_00_00");
    FakeSource* source = components->file.made(0);
    ASSERT_EQ(QVIX_SeekPlayBack(play, 0, 0xFFFFFFFF), 1);
    source->emit(makeFrame("i", 'I', at(10, 0, 1)));
    source->emit(makeFrame("a", 'A', at(10, 0, 2)));
    source->emit(makeFrame("p", 'P', at(10, 0, 2)));
    source->emit(makeFrame("p", 'P', at(10, 0, 2)));  // the same time: not counted
    source->emit(makeFrame("p", 'P', at(10, 0, 3)));
    source->emitEnd();
    ASSERT_TRUE(waitUntil([&] { return received.positions().size() == 4; }, 3000));
    EXPECT_EQ(received.positions(), (std::vector<std::uint32_t>{1, 2, 3, 0xFFFFFFFFu}));
    // The end notice carries a total of 0, not the 60 of the other reports.
    EXPECT_EQ(received.totals, (std::vector<std::uint32_t>{60, 60, 60, 0}));
    EXPECT_EQ(QVIX_StopPlayBack(play), 1);
}

// A file that cannot be opened reads as an empty string, so the comparison with the expected bytes
// fails rather than the read.
std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Serves both forms of download. Each callback adds to done and handles together; only the by-time
// form brings a record, and the latest one is kept.
struct DownloadPositions
{
    std::mutex mutex;
    std::vector<std::uint32_t> done;
    std::vector<QVIX_HANDLE> handles;
    QVIX_RECORDFILE_INFO record{};
    void onPos(QVIX_HANDLE h, std::uint32_t, std::uint32_t d, QVIX_USER)
    {
        std::lock_guard<std::mutex> g(mutex);
        done.push_back(d);
        handles.push_back(h);
    }
    void onTimePos(QVIX_HANDLE h, std::uint32_t, std::uint32_t d, int, QVIX_RECORDFILE_INFO r, QVIX_USER)
    {
        std::lock_guard<std::mutex> g(mutex);
        done.push_back(d);
        handles.push_back(h);
        record = r;
    }
    std::size_t count()
    {
        std::lock_guard<std::mutex> g(mutex);
        return done.size();
    }
};

TEST_F(MediaObjectTest, DownloadByFileWritesTheBytesAndReportsPosition)
{
    std::string path = ::testing::TempDir() + "luma_download_by_file.ovx";
    QVIX_RECORDFILE_INFO r = record(3);
    DownloadPositions positions;
    QVIX_HANDLE download = QVIX_DownloadByRecordFile(login, &r, path.c_str(),
                                                     QVIX_PosCallBack(&DownloadPositions::onPos, &positions), 9);
    ASSERT_NE(download, 0);
    FakeSource* source = components->file.made(0);
    // Unlike a playback, a download starts its source at once, without a seek.
    EXPECT_EQ(source->starts.load(), 1);
    std::string expected;
    for (int i = 0; i < 10; ++i) {
        // Each body has its own letter and length, so a missing or swapped frame changes the file.
        // The lengths 400 to 409 add up to 4045 bytes, which is position 3 in whole KB.
        std::string body(400 + i, static_cast<char>('a' + i));
        expected += body;
        source->emit(makeFrame(body, i % 5 ? 'P' : 'I', at(10, 0, i)));
    }
    ASSERT_TRUE(waitUntil([&] { return positions.count() == 10; }, 3000));
    std::uint32_t total = 0, done = 0;
    EXPECT_EQ(QVIX_GetDownloadPos(download, &total, &done), 1);
    EXPECT_EQ(total, 3u);
    EXPECT_EQ(done, static_cast<std::uint32_t>(expected.size() / 1024));
    source->emitEnd();
    ASSERT_TRUE(waitUntil([&] { return positions.count() == 11; }, 3000));
    EXPECT_EQ(QVIX_GetDownloadPos(download, &total, &done), 1);
    EXPECT_EQ(done, 0xFFFFFFFFu);
    // The position callbacks carry the inner playback's handle.
    EXPECT_NE(positions.handles[0], download);
    // The reported handle must lead to an object that gives the same handle back, which shows that
    // it is a real one and not a stray value.
    EXPECT_EQ(positions.handles[0], CVideoHelp::fromHandle(positions.handles[0])->handle());
    // Read before the stop, so the bytes have to be in the file by the time the end notice
    // arrives.
    EXPECT_EQ(readFile(path), expected);
    EXPECT_EQ(QVIX_StopDownload(download), 1);
    EXPECT_EQ(QVIX_StopDownload(download), 0);
    EXPECT_EQ(QVIX_GetDownloadPos(download, &total, &done), 0);
    std::remove(path.c_str());
}

TEST_F(MediaObjectTest, DownloadByTimeReportsTheRecordAndNoPosition)
{
    std::string path = ::testing::TempDir() + "luma_download_by_time.ovx";
    QVIX_TIME start{2024, 3, 1, 10, 0, 0}, end{2024, 3, 1, 10, 0, 59};
    DownloadPositions positions;
    QVIX_HANDLE download = QVIX_DownloadByTime(login, 4, 7, &start, &end, "", path.c_str(),
                                               QVIX_TimeDownloadPosCallBack(&DownloadPositions::onTimePos, &positions), 0);
    ASSERT_NE(download, 0);
    FakeSource* source = components->file.made(0);
    source->emit(makeFrame("abc", 'I', at(10, 0, 1)));
    source->emitEnd();
    ASSERT_TRUE(waitUntil([&] { return positions.count() == 1; }, 3000));
    // Set to 1 beforehand so that the zeros below show that the call wrote them.
    std::uint32_t total = 1, done = 1;
    EXPECT_EQ(QVIX_GetDownloadPos(download, &total, &done), 1);
    EXPECT_EQ(total, 0u);
    EXPECT_EQ(done, 0u);
    // The frame itself brings no report in this form; the end notice is the only one.
    EXPECT_EQ(positions.done, std::vector<std::uint32_t>{0xFFFFFFFFu});
    // The record handed to the callback is built from the arguments of the download: channel 4,
    // type 7 and the two times. The file name stays empty because none was given.
    EXPECT_EQ(positions.record.channel, 4u);
    EXPECT_EQ(positions.record.recordType, 7);
    EXPECT_EQ(positions.record.startTime.minute, 0u);
    EXPECT_EQ(positions.record.endTime.second, 59u);
    EXPECT_EQ(positions.record.fileName[0], '\0');
    EXPECT_EQ(readFile(path), "abc");
    EXPECT_EQ(QVIX_StopDownload(download), 1);
    std::remove(path.c_str());

    // No source: the download is refused.
    components->file.failing = true;
    // With the fake refusing to make a source, the start gives no handle.
    EXPECT_EQ(QVIX_DownloadByTime(login, 4, 7, &start, &end, "", path.c_str(), QVIX_TimeDownloadPosCallBack(), 0), 0);
}

TEST_F(MediaObjectTest, ShortWriteKeepsWhatWasWrittenAndDropsTheRest)
{
    std::string path = ::testing::TempDir() + "luma_download_short.ovx";
    // A file left over from an earlier run could pass for output of this one.
    std::remove(path.c_str());
    QVIX_RECORDFILE_INFO r = record(1);
    DownloadPositions positions;
    QVIX_HANDLE download = QVIX_DownloadByRecordFile(login, &r, path.c_str(),
                                                     QVIX_PosCallBack(&DownloadPositions::onPos, &positions), 0);
    FakeSource* source = components->file.made(0);
    // The disk takes 1000 bytes: the third frame is written short.
    rlimit old{};
    ::getrlimit(RLIMIT_FSIZE, &old);
    // A write past the file size limit raises SIGXFSZ, which ends the process by default. Ignored,
    // it turns into a failed or short write that the download can handle.
    void (*oldHandler)(int) = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    // Only the soft limit is lowered, so the process may raise it again afterwards. 1000 bytes
    // hold two frames of 400 and the first 200 of the third.
    small.rlim_cur = 1000;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    for (int i = 0; i < 5; ++i)
        source->emit(makeFrame(std::string(400, static_cast<char>('0' + i))));
    // The limit must stay until all five frames are handled, as another thread writes them. The
    // result is kept and checked later, because a failing ASSERT here would leave the limit and
    // the signal setting in place for the tests that follow.
    bool delivered = waitUntil([&] { return positions.count() == 5; }, 3000);
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
    ASSERT_TRUE(delivered);
    std::string bytes = readFile(path);
    EXPECT_EQ(bytes.substr(0, 800), std::string(400, '0') + std::string(400, '1'));
    // Frames four and five are still reported as positions, but nothing of them reaches the file.
    EXPECT_EQ(bytes.size(), 1000u);  // the short write's part stays, nothing is truncated
    EXPECT_EQ(QVIX_StopDownload(download), 1);
    EXPECT_EQ(readFile(path).size(), 1000u);
    std::remove(path.c_str());
}

TEST_F(MediaObjectTest, PlaybackOutlivesTheLogout)
{
    QVIX_RECORDFILE_INFO r = record(1);
    QVIX_HANDLE play = QVIX_PlayBackByRecordFileEx(login, &r, 0, pos(), 0, data(), 0);
    FakeSource* source = components->file.made(0);
    ASSERT_EQ(QVIX_SeekPlayBack(play, 0, 0xFFFFFFFF), 1);
    EXPECT_TRUE(CVideoHelp::fromHandle(play)->hasLogin());
    EXPECT_EQ(QVIX_Logout(login), 1);
    login = 0;
    // A logout frees the live plays but only detaches a playback from its login, so the handle
    // stays usable.
    EXPECT_FALSE(CVideoHelp::fromHandle(play)->hasLogin());
    // The authorisation notice would go through the freed login.
    source->errorCode = CRealPlay::errorAuthorization;
    source->emit(makeFrame("x", 'I', at(10, 0, 1)));
    source->emitEnd();
    // Delivery goes on without the login: the frame and the end notice both arrive, and the
    // playback can still be stopped by its handle.
    ASSERT_TRUE(waitUntil([&] { return !received.positions().empty() && received.positions().back() == 0xFFFFFFFFu; }, 3000));
    EXPECT_TRUE(notices.reasons().empty());
    EXPECT_EQ(QVIX_StopPlayBack(play), 1);
}

} // namespace

// Exports called from inside the library's own callbacks: each handle
// kind's stop and the login's logout from each of its callbacks return, and
// nothing reaches the application afterwards; QVIX_Cleanup there does not
// deadlock; a stop does not wait behind a slow callback; a seek after the
// end notice plays again. tools/rtspsim is the device's media side,
// tools/devsim its login.

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "support/ApiFixture.h"
#include "support/RtmpTestUtil.h"
#include "support/RecordFileSupport.h"
#include "support/CommonTestSupport.h"
#include "devsim/DevSim.h"
#include "lumastrel/Lumastrel.h"
#include "rtspsim/RtspSim.h"

namespace {

using Clock = std::chrono::steady_clock;

enum class Kind { live, playFile, playTime, downloadFile, downloadTime };
enum class Callback { data, position, end, disconnect, reconnect };
enum class Action { stop, logout };

const char* nameOf(Kind k)
{
    static const char* names[] = {"live play", "playback by file", "playback by time", "download by file",
                                  "download by time"};
    return names[static_cast<int>(k)];
}

const char* nameOf(Callback c)
{
    static const char* names[] = {"data", "position", "end notice", "disconnect", "reconnect"};
    return names[static_cast<int>(c)];
}

// Every callback of one object (and its login's notices) comes here: once
// armed, the first one of the trigger kind runs the action; any callback
// after the action returned is late.
struct Inside
{
    Kind kind = Kind::live;
    Callback trigger = Callback::data;
    Action action = Action::stop;
    QVIX_HANDLE login = 0;
    std::atomic<QVIX_HANDLE> stopHandle{0};
    std::atomic<bool> armed{false};
    std::atomic<bool> acted{false};
    std::atomic<int> result{-1};
    std::atomic<int> late{0};
    std::atomic<int> calls{0};
    std::atomic<int> disconnects{0};

    int act()
    {
        if (action == Action::logout)
            return QVIX_Logout(login);
        QVIX_HANDLE h = stopHandle.load();
        switch (kind) {
        case Kind::live:
            return QVIX_StopRealPlayEx(login, h);
        case Kind::playFile:
        case Kind::playTime:
            return QVIX_StopPlayBack(h);
        default:
            return QVIX_StopDownload(h);
        }
    }
    void on(Callback c)
    {
        if (acted.load()) {
            ++late;
            return;
        }
        ++calls;
        if (c == Callback::disconnect)
            ++disconnects;
        if (c == trigger && armed.exchange(false)) {
            result = act();
            acted = true;
        }
    }

    int onData(QVIX_HANDLE, int, int, const unsigned char*, std::uint32_t, QVIX_USER)
    {
        on(Callback::data);
        return 1;
    }
    void onPos(QVIX_HANDLE, std::uint32_t, std::uint32_t done, QVIX_USER)
    {
        on(done == 0xFFFFFFFFu ? Callback::end : Callback::position);
    }
    void onTimePos(QVIX_HANDLE, std::uint32_t, std::uint32_t done, int, QVIX_RECORDFILE_INFO, QVIX_USER)
    {
        on(done == 0xFFFFFFFFu ? Callback::end : Callback::position);
    }
    void onDisconnect(QVIX_HANDLE, const char*, std::uint32_t, int, QVIX_USER) { on(Callback::disconnect); }
    void onReconnect(QVIX_HANDLE, const char*, std::uint32_t, QVIX_USER) { on(Callback::reconnect); }
};

class CallbackReentryTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        sim.setSdp(StreamAppTest::ownFrameSdp());
        ASSERT_TRUE(sim.start());
        ASSERT_TRUE(dev.start());
        ASSERT_EQ(QVIX_Init(), 1);
        login = logIn();
        ASSERT_NE(login, 0);
    }
    void TearDown() override
    {
        if (login) {
            EXPECT_EQ(QVIX_Logout(login), 1);
        }
        QVIX_Cleanup();
    }
    QVIX_HANDLE logIn()
    {
        int error = 0;
        return ApiTest::logIn(dev.port(), static_cast<std::uint32_t>(sim.port()), &error);
    }
    void record(int count, double gap)
    {
        RtspSim::Recording r;
        r.frames = StreamAppTest::ownFrames(count, 300);
        for (int i = 0; i < count; ++i)
            r.times.push_back(i * gap);
        sim.setRecording(r);
    }
    std::string tempPath(const char* name)
    {
        return ::testing::TempDir() + "luma_reentry_" + name + "_" + std::to_string(::getpid());
    }

    RtspSim::Server sim;
    DevSim::Server dev;
    QVIX_HANDLE login = 0;
};

// Opens the row's object with every callback going to the Inside; returns
// the handle its stop takes.
QVIX_HANDLE open(Inside& in, QVIX_HANDLE login, const std::string& path)
{
    QVIX_DataCallBack data(&Inside::onData, &in);
    QVIX_PosCallBack pos(&Inside::onPos, &in);
    QVIX_TIME t0 = {2024, 1, 2, 3, 4, 5}, t1 = {2024, 1, 2, 3, 5, 5};
    const char* condition = R"({"StartTime":"2024-01-02 03:04:05","EndTime":"2024-01-02 03:04:40"})";
    QVIX_RECORDFILE_INFO file = LumaTest::simRecordFile(30);
    switch (in.kind) {
    case Kind::live:
        QVIX_SetDisconnectCallBack(login, QVIX_DisconnectCallBack(&Inside::onDisconnect, &in), 0);
        QVIX_SetAutoReconnect(login, QVIX_ReconnectCallBack(&Inside::onReconnect, &in), 0);
        return QVIX_RealPlayEx(login, 0, data, 0, 0, 0);
    case Kind::playFile:
        return QVIX_PlayBackByRecordFileEx(login, &file, 0, pos, 0, data, 0);
    case Kind::playTime:
        return QVIX_PlayBackByTimeEx(login, 0, &t0, &t1, condition, 0, pos, 0, data, 0);
    case Kind::downloadFile:
        return QVIX_DownloadByRecordFile(login, &file, path.c_str(), pos, 0);
    case Kind::downloadTime:
        return QVIX_DownloadByTime(login, 0, 0, &t0, &t1, condition, path.c_str(),
                                   QVIX_TimeDownloadPosCallBack(&Inside::onTimePos, &in), 0);
    }
    return 0;
}

TEST_F(CallbackReentryTest, StopAndLogoutFromInsideEveryCallbackReturnAndEndTheDeliveries)
{
    const struct
    {
        Kind kind;
        Callback trigger;
    } rows[] = {
        {Kind::live, Callback::data},          {Kind::live, Callback::disconnect},
        {Kind::live, Callback::reconnect},     {Kind::playFile, Callback::data},
        {Kind::playFile, Callback::position},  {Kind::playFile, Callback::end},
        {Kind::playTime, Callback::data},      {Kind::playTime, Callback::position},
        {Kind::downloadFile, Callback::position}, {Kind::downloadFile, Callback::end},
        {Kind::downloadTime, Callback::position}, {Kind::downloadTime, Callback::end},
    };
    // Live: 25 a second, looping; recordings: 2.4 s of own time, sent fast.
    sim.setStream(0, RtspSim::Stream::fromFrames(StreamAppTest::ownFrames(50, 300), 40000, true));
    record(60, 0.01);
    const std::string path = tempPath("download");
    for (const auto& row : rows) {
        for (Action action : {Action::stop, Action::logout}) {
            SCOPED_TRACE(std::string(nameOf(row.kind)) + ", " + nameOf(row.trigger) + " callback, " +
                         (action == Action::stop ? "stop" : "logout"));
            if (!login) {
                login = logIn();
                ASSERT_NE(login, 0);
            }
            Inside in;
            in.kind = row.kind;
            in.trigger = row.trigger;
            in.action = action;
            in.login = login;
            QVIX_HANDLE h = open(in, login, path);
            ASSERT_NE(h, 0);
            in.stopHandle = h;
            const bool playback = row.kind == Kind::playFile || row.kind == Kind::playTime;
            const bool reconnectRow = row.trigger == Callback::reconnect;
            if (!reconnectRow)
                in.armed = true;
            if (playback) {
                EXPECT_EQ(QVIX_SeekPlayBack(h, 0, 0xFFFFFFFFu), 1);
            }
            if (row.trigger == Callback::disconnect || reconnectRow) {
                ASSERT_TRUE(LumaTest::waitUntil([&] { return in.calls.load() > 5; }, 8000));
                if (reconnectRow)
                    in.armed = true;
                ASSERT_TRUE(sim.closeConnection());
            }
            ASSERT_TRUE(LumaTest::waitUntil([&] { return in.acted.load(); }, 15000))
                << in.calls.load() << " callbacks";
            EXPECT_EQ(in.result.load(), 1);
            if (reconnectRow) {
                EXPECT_GT(in.disconnects.load(), 0);
            }
            // Playbacks and downloads outlive their login; everything else
            // delivers nothing once the call inside returned.
            const bool ends = action == Action::stop || row.kind == Kind::live;
            std::this_thread::sleep_for(std::chrono::milliseconds(ends ? 500 : 100));
            if (ends) {
                EXPECT_EQ(in.late.load(), 0);
            }
            if (action == Action::logout) {
                EXPECT_EQ(QVIX_SetDisconnectCallBack(login, QVIX_DisconnectCallBack(), 0), 0);
                EXPECT_EQ(QVIX_StopRealPlayEx(login, h), 0);
                login = 0;
                if (playback) {
                    EXPECT_EQ(QVIX_StopPlayBack(h), 1);
                } else if (row.kind != Kind::live) {
                    EXPECT_EQ(QVIX_StopDownload(h), 1);
                }
            } else if (row.kind == Kind::live) {
                EXPECT_EQ(QVIX_StopRealPlayEx(login, h), 0);
                // The stopped play is reused by the next open: clean notices.
                QVIX_SetDisconnectCallBack(login, QVIX_DisconnectCallBack(), 0);
                QVIX_SetAutoReconnect(login, QVIX_ReconnectCallBack(), 0);
            } else if (!playback) {
                EXPECT_EQ(QVIX_GetDownloadPos(h, nullptr, nullptr), 0);
            }
        }
    }
    std::remove(path.c_str());
}

// The application ends everything from inside a frame callback: stop,
// logout and the library's last QVIX_Cleanup. Each returns at once; the
// pool goes after the callback returned.
TEST(CallbackCleanup, CleanupFromInsideADataCallbackDoesNotDeadlock)
{
    RtspSim::Server sim;
    sim.setSdp(StreamAppTest::ownFrameSdp());
    sim.setStream(0, RtspSim::Stream::fromFrames(StreamAppTest::ownFrames(50, 300), 40000, true));
    ASSERT_TRUE(sim.start());
    DevSim::Server dev;
    ASSERT_TRUE(dev.start());
    ASSERT_EQ(QVIX_Init(), 1);
    int error = 0;
    static QVIX_HANDLE login;
    login = ApiTest::logIn(dev.port(), static_cast<std::uint32_t>(sim.port()), &error);
    ASSERT_NE(login, 0);
    static std::atomic<QVIX_HANDLE> play;
    static std::atomic<int> results;  // the three results, one digit each
    static std::atomic<int> late;
    static std::atomic<bool> done;
    results = 0;
    late = 0;
    done = false;
    play = 0;
    auto onData = [](QVIX_HANDLE, int, int, const unsigned char*, std::uint32_t, QVIX_USER) -> int {
        if (done.load()) {
            ++late;
            return 1;
        }
        QVIX_HANDLE h = play.load();
        if (h == 0)
            return 1;
        int r = QVIX_StopRealPlayEx(login, h) * 100;
        r += QVIX_Logout(login) * 10;
        r += QVIX_Cleanup();
        results = r;
        done = true;
        return 1;
    };
    play = QVIX_RealPlayEx(login, 0, QVIX_DataCallBack(+onData), 0, 0, 0);
    ASSERT_NE(play.load(), 0);
    ASSERT_TRUE(LumaTest::waitUntil([] { return done.load(); }, 10000));
    EXPECT_EQ(results.load(), 111);
    // The library starts again and ends from an application thread; that
    // end waits for the deferred one, within bounds.
    ASSERT_EQ(QVIX_Init(), 1);
    std::future<int> end = std::async(std::launch::async, [] { return QVIX_Cleanup(); });
    ASSERT_EQ(end.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "QVIX_Cleanup hangs";
    EXPECT_EQ(end.get(), 1);
    EXPECT_EQ(late.load(), 0);
}

// A data callback that takes 200 ms a frame: the stop returns within about
// one callback (bound 1 s, checked with a margin here: timing is measured in
// bench/api_media), drops what is queued, and no frame comes after it.
TEST_F(CallbackReentryTest, StopWithASlowCallbackReturnsSoonAndDeliversNothingMore)
{
    struct Slow
    {
        std::atomic<int> frames{0};
        std::atomic<bool> stopped{false};
        std::atomic<int> late{0};
        int onData(QVIX_HANDLE, int, int, const unsigned char*, std::uint32_t, QVIX_USER)
        {
            if (stopped.load())
                ++late;
            ++frames;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            return 1;
        }
    };
    sim.setStream(0, RtspSim::Stream::fromFrames(StreamAppTest::ownFrames(50, 300), 40000, true));
    record(400, 0.002);
    QVIX_RECORDFILE_INFO file = LumaTest::simRecordFile(120);
    for (bool live : {true, false}) {
        SCOPED_TRACE(live ? "live play" : "playback");
        Slow slow;
        QVIX_DataCallBack data(&Slow::onData, &slow);
        QVIX_HANDLE h = live ? QVIX_RealPlayEx(login, 0, data, 0, 0, 0)
                             : QVIX_PlayBackByRecordFileEx(login, &file, 0, QVIX_PosCallBack(), 0, data, 0);
        ASSERT_NE(h, 0);
        if (!live) {
            EXPECT_EQ(QVIX_SeekPlayBack(h, 0, 0xFFFFFFFFu), 1);
        }
        // Long enough for a backlog of many seconds of callbacks.
        ASSERT_TRUE(LumaTest::waitUntil([&] { return slow.frames.load() >= 10; }, 10000));
        Clock::time_point before = Clock::now();
        int stopped = live ? QVIX_StopRealPlayEx(login, h) : QVIX_StopPlayBack(h);
        Clock::duration took = Clock::now() - before;
        slow.stopped = true;
        EXPECT_EQ(stopped, 1);
        EXPECT_LT(took, std::chrono::seconds(3))
            << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
        std::this_thread::sleep_for(std::chrono::milliseconds(600));
        EXPECT_EQ(slow.late.load(), 0);
    }
}

// The end notice, then a seek: the playback plays from the new position and
// ends again, never answering 1 for a seek that delivers nothing.
TEST_F(CallbackReentryTest, SeekAfterTheEndNoticePlaysAgain)
{
    record(40, 0.01);
    struct Ends
    {
        std::atomic<int> frames{0};
        std::atomic<int> ends{0};
        int onData(QVIX_HANDLE, int, int, const unsigned char*, std::uint32_t, QVIX_USER)
        {
            ++frames;
            return 1;
        }
        void onPos(QVIX_HANDLE, std::uint32_t, std::uint32_t done, QVIX_USER)
        {
            if (done == 0xFFFFFFFFu)
                ++ends;
        }
    } e;
    QVIX_RECORDFILE_INFO file = LumaTest::simRecordFile(30);
    QVIX_HANDLE pb = QVIX_PlayBackByRecordFileEx(login, &file, 0, QVIX_PosCallBack(&Ends::onPos, &e), 0,
                                                 QVIX_DataCallBack(&Ends::onData, &e), 0);
    ASSERT_NE(pb, 0);
    ASSERT_EQ(QVIX_SeekPlayBack(pb, 0, 0xFFFFFFFFu), 1);
    ASSERT_TRUE(LumaTest::waitUntil([&] { return e.ends.load() == 1; }, 10000)) << e.frames.load() << " frames";
    EXPECT_EQ(e.frames.load(), 40);
    // From the twentieth frame's byte offset: the last 20 frames once more.
    std::uint32_t offset = static_cast<std::uint32_t>(20 * StreamAppTest::ownFrames(1, 300)[0].size());
    int seek = QVIX_SeekPlayBack(pb, 0xFFFFFFFFu, offset);
    if (seek == 1) {
        ASSERT_TRUE(LumaTest::waitUntil([&] { return e.ends.load() == 2; }, 10000)) << e.frames.load() << " frames";
        EXPECT_EQ(e.frames.load(), 60);
    } else {
        EXPECT_EQ(seek, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        EXPECT_EQ(e.frames.load(), 40);
    }
    EXPECT_EQ(seek, 1) << "a seek after the end should play again";
    EXPECT_EQ(QVIX_StopPlayBack(pb), 1);
}

} // namespace

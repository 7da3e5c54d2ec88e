// Stops and logouts racing every other export on the same handles, from
// several threads, while frames arrive: live plays, playbacks and downloads
// against tools/rtspsim, the login against tools/devsim. Nothing is used
// after it was freed and no export hangs (also under ThreadSanitizer).

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "support/ApiFixture.h"
#include "support/RtmpTestUtil.h"
#include "support/RecordFileSupport.h"
#include "devsim/DevSim.h"
#include "lumastrel/Lumastrel.h"
#include "rtspsim/RtspSim.h"

namespace {

std::atomic<QVIX_HANDLE> g_login{0};
std::atomic<QVIX_HANDLE> g_live{0};
std::atomic<QVIX_HANDLE> g_playback{0};
std::atomic<QVIX_HANDLE> g_download{0};
std::atomic<int> g_frames{0};

// The callbacks call back into the library too.
int onData(QVIX_HANDLE h, int, int, const unsigned char*, std::uint32_t, QVIX_USER)
{
    ++g_frames;
    QVIX_GetStatiscFlux(g_login.load(), h);
    return 1;
}

void onPos(QVIX_HANDLE, std::uint32_t, std::uint32_t done, QVIX_USER)
{
    if (done == 0xFFFFFFFFu)
        QVIX_SeekPlayBack(g_playback.load(), 0, 0xFFFFFFFFu);
}

void onDisconnect(QVIX_HANDLE login, const char*, std::uint32_t, int, QVIX_USER)
{
    QVIX_StopRealPlayEx(login, g_live.load());
}

TEST(ExportRace, StopsAndLogoutsRaceEveryExportOnTheSameHandles)
{
    RtspSim::Server rtsp;
    rtsp.setSdp(StreamAppTest::ownFrameSdp());
    rtsp.setStream(0, RtspSim::Stream::fromFrames(StreamAppTest::ownFrames(50, 300), 20000, true));
    RtspSim::Recording r;
    r.frames = StreamAppTest::ownFrames(80, 300);
    for (int i = 0; i < 80; ++i)
        r.times.push_back(i * 0.005);
    rtsp.setRecording(r);
    ASSERT_TRUE(rtsp.start());
    DevSim::Server dev;
    ASSERT_TRUE(dev.start());
    ASSERT_EQ(QVIX_Init(), 1);
    auto logIn = [&] {
        int error = 0;
        QVIX_HANDLE l = ApiTest::logIn(dev.port(), static_cast<std::uint32_t>(rtsp.port()), &error);
        if (l)
            QVIX_SetDisconnectCallBack(l, QVIX_DisconnectCallBack(&onDisconnect), 0);
        return l;
    };
    g_login = logIn();
    ASSERT_NE(g_login.load(), 0);
    const std::string path = ::testing::TempDir() + "luma_export_race_" + std::to_string(::getpid());

    std::atomic<bool> done{false};
    std::vector<std::thread> threads;
    // Openers and stoppers, one per kind.
    // Some plays last long enough for frames, most are stopped while they start.
    auto playTime = [](int round) { return std::chrono::milliseconds(round % 4 == 0 ? 300 : 30); };
    threads.emplace_back([&] {
        for (int round = 0; !done; ++round) {
            QVIX_HANDLE login = g_login.load();
            QVIX_HANDLE h = QVIX_RealPlayEx(login, 0, QVIX_DataCallBack(&onData), 0, 0, 0);
            g_live = h;
            std::this_thread::sleep_for(playTime(round));
            QVIX_StopRealPlayEx(login, h);
        }
    });
    threads.emplace_back([&] {
        QVIX_RECORDFILE_INFO file = LumaTest::simRecordFile();
        for (int round = 0; !done; ++round) {
            QVIX_HANDLE h = QVIX_PlayBackByRecordFileEx(g_login.load(), &file, 0, QVIX_PosCallBack(&onPos), 0,
                                                        QVIX_DataCallBack(&onData), 0);
            g_playback = h;
            QVIX_SeekPlayBack(h, 0, 0xFFFFFFFFu);
            std::this_thread::sleep_for(playTime(round));
            QVIX_StopPlayBack(h);
        }
    });
    threads.emplace_back([&] {
        QVIX_RECORDFILE_INFO file = LumaTest::simRecordFile();
        while (!done) {
            QVIX_HANDLE h = QVIX_DownloadByRecordFile(g_login.load(), &file, path.c_str(), QVIX_PosCallBack(), 0);
            g_download = h;
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            QVIX_StopDownload(h);
        }
    });
    // Every other export on whatever handles are current (or just stopped),
    // and second stops, from three threads: the exports that stay local in
    // a tight loop, those that send a request to the device paced, so the
    // device's answers keep up.
    for (int i = 0; i < 3; ++i)
        threads.emplace_back([&, i] {
            std::uint32_t total = 0, got = 0;
            auto paced = std::chrono::steady_clock::now();
            for (int round = 0; !done; ++round) {
                QVIX_HANDLE login = g_login.load();
                QVIX_HANDLE live = g_live.load(), play = g_playback.load(), dl = g_download.load();
                QVIX_GetStatiscFlux(login, live);
                QVIX_GetStatiscFlux(login, play);
                QVIX_GetDownloadPos(dl, &total, &got);
                QVIX_SetAutoReconnect(login, QVIX_ReconnectCallBack(), 0);
                if (std::chrono::steady_clock::now() < paced) {
                    std::this_thread::yield();
                    continue;
                }
                paced = std::chrono::steady_clock::now() + std::chrono::milliseconds(50);
                QVIX_AdjustFluency(login, live, 1 + round % 5);
                QVIX_SeekPlayBack(play, 0xFFFFFFFFu, 0);
                QVIX_FastPlayBack(play, 4.0f);
                if (round % 3 == i) {
                    QVIX_StopRealPlayEx(login, live);
                    QVIX_StopPlayBack(play);
                    QVIX_StopDownload(dl);
                }
            }
        });
    // Logouts under all of it: the login's live plays go with it.
    threads.emplace_back([&] {
        while (!done) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            QVIX_HANDLE next = logIn();
            QVIX_HANDLE old = g_login.exchange(next);
            QVIX_Logout(old);
        }
    });
    std::this_thread::sleep_for(std::chrono::seconds(4));
    done = true;
    for (std::thread& t : threads)
        t.join();
    QVIX_StopPlayBack(g_playback.load());
    QVIX_StopDownload(g_download.load());
    EXPECT_EQ(QVIX_Logout(g_login.load()), 1);
    EXPECT_GT(g_frames.load(), 0);
    QVIX_Cleanup();
    ::unlink(path.c_str());
}

} // namespace

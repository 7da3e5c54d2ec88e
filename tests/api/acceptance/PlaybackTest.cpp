// Playback, download and the fluency setting through the exports against
// tools/rtspsim as the device's media side (tools/devsim for the login).

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "../../streamapp/RtmpTestUtil.h"
#include "../../support/CommonTestSupport.h"
#include "devsim/DevSim.h"
#include "lumastrel/Lumastrel.h"
#include "rtspsim/RtspSim.h"

namespace {

using StreamAppTest::ownFrameSdp;

std::vector<std::string> ownFrames(int count)
{
    return StreamAppTest::ownFrames(count, 300);
}

struct Counter
{
    std::atomic<int> frames{0};
    std::atomic<bool> accept{true};
    std::atomic<std::uint32_t> lastDone{0};
    std::atomic<int> ends{0};
    int onData(QVIX_HANDLE, int, int, const unsigned char*, std::uint32_t, QVIX_USER)
    {
        if (!accept.load())
            return 0;
        ++frames;
        return 1;
    }
    void onPos(QVIX_HANDLE, std::uint32_t, std::uint32_t done, QVIX_USER)
    {
        lastDone = done;
        if (done == 0xFFFFFFFFu)
            ++ends;
    }
};

class MediaSimTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        sim.setSdp(ownFrameSdp());
        ASSERT_TRUE(sim.start());
        ASSERT_TRUE(dev.start());
        ASSERT_EQ(QVIX_Init(), 1);
        int error = 0;
        login = QVIX_LoginEx("127.0.0.1", dev.port(), "admin", "admin123", 0, 0, 0,
                             static_cast<std::uint32_t>(sim.port()), &error);
        ASSERT_NE(login, 0) << "login error " << error;
    }
    void TearDown() override
    {
        if (login) {
            EXPECT_EQ(QVIX_Logout(login), 1);
        }
        QVIX_Cleanup();
    }
    void record(int count, double gap, bool fileOver = true)
    {
        RtspSim::Recording r;
        r.frames = ownFrames(count);
        for (int i = 0; i < count; ++i)
            r.times.push_back(i * gap);
        r.fileOver = fileOver;
        sim.setRecording(r);
        frames = r.frames;
    }
    // The requests of a method from index from on.
    std::vector<RtspSim::Request> since(std::size_t from, const std::string& method)
    {
        std::vector<RtspSim::Request> all = sim.requests(), out;
        for (std::size_t i = from; i < all.size(); ++i)
            if (all[i].method == method)
                out.push_back(all[i]);
        return out;
    }

    RtspSim::Server sim;
    DevSim::Server dev;
    QVIX_HANDLE login = 0;
    std::vector<std::string> frames;
};

TEST_F(MediaSimTest, FastPlayBackAsksForAtLeastDoubleSpeed)
{
    record(100, 0.2);
    Counter c;
    QVIX_TIME t0 = {2024, 1, 2, 3, 4, 5}, t1 = {2024, 1, 2, 3, 5, 5};
    QVIX_HANDLE pb = QVIX_PlayBackByTimeEx(login, 0, &t0, &t1, "", 0, QVIX_PosCallBack(), 0,
                                           QVIX_DataCallBack(&Counter::onData, &c), 0);
    ASSERT_NE(pb, 0);
    // The playback begins with the first seek, which asks for speed 2 first.
    EXPECT_EQ(QVIX_SeekPlayBack(pb, 0, 0xFFFFFFFFu), 1);
    ASSERT_TRUE(LumaTest::waitUntil([&] { return c.frames.load() > 0; }, 8000))
        << sim.requestCount() << " requests, " << sim.recordingFramesSent() << " frames sent";
    EXPECT_EQ(since(0, "PLAY").front().header("Speed"), "2.000");

    const struct
    {
        float speed;
        const char* header;
    } cases[] = {{1.0f, "2.000"}, {4.0f, "4.000"}};
    for (const auto& k : cases) {
        std::size_t from = sim.requests().size();
        EXPECT_EQ(QVIX_FastPlayBack(pb, k.speed), 1) << k.speed;
        ASSERT_TRUE(LumaTest::waitUntil([&] { return !since(from, "PLAY").empty(); }, 8000)) << k.speed;
        EXPECT_EQ(since(from, "PLAY").back().header("Speed"), k.header) << k.speed;
    }
    EXPECT_EQ(QVIX_StopPlayBack(pb), 1);
}

QVIX_RECORDFILE_INFO recordFile()
{
    QVIX_RECORDFILE_INFO file = {};
    std::strcpy(file.fileName, "/mnt/sd/2024-01-02/001/03.04.05-03.05.05[R][0@0][0].ov");
    file.sizeKB = 30;
    file.startTime = {2024, 1, 2, 3, 4, 5};
    file.endTime = {2024, 1, 2, 3, 5, 5};
    return file;
}

TEST_F(MediaSimTest, ByteSeekPlaysFromThereAndTheEndIsReportedOnce)
{
    record(40, 0.01);
    QVIX_RECORDFILE_INFO file = recordFile();
    Counter c;
    QVIX_HANDLE pb = QVIX_PlayBackByRecordFileEx(login, &file, 0, QVIX_PosCallBack(&Counter::onPos, &c), 0,
                                                 QVIX_DataCallBack(&Counter::onData, &c), 0);
    ASSERT_NE(pb, 0);
    std::size_t offset = frames[0].size() + frames[1].size() + frames[2].size();
    EXPECT_EQ(QVIX_SeekPlayBack(pb, 0xFFFFFFFFu, static_cast<std::uint32_t>(offset)), 1);
    ASSERT_TRUE(LumaTest::waitUntil([&] { return c.ends.load() > 0; }, 10000)) << c.frames.load() << " frames";
    std::vector<RtspSim::Request> plays = since(0, "PLAY");
    ASSERT_FALSE(plays.empty());
    EXPECT_EQ(plays.back().header("Range"), "byte=" + std::to_string(offset) + "-");
    EXPECT_EQ(plays.back().header("Speed"), "2.000");
    EXPECT_EQ(c.frames.load(), 37);  // from the fourth frame to the last
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(c.ends.load(), 1);
    EXPECT_EQ(QVIX_StopPlayBack(pb), 1);
}

TEST_F(MediaSimTest, RefusedFramesPauseTheDeviceAndTakingThemResumesIt)
{
    record(400, 0.002, false);
    QVIX_RECORDFILE_INFO file = recordFile();
    Counter c;
    c.accept = false;
    QVIX_HANDLE pb = QVIX_PlayBackByRecordFileEx(login, &file, 0, QVIX_PosCallBack(), 0,
                                                 QVIX_DataCallBack(&Counter::onData, &c), 0);
    ASSERT_NE(pb, 0);
    EXPECT_EQ(QVIX_SeekPlayBack(pb, 0, 0xFFFFFFFFu), 1);
    ASSERT_TRUE(LumaTest::waitUntil([&] { return !since(0, "PAUSE").empty(); }, 10000));
    std::size_t paused = sim.requests().size();
    int sentAtPause = sim.recordingFramesSent();
    EXPECT_GE(sentAtPause, 250);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(since(paused, "PLAY").empty());
    c.accept = true;
    ASSERT_TRUE(LumaTest::waitUntil([&] { return !since(paused, "PLAY").empty(); }, 10000));
    EXPECT_TRUE(since(paused, "PLAY").front().header("Range").empty());  // goes on where it paused
    ASSERT_TRUE(LumaTest::waitUntil([&] { return c.frames.load() == 400; }, 15000)) << c.frames.load();
    EXPECT_EQ(QVIX_StopPlayBack(pb), 1);
}

TEST_F(MediaSimTest, DownloadByFileWritesTheBytesTheDeviceSent)
{
    record(60, 0.01);
    std::string path = ::testing::TempDir() + "luma_sim_download_" + std::to_string(::getpid()) + ".ovx";
    QVIX_RECORDFILE_INFO file = recordFile();
    Counter c;
    QVIX_HANDLE dl = QVIX_DownloadByRecordFile(login, &file, path.c_str(), QVIX_PosCallBack(&Counter::onPos, &c), 0);
    ASSERT_NE(dl, 0);
    ASSERT_TRUE(LumaTest::waitUntil([&] { return c.lastDone.load() == 0xFFFFFFFFu; }, 15000));
    std::uint32_t total = 0, done = 0;
    EXPECT_EQ(QVIX_GetDownloadPos(dl, &total, &done), 1);
    EXPECT_EQ(total, 30u);
    EXPECT_EQ(QVIX_StopDownload(dl), 1);

    std::string want;
    for (const std::string& f : frames)
        want += f;
    FormatTest::Bytes got = FormatTest::readFile(path);
    EXPECT_EQ(got.size(), want.size());
    EXPECT_TRUE(std::string(got.begin(), got.end()) == want) << "file differs from the frames sent";
    std::remove(path.c_str());
}

TEST_F(MediaSimTest, AdjustFluencySendsTheBufferRequestOnAPlayingLiveSession)
{
    sim.setStream(0, RtspSim::Stream::fromFrames(ownFrames(50), 40000, true));
    Counter c;
    QVIX_HANDLE play = QVIX_RealPlayEx(login, 0, QVIX_DataCallBack(&Counter::onData, &c), 0, 0, 0);
    ASSERT_NE(play, 0);
    ASSERT_TRUE(LumaTest::waitUntil([&] { return c.frames.load() > 0; }, 8000))
        << sim.requestCount() << " requests, " << sim.recordingFramesSent() << " frames sent";
    // The start sends its own buffer request (strategy 0), which may follow
    // the first frames: let it arrive first.
    std::size_t count = 0;
    for (int i = 0; i < 50 && sim.requests().size() != count; ++i) {
        count = sim.requests().size();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }

    const struct
    {
        int level;
        const char* body;
    } cases[] = {{1, "Request:Buffer fluency"}, {2, "Request:Buffer fluency"},
                 {4, "Request:Buffer default"}, {5, "Request:Buffer realtime"}};
    for (const auto& k : cases) {
        std::size_t from = sim.requests().size();
        EXPECT_EQ(QVIX_AdjustFluency(login, play, k.level), 1) << k.level;
        ASSERT_TRUE(LumaTest::waitUntil([&] { return !since(from, "SET_PARAMETER").empty(); }, 5000)) << k.level;
        std::vector<RtspSim::Request> sent = since(from, "SET_PARAMETER");
        EXPECT_EQ(sent.size(), 1u) << k.level;
        EXPECT_EQ(sent.back().body, k.body) << k.level;
    }
    EXPECT_EQ(QVIX_AdjustFluency(login, static_cast<QVIX_HANDLE>(0x1234), 1), 0);
    EXPECT_EQ(QVIX_StopRealPlayEx(login, play), 1);
}

} // namespace

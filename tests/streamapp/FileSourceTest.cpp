// The file stream source against the test device's recording: the requests
// each playback operation sends (one at a time, in order), where the device
// then serves from, the end of the recording as one empty frame, and the
// values the source refuses.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support/CommonTestSupport.h"
#include "support/TimeZoneScope.h"
#include "support/RtspSessionTestSupport.h"
#include "support/StreamSourceTestSupport.h"
#include "rtspsim/RtspSim.h"
#include "streamapp/RtspClient.h"
#include "streamapp/RtspFileStream.h"
#include "streamsvr/format/StreamParseCreater.h"

using namespace Orvane;
using namespace Orvane::StreamApp;
using SourceTest::Device;
using SourceTest::Player;

namespace {

const int kWait = 8000;
const int kFrames = 100;          // 20 s at 5 frames a second
const std::size_t kPayload = 600;  // bytes of each frame's payload

// Gives each test a running device with a 100-frame recording. Tests open the source themselves,
// and TearDown releases it while the device and the network pool, both members, still exist.
class FileSourceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(pool.ok);
        initStreamAppRtspStreamSourceComponent();
        StreamSvr::initStreamSvrParseCreaterComponent();
        sim.setSdp(SourceTest::ownFrameSdp());
        recording.frames = SourceTest::ownFrames(kFrames, kPayload);
        setGap(0.2);
        ASSERT_TRUE(sim.start());
        device.mediaPort = sim.port();
    }
    // Replaces the whole time list and hands the recording to the device again, so a test can call
    // it after SetUp. With 0.2 the frames lie at 0, 0.2, and so on up to 19.8 s.
    void setGap(double seconds)
    {
        recording.times.clear();
        for (int i = 0; i < kFrames; ++i)
            recording.times.push_back(i * seconds);
        sim.setRecording(recording);
    }
    void TearDown() override
    {
        // Still null when a test stopped before it opened the source.
        if (source)
            source->release();
    }
    // Returns nothing because the ASSERT macros need a void function; callers find the result in
    // source. It also checks that the factory refuses an empty time range.
    void openByTime()
    {
        Component::IClient* client = nullptr;
        Stream::IStreamSource::IFactory* f = SourceTest::factoryFor("Rtsp.MediaFileStream", device, client);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->instance(0, 0, "Private3"), nullptr);
        Component::Detail::releaseObject(Component::Detail::clientUnknown(client));
        // The cast leaves source null if another type of stream comes back, and the next line then
        // fails the test.
        source = dynamic_cast<CRtspFileStream*>(SourceTest::openByTime(device, 0));
        ASSERT_NE(source, nullptr);
    }
    // The requests since the last look, as "METHOD|Range|Speed".
    std::vector<std::string> newRequests()
    {
        // seen is the index of the first request not yet reported. After the four start requests
        // it is 4, so the next call begins with the fifth.
        std::vector<std::string> out;
        std::vector<RtspSim::Request> all = sim.requests();
        for (std::size_t i = seen; i < all.size(); ++i)
            out.push_back(all[i].method + "|" + all[i].header("Range") + "|" + all[i].header("Speed"));
        seen = all.size();
        return out;
    }
    // Waits until count requests arrived and the last one was answered.
    bool settle(std::size_t count)
    {
        // count is the total since the device started, not the number of new requests, so callers
        // keep a running sum.
        bool ok = sim.waitForRequests(static_cast<int>(count), kWait) &&
                  LumaTest::waitUntil(
                      [&] { return source->client()->requestState() == CRtspClient::REQUEST_ANSWERED; }, kWait);
        // Nothing more was queued behind it.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        // Compares for equality, so a surplus request fails too. For a step that sends nothing,
        // the pause above is what gives a stray request time to appear.
        return ok && sim.requestCount() == static_cast<int>(count);
    }

    SessionTest::StreamLogCapture log;
    // Declared before sim and therefore destroyed after it.
    SessionTest::NetPool pool;
    RtspSim::Server sim;
    RtspSim::Recording recording;
    Device device;
    CRtspFileStream* source = nullptr;
    std::size_t seen = 0;
};

}  // namespace

TEST_F(FileSourceTest, EachOperationSendsItsRequestsInOrder)
{
    openByTime();
    EXPECT_NE(source->url().find("/cam/playback?channel=1&subtype=0&starttime=2024_01_02_03_04_05"),
              std::string::npos)
        << source->url();
    Player player;
    ASSERT_TRUE(source->start(player.proc()));
    // Waits for the whole opening exchange, so that the first step below does not overlap with it.
    ASSERT_TRUE(settle(4)) << log.text();
    EXPECT_EQ(newRequests(), (std::vector<std::string>{"OPTIONS||", "DESCRIBE||", "SETUP||", "PLAY||"}));

    struct Step
    {
        const char* what;
        std::function<bool(CRtspFileStream&)> call;
        bool result;
        std::vector<std::string> requests;
        int firstFrame;  // where the device serves from; -1: no PLAY
    };
    // Two seconds after the start time 03:04:05 in the URL; at 5 frames a second that is frame 10.
    // In the same way, one second of npt is frame 5.
    Infra::CTime at(2024, 1, 2, 3, 4, 7);
    // The steps build on one another: the speed 2.0 kept while paused shows up in the resume and
    // in the seeks after it. A frame takes 24 + 600 + 8 = 632 bytes, so byte 3 * 632 + 1 = 1897
    // lies just inside frame 3. A firstFrame of -2 expects a PLAY but leaves its position
    // unchecked, as that depends on how far playback has come.
    const std::vector<Step> steps = {
        {"pause", [](CRtspFileStream& s) { return s.pause(); }, true, {"PAUSE||"}, -1},
        {"pause again", [](CRtspFileStream& s) { return s.pause(); }, false, {}, -1},
        // Paused: only kept for the resume.
        {"speed while paused", [](CRtspFileStream& s) { return s.setSpeed(2.0f); }, true, {}, -1},
        {"resume", [](CRtspFileStream& s) { return s.play(); }, true, {"PLAY||2.000"}, -2},
        {"play while playing", [](CRtspFileStream& s) { return s.play(); }, false, {}, -1},
        {"seek", [](CRtspFileStream& s) { return s.seek(3 * (24 + 600 + 8) + 1); }, true,
         {"PLAY|byte=1897-|2.000"}, 3},
        {"seekByNpt", [](CRtspFileStream& s) { return s.seekByNpt(1); }, true,
         {"PAUSE||", "PLAY|npt=1.000000-|2.000"}, 5},
        {"seekByTime", [at](CRtspFileStream& s) { return s.seekByTime(at); }, true,
         {"PAUSE||", "PLAY|clock=20240102T030407Z-|2.000"}, 10},
        {"speed", [](CRtspFileStream& s) { return s.setSpeed(4.0f); }, true, {"PAUSE||", "PLAY||4.000"}, -2},
        {"seek 2^32", [](CRtspFileStream& s) { return s.seek(1ull << 32); }, false, {}, -1},
        {"seekByNpt 2^32", [](CRtspFileStream& s) { return s.seekByNpt(1ull << 32); }, false, {}, -1},
        {"stepFrame", [](CRtspFileStream& s) { return s.stepFrame(1, 0); }, false, {}, -1},
    };
    std::size_t total = 4;
    for (const Step& step : steps) {
        // Counted before the call, so that exactly one new PLAY can be checked afterwards.
        std::size_t plays = sim.recordingPlays().size();
        EXPECT_EQ(step.call(*source), step.result) << step.what;
        total += step.requests.size();
        ASSERT_TRUE(settle(total)) << step.what << "\n" << log.text();
        EXPECT_EQ(newRequests(), step.requests) << step.what;
        if (step.firstFrame != -1) {
            std::vector<RtspSim::RecordingPlay> p = sim.recordingPlays();
            ASSERT_EQ(p.size(), plays + 1) << step.what;
            if (step.firstFrame >= 0) {
                EXPECT_EQ(p.back().firstFrame, step.firstFrame) << step.what;
            }
        }
    }
    // The refused steps after the change to 4.0 must have left the speed alone.
    float speed = 0;
    EXPECT_TRUE(source->getSpeed(speed));
    EXPECT_EQ(speed, 4.0f);
    // Positions from 2^31 on are sent as they are (past this recording's end).
    EXPECT_TRUE(source->seek(0xFFFFFFF0u));
    // Uses the plain wait, not settle, because this position lies beyond the recording and the
    // answer is not part of the check.
    ASSERT_TRUE(sim.waitForRequests(static_cast<int>(total) + 1, kWait));
    EXPECT_EQ(newRequests().front(), "PLAY|byte=4294967280-|4.000");
    EXPECT_TRUE(source->stop(player.proc()));
    ASSERT_TRUE(sim.waitForRequests(1, kWait, "TEARDOWN"));
}

TEST_F(FileSourceTest, TheEndOfTheRecordingGivesOneEmptyFrame)
{
    // Five times denser than in SetUp: the last of the 100 frames lies at 3.96 s.
    setGap(0.04);
    openByTime();
    Player player;
    ASSERT_TRUE(source->start(player.proc()));
    // At 4x the 4 s recording takes 1 s.
    ASSERT_TRUE(LumaTest::waitUntil([&] { return source->client()->playing(); }, kWait)) << log.text();
    // Sent once playback runs, since a speed set earlier might merely be kept for a later PLAY.
    ASSERT_TRUE(source->setSpeed(4.0f));
    ASSERT_TRUE(LumaTest::waitUntil([&] { return player.empties.load() > 0; }, kWait)) << log.text();
    // Leaves time for a second empty frame, which the exact count below would catch.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(player.empties.load(), 1);
    EXPECT_EQ(sim.fileOverSent(), 1);
    // Every frame the device sent arrived, before the end notice.
    EXPECT_EQ(player.frames.load(), sim.recordingFramesSent());
    EXPECT_GT(player.frames.load(), 0);
    // Starts at a value other than 0, so the check proves that getErrorCode wrote the result.
    int code = -5;
    EXPECT_TRUE(source->getErrorCode(code));
    EXPECT_EQ(code, 0);
    // The end of the recording is final: the state is the failed one although the error code is 0,
    // and a new player is refused.
    EXPECT_EQ(source->state(), CRtspFileStream::STATE_FAILED);
    Player late;
    EXPECT_FALSE(source->start(late.proc()));
    // Arrives before stop is called, so the source ends the session by itself. The stop afterwards
    // still succeeds for the player that was attached.
    ASSERT_TRUE(sim.waitForRequests(1, kWait, "TEARDOWN"));
    EXPECT_TRUE(source->stop(player.proc()));
}

TEST_F(FileSourceTest, ByFileNameAndTheFrameTimeOfASeekInTheLocalZone)
{
    Component::IClient* client = nullptr;
    Stream::IStreamSource::IFactory* f = SourceTest::factoryFor("Rtsp.MediaFileStream", device, client);
    ASSERT_NE(f, nullptr);
    const std::string file = "mnt/sd/2024-01-02/001/dav/03/03.04.05-03.05.05[R][0@0][0].dav";
    Stream::IStreamSource* s = f->createByFile(file.c_str(), "Private3");
    // The client is given back right after the source is made; the source is used without it from
    // here on.
    Component::Detail::releaseObject(Component::Detail::clientUnknown(client));
    source = dynamic_cast<CRtspFileStream*>(s);
    ASSERT_NE(source, nullptr);
    // The file name goes into the URL unchanged, brackets included.
    EXPECT_EQ(source->url(), "rtsp://127.0.0.1:" + std::to_string(sim.port()) + "/" + file + "&proto=Private3");
    EXPECT_STREQ(source->getVersion().name, "Rtsp.MediaFileStream");

    Infra::CTime t;
    // There is no current time until a frame or a seek supplies one.
    EXPECT_FALSE(source->getCurrentTime(t));
    struct Zone
    {
        const char* tz;
        int utcHour;
    };
    // The seek takes local time and getCurrentTime answers in UTC. POSIX zone strings count hours
    // west of Greenwich: CET-1 is one hour ahead, so 03 becomes 02, and EST5 is five behind, so 03
    // becomes 08.
    for (const Zone& z : {Zone{"UTC0", 3}, Zone{"CET-1", 2}, Zone{"EST5", 8}}) {
        LumaTest::TimeZoneScope zone(z.tz);
        // Not started: the seek is only kept.
        ASSERT_TRUE(source->seekByTime(Infra::CTime(2024, 1, 2, 3, 4, 5)));
        ASSERT_TRUE(source->getCurrentTime(t));
        EXPECT_EQ(t.hour, z.utcHour) << z.tz;
        EXPECT_EQ(t.minute, 4);
        EXPECT_EQ(t.second, 5);
    }
    // The seeks above must not have opened a session, and without one both pause and play are
    // refused.
    EXPECT_EQ(sim.requestCount(), 0);
    EXPECT_FALSE(source->pause());
    EXPECT_FALSE(source->play());
    Json::Value config;
    config["TcpSockRecvBufSize"] = 4096;
    config["SetSocketType"] = "Plain";
    // A small buffer is accepted and merely logged as a warning.
    EXPECT_TRUE(source->setConfig(config));
    EXPECT_TRUE(log.contains("Maybe the tcp sock buf(4096) too low for vod !"));
}

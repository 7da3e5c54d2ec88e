// Stream sources while frames pour in from the test device: the last release
// while a frame callback runs on the network thread, the last release from
// inside a frame callback, and players starting and stopping on several
// threads at once against lookups of the same source (also under
// ThreadSanitizer).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "support/CommonTestSupport.h"
#include "support/RtspSessionTestSupport.h"
#include "support/StreamSourceTestSupport.h"
#include "rtspsim/RtspSim.h"
#include "streamapp/RtspRealStream.h"
#include "streamsvr/format/StreamParseCreater.h"

using namespace Orvane;
using namespace Orvane::StreamApp;
using SourceTest::Device;
using SourceTest::Player;

namespace {

const int kWait = 10000;

class SourceRaceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(pool.ok);
        initStreamAppRtspStreamSourceComponent();
        StreamSvr::initStreamSvrParseCreaterComponent();
        sim.setSdp(SourceTest::ownFrameSdp());
        // A frame every 2 ms, for as long as the test runs.
        sim.setStream(0, RtspSim::Stream::fromFrames(SourceTest::ownFrames(50, 300), 2000, true));
        ASSERT_TRUE(sim.start());
        device.mediaPort = sim.port();
    }

    SessionTest::StreamLogCapture log;
    SessionTest::NetPool pool;
    RtspSim::Server sim;
    Device device;
};

}  // namespace

TEST_F(SourceRaceTest, TheLastReleaseDuringAFrameCallbackDestroysAfterIt)
{
    Stream::IStreamSource* source = SourceTest::openLive(device);
    ASSERT_NE(source, nullptr);
    std::mutex m;
    std::condition_variable cv;
    bool inside = false, letGo = false;
    Player player;
    player.hook = [&](Stream::CMediaFrame&) {
        std::unique_lock<std::mutex> lock(m);
        if (inside)
            return;
        inside = true;
        cv.notify_all();
        cv.wait(lock, [&] { return letGo; });
    };
    ASSERT_TRUE(source->start(player.proc()));
    {
        std::unique_lock<std::mutex> lock(m);
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::milliseconds(kWait), [&] { return inside; })) << log.text();
    }
    // The player never stops, and its reference is the last one but the
    // emit's own: the source outlives the callback in progress.
    source->release();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(log.contains("CRtspRealStream destroy"));
    {
        std::lock_guard<std::mutex> g(m);
        letGo = true;
        cv.notify_all();
    }
    ASSERT_TRUE(log.waitFor("CRtspRealStream destroy", kWait));
    ASSERT_TRUE(sim.waitForRequests(1, kWait, "TEARDOWN")) << log.text();
    ASSERT_TRUE(LumaTest::waitUntil([&] { return sim.openConnections() == 0; }, kWait));
}

TEST_F(SourceRaceTest, NoFrameFollowsTheLastReleaseOfAFileSource)
{
    // Released by its only holder while a frame is being delivered: that
    // delivery ends, the source goes with it, and no later frame starts.
    Component::IClient* client = nullptr;
    Stream::IStreamSource::IFactory* f = SourceTest::factoryFor("Rtsp.MediaFileStream", device, client);
    ASSERT_NE(f, nullptr);
    Stream::IStreamSource* source = f->createByFile("rec.dav", "Private3");
    Component::Detail::releaseObject(Component::Detail::clientUnknown(client));
    ASSERT_NE(source, nullptr);
    std::atomic<int> running{0};
    std::atomic<bool> released{false};
    std::atomic<int> late{0};
    Player player;
    player.hook = [&](Stream::CMediaFrame&) {
        if (released)
            ++late;
        ++running;
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        --running;
    };
    ASSERT_TRUE(source->start(player.proc()));
    ASSERT_TRUE(LumaTest::waitUntil([&] { return running.load() > 0; }, kWait)) << log.text();
    released = true;
    source->release();
    ASSERT_TRUE(sim.waitForRequests(1, kWait, "TEARDOWN")) << log.text();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(running.load(), 0);
    EXPECT_EQ(late.load(), 0);
}

TEST_F(SourceRaceTest, ALastReleaseFromInsideAFrameCallbackEndsAfterTheEmit)
{
    Stream::IStreamSource* source = SourceTest::openLive(device);
    ASSERT_NE(source, nullptr);
    Player other;
    std::atomic<bool> done{false};
    std::atomic<bool> released{false};
    Player player;
    player.hook = [&](Stream::CMediaFrame&) {
        if (done.exchange(true))
            return;
        // A player that stops and drops the source from its own callback.
        source->stop(player.proc());
        source->stop(other.proc());
        source->release();
        released = true;
    };
    // The second procedure sits in a later slot of the same emit.
    ASSERT_TRUE(source->start(player.proc()));
    ASSERT_TRUE(source->start(other.proc()));
    // Until the callback's release the test's reference still holds the
    // source (and the callback still reads the locals above).
    ASSERT_TRUE(LumaTest::waitUntil([&] { return released.load(); }, kWait)) << log.text();
    ASSERT_TRUE(sim.waitForRequests(1, kWait, "TEARDOWN")) << log.text();
    // The emit keeps the source until it returns; then it is gone and a
    // lookup makes a new one. One that still found it would hold it for good.
    Stream::IStreamSource* fresh = nullptr;
    EXPECT_TRUE(LumaTest::waitUntil(
        [&] {
            fresh = SourceTest::openLive(device);
            if (!fresh || Component::getRefCount(fresh) == 1)
                return true;
            fresh->release();
            fresh = nullptr;
            return false;
        },
        kWait));
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(Component::getRefCount(fresh), 1);
    fresh->release();
}

TEST_F(SourceRaceTest, PlayersStartAndStopOnManyThreadsWhileFramesArrive)
{
    const int threads = 6;
    const int rounds = 15;
    std::vector<std::thread> workers;
    std::atomic<int> failures{0};
    std::vector<Player> players(threads);
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            for (int r = 0; r < rounds; ++r) {
                Stream::IStreamSource* s = SourceTest::openLive(device);
                if (!s) {
                    ++failures;
                    continue;
                }
                if (!s->start(players[t].proc()))
                    ++failures;
                std::this_thread::sleep_for(std::chrono::milliseconds(5 + (t * 7 + r * 3) % 20));
                if (!s->stop(players[t].proc()))
                    ++failures;
                s->release();
            }
        });
    }
    for (std::thread& w : workers)
        w.join();
    EXPECT_EQ(failures.load(), 0) << log.text();
    int frames = 0;
    for (Player& p : players) {
        frames += p.frames.load();
        EXPECT_EQ(p.empties.load(), 0);
    }
    EXPECT_GT(frames, 0);
    // Every session that was started was closed (those that got as far as
    // playing with a TEARDOWN).
    ASSERT_TRUE(LumaTest::waitUntil([&] { return sim.openConnections() == 0; }, kWait))
        << sim.openConnections() << " of " << sim.connectionCount() << " still open";
    EXPECT_GE(sim.requestCount("TEARDOWN"), 1);
    EXPECT_LE(sim.requestCount("TEARDOWN"), sim.connectionCount());
}

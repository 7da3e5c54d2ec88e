// The talkback client stopped while the device's audio pours in: once stop
// has returned no data proc call runs or starts, and nothing is touched
// after the last release (also under ThreadSanitizer).

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <random>
#include <string>
#include <thread>

#include "component/ComponentHelper.h"
#include "netframework/NetThread.h"
#include "streamapp/Talkback.h"

#include "support/TalkPeer.h"

using namespace Orvane;
using LumaTest::TalkPeer;
using LumaTest::talkBlock;
using StreamApp::ITalkback;

namespace {

// Shared by the delivering thread and the test thread, hence the atomics. A call that starts after
// stopped is set adds to late, and so does one still running then, because the flag is read before
// and after the sleep; one call can add two.
struct Guarded
{
    void onFrame(const Stream::CMediaFrame& f)
    {
        inside.fetch_add(1);
        if (stopped.load())
            late.fetch_add(1);
        if (f.valid())
            frames.fetch_add(1);
        // Long enough for stop to meet a call in progress.
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        if (stopped.load())
            late.fetch_add(1);
        inside.fetch_sub(1);
    }
    std::atomic<int> inside{0};
    std::atomic<bool> stopped{false};
    std::atomic<int> late{0};
    std::atomic<int> frames{0};
};

TEST(TalkbackStopRace, StopWhileAudioArrives)
{
    ASSERT_EQ(0, NetFramework::CNetThread::CreateThreadPool(4, false));
    StreamApp::initStreamAppHttpTalkClientComponent();
    TalkPeer::Script s;
    s.answers = {LumaTest::talkOk()};
    TalkPeer peer({s});
    std::mt19937 random(7);
    int totalFrames = 0;
    for (int round = 0; round < 25; ++round) {
        SCOPED_TRACE(round);
        Guarded g;
        Component::TComPtr<ITalkback> talk = Component::createComponentObject<ITalkback>("Talkback", "Local");
        ASSERT_TRUE(talk);
        talk->attachDataProc(ITalkback::DataProc(&Guarded::onFrame, &g));
        ASSERT_TRUE(talk->start("127.0.0.1", peer.port(), 0));
        // Retried until the client accepts a byte, so pumping starts only once sending works.
        ASSERT_TRUE(LumaTest::waitUntil([&] { return talk->sendData("x", 1); }));
        std::atomic<bool> pumping{true};
        std::thread pump([&] {
            std::string blocks;
            for (int i = 0; i < 8; ++i)
                blocks += talkBlock(std::string(320, static_cast<char>(i)));
            while (pumping.load()) {
                peer.write(static_cast<std::size_t>(round), blocks);
                std::this_thread::sleep_for(std::chrono::microseconds(300));
            }
        });
        // The delay is 5 to 24 ms, so stop lands at different points of the stream; the fixed seed
        // repeats the same sequence of delays on each run.
        std::this_thread::sleep_for(std::chrono::milliseconds(5 + random() % 20));
        talk->stop();
        // Set only after stop has returned: calls that finish while stop is running are allowed
        // and must not count as late.
        g.stopped = true;
        EXPECT_EQ(0, g.inside.load()) << "a call was still running after stop";
        // The pump keeps writing for another 20 ms, so a call that started after stop would have
        // data to deliver and would show up in late.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        pumping = false;
        pump.join();
        // The last reference goes before late is read and before g leaves scope, as the data proc
        // holds a pointer to g.
        talk.reset();
        EXPECT_EQ(0, g.late.load());
        totalFrames += g.frames.load();
    }
    EXPECT_GT(totalFrames, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    NetFramework::CNetThread::DestroyThreadPool();
}

} // namespace

// The shared live source against GStreamer's RTSP server: two players of one
// stream ride on one session, the first stop leaves the frames flowing to
// the second, the last stop sends the TEARDOWN.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "support/CommonTestSupport.h"
#include "support/GstRtspServer.h"
#include "support/RtspSessionTestSupport.h"
#include "support/StreamSourceTestSupport.h"
#include "streamapp/RtspRealStream.h"
#include "streamsvr/format/StreamParseCreater.h"

using namespace Orvane;
using namespace Orvane::StreamApp;
using SourceTest::Device;
using SourceTest::Player;

namespace {

const int kWait = 10000;

} // namespace

TEST(StreamSourceGst, TwoPlayersShareOneSessionUntilTheLastStop)
{
    std::string why;
    if (!LumaTest::GstRtspServer::available(&why))
        LUMA_PEER_MISSING(why);
    // The path the live URL of channel 0, main stream, protocol "Private3" names.
    LumaTest::GstRtspServer srv({"--no-audio", "--log-requests", "--mount",
                                 "/cam/realmonitor?channel=1&subtype=0&proto=Private3"});
    ASSERT_TRUE(srv.start(&why)) << why;
    SessionTest::NetPool pool;
    ASSERT_TRUE(pool.ok);
    initStreamAppRtspStreamSourceComponent();
    StreamSvr::initStreamSvrParseCreaterComponent();
    SessionTest::StreamLogCapture log;

    Device device;
    device.mediaPort = static_cast<std::uint32_t>(srv.port());
    Stream::IStreamSource* first = SourceTest::openLive(device);
    Stream::IStreamSource* second = SourceTest::openLive(device);
    ASSERT_NE(first, nullptr);
    ASSERT_EQ(first, second);
    Player a, b;
    std::atomic<int> ownMagic{0};
    b.hook = [&](Stream::CMediaFrame& f) {
        if (f.valid() && f.size() >= 4 && std::memcmp(f.getBuffer(), "OVAV", 4) == 0)
            ++ownMagic;
    };
    ASSERT_TRUE(first->start(a.proc()));
    ASSERT_TRUE(second->start(b.proc()));
    ASSERT_TRUE(srv.waitForLine("request PLAY", kWait)) << log.text();
    ASSERT_TRUE(LumaTest::waitUntil([&] { return a.frames.load() > 10 && b.frames.load() > 10; }, kWait))
        << log.text();
    EXPECT_GT(ownMagic.load(), 0);  // own frames made of the server's RTP
    // One session: no second PLAY.
    EXPECT_FALSE(srv.waitForLine("request PLAY", 500));

    EXPECT_TRUE(first->stop(a.proc()));
    int aAfter = a.frames.load();
    int bBefore = b.frames.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    EXPECT_GT(b.frames.load(), bBefore + 10);  // still flowing at 25 frames a second
    EXPECT_EQ(a.frames.load(), aAfter);
    EXPECT_FALSE(srv.waitForLine("request TEARDOWN", 100));

    EXPECT_TRUE(second->stop(b.proc()));
    EXPECT_TRUE(srv.waitForLine("request TEARDOWN", kWait)) << log.text();
    EXPECT_EQ(dynamic_cast<CRtspRealStream*>(first)->state(), CRtspRealStream::STATE_STOPPED);
    int bEnd = b.frames.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(b.frames.load(), bEnd);
    EXPECT_EQ(a.empties.load() + b.empties.load(), 0);
    first->release();
    second->release();
}

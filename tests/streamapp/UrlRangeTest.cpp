// Channels and stream numbers at the edge of what a stream URL carries: the
// factories give no source for one beyond (never a URL of another channel),
// and the URL builder counts from 1 without overflow for any int.
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include <json/value.h>

#include "support/RtspSessionTestSupport.h"
#include "support/StreamSourceTestSupport.h"
#include "component/ComponentHelper.h"
#include "streamapp/RtspRealStream.h"
#include "streamapp/RtspUrl.h"
#include "streamapp/StreamSource.h"

using namespace Orvane;
using namespace Orvane::StreamApp;
using SourceTest::Device;

namespace {

// Before: channel 0xFFFFFFFF gave channel=0 (another camera's URL) and
// 0x7FFFFFFF overflowed while it was counted from 1.
TEST(UrlRange, LiveFactoryRefusesChannelsAndStreamsBeyondTheUrl)
{
    SessionTest::NetPool pool;
    initStreamAppRtspStreamSourceComponent();
    Device device;
    device.mediaPort = 8554;
    const struct
    {
        std::uint32_t channel, stream;
    } refused[] = {{0x7FFFFFFFu, 0}, {0x80000000u, 0}, {0xFFFFFFFFu, 0}, {0, 7}, {0, 0xFFFFFFFFu}};
    for (const auto& c : refused)
        EXPECT_EQ(SourceTest::openLive(device, c.channel, c.stream), nullptr) << c.channel << " " << c.stream;

    Stream::IStreamSource* last = SourceTest::openLive(device, 0x7FFFFFFEu, 6);
    ASSERT_NE(last, nullptr);
    CRtspRealStream* live = dynamic_cast<CRtspRealStream*>(last);
    ASSERT_NE(live, nullptr);
    EXPECT_EQ(live->getKey().url,
              "rtsp://127.0.0.1:8554/cam/realmonitor?channel=2147483647&subtype=6&proto=Private3");
    last->release();
}

TEST(UrlRange, ByTimeFactoryRefusesChannelsBeyondTheUrl)
{
    SessionTest::NetPool pool;
    initStreamAppRtspStreamSourceComponent();
    Device device;
    for (long long channel : {-1LL, 0x7FFFFFFFLL, 0xFFFFFFFFLL, 0x100000000LL})
        EXPECT_EQ(SourceTest::openByTime(device, static_cast<Json::Int64>(channel)), nullptr) << channel;
    Stream::IStreamSource* last = SourceTest::openByTime(device, 0x7FFFFFFE);
    EXPECT_NE(last, nullptr);
    if (last)
        last->release();
}

TEST(UrlRange, BuilderCountsFromOneWithoutOverflow)
{
    Component::ServerInfo info;
    info.address = "10.0.0.2";
    info.mediaPort = 554;
    EXPECT_EQ(buildLiveUrl(info, INT_MAX, 0, "Private"),
              "rtsp://10.0.0.2:554/cam/realmonitor?channel=2147483648&subtype=0&proto=Private3");
    EXPECT_EQ(buildLiveUrl(info, 0, INT_MAX, "Sony"), "rtsp://10.0.0.2/media/video2147483648");
    EXPECT_EQ(buildPlaybackUrl(info, "Private", INT_MAX, 0, "a", "b"),
              "rtsp://10.0.0.2:554/cam/playback?channel=2147483648&subtype=0&starttime=a&endtime=b");
}

}  // namespace

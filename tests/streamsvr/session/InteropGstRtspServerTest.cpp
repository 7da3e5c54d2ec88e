// The GStreamer RTSP test peer itself, as later tests rely on it: ffprobe
// reads its H.264 and AAC tracks over TCP, and a mount with a query part
// serves only that query.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "support/CommonTestSupport.h"
#include "support/GstRtspServer.h"

namespace {

using LumaTest::runCommand;

std::string probe(const std::string& url)
{
    return runCommand("timeout 30 ffprobe -v error -rtsp_transport tcp -show_entries stream=codec_name -of csv=p=0 '" +
               url + "' 2>&1");
}

} // namespace

TEST(InteropGstRtspServer, ServesH264AndAacWithExactQuery)
{
    std::string why;
    if (!LumaTest::GstRtspServer::available(&why))
        LUMA_PEER_MISSING(why);
    LumaTest::GstRtspServer srv({"--mount", "/cam/realmonitor?channel=1&subtype=0"});
    ASSERT_TRUE(srv.start(&why)) << why;
    ASSERT_GT(srv.port(), 0);

    std::string streams = probe(srv.url("/cam/realmonitor?channel=1&subtype=0"));
    EXPECT_NE(std::string::npos, streams.find("h264")) << streams;
    EXPECT_NE(std::string::npos, streams.find("aac")) << streams;

    std::string other = probe(srv.url("/cam/realmonitor?channel=2&subtype=0"));
    EXPECT_NE(std::string::npos, other.find("404")) << other;
}

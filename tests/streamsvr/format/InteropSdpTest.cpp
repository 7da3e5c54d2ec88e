// A description written by our SDP writer is read by ffprobe while ffmpeg
// sends the streams it describes.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "streamsvr/format/SdpParser.h"

#include "support/FixtureUtil.h"

TEST(InteropSdp, FfprobeReadsOurDescription)
{
    int video = 20000 + (getpid() % 2000) * 4;
    int audio = video + 2;
    std::string in = "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=Lumastrel\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
                     "m=video " + std::to_string(video) + " RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\n"
                     "a=fmtp:96 packetization-mode=1\r\n"
                     "m=audio " + std::to_string(audio) + " RTP/AVP 0\r\na=rtpmap:0 PCMU/8000/1\r\n";
    Orvane::StreamSvr::CSdpParser parser;
    ASSERT_EQ(0, parser.parse(in.c_str()));
    ASSERT_EQ(2, parser.getMediaTotalNum());
    std::string path = FormatTest::tempPath("ours.sdp");
    {
        std::ofstream f(path);
        f << parser.getSdp();
    }

    std::string sender = "ffmpeg -hide_banner -loglevel error -re -f lavfi -i testsrc2=size=320x240:rate=25 "
                         "-f lavfi -i sine=frequency=440:sample_rate=8000 -t 4 "
                         "-map 0:v -c:v libx264 -g 10 -bf 0 -f rtp rtp://127.0.0.1:" + std::to_string(video) +
                         " -map 1:a -c:a pcm_mulaw -ac 1 -t 4 -f rtp rtp://127.0.0.1:" + std::to_string(audio) +
                         " >/dev/null 2>&1 &";
    ASSERT_EQ(0, std::system(sender.c_str()));
    std::string probe = FormatTest::runCommand("timeout 20 ffprobe -v error -protocol_whitelist file,udp,rtp -show_entries "
                            "stream=codec_name,width,height,sample_rate -of default=nw=1 " + path + " 2>&1");
    std::remove(path.c_str());
    EXPECT_NE(std::string::npos, probe.find("codec_name=h264")) << probe;
    EXPECT_NE(std::string::npos, probe.find("width=320")) << probe;
    EXPECT_NE(std::string::npos, probe.find("height=240")) << probe;
    EXPECT_NE(std::string::npos, probe.find("codec_name=pcm_mulaw")) << probe;
    EXPECT_NE(std::string::npos, probe.find("sample_rate=8000")) << probe;
}

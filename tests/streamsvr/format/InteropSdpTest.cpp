// A description written by our SDP writer is read by ffprobe while ffmpeg
// sends the streams it describes.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "streamsvr/format/SdpParser.h"

#include "support/ChildProcess.h"
#include "support/CommonTestSupport.h"
#include "support/FixtureUtil.h"
#include "support/NetTestSupport.h"
#include "support/TxUtil.h"

// The SDP text below passes through CSdpParser and back out of getSdp(), so ffprobe reads the
// writer's output and not the input string. The reader and the sender run as two child processes,
// and the verdict rests on ffprobe's exit status and the fields it prints.
TEST(InteropSdp, FfprobeReadsOurDescription)
{
    std::string path = FormatTest::tempPath("ours.sdp");
    std::string probed = FormatTest::tempPath("ours.probe");
    // With exec the shell is replaced by ffprobe, so the pid polled and killed later is ffprobe
    // itself. The nw=1 writer prints bare key=value lines, which the plain find() calls at the end
    // rely on.
    std::string cmd = "exec ffprobe -v error -protocol_whitelist file,udp,rtp -show_entries "
                      "stream=codec_name,width,height,sample_rate -of default=nw=1 " + path + " >" + probed + " 2>&1";
    // Two RTP and RTCP pairs free a moment ago; ffprobe must hold all four
    // before anything is sent (another process may take one meanwhile: a
    // new choice then).
    pid_t probe = -1;
    int video = 0;
    int audio = 0;
    for (int attempt = 0; attempt < 5 && probe < 0; ++attempt) {
        video = LumaTest::freeUdpPortPair();
        audio = LumaTest::freeUdpPortPair();
        ASSERT_NE(0, video);
        ASSERT_NE(0, audio);
        // Nothing holds the first pair while the second is looked up, so both calls can give the
        // same port. That uses up one attempt.
        if (audio == video)
            continue;
        std::string in = "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=Lumastrel\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
                         "m=video " + std::to_string(video) + " RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\n"
                         "a=fmtp:96 packetization-mode=1\r\n"
                         "m=audio " + std::to_string(audio) + " RTP/AVP 0\r\na=rtpmap:0 PCMU/8000/1\r\n";
        Orvane::StreamSvr::CSdpParser parser;
        ASSERT_EQ(0, parser.parse(in.c_str()));
        ASSERT_EQ(2, parser.getMediaTotalNum());
        {
            // The inner block closes the file, and so flushes it, before ffprobe is started on it.
            std::ofstream f(path);
            f << parser.getSdp();
        }
        FormatTest::spawnHoldingUdpPorts(cmd, {video, video + 1, audio, audio + 1}, probe);
    }
    ASSERT_GT(probe, 0) << "ffprobe never held the described ports";

    // Sends until ffprobe has read enough and ended, however long that takes.
    std::string send = "exec ffmpeg -nostdin -hide_banner -loglevel error -re -f lavfi -i testsrc2=size=320x240:rate=25 "
                       "-f lavfi -i sine=frequency=440:sample_rate=8000 -t 60 "
                       "-map 0:v -c:v libx264 -g 10 -bf 0 -f rtp rtp://127.0.0.1:" + std::to_string(video) +
                       " -map 1:a -c:a pcm_mulaw -ac 1 -t 60 -f rtp rtp://127.0.0.1:" + std::to_string(audio) +
                       " >/dev/null 2>&1";
    const char* argv[] = {"sh", "-c", send.c_str(), nullptr};
    pid_t sender = -1;
    ASSERT_EQ(0, posix_spawnp(&sender, "sh", nullptr, nullptr, const_cast<char**>(argv), environ));
    int status = 0;
    bool ended = LumaTest::waitUntil([&] { return waitpid(probe, &status, WNOHANG) == probe; }, 60000);
    if (!ended)
        LumaTest::endChild(probe, SIGKILL);
    LumaTest::endChild(sender, SIGTERM);
    // After a timeout status still holds 0, which reads as a normal exit, so this check is what
    // reports the timeout.
    EXPECT_TRUE(ended) << "ffprobe still reading after 60 s";
    std::string out = FormatTest::readText(probed);
    std::remove(path.c_str());
    std::remove(probed.c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
    EXPECT_NE(std::string::npos, out.find("codec_name=h264")) << out;
    EXPECT_NE(std::string::npos, out.find("width=320")) << out;
    EXPECT_NE(std::string::npos, out.find("height=240")) << out;
    EXPECT_NE(std::string::npos, out.find("codec_name=pcm_mulaw")) << out;
    EXPECT_NE(std::string::npos, out.find("sample_rate=8000")) << out;
}

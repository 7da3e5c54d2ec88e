// Depacketised RTP from ffmpeg decodes, in ffmpeg, to exactly the pictures of
// the elementary stream recorded from the same encode.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "support/RtpDriver.h"

using namespace Orvane::StreamSvr;
using namespace FormatTest;

namespace {

struct RtpCase
{
    const char* name;
    int encType;
    const char* format;
    int width;
    int height;
};

class InteropRtp : public ::testing::TestWithParam<RtpCase>
{
};

TEST_P(InteropRtp, DecodesToReferencePictures)
{
    const RtpCase& c = GetParam();
    std::vector<Bytes> packets = loadHexPackets(std::string(c.name) + ".rtp.hex");
    ASSERT_GT(packets.size(), 20u);
    CRtp2Frame rtp;
    rtp.setParam(c.encType, packets[0][1] & 0x7F, 0, 1, 90000);
    std::vector<TakenFrame> frames = depacketise(rtp, packets);
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ('I', frames[0].type);
    EXPECT_EQ(c.width, frames[0].width);
    EXPECT_EQ(c.height, frames[0].height);
    int keys = 0;
    for (const TakenFrame& f : frames)
        keys += f.type == 'I';
    EXPECT_EQ(2, keys);  // two seconds at a GOP of 25
    // 25 fps: 40 ms a frame, exactly.
    for (std::size_t i = 1; i < frames.size(); ++i)
        EXPECT_EQ(40u, frames[i].time - frames[i - 1].time) << i;

    std::string out = tempPath(std::string(c.name) + ".es");
    ASSERT_TRUE(writeFile(out, concat(frames)));
    std::string got = framemd5Body(runCommand(std::string("ffmpeg -hide_banner -v error -f ") + c.format + " -i " +
                                              out + " -f framemd5 - 2>&1"));
    std::remove(out.c_str());
    std::string want = framemd5Body(readText(fixturePath(std::string(c.name) + ".framemd5")));
    ASSERT_FALSE(want.empty());
    EXPECT_EQ(want, got);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, InteropRtp,
                         ::testing::Values(RtpCase{"h264", rtpEncH264, "h264", 320, 240},
                                           RtpCase{"h264_slices", rtpEncH264, "h264", 320, 240},
                                           RtpCase{"h264_interlaced", rtpEncH264, "h264", 320, 240},
                                           RtpCase{"h265", rtpEncH265, "hevc", 320, 240}),
                         [](const ::testing::TestParamInfo<RtpCase>& i) { return std::string(i.param.name); });

} // namespace

namespace {

std::vector<std::string> md5Column(const std::string& framemd5)
{
    std::vector<std::string> out;
    std::stringstream in(framemd5Body(framemd5));
    std::string line;
    while (std::getline(in, line)) {
        std::size_t c = line.rfind(',');
        if (c != std::string::npos)
            out.push_back(line.substr(c + 1));
    }
    return out;
}

// TS in RTP from ffmpeg's rtp_mpegts muxer: PES boundaries fall inside RTP
// packets, so frames complete in the middle of a gathered RTP frame.
TEST(InteropRtpTs, DecodesToReferencePictures)
{
    std::vector<Bytes> packets = loadHexPackets("mp2t.rtp.hex");
    ASSERT_GT(packets.size(), 20u);
    CRtp2Frame rtp;
    rtp.setParam(rtpEncMp2t, packets[0][1] & 0x7F, 0, 1, 90000);
    std::vector<TakenFrame> frames = depacketise(rtp, packets);
    ASSERT_GT(frames.size(), 40u);
    EXPECT_EQ(2, rtp.GetTsEncodeType());  // H.264 in the own format's numbering
    int keys = 0;
    for (const TakenFrame& f : frames)
        keys += f.type == 'I';
    EXPECT_EQ(2, keys);
    std::string out = tempPath("mp2t.es");
    ASSERT_TRUE(writeFile(out, concat(frames)));
    std::vector<std::string> got =
        md5Column(runCommand("ffmpeg -hide_banner -v error -f h264 -i " + out + " -f framemd5 - 2>&1"));
    std::remove(out.c_str());
    std::vector<std::string> want = md5Column(readText(fixturePath("mp2t.framemd5")));
    // Collecting starts at the first PES that opens an access unit (the
    // first picture's slice hides behind the encoder's SEI, past the first
    // TS packet), so decoding starts at the first key frame; from there every
    // picture must be the reference's, up to the last RTP frame (never
    // closed, so the PES start in it that would close the one before is
    // never fed).
    ASSERT_GT(got.size(), 10u);
    auto at = std::find(want.begin(), want.end(), got.front());
    ASSERT_NE(want.end(), at);
    std::size_t start = static_cast<std::size_t>(at - want.begin());
    EXPECT_EQ(start, 0u);
    ASSERT_LE(start + got.size(), want.size());
    EXPECT_GE(start + got.size() + 2, want.size());
    for (std::size_t i = 0; i < got.size(); ++i)
        EXPECT_EQ(want[start + i], got[i]) << i;
}

} // namespace

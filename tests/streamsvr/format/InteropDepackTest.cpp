// JPEG, MPEG-4 and audio RTP from ffmpeg rebuilt to exactly what ffmpeg
// itself makes of the same encode.
#include <gtest/gtest.h>

#include "support/RtpDriver.h"
#include "support/TxUtil.h"

using namespace Orvane::StreamSvr;
using namespace FormatTest;

namespace {

// Replays a captured RTP session through CRtp2Frame and returns the frames it rebuilds. The
// payload type comes from the first packet's second byte, with the marker bit masked off. The size
// check doesn't end the function, so the empty test must stand before packets[0] is read.
std::vector<TakenFrame> depackFixture(const std::string& name, int encType, std::uint32_t audioClock,
                                      std::uint32_t channels, bool close)
{
    std::vector<Bytes> packets = loadHexPackets(name + ".rtp.hex");
    EXPECT_GT(packets.size(), 3u);
    if (packets.empty())
        return {};
    // Where no marker ends a frame, the last one would stay pending; one more packet made from the
    // last brings it out.
    if (close)
        packets.push_back(closingPacket(packets.back()));
    CRtp2Frame rtp;
    rtp.setParam(encType, packets[0][1] & 0x7F, audioClock, channels, 90000);
    return depacketise(rtp, packets);
}

// name selects the capture and also names the test and the temporary file, so it must be unique
// and hold only letters, digits and underscores. format is the ffmpeg input format; reference
// holds one MD5 line per picture.
struct VideoCase
{
    const char* name;
    int encType;
    const char* format;
    const char* reference;
};

class InteropDepackVideo : public ::testing::TestWithParam<VideoCase>
{
};

// The line count must equal the frame count, so a lost or split frame shows up even before
// decoding. The frames are then joined into one elementary stream, and the MD5 of each decoded
// picture is compared in order.
TEST_P(InteropDepackVideo, DecodesToTheSourcePictures)
{
    const VideoCase& c = GetParam();
    std::vector<TakenFrame> frames = depackFixture(c.name, c.encType, 0, 0, false);
    std::vector<std::string> want = lines(readText(fixturePath(c.reference)));
    ASSERT_FALSE(want.empty());
    EXPECT_EQ(want.size(), frames.size());
    for (const TakenFrame& f : frames) {
        EXPECT_EQ(320, f.width);
        EXPECT_EQ(240, f.height);
    }
    std::string path = tempPath(std::string(c.name) + ".es");
    ASSERT_TRUE(writeFile(path, concat(frames)));
    EXPECT_EQ(want, decodedMd5(std::string("-f ") + c.format + " -i " + path));
    std::remove(path.c_str());
}

INSTANTIATE_TEST_SUITE_P(Fixtures, InteropDepackVideo,
                         ::testing::Values(VideoCase{"rx_jpeg420", rtpEncJpeg, "mjpeg", "tx_jpeg420.md5"},
                                           VideoCase{"rx_jpeg422", rtpEncJpeg, "mjpeg", "tx_jpeg422.md5"},
                                           VideoCase{"rx_mpeg4", rtpEncMpeg4, "m4v", "rx_mpeg4.md5"}),
                         [](const ::testing::TestParamInfo<VideoCase>& i) { return std::string(i.param.name); });

// As for video, but reference is the raw audio itself, compared byte for byte.
struct AudioCase
{
    const char* name;
    int encType;
    std::uint32_t clock;
    std::uint32_t channels;
    bool close;  // the sender never marks a frame's end
    const char* reference;
};

class InteropDepackAudio : public ::testing::TestWithParam<AudioCase>
{
};

TEST_P(InteropDepackAudio, ByteIdenticalToFfmpegsOwnOutput)
{
    const AudioCase& c = GetParam();
    std::vector<TakenFrame> frames = depackFixture(c.name, c.encType, c.clock, c.channels, c.close);
    Bytes got = concat(frames);
    Bytes want = readFile(fixturePath(c.reference));
    ASSERT_FALSE(want.empty());
    // ffmpeg's RTP muxer drops what it still holds at the end of the input
    // (at most one packet's worth); everything it sent must come out.
    ASSERT_LE(got.size(), want.size());
    // Bounds the missing tail, so a depacketiser that stops early can't pass merely because what
    // it did return is a correct prefix.
    EXPECT_LE(want.size() - got.size(), 1500u);
    // Relies on the fatal size check above: with more output than reference, this range would run
    // past the end of want.
    EXPECT_TRUE(Bytes(want.begin(), want.begin() + static_cast<long>(got.size())) == got);
}

// Both AAC captures must rebuild to the same ADTS file. The MPEG audio case uses 90000 because
// that is its RTP clock, not its sample rate.
INSTANTIATE_TEST_SUITE_P(
    Fixtures, InteropDepackAudio,
    ::testing::Values(AudioCase{"rx_aac", rtpEncAac, 44100, 2, false, "tx_aac.adts"},
                      AudioCase{"rx_aac_d0", rtpEncAac, 44100, 2, false, "tx_aac.adts"},
                      AudioCase{"rx_mpa", rtpEncMpa, 90000, 1, true, "rx_mpa.mp2"},
                      AudioCase{"rx_pcmu", rtpEncG711, 8000, 1, true, "rx_pcmu.ul"},
                      AudioCase{"rx_l16", rtpEncL16, 16000, 1, true, "rx_l16.s16le"}),
    [](const ::testing::TestParamInfo<AudioCase>& i) { return std::string(i.param.name); });

} // namespace

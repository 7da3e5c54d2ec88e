// Our TS and PS output judged by ffprobe, ffmpeg and tshark.
#include <gtest/gtest.h>

#include <cstdio>

#include "support/TxUtil.h"
#include "streamsvr/format/Frame2Ps.h"
#include "streamsvr/format/Frame2Ts.h"
#include "streamsvr/format/Rtp2Frame.h"

using namespace Orvane::StreamSvr;
using namespace FormatTest;

namespace {

// Feeds the same H.264 and AAC fixtures through a TS or a PS converter and joins all packets into
// one stream in memory. While doing so it notes the time, key flag and size of each picture and
// the number of audio frames, and the TS test holds these against what the tools report. Both
// tests also decode the video and compare it with the stored picture MD5s. The converter's
// parameters must be set before the first frame is put.
struct Muxed
{
    Bytes out;
    std::vector<std::uint64_t> videoMs;
    std::vector<bool> videoKey;
    std::vector<std::size_t> videoSizes;
    std::size_t audioFrames = 0;
};

// Video at 25 fps and 44.1 kHz AAC, interleaved by time, through one
// converter.
Muxed muxFixtures(IFrame2Packet& conv, bool withAudio)
{
    Muxed m;
    std::vector<EsFrame> video = accessUnits(readFile(fixturePath("tx_h264.h264")), false);
    std::vector<Bytes> audio = withAudio ? adtsFrames(readFile(fixturePath("tx_aac.adts"))) : std::vector<Bytes>();
    // 50 pictures at 40 ms each make two seconds of video.
    EXPECT_EQ(50u, video.size());
    std::size_t a = 0;
    // Puts one frame and drains it completely before the next. The ASSERT macros need a void
    // function and return only from this lambda, so a failure here does not stop the loop below.
    auto put = [&](const std::uint8_t* d, std::size_t n, int enc, std::uint64_t ms, int type) {
        ASSERT_EQ(0, conv.PutFrame(d, static_cast<int>(n), enc, ms, type));
        std::uint32_t total = conv.GetTotalLen();
        std::size_t before = m.out.size();
        // The room for the whole frame is made before any packet is fetched, so the buffer does
        // not move while packets are copied in.
        m.out.resize(before + total);
        std::uint32_t written = 0;
        // The count is read again on each pass and has to stay the same while NextPacket moves on;
        // if it shrank, the loop would end early and the written total would fall short.
        for (int i = 0; i < conv.GetPacketNum(); ++i) {
            std::uint32_t len = conv.GetPacketLen();
            ASSERT_EQ(len, conv.GetPacket(m.out.data() + before + written, total - written));
            written += len;
            conv.NextPacket();
        }
        EXPECT_EQ(total, written);
        // GetTotalLen tells what is still to be fetched, so it must be 0 once the last packet is
        // passed.
        EXPECT_EQ(0u, conv.GetTotalLen());
    };
    for (std::size_t v = 0; v < video.size(); ++v) {
        std::uint64_t vms = v * 40;
        while (a < audio.size() && a * 1024 * 1000 / 44100 <= vms) {
            put(audio[a].data(), audio[a].size(), rtpEncAac, a * 1024 * 1000 / 44100, 'A');
            ++a;
        }
        put(video[v].data.data(), video[v].data.size(), rtpEncH264, vms, video[v].key ? 'I' : 'P');
        m.videoMs.push_back(vms);
        m.videoKey.push_back(video[v].key);
        m.videoSizes.push_back(video[v].data.size());
    }
    // Counts the audio frames really put, not those in the fixture: frames due after the last
    // picture are left out.
    m.audioFrames = a;
    return m;
}

std::string tmpFile(const std::string& name, const Bytes& data)
{
    std::string path = tempPath(name);
    EXPECT_TRUE(writeFile(path, data));
    return path;
}

TEST(InteropTsMux, FfprobeFfmpegAndTsharkAccepted)
{
    CFrame2Ts ts;
    ASSERT_EQ(0, ts.setTsParam(muxKindH264, muxKindAac, 7));
    Muxed m = muxFixtures(ts, true);
    ASSERT_GT(m.audioFrames, 50u);
    std::string path = tmpFile("out.ts", m.out);

    std::vector<std::string> streams =
        lines(runCommand("ffprobe -v error -show_entries stream=codec_name,width,height,sample_rate,channels "
                         "-of csv=p=0 " + path + " | awk '!seen[$0]++'"));  // once, not again under the program
    ASSERT_EQ(2u, streams.size());
    EXPECT_EQ("h264,320,240", streams[0]);
    EXPECT_EQ("aac,44100,2", streams[1]);

    // One packet per frame, pts = ms x 90, key flags as given.
    std::vector<std::string> packets = lines(runCommand(
        "ffprobe -v error -select_streams v -show_entries packet=pts,flags,size -of csv=p=0 " + path));
    ASSERT_EQ(m.videoMs.size(), packets.size());
    for (std::size_t i = 0; i < packets.size(); ++i) {
        // Picture 1, at 40 ms, must show pts 3600. The size is expected to be six bytes above that
        // of the source frame. ffprobe prints fields in its own order, so size comes before flags
        // here despite the order in the command.
        std::string want = std::to_string(m.videoMs[i] * 90) + "," +
                           std::to_string(m.videoSizes[i] + 6) + "," + (m.videoKey[i] ? "K" : "_");
        // Only the start is compared, because further flag characters follow the K or the
        // underscore.
        EXPECT_EQ(want, packets[i].substr(0, want.size())) << i;
    }
    std::vector<std::string> audioPackets =
        lines(runCommand("ffprobe -v error -select_streams a -show_entries packet=pts -of csv=p=0 " + path));
    EXPECT_EQ(m.audioFrames, audioPackets.size());

    // With these options ffmpeg treats decoding errors as fatal, so a damaged stream shows in the
    // exit status.
    EXPECT_EQ(0, commandStatus("ffmpeg -hide_banner -v error -xerror -err_detect explode -i " + path +
                               " -f null - 2>/dev/null"));
    EXPECT_EQ("", runCommand("tshark -r " + path + " -Y mp2t.cc.drop 2>/dev/null"));
    // A PCR in the first packet of every frame, none elsewhere.
    std::string pcrs = runCommand("tshark -r " + path + " -Y 'mp2t.af.pcr_flag == 1' 2>/dev/null | wc -l");
    EXPECT_EQ(m.videoMs.size() + m.audioFrames, static_cast<std::size_t>(std::stoul(pcrs)));
    // The PAT on PID 0 sets the start flag as well; the PID range leaves it out, and what remains
    // must be one start per frame.
    std::string starts = runCommand("tshark -r " + path + " -Y 'mp2t.pusi == 1 && mp2t.pid >= 0x100 && mp2t.pid < 0x1000' "
                                    "2>/dev/null | wc -l");
    EXPECT_EQ(m.videoMs.size() + m.audioFrames, static_cast<std::size_t>(std::stoul(starts)));

    std::vector<std::string> want = lines(readText(fixturePath("tx_h264.md5")));
    EXPECT_EQ(want, decodedMd5("-i " + path + " -map 0:v"));
    if (!::testing::Test::HasFailure()) std::remove(path.c_str());
}

TEST(InteropPsMux, FfprobeFindsBothStreamsAndVideoDecodes)
{
    CFrame2Ps ps;
    ASSERT_EQ(0, ps.setPsParam(muxKindH264, muxKindAac, 8000, 2000000));
    Muxed m = muxFixtures(ps, true);
    std::string path = tmpFile("out.mpg", m.out);
    // The demuxer is named instead of guessed, and the sort makes the check independent of the
    // order in which the streams are found.
    std::vector<std::string> streams = lines(runCommand(
        "ffprobe -v error -f mpeg -show_entries stream=codec_name -of csv=p=0 " + path + " | sort"));
    EXPECT_EQ((std::vector<std::string>{"aac", "h264"}), streams);
    std::vector<std::string> want = lines(readText(fixturePath("tx_h264.md5")));
    EXPECT_EQ(want, decodedMd5("-f mpeg -i " + path + " -map 0:v"));
    if (!::testing::Test::HasFailure()) std::remove(path.c_str());
}

} // namespace

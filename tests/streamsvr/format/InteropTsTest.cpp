// TS demuxed by CTs2Frame against ffprobe's packet list and ffmpeg's
// elementary-stream copy of the same file.
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "support/TsDriver.h"

using namespace Orvane::StreamSvr;
using namespace FormatTest;

namespace {

struct ProbePacket
{
    int stream;
    std::size_t size;
    bool key;
    long long pos;
};

// Reads ffprobe's packet list in the order printed. A position that isn't a number makes
// std::stoll throw, so the fixtures must give one for each packet.
std::vector<ProbePacket> probePackets(const std::string& path)
{
    std::vector<ProbePacket> out;
    std::stringstream in(runCommand("ffprobe -v error -show_entries packet=stream_index,size,flags,pos -of csv=p=0 " +
                                    path));
    std::string line;
    while (std::getline(in, line)) {
        // Skips messages and blank lines, on which std::stoi would throw.
        if (line.empty() || !std::isdigit(static_cast<unsigned char>(line[0])))
            continue;
        // For example, "0,1504,564,K__" becomes stream 0, 1504 bytes, a key packet at file offset
        // 564.
        std::stringstream ls(line);
        std::string f[4];
        for (auto& s : f)
            std::getline(ls, s, ',');
        // csv order follows the entry order of ffprobe: stream_index,size,pos,flags
        ProbePacket p{std::stoi(f[0]), static_cast<std::size_t>(std::stoul(f[1])), f[3].find('K') != std::string::npos,
                      std::stoll(f[2])};
        out.push_back(p);
    }
    return out;
}

// The streams are numbered 0 and 1, so videoStream also settles that the other one is audio.
struct TsCase
{
    const char* file;
    const char* videoFormat;
    int videoStream;
};

class InteropTs : public ::testing::TestWithParam<TsCase>
{
};

// Compares the demuxer's frames in two ways: packet by packet with ffprobe's list for size, type
// and loss, then byte by byte with the video stream that ffmpeg copies out.
TEST_P(InteropTs, FramesMatchFfprobeAndFfmpeg)
{
    const TsCase& c = GetParam();
    std::string path = fixturePath(c.file);
    Bytes file = readFile(path);
    ASSERT_GT(file.size(), 10000u);
    CTs2Frame ts;
    int failures = 0;
    std::vector<TsFrame> frames = demuxTs(ts, file, &failures);
    EXPECT_EQ(0, failures);

    std::vector<ProbePacket> probe = probePackets(path);
    ASSERT_FALSE(probe.empty());
    // Collecting starts at the first video PES, also when the encoder's SEI
    // pushes the first picture's slice out of its first TS packet.
    const TsFrame* firstOurs = nullptr;
    // The pointer stays valid because frames is not changed after this.
    for (const TsFrame& f : frames)
        if (f.stream == c.videoStream) {
            firstOurs = &f;
            break;
        }
    ASSERT_TRUE(firstOurs);
    long long firstVideo = -1;
    int skipped = 0;
    for (const ProbePacket& p : probe) {
        if (p.stream != c.videoStream)
            continue;
        // Our frames hold no file position, so the first video packet of equal size gives it. Both
        // streams are then compared from that offset on.
        if (p.size == firstOurs->data.size()) {
            firstVideo = p.pos;
            break;
        }
        ++skipped;
    }
    ASSERT_GE(firstVideo, 0);
    EXPECT_EQ(0, skipped);

    for (int s = 0; s < 2; ++s) {
        std::vector<const ProbePacket*> want;
        for (const ProbePacket& p : probe)
            if (p.stream == s && p.pos >= firstVideo)
                want.push_back(&p);
        // pop_back() on an empty vector is undefined, so this must stop the test first.
        ASSERT_FALSE(want.empty());
        want.pop_back();  // a stream's last frame is never closed
        std::vector<const TsFrame*> got;
        for (const TsFrame& f : frames)
            if (f.stream == s)
                got.push_back(&f);
        // An audio PES already running when the video started is collected
        // from the middle: one leading partial frame.
        if (s != c.videoStream && got.size() == want.size() + 1)
            got.erase(got.begin());
        ASSERT_EQ(want.size(), got.size()) << "stream " << s;
        for (std::size_t i = 0; i < want.size(); ++i) {
            EXPECT_EQ(want[i]->size, got[i]->data.size()) << "stream " << s << " frame " << i;
            // ffprobe flags audio packets as key packets, so for audio the type 'A' stands for
            // key.
            bool key = s == c.videoStream ? got[i]->type == 'I' : got[i]->type == 'A';
            EXPECT_EQ(want[i]->key, key) << "stream " << s << " frame " << i;
            EXPECT_EQ(0, got[i]->loss);
        }
    }

    Bytes video;
    for (const TsFrame& f : frames)
        if (f.stream == c.videoStream)
            video.insert(video.end(), f.data.begin(), f.data.end());
    std::string ref = tempPath("ref.es");
    // The stream copy doesn't encode again, so its bytes can be compared directly with the demuxed
    // frames.
    runCommand("ffmpeg -hide_banner -v error -y -i " + path + " -map 0:v -c copy -f " + c.videoFormat + " " + ref);
    Bytes want = readFile(ref);
    std::remove(ref.c_str());
    ASSERT_GT(want.size(), video.size());
    std::size_t lead = 0;
    // Bytes of the video packets before the common start, which the reference holds and our frames
    // don't.
    for (const ProbePacket& p : probe)
        if (p.stream == c.videoStream && p.pos < firstVideo)
            lead += p.size;
    // std::equal below takes no end for the reference, so the reference must be long enough
    // beforehand.
    ASSERT_GE(want.size(), lead + video.size());
    EXPECT_TRUE(std::equal(video.begin(), video.end(), want.begin() + static_cast<long>(lead)));
    std::size_t lastSize = 0;
    for (const ProbePacket& p : probe)
        if (p.stream == c.videoStream)
            lastSize = p.size;
    // Everything but the lead and the unclosed last frame must be there: a reference of 5000 bytes
    // with a last packet of 300 and no lead leaves 4700.
    EXPECT_EQ(want.size() - lastSize - lead, video.size());
}

INSTANTIATE_TEST_SUITE_P(Fixtures, InteropTs,
                         ::testing::Values(TsCase{"h264_aac.ts", "h264", 0}, TsCase{"aac_h264.ts", "h264", 1},
                                           TsCase{"mpeg2_aac.ts", "mpeg2video", 0}),
                         [](const ::testing::TestParamInfo<TsCase>& i) {
                             std::string n = i.param.file;
                             // Test names can't hold a dot, so "h264_aac.ts" becomes "h264_aac".
                             return n.substr(0, n.find('.'));
                         });

} // namespace

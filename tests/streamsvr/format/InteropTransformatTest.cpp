// The receive and send roads through the "Local" stream-parse creater,
// judged by ffmpeg, ffprobe and tshark.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "support/ObjDriver.h"
#include "support/TxUtil.h"
#include "component/ComponentHelper.h"
#include "streamsvr/format/StreamDecTs.h"
#include "streamsvr/format/StreamParseCreater.h"

using namespace Orvane;
using namespace Orvane::StreamSvr;
using namespace FormatTest;

namespace {

ITransformat* createLocal(int src, int dst)
{
    // Registration has to come before the lookup by name, which finds just registered components.
    initStreamSvrParseCreaterComponent();
    Component::TComPtr<IStreamParseCreater> creater =
        Component::getComponentInstance<IStreamParseCreater>("IStreamSvrStreamParseCreater", "Local");
    if (!creater)
        return nullptr;
    return creater->createTransformat(src, dst);
}

// Decodes an elementary stream with ffmpeg and gives the checksum lines of its pictures. Comparing
// decoded pictures leaves room for harmless byte differences, such as the length of start codes.
// The caller passes a name of its own for each case, since the temporary file is built from it.
std::vector<std::string> md5s(const Bytes& es, const std::string& format, const std::string& name)
{
    std::string path = tempPath(name);
    writeFile(path, es);
    std::vector<std::string> out =
        md5Lines(runCommand("ffmpeg -hide_banner -v error -f " + format + " -i " + path + " -f framemd5 - 2>&1"));
    std::remove(path.c_str());
    return out;
}

struct ReceiveCase
{
    const char* name;
    int dst;
    bool interleaved;
};

class InteropReceiveRoad : public ::testing::TestWithParam<ReceiveCase>
{
};

// Feeds recorded RTP packets one at a time, joins the frames that come out into one H.264 stream
// and compares its decoded pictures with the stored checksums of the source.
TEST_P(InteropReceiveRoad, FramesDecodeToTheSourcePictures)
{
    const ReceiveCase& c = GetParam();
    std::vector<Bytes> packets = loadHexPackets("e2e_h264.rtp.hex");
    ASSERT_GT(packets.size(), 20u);
    std::string sdp = readText(fixturePath("sdp/e2e_h264.sdp"));
    TransformatHolder h(createLocal(packetRtp, c.dst));
    ASSERT_NE(nullptr, h.p);
    std::uint32_t sumVerify = 0;
    ASSERT_EQ(0, h->setOption("setOptimizingForSumVerify", &sumVerify, 4));
    ASSERT_EQ(0, h->setTrackId(0, 0));
    TransformatParam param = {1, sdp.c_str()};
    ASSERT_EQ(0, h->setParameter(&param));

    Bytes es;
    int frames = 0, keys = 0;
    std::uint32_t lastSeq = 0;
    for (const Bytes& p : packets) {
        Bytes in = p;
        if (c.interleaved) {
            // RTSP interleaved framing: '$', channel 0, then the packet length in 16 bits, high
            // byte first. A packet of 1400 bytes (0x0578) gets the prefix 24 00 05 78.
            Bytes prefixed = {'$', 0, static_cast<std::uint8_t>(p.size() >> 8), static_cast<std::uint8_t>(p.size())};
            prefixed.insert(prefixed.end(), p.begin(), p.end());
            in = prefixed;
        }
        int r = 0;
        // One packet may give no frame or several, so the output is drained after each input. The
        // result of the input lands in r and is checked after the loop.
        for (const CMediaFrame& f : putAndDrain(*h.p, 0, frameOf(in), &r)) {
            Bytes b = bytesOf(f);
            // The first frame sets the base, whatever its number. From then on each frame must
            // count up by one, so a dropped or repeated frame shows here before any decoding.
            if (frames > 0) {
                EXPECT_EQ(lastSeq + 1, f.getSequence());
            }
            lastSeq = f.getSequence();
            keys += f.getType() == 'I';
            // Own frames wrap the picture in a header that ffmpeg can't read, so just the payload
            // is joined. Raw frames go in as they are, after a check that they don't start with
            // the own-frame tag.
            if (c.dst == packetOwnFrames) {
                OwnFrame o = readOwnFrame(b);
                ASSERT_TRUE(o.ok) << o.error << " frame " << frames;
                EXPECT_EQ(f.getSequence(), o.sequence);
                es.insert(es.end(), o.payload.begin(), o.payload.end());
            } else {
                EXPECT_NE(0, std::memcmp(b.data(), "OVAV", 4));
                es.insert(es.end(), b.begin(), b.end());
            }
            ++frames;
        }
        EXPECT_GE(r, 0);
    }
    EXPECT_GE(keys, 1);
    std::vector<std::string> got = md5s(es, "h264", std::string(c.name) + ".h264");
    std::vector<std::string> want = md5Lines(readText(fixturePath("e2e_h264.framemd5")));
    // Without this an empty reference and an empty result would compare as equal.
    ASSERT_GT(want.size(), 10u);
    // The marker of the last packet closes the last frame: every picture comes out.
    ASSERT_EQ(want.size(), got.size());
    for (std::size_t i = 0; i < got.size(); ++i)
        EXPECT_EQ(want[i], got[i]) << i;
}

// The names serve as test names and as temporary file names, so they keep to letters and
// underscores.
INSTANTIATE_TEST_SUITE_P(Roads, InteropReceiveRoad,
                         ::testing::Values(ReceiveCase{"own", packetOwnFrames, false},
                                           ReceiveCase{"raw", packetRawFrames, false},
                                           ReceiveCase{"own_interleaved", packetOwnFrames, true}),
                         [](const ::testing::TestParamInfo<ReceiveCase>& i) { return std::string(i.param.name); });

// Own frames from the TS decoder against ffprobe's packets: per stream, the
// packets from the first video picture the reader collects on (the first
// picture hides behind x264's SEI), less each stream's last frame (never
// closed); an audio PES running when the video starts is read from its
// middle, one leading frame more.
TEST(InteropTsDecoder, OwnFrameCountsMatchFfprobe)
{
    std::string path = fixturePath("h264_aac.ts");
    Bytes ts = readFile(path);
    // The loop below cuts slices of 188 bytes; a remainder would make its last slice run past the
    // end of the buffer.
    ASSERT_EQ(0u, ts.size() % 188);
    struct Packet
    {
        int stream;
        long long pos;
        std::size_t size;
    };
    std::vector<Packet> probe;
    for (const std::string& l : lines(runCommand("ffprobe -v error -show_entries packet=stream_index,pos,size "
                                                  "-of csv=p=0 " + path))) {
        Packet p;
        // ffprobe prints the fields in its own order, stream, size, position, and not in the order
        // asked for. A line that doesn't give all three numbers is left out.
        if (std::sscanf(l.c_str(), "%d,%zu,%lld", &p.stream, &p.size, &p.pos) == 3)
            probe.push_back(p);
    }
    ASSERT_GT(probe.size(), 100u);

    CStreamParser* dec = CStreamParser::Create(streamTs, streamPrivateFrame);
    ASSERT_NE(nullptr, dec);
    std::vector<OwnFrame> video, audio;
    for (std::size_t off = 0; off < ts.size(); off += 188) {
        Bytes p(ts.begin() + static_cast<long>(off), ts.begin() + static_cast<long>(off + 188));
        int r = dec->Input(frameOf(p));
        ASSERT_TRUE(r == 0 || r == 1000) << r;
        // 1000 means a frame is ready to be fetched with Output(); 0 means the decoder took the
        // packet and needs more.
        if (r != 1000)
            continue;
        CMediaFrame f = dec->Output();
        ASSERT_TRUE(f.valid());
        OwnFrame o = readOwnFrame(bytesOf(f));
        ASSERT_TRUE(o.ok) << o.error;
        std::vector<OwnFrame>& list = f.getType() == 'A' ? audio : video;
        // The list's size before the push is the number the new frame must carry: video and audio
        // each count from 0.
        EXPECT_EQ(list.size(), f.getSequence());
        EXPECT_EQ(list.size(), o.sequence);
        list.push_back(o);
    }
    delete dec;
    ASSERT_FALSE(video.empty());
    long long firstVideo = -1;
    int skipped = 0;
    for (const Packet& p : probe) {
        if (p.stream != 0)
            continue;
        // A decoded frame carries no file position, so its place is found by size: the first video
        // packet as long as the first decoded payload marks where counting starts.
        if (p.size == video[0].payload.size()) {
            firstVideo = p.pos;
            break;
        }
        ++skipped;
    }
    ASSERT_GE(firstVideo, 0);
    EXPECT_LE(skipped, 1);
    std::size_t want[2] = {0, 0};
    for (const Packet& p : probe)
        if (p.pos >= firstVideo && p.stream >= 0 && p.stream < 2)
            ++want[p.stream];
    // The last frame stays open in the decoder: with 50 video packets listed from the start
    // position, 49 frames are expected.
    EXPECT_EQ(want[0] - 1, video.size());
    std::size_t gotAudio = audio.size();
    // With 80 audio packets listed, 79 whole frames are expected. A count of 80 means the partial
    // frame at the front was given out too, so it is taken off first.
    if (gotAudio == want[1])
        --gotAudio;  // the leading partial frame
    EXPECT_EQ(want[1] - 1, gotAudio);
}

} // namespace

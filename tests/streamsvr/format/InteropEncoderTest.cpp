// The send road: own frames of the reference streams through the own-frame
// transformat into RTP, TS and TS in RTP, judged by tshark, ffprobe and ffmpeg.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>

#include "support/ObjDriver.h"
#include "support/TxUtil.h"
#include "streamsvr/format/ByteOrder.h"
#include "streamsvr/format/OvFrameHeader.h"
#include "streamsvr/format/SdpParser.h"
#include "streamsvr/format/TransformatOV.h"

using namespace Orvane::StreamSvr;
using namespace FormatTest;

namespace {

// Raw H.264 and, where asked, AAC fixtures are cut into frames, wrapped in the own frame header
// and merged by time, then fed one by one to a transformat whose output is sorted into a list per
// track. A test picks the destination format, checks packet sizes or header fields itself, and
// then writes the result to a temporary file for the outside tools. Where pictures are decoded,
// they must match the MD5 list stored with the H.264 fixture. Video and audio keep tracks 0 and 1,
// except in plain TS, where both share list 0.
struct OwnInput
{
    CMediaFrame frame;
    int track;
};

// computeLength gives the size of the whole frame and, through hl, the offset at which the payload
// starts. The payload is copied there and write then puts the header into the same buffer.
CMediaFrame ownFrameOf(const Bytes& payload, int letter, std::uint8_t encode, std::uint32_t seq, std::uint64_t ms)
{
    OvFrameHeader h;
    h.setFrameType(static_cast<std::uint8_t>(letter));
    h.setEncodeType(encode);
    h.setSequence(seq);
    // The field takes 16 bits, so longer times wrap: 65576 ms is stored as 40. The unwrapped time
    // still reaches the frame through frameOf.
    h.setTimeMs(static_cast<std::uint16_t>(ms));
    // Whole seconds on a fixed base, so runs are repeatable: 1960 ms gives 1700000001.
    h.setDateTime(1700000000 + static_cast<std::int64_t>(ms / 1000));
    if (letter == 'I')
        h.setPictureSize(320, 240);
    if (letter == 'A')
        h.setAudioParams(1, 8);
    std::uint32_t hl = 0;
    std::uint32_t total = h.computeLength(static_cast<std::uint32_t>(payload.size()), &hl);
    Bytes b(total);
    std::memcpy(b.data() + hl, payload.data(), payload.size());
    h.write(b.data(), total);
    return frameOf(b, letter, ms);
}

// Video (track 0) and, when asked, AAC audio (track 1) in time order.
std::vector<OwnInput> referenceFrames(bool withAudio)
{
    std::vector<OwnInput> out;
    std::vector<EsFrame> video = accessUnits(readFile(fixturePath("tx_h264.h264")), false);
    std::vector<Bytes> audio = withAudio ? adtsFrames(readFile(fixturePath("tx_aac.adts"))) : std::vector<Bytes>();
    std::size_t a = 0;
    for (std::size_t v = 0; v < video.size(); ++v) {
        std::uint64_t vms = v * 40;
        // Audio due at or before the picture goes out first. An AAC frame lasts 1024 samples, so
        // frames 1, 2 and 3 fall at 23, 46 and 69 ms: the first precedes the picture at 40 ms, the
        // other two wait for the one at 80 ms. Audio later than the last picture is not sent.
        while (a < audio.size() && a * 1024 * 1000 / 44100 <= vms) {
            std::uint64_t ams = a * 1024 * 1000 / 44100;
            out.push_back({ownFrameOf(audio[a], 'A', 26, static_cast<std::uint32_t>(a), ams), 1});
            ++a;
        }
        out.push_back({ownFrameOf(video[v].data, video[v].key ? 'I' : 'P', 2, static_cast<std::uint32_t>(v), vms), 0});
    }
    return out;
}

std::string sdpText(int videoPort, int audioPort)
{
    std::string s = "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=luma\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
                    "m=video " + std::to_string(videoPort) + " RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\n"
                    "a=fmtp:96 packetization-mode=1\r\na=sendonly\r\n";
    // Port 0 leaves the audio section out, which gives a video-only description.
    if (audioPort)
        s += "m=audio " + std::to_string(audioPort) + " RTP/AVP 97\r\na=rtpmap:97 MPEG4-GENERIC/44100/1\r\n"
             "a=fmtp:97 streamtype=5;mode=AAC-hbr;sizelength=13;indexlength=3;indexdeltalength=3;config=1208\r\n"
             "a=sendonly\r\n";
    return s;
}

// Output of the transformat per track, '$' prefixes cut off and checked.
std::vector<std::vector<Bytes>> convert(int dst, const std::vector<OwnInput>& in, const std::string& sdp)
{
    // Both lists exist from the start, so callers may index either one; list 1 stays empty for
    // plain TS and for video-only input.
    std::vector<std::vector<Bytes>> tracks(2);
    CTransformatOV t(dst);
    // The second argument is the channel number expected after '$': 0 for video and 2 for audio,
    // which is the track * 2 checked below.
    t.setTrackId(0, 0);
    t.setTrackId(1, 2);
    TransformatParam p = {1, sdp.c_str()};
    EXPECT_EQ(0, t.setParameter(&p));
    for (const OwnInput& i : in) {
        int track = dst == packetTs ? 0 : i.track;
        for (const CMediaFrame& f : putAndDrain(t, i.track, i.frame)) {
            Bytes b = bytesOf(f);
            // Plain TS carries no '$' prefix, so the buffer is kept as it is, audio and video in
            // the order they came out.
            if (dst == packetTs) {
                tracks[0].push_back(b);
                continue;
            }
            std::size_t off = 0;
            // One output buffer may hold several packets, each behind '$', a channel byte and a
            // 16-bit big-endian length. A length of 1000 at offset 0 puts the next '$' at 1004.
            while (off + 4 <= b.size()) {
                EXPECT_EQ('$', b[off]);
                EXPECT_EQ(track * 2, b[off + 1]);
                std::size_t len = getBe16(&b[off + 2]);
                EXPECT_LE(off + 4 + len, b.size());
                tracks[static_cast<std::size_t>(track)].emplace_back(b.begin() + static_cast<long>(off + 4),
                                                                     b.begin() + static_cast<long>(off + 4 + len));
                off += 4 + len;
            }
            // Catches a tail of one to three bytes, too short for a prefix, at which the loop
            // stops.
            EXPECT_EQ(off, b.size());
        }
    }
    return tracks;
}

// Ports named in the descriptions and capture files only: no socket binds
// them (the ffmpeg receiver takes a free pair of its own).
int basePort() { return 30000; }

} // namespace

TEST(InteropEncoderRoad, RtpPassesTsharkAndDecodesInFfmpeg)
{
    int port = basePort();
    std::string sdp = sdpText(port, port + 2);
    std::vector<OwnInput> in = referenceFrames(true);
    std::vector<std::vector<Bytes>> tracks = convert(packetRtp, in, sdp);
    // These two must be fatal: the loop below reads packet 0 of both tracks without looking at the
    // size.
    ASSERT_GT(tracks[0].size(), 50u);
    ASSERT_GT(tracks[1].size(), 20u);
    for (int t = 0; t < 2; ++t) {
        // The first number is taken from the stream itself, and only the steps after it are
        // checked. The 16-bit counter wraps from 65535 to 0 just as the RTP field does.
        std::uint16_t seq = getBe16(&tracks[static_cast<std::size_t>(t)][0][2]);
        for (const Bytes& p : tracks[static_cast<std::size_t>(t)]) {
            // The top bit of this byte is the marker, so it is masked off before the payload type
            // is compared.
            EXPECT_EQ(t == 0 ? 96 : 97, p[1] & 0x7F);
            EXPECT_EQ(seq++, getBe16(&p[2]));
        }
    }

    std::string pcap = tempPath("enc_rtp.pcap");
    writePcap(pcap, tracks, port);
    // Nothing in a capture says that a UDP port carries RTP, so tshark is told for both ports.
    std::string decode = " -d udp.port==" + std::to_string(port) + ",rtp -d udp.port==" + std::to_string(port + 2) +
                         ",rtp ";
    std::string fields = runCommand("tshark -r " + pcap + decode + "-Y rtp -T fields -e rtp.p_type 2>/dev/null");
    std::vector<std::string> pts = lines(fields);
    EXPECT_EQ(tracks[0].size() + tracks[1].size(), pts.size());
    std::string errors = runCommand("tshark -r " + pcap + decode + "-q -z expert,error 2>&1");
    EXPECT_EQ(std::string::npos, errors.find("Malformed")) << errors;
    // The marker closes an access unit, so there must be as many markers on the video track as
    // pictures in the MD5 list.
    std::string markers = runCommand("tshark -r " + pcap + decode + "-Y 'rtp.p_type == 96 && rtp.marker == 1' 2>/dev/null "
                                     "| wc -l");
    std::vector<std::string> want = lines(readText(fixturePath("tx_h264.md5")));
    EXPECT_EQ(want.size(), static_cast<std::size_t>(std::stoi(markers)));
    // The capture is kept after a failure so that it can be opened by hand.
    if (!HasFailure())
        std::remove(pcap.c_str());

    // ffmpeg receives the video track as described by our own writer.
    auto sdpFor = [](int rtpPort) {
        // The text goes through the parser and comes back from getSdp, so ffmpeg reads the
        // description as our code writes it, not the literal above.
        CSdpParser parser;
        EXPECT_EQ(0, parser.parse(sdpText(rtpPort, 0).c_str()));
        return std::string(parser.getSdp());
    };
    std::string sdpPath = tempPath("enc_rtp.sdp");
    std::string out = tempPath("enc_rtp.h264");
    // A fatal failure inside the helper only returns from the helper; the wrapper ends this test
    // too, before a missing output file is decoded.
    ASSERT_NO_FATAL_FAILURE(ffmpegReceiveRtp(sdpFor, sdpPath, "h264", out, tracks[0]));
    EXPECT_EQ(want, decodedMd5("-f h264 -i " + out));
    std::remove(sdpPath.c_str());
    std::remove(out.c_str());
}

TEST(InteropEncoderRoad, TsIsReadByFfprobeAndDecodesInFfmpeg)
{
    std::vector<OwnInput> in = referenceFrames(true);
    std::vector<std::vector<Bytes>> out = convert(packetTs, in, sdpText(5000, 5002));
    Bytes ts;
    for (const Bytes& b : out[0]) {
        // Buffers must hold whole 188-byte TS packets, since they are simply joined into one file.
        EXPECT_EQ(0u, b.size() % 188);
        ts.insert(ts.end(), b.begin(), b.end());
    }
    ASSERT_GT(ts.size(), 188u * 100);
    std::string path = tempPath("enc.ts");
    writeFile(path, ts);
    std::string probe = runCommand("ffprobe -v error -show_entries stream=codec_name,width,height -of csv=p=0 " + path);
    EXPECT_NE(std::string::npos, probe.find("h264,320,240")) << probe;
    EXPECT_NE(std::string::npos, probe.find("aac")) << probe;
    EXPECT_EQ("", runCommand("tshark -r " + path + " -Y mp2t.cc.drop 2>/dev/null"));
    std::vector<std::string> want = lines(readText(fixturePath("tx_h264.md5")));
    // The file also has an audio stream, so the video is mapped by name to keep the MD5 list to
    // pictures.
    EXPECT_EQ(want, decodedMd5("-i " + path + " -map 0:v"));
    std::remove(path.c_str());
}

TEST(InteropEncoderRoad, TsInRtpIsDissectedWithoutContinuityErrors)
{
    int port = basePort() + 4;
    std::vector<OwnInput> in = referenceFrames(false);
    std::vector<std::vector<Bytes>> tracks = convert(packetTsOverRtp, in, sdpText(port, 0));
    ASSERT_GT(tracks[0].size(), 20u);
    for (const Bytes& p : tracks[0]) {
        // 33 is the static RTP payload type for MPEG-2 TS; it is expected although the description
        // passed in names 96.
        EXPECT_EQ(33, p[1] & 0x7F);
        // Behind the 12-byte RTP header only whole TS packets may follow: 1328 bytes, for example,
        // leave 1316, which is 7 x 188.
        EXPECT_EQ(0u, (p.size() - 12) % 188);
    }
    std::string pcap = tempPath("enc_tsrtp.pcap");
    writePcap(pcap, tracks, port);
    std::string decode = " -d udp.port==" + std::to_string(port) + ",rtp ";
    int ts = std::stoi(runCommand("tshark -r " + pcap + decode + "-Y mp2t 2>/dev/null | wc -l"));
    // tshark prints a line per captured packet, so equal counts mean that TS was found in every
    // RTP packet.
    EXPECT_EQ(static_cast<int>(tracks[0].size()), ts);
    EXPECT_EQ("", runCommand("tshark -r " + pcap + decode + "-Y mp2t.cc.drop 2>/dev/null"));
    std::remove(pcap.c_str());
}

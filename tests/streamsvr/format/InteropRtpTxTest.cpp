// Our RTP packets judged by tshark (from a pcap) and by ffmpeg's RTP
// receiver over loopback UDP.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "support/TxUtil.h"
#include "streamsvr/format/Frame2Rtp.h"
#include "streamsvr/format/Rtp2Frame.h"

using namespace Orvane::StreamSvr;
using namespace FormatTest;

namespace {

// Turns each fixture into timed source frames, packetises them with one sender, and judges the
// packets in two ways for every codec in the table at the end. The first test reads header fields
// back through tshark and compares them with the frame each packet came from. The second sends the
// packets to an ffmpeg receiver and compares what it writes with a reference. Both build their
// packets afresh from the same case, so they do not depend on each other.
struct SourceFrame
{
    Bytes data;
    int type;
    std::uint64_t ms;
};

// One row per codec. Exactly one of the two references is set in each row, and the ffmpeg test
// picks its comparison by whether md5Reference is null.
struct TxCase
{
    const char* name;
    int encType;
    int pt;
    std::uint32_t clock;
    const char* tsharkOptions;
    const char* rtpmap;  // SDP lines after m=
    const char* outFormat;
    const char* md5Reference;  // decoded pictures, or null
    const char* byteReference; // output bytes, or null
    int port;  // in the pcap files
};

std::vector<SourceFrame> sourceFrames(const TxCase& c)
{
    std::vector<SourceFrame> out;
    switch (c.encType) {
    case rtpEncH264:
    case rtpEncH265: {
        bool hevc = c.encType == rtpEncH265;
        std::vector<EsFrame> f = accessUnits(readFile(fixturePath(hevc ? "tx_h265.hevc" : "tx_h264.h264")), hevc);
        for (std::size_t i = 0; i < f.size(); ++i)
            out.push_back(SourceFrame{f[i].data, f[i].key ? 'I' : 'P', i * 40});
        break;
    }
    case rtpEncJpeg: {
        std::vector<Bytes> f = jpegImages(readFile(fixturePath(std::string("tx_") + c.name + ".mjpeg")));
        for (std::size_t i = 0; i < f.size(); ++i)
            out.push_back(SourceFrame{f[i], 'I', i * 40});
        break;
    }
    case rtpEncAac: {
        std::vector<Bytes> f = adtsFrames(readFile(fixturePath("tx_aac.adts")));
        // The time is computed from the frame index and not by adding up a rounded duration, so
        // the rounding error stays below 1 ms however long the stream is.
        for (std::size_t i = 0; i < f.size(); ++i)
            out.push_back(SourceFrame{f[i], 'A', i * 1024 * 1000 / 44100});
        break;
    }
    default: {
        Bytes pcm = readFile(fixturePath("rx_pcmu.ul"));
        // 160 bytes are 20 ms at 8000 samples a second with one byte each. The last frame may be
        // shorter, hence the min.
        for (std::size_t off = 0, i = 0; off < pcm.size(); off += 160, ++i)
            out.push_back(SourceFrame{Bytes(pcm.begin() + static_cast<long>(off),
                                            pcm.begin() + static_cast<long>(std::min(pcm.size(), off + 160))),
                                      'A', i * 20});
        break;
    }
    }
    return out;
}

// The two lists run in parallel: frameOf[i] belongs to packets[i], and a change of value marks a
// frame boundary.
struct Sent
{
    std::vector<Bytes> packets;
    std::vector<std::size_t> frameOf;  // frame index of each packet
};

Sent packetise(const TxCase& c, std::vector<SourceFrame>& frames)
{
    Sent s;
    CFrame2Rtp tx;
    // The sequence starts at 65500 so that a run of more than 36 packets passes through the wrap
    // to 0.
    tx.setRtpParam(0x5EED0001, static_cast<std::uint8_t>(c.pt), 65500, 123456, c.clock);
    for (std::size_t i = 0; i < frames.size(); ++i) {
        SourceFrame& f = frames[i];
        EXPECT_EQ(0, tx.PutFrame(f.data.data(), static_cast<int>(f.data.size()), c.encType, f.ms, f.type));
        // Drained after every frame, as this is the only moment when packets can be tied to their
        // frame index.
        for (Bytes& p : drainPackets(tx)) {
            s.packets.push_back(p);
            s.frameOf.push_back(i);
        }
    }
    return s;
}

std::vector<std::vector<std::string>> tsharkFields(const std::string& pcap, const TxCase& c,
                                                   const std::string& fields)
{
    // Cells are split by tabs, and a field that occurs more than once in a packet is joined with
    // commas inside its cell, so columns keep their places.
    std::string cmd = "tshark -r " + pcap + " -d udp.port==" + std::to_string(c.port) + ",rtp " + c.tsharkOptions +
                      " -T fields -E separator=/t -E occurrence=a -E aggregator=, " + fields + " 2>/dev/null";
    std::vector<std::vector<std::string>> rows;
    for (const std::string& line : lines(runCommand(cmd))) {
        std::vector<std::string> cols;
        std::stringstream in(line);
        std::string col;
        // getline yields no empty cell after a final tab, so a row may have fewer columns than
        // fields were asked for. Callers must check the size before indexing.
        while (std::getline(in, col, '\t'))
            cols.push_back(col);
        rows.push_back(cols);
    }
    return rows;
}

class InteropRtpTx : public ::testing::TestWithParam<TxCase>
{
};

TEST_P(InteropRtpTx, TsharkDissectsCleanly)
{
    const TxCase& c = GetParam();
    std::vector<SourceFrame> frames = sourceFrames(c);
    ASSERT_FALSE(frames.empty());
    Sent s = packetise(c, frames);
    std::string pcap = tempPath(std::string(c.name) + ".pcap");
    writePcap(pcap, {s.packets}, c.port);

    std::vector<std::vector<std::string>> rows = tsharkFields(pcap, c, "-e rtp.seq -e rtp.timestamp -e rtp.marker");
    // Must be fatal, since rows[i] is matched with frameOf[i] from here on.
    ASSERT_EQ(s.packets.size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        ASSERT_EQ(3u, rows[i].size()) << i;
        // Packet 35 carries 65535 and packet 36 carries 0.
        EXPECT_EQ((65500 + i) % 65536, std::stoul(rows[i][0])) << i;
        if (i > 0 && s.frameOf[i] == s.frameOf[i - 1]) {
            EXPECT_EQ(rows[i - 1][1], rows[i][1]) << i;
        }
        // The marker belongs on the last packet of a frame and on no other. The first condition
        // also keeps i + 1 inside frameOf.
        bool last = i + 1 == rows.size() || s.frameOf[i + 1] != s.frameOf[i];
        EXPECT_EQ(last ? "1" : "0", rows[i][2]) << i;
    }
    std::string expert = runCommand("tshark -r " + pcap + " -d udp.port==" + std::to_string(c.port) + ",rtp " +
                                    c.tsharkOptions + " -q -z expert,error 2>&1");
    EXPECT_EQ(std::string::npos, expert.find("Errors (")) << expert;
    EXPECT_EQ(std::string::npos, expert.find("Malformed")) << expert;

    if (c.encType == rtpEncH264 || c.encType == rtpEncH265) {
        const char* p = c.encType == rtpEncH264 ? "h264" : "h265";
        // Packets that are not fragments give empty cells here and count as neither start nor end.
        std::vector<std::vector<std::string>> fu =
            tsharkFields(pcap, c, std::string("-e ") + p + ".start.bit -e " + p + ".end.bit");
        int starts = 0, ends = 0, open = 0;
        for (const auto& r : fu) {
            bool st = r.size() > 0 && r[0] == "1", en = r.size() > 1 && r[1] == "1";
            starts += st;
            ends += en;
            // Start is handled before end, and open may only go 0, 1, 0: a second start inside a
            // fragmented unit or an end without a start fails.
            if (st) {
                EXPECT_EQ(0, open);
                open = 1;
            }
            if (en) {
                EXPECT_EQ(1, open);
                open = 0;
            }
        }
        // Makes sure that the fixture has frames large enough to be fragmented; otherwise the
        // checks above would pass without testing anything.
        EXPECT_GT(starts, 0);
        EXPECT_EQ(starts, ends);
    }
    if (c.encType == rtpEncJpeg) {
        std::vector<std::vector<std::string>> off = tsharkFields(pcap, c, "-e jpeg.main_hdr.offset");
        ASSERT_EQ(s.packets.size(), off.size());
        // Holds the offset that the next packet of the image should carry, which is the number of
        // scan bytes sent so far.
        std::size_t expect = 0;
        for (std::size_t i = 0; i < off.size(); ++i) {
            if (i == 0 || s.frameOf[i] != s.frameOf[i - 1])
                expect = 0;
            EXPECT_EQ(expect, std::stoul(off[i][0])) << i;
            const Bytes& pk = s.packets[i];
            // Only the packet at offset 0 carries quantisation tables. Their 4-byte header follows
            // 12 bytes of RTP and 8 of JPEG header, so its length field lies at bytes 22 and 23.
            // With a length of 128, a 1400-byte packet holds 1400 - 12 - 8 - 132 = 1248 scan
            // bytes, and the next offset must be 1248.
            std::size_t qtables = expect == 0 ? 4 + static_cast<std::size_t>((pk[22] << 8) | pk[23]) : 0;
            std::size_t scan = pk.size() - 12 - 8 - qtables;
            expect += scan;
        }
    }
    std::remove(pcap.c_str());
}

TEST_P(InteropRtpTx, FfmpegRebuildsTheSource)
{
    const TxCase& c = GetParam();
    std::vector<SourceFrame> frames = sourceFrames(c);
    Sent s = packetise(c, frames);

    std::string sdp = tempPath(std::string(c.name) + ".sdp");
    std::string out = tempPath(std::string(c.name) + ".out");
    // The port is an argument because the receiver chooses it; the one in the case serves only the
    // captures. Encode types above 10 are announced as audio.
    auto sdpFor = [&c](int port) {
        return std::string("v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=luma\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n") + "m=" +
               (c.encType > 10 ? "audio " : "video ") + std::to_string(port) + " RTP/AVP " + std::to_string(c.pt) +
               "\r\n" + c.rtpmap;
    };
    ASSERT_NO_FATAL_FAILURE(ffmpegReceiveRtp(sdpFor, sdp, c.outFormat, out, s.packets));
    // Video is compared as decoded pictures, since the rebuilt file need not match the source byte
    // for byte. AAC and G.711 must come back as exactly the bytes of the fixture.
    if (c.md5Reference) {
        std::vector<std::string> want = lines(readText(fixturePath(c.md5Reference)));
        EXPECT_EQ(want, decodedMd5(std::string("-f ") + c.outFormat + " -i " + out));
    } else {
        // Comparing inside EXPECT_TRUE keeps a failure from printing both files.
        EXPECT_TRUE(readFile(fixturePath(c.byteReference)) == readFile(out));
    }
    std::remove(sdp.c_str());
    std::remove(out.c_str());
}

// The payload type and clock rate here must agree with those in the aac row. Size and index
// together make the 16-bit header in front of each AAC frame.
const char* g_aacSdp = "a=rtpmap:96 MPEG4-GENERIC/44100/2\r\n"
                       "a=fmtp:96 profile-level-id=1;mode=AAC-hbr;sizelength=13;indexlength=3;"
                       "indexdeltalength=3;config=1210\r\n";

// In a row, the payload type has to match the one in the tshark options and in the rtpmap line.
// Types 26 and 0 are static, so JPEG and PCMU need no rtpmap. The name also forms the test name
// and the temporary file names, and for JPEG the fixture name.
INSTANTIATE_TEST_SUITE_P(
    Codecs, InteropRtpTx,
    ::testing::Values(
        TxCase{"h264", rtpEncH264, 96, 90000, "-d rtp.pt==96,h264", "a=rtpmap:96 H264/90000\r\n",
               "h264", "tx_h264.md5", nullptr, 5220},
        TxCase{"h265", rtpEncH265, 97, 90000, "-d rtp.pt==97,h265", "a=rtpmap:97 H265/90000\r\n",
               "hevc", "tx_h265.md5", nullptr, 5222},
        TxCase{"jpeg420", rtpEncJpeg, 26, 90000, "", "", "mjpeg", "tx_jpeg420.md5", nullptr, 5224},
        TxCase{"jpeg422", rtpEncJpeg, 26, 90000, "", "", "mjpeg", "tx_jpeg422.md5", nullptr, 5226},
        TxCase{"aac", rtpEncAac, 96, 44100, "", g_aacSdp, "adts", nullptr, "tx_aac.adts", 5228},
        TxCase{"pcmu", rtpEncG711, 0, 8000, "", "", "mulaw", nullptr, "rx_pcmu.ul", 5230}),
    [](const ::testing::TestParamInfo<TxCase>& i) { return std::string(i.param.name); });

} // namespace

// Picture sizes and frame rates read by the header parsers against ffprobe
// on the same elementary streams.
#include <gtest/gtest.h>

#include <sstream>

#include "support/FixtureUtil.h"
#include "streamsvr/format/stmp/EsParsers.h"

using namespace Orvane::StreamSvr;
using namespace FormatTest;

namespace {

// Runs ffprobe on a fixture, gathers the values it prints, and compares them with what the header
// parsers read from the bytes of the same file. H.264, MPEG-4 and MPEG-2 parsers get the whole
// stream, while the H.265 one gets an SPS that has been located and stripped first. Numbers stay 0
// and the rate stays empty when ffprobe prints nothing, which several tests rule out before
// comparing.
struct Probe
{
    int width = 0, height = 0, codedWidth = 0, codedHeight = 0;
    std::string rate;
};

// The chosen output format prints one key=value pair per line without section wrappers, so a split
// at the first '=' is enough. Should a key come twice, the last value wins.
Probe ffprobe(const std::string& path)
{
    std::string out = runCommand("ffprobe -v quiet -show_entries stream=width,height,coded_width,coded_height,"
                                 "r_frame_rate -of default=nw=1 " + path);
    Probe p;
    std::stringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        std::size_t eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        std::string k = line.substr(0, eq), v = line.substr(eq + 1);
        if (k == "width")
            p.width = std::stoi(v);
        else if (k == "height")
            p.height = std::stoi(v);
        else if (k == "coded_width")
            p.codedWidth = std::stoi(v);
        else if (k == "coded_height")
            p.codedHeight = std::stoi(v);
        else if (k == "r_frame_rate")
            p.rate = v;
    }
    return p;
}

// The first H.265 SPS of an Annex-B stream, emulation prevention removed.
Bytes h265Sps(const Bytes& es)
{
    // The NAL type is the six bits below the top bit of the first header byte: 0x42 shifted right
    // by one gives 33, the SPS. Stopping five bytes early keeps the reads at i + 3 inside the
    // buffer.
    for (std::size_t i = 0; i + 5 < es.size(); ++i)
        if (es[i] == 0 && es[i + 1] == 0 && es[i + 2] == 1 && ((es[i + 3] >> 1) & 0x3F) == 33) {
            Bytes out(es.size());
            // The input starts at the NAL header, past the start code, and runs to the end of the
            // stream. Stripping only takes bytes away, so a buffer as large as the stream is
            // enough, and it is cut to the returned length.
            std::size_t n = orvane_stmp_StripEmulation(es.data() + i + 3, es.size() - i - 3, out.data(), out.size());
            out.resize(n);
            return out;
        }
    // An empty result means that no SPS was found; the caller has to check for it.
    return Bytes();
}

} // namespace

TEST(InteropEsParsers, H264SizesMatchFfprobe)
{
    for (const char* name : {"h264_1080p.h264", "h264_1080i.h264"}) {
        Probe p = ffprobe(fixturePath(name));
        // Stops here if ffprobe gave no size, so that a missing tool or file is not reported as a
        // parser error.
        ASSERT_GT(p.width, 0) << name;
        Bytes es = readFile(fixturePath(name));
        int w = 0, h = 0, m = 0;
        ASSERT_GE(orvane_stmp_H264ProbeSize(es.data(), static_cast<int>(es.size()), &w, &h, &m), 4) << name;
        // This is compared with the cropped picture size, unlike the H.265 test below, which uses
        // the coded one.
        EXPECT_EQ(p.width, w) << name;
        EXPECT_EQ(p.height, h) << name;
    }
}

TEST(InteropEsParsers, H265CodedSizesMatchFfprobe)
{
    // The conformance window is not applied: the coded size is reported
    // (1088 for the 16-pixel minimum coding block variant).
    for (const char* name : {"h265_1080p.hevc", "h265_1080p_cu16.hevc"}) {
        Probe p = ffprobe(fixturePath(name));
        ASSERT_GT(p.codedHeight, 0) << name;
        Bytes sps = h265Sps(readFile(fixturePath(name)));
        ASSERT_FALSE(sps.empty()) << name;
        int w = 0, h = 0;
        ASSERT_EQ(0, orvane_stmp_H265SpsSize(sps.data(), static_cast<int>(sps.size()), &w, &h)) << name;
        EXPECT_EQ(p.codedWidth, w) << name;
        EXPECT_EQ(p.codedHeight, h) << name;
    }
}

TEST(InteropEsParsers, Mpeg4SizeMatchesFfprobe)
{
    Probe p = ffprobe(fixturePath("mpeg4_352x288.m4v"));
    Bytes es = readFile(fixturePath("mpeg4_352x288.m4v"));
    int w = 0, h = 0;
    ASSERT_EQ(0, orvane_stmp_Mpeg4ProbeSize(es.data(), static_cast<int>(es.size()), &w, &h));
    EXPECT_EQ(p.width, w);
    EXPECT_EQ(p.height, h);
}

TEST(InteropEsParsers, Mpeg2SizeAndRateMatchFfprobe)
{
    struct Case
    {
        const char* name;
        int rate;  // the parser's whole-number rate for ffprobe's rational
    } cases[] = {{"mpeg2_25.m2v", 25}, {"mpeg2_30000_1001.m2v", 30}, {"mpeg2_60.m2v", 60}};
    for (const Case& c : cases) {
        Probe p = ffprobe(fixturePath(c.name));
        Bytes es = readFile(fixturePath(c.name));
        int w = 0, h = 0, r = 0, t = 0;
        ASSERT_EQ(0, orvane_stmp_Mpeg2ProbeHeader(es.data(), static_cast<int>(es.size()), &w, &h, &r, &t));
        EXPECT_EQ(p.width, w) << c.name;
        EXPECT_EQ(p.height, h) << c.name;
        std::size_t slash = p.rate.find('/');
        // The rate is split at the slash below, so a value without one must end the test here.
        ASSERT_NE(std::string::npos, slash);
        // ffprobe gives a fraction, which is rounded to the nearest whole number: 30000/1001 is
        // 29.97, and adding 0.5 before the cut gives 30.
        double fr = std::stod(p.rate.substr(0, slash)) / std::stod(p.rate.substr(slash + 1));
        // Checks the table against ffprobe first, so a wrong fixture shows up apart from a wrong
        // parser result on the next line.
        EXPECT_EQ(c.rate, static_cast<int>(fr + 0.5)) << c.name;
        EXPECT_EQ(c.rate, r) << c.name;
        EXPECT_EQ('I', t) << c.name;
    }
}

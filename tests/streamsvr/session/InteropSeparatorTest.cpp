// A real server-to-client RTSP/TCP byte stream (GStreamer's RTSP server
// playing to ffmpeg, fixtures/gst_rtsp_tcp.pcap): tshark's RTSP dissector
// and our separator must cut it into the same answers and '$' packets.
#include <gtest/gtest.h>

#include <sstream>
#include <unistd.h>
#include <utility>

#include "support/SeparatorDriver.h"
#include "streamsvr/session/RtspSeparator.h"
#include "support/CommonTestSupport.h"

using namespace Orvane::StreamSvr;
using namespace SessionTest;

namespace {

const char* const capture = "gst_rtsp_tcp.pcap";
const int serverPort = 18554;

// Tests for execute permission on the one fixed path, while the commands below call plain tshark
// and so find it through PATH.
bool haveTshark()
{
    return ::access("/usr/bin/tshark", X_OK) == 0;
}

// The server's side of the connection, reassembled by tshark.
Bytes serverBytes()
{
    // Raw follow mode prints bytes as hex text, with the second peer's lines indented by a tab.
    // Keeping the tab lines drops both the client's bytes and the headings; "\t5254" adds "5254"
    // to the hex string.
    std::string out = FormatTest::runCommand("tshark -r " + sessionFixture(capture) +
                                             " -q -z follow,tcp,raw,0 2>/dev/null");
    std::stringstream in(out);
    std::string line, hex;
    while (std::getline(in, line))
        if (!line.empty() && line[0] == '\t')
            hex += line.substr(1);
    return FormatTest::fromHex(hex);
}

// What both cutters are reduced to, so that their results compare with ==. Answers and packets sit
// in separate lists, so order is checked within a list but not between the two.
struct Cut
{
    std::vector<std::string> answers;             // status lines
    std::vector<std::pair<int, int>> packets;     // channel, payload length
};

// One captured frame can hold several RTSP messages, and tshark then joins their values with
// commas. Empty items are dropped, so an empty column gives an empty list.
std::vector<std::string> split(const std::string& s)
{
    std::vector<std::string> out;
    std::stringstream in(s);
    std::string item;
    while (std::getline(in, item, ','))
        if (!item.empty())
            out.push_back(item);
    return out;
}

Cut tsharkCut()
{
    Cut c;
    std::string out = FormatTest::runCommand(
        "tshark -r " + sessionFixture(capture) + " -d tcp.port==" + std::to_string(serverPort) +
        ",rtsp -Y tcp.srcport==" + std::to_string(serverPort) +
        " -T fields -E separator=/t -e rtsp.response -e rtsp.channel -e rtsp.length 2>/dev/null");
    std::stringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> cols;
        std::stringstream l(line);
        std::string col;
        while (std::getline(l, col, '\t'))
            cols.push_back(col);
        // getline yields no last item for an empty final column: "a\t\t" gives two columns, an
        // empty line none. Padding to three keeps cols[1] and cols[2] in range.
        cols.resize(3);
        for (std::string& a : split(cols[0])) {
            // tshark prints the line end as the four visible characters \r\n, hence the doubled
            // backslashes. Without a match, find gives npos and substr keeps the whole text.
            std::size_t cr = a.find("\\r\\n");
            c.answers.push_back(a.substr(0, cr));
        }
        // Channel and length pair up by position within the frame. Channels are read in base 16,
        // which accepts a 0x prefix; lengths are decimal.
        std::vector<std::string> ch = split(cols[1]), len = split(cols[2]);
        for (std::size_t i = 0; i < ch.size() && i < len.size(); ++i)
            c.packets.emplace_back(std::stoi(ch[i], nullptr, 16), std::stoi(len[i]));
    }
    return c;
}

// Builds a fresh separator for the run, so no state carries over between combinations.
Cut ourCut(const Bytes& stream, bool copySaving, std::size_t chunks)
{
    CRtspSeparator sep;
    sep.setCopyOptimizing(copySaving);
    CFeeder f(sep);
    EXPECT_TRUE(f.feed(stream, chunks)) << f.failure;
    f.drain();
    Cut c;
    for (const Element& e : f.elements) {
        // Channel -1 marks an RTSP message; other values are the channel of a '$' packet.
        if (e.channel == -1) {
            std::string s(e.bytes.begin(), e.bytes.end());
            c.answers.push_back(s.substr(0, s.find("\r\n")));
        } else {
            // The element's length includes the four-byte '$' header, tshark's does not: 1404 here
            // becomes 1400.
            c.packets.emplace_back(e.channel, e.length - 4);
        }
    }
    return c;
}

} // namespace

TEST(InteropSeparator, CutsTheServersBytesLikeTshark)
{
    if (!haveTshark())
        LUMA_PEER_MISSING("tshark is not installed (scripts/test.sh installs it)");
    Bytes stream = serverBytes();
    // tshark's error output is discarded, so a failed run looks like empty output. These minimums
    // stop the test from passing by comparing nothing with nothing.
    ASSERT_GT(stream.size(), 50000u);
    Cut want = tsharkCut();
    ASSERT_GE(want.answers.size(), 5u);   // OPTIONS, DESCRIBE, 2 SETUP, PLAY
    ASSERT_GT(want.packets.size(), 200u);
    for (bool copySaving : {false, true}) {
        for (std::size_t chunks : {std::size_t(0), std::size_t(1460), std::size_t(32768)}) {
            Cut got = ourCut(stream, copySaving, chunks);
            EXPECT_EQ(want.answers, got.answers) << "copy " << copySaving << " chunks " << chunks;
            // Counts are compared apart because the next check, a plain bool, would not show how
            // far the lists differ.
            EXPECT_EQ(want.packets.size(), got.packets.size()) << "copy " << copySaving << " chunks " << chunks;
            EXPECT_TRUE(want.packets == got.packets) << "copy " << copySaving << " chunks " << chunks;
        }
    }
}

/*
 * Feeds COVSeparator byte streams that mix length-prefixed binary packets with RTSP text answers,
 * and compares the elements cut from them with what went in. CFeeder passes the bytes on and
 * collects the elements and the failure code, while the separator's status record shows how many
 * bytes still wait. That same record carries unread bytes from one separator to another when the
 * framing changes in mid-stream, so it has to be handed over before the feeder switches.
 */
#include <gtest/gtest.h>

#include "support/ObjDriver.h"
#include "support/SeparatorDriver.h"
#include "streamsvr/session/OVSeparator.h"
#include "streamsvr/session/RtspSeparator.h"

using namespace Orvane::StreamSvr;
using namespace SessionTest;

namespace {

// Opens the status record to the tests, which check the byte count and the partial frame inside
// it.
class CTestOV : public COVSeparator
{
public:
    SeparatorStatus& status() { return *m_status; }
};

// A packet takes 6 + n bytes: '$', the channel, then n as a big-endian 32-bit length that does not
// count the header. For n = 200000 the length bytes are 00 03 0D 40.
Bytes ovPacket(int channel, std::uint32_t n, std::uint8_t fill = 0x33)
{
    Bytes b = {'$', static_cast<std::uint8_t>(channel), static_cast<std::uint8_t>(n >> 24),
               static_cast<std::uint8_t>(n >> 16), static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)};
    b.resize(6 + n, fill);
    return b;
}

} // namespace

TEST(OVSeparator, LargePacketIsReceivedIntoItsOwnFrame)
{
    CTestOV sep;
    CFeeder f(sep);
    Bytes head = ovPacket(2, 200000, 0x44);
    // 106 bytes are the header and 100 of payload, so GetBuffer has to offer room for the other
    // 199900 right behind those 100.
    ASSERT_TRUE(f.receive(head.data(), 106));
    EXPECT_TRUE(f.elements.empty());
    int len = 0;
    std::uint8_t* at = sep.GetBuffer(&len);
    EXPECT_EQ(199900, len);
    EXPECT_EQ(sep.status().m_partial.frame.getBuffer() + 100, at);
    ASSERT_TRUE(f.receive(head.data() + 106, head.size() - 106));
    ASSERT_EQ(1u, f.elements.size());
    EXPECT_EQ(200000, f.elements[0].length);
    EXPECT_EQ(2, f.elements[0].channel);
    EXPECT_EQ(Bytes(head.begin() + 6, head.end()), f.elements[0].bytes);
}

TEST(OVSeparator, EdgeTable)
{
    // The bad binary headers are padded to 20 bytes, since 12 or fewer would merely wait and
    // report nothing. 4294967300 is 2^32 + 4: cut to 32 bits it would read as 4 and match the body
    // "abcd", so the value has to be checked before it is narrowed.
    struct Case
    {
        const char* name;
        Bytes stream;
        int failure;
        // Channels in the order of arrival; -1 marks a text answer.
        std::vector<int> channels;
        // Text that must occur in stderr; null leaves the log unchecked.
        const char* log;
    } cases[] = {
        {"twelve bytes wait", Bytes(ovPacket(1, 6)), 0, {}, nullptr},
        {"answer between packets",
         [] { Bytes b = ovPacket(0, 20); append(b, text("RTSP/1.0 200 OK\r\nCSeq: 2\r\n\r\n")); append(b, ovPacket(2, 20)); return b; }(),
         0, {0, -1, 2}, nullptr},
        {"length 0", [] { Bytes b = ovPacket(0, 0); b.resize(20, 0); return b; }(), -1, {}, nullptr},
        {"negative length", [] { Bytes b = {'$', 0, 0x80, 0, 0, 1}; b.resize(20, 0); return b; }(), -1, {}, nullptr},
        {"stray byte", text("GET / HTTP/1.1\r\n\r\n"), -1, {}, "stream error, buf:GET / HTTP/1.1\\x0d\\x0a"},
        {"above 16 MiB", [] { Bytes b = {'$', 0, 0x01, 0x00, 0x00, 0x01}; b.resize(20, 0); return b; }(), -1, {},
         "get packet failed, size:16777217"},
        {"Content-Length beyond 32 bits", text("RTSP/1.0 200 OK\r\nContent-Length: 4294967300\r\n\r\nabcd"), -1, {},
         nullptr},
        {"negative Content-Length", text("RTSP/1.0 200 OK\r\nContent-Length: -4\r\n\r\nabcd"), -1, {}, nullptr},
    };
    for (Case& c : cases) {
        CTestOV sep;
        CFeeder f(sep);
        std::string log = LumaTest::captureStderr([&] { f.feed(c.stream, 0); });
        EXPECT_EQ(c.failure, f.failure) << c.name;
        std::vector<int> channels;
        for (const Element& e : f.elements)
            channels.push_back(e.channel);
        EXPECT_EQ(c.channels, channels) << c.name;
        if (c.log) {
            EXPECT_NE(std::string::npos, log.find(c.log)) << c.name << ": " << log;
        }
    }
    // The twelve bytes are cut once a 13th arrives.
    CTestOV sep;
    CFeeder f(sep);
    Bytes s = ovPacket(1, 6);
    append(s, ovPacket(3, 1));
    ASSERT_TRUE(f.receive(s.data(), 12));
    EXPECT_TRUE(f.elements.empty());
    ASSERT_TRUE(f.receive(s.data() + 12, 1));
    ASSERT_EQ(1u, f.elements.size());
    EXPECT_EQ(6, f.elements[0].length);
}

TEST(OVSeparator, FullWindowOffersNothing)
{
    CTestOV sep;
    CFeeder f(sep);
    // A text header that never ends fills the 4 KiB window.
    Bytes s = text("RTSP/1.0 200 OK\r\nX: " + std::string(5000, 'a'));
    std::string log = LumaTest::captureStderr([&] { EXPECT_FALSE(f.receive(s.data(), s.size())); });
    // Of the 5020 bytes sent, 4096 are still counted after the failure.
    EXPECT_EQ(4096u, sep.status().m_recv_len);
    EXPECT_NE(std::string::npos, log.find("StreamSeparator have not enouth buffer to recv!"));
}

TEST(OVSeparator, TakesOverTheRtspSeparatorsRecord)
{
    // The DESCRIBE answer and the first own packet arrive together; the RTSP
    // separator cuts the answer, the own-framing one takes the rest.
    Bytes s = text("RTSP/1.0 200 OK\r\nCSeq: 2\r\nContent-Length: 4\r\n\r\nv=0\n");
    std::size_t answer = s.size();
    append(s, ovPacket(0, 300, 0x61));
    append(s, ovPacket(2, 10, 0x62));
    CRtspSeparator rtsp;
    CFeeder f(rtsp);
    // Ten bytes of the first packet: too few for the RTSP separator to look at.
    ASSERT_TRUE(f.receive(s.data(), answer + 10));
    ASSERT_EQ(1u, f.elements.size());
    CTestOV ov;
    IStreamSeparator::StatusPtr st;
    rtsp.getStatus(st);
    // The ten waiting bytes travel in this record. Switching the feeder without it would lose the
    // start of the packet, and the rest would be read as a stray stream.
    ASSERT_EQ(0, ov.setStatus(st));
    f.setSeparator(ov);
    ASSERT_TRUE(f.round(0));
    EXPECT_EQ(10u, ov.status().m_recv_len);
    // Brings the 296 bytes missing from the first packet (306 - 10) and the 16 of the second.
    ASSERT_TRUE(f.receive(s.data() + answer + 10, s.size() - answer - 10));
    f.drain();
    ASSERT_EQ(3u, f.elements.size());
    EXPECT_EQ(Bytes(300, 0x61), f.elements[1].bytes);
    EXPECT_EQ(Bytes(10, 0x62), f.elements[2].bytes);
}

TEST(OVSeparator, AnyChunkingGivesTheSameElements)
{
    Bytes s;
    for (int i = 0; i < 30; ++i) {
        // Payloads run from 100 to 29013 bytes, so they lie on both sides of the 4096-byte window.
        // The fill byte differs per packet, which makes swapped or mixed payloads show up.
        append(s, ovPacket(i % 3, 100u + 997u * static_cast<std::uint32_t>(i), static_cast<std::uint8_t>(i)));
        if (i % 5 == 0)
            append(s, text("RTSP/1.0 200 OK\r\nCSeq: " + std::to_string(i) + "\r\nContent-Length: 2\r\n\r\nok"));
    }
    std::vector<Element> whole;
    for (std::size_t mode : {std::size_t(0), std::size_t(1), std::size_t(3000)}) {
        CTestOV sep;
        CFeeder f(sep);
        ASSERT_TRUE(f.feed(s, mode)) << f.failure;
        f.drain();
        // The first pass sets the reference that the passes with chunks of 1 and 3000 must match.
        if (mode == 0)
            whole = f.elements;
        // 30 packets plus the answers after i = 0, 5, 10, 15, 20 and 25.
        EXPECT_EQ(36u, f.elements.size());
        EXPECT_TRUE(whole == f.elements) << mode;
    }
}

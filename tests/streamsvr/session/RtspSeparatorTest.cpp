/*
 * Tests how CRtspSeparator cuts a received RTSP byte stream into text answers (channel -1) and '$'
 * packets, both in standard mode and in the copy-saving mode whose packets point into the receive
 * buffer. Most tests build a stream from response(), dollar() and rtp(), push it through a CFeeder
 * in chosen chunks, and check the collected elements, the log or the separator's status record.
 * Standard mode serves as the reference: a copy-saving run must yield the same elements, even when
 * it falls back halfway. The last tests put a real RTP transformat behind the separator, so that
 * packets are still held by a decoder while the buffer is reused, handed over or destroyed.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "support/H264RtpStream.h"
#include "support/ObjDriver.h"
#include "support/SeparatorDriver.h"
#include "component/ComponentHelper.h"
#include "streamsvr/format/StreamParseCreater.h"
#include "streamsvr/session/RtspSeparator.h"

using namespace Orvane;
using namespace Orvane::StreamSvr;
using namespace SessionTest;

namespace {

// Gives the tests access to the inherited status record, so they can check held bytes, buffer
// sizes and state words that the public calls do not show.
class CTestSeparator : public CRtspSeparator
{
public:
    SeparatorStatus& status() { return *m_status; }
};

// Builds a complete RTSP answer. Without a body there is no Content-Length line, so the message
// ends at the blank line; with "abc" the header says 3 and the three bytes follow the blank line.
std::string response(int cseq, const std::string& body = "")
{
    std::string s = "RTSP/1.0 200 OK\r\nCSeq: " + std::to_string(cseq) + "\r\n";
    if (!body.empty())
        s += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    return s + "\r\n" + body;
}

// The H.264 packets of the format fixtures as a '$' stream on channel 0,
// audio-like marked packets on channel 2 and RTSP answers between frames.
Bytes interleavedStream(bool withText = true, bool withAudio = true)
{
    std::vector<Bytes> packets = FormatTest::loadHexPackets("e2e_h264.rtp.hex");
    Bytes s;
    if (withText)
        append(s, text(response(1, "v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\n")));
    std::uint16_t aseq = 100;
    for (std::size_t i = 0; i < packets.size(); ++i) {
        append(s, dollar(0, packets[i]));
        // The top bit of the second RTP byte is the marker, which ends a video frame. Audio and
        // text are inserted only behind such a packet, so they do not split a frame that sets its
        // marker.
        bool marker = packets[i].size() > 1 && (packets[i][1] & 0x80);
        if (marker && withAudio)
            {
            // Each audio packet has its own time stamp and a marker, so it is a finished frame by
            // itself. Audio left open between video packets would make copy saving fall back, and
            // the tests that expect the mode to stay on would fail.
            append(s, dollar(2, rtp(aseq, 1000u * aseq, true, 200)));
            ++aseq;
        }
        if (marker && withText && i % 7 == 0)
            append(s, text(response(10 + static_cast<int>(i))));
    }
    return s;
}

// Runs one stream through a new separator and returns what was cut. With equal stream and mode,
// two calls differ only in copySaving, which is how the tests compare the two modes.
std::vector<Element> cut(const Bytes& stream, std::size_t mode, bool copySaving, bool* stayedOn = nullptr)
{
    CTestSeparator sep;
    sep.setCopyOptimizing(copySaving);
    CFeeder f(sep);
    EXPECT_TRUE(f.feed(stream, mode)) << f.failure;
    f.drain();
    // Read after drain(), because a fallback decided in one round takes effect only when the next
    // one begins.
    if (stayedOn)
        *stayedOn = sep.copyOptimizing();
    return f.elements;
}

// Element lengths include the 4-byte '$' header, so for a stream without stray bytes the sum can
// be compared directly with the stream size.
std::size_t bytesOf(const std::vector<Element>& es)
{
    std::size_t n = 0;
    for (const Element& e : es)
        n += static_cast<std::size_t>(e.length);
    return n;
}

} // namespace

TEST(RtspSeparator, TextMessageFramingTable)
{
    const std::string body7168(7168, 'b');
    // The lengths sit on the edges of the check: 7168 is the last accepted body and 7169 the first
    // refused. 4294967396 is 2^32 + 100 and exactly 100 body bytes follow, so a length cut to 32
    // bits would look valid; the log must show the full number.
    struct Case
    {
        const char* name;
        std::string stream;
        int result;          // 0 cut, -1 the round fails
        int body;            // body length of the first element when cut
        const char* log;     // expected in the log, or null
    } cases[] = {
        {"body 7168", "RTSP/1.0 200 OK\r\nContent-Length: 7168\r\n\r\n" + body7168, 0, 7168, nullptr},
        {"body 7169", "RTSP/1.0 200 OK\r\nContent-Length: 7169\r\n\r\n" + body7168 + "b", -1, 0,
         "RTSP body of 7169 bytes refused, the limit is 7168 bytes"},
        {"lower-case name", "RTSP/1.0 200 OK\r\ncontent-length: 3\r\n\r\nabcRTSP/1.0 200 OK\r\n\r\n", 0, 3,
         nullptr},
        {"minus", "RTSP/1.0 200 OK\r\nContent-Length: -3\r\n\r\nabc", -1, 0, "there is a negative number"},
        {"beyond 32 bits", "RTSP/1.0 200 OK\r\nContent-Length: 4294967396\r\n\r\n" + std::string(100, 'x'), -1,
         0, "RTSP body of 4294967396 bytes refused"},
        {"beyond 64 bits", "RTSP/1.0 200 OK\r\nContent-Length: 99999999999999999999999\r\n\r\n", -1, 0,
         "content_len:"},
        {"no digits", "RTSP/1.0 200 OK\r\nContent-Length: many\r\nCSeq: 4\r\n\r\n", -1, 0,
         "there is no number"},
        {"no Content-Length", "RTSP/1.0 200 OK\r\nCSeq: 2\r\n\r\n$\x01\x00\x0a" + std::string(10, 'p'), 0, 0,
         nullptr},
        {"request word", "SET_PARAMETER rtsp://h/ RTSP/1.0\r\nCSeq: 9\r\n\r\n", 0, 0, nullptr},
    };
    for (const Case& c : cases) {
        CTestSeparator sep;
        CFeeder f(sep);
        // The result of feed() is dropped because several rows are meant to fail; f.failure holds
        // the code that is checked next.
        std::string log = LumaTest::captureStderr([&] { f.feed(text(c.stream), 0); });
        EXPECT_EQ(c.result, f.failure) << c.name;
        if (c.result == 0) {
            ASSERT_FALSE(f.elements.empty()) << c.name;
            EXPECT_EQ(-1, f.elements[0].channel) << c.name;
            // The element covers header, blank line and body. For the lower-case row the blank
            // line is found at 34, so n = 34 + 4 + 3 = 41, and the second answer directly behind
            // "abc" must not be part of it.
            int n = static_cast<int>(c.stream.find("\r\n\r\n")) + 4 + c.body;
            EXPECT_EQ(n, f.elements[0].length) << c.name;
            EXPECT_EQ(Bytes(c.stream.begin(), c.stream.begin() + n), f.elements[0].bytes) << c.name;
        }
        if (c.log) {
            EXPECT_NE(std::string::npos, log.find(c.log)) << c.name << ": " << log;
        }
    }
}

TEST(RtspSeparator, OversizedBodyIsReportedOnceAtWarningLevel)
{
    // Large SDPs are refused; the refusal says so once per connection, as a
    // warning with the size, however often the device sends one.
    CTestSeparator sep;
    std::string log = LumaTest::captureStderr([&] {
        for (int i = 0; i < 3; ++i) {
            // A new feeder makes each -1 come from its own round, while the separator stays the
            // same, since the report is limited per connection and not per message.
            CFeeder f(sep);
            f.feed(text("RTSP/1.0 200 OK\r\nContent-Length: 9000\r\n\r\n" + std::string(9000, 's')), 0);
            EXPECT_EQ(-1, f.failure);
        }
    });
    std::size_t at = log.find("RTSP body of 9000 bytes refused");
    ASSERT_NE(std::string::npos, at) << log;
    // Searching on from at + 1 finds a second report if there is one.
    EXPECT_EQ(std::string::npos, log.find("RTSP body of 9000 bytes refused", at + 1)) << log;
    // Goes back to the start of the log line holding the report, or to the start of the log if no
    // newline precedes it, so that a WARN from another line does not count.
    std::size_t line = log.rfind('\n', at);
    EXPECT_NE(std::string::npos, log.substr(line == std::string::npos ? 0 : line, at).find("WARN")) << log;
}

// The zero lies one byte beyond the frame's size, so a reader can treat the text as a C string
// while length and size still count only the message.
TEST(RtspSeparator, TextElementHasZeroAfterIt)
{
    CTestSeparator sep;
    CFeeder f(sep);
    SeparatedPacket got;
    // Keeps the packet beyond the consumer call, so its frame can be examined after the round.
    f.consumer = [&](SeparatedPacket& p) { got = p; };
    ASSERT_TRUE(f.feed(text(response(3, "abc")), 0));
    ASSERT_TRUE(got.frame.valid());
    EXPECT_EQ(static_cast<std::uint32_t>(got.length), got.frame.size());
    EXPECT_EQ(0, got.frame.getBuffer()[got.length]);
}

TEST(RtspSeparator, InterleavedPacketTable)
{
    // Expected lengths include the 4 header bytes, so a payload of 20 gives 24. The channel byte
    // is read as signed: 0x80 becomes -128, and 0xff becomes -1, the same number that marks a text
    // element.
    struct Case
    {
        const char* name;
        Bytes stream;
        int failure;
        std::vector<int> channels;
        std::vector<int> lengths;
    } cases[] = {
        {"length 0 fails", [] { Bytes b = {'$', 0, 0, 0}; b.resize(20, 'x'); return b; }(), -1, {}, {}},
        {"channel 0xff is -1", dollar(0xff, Bytes(20, 1)), 0, {-1}, {24}},
        {"channel 0x80 is -128", dollar(0x80, Bytes(20, 1)), 0, {-128}, {24}},
        {"stray bytes then '$' in one step", [] { Bytes b = text("xyz"); append(b, dollar(4, Bytes(20, 2))); return b; }(),
         0, {4}, {24}},
        // The resynchronisation looks for '$' only: the answer behind stray bytes is skipped.
        {"text behind stray bytes", [] { Bytes b = text("xy" + response(1)); append(b, dollar(0, Bytes(30, 3))); return b; }(),
         0, {0}, {34}},
    };
    for (Case& c : cases) {
        CTestSeparator sep;
        CFeeder f(sep);
        LumaTest::captureStderr([&] { f.feed(c.stream, 0); });
        EXPECT_EQ(c.failure, f.failure) << c.name;
        std::vector<int> channels, lengths;
        for (const Element& e : f.elements) {
            channels.push_back(e.channel);
            lengths.push_back(e.length);
        }
        EXPECT_EQ(c.channels, channels) << c.name;
        EXPECT_EQ(c.lengths, lengths) << c.name;
    }
}

TEST(RtspSeparator, StrayBytesWithoutDollarKeepThirteenAfterTheRound)
{
    CTestSeparator sep;
    CFeeder f(sep);
    std::string log = LumaTest::captureStderr([&] { f.receive(text(std::string(40, 'z')).data(), 40); });
    // One step drops 25 and keeps 15; the round goes on 1 byte at a time
    // until fewer than 14 are held.
    EXPECT_EQ(13u, sep.status().m_recv_len);
    EXPECT_TRUE(f.elements.empty());
    EXPECT_NE(std::string::npos, log.find("rtp over rtsp stream error, buf:zzzz"));
}

// The log must print received bytes as data: "%s" appears literally instead of acting as a format,
// and the newline becomes \x0a so the entry stays on one line. The padding to 20 bytes lifts the
// input above the 14 a round needs.
TEST(RtspSeparator, StrayLogEscapesBinaryBytes)
{
    CTestSeparator sep;
    CFeeder f(sep);
    Bytes b = {0x01, 0xff, '%', 's', '\n'};
    b.resize(20, 0);
    std::string log = LumaTest::captureStderr([&] { f.receive(b.data(), b.size()); });
    EXPECT_NE(std::string::npos, log.find("buf:\\x01\\xff%s\\x0a\\x00")) << log;
}

TEST(RtspSeparator, LargePacketArrivesOverRoundsAndBlocksTheRest)
{
    // 12 header and 39988 payload bytes behind the '$' header make 40004 bytes, more than the
    // 32768-byte receive buffer, so the packet has to be assembled over several rounds.
    Bytes big = dollar(0, rtp(1, 10, true, 40000 - 12, 0xab));
    Bytes stream = big;
    append(stream, dollar(2, Bytes(30, 7)));
    CTestSeparator sep;
    CFeeder f(sep);
    std::size_t off = 0;
    // Stops at least 100 bytes before the end of the packet, so no pass can complete it. 27
    // receives bring off to 39420; the last receive then carries the remaining 584 bytes together
    // with the 34-byte second packet.
    while (off + 1460 <= big.size() - 100) {
        ASSERT_TRUE(f.receive(stream.data() + off, 1460));
        off += 1460;
        EXPECT_TRUE(f.elements.empty());
    }
    ASSERT_TRUE(f.receive(stream.data() + off, stream.size() - off));
    f.drain();
    ASSERT_EQ(2u, f.elements.size());
    EXPECT_EQ(big, f.elements[0].bytes);
    EXPECT_EQ(40004, f.elements[0].length);
    EXPECT_EQ(2, f.elements[1].channel);
}

// A round needs 14 held bytes even when fewer would finish a packet. After 991 of 1004 bytes the
// missing 13 arrive and nothing is cut; one byte of the following packet makes it 14 and releases
// the first packet.
TEST(RtspSeparator, ThirteenHeldBytesDoNotCompleteAPartialPacket)
{
    Bytes big = dollar(0, Bytes(1000, 9));
    CTestSeparator sep;
    CFeeder f(sep);
    ASSERT_TRUE(f.receive(big.data(), big.size() - 13));
    ASSERT_TRUE(f.receive(big.data() + big.size() - 13, 13));
    EXPECT_TRUE(f.elements.empty());
    Bytes next = dollar(1, Bytes(1, 1));
    ASSERT_TRUE(f.receive(next.data(), 1));
    ASSERT_EQ(1u, f.elements.size());
    EXPECT_EQ(big, f.elements[0].bytes);
}

// In standard mode one round hands over at most 32 packets. Of 33 packets of 20 bytes each, 20
// bytes remain, and they must lie at the start of m_buf for the next round to continue there.
TEST(RtspSeparator, ThirtyThreePacketsTakeTwoRounds)
{
    Bytes s;
    for (int i = 0; i < 33; ++i)
        append(s, dollar(i % 4, Bytes(16, static_cast<std::uint8_t>(i))));
    CTestSeparator sep;
    CFeeder f(sep);
    ASSERT_TRUE(f.receive(s.data(), s.size()));
    EXPECT_EQ(32u, f.elements.size());
    EXPECT_EQ(20u, sep.status().m_recv_len);
    EXPECT_EQ('$', sep.status().m_buf[0]);
    f.drain();
    ASSERT_EQ(33u, f.elements.size());
    // Packet i is filled with the value i, so the last one must hold sixteen bytes of 32 behind
    // its 4-byte header.
    EXPECT_EQ(Bytes(16, 32), Bytes(f.elements[32].bytes.begin() + 4, f.elements[32].bytes.end()));
}

TEST(RtspSeparator, RecordTakenOverMidPacketContinues)
{
    Bytes s = text(response(1));
    append(s, dollar(0, Bytes(3000, 4)));
    append(s, dollar(2, Bytes(50, 5)));
    // 100 bytes of the packet arrive before the handover, partial in the record.
    std::size_t first = s.size() - 54 - 2900;
    // Held by pointer so it can be destroyed before the successor receives anything. The first
    // receive is 28 + 3004 - 2900 = 132 bytes: the whole answer, then the packet's header and 100
    // payload bytes.
    std::unique_ptr<CTestSeparator> a(new CTestSeparator);
    CFeeder f(*a);
    ASSERT_TRUE(f.receive(s.data(), first));
    ASSERT_EQ(1u, f.elements.size());
    EXPECT_TRUE(a->status().m_partial.frame.valid());
    CTestSeparator b;
    IStreamSeparator::StatusPtr st;
    a->getStatus(st);
    ASSERT_EQ(0, b.setStatus(st));
    // The old separator goes before the rest arrives, so the packet can be completed only from the
    // record that b took over.
    a.reset();
    // The feeder keeps its collected elements, so the indexes below run on across the handover.
    f.setSeparator(b);
    ASSERT_TRUE(f.receive(s.data() + first, s.size() - first));
    f.drain();
    ASSERT_EQ(3u, f.elements.size());
    EXPECT_EQ(3004, f.elements[1].length);
    EXPECT_EQ(2, f.elements[2].channel);
}

// Chunk borders may fall anywhere, even inside a header or a Content-Length line, and must not
// change what is cut, in either mode.
TEST(RtspSeparator, AnyChunkingGivesTheSameElements)
{
    for (bool copySaving : {false, true}) {
        Bytes s = interleavedStream();
        std::vector<Element> whole = cut(s, 0, copySaving);
        ASSERT_GT(whole.size(), 50u);
        for (std::size_t mode : {std::size_t(1), std::size_t(7), std::size_t(1460), std::size_t(9000)}) {
            std::vector<Element> other = cut(s, mode, copySaving);
            // A packet whose last bytes (fewer than the 14 or 16 a round
            // needs) arrive alone stays uncut until more bytes come.
            ASSERT_LE(other.size(), whole.size()) << mode;
            EXPECT_LE(whole.size() - other.size(), 1u) << mode << " copy " << copySaving;
            EXPECT_TRUE(std::equal(other.begin(), other.end(), whole.begin())) << mode << " copy " << copySaving;
        }
        // Only a tail of fewer than 16 bytes may stay uncut.
        EXPECT_LT(s.size() - bytesOf(whole), 16u);
    }
}

TEST(RtspSeparator, CopySavingMatchesStandardWithoutCopies)
{
    Bytes s = interleavedStream();
    for (std::size_t mode : {std::size_t(0), std::size_t(1460), std::size_t(32768)}) {
        bool on = false;
        std::vector<Element> copy = cut(s, mode, true, &on);
        std::vector<Element> standard = cut(s, mode, false);
        // Without this check the comparison could pass after a silent fallback, with standard mode
        // compared against itself.
        EXPECT_TRUE(on) << "the stream suits the mode, it must stay on, chunks " << mode;
        ASSERT_EQ(standard.size(), copy.size());
        EXPECT_TRUE(standard == copy);
        // Channel packets must refer to the receive buffer, while text answers must be separate
        // copies.
        for (const Element& e : copy)
            EXPECT_EQ(e.channel >= 0, e.raw);
    }
}

TEST(RtspSeparator, CopySavingElementsPointIntoTheReceiveBuffer)
{
    CTestSeparator sep;
    sep.setCopyOptimizing(true);
    Bytes s = dollar(0, rtp(1, 10, false, 500));
    append(s, dollar(0, rtp(2, 10, true, 700)));
    int len = 0;
    // A fresh separator offers its whole 32768-byte buffer. The test writes there itself, as a
    // socket read would, so it can compare the addresses of the packets with this pointer.
    std::uint8_t* at = sep.GetBuffer(&len);
    ASSERT_EQ(32768, len);
    std::memcpy(at, s.data(), s.size());
    ASSERT_EQ(2, sep.separate(static_cast<int>(s.size())));
    int num = 0;
    SeparatedPacket* p = sep.getPackets(&num);
    ASSERT_EQ(2, num);
    EXPECT_EQ(at, p[0].frame.getBuffer());
    // The first packet takes 4 + 12 + 500 = 516 bytes, so the second one starts there, '$' header
    // included.
    EXPECT_EQ(at + 516, p[1].frame.getBuffer());
    CMediaFrame::RawInfo* info = p[1].frame.getRawInfo();
    ASSERT_NE(nullptr, info);
    // The descriptor points at the separator's own m_frame_end, and endOffset is the end of the
    // packet within the buffer, here 516 + 716 = 1232. A consumer reports how far it has finished
    // by storing such an offset through that pointer.
    EXPECT_EQ(&sep.status().m_frame_end, info->frameEnd);
    EXPECT_EQ(s.size(), info->endOffset);
    EXPECT_TRUE(static_cast<bool>(p[1].frame.getRawOwner()));
    // The marker closed the frame: everything is finished, the buffer rewinds.
    EXPECT_EQ(at, sep.GetBuffer(&len));
    EXPECT_EQ(32768, len);
}

// The middle packet takes 4 + 12 + 40000 = 40016 bytes and cannot lie in one 32768-byte block. The
// mode has to end there without losing the packet or its neighbours.
TEST(RtspSeparator, CopySavingFallsBackForPacketLargerThanABlock)
{
    Bytes s = dollar(0, rtp(1, 10, true, 300));
    append(s, dollar(0, rtp(2, 20, true, 40000)));
    append(s, dollar(0, rtp(3, 30, true, 300)));
    for (std::size_t mode : {std::size_t(0), std::size_t(1460)}) {
        // Starts as true so that the check below proves cut() wrote false.
        bool on = true;
        std::vector<Element> copy = cut(s, mode, true, &on);
        EXPECT_FALSE(on);
        ASSERT_EQ(3u, copy.size()) << mode;
        EXPECT_EQ(40016, copy[1].length);
        EXPECT_TRUE(copy == cut(s, mode, false));
    }
}

// Copy saving relies on a frame's packets not being mixed with those of another channel. The
// unmarked audio packet leaves its own frame open, and the video packet behind it breaks that
// rule.
TEST(RtspSeparator, CopySavingFallsBackWhenChannelsInterleaveInsideAFrame)
{
    Bytes s = dollar(0, rtp(1, 10, true, 300));
    append(s, dollar(2, rtp(50, 99, false, 80)));  // audio without marker between video frames
    append(s, dollar(0, rtp(2, 20, false, 300)));
    append(s, dollar(0, rtp(3, 20, true, 300)));
    append(s, dollar(0, rtp(4, 30, true, 300)));
    CTestSeparator sep;
    sep.setCopyOptimizing(true);
    CFeeder f(sep);
    ASSERT_TRUE(f.feed(s, 0));
    // The video packet after the audio one set state 4 and is still handed over.
    ASSERT_EQ(3u, f.elements.size());
    EXPECT_EQ(0, f.elements[2].channel);
    EXPECT_EQ(4u, sep.status().m_words->state);
    // State 4 only requests the fallback. The mode ends with the next round, which drain() starts,
    // so the three packets already delivered stay raw and the last two arrive as copies.
    EXPECT_TRUE(sep.copyOptimizing());
    f.drain();
    EXPECT_FALSE(sep.copyOptimizing());
    ASSERT_EQ(5u, f.elements.size());
    EXPECT_FALSE(f.elements[3].raw);
    EXPECT_FALSE(f.elements[4].raw);
    EXPECT_TRUE(f.elements == cut(s, 0, false));
}

// The frame takes 40 * 1254 = 50160 bytes, which passes the first 32768-byte block, so the buffer
// is merged into one of twice that size. The small frames behind it give the separator the chance
// to let go of the old buffer.
TEST(RtspSeparator, CopySavingGrowsTheBufferForALargeFrame)
{
    // A 50000-byte frame in 1250-byte packets, then small marked frames.
    Bytes s;
    std::uint16_t seq = 0;
    for (int i = 0; i < 40; ++i)
        append(s, dollar(0, rtp(seq++, 1000, i == 39, 1250 - 12)));
    for (int i = 0; i < 12; ++i)
        append(s, dollar(0, rtp(seq++, 2000 + i, true, 100)));
    CTestSeparator sep;
    sep.setCopyOptimizing(true);
    CFeeder f(sep);
    // A failing ASSERT inside the lambda leaves only the lambda, so the checks after it still run.
    std::string log = LumaTest::captureStderr([&] { ASSERT_TRUE(f.feed(s, 300)); });
    EXPECT_TRUE(sep.copyOptimizing());
    EXPECT_NE(std::string::npos, log.find("now buffer length: 65536")) << log;
    EXPECT_EQ(65536u, sep.status().m_packet_buf.size());
    EXPECT_NE(std::string::npos, log.find("clear old_packet_buf"));
    EXPECT_TRUE(f.elements == cut(s, 300, false));
}

// Frames that continue into fresh blocks and end without a marker: the
// next frame's first packet closes them by its time stamp alone, and the
// merge that follows must not hand that packet over a second time. Every
// packet arrives once, in order, as in standard mode, whatever the chunks.
TEST(RtspSeparator, MergeAfterAFrameClosedByItsTimeStampCutsEveryPacketOnce)
{
    std::vector<Bytes> packets;
    std::uint16_t seq = 0;
    // Three frames of 50160 bytes with time stamps 1000, 2000 and 3000 and no marker, each larger
    // than a 32768-byte block. The fill byte is the frame number, so a packet delivered from the
    // wrong frame shows up in the comparison.
    for (int f = 0; f < 3; ++f) {
        for (int i = 0; i < 40; ++i)
            packets.push_back(dollar(0, rtp(seq++, 1000u * (f + 1), false, 1250 - 12, static_cast<std::uint8_t>(f))));
    }
    for (int i = 0; i < 10; ++i)
        packets.push_back(dollar(0, rtp(seq++, 9000u + i, true, 100)));
    Bytes s;
    for (const Bytes& p : packets)
        append(s, p);
    std::vector<Element> standard = cut(s, 300, false);
    // Secures the reference itself: standard mode must have cut all 130 packets before the other
    // mode is measured against it.
    ASSERT_EQ(packets.size(), standard.size());
    // Receives that end with a packet (the round then ends on the packet
    // that closed the frame), and random ones.
    for (std::size_t mode : {std::size_t(0), std::size_t(300), std::size_t(1460)}) {
        CTestSeparator sep;
        sep.setCopyOptimizing(true);
        CFeeder f(sep);
        std::string log = LumaTest::captureStderr([&] {
            // Mode 0 here means one receive per packet, which makes a round end exactly on the
            // packet that closes a frame by its time stamp.
            if (mode == 0) {
                for (const Bytes& p : packets)
                    ASSERT_TRUE(f.receive(p.data(), p.size()));
            } else {
                ASSERT_TRUE(f.feed(s, mode));
            }
        });
        f.drain();
        // The merge is demanded only where the receives follow the packet borders; with the other
        // chunk sizes only the resulting elements count.
        if (mode == 0) {
            EXPECT_NE(std::string::npos, log.find("now buffer length"));  // merged
        }
        EXPECT_TRUE(sep.copyOptimizing());
        EXPECT_TRUE(f.elements == standard) << mode << ": " << f.elements.size() << " of " << standard.size();
    }
}

// Frames larger than the buffer, one after another: the buffer grows at the
// merges only up to its cap, and the packets stay those of standard mode.
TEST(RtspSeparator, CopySavingBufferStaysWithinItsCap)
{
    Bytes s;
    // Also serves as the packet count at the end: the frames have 21900 packets and one more
    // follows, which stays below 65536, so the 16-bit number does not wrap.
    std::uint16_t seq = 0;
    for (int f = 0; f < 12; ++f) {
        // 1.2 MB, 1.4 MB, ...: each larger than the last.
        int packets = 1000 + 150 * f;
        for (int i = 0; i < packets; ++i)
            append(s, dollar(0, rtp(seq++, 3000u * (f + 1), i + 1 == packets, 1200, static_cast<std::uint8_t>(f))));
    }
    append(s, dollar(0, rtp(seq++, 99999, true, 100)));
    CTestSeparator sep;
    sep.setCopyOptimizing(true);
    CFeeder f(sep);
    std::size_t largest = 0;
    // The size is sampled at each delivered packet, because the buffer can be replaced while the
    // stream runs and the final size alone would miss a peak.
    f.consumer = [&](SeparatedPacket&) {
        largest = std::max<std::size_t>(largest, sep.status().m_packet_buf.size());
    };
    LumaTest::captureStderr([&] { ASSERT_TRUE(f.feed(s, 1460)); });
    f.drain();
    EXPECT_TRUE(sep.copyOptimizing());
    // Shows that the frames really made the buffer grow; otherwise the check against the cap would
    // prove nothing.
    EXPECT_GT(largest, 1024u * 1024);
    EXPECT_LE(largest, static_cast<std::size_t>(CRtspSeparator::maxBufferBytes));
    EXPECT_LE(sep.status().m_packet_buf.size(), static_cast<std::size_t>(CRtspSeparator::maxBufferBytes));
    EXPECT_EQ(static_cast<std::size_t>(seq), f.elements.size());
    EXPECT_TRUE(f.elements == cut(s, 1460, false));
}

TEST(RtspSeparator, ConsumerStatesSteerTheMode)
{
    // A frame spanning a fresh block, with the consumer writing a state
    // through the descriptor of its first packet.
    struct Case
    {
        std::uint32_t state;
        bool stays;
    } cases[] = {{1, true}, {2, false}, {3, false}};
    for (const Case& c : cases) {
        Bytes s;
        std::uint16_t seq = 0;
        // 40 packets of 1016 bytes make 40640 bytes, so the frame runs beyond the first 32768-byte
        // block. By 36 elements, or 36576 bytes, the border has been passed.
        for (int i = 0; i < 40; ++i)
            append(s, dollar(0, rtp(seq++, 1000, i == 39, 1000)));
        for (int i = 0; i < 3; ++i)
            append(s, dollar(0, rtp(seq++, 2000 + i, true, 100)));
        CTestSeparator sep;
        sep.setCopyOptimizing(true);
        CFeeder f(sep);
        bool written = false;
        f.consumer = [&](SeparatedPacket& p) {
            CMediaFrame::RawInfo* info = p.frame.getRawInfo();
            // Writes once, on a raw packet and while no frame end is recorded yet, so the state
            // meets a frame that is still open and spread over two blocks.
            if (!written && info && sep.status().m_words->frameEnd == 0 && f.elements.size() == 36) {
                *info->frameEnd = info->endOffset;
                *info->state = c.state;
                written = true;
            }
        };
        LumaTest::captureStderr([&] { ASSERT_TRUE(f.feed(s, 1460)); f.drain(); });
        // Guards against a run in which the condition was never met and the mode was simply left
        // alone.
        EXPECT_TRUE(written) << c.state;
        EXPECT_EQ(c.stays, sep.copyOptimizing()) << c.state;
        EXPECT_TRUE(f.elements == cut(s, 1460, false)) << c.state;
    }
    // State 3 ends the mode at the next GetBuffer even without a pending block.
    CTestSeparator sep;
    sep.setCopyOptimizing(true);
    CFeeder f(sep);
    f.consumer = [&](SeparatedPacket& p) { *p.frame.getRawInfo()->state = 3; };
    Bytes one = dollar(0, rtp(1, 1, false, 100));
    ASSERT_TRUE(f.feed(one, 0));
    int len = 0;
    // Ending the mode must still leave the caller a buffer to receive into.
    EXPECT_NE(nullptr, sep.GetBuffer(&len));
    EXPECT_FALSE(sep.copyOptimizing());
}

// 30 packets of 1216 bytes make 36480 bytes, so the open frame has moved into a further block when
// the answer arrives. Its elements must match standard mode although the round is cut short at the
// answer.
TEST(RtspSeparator, AnswerWhileABlockIsPendingEndsTheRound)
{
    Bytes s;
    std::uint16_t seq = 0;
    for (int i = 0; i < 30; ++i)
        append(s, dollar(0, rtp(seq++, 1000, false, 1200)));
    append(s, text(response(7)));
    append(s, dollar(0, rtp(seq++, 1000, true, 100)));
    append(s, dollar(0, rtp(seq++, 3000, true, 100)));
    CTestSeparator sep;
    sep.setCopyOptimizing(true);
    CFeeder f(sep);
    bool pendingAtAnswer = false;
    f.consumer = [&](SeparatedPacket& p) {
        // When m_buf differs from the start of m_packet_buf, bytes are being received into a
        // separate block that has not been merged yet.
        if (p.channel == -1)
            pendingAtAnswer = sep.status().m_buf != sep.status().m_packet_buf.getBuffer();
    };
    ASSERT_TRUE(f.feed(s, 1460));
    f.drain();
    ASSERT_EQ(33u, f.elements.size());
    EXPECT_TRUE(pendingAtAnswer);
    EXPECT_EQ(-1, f.elements[30].channel);
    EXPECT_NE(f.elements[30].round, f.elements[31].round) << "the answer ends its round";
    EXPECT_TRUE(f.elements == cut(s, 1460, false));
}

// The limit of 32 packets a round does not hold in copy-saving mode. 40 packets of 36 bytes come
// out in a single round, and the packet table has grown to 64 entries.
TEST(RtspSeparator, FortyPacketsInOneCopySavingRound)
{
    Bytes s;
    for (int i = 0; i < 40; ++i)
        append(s, dollar(0, rtp(static_cast<std::uint16_t>(i), 7, false, 20)));
    CTestSeparator sep;
    sep.setCopyOptimizing(true);
    CFeeder f(sep);
    ASSERT_TRUE(f.receive(s.data(), s.size()));
    EXPECT_EQ(40u, f.elements.size());
    EXPECT_EQ(1, f.rounds);
    EXPECT_EQ(64, sep.status().m_packet_max_num);
}

// All packets share one time stamp and none has a marker, so no buffer can be released. The mode
// has to give up near 512 blocks of 32768 bytes, or 16 MiB, instead of collecting without end.
TEST(RtspSeparator, FrameThatNeverEndsFallsBackAtTheBlockCap)
{
    CTestSeparator sep;
    sep.setCopyOptimizing(true);
    CFeeder f(sep);
    Bytes chunk;
    // 23 packets of 1416 bytes make 32568 bytes, so a chunk fits into one block and holds whole
    // packets only.
    for (int i = 0; i < 23; ++i)
        append(chunk, dollar(0, rtp(static_cast<std::uint16_t>(i), 5, false, 1400)));
    std::size_t fed = 0;
    std::string log = LumaTest::captureStderr([&] {
        // The 20 MiB bound ends the loop if the mode never falls back, and the upper check on fed
        // then fails.
        while (sep.copyOptimizing() && fed < 20u * 1024 * 1024) {
            ASSERT_TRUE(f.receive(chunk.data(), chunk.size()));
            fed += chunk.size();
        }
    });
    EXPECT_FALSE(sep.copyOptimizing());
    EXPECT_GT(fed, 512u * 32768 - 65536);
    EXPECT_LT(fed, 512u * 32768 + 4 * 65536);
    // Each receive contributes 23 packets, so none was lost or repeated on the way to the
    // fallback.
    EXPECT_EQ(fed / chunk.size() * 23, f.elements.size());
}

namespace {

// The component has to be initialised before it is looked up by name. The result is null if no
// creater is found, and the caller takes charge of the transformat.
ITransformat* createLocal(int src, int dst)
{
    initStreamSvrParseCreaterComponent();
    Component::TComPtr<IStreamParseCreater> creater =
        Component::getComponentInstance<IStreamParseCreater>("IStreamSvrStreamParseCreater", "Local");
    return creater ? creater->createTransformat(src, dst) : nullptr;
}

struct Decoded
{
    std::vector<Bytes> frames;
    bool stayedOn = false;
};

// The data sink's road: channel 0 elements into the RTP-to-own-frame
// transformat, frames drained after each element. With replaceAt, a new
// separator takes the record there and the old one is deleted while the
// decoder still holds its packets; the last separator goes before the
// transformat.
Decoded decode(const Bytes& stream, bool copySaving, std::size_t replaceAt = 0,
               const std::vector<std::size_t>* rounds = nullptr, const char* sdpText = nullptr)
{
    Decoded out;
    std::string sdp = sdpText ? sdpText : FormatTest::readText(FormatTest::fixturePath("sdp/e2e_h264.sdp"));
    // Declared before the separator, so on return the transformat goes last, still holding packets
    // whose separator is already gone.
    FormatTest::TransformatHolder h(createLocal(2, 0));
    EXPECT_NE(nullptr, h.p);
    if (!h.p)
        return out;
    std::uint32_t sumVerify = 0;
    h->setOption("setOptimizingForSumVerify", &sumVerify, 4);
    h->setTrackId(0, 0);
    TransformatParam param = {1, sdp.c_str()};
    EXPECT_EQ(0, h->setParameter(&param));

    std::unique_ptr<CRtspSeparator> sep(new CRtspSeparator);
    sep->setCopyOptimizing(copySaving);
    CFeeder f(*sep);
    f.consumer = [&](SeparatedPacket& p) {
        if (p.channel != 0)
            return;
        for (const CMediaFrame& fr : FormatTest::putAndDrain(*h.p, 0, p.frame))
            out.frames.push_back(FormatTest::bytesOf(fr));
    };
    std::size_t off = 0;
    for (std::size_t n : rounds ? *rounds : chunking(stream.size(), 1460)) {
        EXPECT_TRUE(f.receive(stream.data() + off, n));
        off += n;
        // Zero means no handover, and clearing replaceAt makes it happen once, at the first chunk
        // border at or after the offset.
        if (replaceAt && off >= replaceAt) {
            replaceAt = 0;
            std::unique_ptr<CRtspSeparator> next(new CRtspSeparator);
            IStreamSeparator::StatusPtr st;
            sep->getStatus(st);
            next->setStatus(st);
            next->setCopyOptimizing(copySaving);
            // After the swap next holds the old separator and deletes it at the end of this block.
            // The feeder is switched over before that, so it does not keep a pointer to a deleted
            // object.
            sep.swap(next);
            f.setSeparator(*sep);
        }
    }
    f.drain();
    // Has to be read before the separator is deleted on the following line.
    out.stayedOn = sep->copyOptimizing();
    sep.reset();
    return out;
}

// The own header carries the wall time of decoding, which two runs need not
// share: frames are compared by size and by what follows the header
// (extension length in byte 22 of the 24-byte basic header).
std::size_t framesDiffering(const std::vector<Bytes>& a, const std::vector<Bytes>& b)
{
    auto body = [](const Bytes& f) {
        // With 16 in byte 22 the comparison starts at 24 + 16 = 40. A frame shorter than 24 bytes
        // has an empty body and is compared by size alone, and the min() below keeps a too large
        // extension length inside the frame.
        std::size_t h = f.size() >= 24 ? 24u + f[22] : f.size();
        return Bytes(f.begin() + static_cast<long>(std::min(h, f.size())), f.end());
    };
    // Frames that only one side has count as different, so 0 means equal numbers as well as equal
    // contents. The larger size comes first because the values are unsigned.
    std::size_t differ = a.size() > b.size() ? a.size() - b.size() : b.size() - a.size();
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i)
        differ += a[i].size() != b[i].size() || body(a[i]) != body(b[i]);
    return differ;
}

} // namespace

TEST(RtspSeparator, RealDecoderGetsTheSameFramesInBothModes)
{
    Bytes s = interleavedStream(true, true);
    Decoded standard = decode(s, false);
    Decoded copy = decode(s, true);
    // Two empty results would also compare as equal, so a fair number of decoded frames is
    // required first.
    ASSERT_GT(standard.frames.size(), 10u);
    EXPECT_EQ(standard.frames.size(), copy.frames.size());
    EXPECT_EQ(0u, framesDiffering(standard.frames, copy.frames));
}

TEST(RtspSeparator, SeparatorReplacedAndDestroyedWhileTheDecoderHoldsPackets)
{
    Bytes s = interleavedStream(false, false);
    Decoded standard = decode(s, false);
    // Replaced in the middle of a frame: the decoder holds raw packets of the
    // old separator's buffer, writes their state words, then outlives both.
    for (std::size_t at : {s.size() / 3, s.size() / 2 + 777}) {
        // Only the copy-saving run is handed over; the reference comes from one undisturbed
        // separator in standard mode.
        Decoded copy = decode(s, true, at);
        EXPECT_EQ(0u, framesDiffering(standard.frames, copy.frames)) << at;
    }
}

// Seconds of the 1080p generator's stream in rounds like a socket's: a round
// that ends right after the first packet of a frame must not let the next
// receive rewind over that packet, which the decoder holds until the frame
// ends.
TEST(RtspSeparator, RealDecoderGets1080pFramesIntactInRounds)
{
    SessionBench::RtpStream gen;
    Bytes s;
    std::vector<std::size_t> perPacket;
    for (int second = 0; second < 4; ++second) {
        // The generator repeats the same packets every second. Shifting the sequence numbers by
        // the packets already sent keeps them continuous, so the decoder sees no jump between
        // seconds; the cast wraps at 16 bits as RTP does.
        gen.renumber(static_cast<std::uint16_t>(second * gen.packets.size()));
        for (const CMediaFrame& p : gen.packets) {
            Bytes one = dollar(0, Bytes(p.getBuffer(), p.getBuffer() + p.size()));
            // The size includes the '$' header, so the list can be used directly as round sizes
            // that end on packet borders.
            perPacket.push_back(one.size());
            append(s, one);
        }
    }
    std::vector<std::size_t> twoPackets;
    // Adds the sizes in pairs; with an odd count the last packet forms a round of its own.
    for (std::size_t i = 0; i < perPacket.size(); i += 2)
        twoPackets.push_back(perPacket[i] + (i + 1 < perPacket.size() ? perPacket[i + 1] : 0));
    const std::vector<std::size_t> chunks1460 = chunking(s.size(), 1460);
    const std::vector<std::size_t> chunks9000 = chunking(s.size(), 9000, 3);
    struct Case
    {
        const char* name;
        const std::vector<std::size_t>* rounds;
    } cases[] = {{"one packet a round", &perPacket}, {"two packets a round", &twoPackets},
                 {"up to 1460 bytes", &chunks1460}, {"up to 9000 bytes", &chunks9000}};
    for (const Case& c : cases) {
        Decoded standard = decode(s, false, 0, c.rounds, SessionBench::kSdp);
        Decoded copy = decode(s, true, 0, c.rounds, SessionBench::kSdp);
        // Four seconds must give exactly 100 frames in standard mode, so a reference that is
        // itself short of frames is noticed.
        ASSERT_EQ(100u, standard.frames.size()) << c.name;
        ASSERT_EQ(standard.frames.size(), copy.frames.size()) << c.name;
        EXPECT_EQ(0u, framesDiffering(standard.frames, copy.frames)) << c.name;
        // Equal frames are not enough here, since a fallback to standard mode would deliver them
        // too.
        EXPECT_TRUE(copy.stayedOn) << c.name;
    }
}

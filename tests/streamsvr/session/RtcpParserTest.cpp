/*
 * Checks CRtcpParser in both directions: the compound RTCP packets it builds are compared with the
 * wire layout, and packets built here or captured from GStreamer go through parseData. The CNAME
 * comes from a static host name hook, which the fixture installs before a test and takes out
 * afterwards; a test that needs another name changes g_host before it constructs the parser. The
 * builders read the available room from a size argument and overwrite it with the packet's length,
 * so size must be set again before the next call.
 */
#include "streamsvr/session/RtcpParser.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include "support/StreamSessionTestUtil.h"

using namespace Orvane::StreamSvr;
using SessionTest::Bytes;

namespace {

std::string g_host;
// Reads g_host at the time of the call, so a test can change the name after SetUp. The 0 reports
// success even for an empty name, which is how the fallback CNAME gets tested.
int fakeHostName(char* name, std::size_t length)
{
    std::strncpy(name, g_host.c_str(), length);
    return 0;
}

// Reads a big-endian word. The first byte is widened before the shift because, as a promoted int,
// a value of 0x80 or more shifted by 24 would reach the sign bit; the other bytes stay below it.
std::uint32_t be32(const std::uint8_t* p)
{
    return (static_cast<std::uint32_t>(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
}

// The hook is static and so shared by every parser; TearDown clears it to keep the fake name out
// of other tests.
class RtcpParserTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        g_host = "ZUDirozu";
        CRtcpParser::setHostNameProc(&fakeHostName);
    }
    void TearDown() override { CRtcpParser::setHostNameProc(nullptr); }
    // A builder's output as bytes; empty when it refused.
    static Bytes built(std::uint8_t* (CRtcpParser::*make)(std::uint8_t*, std::uint32_t*), CRtcpParser& p,
                       std::uint32_t room = 1496)
    {
        // The 16 extra bytes and the 0xEE fill expose a write behind the reported size, whether it
        // stays inside the room or runs past it.
        std::vector<std::uint8_t> buf(room + 16, 0xEE);
        std::uint32_t size = room;
        if ((p.*make)(buf.data(), &size) == nullptr) {
            // A refusal must leave the caller's size as it was.
            EXPECT_EQ(room, size);
            return Bytes();
        }
        for (std::size_t i = size; i < buf.size(); ++i)
            EXPECT_EQ(0xEE, buf[i]) << "written past the packet at " << i;
        return Bytes(buf.begin(), buf.begin() + size);
    }
};

}  // namespace

TEST_F(RtcpParserTest, SenderReportAndSdesBytes)
{
    CRtcpParser p(0xCAFEBABE);
    ASSERT_EQ(0, p.reset());
    RtcpSenderInfo s = {10, 12345, 0x01020304};
    p.setSenderInfo(&s);
    Bytes b = built(&CRtcpParser::makeSrSdes, p);
    // 28 bytes of SR plus 20 of SDES. RTCP length fields count 32-bit words minus one, so 28 bytes
    // give 6.
    ASSERT_EQ(48u, b.size());
    // SR: 28 bytes, no report block.
    EXPECT_EQ((Bytes{0x80, 200, 0, 6, 0xCA, 0xFE, 0xBA, 0xBE}), Bytes(b.begin(), b.begin() + 8));
    // Bytes 8 to 15 hold the NTP time, which comes from the clock and is left out here. The RTP
    // timestamp follows it, then the packet and byte counts, an order that differs from the fields
    // of RtcpSenderInfo.
    EXPECT_EQ(0x01020304u, be32(&b[16]));
    EXPECT_EQ(10u, be32(&b[20]));
    EXPECT_EQ(12345u, be32(&b[24]));
    // SDES with the CNAME: 20 bytes, length field 4, END and padding zero.
    Bytes sdes = {0x81, 202, 0, 4, 0xCA, 0xFE, 0xBA, 0xBE, 1, 8, 'Z', 'U', 'D', 'i', 'r', 'o', 'z', 'u', 0, 0};
    EXPECT_EQ(sdes, Bytes(b.begin() + 28, b.end()));
}

TEST_F(RtcpParserTest, ReceiverReportCarriesTheCountsAsGiven)
{
    CRtcpParser p(7);
    // Two values are wider than their place in the block: the fraction lost has one byte, so 0x1FF
    // appears as FF, and the cumulative loss has three, so 0x01020304 appears as 02 03 04.
    RtcpReportBlock r = {0x11223344, 0x1FF, 0x01020304, 0x0001ABCD};
    p.setReceiverInfo(&r);
    Bytes b = built(&CRtcpParser::makeRrSdes, p);
    ASSERT_EQ(52u, b.size());
    // The last twelve zeros are the jitter, last SR and delay words, for which RtcpReportBlock is
    // given no value here.
    Bytes rr = {0x81, 201, 0, 7, 0, 0, 0, 7, 0x11, 0x22, 0x33, 0x44, 0xFF, 0x02, 0x03, 0x04,
                0x00, 0x01, 0xAB, 0xCD, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(rr, Bytes(b.begin(), b.begin() + 32));
    // reset clears what the last report carried.
    p.reset();
    b = built(&CRtcpParser::makeRrSdes, p);
    EXPECT_EQ(0u, be32(&b[8]));
    EXPECT_EQ(0u, be32(&b[12]));
}

TEST_F(RtcpParserTest, SdesItemsFitTheRoomOrAreDropped)
{
    // An SDES with one item needs 4 header bytes, 4 of SSRC, 2 for item type and length, the text,
    // at least one END byte and padding to a multiple of 4. 255 characters make 266, padded to
    // 268; "abc" makes 14, padded to 16, which is too much for 12. A dropped item leaves 12 bytes:
    // header, SSRC and four zeros.
    struct Case
    {
        std::string host;
        std::uint32_t room;  // room left behind the RR
        std::size_t sdes;
    } cases[] = {
        {"", 100, 20},                       // no host name: the fallback CNAME
        {std::string(255, 'h'), 268, 268},   // the longest item just fits
        {std::string(255, 'h'), 267, 12},    // one byte short: no item
        {"abc", 12, 12},
    };
    for (const Case& c : cases) {
        g_host = c.host;
        CRtcpParser p(1);
        Bytes b = built(&CRtcpParser::makeRrSdes, p, 32 + c.room);
        ASSERT_EQ(32 + c.sdes, b.size()) << c.host.size() << " in " << c.room;
        const std::uint8_t* s = &b[32];
        EXPECT_EQ(c.sdes / 4 - 1, static_cast<std::size_t>(s[2] << 8 | s[3]));
        if (c.sdes == 12) {
            EXPECT_EQ((Bytes{0, 0, 0, 0}), Bytes(s + 8, s + 12));
        }
        if (c.host.empty()) {
            // The text equals the name from SetUp, but g_host is empty here, so it cannot have
            // come through the hook.
            EXPECT_EQ(0, std::memcmp(s + 10, "ZUDirozu", 8));
        }
    }
}

TEST_F(RtcpParserTest, ByeFollowsRrOrSr)
{
    CRtcpParser p(0x55);
    std::vector<std::uint8_t> buf(1496);
    RtcpReportBlock r = {1, 2, 3, 4};
    p.setReceiverInfo(&r);
    std::uint32_t size = 1496;
    ASSERT_NE(nullptr, p.makeBye(buf.data(), &size, "End of Stream", 13));
    // 32 bytes of RR plus 24 of BYE: 4 header, 4 SSRC, 1 length byte, 13 of text and 2 of padding.
    ASSERT_EQ(56u, size);
    EXPECT_EQ(201, buf[1]);
    Bytes bye(buf.begin() + 32, buf.begin() + 56);
    Bytes want = {0x81, 203, 0, 5, 0, 0, 0, 0x55, 13};
    want.insert(want.end(), {'E', 'n', 'd', ' ', 'o', 'f', ' ', 'S', 't', 'r', 'e', 'a', 'm', 0, 0});
    EXPECT_EQ(want, bye);

    RtcpSenderInfo s = {5, 500, 9};
    // Setting sender info turns the leading report into an SR although receiver info was set
    // before, so the total falls by 4 to 52.
    p.setSenderInfo(&s);
    size = 1496;
    ASSERT_NE(nullptr, p.makeBye(buf.data(), &size, "End of Stream", 13));
    EXPECT_EQ(52u, size);
    EXPECT_EQ(200, buf[1]);
    // A reason that does not fit is left out.
    size = 28 + 12;
    ASSERT_NE(nullptr, p.makeBye(buf.data(), &size, "End of Stream", 13));
    // The whole BYE would need 52 bytes and 40 are there. Without the reason it shrinks to 8
    // bytes, length field 1, which gives 28 + 8.
    EXPECT_EQ(36u, size);
    EXPECT_EQ(1, buf[28 + 3]);
}

TEST_F(RtcpParserTest, BuildersRefuseTooLittleRoom)
{
    CRtcpParser p(1);
    // Room for the report alone is not enough: 35 and 31 leave 3 bytes behind the RR and the SR,
    // too few even for an SDES without items.
    EXPECT_TRUE(built(&CRtcpParser::makeRrSdes, p, 35).empty());
    EXPECT_TRUE(built(&CRtcpParser::makeSrSdes, p, 31).empty());
    EXPECT_FALSE(built(&CRtcpParser::makeRrSdes, p, 44).empty());  // RR + SDES of 12
    std::uint32_t size = 100;
    EXPECT_EQ(nullptr, p.makeSrSdes(nullptr, &size));
    EXPECT_EQ(100u, size);
    // An item needs both a length above zero and a text pointer.
    EXPECT_EQ(-1, p.addSdesItem(2, 0, "x"));
    EXPECT_EQ(-1, p.addSdesItem(2, 1, nullptr));
}

TEST_F(RtcpParserTest, TimeZoneMovesTheNtpStamp)
{
    std::int64_t now = 1700000000123LL;
    // The upper 32 bits are seconds since 1900, which is 2208988800 s before the Unix epoch; the
    // lower 32 bits are the fraction of a second, here 123 ms scaled by 2^32.
    std::uint64_t utc = CRtcpParser::ntpTimestamp(now, 0);
    EXPECT_EQ(1700000000ULL + 2208988800ULL, utc >> 32);
    EXPECT_EQ(static_cast<std::uint32_t>(0.123 * 4294967296.0), static_cast<std::uint32_t>(utc));
    // Zone numbers are table positions, not hours: 13 moves the stamp back 8 hours and 32 moves it
    // forward 12.
    EXPECT_EQ((utc >> 32) - 28800, CRtcpParser::ntpTimestamp(now, 13) >> 32);
    EXPECT_EQ((utc >> 32) + 43200, CRtcpParser::ntpTimestamp(now, 32) >> 32);

    // In a built SR: zone 13 by default, 28800 s behind zone 0.
    CRtcpParser p(1);
    Bytes shifted = built(&CRtcpParser::makeSrSdes, p);
    ASSERT_EQ(0, p.setTimeZone(0));
    Bytes plain = built(&CRtcpParser::makeSrSdes, p);
    std::int64_t diff = static_cast<std::int64_t>(be32(&plain[8])) - be32(&shifted[8]);
    // The unshifted report is built second, so a second boundary between the two builds may add 1.
    EXPECT_GE(diff, 28800);
    EXPECT_LE(diff, 28801);
    std::uint64_t wall = static_cast<std::uint64_t>(std::time(nullptr)) + 2208988800ULL;
    // The wall clock is read after the build and cannot be behind it in a normal run. The
    // subtraction is unsigned, so a stamp in the future would wrap to a huge value and fail too.
    EXPECT_LE(wall - be32(&plain[8]), 1u);

    std::string log = LumaTest::captureStderr([&] {
        EXPECT_EQ(-1, p.setTimeZone(33));
        EXPECT_EQ(-1, p.setTimeZone(-1));
    });
    EXPECT_NE(std::string::npos, log.find("invalid parameter timezone:33 !")) << log;
    EXPECT_EQ(0, p.setTimeZone(32));
}

TEST_F(RtcpParserTest, ParseDataCountsWellFormedPackets)
{
    CRtcpParser p(3);
    RtcpSenderInfo s = {1, 2, 3};
    p.setSenderInfo(&s);
    Bytes srSdes = built(&CRtcpParser::makeSrSdes, p);
    Bytes sr(srSdes.begin(), srSdes.begin() + 28);
    Bytes sdes(srSdes.begin() + 28, srSdes.end());
    // Drops the sender info set above, so that makeBye leads with a receiver report.
    p.reset();
    std::vector<std::uint8_t> buf(1496);
    std::uint32_t size = 1496;
    p.makeBye(buf.data(), &size, "bye", 3);
    Bytes rrBye(buf.begin(), buf.begin() + size);
    Bytes rrByeSdes = rrBye;
    rrByeSdes.insert(rrByeSdes.end(), sdes.begin(), sdes.end());
    Bytes padded = sr;
    // 0x20 is the padding bit in the first header byte. The plain SR in front still counts, which
    // shows that parsing stops at the padded packet and keeps the earlier count.
    padded[0] |= 0x20;
    Bytes srPadded = sr;
    srPadded.insert(srPadded.end(), padded.begin(), padded.end());
    Bytes longField = sr;
    longField.insert(longField.end(), sdes.begin(), sdes.end());
    longField[28 + 3] += 1;  // the SDES claims 4 bytes more than there are
    Bytes sdesSr = sdes;
    sdesSr.insert(sdesSr.end(), sr.begin(), sr.end());
    Bytes srTail = sr;
    srTail.insert(srTail.end(), {0x80, 0xC8});
    Bytes app = sr;
    app.insert(app.end(), {0x80, 204, 0, 0});
    Bytes v1 = sr;
    // The top two bits hold the version: 0x80 is version 2, 0x40 is version 1.
    v1[0] = 0x40;

    // A bad packet ends the walk but does not take back the packets before it. A BYE ends it as
    // well: in rr+bye+sdes the SDES behind the BYE is not counted. For the wrong length field, the
    // SDES claims 24 bytes from offset 28, hence 52 expected against 48 present.
    struct Case
    {
        const char* name;
        const Bytes& data;
        // Whether the first packet must be a report; the same SDES + SR data gives 0 with the
        // check and 2 without it.
        bool compound;
        std::uint32_t count;
        std::uint8_t bye;
        const char* log;
    } cases[] = {
        {"sr+sdes", srSdes, true, 2, 0, nullptr},
        {"rr+bye+sdes", rrByeSdes, true, 2, 1, nullptr},
        {"sdes first, checked", sdesSr, true, 0, 0, "invalid compound rule!"},
        {"sdes first, unchecked", sdesSr, false, 2, 0, nullptr},
        {"padding bit", srPadded, true, 1, 0, "rtcp_hdr_t : count:00, p:01, version:02, pt:c8"},
        {"version 1", v1, false, 0, 0, "checkout rtcp header failed!"},
        {"length past the end", longField, true, 1, 0, "rtcp packet length error, expect:52, actual:48!"},
        {"two bytes behind an SR", srTail, true, 1, 0, nullptr},
        {"type 204 counts", app, true, 2, 0, nullptr},
    };
    for (const Case& c : cases) {
        // Starts at a value that is neither 0 nor 1, so a parse that leaves the flag unwritten is
        // noticed.
        std::uint8_t bye = 9;
        std::uint32_t n = 0;
        std::string log = LumaTest::captureStderr([&] {
            n = p.parseData(c.data.data(), static_cast<std::uint32_t>(c.data.size()), &bye, c.compound);
        });
        EXPECT_EQ(c.count, n) << c.name;
        EXPECT_EQ(c.bye, bye) << c.name;
        if (c.log) {
            EXPECT_NE(std::string::npos, log.find(c.log)) << c.name << ": " << log;
        }
    }
    std::uint8_t bye = 9;
    // Three bytes are less than the 4-byte header; the flag is still cleared.
    EXPECT_EQ(0u, p.parseData(srSdes.data(), 3, &bye, false));
    EXPECT_EQ(0, bye);
    EXPECT_EQ(0u, p.parseData(nullptr, 100, &bye, false));
}

// GStreamer's RTSP server over UDP (fixtures/make_rtcp_fixtures.sh): SR +
// SDES while playing, SR + SDES + BYE when the stream ends.
TEST_F(RtcpParserTest, GStreamerReportsParseWithTheByeFlag)
{
    std::ifstream f(std::string(LUMA_SOURCE_DIR) + "/tests/streamsvr/session/fixtures/gst_rtcp.hex");
    std::vector<Bytes> datagrams;
    std::string line;
    while (std::getline(f, line)) {
        Bytes b;
        // Two hex digits make one byte and one line makes one datagram; an odd character at the
        // end of a line is ignored.
        for (std::size_t i = 0; i + 1 < line.size(); i += 2)
            b.push_back(static_cast<std::uint8_t>(std::stoi(line.substr(i, 2), nullptr, 16)));
        if (!b.empty())
            datagrams.push_back(b);
    }
    // Without this an unreadable fixture would give no datagrams and the loop would check nothing.
    ASSERT_GE(datagrams.size(), 2u);
    CRtcpParser p(1);
    int byes = 0;
    for (std::size_t i = 0; i < datagrams.size(); ++i) {
        const Bytes& d = datagrams[i];
        std::uint8_t bye = 9;
        std::uint32_t n = p.parseData(d.data(), static_cast<std::uint32_t>(d.size()), &bye, true);
        bool last = i + 1 == datagrams.size();
        // The final datagram holds the BYE as its third packet, and it counts like the other two.
        EXPECT_EQ(last ? 3u : 2u, n) << i;
        EXPECT_EQ(last ? 1 : 0, bye) << i;
        byes += bye;
    }
    EXPECT_EQ(1, byes);
}

// The header grammar: message framing, the value readers, edits and the
// collection of header lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "netframework/SockAddrStorage.h"
#include "netframework/StrParser.h"
#include "streamapp/RtspMethod.h"
#include "streamapp/RtspParser.h"
#include "streamapp/RtspReqParser.h"

using namespace Orvane::StreamApp;
using Orvane::NetFramework::CSockAddrStorage;
using Orvane::NetFramework::CStrParser;

namespace {

// Feeds handwritten RTSP messages to CRtspParser and compares the result codes and fields that
// come back. Framing tests go through frame(), where length goes in as the number of bytes at hand
// and comes out as the length of the first message. The value readers take a CStrParser laid over
// a message and search it for their header; a test that reuses such a scanner calls ResetAll
// first, so that the next lookup starts at the head again. The last tests turn to changing text
// with applyHeaderEdits and to gathering lines with collectHeaders, whose list lives on from one
// answer to the next.
int frame(const std::string& text, std::size_t& length, RtspInfo::Header& header)
{
    CRtspParser parser;
    length = text.size();
    return parser.preParse(text.data(), length, header);
}

// Hands back the TransportInfo even when readTransport fails, so a caller that expects a failure
// has to pass result and check it. The url stands for the request URL, from which the source
// address is taken when the header names none.
TransportInfo transportOf(const std::string& message, const std::string& url = "", int* result = nullptr)
{
    CRtspParser parser;
    CStrParser scanner(message.c_str());
    TransportInfo t;
    int r = parser.readTransport(scanner, t, url);
    if (result)
        *result = r;
    return t;
}

}  // namespace

// Method names match in any case, as get_parameter shows. A good start line alone is not enough: a
// missing CSeq, an unknown method or a status line without a number gives PRE_ERROR, not
// PRE_INCOMPLETE, because more data would not mend it.
TEST(RtspHeader, PreParseStartLines)
{
    struct Case
    {
        const char* text;
        int result;
        std::int32_t method;
        // An unreadable CSeq does not fail the message. "abc" comes out as 4294967295, which is -1
        // in 32 unsigned bits, while a message with no CSeq at all is refused.
        std::uint32_t cseq;
        std::uint32_t status;
    } cases[] = {
        {"OPTIONS rtsp://h/ RTSP/1.0\r\nCSeq: 3\r\n\r\n", CRtspParser::PRE_REQUEST, RTSP_OPTIONS, 3, 0},
        {"RTSP/1.0 401 Unauthorized\r\nCSeq: 4\r\n\r\n", CRtspParser::PRE_RESPONSE, RTSP_RESPONSE, 4, 401},
        {"get_parameter rtsp://h/ RTSP/1.0\r\ncseq: 12\r\n\r\n", CRtspParser::PRE_REQUEST, RTSP_GET_PARAMETER, 12, 0},
        {"SET_PARAMETER rtsp://h/ RTSP/1.0\r\nCSeq: 1\r\n\r\n", CRtspParser::PRE_REQUEST, RTSP_SET_PARAMETER, 1, 0},
        {"TEARDOWN rtsp://h/ RTSP/1.0\r\nCSeq: 2\r\n\r\n", CRtspParser::PRE_REQUEST, RTSP_TEARDOWN, 2, 0},
        // "CSeq:" is also found inside "X-CSeq:".
        {"RTSP/1.0 200 OK\r\nX-CSeq: 9\r\n\r\n", CRtspParser::PRE_RESPONSE, RTSP_RESPONSE, 9, 200},
        {"RTSP/1.0 200 OK\r\nCSeq: abc\r\n\r\n", CRtspParser::PRE_RESPONSE, RTSP_RESPONSE, 4294967295u, 200},
        {"RTSP/1.0 200 OK\r\nServer: x\r\n\r\n", CRtspParser::PRE_ERROR, 0, 0, 0},
        {"HELLO rtsp://h/ RTSP/1.0\r\nCSeq: 1\r\n\r\n", CRtspParser::PRE_ERROR, 0, 0, 0},
        {"RTSP/1.0 OK\r\nCSeq: 1\r\n\r\n", CRtspParser::PRE_ERROR, 0, 0, 0},
        {"RTSP/1.0\r\nCSeq: 1\r\n\r\n", CRtspParser::PRE_ERROR, 0, 0, 0},
    };
    for (const Case& c : cases) {
        RtspInfo::Header h;
        std::size_t length = 0;
        std::string text = c.text;
        EXPECT_EQ(frame(text, length, h), c.result) << c.text;
        // The zeros in the error rows are fillers: after PRE_ERROR neither the header nor the
        // length is compared.
        if (c.result == CRtspParser::PRE_ERROR)
            continue;
        EXPECT_EQ(length, text.size());
        EXPECT_EQ(h.method, c.method) << c.text;
        EXPECT_EQ(h.cseq, c.cseq) << c.text;
        // A request has no status, so the 0 in the request rows is not checked.
        if (c.result == CRtspParser::PRE_RESPONSE) {
            EXPECT_EQ(h.status, c.status) << c.text;
        }
    }
}

TEST(RtspHeader, PreParseFramesBodiesAndPartialMessages)
{
    RtspInfo::Header h;
    std::size_t length = 0;
    EXPECT_EQ(frame("RTSP/1.0 200 OK\r\nCSeq: 1\r\n", length, h), CRtspParser::PRE_INCOMPLETE);
    // Until the empty line after the header has arrived the total size is unknown, and length
    // comes back as 0 instead of the bytes passed in.
    EXPECT_EQ(length, 0u);

    const std::string head = "RTSP/1.0 200 OK\r\nCSeq: 2\r\nContent-Length: 10\r\n\r\n";
    EXPECT_EQ(frame(head + "12345", length, h), CRtspParser::PRE_INCOMPLETE);
    // Once the header is complete, length gives the size needed, not the size at hand. The head is
    // 48 bytes and 5 body bytes follow, so 53 went in and 58 comes out, which tells a caller how
    // much to wait for.
    EXPECT_EQ(length, head.size() + 10);

    // A whole message followed by the start of the next: only the first counts,
    // and the next one's Content-Length does not leak into it.
    const std::string first = "RTSP/1.0 200 OK\r\nCSeq: 3\r\n\r\n";
    const std::string next = "RTSP/1.0 200 OK\r\nCSeq: 4\r\nContent-Length: 900\r\n\r\nabc";
    EXPECT_EQ(frame(first + next, length, h), CRtspParser::PRE_RESPONSE);
    // The first message is 28 bytes (17 for the status line, 9 for CSeq, 2 for the empty line),
    // and byte 28 is where the caller must start the next parse.
    EXPECT_EQ(length, first.size());
    EXPECT_EQ(h.cseq, 3u);

    // The same cut must hold after a body: the 10 announced bytes belong to this message and the
    // bytes of the next one stay outside.
    EXPECT_EQ(frame(head + "1234567890" + next, length, h), CRtspParser::PRE_RESPONSE);
    EXPECT_EQ(length, head.size() + 10);

    // Negative or unreadable lengths count as 0.
    EXPECT_EQ(frame("RTSP/1.0 200 OK\r\nCSeq: 5\r\nContent-Length: -7\r\n\r\n", length, h), CRtspParser::PRE_RESPONSE);
    EXPECT_EQ(frame("RTSP/1.0 200 OK\r\nCSeq: 5\r\nContent-Length: x\r\n\r\n", length, h), CRtspParser::PRE_RESPONSE);
}

TEST(RtspHeader, PreParseRefusesWhatCanNeverFit)
{
    RtspInfo::Header h;
    CRtspParser parser;
    std::size_t length = 10;
    EXPECT_EQ(parser.preParse(nullptr, length, h), CRtspParser::PRE_ERROR);
    // Without a header end this would be PRE_INCOMPLETE if it were short. At 65540 bytes it is an
    // error, since a caller that went on waiting could never get a complete message.
    std::string big(65540, 'x');
    length = big.size();
    EXPECT_EQ(parser.preParse(big.data(), length, h), CRtspParser::PRE_ERROR);
    // A Content-Length that no receive buffer holds (also one that would
    // overflow 32 bits) is an error, not a wait for ever.
    for (const char* cl : {"65536", "4294967296", "18446744073709551615", "99999999999999999999999"}) {
        // 4294967296 is 2 to the power 32 and would shrink to 0 in a 32-bit variable, making the
        // message look finished with no body. The last value is too large even for 64 bits, so the
        // digits themselves must be checked for overflow.
        std::size_t n = 0;
        EXPECT_EQ(frame(std::string("RTSP/1.0 200 OK\r\nCSeq: 1\r\nContent-Length: ") + cl + "\r\n\r\n", n, h),
                  CRtspParser::PRE_ERROR)
            << cl;
    }
}

TEST(RtspHeader, ValueLookup)
{
    CRtspParser parser;
    CStrParser scanner("RTSP/1.0 200 OK\r\nsession:   abc;timeout=60\r\nEmpty:\r\nNext: x\r\n\r\n");
    std::string value;
    // The name matches in any case and the blanks before the value are skipped. The result is the
    // length of the value: 3 for "abc", 1 for the semicolon and 10 for "timeout=60".
    EXPECT_EQ(parser.headerValue(scanner, "Session:", value), 14);
    EXPECT_EQ(value, "abc;timeout=60");
    scanner.ResetAll();
    // A limit of 3 shortens only the copied text. The result is still the full 14, so a caller can
    // see that the value was cut.
    EXPECT_EQ(parser.headerValue(scanner, "Session:", value, 3), 14);
    EXPECT_EQ(value, "abc");
    scanner.ResetAll();
    // A header that is there but empty gives 0 and clears the text left by the previous lookup;
    // only a missing header gives -1. Callers must not treat the two alike.
    EXPECT_EQ(parser.headerValue(scanner, "Empty:", value), 0);
    EXPECT_EQ(value, "");
    scanner.ResetAll();
    EXPECT_EQ(parser.headerValue(scanner, "Missing:", value), -1);
}

TEST(RtspHeader, SessionReaderAndCheck)
{
    CRtspParser parser;
    std::string id, value;
    CStrParser scanner("RTSP/1.0 200 OK\r\nCSeq: 1\r\nSession: 7A3F;timeout=60\r\n\r\n");
    // The id stops at the semicolon, because the timeout is a parameter and not part of what is
    // sent back or compared. The optional third argument receives the whole value.
    ASSERT_EQ(parser.readSession(scanner, id, &value), 0);
    EXPECT_EQ(id, "7A3F");
    EXPECT_EQ(value, "7A3F;timeout=60");
    scanner.ResetAll();
    // An empty expected id means that no session is known yet, so the check passes whatever the
    // message carries.
    EXPECT_EQ(parser.checkSession(scanner, ""), 0);
    scanner.ResetAll();
    EXPECT_EQ(parser.checkSession(scanner, "7A3F"), 0);
    scanner.ResetAll();
    // Header names ignore case but session ids do not: "7a3f" is another session than "7A3F".
    EXPECT_EQ(parser.checkSession(scanner, "7a3f"), -1);
    CStrParser none("PLAY rtsp://h/ RTSP/1.0\r\nCSeq: 1\r\n\r\n");
    EXPECT_EQ(parser.readSession(none, id), -1);
    none.ResetAll();
    // Once an id is expected, a message without a Session header fails the check as well.
    EXPECT_EQ(parser.checkSession(none, "7A3F"), -1);
}

TEST(RtspHeader, BodyReader)
{
    CRtspParser parser;
    std::string type, body;
    CStrParser sdp("RTSP/1.0 200 OK\r\nCSeq: 2\r\nContent-Type: application/sdp\r\nContent-Length: 5\r\n\r\nv=0\r\nextra");
    // Content-Length decides where the body ends: "v=0" and its line end make 5 bytes, and "extra"
    // behind them is left out.
    EXPECT_EQ(parser.readBody(sdp, type, body), 0);
    EXPECT_EQ(type, "application/sdp");
    EXPECT_EQ(body, "v=0\r\n");
    CStrParser noType("GET_PARAMETER rtsp://h/ RTSP/1.0\r\nCSeq: 2\r\nContent-Length: 4\r\n\r\nabcd");
    EXPECT_EQ(parser.readBody(noType, type, body), 0);
    // type still held "application/sdp" from the read before, so this also shows that a missing
    // Content-Type clears it and is no failure.
    EXPECT_EQ(type, "");
    EXPECT_EQ(body, "abcd");
    // Shorter than announced: what there is.
    CStrParser shortBody("RTSP/1.0 200 OK\r\nContent-Length: 50\r\n\r\nab");
    EXPECT_EQ(parser.readBody(shortBody, type, body), 0);
    EXPECT_EQ(body, "ab");
    CStrParser empty("RTSP/1.0 200 OK\r\nCSeq: 2\r\n\r\n");
    // No Content-Length means no body, reported as -1. That differs from the short body above,
    // which is a success with less text.
    EXPECT_EQ(parser.readBody(empty, type, body), -1);
}

TEST(RtspHeader, TransportValues)
{
    struct Case
    {
        const char* line;
        // kind follows the lower transport and packetForm the words before it. "RTP/AVP" gives
        // form 2, "OV/AVP" 0 and "OV/RTP" 5. Without a lower part "RTP/AVP" counts as UDP, kind 1,
        // unless "multicast" turns it into kind 4.
        std::int32_t kind, packetForm;
        // Interleaved channels and multicast ports have no separate sides, so one pair in the text
        // fills both the server and the client pair. Unicast UDP keeps client_port and server_port
        // apart.
        std::uint32_t server0, server1, client0, client1;
        // The ssrc digits are hexadecimal without a prefix: "1A2B" is 0x1A2B, or 6699, and leading
        // zeros as in "0000BEEF" do not matter.
        std::uint32_t ssrc;
    } cases[] = {
        {"RTP/AVP/TCP;unicast;interleaved=0-1", 0, 2, 0, 1, 0, 1, 0},
        {"OV/RTP/TCP;interleaved=2-3", 0, 5, 2, 3, 2, 3, 0},
        {"OV/AVP/TCP;unicast;interleaved=4-5;ssrc=0000BEEF", 0, 0, 4, 5, 4, 5, 0xBEEF},
        {"RTP/AVP/OVTP;unicast", 2, 2, 0, 0, 0, 0, 0},
        {"RTP/AVP;unicast;client_port=5000-5001;server_port=6000-6001;ssrc=1A2B", 1, 2, 6000, 6001, 5000, 5001,
         0x1A2B},
        {"RTP/AVP/UDP;unicast;client_port=5000-5001;server_port=6000-6001;ssrc=1A2B;mode=\"PLAY\"", 1, 2, 6000, 6001,
         5000, 5001, 0x1A2B},
        {"RTP/AVP;multicast;destination=239.1.1.1;port=7000-7001;ttl=8", 4, 2, 7000, 7001, 7000, 7001, 0},
        // A multicast pair without "port=" is still found inside "client_port=".
        {"RTP/AVP;multicast;destination=239.1.1.1;client_port=7002-7003", 4, 2, 7002, 7003, 7002, 7003, 0},
        // Single ports: the second number stays 0.
        {"RTP/AVP;unicast;client_port=5000;server_port=6000-", 1, 2, 6000, 0, 5000, 0, 0},
    };
    for (const Case& c : cases) {
        // Starts as a failure, so the check below passes only if the reader's own result was
        // stored.
        int result = -1;
        TransportInfo t = transportOf(std::string("RTSP/1.0 200 OK\r\nCSeq: 3\r\nTransport: ") + c.line + "\r\n\r\n",
                                      "", &result);
        EXPECT_EQ(result, 0) << c.line;
        EXPECT_EQ(t.kind, c.kind) << c.line;
        EXPECT_EQ(t.packetForm, c.packetForm) << c.line;
        EXPECT_EQ(t.serverPair[0], c.server0) << c.line;
        EXPECT_EQ(t.serverPair[1], c.server1) << c.line;
        EXPECT_EQ(t.clientPair[0], c.client0) << c.line;
        EXPECT_EQ(t.clientPair[1], c.client1) << c.line;
        EXPECT_EQ(t.ssrc, c.ssrc) << c.line;
    }
}

TEST(RtspHeader, TransportAddresses)
{
    const std::string head = "RTSP/1.0 200 OK\r\nCSeq: 3\r\nTransport: ";
    TransportInfo t = transportOf(head + "RTP/AVP;multicast;destination=239.1.1.1;port=7000-7001;ttl=8\r\n\r\n");
    EXPECT_EQ(t.multicast, 1);
    EXPECT_EQ(t.destination, "239.1.1.1");
    EXPECT_EQ(t.ttl, 8);
    // Without source=, the host of the request URL.
    t = transportOf(head + "RTP/AVP;unicast;client_port=5000-5001;server_port=6000-6001\r\n\r\n",
                    "rtsp://192.168.1.108:554/cam/realmonitor");
    // The port 554 and the path of the URL are dropped; only the host becomes the source.
    EXPECT_EQ(t.source, "192.168.1.108");
    t = transportOf(head + "RTP/AVP;unicast;source=10.1.2.3;server_port=6000-6001\r\n\r\n", "rtsp://192.168.1.108/x");
    EXPECT_EQ(t.source, "10.1.2.3");
    // An IPv6 address stands here without brackets, so its colons must not end the value. No URL
    // is given, hence the address can only come from the header.
    t = transportOf(head + "RTP/AVP;unicast;source=fe80::2;server_port=6000-6001\r\n\r\n");
    EXPECT_EQ(t.source, "fe80::2");
    // A name is no address: not looked up.
    t = transportOf(head + "RTP/AVP;multicast;destination=localhost;port=7000-7001\r\n\r\n");
    EXPECT_EQ(t.destination, "");
}

TEST(RtspHeader, TransportFailures)
{
    int result = 0;
    transportOf("RTSP/1.0 200 OK\r\nCSeq: 3\r\n\r\n", "", &result);
    EXPECT_EQ(result, -1);
    // The header is present here, but its protocol words match no supported form. Both this and a
    // missing header end in -1, so the result alone does not tell them apart.
    transportOf("RTSP/1.0 200 OK\r\nCSeq: 3\r\nTransport: RAW/RAW/UDP;unicast\r\n\r\n", "", &result);
    EXPECT_EQ(result, -1);
}

TEST(RtspHeader, RangeValues)
{
    CRtspParser parser;
    // The caller's RangeInfo is reused from one read to the next, so a value that the reader
    // failed to write would show up as one left over from the read before.
    auto read = [&](const std::string& value, RangeInfo& r) {
        CStrParser scanner(("RTSP/1.0 200 OK\r\nCSeq: 1\r\nRange: " + value + "\r\n\r\n").c_str());
        return parser.readRange(scanner, r);
    };
    RangeInfo r;
    EXPECT_EQ(read("npt=10.5-", r), 0);
    EXPECT_EQ(r.kind, RangeInfo::NPT);
    EXPECT_DOUBLE_EQ(r.nptStart, 10.5);
    // An open end is stored as 0.0, not as a missing value, so code that uses the range must read
    // an end of 0 as "until the end".
    EXPECT_DOUBLE_EQ(r.nptEnd, 0.0);
    EXPECT_EQ(read("npt=0.000-3600.250", r), 0);
    EXPECT_DOUBLE_EQ(r.nptEnd, 3600.25);
    // The start splits into 2018, 3, 30 and 10:15:00, and ".25" becomes 25 hundredths. The end has
    // no fraction, which gives 0 hundredths.
    EXPECT_EQ(read("clock=20180330T101500.25Z-20180330T111500Z", r), 0);
    EXPECT_EQ(r.kind, RangeInfo::CLOCK);
    EXPECT_EQ(r.clockStart.year, 2018);
    EXPECT_EQ(r.clockStart.month, 3);
    EXPECT_EQ(r.clockStart.day, 30);
    EXPECT_EQ(r.clockStart.hour, 10);
    EXPECT_EQ(r.clockStart.minute, 15);
    EXPECT_EQ(r.clockStart.second, 0);
    EXPECT_EQ(r.clockStart.hundredths, 25);
    EXPECT_EQ(r.clockEnd.hour, 11);
    EXPECT_EQ(r.clockEnd.hundredths, 0);
    EXPECT_EQ(read("clock=20180330T101500Z", r), -1);  // no '-'
    EXPECT_EQ(read("byte=100-200", r), 0);
    EXPECT_EQ(r.kind, RangeInfo::BYTE);
    EXPECT_EQ(r.byteStart, 100u);
    EXPECT_EQ(r.byteEnd, 200u);
    // A unit the reader does not know is no failure: it returns 0 and sets kind to NONE, replacing
    // the BYTE of the read before. A caller has to test kind as well as the result.
    EXPECT_EQ(read("smpte=0:10:00-", r), 0);
    EXPECT_EQ(r.kind, RangeInfo::NONE);
    CStrParser none("RTSP/1.0 200 OK\r\nCSeq: 1\r\n\r\n");
    EXPECT_EQ(parser.readRange(none, r), -1);
}

TEST(RtspHeader, RtpInfoEntries)
{
    CRtspParser parser;
    std::vector<SetupRequest> tracks(1);
    // The control text is the only link between an entry and its track: it is searched for in the
    // entry's url.
    tracks[0].control = "trackID=0";
    CStrParser scanner(
        "RTSP/1.0 200 OK\r\nCSeq: 5\r\nRTP-Info: url=rtsp://h/trackID=0;seq=17;rtptime=9000,"
        "url=rtsp://h/trackID=9;seq=1\r\n\r\n");
    std::vector<RtpInfoItem> items;
    ASSERT_EQ(parser.readRtpInfo(tracks, scanner, items), 0);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].trackIndex, 0);
    EXPECT_EQ(items[0].rtptime, 9000u);
    EXPECT_EQ(items[0].seq, 17);
    // An entry that fits no track keeps its place in the list with index -1, and its "seq=1" is
    // not passed on. Callers must test the index before they use it on the track list.
    EXPECT_EQ(items[1].trackIndex, -1);
    EXPECT_EQ(items[1].rtptime, 0u);
    EXPECT_EQ(items[1].seq, 0);

    // A plain substring test: "stream=1" also matches "stream=10".
    std::vector<SetupRequest> streams(2);
    streams[0].control = "stream=1";
    streams[1].control = "stream=10";
    CStrParser ten("RTSP/1.0 200 OK\r\nRTP-Info: url=rtsp://h/stream=10;seq=3;rtptime=4\r\n\r\n");
    ASSERT_EQ(parser.readRtpInfo(streams, ten, items), 0);
    ASSERT_EQ(items.size(), 1u);
    // The tracks are tried in order and the first hit wins, so index 0 is reported although the
    // second track is the exact match.
    EXPECT_EQ(items[0].trackIndex, 0);

    CStrParser none("RTSP/1.0 200 OK\r\nCSeq: 5\r\n\r\n");
    EXPECT_EQ(parser.readRtpInfo(tracks, none, items), -1);
    // The list still held one entry from the read before; a failed read empties it, so old timing
    // data cannot be taken for new.
    EXPECT_TRUE(items.empty());
}

TEST(RtspHeader, UrlAddress)
{
    CRtspParser parser;
    CSockAddrStorage a;
    char ip[64];
    ASSERT_EQ(parser.readUrlAddress("rtsp://192.168.1.108/cam", a), 0);
    EXPECT_EQ(a.GetPort(), 554);
    EXPECT_STREQ(a.GetIpStr(ip, sizeof ip), "192.168.1.108");
    // The scheme matches in any case, and the URL may end right after the port with no path.
    ASSERT_EQ(parser.readUrlAddress("RTSP://10.0.0.1:8554", a), 0);
    EXPECT_EQ(a.GetPort(), 8554);
    ASSERT_EQ(parser.readUrlAddress("rtsp://[fe80::1]:8554/x", a), 0);
    EXPECT_EQ(a.GetIpType(), CSockAddrStorage::IP_TYPE_IPV6);
    EXPECT_EQ(a.GetPort(), 8554);
    EXPECT_STREQ(a.GetIpStr(ip, sizeof ip), "fe80::1");
    // Without brackets the last colon belongs to the address, so "1" is not read as a port and the
    // default 554 applies.
    ASSERT_EQ(parser.readUrlAddress("rtsp://fe80::1/x", a), 0);
    EXPECT_EQ(a.GetPort(), 554);
    // These are refused: a host name, another scheme, an empty port, a port above 65535, text
    // after the port digits, an empty host and an unclosed bracket. Cut to 16 bits, 70000 would
    // pass as port 4464, so the range must be checked before the value is narrowed.
    for (const char* bad : {"rtsp://camera.local/x", "http://10.0.0.1/", "rtsp://10.0.0.1:/x", "rtsp://10.0.0.1:70000/", "rtsp://[fe80::1]:000000,9",
                            "rtsp://", "rtsp://[fe80::1/x"})
        EXPECT_EQ(parser.readUrlAddress(bad, a), -1) << bad;
}

TEST(RtspHeader, HeaderEdits)
{
    // X-Tail has no blank after its colon on purpose: a prepended value must still come out as
    // "X-Tail: b x".
    const std::string msg = "DESCRIBE rtsp://h/ RTSP/1.0\r\nCSeq: 1\r\nUser-Agent: a\r\nX-Tail:x\r\n\r\n";
    struct Case
    {
        // The op letter picks the edit: 'r' replaces the value, 'a' adds behind it, 'p' adds
        // before it and 'l' puts a second line of the same name below. With 'r', a name not found
        // becomes a new last header line. An unknown letter changes nothing and still returns 0.
        HeaderEdit edit;
        const char* expected;
    } cases[] = {
        {{"User-Agent", "b", 'r'}, "DESCRIBE rtsp://h/ RTSP/1.0\r\nCSeq: 1\r\nUser-Agent: b\r\nX-Tail:x\r\n\r\n"},
        {{"User-Agent", "b", 'a'}, "DESCRIBE rtsp://h/ RTSP/1.0\r\nCSeq: 1\r\nUser-Agent: a b\r\nX-Tail:x\r\n\r\n"},
        {{"User-Agent", "b", 'p'}, "DESCRIBE rtsp://h/ RTSP/1.0\r\nCSeq: 1\r\nUser-Agent: b a\r\nX-Tail:x\r\n\r\n"},
        {{"X-Tail", "b", 'p'}, "DESCRIBE rtsp://h/ RTSP/1.0\r\nCSeq: 1\r\nUser-Agent: a\r\nX-Tail: b x\r\n\r\n"},
        {{"User-Agent", "b", 'l'},
         "DESCRIBE rtsp://h/ RTSP/1.0\r\nCSeq: 1\r\nUser-Agent: a\r\nUser-Agent: b\r\nX-Tail:x\r\n\r\n"},
        {{"User-Agent", "b", 'z'}, "DESCRIBE rtsp://h/ RTSP/1.0\r\nCSeq: 1\r\nUser-Agent: a\r\nX-Tail:x\r\n\r\n"},
        {{"Missing", "v", 'r'},
         "DESCRIBE rtsp://h/ RTSP/1.0\r\nCSeq: 1\r\nUser-Agent: a\r\nX-Tail:x\r\nMissing: v\r\n\r\n"},
        // Case-sensitive, and only a whole header name at a line start.
        {{"user-agent", "v", 'r'},
         "DESCRIBE rtsp://h/ RTSP/1.0\r\nCSeq: 1\r\nUser-Agent: a\r\nX-Tail:x\r\nuser-agent: v\r\n\r\n"},
        {{"Tail", "v", 'r'}, "DESCRIBE rtsp://h/ RTSP/1.0\r\nCSeq: 1\r\nUser-Agent: a\r\nX-Tail:x\r\nTail: v\r\n\r\n"},
    };
    for (const Case& c : cases) {
        CRtspParser parser;
        std::string m = msg;
        EXPECT_EQ(parser.applyHeaderEdits(HeaderEditList{c.edit}, m), 0);
        EXPECT_EQ(m, c.expected) << c.edit.name << " " << c.edit.op;
    }
    // 'a' on a line that already ends with a blank adds none.
    CRtspParser parser;
    std::string m = "OPTIONS * RTSP/1.0\r\nX: a \r\n\r\n";
    parser.applyHeaderEdits(HeaderEditList{{"X", "b", 'a'}}, m);
    EXPECT_EQ(m, "OPTIONS * RTSP/1.0\r\nX: a b\r\n\r\n");
    // A body is never edited.
    m = "SET_PARAMETER rtsp://h/ RTSP/1.0\r\nCSeq: 1\r\nContent-Length: 9\r\n\r\nRequest:x";
    // The body starts with the very text "Request:", so a search that ran past the empty line
    // would hit it. The new line goes into the header instead, and Content-Length stays right at
    // 9.
    parser.applyHeaderEdits(HeaderEditList{{"Request", "y", 'r'}}, m);
    EXPECT_EQ(m, "SET_PARAMETER rtsp://h/ RTSP/1.0\r\nCSeq: 1\r\nContent-Length: 9\r\nRequest: y\r\n\r\nRequest:x");
    // No header end: unchanged.
    m = "OPTIONS * RTSP/1.0\r\nCSeq: 1\r\n";
    parser.applyHeaderEdits(HeaderEditList{{"X", "b", 'r'}}, m);
    EXPECT_EQ(m, "OPTIONS * RTSP/1.0\r\nCSeq: 1\r\n");
}

TEST(RtspHeader, HeaderEditsAreCapped)
{
    CRtspParser parser;
    std::string m = "OPTIONS * RTSP/1.0\r\nCSeq: 1\r\n\r\n";
    HeaderEditList edits;
    // Every line adds 1011 or 1012 bytes, so 40 of them come to about 40500, more than the cap
    // lets through.
    for (int i = 0; i < 40; ++i)
        edits.push_back(HeaderEdit{"X-Long" + std::to_string(i), std::string(1000, 'v'), 'r'});
    // The -1 means that not all edits were made, not that the message is untouched. A caller that
    // needs them all must drop the text.
    EXPECT_EQ(parser.applyHeaderEdits(edits, m), -1);
    EXPECT_LE(m.size(), static_cast<std::size_t>(CRtspParser::MAX_WRITTEN));
    EXPECT_GT(m.size(), 30000u);  // the edits that fit were made
    // The cut falls between whole edits, so the shortened message still ends with its empty line
    // and can be parsed.
    EXPECT_EQ(m.substr(m.size() - 4), "\r\n\r\n");
}

TEST(RtspHeader, CollectHeadersKeepsOrderAndDeduplicates)
{
    CRtspParser parser;
    const std::string msg = "RTSP/1.0 200 OK\r\nCSeq: 1\r\nServer: gst\r\nno colon line\r\nX-A:1\r\n\r\nbody: no";
    HeaderEditList list;
    // Collecting stops at the empty line and skips lines without a colon. That leaves three
    // entries, although "body: no" looks like a header.
    parser.collectHeaders(msg.data(), msg.size(), list);
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].name, "CSeq");
    // The value is everything after the colon, blank included, and so differs from what
    // headerValue returns. The op is a blank, which marks a collected line and is none of the edit
    // letters.
    EXPECT_EQ(list[0].value, " 1");
    EXPECT_EQ(list[0].op, ' ');
    EXPECT_EQ(list[1].name, "Server");
    EXPECT_EQ(list[2].name, "X-A");
    EXPECT_EQ(list[2].value, "1");
    // The same lines again change nothing; a new value of a name goes to the front.
    parser.collectHeaders(msg.data(), msg.size(), list);
    EXPECT_EQ(list.size(), 3u);
    const std::string next = "RTSP/1.0 200 OK\r\nCSeq: 2\r\n\r\n";
    parser.collectHeaders(next.data(), next.size(), list);
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(list[0].value, " 2");
    // The fifth other value of a name is overwritten in place.
    for (int i = 3; i <= 6; ++i) {
        // Values 1 and 2 are in the list already. 3, 4 and 5 bring the name to five entries, and 6
        // takes the place of one of them, so the count stays at 5.
        std::string m = "RTSP/1.0 200 OK\r\nCSeq: " + std::to_string(i) + "\r\n\r\n";
        parser.collectHeaders(m.data(), m.size(), list);
    }
    std::size_t cseqs = 0;
    for (const HeaderEdit& e : list)
        cseqs += e.name == "CSeq";
    EXPECT_EQ(cseqs, 5u);
}

TEST(RtspHeader, CollectedHeadersAreBoundedPerAnswerAndPerSession)
{
    // A device naming new headers in every answer: the model keeps the
    // first lines of an answer and a bounded number of names over the
    // session, and still the headers that came first.
    CRtspReqParser parser;
    RtspInfo info;
    // The number n goes into the header names, so no two answers share an "X-New" name, while CSeq
    // and Public repeat unchanged and add nothing after the first answer.
    auto answer = [](int n, int lines) {
        std::string m = "RTSP/1.0 200 OK\r\nCSeq: 7\r\nPublic: OPTIONS, GET_PARAMETER\r\n";
        for (int i = 0; i < lines; ++i)
            m += "X-New-" + std::to_string(n) + "-" + std::to_string(i) + ": v\r\n";
        return m + "\r\n";
    };
    std::string big = answer(0, 1000);
    parser.parseResponse(RTSP_OPTIONS, big.data(), big.size(), 7, info);
    // The first answer has 1002 header lines, and the per-answer limit alone decides how many are
    // kept.
    EXPECT_EQ(info.optionsReply.headers.size(), static_cast<std::size_t>(CRtspParser::MAX_COLLECTED_LINES));
    // These 500 answers bring 5000 further names, each answer small enough to pass the first
    // limit, so only the limit over the whole session can hold the list down.
    for (int n = 1; n <= 500; ++n) {
        std::string m = answer(n, 10);
        parser.parseResponse(RTSP_OPTIONS, m.data(), m.size(), 7, info);
    }
    const HeaderEditList& kept = info.optionsReply.headers;
    EXPECT_LE(kept.size(), static_cast<std::size_t>(CRtspParser::MAX_COLLECTED));
    // Public came near the top of the first answer. It must survive the flood, so the bound may
    // not work by pushing out the oldest names.
    EXPECT_TRUE(std::any_of(kept.begin(), kept.end(), [](const HeaderEdit& e) { return e.name == "Public"; }));
}

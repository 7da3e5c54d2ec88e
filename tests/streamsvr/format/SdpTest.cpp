/*
 * Checks the SDP parser, its writer and the payload helper against small in-memory descriptions
 * and a directory of .sdp files. A test builds its text, parses it into a fresh CSdpParser, then
 * reads the records, asks the query methods, or writes the description back and picks out lines by
 * prefix. The helper tests wrap a parser that has already been filled, so parsing comes before any
 * CSdpHelper query. Rejected input mostly shows up as a -1, a zero length or a kept default, and
 * where a message is expected too, stderr is captured around the call.
 */
#include <gtest/gtest.h>

#include "support/CommonTestSupport.h"

#include <dirent.h>

#include <cstring>
#include <string>
#include <vector>

#include "streamsvr/format/SdpHelper.h"
#include "streamsvr/format/SdpParser.h"

#include "support/FixtureUtil.h"

using namespace Orvane::StreamSvr;

namespace {

// Ends every line with CRLF, the last one included, so an empty string in the list becomes a blank
// line in the parsed text.
std::string sdpOf(const std::vector<std::string>& lines)
{
    std::string s;
    for (const std::string& l : lines)
        s += l + "\r\n";
    return s;
}

// The lines of a written description that start with the prefix.
std::vector<std::string> linesWith(const std::string& text, const std::string& prefix)
{
    std::vector<std::string> out;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t e = text.find("\r\n", pos);
        // A last line without CRLF still counts: it runs to the end of the text, and pos then
        // lands past the end and stops the loop.
        if (e == std::string::npos)
            e = text.size();
        std::string line = text.substr(pos, e - pos);
        // An empty prefix matches every line, which is how the defaults test collects the whole
        // output. A line shorter than the prefix compares unequal and is left out.
        if (line.compare(0, prefix.size(), prefix) == 0)
            out.push_back(line);
        pos = e + 2;
    }
    return out;
}

} // namespace

// Each row gives an input line, the TTL and address count it must yield, and the line the writer
// must produce. The last two differ from the input where a part is dropped on writing: IP6 rows
// lose the TTL but keep a count above 1, and an unreadable count falls back to 1 and is not
// written.
TEST(SdpLines, ConnectionFormsParseAndWriteBack)
{
    struct Case
    {
        const char* line;
        // Both numbers are 0 when the address has no slash part. A TTL without a count gives a
        // count of 1, so "/127" reads as 127 and 1.
        int ttl;
        int count;
        const char* written;
    } cases[] = {
        {"c=IN IP4 224.2.1.1/127/3", 127, 3, "c=IN IP4 224.2.1.1/127/3"},
        {"c=IN IP4 10.0.0.1", 0, 0, "c=IN IP4 10.0.0.1"},
        {"c=IN IP4 224.2.1.1/127", 127, 1, "c=IN IP4 224.2.1.1/127"},
        {"c=IN IP6 FF15::101/3", 3, 1, "c=IN IP6 FF15::101"},
        {"c=IN IP6 FF15::101/3/2", 3, 2, "c=IN IP6 FF15::101/2"},
        {"c=IN IP4 224.2.1.1/127/x", 127, 1, "c=IN IP4 224.2.1.1/127"},
    };
    for (const Case& c : cases) {
        CSdpParser p;
        ASSERT_EQ(0, p.parse(sdpOf({"v=0", c.line}).c_str()));
        std::list<SdpConnection> conns;
        ASSERT_EQ(0, p.getSessionConnections(conns)) << c.line;
        ASSERT_EQ(1u, conns.size());
        EXPECT_EQ(c.ttl, conns.front().ttl) << c.line;
        EXPECT_EQ(c.count, conns.front().addrCount) << c.line;
        std::vector<std::string> w = linesWith(p.getSdp(), "c=");
        ASSERT_EQ(1u, w.size());
        EXPECT_EQ(c.written, w[0]);
    }
    // A partly read line adds nothing: empty address before '/', TTL not a number.
    for (const char* bad : {"c=IN IP4 /12", "c=IN IP4 1.2.3.4/x", "c=IN", "c="}) {
        CSdpParser p;
        ASSERT_EQ(0, p.parse(sdpOf({"v=0", bad}).c_str()));
        std::list<SdpConnection> conns;
        // The bad line does not fail the parse, which still returns 0. It only leaves the session
        // without a connection, and the query reports that as -1.
        EXPECT_EQ(-1, p.getSessionConnections(conns)) << bad;
    }
}

// Covers which m= lines are kept and how their port, port count and formats are read. Rejected
// lines take no index, so the media numbers below count only the accepted ones.
TEST(SdpLines, MediaLinesFormatsAndPayloadType)
{
    CSdpParser p;
    ASSERT_EQ(0, p.parse(sdpOf({"v=0", "m=video 0 RTP/AVP 96", "m=audio 5000/2 RTP/AVP 0 8",
                                "m=application 9 TCP/WS wss", "m=video 7 RTP/AVP", "m=video x RTP/AVP 96",
                                "m=text 11/0 RTP/AVP 98 abc"})
                             .c_str()));
    // Six m= lines go in and four come out: "m=video 7 RTP/AVP" has no format and "m=video x" has
    // no numeric port. The text line is therefore media 3, not 5.
    ASSERT_EQ(4, p.getMediaTotalNum());
    EXPECT_EQ(1, p.media(0)->portCount);
    EXPECT_EQ(std::list<std::string>{"96"}, p.media(0)->formats);
    EXPECT_EQ(96, p.getMediaPayloadType(0));
    EXPECT_EQ(2, p.media(1)->portCount);
    // With formats "0 8" the later number is the one reported. In the text media below, "98 abc"
    // still gives 98 because abc is not decimal.
    EXPECT_EQ(8, p.getMediaPayloadType(1));
    EXPECT_EQ(5000, p.getMediaPort(1));
    // No decimal format: a defined -1.
    EXPECT_EQ(-1, p.getMediaPayloadType(2));
    // A port count of 0 is read as 1, and the written line then carries no "/0".
    EXPECT_EQ(1, p.media(3)->portCount);
    EXPECT_EQ(98, p.getMediaPayloadType(3));
    // Index 4 is one past the last accepted media; an index out of range gives -1, not a failure.
    EXPECT_EQ(-1, p.getMediaPayloadType(4));
    EXPECT_EQ(-1, p.getMediaPort(4));
    std::vector<std::string> m = linesWith(p.getSdp(), "m=");
    ASSERT_EQ(4u, m.size());
    EXPECT_EQ("m=video 0 RTP/AVP 96", m[0]);
    EXPECT_EQ("m=audio 5000/2 RTP/AVP 0 8", m[1]);
    EXPECT_EQ("m=application 9 TCP/WS wss", m[2]);
    EXPECT_EQ("m=text 11 RTP/AVP 98 abc", m[3]);
}

// Covers lines of which the first one counts (z=, k= and a media's i=) and the track id taken from
// control attributes, where the last one counts. The k= rule holds for the session and for each
// media separately, so the same letter appears at both levels here.
TEST(SdpLines, ControlTrackIdsAndFirstOnlyLines)
{
    CSdpParser p;
    ASSERT_EQ(0, p.parse(sdpOf({"v=0", "z=2882844526 -1h 2898848070 0", "z=1 2", "k=clear:secretkey", "k=prompt",
                                "m=video 0 RTP/AVP 96", "i=first", "i=second", "a=control:rtsp://h/s/TRACKid=3",
                                "k=prompt", "k=clear:x", "m=audio 0 RTP/AVP 0", "a=control:*",
                                "m=audio 0 RTP/AVP 0", "a=control:trackID=", "a=control:trackID=5"})
                             .c_str()));
    const SdpSession& s = p.session();
    // One z= line carries two pairs of time and offset, so there are two zones. The second line,
    // "z=1 2", adds none.
    ASSERT_EQ(2u, s.zones.size());
    // The value is above 2147483647, so it needs an unsigned or wider type to come through
    // unchanged.
    EXPECT_EQ(2882844526u, s.zones.front().adjustment);
    EXPECT_STREQ("-1h", s.zones.front().offset);
    EXPECT_STREQ("clear", s.key.name);
    EXPECT_EQ("secretkey", s.key.value);
    EXPECT_EQ("first", p.media(0)->information);
    // The id is found inside a full URL and without regard to case, here from "TRACKid=3".
    EXPECT_EQ(3, p.media(0)->trackId);
    EXPECT_STREQ("prompt", p.media(0)->key.name);
    // A key method with no colon leaves the value empty, and it is written back as plain
    // "k=prompt".
    EXPECT_TRUE(p.media(0)->key.value.empty());
    // "control:*" names no track, so the id stays at -1.
    EXPECT_EQ(-1, p.media(1)->trackId);
    // The last control attribute sets the media's control string and id.
    EXPECT_EQ(5, p.media(2)->trackId);
    EXPECT_EQ(5, p.getTrackIdByControl("trackID=5"));
    EXPECT_EQ(-1, p.getTrackIdByControl(""));
    EXPECT_EQ(-1, p.getTrackIdByControl(nullptr));

    std::string w = p.getSdp();
    EXPECT_EQ(std::vector<std::string>{"z=2882844526 -1h 2898848070 0"}, linesWith(w, "z="));
    // Session key first, media key second. The ignored "k=prompt" of the session and "k=clear:x"
    // of the media would each show up here as an extra entry.
    EXPECT_EQ((std::vector<std::string>{"k=clear:secretkey", "k=prompt"}), linesWith(w, "k="));
    // A media's k= line follows its attributes.
    EXPECT_NE(std::string::npos, w.find("a=control:rtsp://h/s/TRACKid=3\r\nk=prompt\r\nm=audio"));
}

// Feeds lines that are unknown, incomplete or badly formed between good ones and checks that only
// the good ones leave a record. Lines without '=' ("s", "sX") and blank lines are skipped, while
// leading spaces before "s=" are accepted.
TEST(SdpLines, IgnoredLinesAndOrigin)
{
    CSdpParser p;
    ASSERT_EQ(0, p.parse(sdpOf({"v=1", "o=user 1 2 IN IP4 camera.local", "r=7d 1h 0 25h", "x=unknown", "s", "sX",
                                "  ", "", "   s=Session name longer than thirty-one characters",
                                "e=a@b.c", "e=", "p=+1 555", "u=http://x/", "u=http://y/", "b=AS:128", "b=:5",
                                "b=CT:x", "t=1 2", "t=3", "a=recvonly", "a=tool:x:y"})
                             .c_str()));
    const SdpSession& s = p.session();
    EXPECT_EQ(1, s.version);
    // A host name is not an address: the default origin stays.
    EXPECT_STREQ("-", s.origin.userName);
    // The o= line is taken whole or not at all: with the address refused, the user name "user" is
    // not stored either.
    EXPECT_STREQ("0.0.0.0", s.origin.address);
    // The name is cut after 31 characters, just behind "thirty".
    EXPECT_STREQ("Session name longer than thirty", s.sessionName);
    EXPECT_EQ(1u, s.emails.size());
    // Unlike z= and k=, a repeated u= line replaces the earlier one.
    EXPECT_EQ("http://y/", s.uri);
    // Only "AS:128" is complete; ":5" has no type and "CT:x" has no number. In the same way "t=3"
    // lacks its second time and leaves one entry in times.
    ASSERT_EQ(1u, s.bandwidths.size());
    EXPECT_EQ(128u, s.bandwidths.front().value);
    ASSERT_EQ(1u, s.times.size());
    ASSERT_EQ(2u, s.attributes.size());
    // An attribute is split at its first colon, so "tool:x:y" has the name tool and keeps the
    // second colon in its value.
    EXPECT_EQ("x:y", s.attributes.back().value);

    CSdpParser o;
    ASSERT_EQ(0, o.parse("v=0\r\no=alice 18446744073709551615 7 IN IP6 ::1\r\n"));
    EXPECT_STREQ("alice", o.session().origin.userName);
    // This is 2^64 - 1, the largest 64-bit unsigned value. Reading or writing the id through a
    // signed or narrower type would change it.
    EXPECT_EQ(18446744073709551615ull, o.session().origin.sessionId);
    EXPECT_EQ(std::vector<std::string>{"o=alice 18446744073709551615 7 IN IP6 ::1"},
              linesWith(o.getSdp(), "o="));
}

// A null description is accepted and leaves a session holding only defaults, which the writer
// turns into exactly five lines.
TEST(SdpLines, FreshSessionWritesDefaults)
{
    CSdpParser p;
    ASSERT_EQ(0, p.parse(nullptr));
    std::string w = p.getSdp();
    std::vector<std::string> all = linesWith(w, "");
    ASSERT_EQ(5u, all.size());
    EXPECT_EQ("v=0", all[0]);
    unsigned long long id1 = 0, id2 = 0;
    // The two ids are not fixed values, so the line is scanned instead of compared; they must be
    // equal and not below the bound checked next.
    ASSERT_EQ(2, std::sscanf(all[1].c_str(), "o=- %llu %llu IN IP4 0.0.0.0", &id1, &id2)) << all[1];
    EXPECT_EQ(id1, id2);
    EXPECT_GE(id1, 2208988800ull);
    EXPECT_EQ("s=-", all[2]);
    EXPECT_EQ("c=IN IP4 0.0.0.0", all[3]);
    EXPECT_EQ("t=0 0", all[4]);
    // The 10 is five CRLF pairs of two bytes, which linesWith strips. An equal total proves that
    // nothing is written outside the five lines.
    EXPECT_EQ(w.size(), all[0].size() + all[1].size() + all[2].size() + all[3].size() + all[4].size() + 10);
}

// Covers the bounded copy itself, then the same cut reached through parsing and again through
// writing. Text that is too long is shortened and logged, and the parse still returns 0.
TEST(SdpLines, OverlongValuesAreCutWithALog)
{
    char small[8];
    std::string log = LumaTest::captureStderr([&] { sdp_Strncpy(small, "0123456789", sizeof small); });
    // The size given is that of the whole buffer: 8 bytes hold 7 characters and the terminator.
    // The log names both the source length, 10, and that size.
    EXPECT_STREQ("0123456", small);
    EXPECT_NE(std::string::npos, log.find("src(10) larger than max(8)"));
    EXPECT_NE(std::string::npos, log.find("[][sdpparser:")) << log;
    log = LumaTest::captureStderr([&] { sdp_Strncpy(small, nullptr, sizeof small); });
    // A null source leaves an empty string, so the earlier "0123456" must not survive the failed
    // copy.
    EXPECT_STREQ("", small);
    EXPECT_NE(std::string::npos, log.find("sdp_Strncpy error"));

    std::string big(9000, 'v');
    CSdpParser p;
    // An ASSERT inside the lambda leaves only the lambda, so a failed parse would be recorded
    // while the test runs on to the checks below.
    log = LumaTest::captureStderr([&] { ASSERT_EQ(0, p.parse(("m=video 0 RTP/AVP 96\r\na=fmtp:" + big + "\r\n").c_str())); });
    EXPECT_NE(std::string::npos, log.find("larger than max"));
    const char* v = p.getMediaAttribute(0, "fmtp");
    ASSERT_NE(nullptr, v);
    EXPECT_EQ(static_cast<std::size_t>(sdpMaxTextLength), std::strlen(v));
    // Written lines stay within their buffer.
    std::vector<std::string> a = linesWith(p.getSdp(), "a=fmtp");
    ASSERT_EQ(1u, a.size());
    // The stored value already has the maximum text length, and "a=fmtp:" is added in front, so
    // the written line is cut a second time. The size is counted without CRLF, because linesWith
    // removes it.
    EXPECT_EQ(static_cast<std::size_t>(sdpMaxWrittenLine), a[0].size());
}

// Asks one parser holding several media about codec, direction, clock rate and channels by media
// index, then uses further parsers for the answers that need another description. The lookups by
// codec return the media index through a pointer, which may be null.
TEST(SdpParserQueries, CodecsDirectionsAndMarkers)
{
    CSdpParser p;
    ASSERT_EQ(0, p.parse(sdpOf({"v=0", "a=packetization-supported:OV", "a=rtppayload-supported:xOV",
                                "m=video 0 RTP/AVP 96", "a=inactive", "a=rtpmap:96 h264/90000",
                                "m=audio 0 RTP/AVP 0", "a=rtpmap:0 PCMU/8000/1", "a=sendonly",
                                "m=audio 0 RTP/AVP 97", "a=rtpmap:97 L16/16000/2", "a=recvonly", "a=sendrecv",
                                "m=video 0 RTP/AVP 98", "a=rtpmap:98 MP4V-ES/90000",
                                "m=audio 0 RTP/AVP 99", "a=rtpmap:99 " + std::string(200, 'N') + "/8000/2"})
                             .c_str()));
    int idx = -1;
    EXPECT_EQ(CSdpParser::videoH264, p.getVideoEncodeType(&idx));
    EXPECT_EQ(0, idx);
    EXPECT_EQ(CSdpParser::audioPcmu, p.getAudioEncodeType(&idx));
    EXPECT_EQ(1, idx);
    EXPECT_EQ(0, p.getPacketizationMode());
    // "xOV" does not count but "OVRTP" in the second parser does, so the marker has to stand at
    // the start of the value.
    EXPECT_EQ(0, p.isPrivateRtpPayload());
    EXPECT_EQ(0, p.getMediaDirection(0));
    EXPECT_EQ(1, p.getMediaDirection(1));
    // This media has both recvonly and sendrecv, and a single code is still returned. Index 9 does
    // not exist and gives 3, the same answer the helper gives without a parser.
    EXPECT_EQ(2, p.getMediaDirection(2));
    EXPECT_EQ(3, p.getMediaDirection(9));
    EXPECT_EQ(90000, p.getClockRate(0));
    EXPECT_EQ(8000, p.getClockRate(1));
    // An rtpmap with no channel part gives -1 here, so a caller can tell it apart from an explicit
    // "/1".
    EXPECT_EQ(-1, p.getAudioRtpmap(0));
    EXPECT_EQ(1, p.getAudioRtpmap(1));
    EXPECT_EQ(2, p.getAudioRtpmap(2));
    // An encoding name longer than its field does not overrun it.
    EXPECT_EQ(1, p.getAudioRtpmap(4));
    char name[8];
    EXPECT_EQ(4, p.getRtpmap(0, name, sizeof name));
    EXPECT_STREQ("h264", name);
    // The return value is the full length of the name, 200, although the 8-byte buffer takes only
    // 7 characters and a terminator. A result not below the buffer size therefore means the name
    // was cut.
    EXPECT_EQ(200, p.getRtpmap(4, name, sizeof name));
    EXPECT_STREQ("NNNNNNN", name);
    EXPECT_EQ(CSdpParser::mediaVideo, p.getMediaType(0));
    EXPECT_EQ(CSdpParser::mediaOther, p.getMediaType(7));
    // An attribute that is present without a value gives an empty string, and one that is absent
    // gives a null pointer. Callers must test the pointer before they use the text.
    EXPECT_STREQ("", p.getMediaAttribute(0, "inactive"));
    EXPECT_EQ(nullptr, p.getMediaAttribute(0, "sendonly"));
    EXPECT_EQ(nullptr, p.getMediaControl(0));
    std::string log = LumaTest::captureStderr([&] { EXPECT_EQ(-1, p.getClockRate(9)); });
    EXPECT_NE(std::string::npos, log.find("no media-obj found for media_index[9]"));

    CSdpParser q;
    ASSERT_EQ(0, q.parse(sdpOf({"v=0", "a=packetization-supported:RTP", "a=rtppayload-supported:OVRTP",
                                "m=video 0 RTP/AVP 96", "a=rtpmap:96 H263/90000", "a=packetization-supported:OV",
                                "m=video 0 RTP/AVP 97", "a=rtpmap:97 H264/90000"})
                             .c_str()));
    // The first video media decides: it is H263, which is not recognised here, and the H264 media
    // after it is not tried.
    EXPECT_EQ(CSdpParser::videoNone, q.getVideoEncodeType(&idx));
    EXPECT_EQ(CSdpParser::audioNone, q.getAudioEncodeType(nullptr));
    EXPECT_EQ(2, q.getPacketizationMode());
    EXPECT_EQ(1, q.isPrivateRtpPayload());

    CSdpParser r;
    // A description that starts directly with an m= line, without v=, is parsed as well.
    ASSERT_EQ(0, r.parse("m=video 0 RTP/AVP 96\r\na=rtpmap:96 MP4V-ES/90000\r\n"));
    EXPECT_EQ(CSdpParser::videoMp4, r.getVideoEncodeType(nullptr));
}

// The parser's static method and the free function both map a sample rate to a code. A rate
// without a code, such as 12000, gives -1 and is not rounded to a neighbour.
TEST(SdpParserQueries, SampleRateCodes)
{
    EXPECT_EQ(8, CSdpParser::sdp_sample_rate_code(44100));
    EXPECT_EQ(13, CSdpParser::sdp_sample_rate_code(64000));
    EXPECT_EQ(1, CSdpParser::sdp_sample_rate_code(4000));
    EXPECT_EQ(-1, CSdpParser::sdp_sample_rate_code(12000));
    EXPECT_EQ(9, sampleRateToCode(48000));
}

// Maps each media to a payload kind, a media kind and a codec code. The row index is the position
// of the m= line in the text, so inserting a media shifts every later row. Encoding names match
// without regard to case, as rows 0 and 1 show.
TEST(SdpHelperTest, PayloadKindsAndCodes)
{
    CSdpParser p;
    ASSERT_EQ(0, p.parse(sdpOf({"m=video 0 RTP/AVP 96", "a=rtpmap:96 H264/90000",
                                "m=video 0 RTP/AVP 96", "a=rtpmap:96 h264/90000",
                                "m=video 0 RTP/AVP 96", "a=rtpmap:96 H264-SVC/90000",
                                "m=audio 0 RTP/AVP 8", "a=rtpmap:8 PCMA/8000",
                                "m=audio 0 RTP/AVP 0",
                                "m=audio 0 RTP/AVP 97", "a=rtpmap:97 G726-32/8000",
                                "m=audio 0 RTP/AVP 97", "a=rtpmap:97 OPUS/48000/2",
                                "m=video 0 RTP/AVP 100", "a=rtpmap:100 VP8/90000",
                                "m=application 0 RTP/AVP 107", "a=rtpmap:107 Stream-Assist-Frame/90000",
                                "m=application 0 RTP/AVP 108", "a=rtpmap:108 vnd.onvif.metadata/90000",
                                "m=video 0 RTP/AVP 98", "m=video 0 RTP/AVP 99", "m=video 0 RTP/AVP x",
                                "m=audio 0 RTP/AVP 97", "a=rtpmap:97 MPA/90000",
                                "m=audio 0 RTP/AVP 97", "a=rtpmap:97 vorbis/44100/2",
                                "m=message 0 RTP/AVP 97", "a=rtpmap:97 X/1"})
                             .c_str()));
    CSdpHelper h(&p);
    struct Case
    {
        int index;
        int kind;
        // In rows of kind -1 the value 99 is the starting value of the outputs, so those rows
        // check that a failed lookup leaves both outputs untouched.
        std::uint32_t mediaKind;
        int code;
    } cases[] = {
        {0, 1, 1, 2},  {1, 1, 1, 2},  {2, 8, 1, 2},   {3, 11, 0, 14}, {4, 11, 0, 10}, {5, 11, 0, 28},
        {6, 11, 0, 10}, {7, 0, 1, 0}, {8, 5, 3, 0},   {9, 6, 3, 0},   {10, 7, 1, 12}, {11, -1, 99, 99},
        {12, -1, 99, 99}, {13, 12, 0, 31}, {14, 17, 0, 32}, {15, -1, 99, 99},
    };
    for (const Case& c : cases) {
        std::uint32_t mediaKind = 99;
        std::uint8_t code = 99;
        EXPECT_EQ(c.kind, h.getPayload(c.index, &mediaKind, &code)) << c.index;
        EXPECT_EQ(c.mediaKind, mediaKind) << c.index;
        EXPECT_EQ(c.code, code) << c.index;
    }
    // Media 4 has no rtpmap; payload type 0 alone is enough for its kind and for a rate of 8000.
    // Type 98 works the same way for media 10, while 99 in media 11 has no such fallback.
    EXPECT_EQ(8000, h.getClockRate(4));
    EXPECT_EQ(90000, h.getClockRate(10));
    EXPECT_EQ(-1, h.getClockRate(11));
    // Counts m= lines of type video whether or not their codec is known: 0, 1, 2, 7, 10, 11 and
    // 12.
    EXPECT_EQ(7, h.getMediaNumByType(CSdpParser::mediaVideo));
    EXPECT_EQ(96, h.getMediaField(0));
    std::string log = LumaTest::captureStderr([&] { h.getPayload(7, nullptr, nullptr); });
    EXPECT_NE(std::string::npos, log.find(":Not Support Video ForMat:VP8"));
    // getSample always hands back a usable rate: where getClockRate gives -1 for media 11, this
    // logs an error and returns 90000. An index that does not exist gives 8000.
    log = LumaTest::captureStderr([&] { EXPECT_EQ(90000, h.getSample(11)); });
    EXPECT_NE(std::string::npos, log.find("getSample error"));
    EXPECT_EQ(8000, h.getSample(40));
    EXPECT_EQ(2, h.getAudioToneNum(14));
    EXPECT_EQ(1, h.getAudioToneNum(3));
    // The channel count falls back to 1, both for an rtpmap without channels and for a missing
    // media.
    EXPECT_EQ(1, h.getAudioToneNum(40));

    // A helper may be made without a parser, and its queries then have to answer without one.
    CSdpHelper none(nullptr);
    EXPECT_EQ(3, none.getMediaDirection(0));
}

// Checks how rate and channels are found for AAC, first through the general queries and then by
// reading the config value directly.
TEST(SdpHelperTest, AacConfiguration)
{
    CSdpParser p;
    ASSERT_EQ(0, p.parse(sdpOf({"m=audio 0 RTP/AVP 97", "a=rtpmap:97 MPEG4-GENERIC/48000/2",
                                "a=fmtp:97 streamtype=5; config=1190"})
                             .c_str()));
    CSdpHelper h(&p);
    EXPECT_EQ(48000, h.getSample(0));
    CSdpParser q;
    ASSERT_EQ(0, q.parse(sdpOf({"m=audio 0 RTP/AVP 97", "a=rtpmap:97 mpeg4-generic", "a=fmtp:97 config=1190"})
                             .c_str()));
    CSdpHelper hq(&q);
    // This rtpmap has neither rate nor channels, so both answers can only come from config=1190.
    EXPECT_EQ(48000, hq.getSample(0));
    EXPECT_EQ(2, hq.getAudioToneNum(0));

    struct Case
    {
        const char* config;
        int result;
        std::uint32_t rate;
        // The first 16 bits hold 5 bits of object type, 4 of rate index and 4 of channels. 1210 is
        // 00010 0100 0010 000: index 4 is 44100 Hz, with 2 channels. A fifth digit is tolerated,
        // as in 11900, but two or ten digits fail, and so does any character among them that is
        // not hex.
        std::uint32_t channels;
    } cases[] = {{"1210", 0, 44100, 2}, {"11900", 0, 48000, 2}, {"118856E500", -1, 0, 0}, {"12", -1, 0, 0},
                 {"1588", 0, 8000, 1}, {"12G0", -1, 0, 0}, {"1z10", -1, 0, 0}, {"aBcD", 0, 22050, 9}};
    for (const Case& c : cases) {
        CSdpParser r;
        ASSERT_EQ(0, r.parse(sdpOf({"m=audio 0 RTP/AVP 97", "a=rtpmap:97 MPEG4-GENERIC/48000",
                                    std::string("a=fmtp:97 mode=AAC-hbr;config=") + c.config})
                                 .c_str()));
        std::uint32_t rate = 0, channels = 0;
        std::string log = LumaTest::captureStderr([&] { EXPECT_EQ(c.result, CSdpHelper(&r).parseAACSdp(&rate, &channels)); });
        EXPECT_EQ(c.rate, rate) << c.config;
        EXPECT_EQ(c.channels, channels) << c.config;
        if (c.result < 0) {
            EXPECT_NE(std::string::npos, log.find("parseAACSdp error,config=")) << c.config;
        }
    }
}

// Checks that codec setup data in the fmtp attribute is decoded into the caller's buffer, from
// Base64 for H.264 and from hex for MPEG-4.
TEST(SdpHelperTest, H264ParameterSetsAndMpeg4Config)
{
    // SPS 67 42 00 1E, PPS 68 CE 38 80.
    CSdpParser p;
    ASSERT_EQ(0, p.parse(sdpOf({"m=video 0 RTP/AVP 96", "a=rtpmap:96 H264/90000",
                                "a=fmtp:96 packetization-mode=1;sprop-parameter-sets=Z0IAHg==,aM44gA==;x=1"})
                             .c_str()));
    CSdpHelper h(&p);
    std::uint8_t buf[64];
    H264ParamSets ps = {nullptr, 0, nullptr, 0};
    // Each set is written behind a 4-byte start code: (4 + 4) + (4 + 4) = 16 bytes.
    ASSERT_EQ(16u, h.getH264ParameterSets(buf, sizeof buf, &ps));
    const std::uint8_t expect[16] = {0, 0, 0, 1, 0x67, 0x42, 0, 0x1E, 0, 0, 0, 1, 0x68, 0xCE, 0x38, 0x80};
    EXPECT_EQ(0, std::memcmp(expect, buf, 16));
    // The returned pointers lead into the caller's buffer, just past each start code, and the
    // lengths leave the start code out. They are valid only as long as that buffer is kept and not
    // overwritten.
    EXPECT_EQ(buf + 4, ps.sps);
    EXPECT_EQ(4u, ps.spsLength);
    EXPECT_EQ(buf + 12, ps.pps);
    EXPECT_EQ(4u, ps.ppsLength);
    // One byte less than the 16 needed gives 0; the call does not return the first set alone.
    EXPECT_EQ(0u, h.getH264ParameterSets(buf, 15, &ps));
    EXPECT_EQ(0u, h.getH264ParameterSets(nullptr, 15, &ps));

    // A piece longer than the scratch buffer fails the whole call.
    CSdpParser big;
    ASSERT_EQ(0, big.parse(("m=video 0 RTP/AVP 96\r\na=fmtp:96 sprop-parameter-sets=Z0IAHg==," +
                            std::string(4000, 'A') + "\r\n")
                               .c_str()));
    // The output has room for both sets, since 4000 Base64 characters decode to 3000 bytes. The
    // failure can then only come from the 2048-byte scratch buffer.
    std::vector<std::uint8_t> large(8192);
    std::string log = LumaTest::captureStderr([&] {
        EXPECT_EQ(0u, CSdpHelper(&big).getH264ParameterSets(large.data(), static_cast<int>(large.size()), &ps));
    });
    EXPECT_NE(std::string::npos, log.find("is too long, buflen:2048"));

    CSdpParser m;
    ASSERT_EQ(0, m.parse(sdpOf({"m=video 0 RTP/AVP 96", "a=rtpmap:96 MP4V-ES/90000",
                                "a=fmtp:96 profile-level-id=1; config=000001B0"})
                             .c_str()));
    CodecConfig cfg = {nullptr, 0};
    ASSERT_EQ(4u, CSdpHelper(&m).getMpeg4Config(buf, sizeof buf, &cfg));
    const std::uint8_t mp4[4] = {0, 0, 1, 0xB0};
    EXPECT_EQ(0, std::memcmp(mp4, buf, 4));
    EXPECT_EQ(4, cfg.length);
    log = LumaTest::captureStderr([&] { EXPECT_EQ(0u, CSdpHelper(&m).getMpeg4Config(buf, 3, &cfg)); });
    EXPECT_NE(std::string::npos, log.find("mpeg4 config attr size is short, need size:4, actual: 3"));
}

// A config value is accepted only if it is made up entirely of hex digit pairs. Anything else
// gives length 0 and a message saying why.
TEST(SdpHelperTest, Mpeg4ConfigNeedsWholeHexBytes)
{
    struct Case
    {
        const char* config;
        std::vector<std::uint8_t> bytes;  // empty: the call fails
        // Null marks a row that must succeed; otherwise this text has to appear in the log. A
        // single "0" makes no whole byte and is reported as size zero, not as an odd count. The
        // "\xff" row covers characters that are negative where char is signed.
        const char* message;
    } cases[] = {
        {"000001B0", {0, 0, 1, 0xB0}, nullptr},
        {"000001b0f5", {0, 0, 1, 0xB0, 0xF5}, nullptr},
        {"aBcDeF", {0xAB, 0xCD, 0xEF}, nullptr},
        {"000001B0f", {}, "odd number of digits"},
        {"0", {}, "size is zero"},
        {"00G1", {}, "not hex"},
        {"0x01", {}, "not hex"},
        {"12-4", {}, "not hex"},
        {"\xff\xff", {}, "not hex"},
        {"config", {}, "not hex"},
    };
    for (const Case& c : cases) {
        CSdpParser p;
        ASSERT_EQ(0, p.parse(sdpOf({"m=video 0 RTP/AVP 96", "a=rtpmap:96 MP4V-ES/90000",
                                    std::string("a=fmtp:96 config=") + c.config})
                                 .c_str()))
            << c.config;
        std::uint8_t buf[16];
        std::memset(buf, 0, sizeof buf);
        CodecConfig cfg = {nullptr, 0};
        // Starts at a value that no row expects, so the size check cannot pass without a result
        // from the call.
        std::uint32_t n = 99;
        std::string log = LumaTest::captureStderr([&] { n = CSdpHelper(&p).getMpeg4Config(buf, sizeof buf, &cfg); });
        ASSERT_EQ(c.bytes.size(), n) << c.config;
        if (!c.message) {
            EXPECT_EQ(0, std::memcmp(c.bytes.data(), buf, n)) << c.config;
            EXPECT_EQ(n, cfg.length) << c.config;
        } else {
            EXPECT_NE(std::string::npos, log.find(c.message)) << c.config << ": " << log;
        }
    }
}

// The Base64 value ends at the semicolon and decodes to the bytes 1, 2, 3, 4. Unlike the H.264 and
// MPEG-4 calls, this one returns 0 for success and -1 for failure, and the length is found only in
// cfg.
TEST(SdpHelperTest, VorbisConfiguration)
{
    CSdpParser p;
    ASSERT_EQ(0, p.parse(sdpOf({"m=audio 0 RTP/AVP 98", "a=rtpmap:98 VORBIS/44100/2",
                                "a=fmtp:98 configuration=AQIDBA==;"})
                             .c_str()));
    std::uint8_t buf[16];
    CodecConfig cfg = {nullptr, 0};
    ASSERT_EQ(0, CSdpHelper(&p).getVorbisConfig(buf, sizeof buf, &cfg));
    EXPECT_EQ(4, cfg.length);
    EXPECT_EQ(4, buf[3]);
    EXPECT_EQ(-1, CSdpHelper(&p).getVorbisConfig(buf, 3, &cfg));
    EXPECT_EQ(-1, CSdpHelper(&p).getVorbisConfig(nullptr, 3, &cfg));
    CSdpParser e;
    // The key is present but its value is empty, which is an error and not a configuration of
    // length 0.
    ASSERT_EQ(0, e.parse("m=audio 0 RTP/AVP 98\r\na=rtpmap:98 vorbis/44100\r\na=fmtp:98 configuration=;\r\n"));
    std::string log = LumaTest::captureStderr([&] { EXPECT_EQ(-1, CSdpHelper(&e).getVorbisConfig(buf, sizeof buf, &cfg)); });
    EXPECT_NE(std::string::npos, log.find("configuration is null"));
}

// parse(write(parse(x))) == parse(x) over the checked-in corpus of real
// descriptions; the records are compared through their written form.
TEST(SdpCorpus, ParseWriteParseIsStable)
{
    std::string dir = FormatTest::fixturePath("sdp");
    DIR* d = opendir(dir.c_str());
    ASSERT_NE(nullptr, d);
    int files = 0;
    while (dirent* e = readdir(d)) {
        std::string name = e->d_name;
        // The length test has to come first: for a short name such as "." the subtraction would
        // wrap and substr would throw. It also skips a file named just ".sdp".
        if (name.size() < 5 || name.substr(name.size() - 4) != ".sdp")
            continue;
        ++files;
        std::string text = FormatTest::readText(dir + "/" + name);
        CSdpParser a;
        ASSERT_EQ(0, a.parse(text.c_str())) << name;
        std::string first = a.getSdp();
        CSdpParser b;
        ASSERT_EQ(0, b.parse(first.c_str())) << name;
        EXPECT_EQ(first, std::string(b.getSdp())) << name;
        EXPECT_EQ(a.getMediaTotalNum(), b.getMediaTotalNum()) << name;
        EXPECT_GE(a.getMediaTotalNum(), 1) << name;
        // Equal text is not the only condition: both parsers must also lead the helper to the same
        // payload kind for each media.
        for (int i = 0; i < a.getMediaTotalNum(); ++i)
            EXPECT_EQ(CSdpHelper(&a).getPayload(i, nullptr, nullptr), CSdpHelper(&b).getPayload(i, nullptr, nullptr));
        // Every input line comes back (ours adds only the default c=/t=).
        std::size_t pos = 0;
        while (pos < text.size()) {
            std::size_t nl = text.find('\n', pos);
            std::string line = text.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
            // Corpus files may use LF or CRLF. The CR is removed here because the search adds the
            // writer's own CRLF.
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            if (!line.empty()) {
                EXPECT_NE(std::string::npos, first.find(line + "\r\n")) << name << ": " << line;
            }
            pos = nl == std::string::npos ? text.size() : nl + 1;
        }
    }
    closedir(d);
    // Without a minimum, an empty directory would pass with nothing checked.
    EXPECT_GE(files, 8);
}

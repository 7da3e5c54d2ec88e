// Answers read into the message model, and the server-side request reader
// and answer writer.
#include <gtest/gtest.h>

#include <string>

#include "streamapp/RtspInfo.h"
#include "streamapp/RtspReqParser.h"
#include "streamapp/RtspRspParser.h"

using namespace Orvane::StreamApp;

namespace {

// Passes the whole string with its length, so bytes past the header block, such as a body, reach
// the reader too. cseq is the number the caller says the answer carries; the request numbers it is
// matched against are the ones already stored in info.
int parse(CRtspReqParser& codec, int method, const std::string& text, std::uint32_t cseq, RtspInfo& info)
{
    return codec.parseResponse(method, text.data(), text.size(), cseq, info);
}

// Builds a 200 answer whose Content-Length is taken from sdp, so header and body agree for every
// case. The CSeq is fixed at 2, the number describing() stores. headers is either empty or a run
// of lines that each end in CRLF, because Content-Length follows it directly.
std::string describeAnswer(const std::string& headers, const std::string& sdp)
{
    return "RTSP/1.0 200 OK\r\nCSeq: 2\r\n" + headers + "Content-Length: " + std::to_string(sdp.size()) + "\r\n\r\n" +
           sdp;
}

// Puts the model in the state it has once a DESCRIBE went out. The cseq makes the answer match,
// and lastMethod is needed too: a Content-Base changes url only while it says RTSP_DESCRIBE.
RtspInfo describing(const std::string& url)
{
    RtspInfo info;
    info.url = url;
    info.describe.cseq = 2;
    info.lastMethod = RTSP_DESCRIBE;
    return info;
}

}  // namespace

// Words of the Public header become method codes in the order they are read. SETUP gives 3 and
// PLAY gives 4 although they stand third and fourth in the list, so a code is not the position of
// its word.
TEST(RtspResponse, OptionsPublicCodes)
{
    RtspInfo info;
    info.options.cseq = 1;
    CRtspReqParser codec;
    EXPECT_EQ(parse(codec, RTSP_OPTIONS, "RTSP/1.0 200 OK\r\nCSeq: 1\r\nPublic: OPTIONS, DESCRIBE, SETUP, PLAY\r\n\r\n", 1,
                    info),
              0);
    ASSERT_EQ(info.optionsReply.publicCount, 4u);
    EXPECT_EQ(info.optionsReply.publicMethods[0], 0);
    EXPECT_EQ(info.optionsReply.publicMethods[1], 1);
    EXPECT_EQ(info.optionsReply.publicMethods[2], 3);
    EXPECT_EQ(info.optionsReply.publicMethods[3], 4);
    // CSeq and Public are the two headers; the status line is not counted as one.
    EXPECT_EQ(info.optionsReply.headers.size(), 2u);

    // The words are searched to the end of the message, not the line.
    EXPECT_EQ(parse(codec, RTSP_OPTIONS, "RTSP/1.0 200 OK\r\nCSeq: 1\r\nPublic: OPTIONS\r\nX-Note: TEARDOWN\r\n\r\n", 1,
                    info),
              0);
    // The same info is used again, so a count of 2 also shows that the second answer replaces the
    // four codes of the first instead of adding to them: OPTIONS from the Public line, TEARDOWN
    // from the X-Note line after it.
    ASSERT_EQ(info.optionsReply.publicCount, 2u);
    EXPECT_EQ(info.optionsReply.publicMethods[1], RTSP_TEARDOWN);

    // This answer does match the request, CSeq 1 on both sides, and then a missing Public header
    // is a failure. The same text against a request numbered 5 returns 0 below.
    EXPECT_EQ(parse(codec, RTSP_OPTIONS, "RTSP/1.0 200 OK\r\nCSeq: 1\r\n\r\n", 1, info), -1);
    // Unmatched: headers only.
    RtspInfo other;
    other.options.cseq = 5;
    EXPECT_EQ(parse(codec, RTSP_OPTIONS, "RTSP/1.0 200 OK\r\nCSeq: 1\r\n\r\n", 1, other), 0);
    EXPECT_EQ(other.optionsReply.publicCount, 0u);
    // The one header is CSeq itself: headers are stored even when the answer belongs to no known
    // request.
    EXPECT_EQ(other.optionsReply.headers.size(), 1u);
}

TEST(RtspResponse, OptionsServerClock)
{
    RtspInfo info;
    info.options.cseq = 1;
    CRtspReqParser codec;
    ASSERT_EQ(parse(codec, RTSP_OPTIONS,
                    "RTSP/1.0 200 OK\r\nCSeq: 1\r\nPublic: PLAY\r\nRange: clock=20240102T030405Z-\r\n\r\n", 1, info),
              0);
    // The clock is taken from the Range header of the OPTIONS answer, where 20240102T030405Z
    // splits into year 2024 and, from the last two digits before the Z, second 5. The range has no
    // end, which is accepted.
    EXPECT_EQ(info.optionsReply.serverClock.year, 2024);
    EXPECT_EQ(info.optionsReply.serverClock.second, 5);
}

TEST(RtspResponse, DescribeBodyAndBase)
{
    // The only control here is relative and stands after the m= line, so this description by
    // itself never changes the session URL. A changed url in a case below comes from what that
    // case adds.
    const std::string sdp = "v=0\r\no=- 1 1 IN IP4 0.0.0.0\r\ns=x\r\nm=video 0 RTP/AVP 96\r\na=control:trackID=0\r\n";
    // Each row gives the URL before the answer, the answer, and the URL expected after it. A full
    // Content-Base replaces the URL; one that starts with a slash keeps scheme, host and port; a
    // relative one takes the place of the last path part, so rel/ turns /live into /rel/. Without
    // the header, a full control URL ahead of the first m= line is taken, and failing that the URL
    // stays.
    struct Case
    {
        const char* url;
        std::string answer;
        const char* expectedUrl;
    } cases[] = {
        {"rtsp://10.0.0.1:554/live", describeAnswer("Content-Base: rtsp://10.0.0.1:554/live/\r\n", sdp),
         "rtsp://10.0.0.1:554/live/"},
        {"rtsp://10.0.0.1:554/live", describeAnswer("Content-Base: /other/path/\r\n", sdp),
         "rtsp://10.0.0.1:554/other/path/"},
        {"rtsp://10.0.0.1:554/live", describeAnswer("Content-Base: rel/\r\n", sdp), "rtsp://10.0.0.1:554/rel/"},
        {"rtsp://10.0.0.1:554/live", describeAnswer("", sdp), "rtsp://10.0.0.1:554/live"},
        {"rtsp://10.0.0.1:554/live", describeAnswer("", "v=0\r\na=control:rtsp://10.0.0.1/agg/\r\n" + sdp),
         "rtsp://10.0.0.1/agg/"},
        // A control in the media part is not the session URL.
        {"rtsp://10.0.0.1:554/live",
         describeAnswer("", "v=0\r\nm=video 0 RTP/AVP 96\r\na=control:rtsp://10.0.0.1/t0\r\n"),
         "rtsp://10.0.0.1:554/live"},
    };
    for (const Case& c : cases) {
        // Model and reader are made anew for each row, since a successful answer rewrites url and
        // would give the next row a wrong start.
        RtspInfo info = describing(c.url);
        CRtspReqParser codec;
        EXPECT_EQ(parse(codec, RTSP_DESCRIBE, c.answer, 2, info), 0);
        EXPECT_EQ(info.url, c.expectedUrl) << c.answer;
        // None of the rows sends a Content-Type, so this also shows that a body is taken without
        // one.
        EXPECT_EQ(info.describeReply.contentType, "");
        EXPECT_FALSE(info.describeReply.body.empty());
    }
    RtspInfo info = describing("rtsp://10.0.0.1/live");
    CRtspReqParser codec;
    parse(codec, RTSP_DESCRIBE, describeAnswer("Content-Type: application/sdp\r\n", sdp), 2, info);
    EXPECT_EQ(info.describeReply.contentType, "application/sdp");
    // The body is kept byte for byte, its last CRLF included.
    EXPECT_EQ(info.describeReply.body, sdp);
    // No body is a failure; the base applies only while DESCRIBE is the last method.
    info = describing("rtsp://10.0.0.1/live");
    EXPECT_EQ(parse(codec, RTSP_DESCRIBE, "RTSP/1.0 200 OK\r\nCSeq: 2\r\nContent-Base: rtsp://x/\r\n\r\n", 2, info), -1);
    info = describing("rtsp://10.0.0.1/live");
    // The CSeq still matches here; lastMethod alone is what keeps the Content-Base from being
    // applied.
    info.lastMethod = RTSP_OPTIONS;
    parse(codec, RTSP_DESCRIBE, describeAnswer("Content-Base: rtsp://x/\r\n", sdp), 2, info);
    EXPECT_EQ(info.url, "rtsp://10.0.0.1/live");
}

// A redirect counts as a handled answer, so the result is 0 and the new address is found in url.
// The three bytes abc are a complete body by Content-Length, yet they are not stored as a
// description.
TEST(RtspResponse, DescribeRedirect)
{
    CRtspReqParser codec;
    RtspInfo info = describing("rtsp://10.0.0.1/live");
    EXPECT_EQ(parse(codec, RTSP_DESCRIBE,
                    "RTSP/1.0 302 Moved Temporarily\r\nCSeq: 2\r\nLocation: rtsp://10.0.0.2/live\r\nContent-Length: 3\r\n\r\nabc",
                    2, info),
              0);
    EXPECT_EQ(info.url, "rtsp://10.0.0.2/live");
    EXPECT_TRUE(info.describeReply.body.empty());
    info = describing("rtsp://10.0.0.1/live");
    // An empty Location is still applied and clears url, so a caller that follows redirects has to
    // expect an empty URL.
    parse(codec, RTSP_DESCRIBE, "RTSP/1.0 301 Moved\r\nCSeq: 2\r\nLocation:\r\n\r\n", 2, info);
    EXPECT_EQ(info.url, "");
}

// One model takes four SETUP answers in a row. Each step builds on what the earlier ones left in
// it, so the order of the blocks matters.
TEST(RtspResponse, SetupAnswers)
{
    RtspInfo info;
    info.url = "rtsp://192.168.1.108:554/live";
    SetupRequest a;
    a.cseq = 3;
    a.mediaIndex = 0;
    a.transport.kind = TransportInfo::TCP;
    a.transport.clientPair[0] = 0;
    a.transport.clientPair[1] = 1;
    // Copied from the first request, so the TCP kind carries over; only number, track and channel
    // pair differ. The CSeq is what ties an answer to one of the two.
    SetupRequest b = a;
    b.cseq = 4;
    b.mediaIndex = 1;
    b.transport.clientPair[0] = 2;
    b.transport.clientPair[1] = 3;
    info.setupRequests = {a, b};
    CRtspReqParser codec;
    EXPECT_EQ(parse(codec, RTSP_SETUP,
                    "RTSP/1.0 200 OK\r\nCSeq: 3\r\nSession: 12345678;timeout=60\r\n"
                    "Transport: RTP/AVP/TCP;unicast;interleaved=0-1;ssrc=1234ABCD\r\n\r\n",
                    3, info),
              0);
    ASSERT_EQ(info.setupResponses.size(), 1u);
    EXPECT_EQ(info.setupResponses[0].cseq, 3u);
    EXPECT_EQ(info.setupResponses[0].mediaIndex, 0);
    // The ssrc text is read as hexadecimal, eight digits into one 32-bit value.
    EXPECT_EQ(info.setupResponses[0].transport.ssrc, 0x1234ABCDu);
    EXPECT_EQ(info.session, "12345678");
    EXPECT_EQ(info.timeout, 60u);
    // The second answer moves the channels and names another session: the
    // request takes the answered pair, session and time-out stay.
    EXPECT_EQ(parse(codec, RTSP_SETUP,
                    "RTSP/1.0 200 OK\r\nCSeq: 4\r\nSession: 999;timeout=5\r\n"
                    "Transport: RTP/AVP/TCP;unicast;interleaved=4-5\r\n\r\n",
                    4, info),
              0);
    ASSERT_EQ(info.setupResponses.size(), 2u);
    // The device answered 4-5 where 2-3 was asked for. The request has to take the answered pair,
    // or it would go on naming channels the device does not use.
    EXPECT_EQ(info.setupRequests[1].transport.clientPair[0], 4u);
    EXPECT_EQ(info.setupRequests[1].transport.clientPair[1], 5u);
    EXPECT_EQ(info.session, "12345678");
    EXPECT_EQ(info.timeout, 60u);
    // A 401 to a SETUP (no Transport) leaves the requested pair for the retry.
    info.setupRequests[1].cseq = 8;
    parse(codec, RTSP_SETUP, "RTSP/1.0 401 Unauthorized\r\nCSeq: 8\r\nWWW-Authenticate: Basic realm=\"x\"\r\n\r\n", 8,
          info);
    EXPECT_EQ(info.setupRequests[1].transport.clientPair[0], 4u);
    EXPECT_EQ(info.setupRequests[1].transport.clientPair[1], 5u);
    // No request with that CSeq: nothing.
    EXPECT_EQ(parse(codec, RTSP_SETUP, "RTSP/1.0 200 OK\r\nCSeq: 9\r\nTransport: RTP/AVP/TCP;interleaved=0-1\r\n\r\n", 9,
                    info),
              0);
    // Two entries come from the 200 answers and the third from the 401 with CSeq 8. The answer
    // with CSeq 9 added none, although its result was 0.
    EXPECT_EQ(info.setupResponses.size(), 3u);
}

TEST(RtspResponse, SetupMulticastKeepsRequestedPairAndSessionWithoutTimeout)
{
    RtspInfo info;
    info.url = "rtsp://192.168.1.108/live";
    SetupRequest m;
    m.cseq = 3;
    m.transport.kind = TransportInfo::MULTICAST;
    m.transport.clientPair[0] = 1;
    m.transport.clientPair[1] = 2;
    info.setupRequests = {m};
    CRtspReqParser codec;
    parse(codec, RTSP_SETUP,
          "RTSP/1.0 200 OK\r\nCSeq: 3\r\nSession: ABC\r\n"
          "Transport: RTP/AVP;multicast;destination=239.0.0.9;port=7000-7001;ttl=4\r\n\r\n",
          3, info);
    // The port pair 7000-7001 of the answer does not overwrite the request, unlike the interleaved
    // pair of a TCP answer, which does.
    EXPECT_EQ(info.setupRequests[0].transport.clientPair[0], 1u);
    ASSERT_EQ(info.setupResponses.size(), 1u);
    EXPECT_EQ(info.setupResponses[0].transport.destination, "239.0.0.9");
    EXPECT_EQ(info.session, "ABC");
    // Zero means that the Session header named no time-out, so it is not to be used as an
    // interval.
    EXPECT_EQ(info.timeout, 0u);
    // A UDP answer without source= names the URL's host.
    RtspInfo udp;
    udp.url = "rtsp://192.168.1.108/live";
    SetupRequest u;
    u.cseq = 3;
    u.transport.kind = TransportInfo::UDP;
    u.transport.clientPair[0] = 5000;
    u.transport.clientPair[1] = 5001;
    udp.setupRequests = {u};
    parse(codec, RTSP_SETUP,
          "RTSP/1.0 200 OK\r\nCSeq: 3\r\nSession: S1;timeout=30\r\n"
          "Transport: RTP/AVP;unicast;client_port=5000-5001;server_port=6970-6971\r\n\r\n",
          3, udp);
    ASSERT_EQ(udp.setupResponses.size(), 1u);
    // Only the host part of the URL is used, without scheme or path.
    EXPECT_EQ(udp.setupResponses[0].transport.source, "192.168.1.108");
    EXPECT_EQ(udp.setupResponses[0].transport.serverPair[0], 6970u);
    EXPECT_EQ(udp.timeout, 30u);
}

TEST(RtspResponse, PlayRangeAndRtpInfo)
{
    RtspInfo info;
    info.play.cseq = 5;
    info.setupRequests.resize(2);
    info.setupRequests[0].control = "trackID=0";
    info.setupRequests[1].control = "trackID=1";
    CRtspReqParser codec;
    EXPECT_EQ(parse(codec, RTSP_PLAY,
                    "RTSP/1.0 200 OK\r\nCSeq: 5\r\nRange: npt=0.000-\r\n"
                    "RTP-Info: url=rtsp://h/live/trackID=0;seq=100;rtptime=200,url=rtsp://h/live/trackID=1;seq=7;"
                    "rtptime=8\r\n\r\n",
                    5, info),
              0);
    EXPECT_EQ(info.playReply.range.kind, RangeInfo::NPT);
    // Entries are separated by commas and their fields by semicolons. The second entry is checked
    // because its values differ from those of the first, 7 and 8 against 100 and 200.
    ASSERT_EQ(info.playReply.rtpInfo.size(), 2u);
    EXPECT_EQ(info.playReply.rtpInfo[1].trackIndex, 1);
    EXPECT_EQ(info.playReply.rtpInfo[1].seq, 7);
    EXPECT_EQ(info.playReply.rtpInfo[1].rtptime, 8u);
    EXPECT_FALSE(info.playReply.headers.empty());
}

// A null text, a method code that no request has, and a negative code are all refused with -1.
// TEARDOWN needs nothing from its answer, so it passes although info holds no earlier request.
TEST(RtspResponse, BadArguments)
{
    RtspInfo info;
    CRtspReqParser codec;
    EXPECT_EQ(codec.parseResponse(RTSP_OPTIONS, nullptr, 0, 1, info), -1);
    EXPECT_EQ(parse(codec, RTSP_RESPONSE, "RTSP/1.0 200 OK\r\nCSeq: 1\r\n\r\n", 1, info), -1);
    EXPECT_EQ(parse(codec, -3, "RTSP/1.0 200 OK\r\nCSeq: 1\r\n\r\n", 1, info), -1);
    EXPECT_EQ(parse(codec, RTSP_TEARDOWN, "RTSP/1.0 200 OK\r\nCSeq: 1\r\n\r\n", 1, info), 0);
}

// The text is compared byte for byte, which fixes the order CSeq, Server, Session and the two
// spaces after "Server:". The Server value comes from userAgent, and an empty userAgent or session
// leaves its line out.
TEST(RtspServerSide, AnswerWriter)
{
    CRtspRspParser codec;
    RtspInfo info;
    EXPECT_EQ(codec.getResponse(405, 7, info), "RTSP/1.0 405 Method Not Allowed\r\nCSeq: 7\r\n\r\n");
    info.userAgent = "srv";
    info.session = "42";
    EXPECT_EQ(codec.getResponse(200, 8, info), "RTSP/1.0 200 OK\r\nCSeq: 8\r\nServer:  srv\r\nSession: 42\r\n\r\n");
    // A status without a known phrase gives an empty string instead of a half-built answer, so the
    // caller has to check before sending.
    EXPECT_EQ(codec.getResponse(999, 9, info), "");
    EXPECT_STREQ(CRtspRspParser::reasonPhrase(505), "RTSP Version not supported");
    EXPECT_STREQ(CRtspRspParser::reasonPhrase(551), "Option not supported");
}

TEST(RtspServerSide, RequestReader)
{
    CRtspRspParser codec;
    // The method code is handed in beside the text, so each call has to name the same method
    // twice. The 3 is the CSeq written in every request below. The result is the RTSP status to
    // answer with, 200 when the request is accepted.
    auto read = [&](const std::string& text, RtspInfo& info, int method) {
        return codec.parseRequest(text.data(), text.size(), info, 3, method);
    };
    RtspInfo info;
    EXPECT_EQ(read("GET_PARAMETER rtsp://h/ RTSP/1.0\r\nCSeq: 3\r\nContent-Length: 4\r\n\r\nping", info,
                   RTSP_GET_PARAMETER),
              200u);
    EXPECT_EQ(info.parameter.contentType, "");
    EXPECT_EQ(info.parameter.body, "ping");
    EXPECT_EQ(info.parameter.cseq, 3u);

    // A star is accepted as the URL for OPTIONS only. Further down, DESCRIBE answers it with 503
    // and TEARDOWN with 404.
    EXPECT_EQ(read("OPTIONS * RTSP/1.0\r\nCSeq: 3\r\n\r\n", info, RTSP_OPTIONS), 200u);
    EXPECT_EQ(read("DESCRIBE rtsp://h/live RTSP/1.0\r\nCSeq: 3\r\n\r\n", info, RTSP_DESCRIBE), 200u);
    EXPECT_EQ(info.url, "rtsp://h/live");
    EXPECT_EQ(read("DESCRIBE * RTSP/1.0\r\nCSeq: 3\r\n\r\n", info, RTSP_DESCRIBE), 503u);
    EXPECT_EQ(read("ANNOUNCE rtsp://h/ RTSP/1.0\r\nCSeq: 3\r\n\r\n", info, RTSP_ANNOUNCE), 551u);
    EXPECT_EQ(read("TEARDOWN * RTSP/1.0\r\nCSeq: 3\r\n\r\n", info, RTSP_TEARDOWN), 404u);

    // A separate model, because the PLAY and the second SETUP below are checked against the
    // session this first SETUP creates.
    RtspInfo setup;
    EXPECT_EQ(read("SETUP rtsp://h/live/trackID=1 RTSP/1.0\r\nCSeq: 3\r\nTransport: RTP/AVP/TCP;interleaved=2-3\r\n\r\n",
                   setup, RTSP_SETUP),
              200u);
    ASSERT_EQ(setup.setupRequests.size(), 1u);
    // This is the first request stored, yet its index is 1: the number comes from trackID=1 in the
    // URL, not from the place in the list.
    EXPECT_EQ(setup.setupRequests[0].mediaIndex, 1);
    // On the server side the interleaved pair of the request, 2-3, is kept as the server's own
    // pair.
    EXPECT_EQ(setup.setupRequests[0].transport.serverPair[0], 2u);
    EXPECT_EQ(setup.setupResponses.size(), 1u);
    // The request named no session, so the reader made one up itself.
    EXPECT_FALSE(setup.session.empty());
    // Another session's request is refused.
    EXPECT_EQ(read("PLAY rtsp://h/live RTSP/1.0\r\nCSeq: 3\r\nSession: other\r\n\r\n", setup, RTSP_PLAY), 454u);
    // The right session gets past the check that gave 454 above; the SETUP then fails with 461
    // because it brings no Transport header.
    EXPECT_EQ(read("SETUP rtsp://h/live RTSP/1.0\r\nCSeq: 3\r\nSession: " + setup.session + "\r\n\r\n", setup,
                   RTSP_SETUP),
              461u);
    RtspInfo mikey;
    EXPECT_EQ(read("SETUP rtsp://h/x/trackID=0 RTSP/1.0\r\nCSeq: 3\r\nTransport: RTP/AVP/TCP;interleaved=0-1\r\n"
                   "KeyMgmt: prot=other\r\n\r\n",
                   mikey, RTSP_SETUP),
              400u);
    EXPECT_EQ(read("SETUP rtsp://h/x/trackID=0 RTSP/1.0\r\nCSeq: 3\r\nTransport: RTP/AVP/TCP;interleaved=0-1\r\n"
                   "KeyMgmt: prot=mikey; data=AAAA\r\n\r\n",
                   mikey, RTSP_SETUP),
              200u);
    // back() reads the newest entry, so the check does not depend on whether the refused SETUP
    // left one behind.
    EXPECT_EQ(mikey.setupRequests.back().keyMgmt, 1);
}

TEST(RtspServerSide, PlaySpeedAndScale)
{
    // Speed and Scale both set the speed, but only Scale, or Frames: intra beside a Speed, also
    // sets useScale. The word full gives 0.0 and Rate-Control: no gives 16.0. A word that is no
    // number falls back to 1.0, the same as having no header.
    struct Case
    {
        const char* headers;
        double speed;
        bool useScale;
    } cases[] = {
        {"Speed: full\r\n", 0.0, false},
        {"Scale: 2\r\n", 2.0, true},
        {"Speed: 4.0\r\n", 4.0, false},
        {"Speed: fast\r\n", 1.0, false},
        {"Rate-Control: no\r\n", 16.0, false},
        {"Speed: 2\r\nFrames: intra\r\n", 2.0, true},
        {"", 1.0, false},
    };
    for (const Case& c : cases) {
        CRtspRspParser codec;
        RtspInfo info;
        // The last CRLF closes the header block. Each row ends its own lines, so the empty row
        // puts that blank line straight after Range.
        std::string text = std::string("PLAY rtsp://h/live RTSP/1.0\r\nCSeq: 3\r\nRange: npt=5-\r\n") + c.headers + "\r\n";
        EXPECT_EQ(codec.parseRequest(text.data(), text.size(), info, 3, RTSP_PLAY), 200u);
        EXPECT_DOUBLE_EQ(info.play.speed, c.speed) << c.headers;
        EXPECT_EQ(info.play.useScale, c.useScale) << c.headers;
        // The range of the request is stored in playReply, not in play; npt=5- has a start of 5
        // and no end.
        EXPECT_DOUBLE_EQ(info.playReply.range.nptStart, 5.0);
    }
}

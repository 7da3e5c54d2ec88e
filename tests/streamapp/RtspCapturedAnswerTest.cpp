// Answers captured from GStreamer's and VLC's RTSP servers
// (fixtures/make_answers.sh) read into the message model, and GStreamer's
// Digest challenge answered.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "support/AuthTestSupport.h"
#include "netframework/StrParser.h"
#include "streamapp/RtspClientAuth.h"
#include "streamapp/RtspInfo.h"
#include "streamapp/RtspReqParser.h"

using namespace Orvane::StreamApp;

namespace {

// Binary mode keeps the CRLF line ends and the body bytes exactly as captured, which the length
// check in read() depends on. A file that cannot be opened gives an empty string and no failure
// here; it shows up in the caller's checks.
std::string fixture(const std::string& name)
{
    std::ifstream in(std::string(LUMA_SOURCE_DIR) + "/tests/streamapp/fixtures/" + name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The token after key (behind anchor when given) up to ';', ',', '-' or
// the line end, found independently of the codec (the fixtures change when
// they are captured again).
std::string grab(const std::string& text, const std::string& key, const std::string& anchor = "")
{
    // The search for key starts at the anchor, which is how entries with equal keys are told
    // apart. With anchor "stream=1", the first "seq=" behind it is the second track's, provided
    // the entry names its URL before its numbers.
    std::size_t at = anchor.empty() ? 0 : text.find(anchor);
    if (at != std::string::npos)
        at = text.find(key, at);
    // A missing anchor or key fails the test but still returns "0", since number() passes the
    // result to std::stoull, which throws on text without digits.
    if (at == std::string::npos) {
        ADD_FAILURE() << "no " << anchor << " " << key;
        return "0";
    }
    at += key.size();
    // When no stop character follows, the count is huge and substr() clamps it to the end of the
    // text. A quote is not a stop character, so a quoted value keeps its closing quote and the
    // caller has to drop it.
    return text.substr(at, text.find_first_of(";,-\r\n", at) - at);
}

// Base 16 is for the ssrc values, which the Transport header writes in hexadecimal without a
// prefix; the other numbers are decimal.
unsigned long long number(const std::string& text, const std::string& key, const std::string& anchor = "",
                          int base = 10)
{
    return std::stoull(grab(text, key, anchor), nullptr, base);
}

// Frames the answer and reads it as the answer to method.
RtspInfo::Header read(CRtspReqParser& codec, int method, const std::string& text, RtspInfo& info)
{
    RtspInfo::Header h;
    // length goes in as the bytes at hand and comes back as the size of the framed message.
    // Equality with the text size shows that the fixture holds one whole message and nothing
    // behind it.
    std::size_t length = text.size();
    EXPECT_EQ(codec.preParse(text.data(), length, h), CRtspParser::PRE_RESPONSE);
    EXPECT_EQ(length, text.size());
    // These are EXPECT checks because gtest's ASSERT macros can only leave a void function, and
    // this one returns the header. A framing failure therefore still runs on into parseResponse.
    EXPECT_EQ(codec.parseResponse(method, text.data(), length, h.cseq, info), 0);
    return h;
}

// The pair a, b means interleaved channels when kind is TCP and port numbers when it is UDP; both
// go into clientPair.
SetupRequest track(const std::string& control, std::int32_t index, std::int32_t kind, std::uint32_t a,
                   std::uint32_t b)
{
    SetupRequest s;
    s.control = control;
    s.mediaIndex = index;
    s.transport.kind = kind;
    s.transport.packetForm = 2;
    s.transport.clientPair[0] = a;
    s.transport.clientPair[1] = b;
    return s;
}

}  // namespace

// One RtspInfo carries the whole conversation, so the steps must stay in this order: DESCRIBE
// replaces the URL that SETUP builds on, and the SETUP entries precede the PLAY answer that refers
// to the tracks.
TEST(RtspCapturedAnswers, GStreamerTcpConversation)
{
    RtspInfo info;
    info.url = "rtsp://127.0.0.1:41491/live";
    CRtspReqParser codec;
    info.options.cseq = 1;
    read(codec, RTSP_OPTIONS, fixture("gst_options.txt"), info);
    // The count is asserted before the loop reads that many entries. The list is expected to hold
    // the codes 0 to 9 in ascending order.
    ASSERT_EQ(info.optionsReply.publicCount, 10u);
    for (int m = 0; m < 10; ++m)
        EXPECT_EQ(info.optionsReply.publicMethods[m], m);

    info.describe.cseq = 2;
    // No request is written for this step, so the test itself sets the number and method that
    // belong to it before reading the answer.
    info.lastMethod = RTSP_DESCRIBE;
    const std::string describe = fixture("gst_describe.txt");
    read(codec, RTSP_DESCRIBE, describe, info);
    const std::string port = info.url.substr(17, info.url.find('/', 17) - 17);
    EXPECT_EQ(info.url, "rtsp://127.0.0.1:" + port + "/live/");  // Content-Base
    EXPECT_EQ(info.describeReply.contentType, "application/sdp");
    // The body starts behind the blank line; the 4 skips its "\r\n\r\n".
    EXPECT_EQ(info.describeReply.body, describe.substr(describe.find("\r\n\r\n") + 4));
    EXPECT_EQ(info.describeReply.body.compare(0, 5, "v=0\r\n"), 0);

    // Both tracks are queued before the first SETUP is written. The relative controls have to be
    // joined to the Content-Base URL, whose trailing slash makes "/live/" and "stream=0" into
    // "/live/stream=0".
    info.setupRequests = {track("stream=0", 0, TransportInfo::TCP, 0, 1), track("stream=1", 1, TransportInfo::TCP, 2, 3)};
    info.lastMethod = RTSP_SETUP;
    std::string setup = codec.getRequest(RTSP_SETUP, 3, info);
    EXPECT_EQ(setup.substr(0, setup.find("\r\n")), "SETUP rtsp://127.0.0.1:" + port + "/live/stream=0 RTSP/1.0");
    const std::string setup0 = fixture("gst_setup0.txt"), setup1 = fixture("gst_setup1.txt");
    read(codec, RTSP_SETUP, setup0, info);
    EXPECT_EQ(info.session, grab(setup0, "Session: "));
    EXPECT_EQ(info.timeout, 0u);
    // The text of this request is not checked. The call takes the place of sending the second
    // SETUP, so that requests and answers alternate as they would on a connection.
    codec.getRequest(RTSP_SETUP, 4, info);
    read(codec, RTSP_SETUP, setup1, info);
    ASSERT_EQ(info.setupResponses.size(), 2u);
    const TransportInfo& t0 = info.setupResponses[0].transport;
    EXPECT_EQ(t0.kind, TransportInfo::TCP);
    EXPECT_EQ(t0.packetForm, 2);
    // For TCP the server pair holds the interleaved channels of the answer, here the same 0 and 1
    // that the first track asked for.
    EXPECT_EQ(t0.serverPair[0], 0u);
    EXPECT_EQ(t0.serverPair[1], 1u);
    EXPECT_EQ(t0.ssrc, number(setup0, "ssrc=", "", 16));
    // Channel 2 and media index 1 show that the second answer was joined to the second queued
    // track and not to the first.
    EXPECT_EQ(info.setupResponses[1].transport.clientPair[0], 2u);
    EXPECT_EQ(info.setupResponses[1].transport.ssrc, number(setup1, "ssrc=", "", 16));
    EXPECT_EQ(info.setupResponses[1].mediaIndex, 1);

    info.play.cseq = 5;
    const std::string play = fixture("gst_play.txt");
    read(codec, RTSP_PLAY, play, info);
    // Two entries are required before they are indexed. Each number is compared with the one
    // grabbed behind its own track's URL, so swapped tracks would fail.
    ASSERT_EQ(info.playReply.rtpInfo.size(), 2u);
    EXPECT_EQ(info.playReply.rtpInfo[0].trackIndex, 0);
    EXPECT_EQ(info.playReply.rtpInfo[0].seq, number(play, "seq=", "stream=0"));
    EXPECT_EQ(info.playReply.rtpInfo[0].rtptime, number(play, "rtptime=", "stream=0"));
    EXPECT_EQ(info.playReply.rtpInfo[1].trackIndex, 1);
    EXPECT_EQ(info.playReply.rtpInfo[1].seq, number(play, "seq=", "stream=1"));
    EXPECT_EQ(info.playReply.rtpInfo[1].rtptime, number(play, "rtptime=", "stream=1"));
    // "npt=now-": a range of npt with no number for its start.
    EXPECT_EQ(info.playReply.range.kind, RangeInfo::NPT);
    EXPECT_DOUBLE_EQ(info.playReply.range.nptStart, -1.0);

    // Only the header is checked here. CSeq 6 follows from the earlier steps: OPTIONS 1, DESCRIBE
    // 2, the two SETUPs 3 and 4, PLAY 5.
    RtspInfo::Header h = read(codec, RTSP_TEARDOWN, fixture("gst_teardown.txt"), info);
    EXPECT_EQ(h.status, 200u);
    EXPECT_EQ(h.cseq, 6u);
}

// The same order of steps as over TCP, but with absolute controls, port pairs in place of
// channels, and a session timeout in the answer.
TEST(RtspCapturedAnswers, VlcUdpConversation)
{
    RtspInfo info;
    info.url = "rtsp://127.0.0.1:39881/live";
    CRtspReqParser codec;
    info.options.cseq = 1;
    RtspInfo::Header h = read(codec, RTSP_OPTIONS, fixture("vlc_options.txt"), info);
    EXPECT_EQ(h.cseq, 1u);  // written "Cseq:"
    ASSERT_EQ(info.optionsReply.publicCount, 6u);
    const int expected[] = {RTSP_DESCRIBE, RTSP_SETUP, RTSP_PLAY, RTSP_PAUSE, RTSP_TEARDOWN, RTSP_GET_PARAMETER};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(info.optionsReply.publicMethods[i], expected[i]);

    info.describe.cseq = 2;
    info.lastMethod = RTSP_DESCRIBE;
    read(codec, RTSP_DESCRIBE, fixture("vlc_describe.txt"), info);
    // The session-level control before the first m= is the session URL.
    const std::string url = info.url;
    // Only the 17 characters before the port and the last 5 of the path are compared, which leaves
    // the captured port free to change.
    EXPECT_EQ(url.compare(0, 17, "rtsp://127.0.0.1:"), 0);
    EXPECT_EQ(url.substr(url.size() - 5), "/live");
    EXPECT_NE(info.describeReply.body.find("m=video"), std::string::npos);

    // Absolute controls go out alone.
    info.setupRequests = {track(url + "/trackID=0", 0, TransportInfo::UDP, 40000, 40001),
                          track(url + "/trackID=1", 1, TransportInfo::UDP, 40002, 40003)};
    info.lastMethod = RTSP_SETUP;
    std::string setup = codec.getRequest(RTSP_SETUP, 3, info);
    EXPECT_EQ(setup.substr(0, setup.find("\r\n")), "SETUP " + url + "/trackID=0 RTSP/1.0");
    const std::string setup0 = fixture("vlc_setup0.txt");
    read(codec, RTSP_SETUP, setup0, info);
    codec.getRequest(RTSP_SETUP, 4, info);
    read(codec, RTSP_SETUP, fixture("vlc_setup1.txt"), info);
    ASSERT_EQ(info.setupResponses.size(), 2u);
    const TransportInfo& t0 = info.setupResponses[0].transport;
    EXPECT_EQ(t0.kind, TransportInfo::UDP);
    EXPECT_EQ(t0.clientPair[0], 40000u);
    EXPECT_EQ(t0.clientPair[1], 40001u);
    // In "server_port=5000-5001" the first call stops at the dash and gives 5000. The second uses
    // the dash itself as key, searched from "server_port=", and gives 5001.
    EXPECT_EQ(t0.serverPair[0], number(setup0, "server_port="));
    EXPECT_EQ(t0.serverPair[1], number(setup0, "-", "server_port="));
    EXPECT_EQ(t0.source, "127.0.0.1");  // no source=: the URL's host
    EXPECT_EQ(t0.ssrc, number(setup0, "ssrc=", "", 16));
    // The token ends at the semicolon, so the session must be stored without its timeout part,
    // which is expected as a number of its own.
    EXPECT_EQ(info.session, grab(setup0, "Session: "));
    EXPECT_EQ(info.timeout, 60u);

    info.play.cseq = 5;
    const std::string play = fixture("vlc_play.txt");
    read(codec, RTSP_PLAY, play, info);
    ASSERT_EQ(info.playReply.rtpInfo.size(), 2u);
    EXPECT_EQ(info.playReply.rtpInfo[0].trackIndex, 0);
    EXPECT_EQ(info.playReply.rtpInfo[0].seq, number(play, "seq=", "trackID=0"));
    EXPECT_EQ(info.playReply.rtpInfo[1].trackIndex, 1);
    EXPECT_EQ(info.playReply.rtpInfo[1].rtptime, number(play, "rtptime=", "trackID=1"));
    EXPECT_EQ(info.playReply.range.kind, RangeInfo::NPT);
    // A start of 0 has to remain distinct from the -1 that marks a range without a numeric start.
    EXPECT_DOUBLE_EQ(info.playReply.range.nptStart, 0.0);
}

TEST(RtspCapturedAnswers, GStreamerDigestChallenge)
{
    const std::string answer = fixture("gst_describe_401.txt");
    CRtspReqParser codec;
    RtspInfo::Header h;
    std::size_t length = answer.size();
    // The 401 is only framed, not passed to parseResponse; the challenge is taken straight out of
    // the header text below.
    ASSERT_EQ(codec.preParse(answer.data(), length, h), CRtspParser::PRE_RESPONSE);
    EXPECT_EQ(h.status, 401u);
    Orvane::NetFramework::CStrParser scanner(answer.c_str());
    std::string challenge;
    ASSERT_GT(codec.headerValue(scanner, "WWW-Authenticate:", challenge), 0);
    RtspClientAuth auth;
    auth.setUser("admin");
    auth.setPassword("admin");
    auth.setUri("rtsp://127.0.0.1/live");
    auth.setMethod(RTSP_DESCRIBE);
    auth.setChallenge(challenge);
    std::string value;
    ASSERT_TRUE(auth.getAuthorization(value));
    // The keys end with the opening quote, so the token begins inside the value. For realm="cam"
    // it is cam with the closing quote still attached, which the substr calls below cut off.
    const std::string realm = grab(challenge, "realm=\""), nonce = grab(challenge, "nonce=\"");
    // The expected response is worked out apart from RtspClientAuth, in the form without qop: the
    // hash of the credentials, the nonce, and the hash of method and URI. The URI need only be the
    // same on both sides, since no server checks it here.
    const std::string ha1 = LumaTest::md5Hex("admin:" + realm.substr(0, realm.size() - 1) + ":admin");
    const std::string ha2 = LumaTest::md5Hex("DESCRIBE:rtsp://127.0.0.1/live");
    EXPECT_EQ(LumaTest::authParam(value, "response"),
              LumaTest::md5Hex(ha1 + ":" + nonce.substr(0, nonce.size() - 1) + ":" + ha2))
        << value;
}

// Requests written from the message model, byte for byte.
#include <gtest/gtest.h>

#include <string>

#include "streamapp/RtspInfo.h"
#include "streamapp/RtspReqParser.h"

using namespace Orvane::StreamApp;

namespace {

// Fills an RtspInfo by hand, lets CRtspReqParser::getRequest write the request for one method, and
// compares the text. The CSeq comes from the caller, while the URL, session, ranges and edits come
// from the model. The call also writes to the model: it notes the CSeq in the record of the method
// and, for SETUP, moves setupCursor to the next record, so the order of calls matters there. An
// empty string is the one sign of a refused request.
const char kUrl[] = "rtsp://10.0.0.1:554/cam/realmonitor?channel=1&subtype=0";

// Sets nothing but the URL, so any other line in an expected text comes either from a default of
// the model or from the test itself.
RtspInfo baseInfo()
{
    RtspInfo info;
    info.url = kUrl;
    return info;
}

// The pair means interleaved channels for TCP and ports for UDP and multicast; the writer takes
// both from clientPair. A mediaIndex of 0 or more is needed for the control to become part of the
// SETUP URL.
SetupRequest setupOf(std::int32_t kind, std::int32_t packetForm, std::uint32_t a, std::uint32_t b)
{
    SetupRequest s;
    s.mediaIndex = 0;
    s.control = "trackID=0";
    s.transport.kind = kind;
    s.transport.packetForm = packetForm;
    s.transport.clientPair[0] = a;
    s.transport.clientPair[1] = b;
    return s;
}

}  // namespace

TEST(RtspRequest, NewModelStartsAtCSeqOneWithOpenNptPlay)
{
    RtspInfo info = baseInfo();
    EXPECT_EQ(info.nextCSeq, 1u);
    EXPECT_EQ(info.lastMethod, RTSP_RESPONSE);
    CRtspReqParser codec;
    // The Range line is there although no range was set: a new model plays from 0 with an open
    // end.
    EXPECT_EQ(codec.getRequest(RTSP_PLAY, 1, info),
              std::string("PLAY ") + kUrl + " RTSP/1.0\r\nCSeq: 1\r\nRange: npt=0.000000-\r\n\r\n");
}

TEST(RtspRequest, PlainMethods)
{
    struct Case
    {
        int method;
        // "%U" stands for the URL. ANNOUNCE and the two parameter methods have no body here and
        // therefore carry no Content-Length or Content-Type line.
        const char* expected;
    } cases[] = {
        {RTSP_OPTIONS, "OPTIONS %U RTSP/1.0\r\nCSeq: 7\r\n\r\n"},
        {RTSP_DESCRIBE, "DESCRIBE %U RTSP/1.0\r\nCSeq: 7\r\nAccept: application/sdp\r\n\r\n"},
        {RTSP_PAUSE, "PAUSE %U RTSP/1.0\r\nCSeq: 7\r\n\r\n"},
        {RTSP_TEARDOWN, "TEARDOWN %U RTSP/1.0\r\nCSeq: 7\r\n\r\n"},
        {RTSP_ANNOUNCE, "ANNOUNCE %U RTSP/1.0\r\nCSeq: 7\r\n\r\n"},
        {RTSP_GET_PARAMETER, "GET_PARAMETER %U RTSP/1.0\r\nCSeq: 7\r\n\r\n"},
        {RTSP_SET_PARAMETER, "SET_PARAMETER %U RTSP/1.0\r\nCSeq: 7\r\n\r\n"},
        {RTSP_RECORD, "RECORD %U RTSP/1.0\r\nCSeq: 7\r\nRange: npt=0.000000-\r\n\r\n"},
    };
    for (const Case& c : cases) {
        // A new model for every row keeps the CSeq and other state of one request out of the next.
        RtspInfo info = baseInfo();
        CRtspReqParser codec;
        std::string expected = c.expected;
        expected.replace(expected.find("%U"), 2, kUrl);
        EXPECT_EQ(codec.getRequest(c.method, 7, info), expected) << c.method;
    }
}

TEST(RtspRequest, UserAgentAndSessionFollowTheCSeq)
{
    RtspInfo info = baseInfo();
    info.userAgent = "Lumastrel/1.0";
    info.session = "12345678";
    CRtspReqParser codec;
    EXPECT_EQ(codec.getRequest(RTSP_PAUSE, 3, info), std::string("PAUSE ") + kUrl +
                                                         " RTSP/1.0\r\nCSeq: 3\r\nUser-Agent: Lumastrel/1.0\r\n"
                                                         "Session: 12345678\r\n\r\n");
    // The number is kept in the record of the method that was sent, beside the text that carries
    // it.
    EXPECT_EQ(info.pause.cseq, 3u);
}

TEST(RtspRequest, OwnUrlsOfPlayRecordTeardown)
{
    RtspInfo info = baseInfo();
    info.play.url = "rtsp://10.0.0.1/p";
    info.record.url = "rtsp://10.0.0.1/r";
    info.teardown.url = "rtsp://10.0.0.1/t";
    CRtspReqParser codec;
    // The 30 characters are 5 for the method and its blank, 17 for the URL and 8 for " RTSP/1.",
    // so the prefix shows that the record's own URL replaced info.url completely.
    EXPECT_EQ(codec.getRequest(RTSP_PLAY, 1, info).substr(0, 30), "PLAY rtsp://10.0.0.1/p RTSP/1.");
    EXPECT_EQ(codec.getRequest(RTSP_RECORD, 2, info).substr(0, 32), "RECORD rtsp://10.0.0.1/r RTSP/1.");
    EXPECT_EQ(codec.getRequest(RTSP_TEARDOWN, 3, info).substr(0, 34), "TEARDOWN rtsp://10.0.0.1/t RTSP/1.");
}

TEST(RtspRequest, BodiesCarryLengthAndType)
{
    RtspInfo info = baseInfo();
    info.parameter.body = "Request:Force IFrame";
    CRtspReqParser codec;
    // The body "Request:Force IFrame" is 20 bytes long. Its type was not set, so the
    // text/parameters default of the parameter record is written.
    EXPECT_EQ(codec.getRequest(RTSP_SET_PARAMETER, 9, info),
              std::string("SET_PARAMETER ") + kUrl +
                  " RTSP/1.0\r\nCSeq: 9\r\nContent-Length: 20\r\nContent-Type: text/parameters\r\n\r\n"
                  "Request:Force IFrame");
    info.announce.body = "v=0\r\n";
    info.announce.contentType = "application/sdp";
    EXPECT_EQ(codec.getRequest(RTSP_ANNOUNCE, 10, info),
              std::string("ANNOUNCE ") + kUrl +
                  " RTSP/1.0\r\nCSeq: 10\r\nContent-Length: 5\r\nContent-Type: application/sdp\r\n\r\nv=0\r\n");
    // The length counts up to the first NUL.
    info.parameter.body = std::string("ab\0cd", 5);
    std::string req = codec.getRequest(RTSP_GET_PARAMETER, 11, info);
    EXPECT_NE(req.find("Content-Length: 2\r\n"), std::string::npos);
    // The text behind the header must end at the same place as the announced length, 2 bytes, or
    // the receiver would take "cd" for the start of another message.
    EXPECT_EQ(req.substr(req.size() - 6), "\r\n\r\nab");
}

TEST(RtspRequest, SetupTransportForms)
{
    struct Case
    {
        // TCP_ALT writes the same line as TCP. OVTP writes neither its pair nor a mode, so the 7
        // and 8 in those rows must not show up.
        std::int32_t kind;
        // 2 writes "RTP/AVP" and 0 writes "OV/AVP". The 9 stands for any other value, which falls
        // through to "OV/RTP".
        std::int32_t packetForm;
        std::uint32_t a, b;
        // Only multicast uses it: with an address the line names destination, port and ttl,
        // without one it offers client_port and leaves the choice to the server.
        const char* destination;
        const char* line;
    } cases[] = {
        {TransportInfo::TCP, 2, 2, 3, "", "Transport: RTP/AVP/TCP;unicast;interleaved=2-3;mode=play\r\n"},
        {TransportInfo::TCP_ALT, 2, 0, 1, "", "Transport: RTP/AVP/TCP;unicast;interleaved=0-1;mode=play\r\n"},
        {TransportInfo::TCP, 0, 0, 1, "", "Transport: OV/AVP/TCP;unicast;interleaved=0-1;mode=play\r\n"},
        {TransportInfo::TCP, 9, 4, 5, "", "Transport: OV/RTP/TCP;unicast;interleaved=4-5;mode=play\r\n"},
        {TransportInfo::UDP, 2, 5000, 5001, "", "Transport: RTP/AVP/UDP;unicast;client_port=5000-5001;mode=play\r\n"},
        {TransportInfo::UDP, 0, 5000, 5001, "", "Transport: OV/AVP/UDP;unicast;client_port=5000-5001;mode=play\r\n"},
        {TransportInfo::OVTP, 2, 7, 8, "", "Transport: RTP/AVP/OVTP;unicast\r\n"},
        {TransportInfo::OVTP, 0, 7, 8, "", "Transport: OV/AVP/OVTP;unicast\r\n"},
        {TransportInfo::MULTICAST, 2, 6000, 6001, "", "Transport: RTP/AVP;multicast;client_port=6000-6001\r\n"},
        {TransportInfo::MULTICAST, 2, 6000, 6001, "239.1.2.3",
         "Transport: RTP/AVP;multicast;destination=239.1.2.3;port=6000-6001;ttl=16\r\n"},
    };
    for (const Case& c : cases) {
        RtspInfo info = baseInfo();
        SetupRequest s = setupOf(c.kind, c.packetForm, c.a, c.b);
        s.transport.destination = c.destination;
        // Set for every row, yet it may appear only in the multicast line that has a destination.
        s.transport.ttl = 16;
        info.setupRequests.push_back(s);
        CRtspReqParser codec;
        EXPECT_EQ(codec.getRequest(RTSP_SETUP, 4, info),
                  std::string("SETUP ") + kUrl + "/trackID=0 RTSP/1.0\r\nCSeq: 4\r\n" + c.line + "\r\n")
            << c.line;
        EXPECT_EQ(info.setupRequests[0].cseq, 4u);
        // The cursor moves past the record just written, so a second SETUP on this model would
        // find none left.
        EXPECT_EQ(info.setupCursor, 1u);
    }
}

TEST(RtspRequest, SetupModeRecord)
{
    RtspInfo info = baseInfo();
    SetupRequest s = setupOf(TransportInfo::TCP, 2, 0, 1);
    // The mode text is copied into the line in place of the default "play".
    s.mode = "record";
    info.setupRequests.push_back(s);
    CRtspReqParser codec;
    EXPECT_NE(codec.getRequest(RTSP_SETUP, 1, info).find(";interleaved=0-1;mode=record\r\n"), std::string::npos);
}

TEST(RtspRequest, SetupUrlJoinsTheControl)
{
    struct Case
    {
        const char* url;
        const char* control;
        // A negative index asks for a SETUP of the URL as a whole: the control is ignored even
        // though it is set.
        std::int32_t mediaIndex;
        // One slash joins URL and control and is not doubled if the URL ends with one. A control
        // that is a full URL replaces the first part. An empty control still gets the slash.
        const char* expected;
    } cases[] = {
        {"rtsp://h/live", "trackID=1", 1, "rtsp://h/live/trackID=1"},
        {"rtsp://h/live/", "trackID=1", 1, "rtsp://h/live/trackID=1"},
        {"rtsp://h/live", "rtsp://other/x/trackID=1", 1, "rtsp://other/x/trackID=1"},
        {"rtsp://h/live", "trackID=1", -1, "rtsp://h/live"},
        {"rtsp://h/live", "", 0, "rtsp://h/live/"},
    };
    for (const Case& c : cases) {
        RtspInfo info;
        info.url = c.url;
        SetupRequest s = setupOf(TransportInfo::TCP, 2, 0, 1);
        s.control = c.control;
        s.mediaIndex = c.mediaIndex;
        info.setupRequests.push_back(s);
        CRtspReqParser codec;
        std::string req = codec.getRequest(RTSP_SETUP, 1, info);
        EXPECT_EQ(req.substr(0, req.find(" RTSP/1.0")), std::string("SETUP ") + c.expected);
    }
}

TEST(RtspRequest, SetupUsesRecordsInOrderAndRefusesPastTheEnd)
{
    RtspInfo info = baseInfo();
    info.setupRequests.push_back(setupOf(TransportInfo::TCP, 2, 0, 1));
    SetupRequest second = setupOf(TransportInfo::TCP, 2, 2, 3);
    second.control = "trackID=1";
    info.setupRequests.push_back(second);
    CRtspReqParser codec;
    EXPECT_NE(codec.getRequest(RTSP_SETUP, 4, info).find("trackID=0 RTSP"), std::string::npos);
    std::string req = codec.getRequest(RTSP_SETUP, 5, info);
    EXPECT_NE(req.find("trackID=1 RTSP"), std::string::npos);
    EXPECT_NE(req.find("interleaved=2-3;mode=play"), std::string::npos);
    // CSeq 4 took record 0 and CSeq 5 record 1, which leaves the cursor at 2, the number of
    // records. The third call is refused and does not start over.
    EXPECT_EQ(codec.getRequest(RTSP_SETUP, 6, info), "");
    EXPECT_EQ(info.setupRequests[0].cseq, 4u);
    EXPECT_EQ(info.setupRequests[1].cseq, 5u);

    // The cursor and the records have to be cleared together; a cursor left at 2 would skip the
    // first two records of the next session.
    info.reset();
    EXPECT_EQ(info.setupCursor, 0u);
    EXPECT_TRUE(info.setupRequests.empty());
}

TEST(RtspRequest, UnsupportedRequestsGiveNothing)
{
    RtspInfo info = baseInfo();
    CRtspReqParser codec;
    EXPECT_EQ(codec.getRequest(RTSP_SETUP, 1, info), "");  // no record
    // 7 is no transport kind, and no Transport line can be written for it, so the whole request is
    // refused.
    info.setupRequests.push_back(setupOf(7, 2, 0, 1));
    EXPECT_EQ(codec.getRequest(RTSP_SETUP, 1, info), "");  // unknown kind
    EXPECT_EQ(codec.getRequest(RTSP_RESPONSE, 1, info), "");
    EXPECT_EQ(codec.getRequest(-1, 1, info), "");
    EXPECT_EQ(codec.getRequest(42, 1, info), "");
}

TEST(RtspRequest, SpeedAndScaleLines)
{
    struct Case
    {
        // 1.0 is normal speed and needs no line unless useScale asks for one. 0.0 is written as
        // the word "full", other values with three decimals, and a negative one keeps its sign.
        double speed;
        bool useScale;
        const char* line;
    } cases[] = {
        {1.0, false, ""},
        {1.0, true, "Scale: 1.000\r\n"},
        {0.0, false, "Speed: full\r\n"},
        {0.0, true, "Scale: full\r\n"},
        {2.0, false, "Speed: 2.000\r\n"},
        {0.5, true, "Scale: 0.500\r\n"},
        {-4.0, true, "Scale: -4.000\r\n"},
    };
    for (const Case& c : cases) {
        RtspInfo info = baseInfo();
        info.play.speed = c.speed;
        info.play.useScale = c.useScale;
        CRtspReqParser codec;
        EXPECT_EQ(codec.getRequest(RTSP_PLAY, 2, info),
                  std::string("PLAY ") + kUrl + " RTSP/1.0\r\nCSeq: 2\r\n" + c.line + "Range: npt=0.000000-\r\n\r\n")
            << c.speed;
    }
}

TEST(RtspRequest, RangeLines)
{
    ClockTime start{2018, 3, 30, 10, 15, 0, 25};
    ClockTime end{2018, 3, 30, 11, 15, 0, 0};
    // Year 0 marks a time without a date, although its other fields are filled in.
    ClockTime noDate{0, 3, 30, 10, 0, 0, 0};
    struct Case
    {
        RangeInfo range;
        // A usable start with no usable end gives an open range: npt 12.5 to -1 becomes
        // "12.500000-". An unusable start drops the whole line, even if the end is good, as with
        // npt -1 to 30.
        const char* line;
    };
    auto npt = [](double s, double e) {
        RangeInfo r;
        r.kind = RangeInfo::NPT;
        r.nptStart = s;
        r.nptEnd = e;
        return r;
    };
    auto clock = [](ClockTime s, ClockTime e) {
        RangeInfo r;
        r.kind = RangeInfo::CLOCK;
        r.clockStart = s;
        r.clockEnd = e;
        return r;
    };
    // The largest signed 64-bit value stands for an open end, and a start with all bits set for no
    // start at all, so neither number may reach the text.
    auto byte = [](std::uint64_t s, std::uint64_t e) {
        RangeInfo r;
        r.kind = RangeInfo::BYTE;
        r.byteStart = s;
        r.byteEnd = e;
        return r;
    };
    // NONE has to be set by hand, because a new model would otherwise write its open npt range.
    RangeInfo none;
    none.kind = RangeInfo::NONE;
    Case cases[] = {
        {npt(12.5, -1.0), "Range: npt=12.500000-\r\n"},
        {npt(12.5, 30.25), "Range: npt=12.500000-30.250000\r\n"},
        {npt(0.0, 0.0), "Range: npt=0.000000-\r\n"},
        {npt(-1.0, 30.0), ""},
        {clock(start, end), "Range: clock=20180330T101500.25Z-20180330T111500Z\r\n"},
        {clock(end, ClockTime()), "Range: clock=20180330T111500Z-\r\n"},
        {clock(noDate, end), ""},
        {byte(100, 200), "Range: byte=100-200\r\n"},
        {byte(100, 0x7FFFFFFFFFFFFFFFull), "Range: byte=100-\r\n"},
        {byte(~0ull, 200), ""},
        {none, ""},
    };
    for (const Case& c : cases) {
        RtspInfo info = baseInfo();
        info.play.range = c.range;
        CRtspReqParser codec;
        EXPECT_EQ(codec.getRequest(RTSP_PLAY, 2, info),
                  std::string("PLAY ") + kUrl + " RTSP/1.0\r\nCSeq: 2\r\n" + c.line + "\r\n")
            << c.line;
    }
    // RECORD writes a clock range without the date test.
    RtspInfo info = baseInfo();
    info.record.range = clock(noDate, ClockTime());
    CRtspReqParser codec;
    // With year 0 the date is written as "00000330", where PLAY leaves the line out. The end is a
    // default ClockTime and gives an open range.
    EXPECT_NE(codec.getRequest(RTSP_RECORD, 3, info).find("Range: clock=00000330T100000Z-\r\n"), std::string::npos);
}

TEST(RtspRequest, EditsApplyOwnListThenCommonList)
{
    RtspInfo info = baseInfo();
    info.userAgent = "a";
    info.describe.edits.push_back(HeaderEdit{"User-Agent", "b", 'r'});
    info.describe.edits.push_back(HeaderEdit{"X-Own", "1", 'r'});
    info.commonEdits.push_back(HeaderEdit{"Authorization", "Basic YWRtaW46", 'r'});
    // 'a' needs a line to add to. It finds "X-Own: 1" because the method's own list has run by
    // then, which gives "1 2".
    info.commonEdits.push_back(HeaderEdit{"X-Own", "2", 'a'});
    CRtspReqParser codec;
    EXPECT_EQ(codec.getRequest(RTSP_DESCRIBE, 2, info),
              std::string("DESCRIBE ") + kUrl +
                  " RTSP/1.0\r\nCSeq: 2\r\nUser-Agent: b\r\nAccept: application/sdp\r\nX-Own: 1 2\r\n"
                  "Authorization: Basic YWRtaW46\r\n\r\n");
    // RECORD takes the PLAY list; SETUP its record's list.
    info.play.edits.push_back(HeaderEdit{"X-Play", "p", 'r'});
    EXPECT_NE(codec.getRequest(RTSP_RECORD, 3, info).find("X-Play: p\r\n"), std::string::npos);
    SetupRequest s = setupOf(TransportInfo::TCP, 2, 0, 1);
    s.edits.push_back(HeaderEdit{"X-Setup", "s", 'r'});
    info.setupRequests.push_back(s);
    std::string setup = codec.getRequest(RTSP_SETUP, 4, info);
    EXPECT_NE(setup.find("X-Setup: s\r\n"), std::string::npos);
    // The PLAY list is still filled at this point, so its absence shows that SETUP reads the edits
    // of its own record only.
    EXPECT_EQ(setup.find("X-Play"), std::string::npos);
}

TEST(RtspRequest, OversizedRequestIsRefused)
{
    RtspInfo info = baseInfo();
    info.commonEdits.push_back(HeaderEdit{"X-Big", std::string(40000, 'x'), 'r'});
    CRtspReqParser codec;
    // The 40000 bytes do not fit, and a request with an edit missing is not sent in its place: the
    // result is empty.
    EXPECT_EQ(codec.getRequest(RTSP_OPTIONS, 1, info), "");
    // Without this the next refusal could still come from the edit and not from the long URL.
    info.commonEdits.clear();
    info.url = std::string("rtsp://h/") + std::string(33000, 'p');
    EXPECT_EQ(codec.getRequest(RTSP_OPTIONS, 1, info), "");
    info.url = std::string("rtsp://h/") + std::string(30000, 'p');
    // A URL of about 30000 bytes still passes, so it is the size of the whole request that counts
    // and not some small limit on URLs.
    EXPECT_NE(codec.getRequest(RTSP_OPTIONS, 1, info), "");
}

TEST(RtspRequest, ValuesThatWouldEndALineAreRefused)
{
    // A device's Location, Content-Base, SDP control or Session, or an edit,
    // holding a line end would add lines of its own to the request.
    struct Case
    {
        const char* what;
        // A plain function pointer is enough because none of the lambdas captures anything. Each
        // one changes a single field, so a refusal points to that field.
        void (*spoil)(RtspInfo&);
    } cases[] = {
        {"url", [](RtspInfo& i) { i.url += "\r\nX-Injected: 1"; }},
        {"bare CR in the control", [](RtspInfo& i) { i.setupRequests[0].control = "trackID=0\rX-Injected: 1"; }},
        {"session", [](RtspInfo& i) { i.session = "1\nX-Injected: 1"; }},
        {"edit", [](RtspInfo& i) { i.commonEdits.push_back(HeaderEdit{"X-A", "v\r\nX-Injected: 1", 'r'}); }},
        {"NUL in the url", [](RtspInfo& i) { i.url += std::string(1, '\0') + "x"; }},
    };
    for (const Case& c : cases) {
        RtspInfo info = baseInfo();
        info.setupRequests.push_back(setupOf(TransportInfo::TCP, 2, 0, 1));
        CRtspReqParser codec;
        // The untouched model must give a request first; otherwise the empty result below could
        // have another cause than the spoiled value.
        EXPECT_NE(codec.getRequest(RTSP_SETUP, 1, info), "") << c.what;
        // The first call moved the cursor past the only record. Without going back to 0 the second
        // SETUP would be refused for lack of a record, and the test would pass without checking
        // the value.
        info.setupCursor = 0;
        c.spoil(info);
        EXPECT_EQ(codec.getRequest(RTSP_SETUP, 2, info), "") << c.what;
    }
}

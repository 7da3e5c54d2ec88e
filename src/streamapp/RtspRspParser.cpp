/*
 * Answers the server's half of an RTSP exchange: it turns request text into fields of an RtspInfo
 * and writes the header part of a reply. parseRequest is the way in: it checks the session for the
 * methods that need one, then fills the part of RtspInfo that belongs to the method, with helpers
 * for SETUP and PLAY. What it returns is a status code, which getResponse can turn into text with
 * the same RtspInfo, so a session id made during SETUP appears in the reply. The helpers share one
 * scanner whose position moves with each search, so it is reset before a search that must see the
 * whole message.
 */
#include "streamapp/RtspRspParser.h"

#include <cstring>
#include <random>

#include "infra/Time.h"
#include "netframework/StrParser.h"
#include "streamapp/LogRedact.h"
#include "streamapp/RtspText.h"
#include "streamsvr/format/StreamLog.h"

namespace Orvane {
namespace StreamApp {

using NetFramework::CStrParser;
using StreamSvr::CStreamLog;
using namespace Detail;

namespace {

struct Status
{
    unsigned code;
    const char* reason;
};

// getResponse writes nothing for a code without a row here, so every status that parseRequest can
// return (200, 400, 404, 454, 461, 503, 551) needs its row.
const Status g_statusTable[] = {
    {100, "Continue"},
    {200, "OK"},
    {201, "Created"},
    {250, "Low on Storage Space"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Moved Temporarily"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Time-out"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Request Entity Too Large"},
    {414, "Request-URI Too Large"},
    {415, "Unsupported Media Type"},
    {451, "Parameter Not Understood"},
    {452, "Conference Not Found"},
    {453, "Not Enough Bandwidth"},
    {454, "Session Not Found"},
    {455, "Method Not Valid in This State"},
    {456, "Header Field Not Valid for Resource"},
    {457, "Invalid Range"},
    {458, "Parameter Is Read-Only"},
    {459, "Aggregate operation not allowed"},
    {460, "Only aggregate operation allowed"},
    {461, "Unsupported transport"},
    {462, "Destination unreachable"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Time-out"},
    {505, "RTSP Version not supported"},
    {551, "Option not supported"},
};

}  // namespace

CRtspRspParser::CRtspRspParser() = default;
CRtspRspParser::~CRtspRspParser() = default;

const char* CRtspRspParser::reasonPhrase(unsigned status)
{
    const char* found = nullptr;
    for (const Status& s : g_statusTable)
        if (s.code == status)
            found = s.reason;
    return found;
}

// Status 200 with cseq 3 and neither userAgent nor session set gives "RTSP/1.0 200 OK", "CSeq: 3"
// and the empty line. The text ends the header part, so further header lines cannot simply be
// appended to it.
std::string CRtspRspParser::getResponse(unsigned status, std::uint32_t cseq, const RtspInfo& info)
{
    const char* reason = reasonPhrase(status);
    if (!reason) {
        STREAMSVR_LOG_OBJ(CStreamLog::levelWarn, "status_code is no supported!\n");
        return std::string();
    }
    std::string out;
    appendf(out, "RTSP/1.0 %d %s\r\nCSeq: %u\r\n", static_cast<int>(status), reason, cseq);
    if (!info.userAgent.empty())
        appendf(out, "Server:  %s\r\n", info.userAgent.c_str());
    if (!info.session.empty())
        appendf(out, "Session: %s\r\n", info.session.c_str());
    out += "\r\n";
    // An oversized answer is dropped whole, not cut, since a cut one would lack the empty line
    // that ends the headers. The caller sees the same empty string as for an unknown status.
    if (out.size() > MAX_WRITTEN)
        return std::string();
    return out;
}

// The URL of the start line: from "rtsp://" up to CR, LF, ',' or a blank.
bool CRtspRspParser::requestUrl(const char* text, std::size_t length, std::size_t cap, std::string& url)
{
    const char* end = text + length;
    const char* lineEnd = text;
    while (lineEnd < end && *lineEnd != '\r' && *lineEnd != '\n')
        ++lineEnd;
    const char* p = findNoCase(text, lineEnd, "rtsp://");
    if (!p)
        return false;
    const char* e = p;
    // The text is bounded by length and need not end in a null, hence the test against end comes
    // first. CR and LF stop the loop too, so it cannot run into the next line.
    while (e < end && !std::strchr("\r\n, ", *e) && *e != '\0')
        ++e;
    std::size_t n = static_cast<std::size_t>(e - p);
    // A URL longer than cap is shortened to cap characters and still counts as found.
    url.assign(p, n < cap ? n : cap);
    return true;
}

// Reads transport, track and key management into local objects and touches info only once all
// checks have passed, so a refused SETUP leaves no half entry behind. An unreadable transport
// gives 461, a missing URL 503.
unsigned CRtspRspParser::readSetupRequest(CStrParser& scanner, RtspInfo& info, std::uint32_t cseq)
{
    SetupRequest req;
    if (readTransport(scanner, req.transport, std::string()) != 0)
        return 461;
    std::string url;
    if (!requestUrl(scanner.GetString(), static_cast<std::size_t>(scanner.GetLength()), 511, url))
        return 503;
    std::size_t track = url.find("/trackID=");
    if (track != std::string::npos) {
        // The 9 skips "/trackID=" itself. For "/trackID=1/x" the number starts at '1' and ends at
        // the slash, giving index 1; "/trackID=x" gives -1. Without a trackID the index keeps its
        // initial value.
        const char* t = url.c_str() + track + 9;
        req.mediaIndex = isDigitChar(*t) ? 0 : -1;
        if (req.mediaIndex == 0)
            toNumber(t, std::strlen(t), "/?&;", req.mediaIndex);
    }
    req.cseq = cseq;
    // readTransport has moved the position, and the key management header may stand before the
    // Transport line.
    scanner.ResetAll();
    if (scanner.LocateStringNoCase("keymgmt: ") >= 0) {
        const char* text = scanner.GetString();
        if (!findNoCase(text + scanner.GetCurPosition(), text + scanner.GetLength(), "prot=mikey; data=")) {
            STREAMSVR_LOG_OBJ(CStreamLog::levelWarn, "can't find proto value,client invalid setup request:%s\n",
                              redactForLog(text, static_cast<std::size_t>(scanner.GetLength())).c_str());
            return 400;
        }
        req.keyMgmt = 1;
    }
    SetupResponse rsp;
    rsp.cseq = cseq;
    rsp.transport = req.transport;
    // One generator per thread, seeded when the thread first gets here, so concurrent SETUPs need
    // no lock around it.
    thread_local std::mt19937 random(static_cast<std::uint32_t>(Infra::CTime::getCurrentMicroSecond()));
    rsp.transport.ssrc = random();
    rsp.mediaIndex = req.mediaIndex;
    info.setupRequests.push_back(req);
    info.setupResponses.push_back(rsp);
    // Only the first SETUP makes an id; those for further tracks find it set and stay in the same
    // session.
    if (info.session.empty())
        appendf(info.session, "%lld", static_cast<long long>(Infra::CTime::getCurrentMicroSecond()));
    return 200;
}

// Settles the speed from the first source that applies: a non-empty Speed header, then a Scale
// header containing a digit, then "Rate-Control: no" for 16.0, else 1.0. "Speed: full" is stored
// as 0.0, so a reader of play.speed must not take zero for a standstill. With both "Speed: 2" and
// "Scale: 4" the Scale line is never looked at.
void CRtspRspParser::readPlayRequest(CStrParser& scanner, RtspInfo& info)
{
    RtspInfo::PlayRequest& play = info.play;
    play.useScale = false;
    std::string value;
    scanner.ResetAll();
    // The leading CR LF ties the name to the start of a line, so the same letters inside another
    // header do not match.
    if (headerValue(scanner, "\r\nSpeed: ", value) >= 0 && !value.empty()) {
        if (value.compare(0, 4, "full") == 0) {
            play.speed = 0.0;
        } else {
            play.speed = 1.0;  // also when it is not a number
            if (value.find_first_of("0123456789") != std::string::npos)
                toNumber(value.data(), value.size(), "\r\n", play.speed);
        }
    } else {
        scanner.ResetAll();
        if (headerValue(scanner, "\r\nScale: ", value) >= 0 && value.find_first_of("0123456789") != std::string::npos) {
            toNumber(value.data(), value.size(), "\r\n", play.speed);
            play.useScale = true;
        } else {
            play.speed = 1.0;
            scanner.ResetAll();
            if (scanner.LocateStringNoCase("Rate-Control: no") >= 0)
                play.speed = 16.0;
        }
    }
    scanner.ResetAll();
    // Intra-only playback also sets useScale, whichever branch above chose the speed.
    if (!play.useScale && scanner.LocateStringNoCase("Frames: intra") >= 0)
        play.useScale = true;
}

unsigned CRtspRspParser::parseRequest(const char* text, std::size_t length, RtspInfo& info, std::uint32_t cseq,
                                      int method)
{
    if (!text)
        return 454;
    // Done before the cast to int below, and every later read uses the shortened length, so text
    // past MAX_MESSAGE is ignored.
    if (length > MAX_MESSAGE)
        length = MAX_MESSAGE;
    CStrParser scanner(text, static_cast<int>(length));
    // The session is checked ahead of the method itself: an ANNOUNCE that fails it gets 454, one
    // that passes gets 551.
    switch (method) {
    case RTSP_DESCRIBE:
    case RTSP_ANNOUNCE:
    case RTSP_SETUP:
    case RTSP_PLAY:
    case RTSP_RECORD:
    case RTSP_PAUSE:
        if (checkSession(scanner, info.session) != 0)
            return 454;
        scanner.ResetAll();
        break;
    default: break;
    }
    switch (method) {
    case RTSP_OPTIONS:
        info.options.cseq = cseq;
        collectHeaders(text, length, info.options.edits);
        return 200;
    case RTSP_DESCRIBE:
        if (!requestUrl(text, length, 511, info.url))
            return 503;
        info.describe.cseq = cseq;
        collectHeaders(text, length, info.describe.edits);
        return 200;
    case RTSP_SETUP: return readSetupRequest(scanner, info, cseq);
    case RTSP_PLAY:
        // The range is stored before the URL is checked, so a PLAY answered with 404 has already
        // changed info.play.range. The reply's copy is made only on success.
        readRange(scanner, info.play.range);
        if (!requestUrl(text, length, 511, info.play.url))
            return 404;
        readPlayRequest(scanner, info);
        info.play.cseq = cseq;
        info.playReply.range = info.play.range;
        info.playReply.rtpInfo.clear();
        collectHeaders(text, length, info.play.edits);
        return 200;
    case RTSP_PAUSE: info.pause.cseq = cseq; return 200;
    case RTSP_TEARDOWN:
        if (!requestUrl(text, length, 255, info.teardown.url))
            return 404;
        info.teardown.cseq = cseq;
        return 200;
    case RTSP_SET_PARAMETER:
    case RTSP_GET_PARAMETER:
        info.parameter.cseq = cseq;
        readBody(scanner, info.parameter.contentType, info.parameter.body);
        collectHeaders(text, length, info.parameter.edits);
        return 200;
    default: return 551;  // ANNOUNCE, RECORD and anything else
    }
}

}  // namespace StreamApp
}  // namespace Orvane

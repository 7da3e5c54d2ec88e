/*
 * Writes the RTSP requests a client sends and reads the server's answers, with one RtspInfo
 * carrying the state between the two. getRequest stamps the cseq into the method's record, picks
 * the URL, checks the values, then builds the text and applies the header edits; parseResponse
 * uses that stamped cseq to tell whether an answer belongs to the request. Answers feed later
 * requests: a DESCRIBE answer may replace info.url, which SETUP URLs are built from, and a SETUP
 * answer supplies info.session. info.lastMethod is only read here, so it must already be
 * RTSP_DESCRIBE when that answer is parsed, or the base URL stays as it was.
 */
#include "streamapp/RtspReqParser.h"

#include <cstring>

#include "netframework/StrParser.h"
#include "streamapp/RtspText.h"
#include "streamsvr/format/StreamLog.h"
#include "utils/DigestHash.h"

namespace Orvane {
namespace StreamApp {

using NetFramework::CStrParser;
using StreamSvr::CStreamLog;
using namespace Detail;

namespace {

// A start with all bits set means there is no byte range, and appendRange then writes no Range
// header.
const std::uint64_t kByteOpenStart = ~0ull;
// This end value means the range is open: a start of 500 gives "Range: byte=500-" with nothing
// after the dash.
const std::uint64_t kByteOpenEnd = 0x7FFFFFFFFFFFFFFFull;

// A year, month or day of zero or less marks a time that is not set. The time of day is not looked
// at, so midnight on a real date still counts.
bool hasDate(const ClockTime& t)
{
    return t.year > 0 && t.month > 0 && t.day > 0;
}

// The date and time are zero-padded to fixed widths, and the fraction appears only when it is
// above zero: 7 March 2024, 09:05:02 with 5 hundredths gives "20240307T090502.05Z".
void appendClock(std::string& out, const char* prefix, const ClockTime& t)
{
    appendf(out, "%s%04d%02d%02dT%02d%02d%02d", prefix, t.year, t.month, t.day, t.hour, t.minute, t.second);
    if (t.hundredths > 0)
        appendf(out, ".%02d", t.hundredths);
    out += 'Z';
}

// Writes at most one Range line and leaves the closing blank line to the caller. needStartDate
// decides what a clock range without a start date does: PLAY passes true and the header is
// dropped, RECORD passes false and it is written from the fields as they are.
void appendRange(std::string& out, const RangeInfo& range, bool needStartDate)
{
    switch (range.kind) {
    case RangeInfo::NPT:
        // A negative start means no range. An end of zero or less leaves the range open, so start
        // 12.5 and end 0 give "Range: npt=12.500000-".
        if (range.nptStart >= 0.0) {
            appendf(out, "Range: npt=%.6f-", range.nptStart);
            if (range.nptEnd > 0.0)
                appendf(out, "%.6f", range.nptEnd);
            out += "\r\n";
        }
        break;
    case RangeInfo::CLOCK:
        if (needStartDate && !hasDate(range.clockStart))
            break;
        appendClock(out, "Range: clock=", range.clockStart);
        out += '-';
        if (hasDate(range.clockEnd))
            appendClock(out, "", range.clockEnd);
        out += "\r\n";
        break;
    case RangeInfo::BYTE:
        if (range.byteStart != kByteOpenStart) {
            appendf(out, "Range: byte=%llu-", static_cast<unsigned long long>(range.byteStart));
            if (range.byteEnd != kByteOpenEnd)
                appendf(out, "%llu", static_cast<unsigned long long>(range.byteEnd));
            out += "\r\n";
        }
        break;
    default:
        break;
    }
}

// Ends the header block as well as adding the body, so callers must not append another blank line.
void appendBody(std::string& out, const RtspInfo::BodyRequest& req)
{
    // The same n goes into Content-Length and into the append, so the announced length matches the
    // bytes sent even when the string holds a NUL.
    std::size_t n = std::strlen(req.body.c_str());  // up to its first NUL
    if (n == 0) {
        out += "\r\n";
        return;
    }
    appendf(out, "Content-Length: %d\r\n", static_cast<int>(n));
    appendf(out, "Content-Type: %s\r\n", req.contentType.empty() ? "text/parameters" : req.contentType.c_str());
    out += "\r\n";
    out.append(req.body.c_str(), n);
}

// Returns a reference to one of its arguments, and getRequest keeps that address. Both arguments
// must therefore be strings that outlive the call, not temporaries.
const std::string& orElse(const std::string& a, const std::string& b)
{
    return a.empty() ? b : a;
}

}  // namespace

CRtspReqParser::CRtspReqParser() = default;
CRtspReqParser::~CRtspReqParser() = default;

// Works in two passes over the method: the first stores the cseq and selects edits and URL, the
// second writes the method's headers and body. Between them the values are checked, so nothing is
// formatted from a refused value.
std::string CRtspReqParser::getRequest(int method, std::uint32_t cseq, RtspInfo& info)
{
    // The range test comes first so that rtspKeyword is asked only about request methods; a method
    // with no keyword is refused too.
    const char* word = method >= 0 && method < RTSP_RESPONSE ? rtspKeyword(method) : nullptr;
    if (!word) {
        STREAMSVR_LOG_OBJ(CStreamLog::levelWarn, "get request fail! method is unsupported!\n");
        return std::string();
    }
    const HeaderEditList* edits = nullptr;
    const std::string* requestUrl = &info.url;
    SetupRequest* setup = nullptr;
    // Declared outside the switch because requestUrl points to it until the request line has been
    // written.
    std::string setupUrl;
    switch (method) {
    case RTSP_OPTIONS: info.options.cseq = cseq; edits = &info.options.edits; break;
    case RTSP_DESCRIBE: info.describe.cseq = cseq; edits = &info.describe.edits; break;
    case RTSP_ANNOUNCE: info.announce.cseq = cseq; edits = &info.announce.edits; break;
    case RTSP_SETUP:
        if (info.setupCursor >= info.setupRequests.size()) {
            STREAMSVR_LOG_OBJ(CStreamLog::levelWarn, "get setup request fail! no media left to set up!\n");
            return std::string();
        }
        // Each SETUP call takes the next record and moves the cursor on. The cseq stored in it is
        // what readSetup later finds the record by.
        setup = &info.setupRequests[info.setupCursor++];
        setup->cseq = cseq;
        edits = &setup->edits;
        if (setup->control.find("rtsp://") != std::string::npos) {
            setupUrl = setup->control;
        } else {
            setupUrl = info.url;
            if (setup->mediaIndex >= 0) {
                if (setupUrl.empty() || setupUrl.back() != '/')
                    setupUrl += '/';
                setupUrl += setup->control;
            }
        }
        if (setupUrl.size() > 1023)
            setupUrl.resize(1023);
        requestUrl = &setupUrl;
        break;
    case RTSP_PLAY: info.play.cseq = cseq; edits = &info.play.edits; requestUrl = &orElse(info.play.url, info.url); break;
    case RTSP_RECORD: info.record.cseq = cseq; edits = &info.play.edits; requestUrl = &orElse(info.record.url, info.url); break;
    case RTSP_PAUSE: info.pause.cseq = cseq; edits = &info.pause.edits; break;
    case RTSP_TEARDOWN:
        info.teardown.cseq = cseq;
        edits = &info.teardown.edits;
        requestUrl = &orElse(info.teardown.url, info.url);
        break;
    // Among the methods with a keyword, those not listed above share the parameter record, as
    // SET_PARAMETER and GET_PARAMETER do.
    default: info.parameter.cseq = cseq; edits = &info.parameter.edits; break;
    }

    // What a device gave (Location, Content-Base, SDP control, Session) and
    // the edits go into request lines as they stand: none may end a line.
    bool fits = Utils::fitsHeaderLine(*requestUrl) && Utils::fitsHeaderLine(info.session) &&
                Utils::fitsHeaderLine(info.userAgent) && (!setup || Utils::fitsHeaderLine(setup->transport.destination));
    // edits is set on each path that reaches this point, so both pointers can be followed without
    // a null test.
    const HeaderEditList* lists[] = {edits, &info.commonEdits};
    for (const HeaderEditList* list : lists)
        for (const HeaderEdit& e : *list)
            fits = fits && Utils::fitsHeaderLine(e.name) && Utils::fitsHeaderLine(e.value);
    if (!fits) {
        STREAMSVR_LOG_OBJ(CStreamLog::levelWarn, "get request fail! a value holds a line end\n");
        return std::string();
    }

    std::string out;
    out.reserve(512);
    appendf(out, "%s %s RTSP/1.0\r\nCSeq: %u\r\n", word, requestUrl->c_str(), cseq);
    if (!info.userAgent.empty())
        appendf(out, "User-Agent: %s\r\n", info.userAgent.c_str());
    if (!info.session.empty())
        appendf(out, "Session: %s\r\n", info.session.c_str());

    // Each case must close the header block with a blank line itself; without it the server would
    // go on waiting for headers.
    switch (method) {
    case RTSP_DESCRIBE: out += "Accept: application/sdp\r\n\r\n"; break;
    case RTSP_ANNOUNCE: appendBody(out, info.announce); break;
    case RTSP_SET_PARAMETER:
    case RTSP_GET_PARAMETER: appendBody(out, info.parameter); break;
    case RTSP_SETUP: {
        // clientPair holds channel numbers for the TCP kinds and port numbers for UDP and
        // multicast. A TCP pair of 0 and 1 with a packetForm other than 0 or 9 gives
        // "RTP/AVP/TCP;unicast;interleaved=0-1".
        const TransportInfo& t = setup->transport;
        const char* profile = t.packetForm == 0 ? "OV" : "RTP";
        const char* mode = setup->mode.c_str();
        switch (t.kind) {
        case TransportInfo::TCP:
        case TransportInfo::TCP_ALT:
            if (t.packetForm == 9)
                appendf(out, "Transport: OV/RTP/TCP;unicast;interleaved=%u-%u;mode=%s\r\n", t.clientPair[0],
                        t.clientPair[1], mode);
            else
                appendf(out, "Transport: %s/AVP/TCP;unicast;interleaved=%u-%u;mode=%s\r\n", profile,
                        t.clientPair[0], t.clientPair[1], mode);
            break;
        case TransportInfo::UDP:
            appendf(out, "Transport: %s/AVP/UDP;unicast;client_port=%u-%u;mode=%s\r\n", profile, t.clientPair[0],
                    t.clientPair[1], mode);
            break;
        case TransportInfo::OVTP: appendf(out, "Transport: %s/AVP/OVTP;unicast\r\n", profile); break;
        case TransportInfo::MULTICAST:
            appendf(out, "Transport: %s/AVP;multicast", profile);
            // With a group address the request names the group, its ports and the ttl; without one
            // it gives only the client's ports.
            if (!t.destination.empty())
                appendf(out, ";destination=%s;port=%u-%u;ttl=%d", t.destination.c_str(), t.clientPair[0],
                        t.clientPair[1], t.ttl);
            else
                appendf(out, ";client_port=%u-%u", t.clientPair[0], t.clientPair[1]);
            out += "\r\n";
            break;
        default:
            STREAMSVR_LOG_OBJ(CStreamLog::levelWarn, "get setup request fail! proto is unsupported!\n");
            return std::string();
        }
        out += "\r\n";
        break;
    }
    case RTSP_PLAY: {
        const RtspInfo::PlayRequest& play = info.play;
        // Normal speed needs no header unless useScale asks for one, which then reads "Scale:
        // 1.000". A speed of 2 gives "Speed: 2.000", or "Scale: 2.000" with useScale, and 0 is
        // sent as the word "full".
        if (play.speed != 1.0) {
            out += play.useScale ? "Scale: " : "Speed: ";
            if (play.speed == 0.0)
                out += "full\r\n";
            else
                appendf(out, "%.3f\r\n", play.speed);
        } else if (play.useScale) {
            appendf(out, "Scale: %.3f\r\n", 1.0);
        }
        appendRange(out, play.range, true);
        out += "\r\n";
        break;
    }
    case RTSP_RECORD:
        appendRange(out, info.record.range, false);
        out += "\r\n";
        break;
    default: out += "\r\n"; break;
    }

    // The length is tested before the edits run, and the chain stops at the first step that fails,
    // so a partly edited text is dropped rather than returned.
    if (out.size() > MAX_WRITTEN || applyHeaderEdits(*edits, out) != 0 ||
        applyHeaderEdits(info.commonEdits, out) != 0) {
        STREAMSVR_LOG_OBJ(CStreamLog::levelWarn, "get request fail! request passes %d bytes\n",
                          static_cast<int>(MAX_WRITTEN));
        return std::string();
    }
    return out;
}

// Returns 0 for a readable status other than 301 and 302, so 401 or 404 also gives 0 and callers
// must not take that as success. -1 means an unreadable status line or a redirect.
int CRtspReqParser::readStatusAndBase(CStrParser& scanner, RtspInfo& info)
{
    const char* text = scanner.GetString();
    const char* end = text + scanner.GetLength();
    const char* p = text;
    while (p < end && *p != ' ' && *p != '\n')
        ++p;
    if (p >= end || *p != ' ')
        return -1;
    while (p < end && (*p == ' ' || *p == '\t'))
        ++p;
    if (p >= end || !isDigitChar(*p))
        return -1;
    unsigned status = 0;
    // The bound stops the number from overflowing on a long run of digits: at 99999 one more digit
    // is taken, giving at most 999999, and the loop ends.
    for (; p < end && isDigitChar(*p) && status < 100000; ++p)
        status = status * 10 + static_cast<unsigned>(*p - '0');

    std::string value;
    if (info.lastMethod == RTSP_DESCRIBE) {
        scanner.ResetAll();
        if (headerValue(scanner, "Content-Base: ", value) >= 0) {
            if (value.find("rtsp://") != std::string::npos) {
                info.url = value;
            } else {
                std::size_t scheme = info.url.find("rtsp://");
                std::size_t slash = scheme == std::string::npos ? scheme : info.url.find('/', scheme + 7);
                if (slash != std::string::npos) {
                    info.url.resize(slash);
                    if (value.empty() || value[0] != '/')
                        info.url += '/';
                    info.url += value;
                }
            }
        }
        // The scan is limited to the text before the first "m=", so that a control belonging to
        // one media is not taken for the session's. Coming after Content-Base, an absolute session
        // control wins over it.
        const char* m = findNoCase(text, end, "m=");
        const int media = m ? static_cast<int>(m - text) : -1;
        if (media >= 0 && media < 1023) {
            CStrParser session(text, media);
            if (headerValue(session, "a=control:", value) >= 0 && value.find("rtsp://") != std::string::npos)
                info.url = value;
        }
    }
    // Runs last so that Location overrides the base found above. Without a usable Location the URL
    // is emptied, which keeps the old address from being used as the redirect target.
    if (status == 301 || status == 302) {
        scanner.ResetAll();
        if (headerValue(scanner, "Location:", value) <= 0) {
            STREAMSVR_LOG_OBJ(CStreamLog::levelError,
                              "the Location is nonexistence or the value is nonexistence\n");
            info.url.clear();
        } else {
            info.url = value;
        }
        return -1;
    }
    return 0;
}

int CRtspReqParser::readPublic(CStrParser& scanner, RtspInfo& info)
{
    scanner.ResetAll();
    int at = scanner.LocateStringNoCase("\r\nPublic:");
    if (at < 0) {
        STREAMSVR_LOG_OBJ(CStreamLog::levelWarn, "parse option reply fail! no public info!\n");
        return -1;
    }
    // Each word is searched from the Public header to the end of the
    // message, not only on that line.
    const char* text = scanner.GetString();
    const char* end = text + scanner.GetLength();
    RtspInfo::OptionsReply& reply = info.optionsReply;
    // Reset so that a repeated OPTIONS answer replaces the list instead of adding to it. Methods
    // are stored in numeric order, not in the order the server named them.
    reply.publicCount = 0;
    for (int m = 0; m < RTSP_RESPONSE; ++m)
        if (findNoCase(text + at, end, rtspKeyword(m)))
            reply.publicMethods[reply.publicCount++] = m;
    scanner.ResetAll();
    std::string value;
    // The start of this range is taken as the server's clock; the end is parsed but dropped.
    if (headerValue(scanner, "Range: clock=", value) > 0) {
        ClockTime unused;
        readClockPair(value.data(), value.size(), reply.serverClock, unused);
    }
    return 0;
}

// An answer whose cseq matches no SETUP record is ignored, and so is a redirect or an unreadable
// status, apart from the URL change a redirect makes. Other answers add one response, even when
// they carry no Transport.
void CRtspReqParser::readSetup(CStrParser& scanner, std::uint32_t cseq, RtspInfo& info)
{
    SetupRequest* req = nullptr;
    for (SetupRequest& r : info.setupRequests)
        if (r.cseq == cseq) {
            req = &r;
            break;
        }
    if (!req || readStatusAndBase(scanner, info) < 0)
        return;
    SetupResponse rsp;
    rsp.cseq = cseq;
    rsp.mediaIndex = req->mediaIndex;
    scanner.ResetAll();
    const bool answered = readTransport(scanner, rsp.transport, info.url) == 0;
    // Clears whatever a failed read left behind, so the stored response holds default transport
    // values.
    if (!answered)
        rsp.transport = TransportInfo();
    // An answer without a Transport (a 401 or 461 among them) leaves the
    // requested pair as it was, for the SETUP sent again.
    if (answered && req->transport.kind != TransportInfo::MULTICAST &&
        (rsp.transport.clientPair[0] != req->transport.clientPair[0] ||
         rsp.transport.clientPair[1] != req->transport.clientPair[1])) {
        STREAMSVR_LOG_OBJ(CStreamLog::levelWarn, "cli_rtp_channel or cli_rtcp_channel is not same as expected!\n");
        // The server's choice replaces the requested pair: if 0-1 was asked for and 2-3 came back,
        // the record now holds 2-3.
        req->transport.clientPair[0] = rsp.transport.clientPair[0];
        req->transport.clientPair[1] = rsp.transport.clientPair[1];
    }
    info.setupResponses.push_back(rsp);
    // The first session id read is kept; while it is set, later SETUP answers change neither the
    // id nor the timeout.
    if (info.session.empty()) {
        scanner.ResetAll();
        std::string id, value;
        if (readSession(scanner, id, &value) == 0) {
            info.session = id;
            info.timeout = 0;
            // The search starts behind the id so that text inside the id cannot be taken for the
            // parameter. For "12345678;timeout=60" it starts at offset 8 and reads 60; with no
            // timeout or no digits the value stays 0.
            std::size_t after = value.find(id);
            after = after == std::string::npos ? 0 : after + id.size();
            if (const char* t = findNoCase(value.data() + after, value.data() + value.size(), "timeout=")) {
                t += 8;
                std::uint32_t seconds = 0;
                std::size_t rest = static_cast<std::size_t>(value.data() + value.size() - t);
                std::size_t digits = 0;
                while (digits < rest && isDigitChar(t[digits]))
                    ++digits;
                if (digits > 0)
                    toNumber(t, digits, "", seconds);
                info.timeout = seconds;
            }
        }
    }
}

int CRtspReqParser::parseResponse(int method, const char* text, std::size_t length, std::uint32_t cseq,
                                  RtspInfo& info)
{
    if (!text) {
        STREAMSVR_LOG_OBJ(CStreamLog::levelWarn, "RtspInfo is null !\n");
        return -1;
    }
    if (method < 0 || method >= RTSP_RESPONSE) {
        STREAMSVR_LOG_OBJ(CStreamLog::levelError, "unsupport method: %d\n", method);
        return -1;
    }
    // The cut applies to the scanner and to collectHeaders alike, so anything past MAX_MESSAGE is
    // not read.
    if (length > MAX_MESSAGE)
        length = MAX_MESSAGE;
    CStrParser scanner(text, static_cast<int>(length));
    int result = 0;
    switch (method) {
    case RTSP_OPTIONS:
        // An answer with another cseq leaves the method list alone and keeps result at 0, yet its
        // headers are still collected.
        if (cseq == info.options.cseq)
            result = readPublic(scanner, info);
        if (result == 0)
            collectHeaders(text, length, info.optionsReply.headers);
        break;
    case RTSP_DESCRIBE:
        // Only a failed body read gives -1 here. A redirect skips the body and leaves 0, so the
        // caller has to look at the status to notice it.
        if (cseq == info.describe.cseq && readStatusAndBase(scanner, info) == 0 &&
            readBody(scanner, info.describeReply.contentType, info.describeReply.body) != 0)
            result = -1;
        if (result == 0)
            collectHeaders(text, length, info.describeReply.headers);
        break;
    case RTSP_ANNOUNCE: collectHeaders(text, length, info.announceReply.headers); break;
    // Nothing is reported through result; the outcome shows in setupResponses and session.
    case RTSP_SETUP: readSetup(scanner, cseq, info); break;
    case RTSP_PLAY:
        if (cseq == info.play.cseq) {
            readRange(scanner, info.playReply.range);
            // Reading the range may have moved the scanner, so it goes back to the start before
            // RTP-Info is searched.
            scanner.ResetAll();
            readRtpInfo(info.setupRequests, scanner, info.playReply.rtpInfo);
        }
        collectHeaders(text, length, info.playReply.headers);
        break;
    case RTSP_RECORD: collectHeaders(text, length, info.recordReply.headers); break;
    case RTSP_PAUSE:
    case RTSP_TEARDOWN: break;
    default:
        // The result of the body read is not passed on, so a parameter answer without a body still
        // returns 0.
        if (cseq == info.parameter.cseq)
            readBody(scanner, info.parameterReply.contentType, info.parameterReply.body);
        collectHeaders(text, length, info.parameterReply.headers);
        break;
    }
    return result;
}

}  // namespace StreamApp
}  // namespace Orvane

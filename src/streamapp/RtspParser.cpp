/*
 * Reads RTSP messages into typed values and edits the header block of outgoing ones. preParse
 * frames one message in the received bytes; the read functions then fetch single headers through
 * headerValue, which copies the rest of one line and moves the scanner to that line's end. A
 * lookup starts at the scanner's position, so a header standing before the last one read is found
 * only after ResetAll; readContentLength and readBody rewind by themselves, the other readers
 * leave that to the caller. Parameters within a value are located with paramAfter and bounded with
 * restOf. applyHeaderEdits and collectHeaders work on plain text and need no scanner.
 */
#include "streamapp/RtspParser.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "netframework/SockAddrStorage.h"
#include "netframework/StrParser.h"
#include "streamapp/RtspText.h"
#include "streamsvr/format/StreamLog.h"

namespace Orvane {
namespace StreamApp {

using NetFramework::CStrParser;
using StreamSvr::CStreamLog;
using namespace Detail;

namespace {

const char kHeaderEnd[] = "\r\n\r\n";

// Numeric IPv4 or IPv6 text (no name look-up: these come off the wire).
int numericFamily(const char* text)
{
    // Sized for the 16 bytes of an IPv6 address, which also holds the 4 bytes that AF_INET writes.
    unsigned char buf[sizeof(struct in6_addr)];
    if (inet_pton(AF_INET, text, buf) == 1)
        return 4;
    if (inet_pton(AF_INET6, text, buf) == 1)
        return 6;
    // Zero doubles as "not numeric", so callers can test the result like a bool.
    return 0;
}

// The text after key in value (any case), or null.
const char* paramAfter(const std::string& value, const char* key)
{
    // The key is matched anywhere in value, so callers pass it with its '='. The result points
    // into value and lasts only as long as that string stays unchanged.
    const char* p = findNoCase(value, key);
    return p ? p + std::strlen(key) : nullptr;
}

// p must point into value or to its end. The count keeps the number readers from running past the
// copied header.
std::size_t restOf(const std::string& value, const char* p)
{
    return static_cast<std::size_t>(value.data() + value.size() - p);
}

// An address parameter: up to '/', '\', ',' or ';' (63 characters at most),
// kept only when it is a numeric address.
void readAddressParam(const std::string& value, const char* key, std::string& out)
{
    out.clear();
    const char* p = paramAfter(value, key);
    if (!p)
        return;
    // strchr also matches its own terminator, so a zero byte ends the address like a delimiter.
    std::size_t n = 0, rest = restOf(value, p);
    while (n < rest && !std::strchr("/\\,;", p[n]))
        ++n;
    // A text that is too long is dropped, not cut, because a cut address could still parse as a
    // different one.
    if (n == 0 || n > 63)
        return;
    std::string text(p, n);
    if (numericFamily(text.c_str()))
        out = text;
}

// When the key is absent, pair keeps what it held, so the caller's defaults survive.
void readParamPair(const std::string& value, const char* key, std::uint32_t pair[2])
{
    if (const char* p = paramAfter(value, key))
        toPair(p, restOf(value, p), pair[0], pair[1]);
}

// A date-time token of at least 15 characters: yyyyMMddTHHmmss[.hh].
void readClock(const char* text, std::size_t n, ClockTime& t)
{
    // Reset first, so a token that is too short leaves a default time and no remains of an earlier
    // one.
    t = ClockTime();
    if (n < 15)
        return;
    // sscanf needs a terminated string, but the token is a slice of a longer value; at most 31
    // characters of it are copied.
    char token[32];
    std::size_t kept = n < sizeof token - 1 ? n : sizeof token - 1;
    std::memcpy(token, text, kept);
    token[kept] = '\0';
    std::sscanf(token, "%04d%02d%02dT%02d%02d%02d", &t.year, &t.month, &t.day, &t.hour, &t.minute,
                &t.second);
    // The date and time fill indexes 0 to 14, so a fraction can only start at index 15; ".25"
    // there gives hundredths 25.
    if (kept > 15 && token[15] == '.')
        std::sscanf(token + 15, ".%02d", &t.hundredths);
}

// Skips to the first digit of [p, end); the token then runs to a delimiter.
const char* firstDigit(const char* p, const char* end)
{
    while (p < end && !isDigitChar(*p))
        ++p;
    return p;
}

}  // namespace

CRtspParser::CRtspParser() = default;
CRtspParser::~CRtspParser() = default;

// A failed lookup gives -1 with value empty and the scanner where it was. The result is the uncut
// length, so a caller can detect a cut: a value of 2000 characters with cap 1023 returns 2000 and
// copies 1023.
int CRtspParser::headerValue(CStrParser& scanner, const char* name, std::string& value, std::size_t cap)
{
    value.clear();
    const char* text = scanner.GetString();
    int len = scanner.GetLength();
    const char* at = text ? findNoCase(text + scanner.GetCurPosition(), text + len, name) : nullptr;
    if (!at)
        return -1;
    int p = static_cast<int>(at - text) + static_cast<int>(std::strlen(name));
    // Blanks before the value, not past the line end: an empty value stays
    // empty instead of taking the next line.
    while (p < len && (text[p] == ' ' || text[p] == '\t'))
        ++p;
    // A zero byte ends the value too, like a line end.
    int e = p;
    while (e < len && text[e] != '\r' && text[e] != '\n' && text[e] != '\0')
        ++e;
    std::size_t full = static_cast<std::size_t>(e - p);
    value.assign(text + p, full < cap ? full : cap);
    // The scanner moves to the real line end even when the copy was cut, so the next lookup does
    // not start within this value.
    scanner.SetCurPosition(e);
    return static_cast<int>(full);
}

// On entry length is the number of bytes available, on return the size of this message. The order
// is: find the header end, add Content-Length, check that the whole message has arrived, and only
// then read CSeq and the start line, so header is filled only from a message that is there in
// full.
int CRtspParser::preParse(const char* text, std::size_t& length, RtspInfo::Header& header)
{
    if (!text) {
        STREAMSVR_LOG_OBJ(CStreamLog::levelError, "preParse fail, invalid parameter.\n");
        length = 0;
        return PRE_ERROR;
    }
    if (length > MAX_MESSAGE) {
        STREAMSVR_LOG_OBJ(CStreamLog::levelError, "preParse fail, message is too long.\n");
        length = 0;
        return PRE_ERROR;
    }
    const std::size_t available = length;
    const char* end = text + available;
    const char* headEnd = findText(text, end, kHeaderEnd);
    if (!headEnd) {
        length = 0;
        return PRE_INCOMPLETE;
    }
    // The 4 counts the blank line's "\r\n\r\n", so headLength is also the offset of the body.
    const std::size_t headLength = static_cast<std::size_t>(headEnd - text) + 4;
    // Header lookups stay inside this message's header block: bytes behind
    // it may be the body or the next message.
    CStrParser scanner(text, static_cast<int>(headLength));
    // The result is never negative, so the unsigned sum below cannot wrap: a header of at most
    // 65539 bytes plus the largest signed 64-bit number still fits.
    const std::int64_t body = readContentLength(scanner);
    const std::uint64_t total = static_cast<std::uint64_t>(headLength) + static_cast<std::uint64_t>(body);
    if (total > MAX_MESSAGE) {
        // Could never fit the receive buffer: waiting for it would hang.
        STREAMSVR_LOG_OBJ(CStreamLog::levelError, "preParse fail, message is too long.\n");
        length = 0;
        return PRE_ERROR;
    }
    // Set before the completeness check so that the caller learns how much to wait for. With 120
    // header bytes, Content-Length 80 and 150 bytes available, length becomes 200 and the result
    // is PRE_INCOMPLETE.
    length = static_cast<std::size_t>(total);
    if (total > available)
        return PRE_INCOMPLETE;
    // The Content-Length lookup moved the scanner, and CSeq may stand before that header.
    scanner.ResetAll();
    // From here on PRE_ERROR leaves length at the size of the whole message, unlike the earlier
    // errors, which set it to 0.
    if (readCSeq(scanner, header.cseq) != 0)
        return PRE_ERROR;
    int method = -1;
    for (int i = 0; i < RTSP_METHOD_COUNT; ++i) {
        const char* word = rtspKeyword(i);
        std::size_t n = std::strlen(word);
        // Only the first n characters are compared, so a match can only be at the start of the
        // text, in any case. The test on n keeps the comparison within the header block.
        if (n <= headLength && findNoCase(text, text + n, word) == text)
            method = i;
    }
    if (method < 0)
        return PRE_ERROR;
    header.method = method;
    if (method != RTSP_RESPONSE)
        return PRE_REQUEST;
    // For "RTSP/1.0 200 OK" this steps over "RTSP/1.0", then over the blanks, and expects a digit
    // of the status code next.
    const char* p = text;
    while (p < headEnd && *p != ' ' && *p != '\r' && *p != '\n')
        ++p;
    if (p >= headEnd || *p != ' ')
        return PRE_ERROR;
    while (p < headEnd && isSpaceChar(*p))
        ++p;
    if (p >= headEnd || !isDigitChar(*p))
        return PRE_ERROR;
    std::uint64_t status = 0;
    // Stops growing once the value reaches 4294967295, so a long run of digits cannot overflow 64
    // bits; the remaining digits are only stepped over. "200" builds up as 2, 20, 200.
    for (; p < headEnd && isDigitChar(*p); ++p)
        status = status < 0xFFFFFFFFull ? status * 10 + static_cast<std::uint64_t>(*p - '0') : status;
    header.status = static_cast<std::uint32_t>(status > 0xFFFFFFFFull ? 0xFFFFFFFFull : status);
    return PRE_RESPONSE;
}

// Searches from the scanner's current position. -1 means that the header is absent; one that is
// present but unreadable still gives 0.
int CRtspParser::readCSeq(CStrParser& scanner, std::uint32_t& cseq)
{
    std::string value;
    if (headerValue(scanner, "CSeq:", value) < 0)
        return -1;
    // Preset, because toNumber may find no number to store.
    cseq = 0xFFFFFFFFu;
    toNumber(value.data(), value.size(), "\r\n", cseq);
    return 0;
}

// Looks from the top of the text wherever the scanner stood, and leaves it behind the header when
// there is one. Later lookups of other headers need a ResetAll.
std::int64_t CRtspParser::readContentLength(CStrParser& scanner)
{
    scanner.ResetAll();
    std::string value;
    if (headerValue(scanner, "Content-Length:", value) < 0)
        return 0;
    std::int64_t n = 0;
    toNumber(value.data(), value.size(), "\r\n", n);
    // Negative lengths count as no body, which lets preParse and readBody convert the result to
    // unsigned.
    return n < 0 ? 0 : n;
}

// Both outputs are emptied first, so they are empty whenever the result is -1. The scanner has to
// cover the body as well as the header.
int CRtspParser::readBody(CStrParser& scanner, std::string& contentType, std::string& body)
{
    contentType.clear();
    body.clear();
    std::int64_t n = readContentLength(scanner);
    if (n == 0)
        return -1;
    const char* text = scanner.GetString();
    const char* end = text + scanner.GetLength();
    const char* headEnd = findText(text, end, kHeaderEnd);
    if (!headEnd)
        return -1;
    const char* b = headEnd + 4;
    // The limit is applied in 64 bits before narrowing, so a huge Content-Length cannot shrink to
    // a small number where size_t is 32 bits wide.
    std::size_t take = static_cast<std::size_t>(n < static_cast<std::int64_t>(BODY_MAX) ? n : static_cast<std::int64_t>(BODY_MAX));
    std::size_t rest = static_cast<std::size_t>(end - b);
    // Content-Length may promise more than the scanner holds: 500 announced with 300 bytes behind
    // the header gives 300.
    if (take > rest)
        take = rest;
    // The body is handled as text and ends at its first zero byte.
    const void* nul = std::memchr(b, '\0', take);
    body.assign(b, nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - b) : take);
    // Content-Type may stand before Content-Length, so the search starts again from the top.
    scanner.ResetAll();
    headerValue(scanner, "Content-Type:", contentType, BODY_MAX);
    return 0;
}

// "Session: 12345678;timeout=60" gives the id "12345678", while value receives
// "12345678;timeout=60". When the header is missing, both outputs keep their old content.
int CRtspParser::readSession(CStrParser& scanner, std::string& id, std::string* value)
{
    std::string v;
    if (headerValue(scanner, "Session:", v) < 0)
        return -1;
    std::size_t b = 0;
    while (b < v.size() && isSpaceChar(v[b]))
        ++b;
    // For a value that is empty or all blanks, b equals the size; the search finds nothing and id
    // becomes empty, still with result 0.
    std::size_t e = v.find_first_of(" ;:,\r\n", b);
    id.assign(v, b, e == std::string::npos ? std::string::npos : e - b);
    if (value)
        *value = v;
    return 0;
}

// With no session held, a request passes without its header being read. Otherwise a missing header
// fails, and the identifiers must match exactly, including case.
int CRtspParser::checkSession(CStrParser& scanner, const std::string& held)
{
    if (held.empty())
        return 0;
    std::string id;
    if (readSession(scanner, id) != 0)
        return -1;
    return id == held ? 0 : -1;
}

// A missing header leaves transport untouched; past that point it is reset, so an unsupported
// protocol leaves defaults plus packetForm. The profile tests go from special to general: "AVP"
// also occurs in "AVP/TCP" and in multicast values, so plain UDP has to come last.
int CRtspParser::readTransport(CStrParser& scanner, TransportInfo& transport, const std::string& requestUrl)
{
    std::string value;
    if (headerValue(scanner, "Transport:", value, LONG_VALUE_MAX) < 0) {
        STREAMSVR_LOG_OBJ(CStreamLog::levelWarn, "Get transport fail, no Transport info!\n");
        return -1;
    }
    transport = TransportInfo();
    // packetForm is taken from the whole message, whatever the scanner's position. "OV/RTP" is
    // tested before "OV", which would match it as well.
    const char* msg = scanner.GetString();
    const char* msgEnd = msg + scanner.GetLength();
    if (findNoCase(msg, msgEnd, "\r\nTransport: OV/RTP"))
        transport.packetForm = 5;
    else if (findNoCase(msg, msgEnd, "\r\nTransport: OV"))
        transport.packetForm = 0;
    else
        transport.packetForm = 2;

    if (findNoCase(value, "AVP/TCP") || findNoCase(value, "OV/RTP/TCP")) {
        transport.kind = TransportInfo::TCP;
        // One channel pair serves both sides: "interleaved=0-1" gives 0 and 1 in serverPair and
        // clientPair.
        readParamPair(value, "interleaved=", transport.serverPair);
        transport.clientPair[0] = transport.serverPair[0];
        transport.clientPair[1] = transport.serverPair[1];
    } else if (findNoCase(value, "multicast")) {
        transport.kind = TransportInfo::MULTICAST;
        transport.multicast = 1;
        readAddressParam(value, "destination=", transport.destination);
        // "port=" is found first wherever it stands, also inside
        // "client_port=" or "server_port=".
        const char* p = paramAfter(value, "port=");
        // An empty "port=" falls back to the client's: "port=;client_port=5000-5001" gives 5000
        // and 5001.
        if (p && *p != ';' && *p != '\0')
            toPair(p, restOf(value, p), transport.serverPair[0], transport.serverPair[1]);
        else
            readParamPair(value, "client_port=", transport.serverPair);
        // Sender and receivers of a multicast group share its ports, so both pairs are the same.
        transport.clientPair[0] = transport.serverPair[0];
        transport.clientPair[1] = transport.serverPair[1];
        if (const char* t = paramAfter(value, "ttl="))
            toNumber(t, restOf(value, t), ";,\r\n", transport.ttl);
    } else if (findNoCase(value, "AVP")) {
        transport.kind = findNoCase(value, "/OVTP") ? TransportInfo::OVTP : TransportInfo::UDP;
        readAddressParam(value, "source=", transport.source);
        // The URL helps only when its host is numeric; readUrlAddress refuses names, and source
        // then stays empty.
        if (transport.source.empty() && !requestUrl.empty()) {
            NetFramework::CSockAddrStorage address;
            char host[128];
            if (readUrlAddress(requestUrl.c_str(), address) == 0 && address.GetIpStr(host, sizeof host))
                transport.source = host;
        }
        readParamPair(value, "server_port=", transport.serverPair);
        readParamPair(value, "client_port=", transport.clientPair);
    } else {
        STREAMSVR_LOG_OBJ(CStreamLog::levelWarn, "Get transport fail, proto is unsupport!\n");
        return -1;
    }
    if (const char* s = paramAfter(value, "ssrc=")) {
        // Hex digits of this parameter only.
        const char* e = s;
        const char* end = value.data() + value.size();
        while (e < end && *e != ';')
            ++e;
        // Steps over blanks or other characters before the number. "ssrc=1A2B;mode=play" gives
        // 0x1A2B, or 6699; the bound at ';' keeps letters of the next parameter from being read as
        // hex digits.
        while (s < e && !isHexChar(*s))
            ++s;
        // Unsigned arithmetic drops the high bits, so of more than eight digits the last eight
        // count. Without a digit the result is 0.
        std::uint32_t ssrc = 0;
        for (; s < e && isHexChar(*s); ++s)
            ssrc = ssrc * 16u + static_cast<std::uint32_t>(isDigitChar(*s) ? *s - '0' : (lowerChar(*s) - 'a' + 10));
        transport.ssrc = ssrc;
    }
    return 0;
}

// Gives -1 with both times at their defaults when there is no dash. An open range such as "start-"
// succeeds and leaves end at its default.
int CRtspParser::readClockPair(const char* text, std::size_t length, ClockTime& start, ClockTime& end)
{
    start = ClockTime();
    end = ClockTime();
    const char* stop = text + length;
    const char* p = firstDigit(text, stop);
    const char* dash = p;
    while (dash < stop && *dash != '-' && *dash != '\0')
        ++dash;
    if (dash >= stop || *dash != '-')
        return -1;
    readClock(p, static_cast<std::size_t>(dash - p), start);
    const char* q = firstDigit(dash + 1, stop);
    const char* e = q;
    // The zero byte is tested by itself because strchr would report it as a delimiter found.
    while (e < stop && *e != '\0' && !std::strchr(";,:\r\n", *e))
        ++e;
    readClock(q, static_cast<std::size_t>(e - q), end);
    return 0;
}

// An absent header gives -1 and leaves range alone. A header with none of the three units gives 0
// with kind NONE, so callers have to look at kind as well as at the result.
int CRtspParser::readRange(CStrParser& scanner, RangeInfo& range)
{
    std::string value;
    if (headerValue(scanner, "Range:", value, LONG_VALUE_MAX) < 0)
        return -1;
    range.kind = RangeInfo::NONE;
    const char* p;
    // A unit with nothing behind its '=' counts as not given, and the next one is tried.
    if ((p = paramAfter(value, "npt=")) && restOf(value, p) > 0) {
        range.kind = RangeInfo::NPT;
        // kind is set already when the numbers turn out unreadable; the result of toPair tells the
        // caller.
        return toPair(p, restOf(value, p), range.nptStart, range.nptEnd);
    }
    if ((p = paramAfter(value, "clock=")) && restOf(value, p) > 0) {
        range.kind = RangeInfo::CLOCK;
        return readClockPair(p, restOf(value, p), range.clockStart, range.clockEnd);
    }
    if ((p = paramAfter(value, "byte=")) && restOf(value, p) > 0) {
        range.kind = RangeInfo::BYTE;
        return toPair(p, restOf(value, p), range.byteStart, range.byteEnd);
    }
    return 0;
}

// Each comma-separated entry becomes one item in header order, tied to the first track whose
// control text occurs in it.
int CRtspParser::readRtpInfo(const std::vector<SetupRequest>& tracks, CStrParser& scanner,
                             std::vector<RtpInfoItem>& items)
{
    items.clear();
    std::string value;
    if (headerValue(scanner, "RTP-Info:", value, LONG_VALUE_MAX) < 0)
        return -1;
    std::size_t at = 0;
    while (at < value.size()) {
        std::size_t e = value.find_first_of(",\r\n", at);
        if (e == std::string::npos)
            e = value.size();
        // An empty entry ends the list: "a,,b" yields only the item for a.
        if (e == at)
            break;
        std::string entry(value, at, std::min<std::size_t>(e - at, VALUE_MAX));
        at = e + 1;
        RtpInfoItem item;
        for (std::size_t i = 0; i < tracks.size(); ++i) {
            // A plain substring test: "stream=1" also matches "stream=10".
            if (entry.find(tracks[i].control) != std::string::npos) {
                item.trackIndex = static_cast<std::int32_t>(i);
                break;
            }
        }
        if (item.trackIndex >= 0) {
            if (const char* s = paramAfter(entry, "seq="))
                toNumber(s, restOf(entry, s), ";", item.seq);
            if (const char* t = paramAfter(entry, "rtptime="))
                toNumber(t, restOf(entry, t), ";", item.rtptime);
        }
        // An entry that fits no track is added too, with its default trackIndex and no numbers
        // read, so callers must check the index before using it.
        items.push_back(item);
    }
    return 0;
}

// address is written only by the last step, SetAddr, so a URL refused earlier leaves it unchanged.
// Names are refused, because numericFamily does no look-up.
int CRtspParser::readUrlAddress(const char* url, NetFramework::CSockAddrStorage& address)
{
    const char* p = url ? findNoCase(url, url + std::strlen(url), "rtsp://") : nullptr;
    if (!p) {
        STREAMSVR_LOG_OBJ(CStreamLog::levelError, "only support rtsp protocol !\n");
        return -1;
    }
    p += 7;
    while (isSpaceChar(*p))
        ++p;
    std::string host;
    // Brackets separate an IPv6 address from the port. Without the closing one host stays empty
    // and the URL is refused.
    if (*p == '[') {
        const char* e = std::strchr(p, ']');
        if (e && e - p - 1 <= 127) {
            host.assign(p + 1, static_cast<std::size_t>(e - p - 1));
            p = e + 1;
        }
    } else {
        // A bare IPv6 address takes every address character; otherwise the
        // host ends at the port's colon.
        const char* e = p;
        int colons = 0;
        while (isHexChar(*e) || *e == ':' || *e == '.' || *e == '%')
            colons += *e++ == ':';
        // Fewer than two colons means that the first scan may have run over the port, as in an
        // IPv4 host followed by ":8554"; the host is then measured again up to the colon. With two
        // or more, the whole run is the address, so a port after IPv6 needs the brackets.
        if (colons < 2) {
            e = p;
            while (*e > ' ' && *e != ':' && *e != '/' && *e != '?' && *e != 0x7f)
                ++e;
        }
        // An overlong host is not copied and fails the empty test below.
        if (e - p <= 127) {
            host.assign(p, static_cast<std::size_t>(e - p));
            p = e;
        }
    }
    if (host.empty()) {
        STREAMSVR_LOG_OBJ(CStreamLog::levelError, "parse ip failed\n");
        return -1;
    }
    int family = numericFamily(host.c_str());
    if (family == 0) {
        STREAMSVR_LOG_OBJ(CStreamLog::levelError, "iptype = %d \n", family);
        return -1;
    }
    unsigned port = 554;
    if (*p == ':') {
        ++p;
        // A colon without a number is an error and does not fall back to 554.
        if (!isDigitChar(*p)) {
            STREAMSVR_LOG_OBJ(CStreamLog::levelError, "get ip port failed for iptype(%d)\n", family);
            return -1;
        }
        unsigned long v = 0;
        // Stops as soon as the value passes 65535, so no digit string can overflow it: 70000 is
        // refused after its fifth digit.
        for (; isDigitChar(*p) && v <= 65535; ++p)
            v = v * 10 + static_cast<unsigned long>(*p - '0');
        if (v == 0 || v > 65535) {  // nothing listens on port 0
            STREAMSVR_LOG_OBJ(CStreamLog::levelError, "get ip port failed for iptype(%d)\n", family);
            return -1;
        }
        port = static_cast<unsigned>(v);
    }
    if (address.SetAddr(host.c_str(), static_cast<std::uint16_t>(port)) != 0) {
        STREAMSVR_LOG_OBJ(CStreamLog::levelError, "parse ip failed\n");
        return -1;
    }
    return 0;
}

// Each edit works on the result of those before it. Names are compared with exact case, and only
// the first line of a name is edited.
int CRtspParser::applyHeaderEdits(const HeaderEditList& edits, std::string& message)
{
    for (const HeaderEdit& edit : edits) {
        // Looked up anew for each edit, since the one before may have moved the blank line.
        std::size_t blockEnd = message.find(kHeaderEnd);
        if (blockEnd == std::string::npos) {
            STREAMSVR_LOG_OBJ(CStreamLog::levelError, "invalid head info \n");
            return 0;
        }
        // The header line that starts with name + ':' (never the start line).
        std::string key = edit.name + ":";
        std::size_t line = std::string::npos;
        // Starts at the first line end, which is what keeps the start line out. The line end at
        // blockEnd closes the last header, so the search stops there.
        for (std::size_t at = message.find("\r\n"); at < blockEnd; at = message.find("\r\n", at + 2)) {
            if (message.compare(at + 2, key.size(), key) == 0) {
                line = at + 2;
                break;
            }
        }
        std::size_t pos;
        std::string insert;
        std::size_t erase = 0;
        if (line == std::string::npos) {
            // A header that is missing is added as the last line of the block, whatever the op:
            // blockEnd + 2 lies just behind the last header's line end.
            pos = blockEnd + 2;
            insert = edit.name + ": " + edit.value + "\r\n";
        } else {
            // Always found, because the header end at blockEnd lies behind this line's start.
            std::size_t lineEnd = message.find("\r\n", line);
            std::size_t colon = line + edit.name.size();
            switch (edit.op) {
            // Appends to the value: "Name: x" with value y becomes "Name: x y".
            case 'a':
                pos = lineEnd;
                insert = (message[lineEnd - 1] == ' ' ? "" : " ") + edit.value;
                break;
            // Puts the new text before the old value: "Name: x" becomes "Name: y x". The blank
            // already behind the colon serves as separator; without one it is added.
            case 'p':
                pos = colon + 1;
                insert = " " + edit.value + (message[colon + 1] == ' ' ? "" : " ");
                break;
            // Replaces the value from behind the colon to the line end.
            case 'r':
                pos = colon + 1;
                erase = lineEnd - pos;
                insert = " " + edit.value;
                break;
            // Adds a second line of the same name directly below the first.
            case 'l':
                pos = lineEnd;
                insert = "\r\n" + edit.name + ": " + edit.value;
                break;
            // Other ops, such as the ' ' that collectHeaders stores, leave an existing header as
            // it is; only a missing one is added above.
            default:
                continue;
            }
        }
        // Checked before the message is touched. Edits applied earlier stay, later ones are not
        // tried.
        if (message.size() - erase + insert.size() > MAX_WRITTEN) {
            STREAMSVR_LOG_OBJ(CStreamLog::levelWarn, "header edit of %s refused: message would pass %d bytes\n",
                              edit.name.c_str(), static_cast<int>(MAX_WRITTEN));
            return -1;
        }
        message.replace(pos, erase, insert);
    }
    return 0;
}

void CRtspParser::collectHeaders(const char* message, std::size_t length, HeaderEditList& list)
{
    if (!message)
        return;
    const char* end = message + length;
    const char* headEnd = findText(message, end, kHeaderEnd);
    if (!headEnd)
        return;
    // The header lines behind the start line, the first MAX_COLLECTED_LINES
    // of them: a device naming new headers in every answer must not grow
    // the model without end.
    struct Line
    {
        const char* start;
        const char* end;
    };
    std::vector<Line> lines;
    // The first '\n' ends the start line. A message with no headers has none before headEnd, so
    // the loop does not run.
    const char* startEnd = static_cast<const char*>(std::memchr(message, '\n', static_cast<std::size_t>(headEnd - message)));
    for (const char* at = startEnd; at && at < headEnd && lines.size() < MAX_COLLECTED_LINES;) {
        const char* lineStart = at + 1;
        const char* next = static_cast<const char*>(std::memchr(lineStart, '\n', static_cast<std::size_t>(headEnd - lineStart)));
        const char* lineEnd = next ? next : headEnd;
        // Lines ended by '\n' still carry their '\r'; the last one ends at headEnd, which already
        // lies before it.
        if (lineEnd > lineStart && lineEnd[-1] == '\r' && lineEnd != headEnd)
            --lineEnd;
        lines.push_back(Line{lineStart, lineEnd});
        at = next;
    }
    // From the last to the first; each new one goes to the front, so the
    // list keeps the message's order. A full list takes no new entry.
    for (std::size_t i = lines.size(); i-- > 0;) {
        const char* lineStart = lines[i].start;
        const char* lineEnd = lines[i].end;
        const char* colon = static_cast<const char*>(std::memchr(lineStart, ':', static_cast<std::size_t>(lineEnd - lineStart)));
        if (!colon)
            continue;
        std::string name(lineStart, colon);
        // The blank behind the colon stays in the value: "CSeq: 3" is stored as " 3".
        std::string value(colon + 1, lineEnd);
        int sameName = 0;
        bool done = false;
        for (HeaderEdit& e : list) {
            if (e.name != name)
                continue;
            if (e.value == value) {
                done = true;
                break;
            }
            // The fifth entry of a name is overwritten when none of the five has this value, so a
            // header that changes in each message, like a counter, cannot fill the list.
            if (++sameName == 5) {
                e.value = value;
                e.op = ' ';
                done = true;
                break;
            }
        }
        // Because the walk runs backwards, the lines nearest the start of the message are the ones
        // left out when the list fills up. Entries already in it can still be overwritten.
        if (!done && list.size() < MAX_COLLECTED)
            list.insert(list.begin(), HeaderEdit{name, value, ' '});
    }
}

}  // namespace StreamApp
}  // namespace Orvane

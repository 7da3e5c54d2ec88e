/*
 * Turns session-description text into an SdpSession and back. sdp_parse walks the text line by
 * line, looks up the letter before '=' in g_lineTable and hands the rest of the line to that row's
 * reader through a Cursor; sdp_write runs the writers of the same table, in table order, into
 * ctx->output. The readers share the media list: once an m= line is taken, i, c, b, k and a lines
 * go to the last media instead of the session. Parsing adds to what the session already holds, so
 * sdp_reset has to come first when a fresh result is wanted.
 */
#include "streamsvr/format/SdpTypes.h"

#include <arpa/inet.h>

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "infra/Time.h"
#include "streamsvr/format/StreamLog.h"

namespace Orvane {
namespace StreamSvr {

// Log lines of this file carry the source name "sdpparser", which is
// part of their text, whatever the file is called.
#define SDP_LOG(level, ...) STREAMSVR_LOG_AT("sdpparser", nullptr, level, __VA_ARGS__)

// An empty name also marks a key as absent, which parseKey and writeKey test through the first
// byte.
SdpAttribute::SdpAttribute() { name[0] = 0; }

// -1 stands for no track id and no decimal format so far; portCount 1 makes writeMedia print the
// port without a count.
SdpMedia::SdpMedia() : trackId(-1), port(0), portCount(1), payloadType(-1)
{
    mediaType[0] = 0;
    protocol[0] = 0;
}

// A fresh session already holds values for the v, o and s lines, so sdp_write produces them even
// when nothing was parsed.
SdpSession::SdpSession() : version(0)
{
    std::memset(&origin, 0, sizeof origin);
    std::strcpy(origin.userName, "-");
    // Milliseconds are cut to seconds. 2208988800 is the number of seconds from 1900 to 1970,
    // which moves a Unix time onto the NTP scale customary for the ids of an o= line.
    std::uint64_t id = Infra::CTime::getCurrentMilliSecond() / 1000 + 2208988800ULL;
    origin.sessionId = id;
    origin.sessionVersion = id;
    std::strcpy(origin.netType, "IN");
    std::strcpy(origin.addrType, "IP4");
    std::strcpy(origin.address, "0.0.0.0");
    std::strcpy(sessionName, "-");
}

SdpContext::SdpContext() : session(new SdpSession) {}

// The context owns the session; its deleted copy operations keep two contexts from freeing the
// same one.
SdpContext::~SdpContext() { delete session; }

void sdp_Strncpy(char* dest, const char* src, int size)
{
    if (!dest || !src || size <= 0) {
        SDP_LOG(CStreamLog::levelError, "sdp_Strncpy error: dest(%p), src(%p), max_len(%d)\n",
                      static_cast<void*>(dest), static_cast<const void*>(src), size);
        // A usable dest becomes an empty string, so the caller does not go on with old content.
        if (dest && size > 0)
            dest[0] = 0;
        return;
    }
    std::size_t n = std::strlen(src);
    if (n >= static_cast<std::size_t>(size)) {
        SDP_LOG(CStreamLog::levelError, "src(%d) larger than max(%d)\n", static_cast<int>(n), size);
        // One byte stays free for the terminator: 12 characters into a field of 8 become 7.
        n = static_cast<std::size_t>(size - 1);
    }
    std::memcpy(dest, src, n);
    dest[n] = 0;
}

// The tag may stand anywhere, so a bare "trackID=3" and a longer control URL ending in it both
// give 3. A tag without a digit right behind it gives -1.
int sdp_track_id_of_control(const char* control)
{
    if (!control)
        return -1;
    static const char kTag[] = "trackID=";
    const int tagLen = sizeof kTag - 1;
    int len = static_cast<int>(std::strlen(control));
    const char* hit = NetFramework::CStrParser::FindStringNoCase(control, len, kTag, tagLen);
    if (!hit)
        return -1;
    const char* p = hit + tagLen;
    if (*p < '0' || *p > '9')
        return -1;
    long long v = 0;
    while (*p >= '0' && *p <= '9') {
        // Stops growing once v reaches the 32-bit limit, so v cannot overflow however many digits
        // follow. For "4294967296", 429496729 is still below the limit, the last digit takes v
        // above it, and the return clamps to 2147483647.
        if (v < 0x7FFFFFFF)
            v = v * 10 + (*p - '0');
        ++p;
    }
    return v > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(v);
}

namespace {

// The text of one line, from behind "x=" to its CR or LF.
struct Cursor
{
    // Both point into the scanner's text, nothing is copied; the readers move p forward and leave
    // end where it is.
    const char* p;
    const char* end;

    bool atEnd() const { return p >= end; }
    // Gives 0 at the end, so a comparison with a sign or delimiter fails there without a bounds
    // test of its own.
    char cur() const { return p < end ? *p : 0; }
};

// A token [b, e) copied into a fixed field, cut (logged) to the field.
void copyField(char* dest, int size, const char* b, const char* e)
{
    // sdp_Strncpy needs a terminated source, while [b, e) lies in the middle of a line.
    std::string tmp(b, static_cast<std::size_t>(e - b));
    sdp_Strncpy(dest, tmp.c_str(), size);
}

// A string value, cut (logged) at the longest text kept.
void assignText(std::string& dest, const char* b, const char* e)
{
    std::size_t n = static_cast<std::size_t>(e - b);
    // 6143 characters behind a prefix such as "i=" make 6145, exactly the longest line writeLine
    // keeps.
    if (n > sdpMaxTextLength) {
        SDP_LOG(CStreamLog::levelError, "src(%d) larger than max(%d)\n", static_cast<int>(n),
                      sdpMaxTextLength + 1);
        n = sdpMaxTextLength;
    }
    dest.assign(b, n);
}

// A word ends at a space or the line end; the space is consumed.
bool readWord(Cursor& c, const char*& b, const char*& e)
{
    b = c.p;
    while (c.p < c.end && *c.p != ' ')
        ++c.p;
    e = c.p;
    // Only one space is skipped, so two in a row make the next word empty. The readers treat that
    // as an error or as the end of a list.
    if (c.p < c.end)
        ++c.p;
    return e > b;
}

// A word copied into a fixed field; false when the word is empty.
bool readField(Cursor& c, char* dest, int size)
{
    const char *b, *e;
    if (!readWord(c, b, e))
        return false;
    copyField(dest, size, b, e);
    return true;
}

// A token that ends at one of the delimiters (or the line end); reports
// which one ended it (0 for the line end) and consumes it.
char readUntil(Cursor& c, const char* delimiters, const char*& b, const char*& e)
{
    b = c.p;
    // strchr also matches a zero byte, but none can be met here: sdp_parse ends the cursor at the
    // first one.
    while (c.p < c.end && !std::strchr(delimiters, *c.p))
        ++c.p;
    e = c.p;
    if (c.p < c.end)
        return *c.p++;
    return 0;
}

// Without a digit at the cursor, v and the cursor stay as they were. The character that ends the
// number is not consumed, so callers check the separator themselves.
bool readU64(Cursor& c, std::uint64_t& v)
{
    const char* q = c.p;
    if (q >= c.end || *q < '0' || *q > '9')
        return false;
    std::uint64_t x = 0;
    while (q < c.end && *q >= '0' && *q <= '9') {
        x = x * 10u + static_cast<std::uint64_t>(*q - '0');
        ++q;
    }
    v = x;
    c.p = q;
    return true;
}

// Works on a copy of the cursor, so a sign with no digit behind it leaves c standing on the sign.
bool readI64(Cursor& c, std::int64_t& v)
{
    bool neg = false;
    Cursor t = c;
    if (t.cur() == '-' || t.cur() == '+') {
        neg = t.cur() == '-';
        ++t.p;
    }
    std::uint64_t u;
    if (!readU64(t, u))
        return false;
    // Negating while still unsigned avoids signed overflow: for "-5", 0 - 5 wraps to 2^64 - 5,
    // which converts to -5.
    v = neg ? static_cast<std::int64_t>(0 - u) : static_cast<std::int64_t>(u);
    c = t;
    return true;
}

// Reads through the 64-bit reader and keeps the low 32 bits.
bool readI32(Cursor& c, std::int32_t& v)
{
    std::int64_t x;
    if (!readI64(c, x))
        return false;
    v = static_cast<std::int32_t>(x);
    return true;
}

// Optional parts are tested with this: a mismatch, or the line end, leaves the cursor in place for
// the next reader.
bool consume(Cursor& c, char ch)
{
    if (c.cur() != ch)
        return false;
    ++c.p;
    return true;
}

// inet_pton takes numeric addresses only and looks up no names, so a host name gives false.
// Sixteen bytes hold an IPv6 address, the larger of the two results.
bool isAddress(const char* text)
{
    unsigned char buf[16];
    return inet_pton(AF_INET, text, buf) == 1 || inet_pton(AF_INET6, text, buf) == 1;
}

// Chooses between session and media level: null until an m= line has been taken. A refused m= line
// adds no media, so the lines after it still go to the level that was current before.
SdpMedia* lastMedia(SdpContext* ctx)
{
    return ctx->session->media.empty() ? nullptr : &ctx->session->media.back();
}

// ---- parse functions: 0 taken, -1 the line is ignored from that point ----

int parseVersion(SdpContext* ctx, Cursor& c)
{
    std::int64_t v;
    if (!readI64(c, v)) {
        SDP_LOG(CStreamLog::levelError, "sdp_parse_version error\n");
        return -1;
    }
    ctx->session->version = static_cast<std::int32_t>(v);
    return 0;
}

// All six fields have to be readable before anything reaches the session, so a line that fails
// halfway leaves the default or earlier origin whole. The address must be numeric; an origin that
// names a host is refused.
int parseOrigin(SdpContext* ctx, Cursor& c)
{
    SdpOrigin o;
    std::memset(&o, 0, sizeof o);
    if (!readField(c, o.userName, sizeof o.userName))
        return -1;
    // readU64 stops on the separator, so the space is consumed here; readField takes its own.
    if (!readU64(c, o.sessionId) || !consume(c, ' '))
        return -1;
    if (!readU64(c, o.sessionVersion) || !consume(c, ' '))
        return -1;
    if (!readField(c, o.netType, sizeof o.netType))
        return -1;
    if (!readField(c, o.addrType, sizeof o.addrType))
        return -1;
    if (!readField(c, o.address, sizeof o.address))
        return -1;
    if (!isAddress(o.address))
        return -1;
    ctx->session->origin = o;
    return 0;
}

int parseSessionName(SdpContext* ctx, Cursor& c)
{
    if (c.atEnd())
        return -1;
    copyField(ctx->session->sessionName, sizeof ctx->session->sessionName, c.p, c.end);
    return 0;
}

// The first non-empty text of each level stays and later ones are refused. An empty i= line leaves
// the target empty, so a later line can still fill it.
int parseInformation(SdpContext* ctx, Cursor& c)
{
    SdpMedia* m = lastMedia(ctx);
    std::string& target = m ? m->information : ctx->session->information;
    if (!target.empty())
        return -1;
    assignText(target, c.p, c.end);
    return 0;
}

int parseUri(SdpContext* ctx, Cursor& c)
{
    if (c.atEnd())
        return -1;
    assignText(ctx->session->uri, c.p, c.end);
    return 0;
}

// Repeated lines add entries in input order; an empty one adds nothing.
int appendText(std::list<std::string>& list, Cursor& c)
{
    if (c.atEnd())
        return -1;
    list.emplace_back();
    assignText(list.back(), c.p, c.end);
    return 0;
}

int parseEmail(SdpContext* ctx, Cursor& c) { return appendText(ctx->session->emails, c); }
int parsePhone(SdpContext* ctx, Cursor& c) { return appendText(ctx->session->phones, c); }

// The form behind the address decides addrCount: "ADDR" gives 0, "ADDR/127" gives ttl 127 and 1,
// "ADDR/127/3" gives ttl 127 and 3. The writer picks its output form from these values.
int parseConnection(SdpContext* ctx, Cursor& c)
{
    SdpConnection conn;
    std::memset(&conn, 0, sizeof conn);
    const char *b, *e;
    if (!readField(c, conn.netType, sizeof conn.netType))
        return -1;
    if (!readField(c, conn.addrType, sizeof conn.addrType))
        return -1;
    char ended = readUntil(c, "/ ", b, e);
    if (ended == '/') {
        if (e == b)
            return -1;
        copyField(conn.address, sizeof conn.address, b, e);
        if (!readI32(c, conn.ttl))
            return -1;
        // One address is assumed until a count is read; an unreadable count keeps the 1.
        conn.addrCount = 1;
        if (consume(c, '/')) {
            std::int32_t count;
            if (readI32(c, count))
                conn.addrCount = count;
        }
    } else {
        copyField(conn.address, sizeof conn.address, b, e);
    }
    SdpMedia* m = lastMedia(ctx);
    (m ? m->connections : ctx->session->connections).push_back(conn);
    return 0;
}

// "AS:512" gives type "AS" and value 512. A line with no ':' or with nothing before it is refused.
int parseBandwidth(SdpContext* ctx, Cursor& c)
{
    SdpBandwidth bw;
    std::memset(&bw, 0, sizeof bw);
    const char *b, *e;
    if (readUntil(c, ":", b, e) != ':' || e == b)
        return -1;
    copyField(bw.type, sizeof bw.type, b, e);
    if (!readU64(c, bw.value))
        return -1;
    SdpMedia* m = lastMedia(ctx);
    (m ? m->bandwidths : ctx->session->bandwidths).push_back(bw);
    return 0;
}

// Both numbers and a single space between them are needed; text behind the stop time is ignored.
int parseTime(SdpContext* ctx, Cursor& c)
{
    SdpTime t;
    if (!readU64(c, t.start) || !consume(c, ' ') || !readU64(c, t.stop))
        return -1;
    ctx->session->times.push_back(t);
    return 0;
}

// Only the first usable z= line is taken. It is read in pairs, so "0 -1h 3600 1h" gives (0, "-1h")
// and (3600, "1h"); the first incomplete pair ends the loop and the pairs before it stay.
int parseZone(SdpContext* ctx, Cursor& c)
{
    std::list<SdpZone>& zones = ctx->session->zones;
    if (!zones.empty())
        return -1;
    while (!c.atEnd()) {
        SdpZone z;
        std::memset(&z, 0, sizeof z);
        const char *b, *e;
        if (!readU64(c, z.adjustment) || !consume(c, ' ') || !readWord(c, b, e))
            break;
        copyField(z.offset, sizeof z.offset, b, e);
        zones.push_back(z);
    }
    return 0;
}

// The shared form of "k=" and "a=": a name ending at ':', space or the line
// end, and after ':' the rest of the line as value.
bool readNameValue(Cursor& c, SdpAttribute& out)
{
    const char *b, *e;
    char ended = readUntil(c, ": ", b, e);
    if (e == b)
        return false;
    copyField(out.name, sizeof out.name, b, e);
    // "rtpmap:96 H264/90000" gives the name "rtpmap" and the value "96 H264/90000", since only the
    // first delimiter splits. A flag such as "recvonly" keeps an empty value.
    if (ended == ':')
        assignText(out.value, c.p, c.end);
    return true;
}

int parseKey(SdpContext* ctx, Cursor& c)
{
    SdpMedia* m = lastMedia(ctx);
    SdpAttribute& key = m ? m->key : ctx->session->key;
    // The first key of a level stays; a later k= line is refused.
    if (key.name[0])
        return -1;
    SdpAttribute k;
    if (!readNameValue(c, k))
        return -1;
    key = k;
    return 0;
}

int parseAttribute(SdpContext* ctx, Cursor& c)
{
    SdpAttribute a;
    if (!readNameValue(c, a))
        return -1;
    SdpMedia* m = lastMedia(ctx);
    if (m) {
        // The control value is stored a second time with its track id, to be read without a
        // search. It still goes into the attribute list, because writeMedia prints only that list.
        // A later control line replaces both fields.
        if (std::strcmp(a.name, "control") == 0) {
            m->control = a.value;
            m->trackId = sdp_track_id_of_control(a.value.c_str());
        }
        m->attributes.push_back(a);
    } else {
        ctx->session->attributes.push_back(a);
    }
    return 0;
}

// strtoull by itself would accept leading blanks, a sign or trailing text, so a format is checked
// digit by digit first.
bool isDecimal(const std::string& s)
{
    if (s.empty())
        return false;
    for (char ch : s)
        if (ch < '0' || ch > '9')
            return false;
    return true;
}

// "video 49170/2 RTP/AVP 96 97" gives port 49170, portCount 2, two formats and payloadType 97. The
// record is built in a local and appended at the end, so a refused line leaves the media list
// unchanged. At least one format is required.
int parseMedia(SdpContext* ctx, Cursor& c)
{
    SdpMedia m;
    const char *b, *e;
    if (!readField(c, m.mediaType, sizeof m.mediaType))
        return -1;
    if (!readI32(c, m.port))
        return -1;
    if (consume(c, '/')) {
        if (!readI32(c, m.portCount))
            return -1;
    }
    // A count of zero or below is kept as one port.
    if (m.portCount < 1)
        m.portCount = 1;
    if (!consume(c, ' '))
        return -1;
    if (!readField(c, m.protocol, sizeof m.protocol))
        return -1;
    while (!c.atEnd()) {
        // A doubled space gives an empty word and ends the list; the formats before it are kept.
        if (!readWord(c, b, e))
            break;
        m.formats.emplace_back(b, static_cast<std::size_t>(e - b));
    }
    if (m.formats.empty())
        return -1;
    for (const std::string& f : m.formats) {
        // Ten digits reach 9999999999 at most, far inside 64 bits, so strtoull cannot saturate.
        // Values above 2147483647 are passed over, and the last one that fits wins.
        if (isDecimal(f) && f.size() <= 10) {
            unsigned long long v = std::strtoull(f.c_str(), nullptr, 10);
            if (v <= 0x7FFFFFFF)
                m.payloadType = static_cast<std::int32_t>(v);
        }
    }
    ctx->session->media.push_back(std::move(m));
    return 0;
}

// ---- writer ----

// One written line: formatted into a fixed buffer, cut, closed with CR LF.
void writeLine(std::string& out, const char* format, ...) STREAMSVR_PRINTF_LIKE(2, 3);
void writeLine(std::string& out, const char* format, ...)
{
    char buf[sdpLineBufferSize];
    std::memset(buf, 0, sizeof buf);
    va_list args;
    va_start(args, format);
    // The size of 6146 holds 6145 characters and the terminator. vsnprintf returns the length the
    // uncut text would have had, so without the clamp below append would read past the text in
    // buf.
    int n = std::vsnprintf(buf, sdpLineBufferSize - 2, format, args);
    va_end(args);
    if (n < 0)
        n = 0;
    if (n > sdpMaxWrittenLine)
        n = sdpMaxWrittenLine;
    out.append(buf, static_cast<std::size_t>(n));
    out.append("\r\n");
}

void writeConnection(std::string& out, const SdpConnection& c)
{
    bool ip4 = std::strcmp(c.addrType, "IP4") == 0;
    bool ip6 = std::strcmp(c.addrType, "IP6") == 0;
    if (ip4 && c.addrCount >= 2)
        writeLine(out, "c=%s %s %s/%d/%d", c.netType, c.addrType, c.address, c.ttl, c.addrCount);
    else if (ip4 && c.addrCount == 1)
        writeLine(out, "c=%s %s %s/%d", c.netType, c.addrType, c.address, c.ttl);
    else if (ip6 && c.addrCount >= 2)
        writeLine(out, "c=%s %s %s/%d", c.netType, c.addrType, c.address, c.addrCount);
    else
        writeLine(out, "c=%s %s %s", c.netType, c.addrType, c.address);
}

void writeBandwidth(std::string& out, const SdpBandwidth& b)
{
    writeLine(out, "b=%s%c%" PRIu64, b.type, ':', b.value);
}

// The ':' is written only with a value, so a flag attribute comes back in its bare form.
void writeAttribute(std::string& out, const SdpAttribute& a)
{
    if (!a.value.empty())
        writeLine(out, "a=%s:%s", a.name, a.value.c_str());
    else
        writeLine(out, "a=%s", a.name);
}

void writeKey(std::string& out, const SdpAttribute& k)
{
    // An empty name means that no key was taken at this level.
    if (!k.name[0])
        return;
    if (!k.value.empty())
        writeLine(out, "k=%s:%s", k.name, k.value.c_str());
    else
        writeLine(out, "k=%s", k.name);
}

void writeVersion(SdpContext* ctx) { writeLine(ctx->output, "v=%d", ctx->session->version); }

void writeOrigin(SdpContext* ctx)
{
    const SdpOrigin& o = ctx->session->origin;
    writeLine(ctx->output, "o=%s %" PRIu64 " %" PRIu64 " %s %s %s", o.userName, o.sessionId, o.sessionVersion,
              o.netType, o.addrType, o.address);
}

void writeSessionName(SdpContext* ctx)
{
    if (ctx->session->sessionName[0])
        writeLine(ctx->output, "%c=%s", 's', ctx->session->sessionName);
}

void writeInformation(SdpContext* ctx)
{
    if (!ctx->session->information.empty())
        writeLine(ctx->output, "%c=%s", 'i', ctx->session->information.c_str());
}

void writeUri(SdpContext* ctx)
{
    if (!ctx->session->uri.empty())
        writeLine(ctx->output, "%c=%s", 'u', ctx->session->uri.c_str());
}

void writeEmail(SdpContext* ctx)
{
    for (const std::string& s : ctx->session->emails)
        writeLine(ctx->output, "%c=%s", 'e', s.c_str());
}

void writePhone(SdpContext* ctx)
{
    for (const std::string& s : ctx->session->phones)
        writeLine(ctx->output, "%c=%s", 'p', s.c_str());
}

void writeConnections(SdpContext* ctx)
{
    // Only session-level connections count here: the default line is written even when every media
    // has its own.
    if (ctx->session->connections.empty()) {
        ctx->output.append("c=IN IP4 0.0.0.0\r\n");
        return;
    }
    for (const SdpConnection& c : ctx->session->connections)
        writeConnection(ctx->output, c);
}

void writeBandwidths(SdpContext* ctx)
{
    for (const SdpBandwidth& b : ctx->session->bandwidths)
        writeBandwidth(ctx->output, b);
}

void writeTimes(SdpContext* ctx)
{
    // A description needs a time line; "0 0" is the form for a session without start or end.
    if (ctx->session->times.empty()) {
        ctx->output.append("t=0 0\r\n");
        return;
    }
    for (const SdpTime& t : ctx->session->times)
        writeLine(ctx->output, "t=%" PRIu64 " %" PRIu64, t.start, t.stop);
}

void writeZones(SdpContext* ctx)
{
    if (ctx->session->zones.empty())
        return;
    std::string line = "z=";
    char item[64];
    for (const SdpZone& z : ctx->session->zones) {
        // Twenty digits, a space, 15 offset characters, a space and the terminator make 38 bytes,
        // so item is not cut.
        std::snprintf(item, sizeof item, "%" PRIu64 " %s ", z.adjustment, z.offset);
        line += item;
    }
    // Drops the space behind the last pair. The empty list has returned above; without that, this
    // would remove the '='.
    line.pop_back();
    writeLine(ctx->output, "%s", line.c_str());
}

void writeSessionKey(SdpContext* ctx) { writeKey(ctx->output, ctx->session->key); }

void writeSessionAttributes(SdpContext* ctx)
{
    for (const SdpAttribute& a : ctx->session->attributes)
        writeAttribute(ctx->output, a);
}

// Each media gives one block: its m= line, then the lines that belong to it. Being the last row of
// the table, it keeps session lines from landing behind an m= line, where a reader would assign
// them to the media.
void writeMedia(SdpContext* ctx)
{
    std::string& out = ctx->output;
    for (const SdpMedia& m : ctx->session->media) {
        char buf[sdpLineBufferSize];
        int n;
        // The count appears only when it differs from one. With the field sizes of SdpMedia this
        // head is at most 73 characters, so n is the true length of buf.
        if (m.portCount == 1)
            n = std::snprintf(buf, sizeof buf, "m=%s %d %s", m.mediaType, m.port, m.protocol);
        else
            n = std::snprintf(buf, sizeof buf, "m=%s %d/%d %s", m.mediaType, m.port, m.portCount, m.protocol);
        std::string line(buf, static_cast<std::size_t>(n < 0 ? 0 : n));
        for (const std::string& f : m.formats) {
            // Formats that do not fit are left out whole; a cut by writeLine could shorten a
            // number into a different payload type.
            if (line.size() + 1 + f.size() > sdpMaxWrittenLine)
                break;
            line += ' ';
            line += f;
        }
        // Passed as an argument, not as the format, so a '%' from the parsed text is printed as it
        // is.
        writeLine(out, "%s", line.c_str());
        if (!m.information.empty())
            writeLine(out, "%c=%s", 'i', m.information.c_str());
        for (const SdpConnection& c : m.connections)
            writeConnection(out, c);
        for (const SdpBandwidth& b : m.bandwidths)
            writeBandwidth(out, b);
        for (const SdpAttribute& a : m.attributes)
            writeAttribute(out, a);
        writeKey(out, m.key);
    }
}

// Binds a line letter to its reader and writer. Both pointers must be set, since sdp_parse and
// sdp_write call them without a test.
struct SdpLineRow
{
    char letter;
    int (*parse)(SdpContext*, Cursor&);
    void (*write)(SdpContext*);
};

// Filled at load and only read afterwards; the writer follows its order.
const SdpLineRow g_lineTable[14] = {
    {'v', parseVersion, writeVersion},
    {'o', parseOrigin, writeOrigin},
    {'s', parseSessionName, writeSessionName},
    {'i', parseInformation, writeInformation},
    {'u', parseUri, writeUri},
    {'e', parseEmail, writeEmail},
    {'p', parsePhone, writePhone},
    {'c', parseConnection, writeConnections},
    {'b', parseBandwidth, writeBandwidths},
    {'t', parseTime, writeTimes},
    {'z', parseZone, writeZones},
    {'k', parseKey, writeSessionKey},
    {'a', parseAttribute, writeSessionAttributes},
    {'m', parseMedia, writeMedia},
};

// The match is case-sensitive; null makes sdp_parse pass over the line.
const SdpLineRow* findRow(char letter)
{
    for (const SdpLineRow& r : g_lineTable)
        if (r.letter == letter)
            return &r;
    return nullptr;
}

} // namespace

int sdp_parse(SdpContext* ctx, const char* text, int length)
{
    if (!ctx)
        return -1;
    NetFramework::CStrParser& sc = ctx->scanner;
    if (sc.Attach(text, length) < 0)
        return -1;
    const char* base = sc.GetString();
    int total = sc.GetLength();
    int lines = sc.GetLineCount();
    for (int i = 0; i < lines; ++i) {
        sc.ConsumeWhitespace();
        int pos = sc.GetCurPosition();
        if (pos >= total)
            break;
        char letter = base[pos];
        if (pos + 1 < total && base[pos + 1] == '=') {
            const SdpLineRow* row = findRow(letter);
            if (row) {
                Cursor c;
                c.p = base + pos + 2;
                c.end = c.p;
                // CR, LF and a zero byte all end the value, so texts with CR LF and with bare LF
                // give the same values.
                while (c.end < base + total && *c.end != '\r' && *c.end != '\n' && *c.end != 0)
                    ++c.end;
                // The answer is not used: a refused line is skipped, and sdp_parse still returns
                // 0.
                row->parse(ctx, c);
            }
        }
        // Without another LF this was the last line.
        if (sc.ConsumeUntil('\n') < 0)
            break;
        int next = sc.GetCurPosition() + 1;
        if (next >= total)
            break;
        sc.SetCurPosition(next);
    }
    return 0;
}

// Rebuilds the whole text on each call, in table order and not in input order, so pointers into
// the earlier output must not be used afterwards.
void sdp_write(SdpContext* ctx)
{
    if (!ctx)
        return;
    ctx->output.clear();
    for (const SdpLineRow& r : g_lineTable)
        r.write(ctx);
}

// Replaces the session with a default one, so SdpMedia pointers from sdp_get_media dangle after
// this. ctx->output keeps its text until the next sdp_write.
void sdp_reset(SdpContext* ctx)
{
    if (!ctx)
        return;
    delete ctx->session;
    ctx->session = new SdpSession;
    ctx->scanner.ResetAll();
}

// Counts from 0 along the list. The pointer stays usable while more media are parsed, because list
// nodes do not move; sdp_reset ends it.
SdpMedia* sdp_get_media(SdpContext* ctx, int index)
{
    if (!ctx || index < 0)
        return nullptr;
    int i = 0;
    for (SdpMedia& m : ctx->session->media) {
        if (i++ == index)
            return &m;
    }
    return nullptr;
}

} // namespace StreamSvr
} // namespace Orvane

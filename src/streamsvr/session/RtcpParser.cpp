/*
 * Builds RTCP compound packets and walks through received ones. The setters fill an RtcpContext
 * with sender counters, a report block, a time zone and description items; the make methods then
 * write a report into the caller's buffer and an SDES or BYE right behind it. Each build method
 * returns the number of bytes written, which is where the next packet starts, or -1 when the room
 * is too small. Parsing uses none of that stored state: parseData() checks headers and lengths,
 * counts packets and notes a BYE.
 */
#include "streamsvr/session/RtcpParser.h"

#include <unistd.h>

#include <atomic>
#include <cstring>
#include <ctime>
#include <new>
#include <string>
#include <vector>

#include "infra/Time.h"
#include "streamsvr/format/StreamLog.h"

namespace Orvane {
namespace StreamSvr {

// State of one parser, created in its constructor and deleted in its destructor. The ssrc and the
// zone survive reset(), which clears the report and the sender counters and rebuilds the items.
struct RtcpContext
{
    std::uint32_t ssrc;
    RtcpReportBlock report;
    RtcpSenderInfo sender;
    // Items as written on the wire: type, length, text.
    std::vector<std::string> items;
    int zone;
};

namespace {

// Offsets in seconds of the zone rows 0..32.
const std::int32_t kZoneOffset[CRtcpParser::zoneCount] = {
    0,      3600,   7200,   10800,  12600,  14400,  16200,  18000,  19800,  20700,  21600,
    23400,  25200,  28800,  32400,  34200,  36000,  39600,  43200,  46800,  -3600,  -7200,
    -10800, -12600, -14400, -18000, -21600, -25200, -28800, -32400, -36000, -39600, -43200};

const char kFallbackHost[] = "ZUDirozu";
const std::uint64_t kNtpEpochOffsetSeconds = 2208988800ULL;  // 1900 to 1970

// Shared by all parsers and read when a CNAME is added, so a new callback reaches an existing
// parser only at its next reset().
std::atomic<CRtcpParser::HostNameProc> g_hostName{nullptr};

// The sub-second part of the stamp counts from here.
const std::uint64_t g_startMs = Infra::CTime::getCurrentMilliSecond();

std::uint32_t roundUp4(std::uint32_t n)
{
    // 13 becomes 16, and 16 stays 16.
    return (n + 3u) & ~3u;
}

void put16(std::uint8_t* p, std::uint32_t v)
{
    p[0] = static_cast<std::uint8_t>(v >> 8);
    p[1] = static_cast<std::uint8_t>(v);
}

void put32(std::uint8_t* p, std::uint32_t v)
{
    p[0] = static_cast<std::uint8_t>(v >> 24);
    p[1] = static_cast<std::uint8_t>(v >> 16);
    p[2] = static_cast<std::uint8_t>(v >> 8);
    p[3] = static_cast<std::uint8_t>(v);
}

// Version 2, no padding, the count; the type; the length in words minus one.
void putHeader(std::uint8_t* p, std::uint8_t count, std::uint8_t type, std::uint32_t bytes)
{
    p[0] = static_cast<std::uint8_t>(0x80 | (count & 0x1f));
    p[1] = type;
    // A 28-byte packet stores 6 here, and parseData() turns that back with (6 + 1) * 4.
    put16(p + 2, bytes / 4 - 1);
}

std::uint64_t msToNtp(std::uint64_t ms)
{
    std::uint64_t seconds = ms / 1000;
    // Scales the milliseconds to units of 1/2^32 second: 1500 ms gives 1 second and the fraction
    // 0x80000000.
    std::uint32_t fraction = static_cast<std::uint32_t>(static_cast<double>(ms % 1000) * 4294967296.0 / 1000.0);
    return (seconds << 32) | fraction;
}

}  // namespace

void CRtcpParser::setHostNameProc(HostNameProc proc)
{
    g_hostName.store(proc);
}

CRtcpParser::CRtcpParser(std::uint32_t ssrc) : m_context(new RtcpContext)
{
    std::memset(&m_context->report, 0, sizeof m_context->report);
    std::memset(&m_context->sender, 0, sizeof m_context->sender);
    m_context->ssrc = ssrc;
    m_context->zone = defaultZone;
    addCname();
}

CRtcpParser::~CRtcpParser()
{
    delete m_context;
}

int CRtcpParser::addCname()
{
    char name[256];
    std::memset(name, 0, sizeof name);
    HostNameProc proc = g_hostName.load();
    if (proc)
        proc(name, sizeof name);
    else
        ::gethostname(name, sizeof name);
    name[sizeof name - 1] = 0;  // a cut name need not be terminated
    // An empty name has to be replaced, because addSdesItem() refuses length 0.
    const char* text = name[0] ? name : kFallbackHost;
    // The terminator above limits the name to 255 characters, so its length fits the one-byte
    // field.
    return addSdesItem(sdesCname, static_cast<std::uint8_t>(std::strlen(text)), text);
}

int CRtcpParser::setTimeZone(int zone)
{
    if (zone < 0 || zone >= zoneCount) {
        STREAMSVR_LOG_OBJ(CStreamLog::levelWarn, "invalid parameter timezone:%d !\n", zone);
        return -1;
    }
    m_context->zone = zone;
    return 0;
}

// Null keeps the values already held. The packet count set here also decides which report
// makeBye() puts first.
void CRtcpParser::setSenderInfo(const RtcpSenderInfo* info)
{
    if (info)
        m_context->sender = *info;
}

void CRtcpParser::setReceiverInfo(const RtcpReportBlock* block)
{
    if (block)
        m_context->report = *block;
}

// Clearing the items drops the CNAME too, so it is added again, with the host name read afresh.
// The sender's packet count is 0 afterwards, and makeBye() therefore opens with a receiver report
// until new sender values are set.
int CRtcpParser::reset()
{
    std::memset(&m_context->report, 0, sizeof m_context->report);
    std::memset(&m_context->sender, 0, sizeof m_context->sender);
    m_context->items.clear();
    return addCname();
}

// The text is copied behind its type and length bytes, so that buildSdes() can write the item with
// one copy. The text must have at least length bytes but needs no terminator. If memory runs out,
// the list stays as it was.
int CRtcpParser::addSdesItem(std::uint8_t type, std::uint8_t length, const char* text)
{
    if (text == nullptr || length == 0)
        return -1;
    std::string item;
    try {
        item.reserve(length + 2u);
        item.push_back(static_cast<char>(type));
        item.push_back(static_cast<char>(length));
        item.append(text, length);
        m_context->items.push_back(std::move(item));
    } catch (const std::bad_alloc&) {
        STREAMSVR_LOG_OBJ(CStreamLog::levelError, "calloc failed. \n");
        return -1;
    }
    return 0;
}

std::uint64_t CRtcpParser::ntpTimestamp(std::int64_t unixMs, int zone)
{
    if (zone < 0 || zone >= zoneCount)
        zone = defaultZone;
    // The zone's offset is subtracted before conversion: row 13 is 28800 seconds, so a unixMs of
    // 28800000 becomes 0 and the result is exactly the 1900 to 1970 distance.
    std::int64_t ms = unixMs - static_cast<std::int64_t>(kZoneOffset[zone]) * 1000;
    // The epoch distance is whole seconds, so adding it leaves the fraction untouched.
    return msToNtp(static_cast<std::uint64_t>(ms)) + msToNtp(kNtpEpochOffsetSeconds * 1000);
}

int CRtcpParser::buildSr(std::uint8_t* p, std::uint32_t room)
{
    if (room < 28)
        return -1;
    // Whole seconds from the calendar clock; the milliseconds are elapsed
    // time, as peers have always seen them.
    std::int64_t ms = static_cast<std::int64_t>(std::time(nullptr)) * 1000 +
                      static_cast<std::int64_t>((Infra::CTime::getCurrentMilliSecond() - g_startMs) % 1000);
    std::uint64_t ntp = ntpTimestamp(ms, m_context->zone);
    // Count 0, as no report blocks follow the sender's counters.
    putHeader(p, 0, typeSr, 28);
    put32(p + 4, m_context->ssrc);
    put32(p + 8, static_cast<std::uint32_t>(ntp >> 32));
    put32(p + 12, static_cast<std::uint32_t>(ntp));
    put32(p + 16, m_context->sender.rtpTimestamp);
    put32(p + 20, m_context->sender.packetCount);
    put32(p + 24, m_context->sender.octetCount);
    return 28;
}

int CRtcpParser::buildRr(std::uint8_t* p, std::uint32_t room)
{
    if (room < 32)
        return -1;
    const RtcpReportBlock& r = m_context->report;
    putHeader(p, 1, typeRr, 32);
    put32(p + 4, m_context->ssrc);
    put32(p + 8, r.ssrc);
    p[12] = static_cast<std::uint8_t>(r.fractionLost);
    // The loss count has 24 bits on the wire: 70000 is written as 01 11 70, and higher bits are
    // dropped.
    p[13] = static_cast<std::uint8_t>(r.cumulativeLost >> 16);
    p[14] = static_cast<std::uint8_t>(r.cumulativeLost >> 8);
    p[15] = static_cast<std::uint8_t>(r.cumulativeLost);
    put32(p + 16, r.highestSequence);
    std::memset(p + 20, 0, 12);  // jitter, LSR, DLSR
    return 32;
}

int CRtcpParser::buildSdes(std::uint8_t* p, std::uint32_t room)
{
    if (room < 12)
        return -1;
    put32(p + 4, m_context->ssrc);
    std::uint32_t o = 8;
    for (const std::string& item : m_context->items) {
        // The cast matters where char is signed, since a length above 127 would otherwise come out
        // negative.
        std::uint32_t textLength = static_cast<std::uint8_t>(item[1]);
        // The 3 covers the type byte, the length byte and at least one zero that ends the list.
        // The first item that does not fit ends the loop, even if a later one is shorter; the
        // CNAME is added first and so has precedence.
        if (roundUp4(o + textLength + 3) > room)
            break;
        std::memcpy(p + o, item.data(), item.size());
        o += static_cast<std::uint32_t>(item.size());
    }
    // A 5-character CNAME takes 7 bytes and ends at 15, so one zero fills up to 16. If it ends at
    // 16, four zeros follow, because the list needs its end byte.
    std::uint32_t end = roundUp4(o + 1);
    std::memset(p + o, 0, end - o);  // END and padding
    putHeader(p, 1, typeSdes, end);
    return static_cast<int>(end);
}

int CRtcpParser::buildBye(std::uint8_t* p, std::uint32_t room, const char* reason, std::uint8_t reasonLength)
{
    if (room < 8)
        return -1;
    put32(p + 4, m_context->ssrc);
    std::uint32_t end = 8;
    // A reason that does not fit is left out and the BYE still goes out with 8 bytes. A
    // 5-character reason needs 14 bytes and is padded to 16.
    if (reason && reasonLength > 0 && roundUp4(8u + reasonLength + 1u) <= room) {
        end = roundUp4(8u + reasonLength + 1u);
        p[8] = reasonLength;
        std::memcpy(p + 9, reason, reasonLength);
        std::memset(p + 9 + reasonLength, 0, end - 9 - reasonLength);
    }
    putHeader(p, 1, typeBye, end);
    return static_cast<int>(end);
}

std::uint8_t* CRtcpParser::makeSrSdes(std::uint8_t* buffer, std::uint32_t* size)
{
    if (buffer == nullptr || size == nullptr || *size < 32)
        return nullptr;
    int sr = buildSr(buffer, *size);
    if (sr < 0)
        return nullptr;
    // The SDES needs at least 12 bytes after the 28 of the report, so less than 40 in all ends in
    // null. In that case the buffer already holds the report, but *size is unchanged.
    int sdes = buildSdes(buffer + sr, *size - static_cast<std::uint32_t>(sr));
    if (sdes < 0)
        return nullptr;
    *size = static_cast<std::uint32_t>(sr + sdes);
    return buffer;
}

std::uint8_t* CRtcpParser::makeRrSdes(std::uint8_t* buffer, std::uint32_t* size)
{
    if (buffer == nullptr || size == nullptr || *size < 36)
        return nullptr;
    int rr = buildRr(buffer, *size);
    if (rr < 0)
        return nullptr;
    int sdes = buildSdes(buffer + rr, *size - static_cast<std::uint32_t>(rr));
    if (sdes < 0)
        return nullptr;
    *size = static_cast<std::uint32_t>(rr + sdes);
    return buffer;
}

std::uint8_t* CRtcpParser::makeBye(std::uint8_t* buffer, std::uint32_t* size, const char* reason,
                                   std::uint8_t reasonLength)
{
    if (buffer == nullptr || size == nullptr)
        return nullptr;
    // The BYE follows a report, as parseData() demands under its compound check. A parser whose
    // packet count is 0 has nothing to report as a sender and uses the receiver report.
    bool sender = m_context->sender.packetCount != 0;
    if (*size < (sender ? 32u : 36u))
        return nullptr;
    int first = sender ? buildSr(buffer, *size) : buildRr(buffer, *size);
    if (first < 0)
        return nullptr;
    int bye = buildBye(buffer + first, *size - static_cast<std::uint32_t>(first), reason, reasonLength);
    if (bye < 0)
        return nullptr;
    *size = static_cast<std::uint32_t>(first + bye);
    return buffer;
}

// Returns how many packets passed before the first bad one, the BYE or the end of the data. An SR
// of 28 bytes, an SDES of 16 and a BYE of 8 give 3 and set *bye to 1. Report contents are not
// read.
std::uint32_t CRtcpParser::parseData(const std::uint8_t* data, std::uint32_t length, std::uint8_t* bye,
                                     bool compoundCheck)
{
    static const char kFunction[] = "Orvane::StreamSvr::CRtcpParser::parseData";
    // Cleared ahead of the first return, so the caller can read the flag even when the result is
    // 0.
    if (bye)
        *bye = 0;
    if (data == nullptr || length < 4)
        return 0;
    std::uint32_t offset = 0;
    std::uint32_t count = 0;
    // A remainder of 1 to 3 bytes cannot hold a header.
    while (offset + 4 <= length) {
        const std::uint8_t* h = data + offset;
        unsigned version = h[0] >> 6;
        unsigned padding = (h[0] >> 5) & 1;
        unsigned rc = h[0] & 0x1f;
        unsigned type = h[1];
        if (version != 2 || padding != 0 || type < typeSr) {
            STREAMSVR_LOG_OBJ(CStreamLog::levelWarn, "%s invalid rtcp packet, checkout rtcp header failed! \n",
                              kFunction);
            STREAMSVR_LOG_OBJ(CStreamLog::levelWarn, "rtcp_hdr_t : count:%02x, p:%02x, version:%02x, pt:%02x\n", rc,
                              padding, version, type);
            return count;
        }
        if (compoundCheck && count == 0 && type != typeSr && type != typeRr) {
            STREAMSVR_LOG_OBJ(CStreamLog::levelWarn, "%s invalid compound rule!\n", kFunction);
            return count;
        }
        // A length field of 0 still means 4 bytes, so each pass moves forward and the loop ends.
        std::uint32_t size = ((static_cast<std::uint32_t>(h[2]) << 8 | h[3]) + 1) * 4;
        // The sum is formed in 64 bits so that it cannot wrap and slip under length.
        if (static_cast<std::uint64_t>(offset) + size > length) {
            STREAMSVR_LOG_OBJ(CStreamLog::levelWarn, "%s rtcp packet length error, expect:%d, actual:%d!\n", kFunction,
                              static_cast<int>(offset + size), static_cast<int>(length));
            return count;
        }
        offset += size;
        ++count;
        if (type == typeBye) {
            if (bye)
                *bye = 1;
            // Whatever follows a BYE is neither checked nor counted.
            break;
        }
    }
    return count;
}

}  // namespace StreamSvr
}  // namespace Orvane

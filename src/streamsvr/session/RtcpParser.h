// Builds the RTCP reports of one track (SR, RR, SDES with the host's CNAME,
// BYE) and checks the compound RTCP packets that arrive for it.
#ifndef ORVANE_STREAMSVR_SESSION_RTCPPARSER_H
#define ORVANE_STREAMSVR_SESSION_RTCPPARSER_H

#include <cstddef>
#include <cstdint>

namespace Orvane {
namespace StreamSvr {

struct RtcpReportBlock
{
    std::uint32_t ssrc;            // source reported on
    std::uint32_t fractionLost;    // low 8 bits sent (the session puts a loss count here)
    std::uint32_t cumulativeLost;  // low 24 bits sent
    std::uint32_t highestSequence; // sent whole
};

struct RtcpSenderInfo
{
    std::uint32_t packetCount;
    std::uint32_t octetCount;
    std::uint32_t rtpTimestamp;
};

struct RtcpContext;

class CRtcpParser
{
public:
    enum { typeSr = 200, typeRr = 201, typeSdes = 202, typeBye = 203 };
    enum { sdesCname = 1 };
    enum { zoneCount = 33, defaultZone = 13 };

    // Host names come from this function (gethostname by default).
    typedef int (*HostNameProc)(char* name, std::size_t length);
    static void setHostNameProc(HostNameProc proc);

    explicit CRtcpParser(std::uint32_t ssrc);
    ~CRtcpParser();
    CRtcpParser(const CRtcpParser&) = delete;
    CRtcpParser& operator=(const CRtcpParser&) = delete;

    // 0..32 (a row of the zone table), else -1 and the zone stays.
    int setTimeZone(int zone);
    // Null pointers are ignored.
    void setSenderInfo(const RtcpSenderInfo* info);
    void setReceiverInfo(const RtcpReportBlock* block);
    // Clears the statistics and rebuilds the SDES chunk with a fresh CNAME.
    int reset();
    // Appends an item to the SDES chunk; -1 for no text or length 0.
    int addSdesItem(std::uint8_t type, std::uint8_t length, const char* text);

    // Compound builders: on success the buffer, with *size set to the bytes
    // written; null (size untouched) when the room is too small.
    std::uint8_t* makeSrSdes(std::uint8_t* buffer, std::uint32_t* size);
    std::uint8_t* makeRrSdes(std::uint8_t* buffer, std::uint32_t* size);
    // SR (when packets were sent) or RR, then BYE with the reason.
    std::uint8_t* makeBye(std::uint8_t* buffer, std::uint32_t* size, const char* reason, std::uint8_t reasonLength);

    // Walks a compound packet: the count of well-formed packets before the
    // first bad one; *bye = 1 when a BYE was met (the walk ends there). With
    // the compound check the first packet must be SR or RR.
    std::uint32_t parseData(const std::uint8_t* data, std::uint32_t length, std::uint8_t* bye, bool compoundCheck);

    // The 64-bit NTP stamp of a Unix time in milliseconds moved back by the
    // zone's offset.
    static std::uint64_t ntpTimestamp(std::int64_t unixMs, int zone);

private:
    int buildSr(std::uint8_t* p, std::uint32_t room);
    int buildRr(std::uint8_t* p, std::uint32_t room);
    int buildSdes(std::uint8_t* p, std::uint32_t room);
    int buildBye(std::uint8_t* p, std::uint32_t room, const char* reason, std::uint8_t reasonLength);
    int addCname();

    RtcpContext* m_context;
};

}  // namespace StreamSvr
}  // namespace Orvane

#endif

// The in-memory model of one RTSP client session's conversation: what the
// next request of each method carries and what the last matching answer of
// each method said. It has no lock: the session serialises every use.
#ifndef ORVANE_STREAMAPP_RTSPINFO_H
#define ORVANE_STREAMAPP_RTSPINFO_H

#include <cstdint>
#include <string>
#include <vector>

#include "streamapp/RtspMethod.h"

namespace Orvane {
namespace StreamApp {

// An edit applied to an outgoing request ('a' append, 'p' prepend,
// 'r' replace, 'l' add a line), or with op ' ' one header line collected
// from a message.
struct HeaderEdit
{
    std::string name;
    std::string value;
    char op = ' ';
};

// One Transport entry, as requested or as answered.
struct TransportInfo
{
    enum Kind { TCP = 0, UDP = 1, OVTP = 2, TCP_ALT = 3, MULTICAST = 4 };
    enum { ADDRESS_MAX = 127 };

    std::uint32_t ssrc = 0;
    // Answered: 0 own frames, 2 RTP, 5 own frames over RTP. Requested: 0 the
    // own profile, 9 own frames over RTP over TCP, any other value RTP.
    std::int32_t packetForm = 0;
    std::int32_t kind = 0;
    std::uint8_t multicast = 0;
    std::string destination;
    std::uint32_t serverPair[2] = {0, 0};
    // Client ports, interleaved channels or multicast ports.
    std::uint32_t clientPair[2] = {0, 0};
    std::int32_t ttl = 0;
    std::string source;
};

struct ClockTime
{
    std::int32_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, hundredths = 0;
};

struct RangeInfo
{
    enum Kind { NPT = 0, CLOCK = 1, BYTE = 2, NONE = 5 };

    std::int32_t kind = NPT;
    double nptStart = 0.0;
    double nptEnd = 0.0;
    ClockTime clockStart;
    ClockTime clockEnd;
    std::uint64_t byteStart = 0;
    std::uint64_t byteEnd = 0;
};

// One RTP-Info entry; trackIndex is the position in setupRequests of the
// first request whose control occurs in the entry, -1 when none did.
struct RtpInfoItem
{
    std::int32_t trackIndex = -1;
    std::uint32_t rtptime = 0;
    std::uint16_t seq = 0;
};

typedef std::vector<HeaderEdit> HeaderEditList;

// One media's SETUP.
struct SetupRequest
{
    std::uint32_t cseq = 0;
    // Index of the media in the SDP; when 0 or more the control is joined to
    // the session URL.
    std::int32_t mediaIndex = -1;
    std::string control;
    std::string mode = "play";
    // clientPair is replaced by the answered pair when the answer differs.
    TransportInfo transport;
    HeaderEditList edits;
    // 1 when a SETUP read by the server-side reader carried MIKEY.
    std::int32_t keyMgmt = -1;
};

struct SetupResponse
{
    std::uint32_t cseq = 0;
    TransportInfo transport;
    std::int32_t mediaIndex = -1;
    HeaderEditList headers;
};

struct RtspInfo
{
    // Start line of a received message, filled by preParse.
    struct Header
    {
        std::int32_t method = 0;
        std::uint32_t cseq = 0;
        std::uint32_t status = 0;
    };

    struct Request
    {
        std::uint32_t cseq = 0;
        HeaderEditList edits;
    };
    struct BodyRequest : Request
    {
        std::string contentType;
        std::string body;
    };
    struct Reply
    {
        HeaderEditList headers;
    };
    struct BodyReply : Reply
    {
        std::string contentType;
        std::string body;
    };
    struct OptionsReply : Reply
    {
        std::uint32_t publicCount = 0;
        std::int32_t publicMethods[10] = {};
        ClockTime serverClock;
    };
    struct PlayRequest : Request
    {
        bool useScale = false;  // "Scale:" in place of "Speed:"
        double speed = 1.0;
        RangeInfo range;
        std::string url;  // request URL when not empty
    };
    struct PlayReply : Reply
    {
        RangeInfo range;
        std::vector<RtpInfoItem> rtpInfo;
    };
    // A RECORD request applies the PLAY request's edits.
    struct RecordRequest
    {
        std::uint32_t cseq = 0;
        RangeInfo range;
        std::string url;
    };
    struct TeardownRequest : Request
    {
        std::string url;
    };

    RtspInfo();

    // Back to the start of a conversation (construction, and a redirect).
    // Edit lists, collected headers, bodies, content types, the URLs of
    // PLAY, RECORD and TEARDOWN, the time-out and the OPTIONS answer stay.
    void reset();

    std::string userAgent;  // empty: no User-Agent line
    // URL of every request without one of its own; replaced by Content-Base,
    // a session-level control and Location.
    std::string url;
    std::string session;  // empty: no Session line
    // Applied to every request after the method's own list.
    HeaderEditList commonEdits;
    // Session time-out in seconds from the first SETUP answer with a
    // session identifier; 0 when none was given.
    std::uint32_t timeout = 0;

    Request options;
    OptionsReply optionsReply;
    BodyRequest announce;
    Reply announceReply;
    Request describe;
    BodyReply describeReply;
    std::vector<SetupRequest> setupRequests;    // SDP media order
    std::vector<SetupResponse> setupResponses;  // one per matched answer
    PlayRequest play;
    PlayReply playReply;
    RecordRequest record;
    Reply recordReply;
    Request pause;
    TeardownRequest teardown;
    BodyRequest parameter;  // SET_PARAMETER and GET_PARAMETER
    BodyReply parameterReply;

    std::int32_t lastMethod = RTSP_RESPONSE;  // set by the session on each send
    std::uint32_t setupCursor = 0;  // SETUP records written so far
    std::uint32_t nextCSeq = 1;     // taken and incremented by the session
};

}  // namespace StreamApp
}  // namespace Orvane

#endif

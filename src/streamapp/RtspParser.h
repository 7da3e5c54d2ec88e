// The grammar of RTSP 1.0 messages as this client reads them: framing one
// message, the start line, and the values of CSeq, Content-Length,
// Content-Type, Session, Transport, Range and RTP-Info, the address part of
// an rtsp:// URL; plus the header edits of outgoing messages and the
// collection of a message's header lines. Base of the request and response
// codecs; it keeps no state between calls.
#ifndef ORVANE_STREAMAPP_RTSPPARSER_H
#define ORVANE_STREAMAPP_RTSPPARSER_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "streamapp/RtspInfo.h"

namespace Orvane {
namespace NetFramework {
class CStrParser;
class CSockAddrStorage;
}  // namespace NetFramework

namespace StreamApp {

class CRtspParser
{
public:
    enum
    {
        PRE_REQUEST = 0,
        PRE_RESPONSE = 1,
        PRE_INCOMPLETE = 2,
        PRE_ERROR = 3
    };
    // Longest message preParse accepts, and the cap of every text the codec
    // writes (a request with its edits applied).
    enum { MAX_MESSAGE = 65539, MAX_WRITTEN = 32767 };
    // Bounds of copied values, the size of the buffers they stand for minus one.
    enum { VALUE_MAX = 1023, LONG_VALUE_MAX = 4095, BODY_MAX = 32767 };

    CRtspParser();
    virtual ~CRtspParser();

    // Frames the message at text (length bytes available). Gives
    // PRE_REQUEST or PRE_RESPONSE with length set to the bytes of this
    // message and header filled; PRE_INCOMPLETE with length 0 (no header
    // end yet) or the length needed; PRE_ERROR for a malformed message.
    int preParse(const char* text, std::size_t& length, RtspInfo::Header& header);

    // The value of the first occurrence of name (any case, also inside
    // another word) at or after the scanner's position, up to the line end,
    // cut to cap characters. The full length, or -1 when name is absent.
    int headerValue(NetFramework::CStrParser& scanner, const char* name, std::string& value,
                    std::size_t cap = VALUE_MAX);

    // An unreadable value reads 4294967295.
    int readCSeq(NetFramework::CStrParser& scanner, std::uint32_t& cseq);
    // 0 when absent or negative.
    std::int64_t readContentLength(NetFramework::CStrParser& scanner);
    // Content-Length bytes behind the header end, and the Content-Type
    // value (empty when absent). -1 when there is no body.
    int readBody(NetFramework::CStrParser& scanner, std::string& contentType, std::string& body);
    // The session identifier; value (when given) gets the whole header value.
    int readSession(NetFramework::CStrParser& scanner, std::string& id, std::string* value = nullptr);
    // 0 when held is empty or equals the request's session identifier.
    int checkSession(NetFramework::CStrParser& scanner, const std::string& held);
    // requestUrl's host becomes the UDP source when the value names none.
    int readTransport(NetFramework::CStrParser& scanner, TransportInfo& transport,
                      const std::string& requestUrl);
    int readRange(NetFramework::CStrParser& scanner, RangeInfo& range);
    int readRtpInfo(const std::vector<SetupRequest>& tracks, NetFramework::CStrParser& scanner,
                    std::vector<RtpInfoItem>& items);
    // Host (a numeric IPv4 address, or IPv6 bare or in brackets) and port
    // (554 when none) of an rtsp:// URL.
    int readUrlAddress(const char* url, NetFramework::CSockAddrStorage& address);

    // Applies the edits in order to the message. -1, and the message as it
    // was before the refused edit, when an edit would make it longer than
    // MAX_WRITTEN; 0 otherwise.
    int applyHeaderEdits(const HeaderEditList& edits, std::string& message);
    // Adds the message's header lines to list (op ' '): its first
    // MAX_COLLECTED_LINES lines, while the list holds fewer than
    // MAX_COLLECTED entries (a name keeps up to five values).
    enum { MAX_COLLECTED_LINES = 64, MAX_COLLECTED = 128 };
    void collectHeaders(const char* message, std::size_t length, HeaderEditList& list);

    // A date-time pair "yyyyMMddTHHmmss[.hh][Z]-[...]" as in Range: clock=.
    static int readClockPair(const char* text, std::size_t length, ClockTime& start, ClockTime& end);
};

}  // namespace StreamApp
}  // namespace Orvane

#endif

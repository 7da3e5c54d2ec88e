// The server side of the RTSP codec: reads a request into an RtspInfo and
// writes an answer's status part. The client uses it for the requests a
// device sends on the RTSP connection.
#ifndef ORVANE_STREAMAPP_RTSPRSPPARSER_H
#define ORVANE_STREAMAPP_RTSPRSPPARSER_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "streamapp/RtspParser.h"

namespace Orvane {
namespace StreamApp {

class CRtspRspParser : public CRtspParser
{
public:
    CRtspRspParser();
    ~CRtspRspParser() override;

    // Status line, CSeq, Server and Session lines and the empty line; empty
    // for a code that has no reason phrase.
    std::string getResponse(unsigned status, std::uint32_t cseq, const RtspInfo& info);

    // Reads a request of method: 200, else the status to answer with.
    unsigned parseRequest(const char* text, std::size_t length, RtspInfo& info, std::uint32_t cseq, int method);

    // RFC 2326 reason phrase, or null.
    static const char* reasonPhrase(unsigned status);

private:
    static bool requestUrl(const char* text, std::size_t length, std::size_t cap, std::string& url);
    unsigned readSetupRequest(NetFramework::CStrParser& scanner, RtspInfo& info, std::uint32_t cseq);
    void readPlayRequest(NetFramework::CStrParser& scanner, RtspInfo& info);
};

}  // namespace StreamApp
}  // namespace Orvane

#endif

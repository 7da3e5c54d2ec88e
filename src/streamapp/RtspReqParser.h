// The client side of the RTSP codec: writes each request from the session's
// RtspInfo and reads each answer into it.
#ifndef ORVANE_STREAMAPP_RTSPREQPARSER_H
#define ORVANE_STREAMAPP_RTSPREQPARSER_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "streamapp/RtspParser.h"

namespace Orvane {
namespace StreamApp {

class CRtspReqParser : public CRtspParser
{
public:
    CRtspReqParser();
    ~CRtspReqParser() override;

    // The request text for method with cseq (stored into the method's
    // record first), the method's own edits and then the common edits
    // applied. Empty when there is no request: unknown method, no SETUP
    // record left, an unsupported transport kind, or a text that would pass
    // MAX_WRITTEN bytes.
    std::string getRequest(int method, std::uint32_t cseq, RtspInfo& info);

    // Reads the answer to a request of method. 0 read (or not matched), -1
    // failure. A 301/302 answer leaves its Location in url (the status
    // itself comes from preParse's header record).
    int parseResponse(int method, const char* text, std::size_t length, std::uint32_t cseq, RtspInfo& info);

private:
    int readStatusAndBase(NetFramework::CStrParser& scanner, RtspInfo& info);
    int readPublic(NetFramework::CStrParser& scanner, RtspInfo& info);
    void readSetup(NetFramework::CStrParser& scanner, std::uint32_t cseq, RtspInfo& info);
};

}  // namespace StreamApp
}  // namespace Orvane

#endif

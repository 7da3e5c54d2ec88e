// The RTSP codec on arbitrary text: framing, the answer readers for every
// method against a model whose records match the answer's CSeq, the
// device-request reader, header collection, and header edits whose values
// come from the input (long ones included). Byte 0 picks the method.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "streamapp/LogRedact.h"
#include "streamapp/RtspInfo.h"
#include "streamapp/RtspParser.h"
#include "streamapp/RtspReqParser.h"
#include "streamapp/RtspRspParser.h"

using namespace Orvane::StreamApp;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0 || size > 70000)
        return 0;
    const int method = data[0] % 10;
    // An exact-size copy, so reading past the message is caught.
    std::vector<char> text(data + 1, data + size);
    const char* p = text.empty() ? "" : text.data();

    CRtspReqParser codec;
    RtspInfo::Header header;
    std::size_t length = text.size();
    int framed = codec.preParse(p, length, header);
    if (framed < 0 || framed > 3)
        std::abort();
    if ((framed == CRtspParser::PRE_REQUEST || framed == CRtspParser::PRE_RESPONSE) && length > text.size())
        std::abort();
    if (framed > 1 || length == 0)
        length = text.size();

    RtspInfo info;
    info.url = "rtsp://192.168.1.108:554/cam/realmonitor?channel=1&subtype=0";
    info.lastMethod = RTSP_DESCRIBE;
    const std::uint32_t cseq = header.cseq;
    info.options.cseq = info.describe.cseq = info.play.cseq = info.parameter.cseq = cseq;
    for (int i = 0; i < 3; ++i) {
        SetupRequest s;
        s.cseq = cseq + static_cast<std::uint32_t>(i);
        s.mediaIndex = i;
        s.control = i == 0 ? "trackID=0" : (i == 1 ? "stream=1" : "");
        s.transport.kind = i == 2 ? TransportInfo::MULTICAST : TransportInfo::TCP;
        info.setupRequests.push_back(s);
    }
    codec.parseResponse(method, p, length, cseq, info);
    codec.parseResponse(RTSP_SETUP, p, length, cseq + 1, info);

    CRtspRspParser server;
    RtspInfo request;
    unsigned status = server.parseRequest(p, length, request, cseq, method);
    if (status < 200 || status > 599)
        std::abort();
    (void)server.getResponse(status, cseq, request);

    // Requests built from what the answers left in the model stay capped.
    info.setupCursor = 0;
    info.commonEdits.push_back(HeaderEdit{"X-Fuzz", std::string(p, text.size() < 40000 ? text.size() : 40000), 'r'});
    info.commonEdits.push_back(HeaderEdit{"CSeq", std::string(p, text.size() < 64 ? text.size() : 64),
                                          "arpl"[data[0] % 4]});
    for (int m = 0; m < RTSP_RESPONSE; ++m) {
        std::string req = codec.getRequest(m, cseq, info);
        if (req.size() > CRtspParser::MAX_WRITTEN)
            std::abort();
    }

    HeaderEditList collected;
    codec.collectHeaders(p, length, collected);
    std::string edited = "SETUP rtsp://h/ RTSP/1.0\r\nCSeq: 1\r\nUser-Agent: a\r\n\r\n";
    if (codec.applyHeaderEdits(collected, edited) == 0 && edited.size() > CRtspParser::MAX_WRITTEN)
        std::abort();

    std::string redacted = redactForLog(p, length);
    (void)redacted;
    return 0;
}

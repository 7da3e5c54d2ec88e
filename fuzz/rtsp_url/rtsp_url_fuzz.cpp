// parseUrl and the URL address reader on arbitrary text, and URLs built
// from an arbitrary device address read back.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "netframework/SockAddrStorage.h"
#include "streamapp/RtspParser.h"
#include "streamapp/RtspUrl.h"
#include "streamapp/RtspUrlInfo.h"

using namespace Orvane::StreamApp;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 4096)
        return 0;
    std::string url(reinterpret_cast<const char*>(data), size);
    url = url.c_str();  // up to the first NUL
    RtspUrlInfo info;
    bool accepted = parseUrl(url.c_str(), info);
    if (accepted != (info.parsed == 1))
        std::abort();
    if (info.content.size() > 511 || info.cleanContent.size() > 511 || info.token.size() > 254 ||
        info.fileName.size() > 255)
        std::abort();
    if (info.subtype < 0 || info.subtype > 6 || info.vodSubtype < 0 || info.vodSubtype > 6)
        std::abort();

    CRtspParser parser;
    Orvane::NetFramework::CSockAddrStorage address;
    if (parser.readUrlAddress(url.c_str(), address) == 0 && address.GetPort() == 0)
        std::abort();

    Orvane::Component::ServerInfo device;
    device.address = url.c_str();
    device.mediaPort = size;
    std::string live = buildLiveUrl(device, static_cast<int>(size % 16), static_cast<int>(size % 4), "Orvane");
    if (live.size() > RTSP_URL_MAX)
        std::abort();
    // A URL cut at 511 characters may have lost its path.
    RtspUrlInfo back;
    if (live.size() < RTSP_URL_MAX && !parseUrl(live.c_str(), back))
        std::abort();
    return 0;
}

// Reads the RTSP URL a session opens: its kind (live, playback, token,
// file), channel, subtype and times, and takes out the expand items that
// only this client understands ("proto=", "unicast=", "authbasic=",
// "ovpacket=", "logintype=") so that they do not reach the device.
#ifndef ORVANE_STREAMAPP_RTSPURLINFO_H
#define ORVANE_STREAMAPP_RTSPURLINFO_H

#include <cstdint>
#include <string>

#include "infra/Time.h"

namespace Orvane {
namespace StreamApp {

struct RtspUrlInfo
{
    enum UrlType { URL_LIVE = 0, URL_VOD = 1, URL_UNKNOWN = 2 };
    enum VodKind { VOD_FILE = 0, VOD_TOKEN = 1, VOD_TIME = 2 };
    enum ProtoKind { PROTO_NONE = 0, PROTO_ONVIF = 1, PROTO_PRIVATE = 2, PROTO_TS_OVER_RTP = 3 };

    std::string content;       // after the first '/' behind the host (511 at most)
    std::string cleanContent;  // content without the expand items
    std::int32_t urlType = URL_UNKNOWN;
    std::int32_t channel = 0;
    std::int32_t subtype = 0;
    std::int32_t vodKind = VOD_FILE;
    std::int32_t vodChannel = 0;
    std::int32_t vodSubtype = 0;
    Infra::CTime startTime;
    Infra::CTime endTime;
    std::int32_t countOne = 0;
    std::string token;
    std::string fileName;
    std::int32_t protoKind = PROTO_NONE;
    std::uint8_t multicast = 0;  // 1 for "unicast=false"
    std::int32_t ownPacket = 0;  // 1 for "ovpacket=true"
    std::uint8_t parsed = 0;
};

// True when the URL was accepted (rtsp:// and a '/' behind the host); the
// readings behind that are logged when they fail and leave the fields they
// did not reach as they were.
bool parseUrl(const char* url, RtspUrlInfo& info);

}  // namespace StreamApp
}  // namespace Orvane

#endif

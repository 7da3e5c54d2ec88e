// The RTSP URL forms the stream-source factories open: live, playback and
// file URLs from a device description; parseUrl (RtspUrlInfo.h) reads them.
#ifndef ORVANE_STREAMAPP_RTSPURL_H
#define ORVANE_STREAMAPP_RTSPURL_H

#include <string>

#include "component/ServerInfo.h"

namespace Orvane {
namespace StreamApp {

enum { RTSP_URL_MAX = 511 };

// The host part of a URL: the address as given, an IPv6 literal (a ':' in
// it) put in brackets.
std::string urlHost(const char* address);

// protocol containing "Orvane" or "Private": the device's realmonitor form
// (channel 0-based, written 1-based); "Sony" and "AXIS": their forms; any
// other text is the URL itself. The port is info.mediaPort (0 means 554).
std::string buildLiveUrl(const Component::ServerInfo& info, int channel, int subtype, const char* protocol);
// Empty unless protocol contains "Orvane" or "Private".
std::string buildPlaybackUrl(const Component::ServerInfo& info, const char* protocol, int channel, int subtype,
                             const char* startTime, const char* endTime);
std::string buildFileUrl(const Component::ServerInfo& info, const char* protocol, const char* fileName);
// "Main" 0, "Extra1" 1, "Extra2" 2, "Extra3" 3; anything else 0.
int streamTypeIndex(const char* name);

}  // namespace StreamApp
}  // namespace Orvane

#endif

/*
 * Builds the RTSP URLs for live view, playback and files from a device description. Each builder
 * takes the host from urlHost and passes its result through finish, which adds the login type and
 * limits the length. Nothing is kept between calls, and null strings are treated as empty ones.
 * parseUrl strips the proto and logintype items again when it reads such a URL.
 */
#include "streamapp/RtspUrl.h"

#include <cstring>

#include "streamapp/RtspText.h"
#include "streamsvr/format/StreamLog.h"

namespace Orvane {
namespace StreamApp {

using Detail::appendf;
using StreamSvr::CStreamLog;

namespace {

const int kLdapLogin = 3;

bool contains(const char* text, const char* word)
{
    return text && std::strstr(text, word) != nullptr;
}

bool startsWith(const char* text, const char* word)
{
    return text && std::strncmp(text, word, std::strlen(word)) == 0;
}

// Tests the beginning of the name, so plain "Orvane" fails and gets no proto item in playback and
// file URLs.
bool ownDialect3(const char* protocol)
{
    return startsWith(protocol, "Orvane3") || startsWith(protocol, "Private3");
}

// The mask keeps the low 16 bits: 66090 becomes 554.
int mediaPort(const Component::ServerInfo& info)
{
    return info.mediaPort == 0 ? 554 : static_cast<int>(info.mediaPort & 0xFFFF);
}

std::string finish(std::string url, const Component::ServerInfo& info)
{
    // The login item goes on before the cut, so the limit holds for the finished URL.
    if (info.loginType == kLdapLogin)
        url += "&logintype=LDAP";
    if (url.size() > RTSP_URL_MAX)
        url.resize(RTSP_URL_MAX);
    return url;
}

// Counted from 1 without overflow: the factories refuse numbers the URL
// reader would not take back; this only keeps the arithmetic defined.
long long oneBased(int number)
{
    return static_cast<long long>(number) + 1;
}

const char* text(const char* s)
{
    return s ? s : "";
}

}  // namespace

std::string urlHost(const char* address)
{
    std::string host = text(address);
    // An address that already starts with a bracket is left as it is.
    if (host.find(':') != std::string::npos && host[0] != '[')
        host = "[" + host + "]";
    return host;
}

// "Orvane" is tested before "Private" and wins when both occur. The Sony form counts subtype from
// 1 and carries no port, so subtype 0 gives video1. A URL passed in as protocol also goes through
// finish.
std::string buildLiveUrl(const Component::ServerInfo& info, int channel, int subtype, const char* protocol)
{
    const std::string host = urlHost(info.address);
    std::string url;
    if (contains(protocol, "Orvane") || contains(protocol, "Private"))
        appendf(url, "rtsp://%s:%d/cam/realmonitor?channel=%lld&subtype=%d&proto=%s", host.c_str(), mediaPort(info),
                oneBased(channel), subtype, contains(protocol, "Orvane") ? "Orvane3" : "Private3");
    else if (protocol && std::strcmp(protocol, "Sony") == 0)
        appendf(url, "rtsp://%s/media/video%lld", host.c_str(), oneBased(subtype));
    else if (protocol && std::strcmp(protocol, "AXIS") == 0)
        appendf(url, "rtsp://%s/axis-media/media.amp?streamprofile=Quality", host.c_str());
    else
        url = text(protocol);
    return finish(url, info);
}

std::string buildPlaybackUrl(const Component::ServerInfo& info, const char* protocol, int channel, int subtype,
                             const char* startTime, const char* endTime)
{
    if (!contains(protocol, "Orvane") && !contains(protocol, "Private")) {
        STREAMSVR_LOG(CStreamLog::levelWarn, "%s:%d , unsupport protocol, protocol=%s.\n", "RtspUrl", __LINE__,
                      text(protocol));
        return std::string();
    }
    const std::string host = urlHost(info.address);
    std::string url;
    // Channel 0 is written as 1 while subtype stays as given. The times are copied unchanged;
    // timeAfter reads them back as six numbers joined by underscores.
    appendf(url, "rtsp://%s:%d/cam/playback?channel=%lld&subtype=%d&starttime=%s&endtime=%s", host.c_str(),
            mediaPort(info), oneBased(channel), subtype, text(startTime), text(endTime));
    if (ownDialect3(protocol))
        appendf(url, "&proto=%s", protocol);
    return finish(url, info);
}

std::string buildFileUrl(const Component::ServerInfo& info, const char* protocol, const char* fileName)
{
    const std::string host = urlHost(info.address);
    std::string url;
    // Items are joined to the file name with '&' and no '?'. parseUrl cuts "a.mp4&proto=Orvane3"
    // back to "a.mp4", so the name ends in its extension again.
    appendf(url, "rtsp://%s:%d/%s", host.c_str(), mediaPort(info), text(fileName));
    if (ownDialect3(protocol))
        appendf(url, "&proto=%s", protocol);
    return finish(url, info);
}

int streamTypeIndex(const char* name)
{
    static const char* const names[] = {"Main", "Extra1", "Extra2", "Extra3"};
    for (int i = 0; i < 4; ++i)
        if (name && std::strcmp(name, names[i]) == 0)
            return i;
    return 0;
}

}  // namespace StreamApp
}  // namespace Orvane

/*
 * Takes an RTSP URL apart into an RtspUrlInfo. parseUrl checks the scheme and finds the path,
 * removeExpandItems takes the optional items out of a copy of it, and markers in the remaining
 * text choose readLive or readVod. The readers store values as they go, so a refused URL can leave
 * some fields filled. Their verdict does not reach the caller: parseUrl's result speaks for the
 * scheme and the slash alone.
 */
#include "streamapp/RtspUrlInfo.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "streamapp/LogRedact.h"
#include "streamapp/RtspText.h"
#include "streamsvr/format/StreamLog.h"

namespace Orvane {
namespace StreamApp {

using StreamSvr::CStreamLog;
using namespace Detail;

namespace {

// The same figure as RTSP_URL_MAX, though here it limits the part behind the host.
const std::size_t kContentMax = 511;
const int kSubtypeMax = 6;

// Needs a variable named info in scope, which is why helpers that just log still take it. The
// arguments are evaluated when the level passes, and the do-while form lets the macro stand as a
// single statement before an else.
#define URL_LOG(level, ...)                                                                        \
    do {                                                                                           \
        CStreamLog* lg_ = CStreamLog::instance();                                                  \
        if (lg_->passes(nullptr, (level)))                                                         \
            lg_->printObj(&info, Platform::currentThreadId(), __FILE__, __LINE__, nullptr, (level), \
                          __VA_ARGS__);                                                            \
    } while (0)

// Takes out the item whose key starts at k. False when it cannot.
bool removeItem(std::string& text, std::size_t k, RtspUrlInfo& info)
{
    // The item ends at the next '&', or at the end of the text. "a?proto=Onvif&b=1" has k = 2 and
    // amp = 13, so 12 characters go and "a?b=1" remains. In "x.mp4&proto=Orvane3" k is 6 with no
    // further '&', and cutting to 5 leaves "x.mp4".
    std::size_t amp = text.find('&', k);
    // At offset 0 no joining character stands before the item, so the k - 1 used further down
    // would wrap around. An item that makes up the whole text is refused and the text stays as it
    // was.
    if (k == 0) {
        if (amp == std::string::npos) {
            URL_LOG(CStreamLog::levelError, "remove_one_expand_info failed, invalid content_info_offset:%d \n", -1);
            return false;
        }
        if (amp + 1 >= text.size()) {
            URL_LOG(CStreamLog::levelError, "remove_one_expand_info failed, invalid copylen:%d \n", 0);
            return false;
        }
        text.erase(0, amp);
    } else if (k >= 512) {
        URL_LOG(CStreamLog::levelError, " dest src length is to short, need %d, actual:%d\n", static_cast<int>(k),
                512);
        return false;
    } else if (amp == std::string::npos) {
        text.resize(k - 1);  // with the '&' or '?' that joined it
    } else {
        text.erase(k, amp + 1 - k);
    }
    if (text.size() > kContentMax)
        text.resize(kContentMax);
    return true;
}

// Handles the first occurrence of each known key. Every key is searched from the start again,
// because a removal shifts the offsets behind it. An item that cannot be removed is logged and the
// remaining keys are still handled.
void removeExpandItems(std::string& text, RtspUrlInfo& info)
{
    std::size_t k = text.find("proto=");
    if (k != std::string::npos) {
        const char* rest = text.c_str() + k;
        const char* end = text.c_str() + text.size();
        // These tests do not exclude each other: if several names occur, the last match stands, so
        // TsOverRtp overrides Onvif and Onvif overrides the private kind. The kind stays set even
        // if the item cannot be removed.
        if (findNoCase(rest, end, "Private3") || findNoCase(rest, end, "Orvane3")) {
            info.protoKind = RtspUrlInfo::PROTO_PRIVATE;
            URL_LOG(CStreamLog::levelDebug, "rtsp url contain private expand flag!\n");
        }
        if (findNoCase(rest, end, "Onvif")) {
            info.protoKind = RtspUrlInfo::PROTO_ONVIF;
            URL_LOG(CStreamLog::levelInfo, "rtsp url contain onvif expand flag!\n");
        }
        if (findNoCase(rest, end, "TsOverRtp")) {
            info.protoKind = RtspUrlInfo::PROTO_TS_OVER_RTP;
            URL_LOG(CStreamLog::levelInfo, "rtsp url contain TsOverRtp expand flag!\n");
        }
        if (!removeItem(text, k, info))
            URL_LOG(CStreamLog::levelError, "remove proto info failed!\n");
    }
    k = text.find("unicast=");
    if (k != std::string::npos) {
        bool known = true;
        // The lengths cover key and value, 12 and 13 characters, and case matters. The flag is
        // inverted: unicast=false sets multicast to 1. Any other value leaves the field and the
        // item untouched.
        if (text.compare(k, 12, "unicast=true") == 0)
            info.multicast = 0;
        else if (text.compare(k, 13, "unicast=false") == 0)
            info.multicast = 1;
        else
            known = false;
        if (!known)
            URL_LOG(CStreamLog::levelError, "invalid unicast value! content:%s\n", text.c_str());
        else if (!removeItem(text, k, info))
            URL_LOG(CStreamLog::levelError, "remove proto info failed!\n");
    }
    // The value is not read; the item is dropped so that it does not stay in cleanContent.
    k = text.find("authbasic=");
    if (k != std::string::npos && !removeItem(text, k, info))
        URL_LOG(CStreamLog::levelError, "remove authbasic info failed!\n");
    k = text.find("ovpacket=");
    if (k != std::string::npos) {
        const char* at = text.c_str() + k;
        const char* end = text.c_str() + text.size();
        bool known = true;
        // Comparing with at demands a match right at the key, not somewhere later in the text.
        // Both pointers lead into text's buffer and must not be used after removeItem has changed
        // it.
        if (findNoCase(at, end, "ovpacket=true") == at)
            info.ownPacket = 1;
        else if (findNoCase(at, end, "ovpacket=false") == at)
            info.ownPacket = 0;
        else
            known = false;
        if (!known)
            URL_LOG(CStreamLog::levelError, "invalid ovpacket value! content:%s\n", text.c_str());
        else if (!removeItem(text, k, info))
            URL_LOG(CStreamLog::levelError, "remove ovpacket info failed!\n");
    }
    // The item that finish in RtspUrl.cpp appends for LDAP logins; its value is not used here.
    k = text.find("logintype=");
    if (k != std::string::npos && !removeItem(text, k, info))
        URL_LOG(CStreamLog::levelError, "remove logintype info failed!\n");
}

// The signed decimal right after key (searched from from); false when the
// key is absent or no number follows it. end is set behind the number.
bool numberAfter(const std::string& text, const char* key, std::size_t from, std::int32_t& value, std::size_t* end = nullptr)
{
    std::size_t k = text.find(key, from);
    if (k == std::string::npos)
        return false;
    std::size_t p = k + std::strlen(key);
    // A minus sign counts when a digit follows it. It is accepted so that callers can refuse a
    // negative number instead of seeing none.
    bool negative = p < text.size() && text[p] == '-';
    std::size_t d = negative ? p + 1 : p;
    if (d >= text.size() || !isDigitChar(text[d]))
        return false;
    // Growth stops once v reaches the 32-bit limit, which keeps it far inside long long, while d
    // still passes the remaining digits. 99999999999 stops at 9999999999 and is stored as
    // 2147483647, with end behind the last digit.
    long long v = 0;
    for (; d < text.size() && isDigitChar(text[d]); ++d)
        if (v < 0x7FFFFFFF)
            v = v * 10 + (text[d] - '0');
    if (v > 0x7FFFFFFF)
        v = 0x7FFFFFFF;
    value = static_cast<std::int32_t>(negative ? -v : v);
    if (end)
        *end = d;
    return true;
}

// "y_m_d_h_mi_s" right after key.
bool timeAfter(const std::string& text, const char* key, Infra::CTime& time)
{
    std::size_t k = text.find(key);
    if (k == std::string::npos)
        return false;
    // The value reaches to the next '&' or, without one, to the end of the text.
    std::string list = text.substr(k + std::strlen(key), text.find('&', k) == std::string::npos
                                                             ? std::string::npos
                                                             : text.find('&', k) - k - std::strlen(key));
    int f[6];
    // Catches text behind the sixth number: "1_2_3_4_5_6" converts 6 items, "1_2_3_4_5_6x"
    // converts 7 and "1_2_3_4_5" converts 5, so just the first is accepted. The caller's time
    // changes on success alone.
    char tail = 0;
    if (std::sscanf(list.c_str(), "%d_%d_%d_%d_%d_%d%c", &f[0], &f[1], &f[2], &f[3], &f[4], &f[5], &tail) != 6)
        return false;
    time = Infra::CTime(f[0], f[1], f[2], f[3], f[4], f[5]);
    return true;
}

bool endsWith(const std::string& text, const char* tail)
{
    std::size_t n = std::strlen(tail);
    // The size test comes first because size() - n would wrap around for a shorter text.
    return text.size() >= n && text.compare(text.size() - n, n, tail) == 0;
}

bool readLive(const std::string& text, RtspUrlInfo& info)
{
    // parseUrl has already found this marker, so from is a valid offset. Searching from there
    // passes over a "channel=" earlier in the path.
    std::size_t from = text.find("cam/realmonitor?");
    std::int32_t channel = 0, subtype = 0;
    if (!numberAfter(text, "channel=", from, channel)) {
        URL_LOG(CStreamLog::levelError, "cann't find channel param, content:%s\n", text.c_str());
        return false;
    }
    if (channel < 0) {
        URL_LOG(CStreamLog::levelError, " url content contain unknown channel:%d \n", channel);
        return false;
    }
    // Stored as written in the URL, without turning it back to 0-based: buildLiveUrl writes
    // channel 0 as 1, and 1 is kept here.
    info.channel = channel;
    std::size_t end = 0;
    if (!numberAfter(text, "subtype=", from, subtype, &end)) {
        URL_LOG(CStreamLog::levelError, "cann't find subtype param, content:%s\n", text.c_str());
        return false;
    }
    if (subtype < 0 || subtype > kSubtypeMax) {
        URL_LOG(CStreamLog::levelError, " url content contain unknown subtype:%d , out of 0 -- %d \n", subtype,
                kSubtypeMax);
        return false;
    }
    info.subtype = subtype;
    // Behind the number may come the end or another item: "subtype=1&x=2" passes and "subtype=1x"
    // is refused. Channel and subtype are already stored by then.
    if (end < text.size() && text[end] != '&') {
        URL_LOG(CStreamLog::levelError, " url content contain unRemoved expand info:%s !\n", text.c_str());
        return false;
    }
    return true;
}

bool readVod(const std::string& text, RtspUrlInfo& info)
{
    // The token form is tested first because its marker also contains "cam/playback?", which the
    // time form looks for.
    std::size_t token = text.find("cam/playback?token=");
    if (token != std::string::npos) {
        std::size_t at = token + std::strlen("cam/playback?token=");
        // The token has to be the last item. Known extra items were taken out before, so any '&'
        // still left makes the URL invalid.
        if (text.find('&', at) != std::string::npos) {
            URL_LOG(CStreamLog::levelError, "invalid url:%s\n", text.c_str());
            return false;
        }
        info.vodKind = RtspUrlInfo::VOD_TOKEN;
        info.token = text.substr(at, 254);
        return true;
    }
    std::size_t playback = text.find("cam/playback?");
    if (playback == std::string::npos) {
        // parseUrl accepts these extensions anywhere in the text, but here they must end it:
        // "a.mp4?x=1" counts as a playback URL and is then refused. The comparison respects case.
        if (!endsWith(text, ".ovx") && !endsWith(text, ".mp4")) {
            URL_LOG(CStreamLog::levelError, "invalid url:%s\n", text.c_str());
            return false;
        }
        info.vodKind = RtspUrlInfo::VOD_FILE;
        info.fileName = text.substr(0, 255);
        return true;
    }
    std::int32_t channel = 0, subtype = 0;
    if (!numberAfter(text, "channel=", playback, channel) || channel < 0) {
        URL_LOG(CStreamLog::levelError, "cann't find channel:%s\n", text.c_str());
        return false;
    }
    info.vodChannel = channel;
    // The subtype is optional: without a number it stays 0, and just a number outside 0 to 6 is
    // refused.
    if (numberAfter(text, "subtype=", playback, subtype) && (subtype < 0 || subtype > kSubtypeMax)) {
        URL_LOG(CStreamLog::levelError, " url content contain unknown subtype:%d , out of 0 -- %d \n", subtype,
                kSubtypeMax);
        return false;
    }
    info.vodSubtype = subtype;
    // Tested apart from the parsing so that the log tells a missing start time from a malformed
    // one.
    if (text.find("starttime=") == std::string::npos) {
        URL_LOG(CStreamLog::levelError, "cann't find starttime:%s\n", text.c_str());
        return false;
    }
    if (!timeAfter(text, "starttime=", info.startTime)) {
        URL_LOG(CStreamLog::levelError, "invalid starttime style\n");
        return false;
    }
    // An end time takes precedence over "Count=1". With neither, endTime is set to a default
    // CTime, replacing what a reused info may hold.
    if (text.find("endtime=") != std::string::npos) {
        if (!timeAfter(text, "endtime=", info.endTime)) {
            URL_LOG(CStreamLog::levelError, "invalid endtime style\n");
            return false;
        }
    } else if (text.find("Count=1") != std::string::npos) {
        info.countOne = 1;
    } else {
        info.endTime = Infra::CTime();
    }
    // Set last, so VOD_TIME means that the channel, the subtype and the times were accepted.
    info.vodKind = RtspUrlInfo::VOD_TIME;
    return true;
}

}  // namespace

bool parseUrl(const char* url, RtspUrlInfo& info)
{
    if (!url || !*url) {
        URL_LOG(CStreamLog::levelError, "parseUrl, invalid param!\n");
        return false;
    }
    std::size_t length = std::strlen(url);
    if (!findNoCase(url, url + length, "rtsp://")) {
        URL_LOG(CStreamLog::levelError, "illegal rtsp format!url:%s\n", redactForLog(url, length).c_str());
        return false;
    }
    const char* slash = length > 7 ? std::strchr(url + 7, '/') : nullptr;
    if (!slash && length > 7) {
        URL_LOG(CStreamLog::levelError, "strparser expect slash(/) is not found!\n");
        return false;
    }
    // A URL with nothing behind the slash counts as parsed and leaves the content fields as they
    // were.
    info.parsed = 1;
    if (!slash || slash[1] == '\0')
        return true;
    // content keeps the items as received; cleanContent is the copy they are taken out of.
    // "cam/realmonitor?channel=1&subtype=0&proto=Orvane3" becomes
    // "cam/realmonitor?channel=1&subtype=0" with the private kind set.
    info.content.assign(slash + 1, std::min<std::size_t>(std::strlen(slash + 1), kContentMax));
    info.cleanContent = info.content;
    removeExpandItems(info.cleanContent, info);

    // Indexed with urlType in the log below, so the order has to match the enum values.
    static const char* const typeNames[] = {"Live", "Vod", "Unknown"};
    const std::string& text = info.cleanContent;
    if (text.find("cam/realmonitor?channel=") != std::string::npos)
        info.urlType = RtspUrlInfo::URL_LIVE;
    else if (text.find("token=") != std::string::npos || text.find("cam/playback?channel=") != std::string::npos ||
             text.find(".ovx") != std::string::npos || text.find(".mp4") != std::string::npos)
        info.urlType = RtspUrlInfo::URL_VOD;
    else {
        // An unrecognised path is no error here: urlType keeps its former value and the result is
        // still true.
        URL_LOG(CStreamLog::levelWarn, "cann't find url type!\n");
        return true;
    }
    URL_LOG(CStreamLog::levelDebug, "url type:%s\n", typeNames[info.urlType]);
    // The readers' results are dropped; a refusal shows in the log and in the fields left unset.
    if (info.urlType == RtspUrlInfo::URL_LIVE)
        readLive(text, info);
    else
        readVod(text, info);
    return true;
}

}  // namespace StreamApp
}  // namespace Orvane

// The one place that makes RTSP (and HTTP) text fit for a log line: every
// log copy of a request, an answer or a URL goes through it, while the wire
// text itself stays as it is.
#ifndef ORVANE_STREAMAPP_LOGREDACT_H
#define ORVANE_STREAMAPP_LOGREDACT_H

#include <cstddef>
#include <string>

namespace Orvane {
namespace StreamApp {

// A copy of text in which the credentials of every Authorization and
// Proxy-Authorization header (all after the scheme word) and the user info
// of every URL ("scheme://user:pass@host") read "***"; an '@' in a URL's
// path, query or fragment is no user info. Secret JSON members and
// name=value pairs (JsonUtil::maskText) read "******". Text without any of
// these comes back unchanged.
std::string redactForLog(const char* text, std::size_t length);
std::string redactForLog(const char* text);
inline std::string redactForLog(const std::string& text)
{
    return redactForLog(text.data(), text.size());
}

}  // namespace StreamApp
}  // namespace Orvane

#endif

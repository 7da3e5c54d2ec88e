#ifndef ORVANE_JSON_LOGMASK_H
#define ORVANE_JSON_LOGMASK_H

// Log copies of RPC messages. Secrets never reach a log line: the members
// "params"."password", "params"."authorityInfo" and "params"."proxyToken" are
// shown as "******"; the message itself is left untouched.

#include <cstddef>
#include <string>

#include <json/value.h>

namespace Orvane {
namespace JsonUtil {

// A copy of the message with the secret members masked.
Json::Value maskedCopy(const Json::Value& message);

// Indented text (indent 3, right margin 74) of the masked copy.
std::string styledForLog(const Json::Value& message);

// Raw received text for a log line, at most length bytes (no NUL needed),
// with the string value of every "password", "authorityInfo" and
// "proxyToken" member replaced by ******. A value that runs past the end of
// the text is masked to the end; inValue carries that over to the next piece
// of the same stream (set it false at the start of a stream).
std::string maskRawText(const char* text, size_t length, bool& inValue);

} // namespace JsonUtil
} // namespace Orvane

#endif

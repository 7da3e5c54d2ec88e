#ifndef ORVANE_JSON_LOGMASK_H
#define ORVANE_JSON_LOGMASK_H

// Log copies of messages. Secrets never reach a log line: the value of every
// member whose name is a secret's (isSecretName), at any depth of objects and
// arrays, reads "******"; method, ids and the other members stay readable.
// The message itself is left untouched.

#include <cstddef>
#include <string>

#include <json/value.h>

namespace Orvane {
namespace JsonUtil {

// The one rule, by name, any case: names that end in "password", "passwd",
// "pwd", "passphrase", "secret", "token", "key", "keys", "psk", "community",
// "communities", "credential" or "credentials", and the names "pwdOld",
// "pwdNew", "authorityInfo", "cipher", "securityCode", "answer", "answers",
// "authorization" and "auth".
bool isSecretName(const char* name, std::size_t length);
inline bool isSecretName(const std::string& name)
{
    return isSecretName(name.data(), name.size());
}

// A copy of the message with every secret member's value masked.
Json::Value maskedCopy(const Json::Value& message);

// Indented text (indent 3, right margin 74) of the masked copy.
std::string styledForLog(const Json::Value& message);

// A log copy of text (no NUL needed) that may hold JSON or name=value pairs
// (URL queries, forms): the value of every secret member ("name": value,
// names with escapes too; a string, a number or word, or a whole object or
// array) reads "******", so JSON text stays JSON, and the value of every
// secret name=value pair (up to '&', ';', ',', a quote, a blank or a line
// end) reads ******. A value cut by the end of the text is masked to the
// end.
std::string maskText(const char* text, std::size_t length);
inline std::string maskText(const std::string& text)
{
    return maskText(text.data(), text.size());
}

} // namespace JsonUtil
} // namespace Orvane

#endif

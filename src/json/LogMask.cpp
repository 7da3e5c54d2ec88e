#include "json/LogMask.h"

#include <cstring>

#include <json/writer.h>

namespace Orvane {
namespace JsonUtil {

namespace {

const char* const kSecretKeys[] = {"password", "authorityInfo", "proxyToken"};
const char kMask[] = "******";

// Scans a string body from i (just after an opening quote). Returns the index
// of the closing quote, or n when the text ends first.
size_t stringEnd(const char* s, size_t n, size_t i)
{
    for (; i < n; ++i) {
        if (s[i] == '\\')
            ++i;
        else if (s[i] == '"')
            return i;
    }
    return n;
}

bool isSecretKey(const char* s, size_t len)
{
    for (const char* key : kSecretKeys)
        if (std::strlen(key) == len && std::memcmp(key, s, len) == 0)
            return true;
    return false;
}

size_t skipSpace(const char* s, size_t n, size_t i)
{
    while (i < n && (s[i] == ' ' || s[i] == '\t' || s[i] == '\r' || s[i] == '\n'))
        ++i;
    return i;
}

} // namespace

Json::Value maskedCopy(const Json::Value& message)
{
    Json::Value copy(message);
    if (copy.type() != Json::objectValue)
        return copy;
    static const char kParams[] = "params";
    Json::Value* params = copy.demand(kParams, kParams + sizeof(kParams) - 1);
    if (!params || params->type() != Json::objectValue)
        return copy;
    for (const char* key : kSecretKeys) {
        size_t len = std::strlen(key);
        if (params->find(key, key + len))
            *params->demand(key, key + len) = kMask;
    }
    return copy;
}

std::string styledForLog(const Json::Value& message)
{
    try {
        Json::StyledWriter writer;
        return writer.write(maskedCopy(message));
    } catch (...) {
        return std::string();
    }
}

std::string maskRawText(const char* text, size_t length, bool& inValue)
{
    std::string out;
    if (!text || length == 0)
        return out;
    out.reserve(length + sizeof kMask);
    size_t i = 0;
    if (inValue) {
        // The rest of a secret that began in an earlier piece.
        out.append(kMask);
        i = stringEnd(text, length, 0);
        if (i >= length)
            return out;
        inValue = false;  // the closing quote is copied below
    }
    while (i < length) {
        if (text[i] != '"') {
            out.push_back(text[i++]);
            continue;
        }
        size_t close = stringEnd(text, length, i + 1);
        if (close >= length) {
            out.append(text + i, length - i);
            break;
        }
        out.append(text + i, close + 1 - i);
        bool secret = isSecretKey(text + i + 1, close - i - 1);
        i = close + 1;
        if (!secret)
            continue;
        size_t j = skipSpace(text, length, i);
        if (j >= length || text[j] != ':')
            continue;
        j = skipSpace(text, length, j + 1);
        out.append(text + i, j - i);
        i = j;
        if (j >= length || text[j] != '"')
            continue;
        out.push_back('"');
        out.append(kMask);
        size_t valueClose = stringEnd(text, length, j + 1);
        if (valueClose >= length) {
            inValue = true;
            return out;
        }
        out.push_back('"');
        i = valueClose + 1;
    }
    return out;
}

} // namespace JsonUtil
} // namespace Orvane

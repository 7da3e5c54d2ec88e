/*
 * Makes log copies with secret values replaced, by two routes that share the name rule in
 * isSecretName. A parsed message is copied and the copy is walked recursively. Raw text is scanned
 * once from left to right and need not be valid JSON: a quoted string followed by a colon is taken
 * as a member name, and the text between and inside other strings is searched for name=value
 * pairs. Text that is cut short is handled up to its last character.
 */
#include "json/LogMask.h"

#include <cstring>

#include <json/writer.h>

namespace Orvane {
namespace JsonUtil {

namespace {

// An array rather than a pointer, so that sizeof in maskText counts its characters.
const char kMask[] = "******";

// Lower case; the names of the services carrying secrets, as the devices
// write them in any case.
const char* const kSecretSuffixes[] = {"password", "passwd",     "pwd",         "passphrase", "secret",
                                       "token",    "key",        "keys",        "psk",        "community",
                                       "communities", "credential", "credentials"};
// Compared as whole names, unlike the suffixes above. New words in either list must be lower case,
// because only the tested name is folded.
const char* const kSecretNames[] = {"pwdold", "pwdnew", "authorityinfo", "cipher", "securitycode",
                                    "answer", "answers", "authorization", "auth"};

// Folds ASCII letters only, so the result does not depend on the locale.
inline char lower(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equalsLower(const char* s, std::size_t len, const char* word)
{
    // The name need not end in NUL, so its length is compared first and bounds the loop.
    if (std::strlen(word) != len)
        return false;
    for (std::size_t i = 0; i < len; ++i)
        if (lower(s[i]) != word[i])
            return false;
    return true;
}

bool endsWithLower(const char* s, std::size_t len, const char* word)
{
    std::size_t n = std::strlen(word);
    // The length test comes first, as len - n would wrap for a short name. For "WifiPassword" and
    // "password", 12 - 8 starts the comparison at index 4.
    return n <= len && equalsLower(s + len - n, n, word);
}

// Scans a string body from i (just after an opening quote). Returns the index
// of the closing quote, or n when the text ends first.
std::size_t stringEnd(const char* s, std::size_t n, std::size_t i)
{
    for (; i < n; ++i) {
        // Steps over the escaped character, so \" does not close the string. A backslash at the
        // very end moves i past n, and the result is still n.
        if (s[i] == '\\')
            ++i;
        else if (s[i] == '"')
            return i;
    }
    return n;
}

std::size_t skipSpace(const char* s, std::size_t n, std::size_t i)
{
    while (i < n && (s[i] == ' ' || s[i] == '\t' || s[i] == '\r' || s[i] == '\n'))
        ++i;
    return i;
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    c = lower(c);
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// The name a JSON string body spells, escapes resolved (characters beyond
// ASCII become '?', which no secret name holds).
std::string unescapeName(const char* s, std::size_t len)
{
    std::string out;
    out.reserve(len);
    for (std::size_t i = 0; i < len; ++i) {
        if (s[i] != '\\' || i + 1 >= len) {
            out.push_back(s[i]);
            continue;
        }
        char e = s[++i];
        if (e == 'u' && i + 4 < len) {
            int v = 0;
            bool ok = true;
            for (std::size_t k = 1; k <= 4; ++k) {
                int h = hexValue(s[i + k]);
                ok = ok && h >= 0;
                v = v * 16 + (h < 0 ? 0 : h);
            }
            if (ok) {
                out.push_back(v > 0 && v < 0x80 ? static_cast<char>(v) : '?');
                i += 4;
                continue;
            }
        }
        out.push_back(e);
    }
    return out;
}

inline bool isNameChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
           c == '.';
}

// The backslash is included so that a value inside a JSON string stops before an escaped quote and
// leaves the escape whole.
inline bool endsPairValue(char c)
{
    return c == '&' || c == ';' || c == ',' || c == '"' || c == '\'' || c == ' ' || c == '\t' || c == '\r' ||
           c == '\n' || c == '\\' || c == '<' || c == '>' || c == '#';
}

// Text outside JSON member names: copied with the value of every secret
// name=value pair masked.
void appendPairsMasked(std::string& out, const char* s, std::size_t n)
{
    // For "a=1&token=xyz;b=2" the names "a" and "1" are copied as they are, "token" is followed by
    // '=' and is secret, "xyz" is masked, and copying resumes at ';'.
    std::size_t i = 0;
    while (i < n) {
        if (!isNameChar(s[i]) || (i > 0 && isNameChar(s[i - 1]))) {
            out.push_back(s[i++]);
            continue;
        }
        std::size_t end = i;
        while (end < n && isNameChar(s[end]))
            ++end;
        out.append(s + i, end - i);
        bool secret = end < n && s[end] == '=' && isSecretName(s + i, end - i);
        i = end;
        if (!secret)
            continue;
        out.push_back('=');
        std::size_t v = end + 1;
        while (v < n && !endsPairValue(s[v]))
            ++v;
        // An empty value stays empty, which shows in the log that nothing was given.
        if (v > end + 1)
            out.append(kMask);
        // The ending character is left for the next round to copy.
        i = v;
    }
}

// The index just after the JSON value that starts at i (an object or array
// up to its matching bracket, strings skipped); complete is false when the
// text ends first.
std::size_t valueEnd(const char* s, std::size_t n, std::size_t i, bool& complete)
{
    complete = false;
    if (i >= n)
        return n;
    if (s[i] == '"') {
        std::size_t close = stringEnd(s, n, i + 1);
        complete = close < n;
        return complete ? close + 1 : n;
    }
    if (s[i] == '{' || s[i] == '[') {
        // Both bracket kinds share one counter, so it is the balance that ends the value, not the
        // matching of kinds.
        int depth = 0;
        for (; i < n; ++i) {
            char c = s[i];
            if (c == '"') {
                // Brackets inside strings must not count. i is left on the closing quote, and the
                // loop's own step moves past it.
                i = stringEnd(s, n, i + 1);
                if (i >= n)
                    return n;
            } else if (c == '{' || c == '[') {
                ++depth;
            } else if ((c == '}' || c == ']') && --depth == 0) {
                complete = true;
                return i + 1;
            }
        }
        return n;
    }
    while (i < n && s[i] != ',' && s[i] != '}' && s[i] != ']' && s[i] != ' ' && s[i] != '\t' && s[i] != '\r' &&
           s[i] != '\n')
        ++i;
    // A number or word has no closing mark, so one that runs to the end of the text counts as
    // complete.
    complete = true;
    return i;
}

// Changes the value in place, so it must be given a copy. A secret member is replaced whole, with
// no descent into it; other members and array elements are searched further.
void maskMembers(Json::Value& value)
{
    if (value.isArray()) {
        for (Json::Value::ArrayIndex i = 0; i < value.size(); ++i)
            maskMembers(value[i]);
        return;
    }
    if (!value.isObject())
        return;
    for (Json::Value::iterator it = value.begin(); it != value.end(); ++it) {
        const char* end = nullptr;
        const char* name = it.memberName(&end);
        if (name && isSecretName(name, static_cast<std::size_t>(end - name)))
            *it = kMask;
        else
            maskMembers(*it);
    }
}

} // namespace

bool isSecretName(const char* name, std::size_t length)
{
    if (!name || length == 0)
        return false;
    for (const char* word : kSecretNames)
        if (equalsLower(name, length, word))
            return true;
    // The match needs no word boundary, so "publicKey" and "monkey" both count as secret.
    for (const char* word : kSecretSuffixes)
        if (endsWithLower(name, length, word))
            return true;
    return false;
}

Json::Value maskedCopy(const Json::Value& message)
{
    Json::Value copy(message);
    maskMembers(copy);
    return copy;
}

std::string styledForLog(const Json::Value& message)
{
    try {
        Json::StyledWriter writer;
        return writer.write(maskedCopy(message));
    } catch (...) {
        // A failure while copying or writing costs only the log text and does not reach the
        // caller.
        return std::string();
    }
}

std::string maskText(const char* text, std::size_t length)
{
    std::string out;
    if (!text || length == 0)
        return out;
    // An estimate only: a short value such as 1 grows to eight characters when masked, and the
    // string then grows by itself.
    out.reserve(length + sizeof kMask);
    std::size_t i = 0;
    while (i < length) {
        if (text[i] != '"') {
            std::size_t next = i;
            while (next < length && text[next] != '"')
                ++next;
            appendPairsMasked(out, text + i, next - i);
            i = next;
            continue;
        }
        std::size_t close = stringEnd(text, length, i + 1);
        // With no closing quote there is no name to judge, so the rest is searched for pairs only.
        if (close >= length) {
            appendPairsMasked(out, text + i, length - i);
            break;
        }
        std::size_t colon = skipSpace(text, length, close + 1);
        bool member = colon < length && text[colon] == ':';
        if (!member) {
            // A value: a URL or form inside may carry pairs.
            appendPairsMasked(out, text + i, close + 1 - i);
            i = close + 1;
            continue;
        }
        if (!isSecretName(unescapeName(text + i + 1, close - i - 1))) {
            // Only the name is copied. Its value is met by the next rounds, which is how nested
            // objects are reached without recursion.
            out.append(text + i, close + 1 - i);
            i = close + 1;
            continue;
        }
        std::size_t start = skipSpace(text, length, colon + 1);
        out.append(text + i, start - i);
        bool complete = false;
        // In {"psk": 12, "a": 1} the value runs from the 1 to the comma, giving {"psk": "******",
        // "a": 1}.
        std::size_t end = valueEnd(text, length, start, complete);
        // Nothing is added when no value follows the colon, as at the end of the text.
        if (end > start) {
            // Every kind of value becomes one masked string, so JSON text
            // stays JSON; a value cut by the end stays open.
            out.append("\"").append(kMask).append(complete ? "\"" : "");
        }
        i = end;
    }
    return out;
}

} // namespace JsonUtil
} // namespace Orvane

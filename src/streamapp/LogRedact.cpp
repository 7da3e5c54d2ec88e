#include "streamapp/LogRedact.h"

#include <cstring>

#include "json/LogMask.h"

namespace Orvane {
namespace StreamApp {

namespace {

const char kMask[] = "***";

inline char lower(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool startsNoCase(const char* p, const char* end, const char* word)
{
    for (; *word; ++word, ++p)
        if (p >= end || lower(*p) != *word)
            return false;
    return true;
}

inline bool isBlank(char c) { return c == ' ' || c == '\t'; }
inline bool isLineEnd(char c) { return c == '\r' || c == '\n'; }

// Characters that end a URL inside a line of text.
inline bool endsUrl(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '"' || c == '\'' || c == '<' ||
           c == '>' || c == '\0';
}

// Characters that end a URL's authority (user info, host and port).
inline bool endsAuthority(char c) { return c == '/' || c == '?' || c == '#'; }

inline bool isHostChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~' || c == '%';
}

// Whether [p, end) starts with a host (a name, or an address in brackets),
// an optional ":port" and then the end of the authority or of the URL.
bool hostFollows(const char* p, const char* end)
{
    const char* q = p;
    if (q < end && *q == '[') {
        ++q;
        while (q < end && (isHostChar(*q) || *q == ':'))
            ++q;
        if (q >= end || *q != ']')
            return false;
        ++q;
    } else {
        while (q < end && isHostChar(*q))
            ++q;
        if (q == p)
            return false;
    }
    if (q < end && *q == ':')
        for (++q; q < end && *q >= '0' && *q <= '9';)
            ++q;
    return q == end || endsAuthority(*q);
}

// The '@' that ends the user info of the URL whose authority starts at host
// and which ends at end, or null. The user info ends at the authority's last
// '@'. When the authority holds none, a later '@' still counts when a host
// follows it: a password written raw may hold '/', '?' or '#', and masking
// too much beats showing one. An '@' of a path or a file name
// ("[0@0][0].ov") is followed by no host and stays.
const char* userInfoEnd(const char* host, const char* end)
{
    const char* authority = host;
    const char* at = nullptr;
    for (; authority < end && !endsAuthority(*authority); ++authority)
        if (*authority == '@')
            at = authority;
    if (at)
        return at;
    for (const char* q = end; q > authority;) {
        --q;
        if (*q == '@' && hostFollows(q + 1, end))
            return q;
    }
    return nullptr;
}

// At a line start: the length of "Authorization:" or "Proxy-Authorization:"
// (any case), else 0.
std::size_t authHeaderName(const char* p, const char* end)
{
    static const char* const names[] = {"authorization:", "proxy-authorization:"};
    for (const char* name : names)
        if (startsNoCase(p, end, name))
            return std::strlen(name);
    return 0;
}

}  // namespace

std::string redactForLog(const char* text)
{
    return text ? redactForLog(text, std::strlen(text)) : std::string();
}

std::string redactForLog(const char* text, std::size_t length)
{
    std::string out;
    if (!text)
        return out;
    out.reserve(length);
    const char* p = text;
    const char* end = text + length;
    bool lineStart = true;
    while (p < end) {
        if (lineStart) {
            lineStart = false;
            const char* q = p;
            while (q < end && isBlank(*q))
                ++q;
            if (std::size_t n = authHeaderName(q, end)) {
                // Keep the name and the scheme word, mask the rest of the line.
                q += n;
                while (q < end && isBlank(*q))
                    ++q;
                while (q < end && !isBlank(*q) && !isLineEnd(*q))
                    ++q;
                out.append(p, static_cast<std::size_t>(q - p));
                const char* e = q;
                while (e < end && !isLineEnd(*e))
                    ++e;
                if (e > q)
                    out.append(" ").append(kMask);
                p = e;
                continue;
            }
        }
        char c = *p;
        if (c == '\n') {
            lineStart = true;
        } else if (c == ':' && end - p >= 3 && p[1] == '/' && p[2] == '/') {
            // A URL: mask its user info.
            const char* host = p + 3;
            const char* e = host;
            while (e < end && !endsUrl(*e))
                ++e;
            const char* at = userInfoEnd(host, e);
            out.append(p, 3);
            if (at) {
                out.append(kMask);
                p = at;
            } else {
                p = host;
            }
            continue;
        }
        out.push_back(c);
        ++p;
    }
    // Bodies and queries: the secret members and pairs of every service.
    return JsonUtil::maskText(out);
}

}  // namespace StreamApp
}  // namespace Orvane

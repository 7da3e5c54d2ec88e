#include "streamapp/LogRedact.h"

#include <cstring>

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

// Characters that end a URL inside a line of text. The user info is taken up
// to the last '@' before them, not before the first '/': a password written
// raw may hold '/', '?' or ';', and masking too much beats showing one.
inline bool endsUrl(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '"' || c == '\'' || c == '<' ||
           c == '>' || c == '\0';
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
            // A URL: mask what stands before its last '@'.
            const char* host = p + 3;
            const char* e = host;
            const char* at = nullptr;
            while (e < end && !endsUrl(*e)) {
                if (*e == '@')
                    at = e;
                ++e;
            }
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
    return out;
}

}  // namespace StreamApp
}  // namespace Orvane

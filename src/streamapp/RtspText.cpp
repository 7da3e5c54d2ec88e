/*
 * Text helpers for the RTSP code: two searches over a begin and end range that needs no closing
 * null, and a printf-style append to a string. The searches return a pointer into the caller's
 * text, or null for no match, an empty pattern or a null begin.
 */
#include "streamapp/RtspText.h"

#include <cstdarg>
#include <cstdio>

namespace Orvane {
namespace StreamApp {
namespace Detail {

const char* findNoCase(const char* begin, const char* end, const char* s)
{
    std::size_t n = std::strlen(s);
    if (n == 0 || begin == nullptr || static_cast<std::size_t>(end - begin) < n)
        return nullptr;
    // Candidates for the first character come from memchr, once per case.
    const char lo = lowerChar(s[0]);
    const char up = (lo >= 'a' && lo <= 'z') ? static_cast<char>(lo - 'a' + 'A') : lo;
    // The length test above keeps this from falling before begin: 16 characters and a pattern of 7
    // give begin + 9.
    const char* last = end - n;  // the last place a match can start
    const char* nextLo = begin;
    const char* nextUp = lo == up ? nullptr : begin;
    for (;;) {
        // A cursor already on its letter stays there, so no stretch is scanned twice for the same
        // case.
        if (nextLo && nextLo <= last && *nextLo != lo)
            nextLo = static_cast<const char*>(std::memchr(nextLo, lo, static_cast<std::size_t>(last - nextLo + 1)));
        if (nextUp && nextUp <= last && *nextUp != up)
            nextUp = static_cast<const char*>(std::memchr(nextUp, up, static_cast<std::size_t>(last - nextUp + 1)));
        if (nextLo && nextLo > last)
            nextLo = nullptr;
        if (nextUp && nextUp > last)
            nextUp = nullptr;
        // The nearer candidate is tried first, so the result is the leftmost match in either case.
        const char* p = !nextUp ? nextLo : (!nextLo ? nextUp : (nextLo < nextUp ? nextLo : nextUp));
        if (!p)
            return nullptr;
        std::size_t i = 1;
        while (i < n && lowerChar(p[i]) == lowerChar(s[i]))
            ++i;
        if (i == n)
            return p;
        if (p == nextLo)
            ++nextLo;
        else
            ++nextUp;
    }
}

const char* findText(const char* begin, const char* end, const char* s)
{
    std::size_t n = std::strlen(s);
    if (n == 0 || begin == nullptr || static_cast<std::size_t>(end - begin) < n)
        return nullptr;
    return static_cast<const char*>(memmem(begin, static_cast<std::size_t>(end - begin), s, n));
}

// The arguments must not point into out, since the resize for long text can move its buffer before
// they are read. A formatting error leaves out unchanged.
void appendf(std::string& out, const char* format, ...)
{
    char small[256];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(small, sizeof small, format, args);
    va_end(args);
    if (n < 0)
        return;
    // n leaves out the closing null: 255 characters still fit the buffer, 256 take the second
    // pass.
    if (static_cast<std::size_t>(n) < sizeof small) {
        out.append(small, static_cast<std::size_t>(n));
        return;
    }
    std::size_t at = out.size();
    out.resize(at + static_cast<std::size_t>(n) + 1);
    // The first pass used up the argument list, so it is started afresh.
    va_start(args, format);
    std::vsnprintf(&out[at], static_cast<std::size_t>(n) + 1, format, args);
    va_end(args);
    out.resize(at + static_cast<std::size_t>(n));
}

}  // namespace Detail
}  // namespace StreamApp
}  // namespace Orvane

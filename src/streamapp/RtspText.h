// Text helpers shared by the RTSP codec's readers and writers (internal).
#ifndef ORVANE_STREAMAPP_RTSPTEXT_H
#define ORVANE_STREAMAPP_RTSPTEXT_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <type_traits>

namespace Orvane {
namespace StreamApp {
namespace Detail {

inline char lowerChar(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}
inline bool isDigitChar(char c) { return c >= '0' && c <= '9'; }
inline bool isHexChar(char c)
{
    return isDigitChar(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
inline bool isSpaceChar(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// First occurrence of s in [begin, end), without regard to case; null when none.
const char* findNoCase(const char* begin, const char* end, const char* s);
inline const char* findNoCase(const std::string& text, const char* s)
{
    return findNoCase(text.data(), text.data() + text.size(), s);
}
// Case-sensitive form.
const char* findText(const char* begin, const char* end, const char* s);

// printf onto the end of out.
void appendf(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Number conversion of a header value: the token runs from text to the
// first delimiter (or end or NUL); at most its first 31 characters count.
// An empty token leaves out as it was. Otherwise the number starts at the
// token's first digit ('-' just before it makes a signed or floating value
// negative); without a digit out becomes -1 (all bits set when unsigned).
// Returns the offset just past the delimiter.
template <typename T>
std::size_t toNumber(const char* text, std::size_t length, const char* delimiters, T& out)
{
    std::size_t n = 0;
    while (n < length && text[n] != '\0' && !std::strchr(delimiters, text[n]))
        ++n;
    if (n == 0)
        return 1;
    std::size_t kept = n < 31 ? n : 31;
    std::size_t i = 0;
    while (i < kept && !isDigitChar(text[i]))
        ++i;
    if (i == kept) {
        out = static_cast<T>(-1);
        return n + 1;
    }
    bool negative = i > 0 && text[i - 1] == '-';
    if (std::is_floating_point<T>::value) {
        double value = 0.0;
        for (; i < kept && isDigitChar(text[i]); ++i)
            value = value * 10.0 + (text[i] - '0');
        if (i + 1 < kept && text[i] == '.' && isDigitChar(text[i + 1])) {
            double scale = 0.1;
            for (++i; i < kept && isDigitChar(text[i]); ++i, scale /= 10.0)
                value += (text[i] - '0') * scale;
        }
        out = static_cast<T>(negative ? -value : value);
    } else {
        std::uint64_t value = 0;
        for (; i < kept && isDigitChar(text[i]); ++i)
            value = value > std::numeric_limits<std::uint64_t>::max() / 10
                        ? std::numeric_limits<std::uint64_t>::max()
                        : value * 10 + static_cast<std::uint64_t>(text[i] - '0');
        if (std::is_signed<T>::value) {
            const std::uint64_t top = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
            std::int64_t v = static_cast<std::int64_t>(value > top ? top : value);
            out = static_cast<T>(negative ? -v : v);
        } else {
            out = static_cast<T>(value);
        }
    }
    return n + 1;
}

// "first-second": both start at 0; -1 when the first number is not ended by
// '-'. An empty second number leaves 0.
template <typename T>
int toPair(const char* text, std::size_t length, T& first, T& second)
{
    first = 0;
    second = 0;
    std::size_t i = 0;
    while (i < length && isSpaceChar(text[i]))
        ++i;
    text += i;
    length -= i;
    std::size_t dash = 0;
    while (dash < length && text[dash] != '\0' && text[dash] != '-')
        ++dash;
    if (dash >= length || text[dash] != '-')
        return -1;
    std::size_t next = toNumber(text, length, "-", first);
    if (next < length)
        toNumber(text + next, length - next, ";,:\r\n", second);
    return 0;
}

}  // namespace Detail
}  // namespace StreamApp
}  // namespace Orvane

#endif

/*
 * Scans a private copy of a text with one moving position: callers attach the text, then take
 * words, numbers, delimited pieces or addresses from it in order. The consuming and locating
 * methods start at the position and move it on success; one that fails leaves it where it was, so
 * another form can be tried. Text results go through CopyOut into the caller's buffer, cut to fit.
 * The number readers also record success in a status, because their return values alone cannot
 * show a failure. Nothing is locked, so threads sharing a parser must take turns.
 */
#include "netframework/StrParser.h"

#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <locale>
#include <sstream>
#include <string>

#include "netframework/SockAddrIPv4.h"
#include "netframework/SockAddrIPv6.h"

namespace Orvane {
namespace NetFramework {

namespace {

// Zero bytes kept after the copied text. They end it for C string functions and let a scan read
// the byte at index length without leaving the allocation.
const int kPadding = 10;

inline bool isDigit(char c) { return c >= '0' && c <= '9'; }
inline bool isHex(char c)
{
    return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
inline bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
// Space, control characters and bytes above 126 all end a word, so a UTF-8 letter outside ASCII
// does too.
inline bool isPrintable(char c)
{
    unsigned char u = static_cast<unsigned char>(c);
    return u >= 33 && u <= 126;
}
inline char lower(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}
// The caller must have checked the character with isHex; anything else falls through to the last
// line and gives a meaningless number.
inline int hexValue(char c)
{
    if (isDigit(c))
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return c - 'A' + 10;
}

bool equalAt(const char* a, const char* b, int n, bool noCase)
{
    for (int i = 0; i < n; ++i) {
        if (noCase ? lower(a[i]) != lower(b[i]) : a[i] != b[i])
            return false;
    }
    return true;
}

const char* findBytes(const char* buffer, int length, const char* s, int slen, bool noCase)
{
    // An empty search string is never found here, whereas Locate finds one at once at the current
    // position.
    if (!buffer || !s || length < 1 || slen < 1 || slen > length)
        return nullptr;
    for (int i = 0; i + slen <= length; ++i) {
        if (equalAt(buffer + i, s, slen, noCase))
            return buffer + i;
    }
    return nullptr;
}

// Skips the run of characters that match; a run reaching the end of the text
// is not a token (-1, position unchanged).
template <typename Data>
int consumeRun(Data& d, bool (*match)(char))
{
    int i = d.position;
    while (i < d.length && match(d.text[i]))
        ++i;
    if (i >= d.length)
        return -1;
    // The count may be 0: with "12 " at the position the result is 2, with " 12" it is 0, and with
    // "12" ending the text the check above has already returned -1.
    int count = i - d.position;
    d.position = i;
    return count;
}

// The integer at the start of a number's text (the conversion stops at a
// '.'); errno is cleared first so that a caller can see a value out of range.
template <typename T>
bool leadingInteger(const char* begin, int length, T (*convert)(const char*, char**, int), T& value)
{
    std::string number(begin, static_cast<size_t>(length));
    char* stop = nullptr;
    errno = 0;
    // A value out of range still counts as converted: the result is the limit of the type, stop
    // has moved, and only errno (ERANGE) tells.
    value = convert(number.c_str(), &stop, 10);
    return stop != number.c_str();
}

// The address check: IPv4 first (dotted text or a name resolved to IPv4),
// then IPv6.
bool addressIsIPv4(const char* text)
{
    CSockAddrIPv4 addr;
    return addr.SetIp(text) == 0;
}

bool addressIsIPv6(const char* text)
{
    CSockAddrIPv6 addr;
    return addr.SetIp(text) == 0;
}

} // namespace

// Position stays within 0 to length. Text is null only while length is 0, so loops bounded by
// length never touch it. Status is 0 or -1.
struct CStrParser::Internal
{
    char* text = nullptr;
    int length = 0;
    int position = 0;
    int status = 0;
};

CStrParser::CStrParser() : m_internal(new Internal) {}

// A null text leaves an empty parser with status 0, while calling Attach with null records -1.
CStrParser::CStrParser(const char* text) : m_internal(new Internal)
{
    if (text)
        Attach(text);
}

CStrParser::CStrParser(const char* text, int length) : m_internal(new Internal)
{
    if (text)
        Attach(text, length);
}

// The text comes from calloc and the state from new, so each needs its own way of release.
CStrParser::~CStrParser()
{
    std::free(m_internal->text);
    delete m_internal;
}

int CStrParser::Attach(const char* text)
{
    if (!text) {
        // Drops the old text and leaves an empty one. The status must be set afterwards because
        // this call clears it.
        Attach("", 0);
        m_internal->status = -1;
        return -1;
    }
    size_t n = std::strlen(text);
    if (n > static_cast<size_t>(INT32_MAX - kPadding)) {
        Attach("", 0);
        m_internal->status = -1;
        return -1;
    }
    return Attach(text, static_cast<int>(n));
}

int CStrParser::Attach(const char* text, int length)
{
    Internal& d = *m_internal;
    // The old copy goes before the new bytes are read, so text must not point into it, and
    // pointers obtained from GetString end here.
    std::free(d.text);
    d.text = nullptr;
    d.length = 0;
    d.position = 0;
    d.status = 0;
    if (!text || length < 0 || length > INT32_MAX - kPadding) {
        d.status = -1;
        return -1;
    }
    char* copy = static_cast<char*>(std::calloc(static_cast<size_t>(length) + kPadding, 1));
    if (!copy) {
        d.status = -1;
        return -1;
    }
    if (length > 0)
        std::memcpy(copy, text, static_cast<size_t>(length));
    d.text = copy;
    d.length = length;
    return 0;
}

const char* CStrParser::GetString() const { return m_internal->text; }
int CStrParser::GetLength() const { return m_internal->length; }
int CStrParser::GetCurPosition() const { return m_internal->position; }
// This is the status, not a length. Attach, ResetAll and the number readers set it; the other
// consuming methods leave it alone.
int CStrParser::GetConsumeLen() const { return m_internal->status; }

int CStrParser::GetLineCount() const
{
    // Counts newline characters, so "a\nb" gives 1: a last line without a newline is not included.
    const Internal& d = *m_internal;
    int count = 0;
    for (int i = 0; i < d.length; ++i)
        count += d.text[i] == '\n';
    return count;
}

char CStrParser::GetCurChar() const
{
    const Internal& d = *m_internal;
    // A zero byte inside the text looks the same as the end; compare the position with the length
    // to tell them apart.
    return d.position < d.length ? d.text[d.position] : 0;
}

char CStrParser::GetPrevChar() const
{
    const Internal& d = *m_internal;
    return (d.position > 0 && d.position <= d.length) ? d.text[d.position - 1] : 0;
}

void CStrParser::ResetAll()
{
    m_internal->position = 0;
    m_internal->status = 0;
}

void CStrParser::SetCurPosition(int pos)
{
    Internal& d = *m_internal;
    // Clamps to the last character, not to the end: with length 5, a request for 9 gives 4.
    if (pos >= d.length)
        pos = d.length - 1;
    // An empty text would give -1 above.
    if (pos < 0)
        pos = 0;
    d.position = pos;
}

// Tests only whether the text at the position begins with s: "HTTP/1.1" against "http" gives 0. A
// remainder shorter than s gives -1.
int CStrParser::CompareNoCase(const char* s) const
{
    const Internal& d = *m_internal;
    if (!s)
        return -1;
    size_t n = std::strlen(s);
    if (n > static_cast<size_t>(d.length - d.position))
        return -1;
    for (size_t i = 0; i < n; ++i) {
        int a = static_cast<unsigned char>(lower(d.text[d.position + i]));
        int b = static_cast<unsigned char>(lower(s[i]));
        if (a != b)
            return a - b;
    }
    return 0;
}

int CStrParser::CopyOut(int from, int count, char* out, int size) const
{
    if (!out || size <= 0)
        return 0;
    // One byte is kept for the terminator: 6 characters into a size of 4 store 3 and a zero. Most
    // callers return the full count, so a count of at least size means the output was cut.
    int n = count < size - 1 ? count : size - 1;
    if (n > 0)
        std::memcpy(out, m_internal->text + from, static_cast<size_t>(n));
    out[n < 0 ? 0 : n] = 0;
    return n;
}

int CStrParser::ConsumeChar(char c)
{
    Internal& d = *m_internal;
    // Success returns the new position, not a count, so it is at least 1.
    if (d.position < d.length && d.text[d.position] == c)
        return ++d.position;
    return -1;
}

int CStrParser::ConsumeWhitespace()
{
    Internal& d = *m_internal;
    int start = d.position;
    while (d.position < d.length && isSpace(d.text[d.position]))
        ++d.position;
    return d.position - start;
}

int CStrParser::ConsumeWhitespaceInLine()
{
    Internal& d = *m_internal;
    int start = d.position;
    while (d.position < d.length && isSpace(d.text[d.position])) {
        char c = d.text[d.position++];
        // The newline is taken and counted before the stop: "  \n  x" consumes 3 characters.
        if (c == '\n')
            break;
    }
    return d.position - start;
}

int CStrParser::ConsumeWord(char* out, int size)
{
    Internal& d = *m_internal;
    int start = d.position;
    // Leading whitespace is not skipped: on a space the result is 0 and out becomes empty. Unlike
    // a digit run, a word may end with the text.
    while (d.position < d.length && isPrintable(d.text[d.position]))
        ++d.position;
    int count = d.position - start;
    CopyOut(start, count, out, size);
    return count;
}

int CStrParser::ConsumeLength(int n, char* out, int size)
{
    Internal& d = *m_internal;
    if (n < 0)
        return -1;
    int start = d.position;
    int remain = d.length - d.position;
    int count = n < remain ? n : remain;
    d.position += count;
    CopyOut(start, count, out, size);
    return count;
}

int CStrParser::ConsumeSentence(const char* delimiters, char* out, int size)
{
    Internal& d = *m_internal;
    if (!delimiters || d.position > d.length)
        return -1;
    int start = d.position;
    int i = start;
    while (i < d.length) {
        char c = d.text[i];
        // strchr also matches the terminator of delimiters, so without the zero test a zero byte
        // in the text would act as a delimiter.
        if (c != 0 && std::strchr(delimiters, c))
            break;
        ++i;
    }
    int token = i - start;
    // The delimiter is consumed but not counted: "a,b" split at ',' returns 1 and leaves the
    // position on 'b'.
    d.position = i < d.length ? i + 1 : d.length;
    // An empty token leaves out untouched, so the caller must look at the return value before
    // using the buffer.
    if (token > 0)
        CopyOut(start, token, out, size);
    return token;
}

int CStrParser::ConsumeDigit()
{
    return consumeRun(*m_internal, isDigit);
}

int CStrParser::ConsumeHexDigits()
{
    return consumeRun(*m_internal, isHex);
}

int CStrParser::ConsumeUntil(char c)
{
    Internal& d = *m_internal;
    for (int i = d.position; i < d.length; ++i) {
        if (d.text[i] == c) {
            int count = i - d.position;
            d.position = i;
            return count;
        }
    }
    return -1;
}

int CStrParser::ConsumeUntilInLine(char c)
{
    Internal& d = *m_internal;
    for (int i = d.position; i < d.length; ++i) {
        char ch = d.text[i];
        // Tested before the newline check, so a search for the newline itself succeeds.
        if (ch == c) {
            int count = i - d.position;
            d.position = i;
            return count;
        }
        if (ch == '\n')
            return -1;
    }
    return -1;
}

int CStrParser::ConsumeToNextLine()
{
    Internal& d = *m_internal;
    int start = d.position;
    if (ConsumeUntil('\n') < 0)
        return -1;
    if (d.position == d.length - 1)
        return d.position;
    ++d.position;
    return d.position - start;
}

int CStrParser::LineEnd() const
{
    const Internal& d = *m_internal;
    for (int i = d.position; i < d.length; ++i) {
        // The newline belongs to the line, so a search within the line can match a string ending
        // in one, such as "\r\n".
        if (d.text[i] == '\n')
            return i + 1;
    }
    return d.length;
}

int CStrParser::Locate(const char* s, bool noCase, bool inLine)
{
    Internal& d = *m_internal;
    if (!s)
        return -1;
    size_t n = std::strlen(s);
    int end = inLine ? LineEnd() : d.length;
    // Rejecting long strings here also keeps the cast to int below from losing bits.
    if (n > static_cast<size_t>(end - d.position))
        return -1;
    int slen = static_cast<int>(n);
    for (int i = d.position; i + slen <= end; ++i) {
        if (equalAt(d.text + i, s, slen, noCase)) {
            d.position = i;
            // This is an index into the whole text, not the distance moved.
            return i;
        }
    }
    return -1;
}

int CStrParser::LocateString(const char* s) { return Locate(s, false, false); }
int CStrParser::LocateStringNoCase(const char* s) { return Locate(s, true, false); }
int CStrParser::LocateStringInLine(const char* s) { return Locate(s, false, true); }
int CStrParser::LocateStringNoCaseInLine(const char* s) { return Locate(s, true, true); }

// The number at the position: an optional '-', digits and at most one '.'
// after a digit; a final '.' is not part of it. end is one past it.
bool CStrParser::ReadNumber(int& end) const
{
    const Internal& d = *m_internal;
    int i = d.position;
    if (i >= d.length)
        return false;
    if (d.text[i] == '-')
        ++i;
    int digits = 0;
    bool point = false;
    for (; i < d.length; ++i) {
        char c = d.text[i];
        if (isDigit(c)) {
            ++digits;
        } else if (c == '.' && digits > 0 && !point) {
            point = true;
        } else {
            break;
        }
    }
    if (digits == 0)
        return false;
    // For "12.x" the loop stops at 'x' with i at 3; stepping back over the '.' puts end at 2. At
    // least one digit was seen, so i - 1 is inside the number.
    if (d.text[i - 1] == '.')
        --i;
    end = i;
    return true;
}

int64_t CStrParser::ConsumeInt64()
{
    Internal& d = *m_internal;
    // Set first so that a failing exit keeps it. The returned -1 is also what the text "-1" gives;
    // the status tells the two apart.
    d.status = -1;
    int end;
    long long value = 0;
    if (!ReadNumber(end) || !leadingInteger(d.text + d.position, end - d.position, std::strtoll, value))
        return -1;
    d.status = 0;
    // Moves past the fraction as well: "12.75" returns 12 and consumes five characters.
    d.position = end;
    return value;
}

uint64_t CStrParser::ConsumeUint64()
{
    Internal& d = *m_internal;
    d.status = -1;
    int end;
    unsigned long long value = 0;
    // A '-' is accepted and strtoull negates in unsigned arithmetic, so "-1" gives the largest
    // 64-bit value.
    if (!ReadNumber(end) || !leadingInteger(d.text + d.position, end - d.position, std::strtoull, value))
        return 0;
    d.status = 0;
    d.position = end;
    return value;
}

double CStrParser::ConsumeDouble()
{
    Internal& d = *m_internal;
    d.status = -1;
    int end;
    if (!ReadNumber(end))
        return -1.0;
    std::istringstream in(std::string(d.text + d.position, static_cast<size_t>(end - d.position)));
    // The classic locale fixes '.' as the decimal point whatever global locale the process has
    // set.
    in.imbue(std::locale::classic());
    double value = 0;
    in >> value;
    // A value too large for a double also fails here, whereas the integer readers return their
    // limit.
    if (in.fail())
        return -1.0;
    d.status = 0;
    d.position = end;
    return value;
}

float CStrParser::ConsumeFloat()
{
    double value = ConsumeDouble();
    // Converting a double outside float's range is undefined, so it becomes an infinity first. The
    // status stays 0 and the number is consumed.
    if (value > FLT_MAX)
        return HUGE_VALF;
    if (value < -FLT_MAX)
        return -HUGE_VALF;
    return static_cast<float>(value);
}

uint32_t CStrParser::ConsumeHex()
{
    Internal& d = *m_internal;
    d.status = -1;
    if (d.position >= d.length)
        return 0;
    uint32_t value = 0;
    // Unsigned arithmetic keeps the last eight digits: "123456789" gives 0x23456789. There is no
    // prefix handling, so "0x1F" yields 0 and stops at the 'x'.
    while (d.position < d.length && isHex(d.text[d.position]))
        value = value * 16u + static_cast<uint32_t>(hexValue(d.text[d.position++]));
    d.status = 0;
    return value;
}

int CStrParser::ConsumeIpAddr(char* out, int size, int* family)
{
    Internal& d = *m_internal;
    if (!out || size < 7 || d.position >= d.length)
        return -1;
    std::memset(out, 0, static_cast<size_t>(size));
    const char* t = d.text;
    int p = d.position;
    int next = -1;

    // Four dotted numbers at the position.
    {
        int i = p;
        long long parts[4];
        int n = 0;
        while (n < 4) {
            // i may equal length here; the padding supplies a zero, which is not a digit.
            if (!isDigit(t[i]) || i >= d.length)
                break;
            long long v = 0;
            while (i < d.length && isDigit(t[i])) {
                // Stops growing once the limit is reached, so long digit runs cannot overflow; the
                // remaining digits are skipped and the value is clamped below.
                if (v < INT32_MAX)
                    v = v * 10 + (t[i] - '0');
                ++i;
            }
            parts[n++] = v > INT32_MAX ? INT32_MAX : v;
            if (n < 4) {
                if (i >= d.length || t[i] != '.')
                    break;
                ++i;
            }
        }
        if (n == 4) {
            std::snprintf(out, static_cast<size_t>(size), "%d.%d.%d.%d", static_cast<int>(parts[0]),
                          static_cast<int>(parts[1]), static_cast<int>(parts[2]), static_cast<int>(parts[3]));
            // Skips any further digits and dots too: "1.2.3.4.5" stores four parts but moves past
            // the whole run.
            next = p;
            while (next < d.length && (isDigit(t[next]) || t[next] == '.'))
                ++next;
        }
    }

    auto isAddrChar = [](char c) { return isHex(c) || c == ':' || c == '.' || c == '%'; };
    if (next < 0 && t[p] != '[') {
        int i = p;
        bool colon = false;
        while (i < d.length && isAddrChar(t[i]))
            colon |= t[i++] == ':';
        if (colon) {
            CopyOut(p, i - p, out, size);
            next = i;
        } else {
            // No colon in the run, so start over as a host name: "example.com:80" stores
            // "example.com" and leaves the position on the ':'.
            i = p;
            while (i < d.length && isPrintable(t[i]) && t[i] != ':')
                ++i;
            if (i == p)
                return -1;
            CopyOut(p, i - p, out, size);
            next = i;
        }
    } else if (next < 0) {
        int i = p + 1;
        while (i < d.length && isAddrChar(t[i]))
            ++i;
        if (i >= d.length || t[i] != ']')
            return -1;
        CopyOut(p + 1, i - p - 1, out, size);
        // The brackets are consumed but not stored: "[::1]:443" gives "::1" and leaves the
        // position on the ':' after the bracket.
        next = i + 1;
    }

    int len = static_cast<int>(std::strlen(out));
    if (len == 0)
        return -1;
    d.position = next;
    // An unrecognised address still succeeds, with family -1. Passing null skips both checks.
    if (family) {
        if (addressIsIPv4(out))
            *family = 4;
        else if (addressIsIPv6(out))
            *family = 6;
        else
            *family = -1;
    }
    return len;
}

const char* CStrParser::FindString(const char* buffer, int length, const char* s, int slen)
{
    return findBytes(buffer, length, s, slen, false);
}

const char* CStrParser::FindStringNoCase(const char* buffer, int length, const char* s, int slen)
{
    return findBytes(buffer, length, s, slen, true);
}

int SafeSnprintf(char* buffer, int size, const char* format, ...)
{
    if (!buffer || size <= 0 || !format)
        return 0;
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(buffer, static_cast<size_t>(size), format, args);
    va_end(args);
    if (n < 0) {
        buffer[0] = 0;
        return 0;
    }
    // vsnprintf returns the length it wanted; this returns what was stored. Twelve characters into
    // a size of 8 give 7, so the result can serve as an offset for appending.
    return n < size ? n : size - 1;
}

} // namespace NetFramework
} // namespace Orvane


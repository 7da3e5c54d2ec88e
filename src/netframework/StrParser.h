// Cursor-based text scanner used by the protocol parsers (RTSP, SDP, URLs).
//
// The scanner works on a private copy of the text followed by ten zero
// bytes, so a scan may always look one byte past the last character. The
// position stays within [0, length] whatever is called. Character classes
// are those of the "C" locale.
#ifndef ORVANE_NETFRAMEWORK_STRPARSER_H
#define ORVANE_NETFRAMEWORK_STRPARSER_H

#include <cstdint>

namespace Orvane {
namespace NetFramework {

class CStrParser
{
public:
    CStrParser();
    // A null text gives an empty scanner on which every read fails.
    explicit CStrParser(const char* text);
    CStrParser(const char* text, int length);
    ~CStrParser();

    CStrParser(const CStrParser&) = delete;
    CStrParser& operator=(const CStrParser&) = delete;

    // Replaces the text (position 0, status 0). -1 when the copy cannot be
    // made or the length is negative; the scanner is then empty, status -1.
    int Attach(const char* text);
    int Attach(const char* text, int length);

    const char* GetString() const;
    int GetLength() const;
    int GetCurPosition() const;
    // 0, or -1 after a failed number read or a failed Attach.
    int GetConsumeLen() const;
    int GetLineCount() const;
    char GetCurChar() const;
    char GetPrevChar() const;
    void ResetAll();
    void SetCurPosition(int pos);
    int CompareNoCase(const char* s) const;

    int ConsumeChar(char c);
    int ConsumeWhitespace();
    int ConsumeWhitespaceInLine();
    int ConsumeWord(char* out = nullptr, int size = 0);
    int ConsumeLength(int n, char* out = nullptr, int size = 0);
    int ConsumeSentence(const char* delimiters, char* out = nullptr, int size = 0);
    int ConsumeDigit();
    int ConsumeHexDigits();
    int ConsumeUntil(char c);
    int ConsumeUntilInLine(char c);
    int ConsumeToNextLine();

    int LocateString(const char* s);
    int LocateStringNoCase(const char* s);
    int LocateStringInLine(const char* s);
    int LocateStringNoCaseInLine(const char* s);

    int64_t ConsumeInt64();
    uint64_t ConsumeUint64();
    double ConsumeDouble();
    float ConsumeFloat();
    uint32_t ConsumeHex();
    int64_t ConsumeLongLong() { return ConsumeInt64(); }
    uint64_t ConsumeULongLong() { return ConsumeUint64(); }

    // Reads a dotted IPv4 address, a bare or bracketed IPv6 address or a
    // host name into out (size >= 7). With family: 4, 6 or -1 after trying
    // the text as an address (host names are resolved). Returns the length
    // of out, or -1.
    int ConsumeIpAddr(char* out, int size, int* family = nullptr);

    static const char* FindString(const char* buffer, int length, const char* s, int slen);
    static const char* FindStringNoCase(const char* buffer, int length, const char* s, int slen);

private:
    bool ReadNumber(int& end) const;
    int Locate(const char* s, bool noCase, bool inLine);
    int LineEnd() const;
    int CopyOut(int from, int count, char* out, int size) const;

    struct Internal;
    Internal* m_internal;
};

// snprintf that never reports more than it wrote: the output is cut and
// zero-terminated at size - 1; returns the length of the resulting string.
int SafeSnprintf(char* buffer, int size, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

} // namespace NetFramework
} // namespace Orvane

#endif

/*
 * Drives CStrParser over small literal texts and checks, after a read, both its result and where
 * the parser now stands. Results come in several kinds: a count of characters, a parsed value, or
 * an absolute position for the Locate calls. A numeric read can return -1 or 0 as a real value, so
 * GetConsumeLen tells success (0) from failure (-1). The calls within a test share one parser, so
 * each expectation depends on the reads before it. The last two tests need no parser and cover the
 * static searches and SafeSnprintf.
 */
#include "netframework/StrParser.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using Orvane::NetFramework::CStrParser;
using Orvane::NetFramework::SafeSnprintf;

TEST(StrParser, StatusLineTokens)
{
    CStrParser p("RTSP/1.0 200 OK");
    char word[64];
    EXPECT_EQ(p.ConsumeWord(word, sizeof word), 8);
    EXPECT_STREQ(word, "RTSP/1.0");
    EXPECT_EQ(p.ConsumeWhitespace(), 1);
    EXPECT_EQ(p.ConsumeInt64(), 200);
    EXPECT_EQ(p.GetConsumeLen(), 0);
    // The word, the space and the number took 8 + 1 + 3 characters.
    EXPECT_EQ(p.GetCurPosition(), 12);
    EXPECT_EQ(p.GetCurChar(), ' ');
    EXPECT_EQ(p.GetPrevChar(), '0');
}

TEST(StrParser, DigitRunsAtEndFail)
{
    CStrParser p("  42");
    // A non-digit under the position gives 0, whereas a digit run that reaches the end of the text
    // gives -1 and leaves the position where it was. A run therefore needs a character after it to
    // count as complete, as the ';' does for "a2f" below.
    EXPECT_EQ(p.ConsumeDigit(), 0);
    EXPECT_EQ(p.ConsumeWhitespace(), 2);
    EXPECT_EQ(p.ConsumeDigit(), -1);
    EXPECT_EQ(p.GetCurPosition(), 2);
    EXPECT_EQ(p.ConsumeHexDigits(), -1);
    EXPECT_EQ(p.GetCurPosition(), 2);

    CStrParser q("4a2f;");
    EXPECT_EQ(q.ConsumeDigit(), 1);
    EXPECT_EQ(q.ConsumeHexDigits(), 3);
    EXPECT_EQ(q.GetCurChar(), ';');
}

struct NumberCase
{
    const char* text;
    // The integer read also passes over a fraction: "12.5;" yields 12 but ends at 4. A dot with no
    // digit after it stays unread, so "7." ends at 1.
    int64_t i64;
    int i64End;
    double dbl;
    int dblEnd;
};

TEST(StrParser, NumberTable)
{
    // A failed read leaves the position (-1 in the end columns means 0).
    const NumberCase cases[] = {
        {"12.5;", 12, 4, 12.5, 4},
        {"7.", 7, 1, 7.0, 1},
        {"-3.25x", -3, 5, -3.25, 5},
        {"42", 42, 2, 42.0, 2},
        {"1.2.3", 1, 3, 1.2, 3},
        {"-", -1, 0, -1.0, 0},
        {".5", -1, 0, -1.0, 0},
        {"+5", -1, 0, -1.0, 0},
        {" 5", -1, 0, -1.0, 0},
        {"99999999999999999999", INT64_MAX, 20, 1e20, 20},
        {"-99999999999999999999", INT64_MIN, 21, -1e20, 21},
    };
    for (const NumberCase& c : cases) {
        SCOPED_TRACE(c.text);
        CStrParser p(c.text);
        EXPECT_EQ(p.ConsumeInt64(), c.i64);
        EXPECT_EQ(p.GetCurPosition(), c.i64End);
        // Rows that fail have an end of 0, and this check separates their -1 from a parsed number.
        // Values out of range are no failure: they clamp to INT64_MAX or INT64_MIN and all their
        // digits are consumed.
        EXPECT_EQ(p.GetConsumeLen(), c.i64End ? 0 : -1);
        p.ResetAll();
        EXPECT_DOUBLE_EQ(p.ConsumeDouble(), c.dbl);
        EXPECT_EQ(p.GetCurPosition(), c.dblEnd);
    }
    // The first number is exactly UINT64_MAX and the second is clamped to it. At 'x' the unsigned
    // read fails with 0, the signed one with -1.
    CStrParser u("18446744073709551615 99999999999999999999 x");
    EXPECT_EQ(u.ConsumeUint64(), UINT64_MAX);
    u.ConsumeWhitespace();
    EXPECT_EQ(u.ConsumeUint64(), UINT64_MAX);
    u.ConsumeWhitespace();
    EXPECT_EQ(u.ConsumeUint64(), 0u);
    EXPECT_EQ(u.GetConsumeLen(), -1);
    EXPECT_EQ(u.ConsumeLongLong(), -1);
}

TEST(StrParser, DoubleIgnoresGlobalLocale)
{
    const char* old = std::setlocale(LC_NUMERIC, nullptr);
    // Copied because a later setlocale call may overwrite the string that the pointer refers to.
    std::string saved = old ? old : "C";
    // A locale whose decimal separator is a comma, when the system has one.
    bool set = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") || std::setlocale(LC_NUMERIC, "fr_FR.UTF-8");
    std::locale::global(std::locale(""));
    CStrParser p("0.75");
    EXPECT_DOUBLE_EQ(p.ConsumeDouble(), 0.75);
    EXPECT_FLOAT_EQ(CStrParser("1.5").ConsumeFloat(), 1.5f);
    std::locale::global(std::locale::classic());
    // Must come after the line above: setting a named global C++ locale also sets the C locale,
    // which would undo this restore.
    std::setlocale(LC_NUMERIC, saved.c_str());
    if (!set)
        GTEST_LOG_(INFO) << "no comma-decimal locale installed; classic locale only";
}

TEST(StrParser, HexAccumulatesModulo32)
{
    CStrParser p("1fFz");
    EXPECT_EQ(p.ConsumeHex(), 0x1ffu);
    EXPECT_EQ(p.GetConsumeLen(), 0);
    EXPECT_EQ(p.ConsumeHex(), 0u); // no digit, still a success
    EXPECT_EQ(p.GetConsumeLen(), 0);
    CStrParser big("123456789abc");
    // Twelve digits go in and the low 32 bits remain, which are the last eight digits. The next
    // call is at the end of the text, and unlike the call that met 'z' it reports failure.
    EXPECT_EQ(big.ConsumeHex(), 0x56789abcu);
    EXPECT_EQ(big.ConsumeHex(), 0u);
    EXPECT_EQ(big.GetConsumeLen(), -1);
}

TEST(StrParser, SentenceAndLines)
{
    CStrParser p("a=b\r\nc");
    char tok[8];
    // The result is the token's length; the delimiter is skipped but not counted, so the position
    // moves from 0 to 2.
    EXPECT_EQ(p.ConsumeSentence("=", tok, sizeof tok), 1);
    EXPECT_STREQ(tok, "a");
    EXPECT_EQ(p.GetCurChar(), 'b');
    EXPECT_EQ(p.LocateStringInLine("c"), -1);
    EXPECT_EQ(p.GetCurPosition(), 2);
    EXPECT_EQ(p.LocateString("c"), 5);
    // With no delimiter left, the rest of the text is the token.
    EXPECT_EQ(p.ConsumeSentence(";", tok, sizeof tok), 1);
    EXPECT_EQ(p.GetCurPosition(), 6);
    // At the end: an empty token.
    EXPECT_EQ(p.ConsumeSentence(";", tok, sizeof tok), 0);
    EXPECT_EQ(p.GetLineCount(), 1);

    CStrParser cut("abcdefgh;");
    char small[4];
    // Either character of ";," ends the token. The result is the full length of 8 although only
    // three characters and the terminator fit, and the position still passes the whole token and
    // its delimiter.
    EXPECT_EQ(cut.ConsumeSentence(";,", small, sizeof small), 8);
    EXPECT_STREQ(small, "abc");
    EXPECT_EQ(cut.GetCurPosition(), 9);

    CStrParser lines("one\ntwo\n");
    // This result is a position, not a count: the second call starts at 4 and returns 7.
    EXPECT_EQ(lines.ConsumeToNextLine(), 4);
    EXPECT_EQ(lines.GetCurChar(), 't');
    // The last line feed keeps the position on it.
    EXPECT_EQ(lines.ConsumeToNextLine(), 7);
    EXPECT_EQ(lines.GetCurPosition(), 7);

    CStrParser ws(" \t\r\n  x");
    // The line feed is consumed as the last character of its line, which makes 4; the two spaces
    // of the next line need another call.
    EXPECT_EQ(ws.ConsumeWhitespaceInLine(), 4);
    EXPECT_EQ(ws.ConsumeWhitespaceInLine(), 2);
    EXPECT_EQ(ws.GetCurChar(), 'x');
}

TEST(StrParser, UntilAndLocate)
{
    CStrParser p("Key: Value\r\nNext: x\r\n");
    EXPECT_EQ(p.ConsumeUntil(':'), 3);
    // The nearest 'x' is on the next line, so the search fails and the position stays at 3. A line
    // feed itself can still be found, 8 characters further on.
    EXPECT_EQ(p.ConsumeUntilInLine('x'), -1);
    EXPECT_EQ(p.GetCurPosition(), 3);
    EXPECT_EQ(p.ConsumeUntilInLine('\n'), 8);
    EXPECT_EQ(p.ConsumeUntil('#'), -1);
    EXPECT_EQ(p.GetCurPosition(), 11);
    p.ResetAll();
    EXPECT_EQ(p.LocateStringNoCase("next"), 12);
    // Compares only as many characters as the argument has and does not move the position. An
    // argument longer than the remaining text gives -1.
    EXPECT_EQ(p.CompareNoCase("NEXT:"), 0);
    EXPECT_NE(p.CompareNoCase("Nexu"), 0);
    EXPECT_EQ(p.CompareNoCase("Next: x\r\n and more"), -1);
    // Searches run forward from the position, so "Key" at 0 is out of reach from 12.
    EXPECT_EQ(p.LocateStringNoCaseInLine("KEY"), -1);
    EXPECT_EQ(p.LocateString("Next: x\r\n!"), -1);
    EXPECT_EQ(p.GetCurPosition(), 12);
    EXPECT_EQ(p.ConsumeChar('N'), 13);
    EXPECT_EQ(p.ConsumeChar('N'), -1);
}

TEST(StrParser, WordAndLengthCopies)
{
    CStrParser p("abcdef ghi");
    char out[4];
    EXPECT_EQ(p.ConsumeWord(out, sizeof out), 6);
    EXPECT_STREQ(out, "abc");
    EXPECT_EQ(p.ConsumeWord(out, sizeof out), 0);
    EXPECT_STREQ(out, "");
    // A length beyond the end is cut to the 4 characters left; a negative one is refused without
    // moving.
    EXPECT_EQ(p.ConsumeLength(100, out, sizeof out), 4);
    EXPECT_STREQ(out, " gh");
    EXPECT_EQ(p.GetCurPosition(), 10);
    EXPECT_EQ(p.ConsumeLength(-1), -1);
    EXPECT_EQ(p.GetCurPosition(), 10);
    EXPECT_EQ(p.GetCurChar(), 0);
}

TEST(StrParser, PositionClampsAndEmptyText)
{
    CStrParser ten("0123456789");
    ten.SetCurPosition(1000);
    // Setting the position clamps to the last character, 9, while reading can move it to the end,
    // as "abcdef ghi" shows by reaching 10.
    EXPECT_EQ(ten.GetCurPosition(), 9);
    ten.SetCurPosition(-5);
    EXPECT_EQ(ten.GetCurPosition(), 0);

    CStrParser empty("");
    empty.SetCurPosition(3);
    EXPECT_EQ(empty.GetCurPosition(), 0);
    EXPECT_EQ(empty.GetCurChar(), 0);
    EXPECT_EQ(empty.GetPrevChar(), 0);
    EXPECT_EQ(empty.ConsumeInt64(), -1);
    EXPECT_EQ(empty.ConsumeSentence(";"), 0);
    EXPECT_EQ(empty.ConsumeHex(), 0u);
    EXPECT_EQ(empty.GetLineCount(), 0);

    CStrParser none;
    EXPECT_EQ(none.GetCurChar(), 0);
    EXPECT_EQ(none.ConsumeWord(), 0);
    EXPECT_EQ(none.LocateString("x"), -1);
    char ip[16];
    EXPECT_EQ(none.ConsumeIpAddr(ip, sizeof ip), -1);

    CStrParser bad("abc");
    // A refused Attach also drops the earlier text: "abc" is gone afterwards.
    EXPECT_EQ(bad.Attach("xyz", -1), -1);
    EXPECT_EQ(bad.GetLength(), 0);
    EXPECT_EQ(bad.GetConsumeLen(), -1);
    EXPECT_EQ(bad.GetCurChar(), 0);
}

TEST(StrParser, EmbeddedZeroBytes)
{
    const char text[] = {'a', 0, 'b', '\n', 'c'};
    // The explicit length keeps the text whole; a zero byte is ordinary data here and ends neither
    // a search nor a token.
    CStrParser p(text, sizeof text);
    EXPECT_EQ(p.GetLength(), 5);
    EXPECT_EQ(p.LocateString("b\nc"), 2);
    // The position is 2, before the line feed at 3, yet the count is 1, so it covers more than the
    // line feeds before the position.
    EXPECT_EQ(p.GetLineCount(), 1);
    p.ResetAll();
    EXPECT_EQ(p.ConsumeSentence("x"), 5);
}

struct IpCase
{
    const char* text;
    int result;
    const char* copied;
    int end;
    // 4 or 6, with a host name such as "localhost" reported as 4; -1 when the text was copied but
    // is no valid address.
    int family;
};

TEST(StrParser, IpAddressTable)
{
    const IpCase cases[] = {
        {"[fe80::1]:554", 7, "fe80::1", 9, 6},
        {"192.168.1.10:80", 12, "192.168.1.10", 12, 4},
        {"010.1.1.1/x", 8, "10.1.1.1", 9, 4},
        {"::1 tail", 3, "::1", 3, 6},
        {"localhost:80", 9, "localhost", 9, 4},
        {"[fe80::1", -1, "", 0, 0},
        {"[]:1", -1, "", 0, 0},
        {":80", 3, ":80", 3, -1}, // taken as an IPv6 text that does not parse
        {" 1.2.3.4", -1, "", 0, 0},
        {"999.1.1.1", 9, "999.1.1.1", 9, -1},
    };
    for (const IpCase& c : cases) {
        SCOPED_TRACE(c.text);
        CStrParser p(c.text);
        char out[64];
        int family = 0;
        EXPECT_EQ(p.ConsumeIpAddr(out, sizeof out, &family), c.result);
        if (c.result > 0) {
            EXPECT_STREQ(out, c.copied);
            EXPECT_EQ(family, c.family);
        }
        EXPECT_EQ(p.GetCurPosition(), c.end);
    }
    CStrParser p("[2001:db8::1234]");
    char small[7];
    // Here the result is the cut length, unlike ConsumeWord, and the position still passes the
    // closing bracket. A 7-byte buffer is accepted and cut, while the 6-byte one below is refused
    // outright.
    EXPECT_EQ(p.ConsumeIpAddr(small, sizeof small), 6);
    EXPECT_STREQ(small, "2001:d");
    EXPECT_EQ(p.GetCurPosition(), 16);
    char tiny[6];
    CStrParser q("1.2.3.4");
    EXPECT_EQ(q.ConsumeIpAddr(tiny, sizeof tiny), -1);
    EXPECT_EQ(q.ConsumeIpAddr(nullptr, 64), -1);
}

TEST(StrParser, FreeSearchFunctions)
{
    const char buf[] = "GET / HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello";
    int len = static_cast<int>(std::strlen(buf));
    const char* hit = CStrParser::FindString(buf, len, "\r\n\r\n", 4);
    ASSERT_NE(hit, nullptr);
    EXPECT_EQ(hit - buf, 33);
    EXPECT_EQ(CStrParser::FindStringNoCase(buf, len, "content-length", 14) - buf, 16);
    EXPECT_EQ(CStrParser::FindString(buf, len, "content-length", 14), nullptr);
    // The match must lie wholly within the given length.
    EXPECT_EQ(CStrParser::FindString(buf, 35, "\r\n\r\n", 4), nullptr);
    EXPECT_EQ(CStrParser::FindString(nullptr, 5, "a", 1), nullptr);
    EXPECT_EQ(CStrParser::FindString(buf, 0, "G", 1), nullptr);
    EXPECT_EQ(CStrParser::FindString(buf, len, "G", 0), nullptr);
}

TEST(StrParser, SafeSnprintfCuts)
{
    char buf[8];
    // Returns the characters actually stored, 7, where the standard snprintf would return the
    // untruncated 10.
    EXPECT_EQ(SafeSnprintf(buf, sizeof buf, "%s", "0123456789"), 7);
    EXPECT_STREQ(buf, "0123456");
    EXPECT_EQ(SafeSnprintf(buf, sizeof buf, "%d", 42), 2);
    EXPECT_STREQ(buf, "42");
    EXPECT_EQ(SafeSnprintf(buf, 0, "%d", 42), 0);
}

// Random operation sequences over a random text: the position must stay
// within [0, length] and no operation may read outside the copy.
#include "netframework/StrParser.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

using Orvane::NetFramework::CStrParser;

namespace {

struct Input
{
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    // Past the end this gives 0 instead of failing, so an operation can take its arguments without
    // checking what is left.
    uint8_t byte() { return at < size ? data[at++] : 0; }
    bool done() const { return at >= size; }
    // A short string taken from the input (NUL-terminated, up to 8 bytes).
    std::string word()
    {
        // A zero byte uses up one of the n places but is dropped, so the word can come out shorter
        // than n and c_str() still shows all of it.
        size_t n = byte() % 9;
        std::string s;
        for (size_t i = 0; i < n && !done(); ++i) {
            char c = static_cast<char>(byte());
            if (c)
                s.push_back(c);
        }
        return s;
    }
};

// Relies on the caller having filled out with 'X' before the operation. With size 10, bytes 10 to
// 62 must still be 'X'; byte 63 holds the terminator and is not compared. Sizes 63 and 64 leave
// nothing to compare.
void check(const CStrParser& p, const char* out, int size)
{
    int pos = p.GetCurPosition();
    if (pos < 0 || pos > p.GetLength())
        std::abort();
    // Copies stay within the size they were given.
    for (int i = size; out && i < 63; ++i) {
        if (out[i] != 'X')
            std::abort();
    }
    (void)p.GetCurChar();
    (void)p.GetPrevChar();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Input in{data, size};
    size_t textLen = in.byte();
    // Low byte first: 0x05 then 0x01 asks for 261 bytes. The clamp keeps the text inside the
    // input, and what follows it is the operation stream.
    textLen |= static_cast<size_t>(in.byte()) << 8;
    if (textLen > in.size - in.at)
        textLen = in.size - in.at;
    std::string text(reinterpret_cast<const char*>(in.data + in.at), textLen);
    in.at += textLen;

    CStrParser p(text.data(), static_cast<int>(text.size()));
    char out[64];
    for (int steps = 0; steps < 512 && !in.done(); ++steps) {
        uint8_t op = in.byte();
        // The modulus is 65, so sizes run from 0 to the full 64 and both extremes are tried.
        int size = in.byte() % (sizeof out + 1);
        // Refilled at every step, or bytes written by an earlier operation would look like an
        // overrun in check.
        std::memset(out, 'X', sizeof out);
        out[sizeof out - 1] = 0;
        switch (op % 32) {
        case 0: p.ConsumeChar(static_cast<char>(in.byte())); break;
        case 1: p.ConsumeWhitespace(); break;
        case 2: p.ConsumeWhitespaceInLine(); break;
        case 3: p.ConsumeWord(out, size); break;
        // The signed cast makes negative lengths possible as well, from -128 to 127.
        case 4: p.ConsumeLength(static_cast<int8_t>(in.byte()), out, size); break;
        case 5: p.ConsumeSentence(in.word().c_str(), out, size); break;
        case 6: p.ConsumeDigit(); break;
        case 7: p.ConsumeHexDigits(); break;
        case 8: p.ConsumeUntil(static_cast<char>(in.byte())); break;
        case 9: p.ConsumeUntilInLine(static_cast<char>(in.byte())); break;
        case 10: p.ConsumeToNextLine(); break;
        case 11: p.LocateString(in.word().c_str()); break;
        case 12: p.LocateStringNoCase(in.word().c_str()); break;
        case 13: p.LocateStringInLine(in.word().c_str()); break;
        case 14: p.LocateStringNoCaseInLine(in.word().c_str()); break;
        case 15: p.ConsumeInt64(); break;
        case 16: p.ConsumeUint64(); break;
        case 17: p.ConsumeDouble(); break;
        case 18: p.ConsumeFloat(); break;
        case 19: p.ConsumeHex(); break;
        case 20: p.ConsumeIpAddr(out, size); break;
        // Positions run from -512 to 508 in steps of 4, so they can fall before the text or beyond
        // its end.
        case 21: p.SetCurPosition(static_cast<int8_t>(in.byte()) * 4); break;
        case 22: p.ResetAll(); break;
        case 23: p.CompareNoCase(in.word().c_str()); break;
        case 24: p.GetLineCount(); break;
        case 25: {
            std::string s = in.word();
            CStrParser::FindString(text.data(), static_cast<int>(text.size()), s.data(), static_cast<int>(s.size()));
            CStrParser::FindStringNoCase(text.data(), static_cast<int>(text.size()), s.data(),
                                         static_cast<int>(s.size()));
            break;
        }
        case 26: {
            // Re-attach a slice of the text, sometimes with a bad length.
            int8_t n = static_cast<int8_t>(in.byte());
            size_t len = static_cast<size_t>(n < 0 ? 0 : n);
            if (len > text.size())
                len = text.size();
            // A negative n is passed on unchanged, while others are cut to the text: -5 stays -5,
            // and 100 over a 30-byte text becomes 30. The parser stays attached this way for the
            // steps that follow.
            p.Attach(text.data(), n < 0 ? n : static_cast<int>(len));
            break;
        }
        default: p.ConsumeWord(); break;
        }
        check(p, out, size);
    }
    return 0;
}

/*
 * Converts bytes to Base64 text and back. Encoding walks the input in groups of three bytes;
 * decoding first measures the leading run of alphabet characters and then turns that run into
 * bytes through a reverse table. Callers size their buffers with the length functions, or use the
 * bounded decode, which checks the size itself.
 */
#include "utils/Base64.h"

#include <cstring>

namespace Orvane {
namespace Infra {

namespace {

const char s_alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Reverse table: 0 to 63 for alphabet characters, 64 for everything else.
struct ReverseTable
{
    unsigned char value[256];
    ReverseTable()
    {
        // Marks every byte as foreign first; the loop then overwrites the 64 alphabet entries and
        // leaves out the string's NUL.
        std::memset(value, 64, sizeof value);
        for (int i = 0; i < 64; ++i)
            value[static_cast<unsigned char>(s_alphabet[i])] = static_cast<unsigned char>(i);
    }
};

// Filled during static initialization, so decoding has to come after that.
const ReverseTable s_reverse;

inline unsigned char rev(const char* p)
{
    // The cast keeps characters above 127 from becoming negative indexes where char is signed.
    return s_reverse.value[static_cast<unsigned char>(*p)];
}

// Leading characters of text that belong to the alphabet.
int validLength(const char* text)
{
    if (text == nullptr)
        return 0;
    const char* p = text;
    // NUL and '=' both map to 64, so the scan stops at padding and at the terminator.
    while (rev(p) < 64)
        ++p;
    return static_cast<int>(p - text);
}

// Exact byte count without the NUL: 6 characters give 2 * 3 - 2 = 4 bytes.
int decodedLength(int v)
{
    return ((v + 3) / 4) * 3 - ((4 - v % 4) % 4);
}

int decodeValid(unsigned char* out, const char* in, int v)
{
    unsigned char* o = out;
    for (; v >= 4; v -= 4, in += 4) {
        // "TWFu" reads as 19, 22, 5, 46 and gives 77, 97, 110, which is "Man"; the casts cut off
        // the bits above eight.
        unsigned a = rev(in), b = rev(in + 1), c = rev(in + 2), d = rev(in + 3);
        *o++ = static_cast<unsigned char>(a << 2 | b >> 4);
        *o++ = static_cast<unsigned char>(b << 4 | c >> 2);
        *o++ = static_cast<unsigned char>(c << 6 | d);
    }
    // Two leftover characters give one byte and three give two; a single one holds only six bits
    // and gives none.
    if (v >= 2) {
        unsigned a = rev(in), b = rev(in + 1);
        *o++ = static_cast<unsigned char>(a << 2 | b >> 4);
        if (v == 3) {
            unsigned c = rev(in + 2);
            *o++ = static_cast<unsigned char>(b << 4 | c >> 2);
        }
    }
    *o = '\0';
    return static_cast<int>(o - out);
}

} // namespace

int base64EncodeLen(int n)
{
    // Each started group of three takes four characters: 4 bytes need 2 * 4 + 1 = 9.
    return ((n + 2) / 3) * 4 + 1;
}

int base64Encode(char* out, const unsigned char* in, int n)
{
    char* o = out;
    int i = 0;
    for (; i + 2 < n; i += 3) {
        unsigned v = unsigned(in[i]) << 16 | unsigned(in[i + 1]) << 8 | in[i + 2];
        *o++ = s_alphabet[v >> 18];
        *o++ = s_alphabet[(v >> 12) & 63];
        *o++ = s_alphabet[(v >> 6) & 63];
        *o++ = s_alphabet[v & 63];
    }
    // One or two bytes remain. A lone 'M' (77) becomes "TQ==", two bytes end in a single '='.
    if (i < n) {
        unsigned v = unsigned(in[i]) << 16;
        if (i + 1 < n)
            v |= unsigned(in[i + 1]) << 8;
        *o++ = s_alphabet[v >> 18];
        *o++ = s_alphabet[(v >> 12) & 63];
        *o++ = i + 1 < n ? s_alphabet[(v >> 6) & 63] : '=';
        *o++ = '=';
    }
    *o = '\0';
    return static_cast<int>(o - out) + 1;
}

int base64DecodeLen(const char* text)
{
    // Rounds up to whole groups, so it can exceed the real need: 6 characters ask for 7 although 5
    // would do.
    return ((validLength(text) + 3) / 4) * 3 + 1;
}

int base64Decode(unsigned char* out, const char* text)
{
    int v = validLength(text);
    int n = decodeValid(out, text, v);
    return n;
}

int base64Decode(unsigned char* out, std::size_t size, const char* text)
{
    int v = validLength(text);
    // The test comes before the first write, and the extra 1 is for the NUL.
    if (out == nullptr || size < static_cast<std::size_t>(decodedLength(v)) + 1)
        return -1;
    return decodeValid(out, text, v);
}

} // namespace Infra
} // namespace Orvane

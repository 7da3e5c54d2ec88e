/*
 * Computes an MD5 digest over a message that may arrive in pieces. Data passed to update() is cut
 * into 64-byte blocks that transform() mixes into four chaining values, while a tail shorter than
 * a block waits in the state. hex() adds the padding and the message length, keeps the 16-byte
 * digest and prints it, so it can be called again for the same digits. The next non-empty update()
 * after that starts a new message by itself, and init() drops whatever was gathered so far.
 */
#include "utils/Md5.h"

#include "infra/Log.h"

#include <cstring>

namespace Orvane {
namespace Utils {

struct CMd5::State
{
    std::uint32_t h[4];
    // Message length in bits. It also tells how full block is, as (bits >> 3) & 63, so no separate
    // fill count has to be kept in step.
    std::uint64_t bits;
    unsigned char block[64];
    unsigned char digest[16];
    // Set once digest holds the result; from then on h, bits and block are zeroed and no longer
    // describe a message.
    bool finalised;
};

namespace {

// n must lie in 1 to 31, because a shift by 32 is undefined for a 32-bit value. The steps below
// use 4 to 23.
inline std::uint32_t rotl(std::uint32_t x, int n)
{
    return (x << n) | (x >> (32 - n));
}

// Builds the word byte by byte, lowest first, so neither the host's byte order nor the alignment
// of p matters: 01 02 03 04 gives 0x04030201. The casts come before the shifts to keep p[3] << 24
// out of signed int.
inline std::uint32_t load32(const unsigned char* p)
{
    return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) |
           (std::uint32_t(p[3]) << 24);
}

inline void store32(unsigned char* p, std::uint32_t v)
{
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
    p[2] = static_cast<unsigned char>(v >> 16);
    p[3] = static_cast<unsigned char>(v >> 24);
}

// A bitwise choice without a branch: where a bit of x is 1 the result takes y, otherwise z.
#define MD5_F(x, y, z) ((z) ^ ((x) & ((y) ^ (z))))
#define MD5_G(x, y, z) ((y) ^ ((z) & ((x) ^ (y))))
#define MD5_H(x, y, z) ((x) ^ (y) ^ (z))
#define MD5_I(x, y, z) ((y) ^ ((x) | ~(z)))
// Sums wrap modulo 2^32, as MD5 needs. Between steps the roles of a, b, c and d rotate through the
// argument order, so no values are moved.
#define MD5_STEP(f, a, b, c, d, x, t, s) (a) = (b) + rotl((a) + f((b), (c), (d)) + (x) + (t), (s))

// One 64-byte block into the chaining values.
void transform(std::uint32_t h[4], const unsigned char* p)
{
    std::uint32_t x[16];
    for (int i = 0; i < 16; ++i)
        x[i] = load32(p + 4 * i);
    // Work on copies, since the old chaining values are needed again for the additions at the end.
    std::uint32_t a = h[0], b = h[1], c = h[2], d = h[3];

    MD5_STEP(MD5_F, a, b, c, d, x[0], 0xd76aa478, 7);
    MD5_STEP(MD5_F, d, a, b, c, x[1], 0xe8c7b756, 12);
    MD5_STEP(MD5_F, c, d, a, b, x[2], 0x242070db, 17);
    MD5_STEP(MD5_F, b, c, d, a, x[3], 0xc1bdceee, 22);
    MD5_STEP(MD5_F, a, b, c, d, x[4], 0xf57c0faf, 7);
    MD5_STEP(MD5_F, d, a, b, c, x[5], 0x4787c62a, 12);
    MD5_STEP(MD5_F, c, d, a, b, x[6], 0xa8304613, 17);
    MD5_STEP(MD5_F, b, c, d, a, x[7], 0xfd469501, 22);
    MD5_STEP(MD5_F, a, b, c, d, x[8], 0x698098d8, 7);
    MD5_STEP(MD5_F, d, a, b, c, x[9], 0x8b44f7af, 12);
    MD5_STEP(MD5_F, c, d, a, b, x[10], 0xffff5bb1, 17);
    MD5_STEP(MD5_F, b, c, d, a, x[11], 0x895cd7be, 22);
    MD5_STEP(MD5_F, a, b, c, d, x[12], 0x6b901122, 7);
    MD5_STEP(MD5_F, d, a, b, c, x[13], 0xfd987193, 12);
    MD5_STEP(MD5_F, c, d, a, b, x[14], 0xa679438e, 17);
    MD5_STEP(MD5_F, b, c, d, a, x[15], 0x49b40821, 22);

    // From here the words are taken in another order for each group of 16 steps: index (5i + 1)
    // mod 16 here, then (3i + 5) mod 16, then 7i mod 16.
    MD5_STEP(MD5_G, a, b, c, d, x[1], 0xf61e2562, 5);
    MD5_STEP(MD5_G, d, a, b, c, x[6], 0xc040b340, 9);
    MD5_STEP(MD5_G, c, d, a, b, x[11], 0x265e5a51, 14);
    MD5_STEP(MD5_G, b, c, d, a, x[0], 0xe9b6c7aa, 20);
    MD5_STEP(MD5_G, a, b, c, d, x[5], 0xd62f105d, 5);
    MD5_STEP(MD5_G, d, a, b, c, x[10], 0x02441453, 9);
    MD5_STEP(MD5_G, c, d, a, b, x[15], 0xd8a1e681, 14);
    MD5_STEP(MD5_G, b, c, d, a, x[4], 0xe7d3fbc8, 20);
    MD5_STEP(MD5_G, a, b, c, d, x[9], 0x21e1cde6, 5);
    MD5_STEP(MD5_G, d, a, b, c, x[14], 0xc33707d6, 9);
    MD5_STEP(MD5_G, c, d, a, b, x[3], 0xf4d50d87, 14);
    MD5_STEP(MD5_G, b, c, d, a, x[8], 0x455a14ed, 20);
    MD5_STEP(MD5_G, a, b, c, d, x[13], 0xa9e3e905, 5);
    MD5_STEP(MD5_G, d, a, b, c, x[2], 0xfcefa3f8, 9);
    MD5_STEP(MD5_G, c, d, a, b, x[7], 0x676f02d9, 14);
    MD5_STEP(MD5_G, b, c, d, a, x[12], 0x8d2a4c8a, 20);

    MD5_STEP(MD5_H, a, b, c, d, x[5], 0xfffa3942, 4);
    MD5_STEP(MD5_H, d, a, b, c, x[8], 0x8771f681, 11);
    MD5_STEP(MD5_H, c, d, a, b, x[11], 0x6d9d6122, 16);
    MD5_STEP(MD5_H, b, c, d, a, x[14], 0xfde5380c, 23);
    MD5_STEP(MD5_H, a, b, c, d, x[1], 0xa4beea44, 4);
    MD5_STEP(MD5_H, d, a, b, c, x[4], 0x4bdecfa9, 11);
    MD5_STEP(MD5_H, c, d, a, b, x[7], 0xf6bb4b60, 16);
    MD5_STEP(MD5_H, b, c, d, a, x[10], 0xbebfbc70, 23);
    MD5_STEP(MD5_H, a, b, c, d, x[13], 0x289b7ec6, 4);
    MD5_STEP(MD5_H, d, a, b, c, x[0], 0xeaa127fa, 11);
    MD5_STEP(MD5_H, c, d, a, b, x[3], 0xd4ef3085, 16);
    MD5_STEP(MD5_H, b, c, d, a, x[6], 0x04881d05, 23);
    MD5_STEP(MD5_H, a, b, c, d, x[9], 0xd9d4d039, 4);
    MD5_STEP(MD5_H, d, a, b, c, x[12], 0xe6db99e5, 11);
    MD5_STEP(MD5_H, c, d, a, b, x[15], 0x1fa27cf8, 16);
    MD5_STEP(MD5_H, b, c, d, a, x[2], 0xc4ac5665, 23);

    MD5_STEP(MD5_I, a, b, c, d, x[0], 0xf4292244, 6);
    MD5_STEP(MD5_I, d, a, b, c, x[7], 0x432aff97, 10);
    MD5_STEP(MD5_I, c, d, a, b, x[14], 0xab9423a7, 15);
    MD5_STEP(MD5_I, b, c, d, a, x[5], 0xfc93a039, 21);
    MD5_STEP(MD5_I, a, b, c, d, x[12], 0x655b59c3, 6);
    MD5_STEP(MD5_I, d, a, b, c, x[3], 0x8f0ccc92, 10);
    MD5_STEP(MD5_I, c, d, a, b, x[10], 0xffeff47d, 15);
    MD5_STEP(MD5_I, b, c, d, a, x[1], 0x85845dd1, 21);
    MD5_STEP(MD5_I, a, b, c, d, x[8], 0x6fa87e4f, 6);
    MD5_STEP(MD5_I, d, a, b, c, x[15], 0xfe2ce6e0, 10);
    MD5_STEP(MD5_I, c, d, a, b, x[6], 0xa3014314, 15);
    MD5_STEP(MD5_I, b, c, d, a, x[13], 0x4e0811a1, 21);
    MD5_STEP(MD5_I, a, b, c, d, x[4], 0xf7537e82, 6);
    MD5_STEP(MD5_I, d, a, b, c, x[11], 0xbd3af235, 10);
    MD5_STEP(MD5_I, c, d, a, b, x[2], 0x2ad7d2bb, 15);
    MD5_STEP(MD5_I, b, c, d, a, x[9], 0xeb86d391, 21);

    // Adding the old values back makes this block's result depend on the blocks before it and
    // keeps the steps from being simply run backwards.
    h[0] += a;
    h[1] += b;
    h[2] += c;
    h[3] += d;
}

#undef MD5_F
#undef MD5_G
#undef MD5_H
#undef MD5_I
#undef MD5_STEP

} // namespace

CMd5::CMd5() : m_state(new State)
{
    init();
}

CMd5::~CMd5()
{
    delete m_state;
}

void CMd5::init()
{
    m_state->h[0] = 0x67452301;
    m_state->h[1] = 0xefcdab89;
    m_state->h[2] = 0x98badcfe;
    m_state->h[3] = 0x10325476;
    m_state->bits = 0;
    std::memset(m_state->block, 0, sizeof m_state->block);
    std::memset(m_state->digest, 0, sizeof m_state->digest);
    m_state->finalised = false;
}

void CMd5::update(const void* data, std::uint32_t length)
{
    if (data == nullptr || length == 0)
        return;
    // Must come before the fill is worked out, as init() sets bits back to 0.
    if (m_state->finalised)
        init();

    const unsigned char* p = static_cast<const unsigned char*>(data);
    // Bytes already waiting in block, taken before length is added: after 70 bytes, bits is 560
    // and used is 70 & 63 = 6.
    std::size_t used = static_cast<std::size_t>((m_state->bits >> 3) & 63);
    m_state->bits += std::uint64_t(length) << 3;

    // Complete the waiting block first, or the bytes would be hashed out of order. With 60 waiting
    // and 10 new, 4 fill the block and 6 go on to the code below.
    if (used) {
        std::size_t room = 64 - used;
        if (length < room) {
            std::memcpy(m_state->block + used, p, length);
            return;
        }
        std::memcpy(m_state->block + used, p, room);
        transform(m_state->h, m_state->block);
        p += room;
        length -= static_cast<std::uint32_t>(room);
    }
    // Whole blocks are read straight from the caller's memory without a copy.
    for (; length >= 64; p += 64, length -= 64)
        transform(m_state->h, p);
    if (length)
        std::memcpy(m_state->block, p, length);
}

void CMd5::hex(char* hash)
{
    LUMA_ASSERT(hash != NULL);
    State* st = m_state;
    if (!st->finalised) {
        std::uint64_t bits = st->bits;
        std::size_t used = static_cast<std::size_t>((bits >> 3) & 63);
        // There is room for the marker byte, because update() never leaves a full block behind and
        // used is at most 63.
        st->block[used++] = 0x80;
        // The length needs the last 8 bytes. A tail of 55 bytes plus the marker just fits; with 56
        // the marker makes 57, so this block is closed and another one carries the length.
        if (used > 56) {
            std::memset(st->block + used, 0, 64 - used);
            transform(st->h, st->block);
            used = 0;
        }
        std::memset(st->block + used, 0, 56 - used);
        // The length goes in lowest byte first, and from the copy taken before padding, so the
        // padding is not counted.
        for (int i = 0; i < 8; ++i)
            st->block[56 + i] = static_cast<unsigned char>(bits >> (8 * i));
        transform(st->h, st->block);
        for (int i = 0; i < 4; ++i)
            store32(st->digest + 4 * i, st->h[i]);
        // Only the digest survives finalisation.
        std::memset(st->h, 0, sizeof st->h);
        st->bits = 0;
        std::memset(st->block, 0, sizeof st->block);
        st->finalised = true;
    }
    static const char digits[] = "0123456789abcdef";
    for (int i = 0; i < 16; ++i) {
        // High half of the byte first, so 0x4f prints as "4f".
        hash[2 * i] = digits[st->digest[i] >> 4];
        hash[2 * i + 1] = digits[st->digest[i] & 15];
    }
}

} // namespace Utils
} // namespace Orvane

/*
 * Checks the MD5 class against published digests, its rules for reuse, and OpenSSL on random data.
 * One object can serve many messages: asking for the digest ends a message, and the next non-empty
 * update begins another. The helpers turn both sides into lower-case hex so they compare as
 * strings.
 */
#include "utils/Md5.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

using Orvane::Utils::CMd5;

namespace {

std::string hexOf(CMd5& md5)
{
    // The 33rd byte is a guard: hex must write exactly 32 characters and no NUL, so the terminator
    // is added here after the check.
    char out[33];
    std::memset(out, 'x', sizeof out);
    md5.hex(out);
    EXPECT_EQ(out[32], 'x') << "hex wrote past 32 characters";
    out[32] = '\0';
    return out;
}

std::string opensslMd5(const unsigned char* data, std::size_t n)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(data, n, digest, &len, EVP_md5(), nullptr);
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned i = 0; i < len; ++i) {
        hex += digits[digest[i] >> 4];
        hex += digits[digest[i] & 15];
    }
    return hex;
}

} // namespace

TEST(Md5Test, Rfc1321TestSuite)
{
    struct Case { const char* text; const char* digest; };
    const Case cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const Case& c : cases) {
        CMd5 md5;
        // A fresh object needs no init call before its first update.
        md5.update(c.text, static_cast<std::uint32_t>(std::strlen(c.text)));
        EXPECT_EQ(hexOf(md5), c.digest) << '"' << c.text << '"';
    }
}

TEST(Md5Test, HexIsStableAndUpdateAfterHexStartsANewMessage)
{
    CMd5 md5;
    md5.update("abc", 3);
    EXPECT_EQ(hexOf(md5), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(hexOf(md5), "900150983cd24fb0d6963f7d28e17f72");
    md5.update(nullptr, 5);  // ignored, not a new message
    md5.update("a", 0);
    EXPECT_EQ(hexOf(md5), "900150983cd24fb0d6963f7d28e17f72");
    md5.update("a", 1);
    EXPECT_EQ(hexOf(md5), "0cc175b9c0f1b6a831c399e269772661");
    // init discards the finished message, so the digest becomes that of empty input.
    md5.init();
    EXPECT_EQ(hexOf(md5), "d41d8cd98f00b204e9800998ecf8427e");
}

TEST(Md5Test, RandomInputsInRandomPiecesMatchOpenssl)
{
    std::mt19937 rng(20240611);
    std::vector<unsigned char> data;
    CMd5 md5;  // reused: every hex starts the next message afresh
    for (int i = 0; i < 10000; ++i) {
        // Most inputs stay under 300 bytes; one in a hundred may reach 4999, to cover many blocks.
        std::size_t n = (i % 100 == 0) ? rng() % 5000 : rng() % 300;
        data.resize(n);
        for (auto& b : data)
            b = static_cast<unsigned char>(rng());
        std::size_t at = 0;
        while (at < n) {
            // Pieces of 1 to 130 bytes end before, on and beyond the 64-byte block boundaries.
            std::size_t piece = 1 + rng() % 130;
            if (piece > n - at)
                piece = n - at;
            md5.update(data.data() + at, static_cast<std::uint32_t>(piece));
            at += piece;
        }
        // Without an update, hex would repeat the previous round's digest, so an empty message has
        // to be started by init.
        if (n == 0)
            md5.init();
        ASSERT_EQ(hexOf(md5), opensslMd5(data.data(), n)) << "input " << i << ", " << n << " bytes";
    }
}

TEST(Md5DeathTest, NullOutputIsAnAssertion)
{
    CMd5 md5;
    // The pattern is a regular expression matched against the dying child's error output, hence
    // the escaped brackets.
    EXPECT_DEATH(md5.hex(nullptr), "assertion \\(hash != NULL\\) failed");
}

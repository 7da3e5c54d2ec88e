/*
 * Checks the Base64 encoder and decoder against fixed cases and against OpenSSL's block coder on
 * random data. The rules pinned down are that lengths include the terminating NUL, that decoding
 * stops at the first character outside the alphabet, and that an incomplete last group still
 * yields its whole bytes. The random test derives its expected counts from expectedCount, because
 * OpenSSL takes whole groups only.
 */
#include "utils/Base64.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

using namespace Orvane::Infra;

namespace {

std::string encode(const std::string& bytes, int* result = nullptr)
{
    // base64EncodeLen has to include the NUL, since the result is read back as a C string.
    std::vector<char> out(base64EncodeLen(static_cast<int>(bytes.size())));
    int r = base64Encode(out.data(), reinterpret_cast<const unsigned char*>(bytes.data()),
                         static_cast<int>(bytes.size()));
    if (result)
        *result = r;
    return out.data();
}

// The count the decoder must return for v valid characters.
int expectedCount(int v)
{
    // Each started group counts 3 bytes, less one per missing character: 6 characters give 6 - 2 =
    // 4, and 5 give 6 - 3 = 3, so a lone last character adds nothing.
    return ((v + 3) / 4) * 3 - ((4 - v % 4) % 4);
}

} // namespace

TEST(Base64Test, EdgeTable)
{
    int r = 0;
    EXPECT_EQ(encode("abc", &r), "YWJj");
    EXPECT_EQ(r, 5);
    EXPECT_EQ(encode("ab", &r), "YWI=");
    EXPECT_EQ(r, 5);
    EXPECT_EQ(encode("a", &r), "YQ==");
    EXPECT_EQ(r, 5);
    EXPECT_EQ(encode("", &r), "");
    EXPECT_EQ(r, 1);
    EXPECT_EQ(base64EncodeLen(3), 5);
    EXPECT_EQ(base64EncodeLen(0), 1);
    EXPECT_EQ(base64DecodeLen("YWJj"), 4);
    EXPECT_EQ(base64DecodeLen("YWI="), 4);
    EXPECT_EQ(base64DecodeLen(""), 1);

    // The space in "YW Jj" ends the input after two characters, which hold one byte; the line
    // break in "YWJj\r\nZA==" likewise hides the second group.
    struct Case { const char* text; int count; const char* bytes; };
    const Case cases[] = {
        {"YWI=", 2, "ab"},      {"YW Jj", 1, "a"},  {"", 0, ""},         {"YWJj", 3, "abc"},
        {"YWJjZA", 4, "abcd"},  {"Y", 0, ""},       {"YWJjZ", 3, "abc"}, {"YWJj\r\nZA==", 3, "abc"},
        {"+/+/", 3, "\xfb\xff\xbf"},
    };
    for (const Case& c : cases) {
        unsigned char out[16];
        // A non-zero fill proves that the NUL checked below was written by the decoder.
        std::memset(out, 0x55, sizeof out);
        ASSERT_LE(base64DecodeLen(c.text), int(sizeof out));
        EXPECT_EQ(base64Decode(out, c.text), c.count) << c.text;
        EXPECT_EQ(std::memcmp(out, c.bytes, c.count), 0) << c.text;
        EXPECT_EQ(out[c.count], 0) << "NUL behind " << c.text;
    }
}

TEST(Base64Test, BoundedDecodeRefusesAShortBuffer)
{
    unsigned char out[8];
    std::memset(out, 0x55, sizeof out);
    EXPECT_EQ(base64Decode(out, 3, "YWJj"), -1);  // 3 bytes and the NUL need 4
    // A refused call must leave the start of the buffer as it was.
    EXPECT_EQ(out[0], 0x55);
    EXPECT_EQ(base64Decode(out, 4, "YWJj"), 3);
    // Comparing 4 bytes takes in the NUL.
    EXPECT_EQ(std::memcmp(out, "abc", 4), 0);
    EXPECT_EQ(base64Decode(out, 1, ""), 0);
    // Even empty text needs one byte for its NUL.
    EXPECT_EQ(base64Decode(out, 0, ""), -1);
    EXPECT_EQ(base64Decode(nullptr, 8, "YWJj"), -1);
    // The bound follows the bytes actually produced, not base64DecodeLen.
    EXPECT_EQ(base64Decode(out, 2, "YQ"), 1);
}

TEST(Base64Test, RandomInputsMatchOpensslBlockCoding)
{
    // The fixed seed makes a failing round repeatable.
    std::mt19937 rng(7);
    for (int i = 0; i < 10000; ++i) {
        int n = static_cast<int>(rng() % 300);
        std::vector<unsigned char> in(n);
        for (auto& b : in)
            b = static_cast<unsigned char>(rng());

        std::vector<char> ours(base64EncodeLen(n));
        int r = base64Encode(ours.data(), in.data(), n);
        std::vector<unsigned char> theirs(base64EncodeLen(n) + 4);
        int len = EVP_EncodeBlock(theirs.data(), in.data(), n);
        // EVP_EncodeBlock leaves the NUL out of its count; base64Encode includes it.
        ASSERT_EQ(r, len + 1) << i;
        ASSERT_STREQ(ours.data(), reinterpret_cast<const char*>(theirs.data())) << i;

        // Decode a valid encoding, cut after a random number of characters.
        std::string text(ours.data());
        std::size_t cut = text.empty() ? 0 : rng() % (text.size() + 1);
        // Even rounds keep the whole text, so the full round trip is checked as well as cut input.
        if (i % 2 == 0)
            cut = text.size();
        std::string prefix = text.substr(0, cut);
        // npos turns into -1 here, meaning no padding was found.
        int v = static_cast<int>(prefix.find('='));
        if (v < 0)
            v = static_cast<int>(prefix.size());

        std::vector<unsigned char> decoded(base64DecodeLen(prefix.c_str()));
        int count = base64Decode(decoded.data(), prefix.c_str());
        ASSERT_EQ(count, expectedCount(v)) << i;
        ASSERT_EQ(decoded[count], 0) << i;
        ASSERT_EQ(base64Decode(decoded.data(), decoded.size(), prefix.c_str()), count) << i;

        // The oracle takes whole groups only; its padding counts as output.
        std::string whole = prefix.substr(0, prefix.size() - prefix.size() % 4);
        if (whole.empty())
            continue;
        std::vector<unsigned char> oracle(whole.size() / 4 * 3 + 1);
        int olen = EVP_DecodeBlock(oracle.data(), reinterpret_cast<const unsigned char*>(whole.data()),
                                   static_cast<int>(whole.size()));
        int wholeValid = static_cast<int>(std::min(whole.find('='), whole.size()));
        int wholeCount = expectedCount(wholeValid);
        // For "YQ==" the oracle reports 3 bytes while only 1 is real, so its count is just an
        // upper bound.
        ASSERT_LE(wholeCount, olen) << i;
        ASSERT_EQ(std::memcmp(decoded.data(), oracle.data(), wholeCount), 0) << i;
        if (cut == text.size()) {
            ASSERT_EQ(count, static_cast<int>(in.size())) << i;
            ASSERT_EQ(std::memcmp(decoded.data(), in.data(), in.size()), 0) << i;
        }
    }
}

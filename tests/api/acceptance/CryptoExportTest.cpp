// Acceptance: the AES-ECB and Base64 exports. Known answers are the
// SP 800-38A ECB vectors (their keys have no zero byte, since the key is
// taken as text) and values made with "openssl enc -aes-128-ecb -nopad".

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/DeviceFixture.h"

namespace {

// The tests compare the AES exports with known answers, then cover partial blocks, shared buffers,
// key lengths and refused arguments, and end with Base64 through a device login. Most AES calls go
// through run, which hands back the whole output buffer, filler included, so a test can see which
// bytes were left alone. Hex text is turned into bytes here, and kPlain relies on that during
// static initialisation.
std::string unhex(const std::string& hex)
{
    std::string out;
    // Takes digits in pairs; a single one left over is dropped, so "abc" gives the one byte 0xAB.
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// The pointer lives only as long as the string; a temporary is good until the end of the full call
// expression.
const unsigned char* bytes(const std::string& s)
{
    return reinterpret_cast<const unsigned char*>(s.data());
}

// Encrypts (or decrypts) with an output buffer of outSize bytes; returns
// the result and the bytes written.
int run(bool encrypt, const std::string& key, int bits, const std::string& in, std::string& out,
        std::uint32_t outSize)
{
    // At least one element, so data() is not null when outSize is 0. The 0xEE filler marks bytes
    // that were not written.
    std::vector<unsigned char> buffer(outSize ? outSize : 1, 0xEE);
    int n = encrypt ? QVIX_AES_Encrypt(key.c_str(), bits, 0, bytes(in), static_cast<int>(in.size()),
                                       buffer.data(), outSize)
                    : QVIX_AES_Decrypt(key.c_str(), bits, 0, bytes(in), static_cast<int>(in.size()),
                                       buffer.data(), outSize);
    // Copies outSize bytes whatever n is, so filler shows up after a refusal or behind a short
    // result.
    out.assign(reinterpret_cast<const char*>(buffer.data()), outSize);
    return n;
}

// 64 bytes, four AES blocks; cases with a shorter cipher text use its start.
const std::string kPlain = unhex(
    "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
    "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710");

TEST(AesExport, KnownAnswersForEveryKeySize)
{
    struct Case
    {
        const char* key;
        int bits;
        const char* cipher;
    } cases[] = {
        {"2b7e151628aed2a6abf7158809cf4f3c", 128,
         "3ad77bb40d7a3660a89ecaf32466ef97f5d3d58503b9699de785895a96fdbaaf"
         "43b1cd7f598ece23881b00e3ed0306887b0c785e27e8ad3f8223207104725dd4"},
        {"8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b", 192, "bd334f1d6e45f25ff712a214571fa5cc"},
        {"603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4", 256,
         "f3eed1bdb5d2a03c064b5a7e3db181f8"},
    };
    for (const Case& c : cases) {
        const std::string key = unhex(c.key);
        const std::string expected = unhex(c.cipher);
        // The 128-bit row has 64 bytes of cipher text and uses all of kPlain; the other two have
        // 16 and use its first block.
        const std::string plain = kPlain.substr(0, expected.size());
        std::string out;
        // The output is exactly as large as the input, so this also shows that whole blocks gain
        // no padding block.
        ASSERT_EQ(run(true, key, c.bits, plain, out, static_cast<std::uint32_t>(expected.size())),
                  static_cast<int>(expected.size())) << c.bits;
        EXPECT_EQ(out, expected) << c.bits;
        // Decrypts the published cipher text, not the result above, so the two directions are
        // checked independently.
        ASSERT_EQ(run(false, key, c.bits, expected, out, static_cast<std::uint32_t>(expected.size())),
                  static_cast<int>(expected.size())) << c.bits;
        EXPECT_EQ(out, plain) << c.bits;
    }
}

TEST(AesExport, PartialBlockIsZeroFilledAndKeptOnDecrypt)
{
    const std::string key = unhex("2b7e151628aed2a6abf7158809cf4f3c");
    // The explicit length makes it one full block and a single byte.
    const std::string plain = std::string("0123456789abcdef\x01", 17);
    std::string out;
    // 17 bytes give 32; an output of 31 bytes is refused and left alone.
    EXPECT_EQ(run(true, key, 128, plain, out, 31), 0);
    EXPECT_EQ(out, std::string(31, '\xEE'));
    ASSERT_EQ(run(true, key, 128, plain, out, 40), 32);
    EXPECT_EQ(out.substr(0, 32), unhex("5d9caf02529ee002dcff2b13ff1a8f707e59379b5233969d25a5ad2ce335cb3e"));
    // The 8 bytes beyond the 32 written keep their filler.
    EXPECT_EQ(out.substr(32), std::string(8, '\xEE'));
    // The round trip keeps the zero padding.
    std::string back;
    ASSERT_EQ(run(false, key, 128, out.substr(0, 32), back, 32), 32);
    // 17 bytes and 15 zeros: the original length is not stored, so a caller has to keep it.
    EXPECT_EQ(back, plain + std::string(15, '\0'));
    // A partial block of the cipher text is zero-filled and decrypted too.
    ASSERT_EQ(run(false, key, 128, out.substr(0, 20), back, 32), 32);
    // Only the first block is compared. The second was made from 4 cipher bytes and 12 zeros, so
    // it does not give back the plain text.
    EXPECT_EQ(back.substr(0, 16), plain.substr(0, 16));
}

TEST(AesExport, InPlace)
{
    const std::string key = unhex("2b7e151628aed2a6abf7158809cf4f3c");
    std::string buffer = kPlain;
    unsigned char* data = reinterpret_cast<unsigned char*>(&buffer[0]);
    const int n = static_cast<int>(buffer.size());
    // Input and output are the same pointer. 64 bytes are whole blocks, so the result fits
    // exactly.
    ASSERT_EQ(QVIX_AES_Encrypt(key.c_str(), 128, 0, data, n, data, n), n);
    EXPECT_EQ(buffer.substr(0, 16), unhex("3ad77bb40d7a3660a89ecaf32466ef97"));
    ASSERT_EQ(QVIX_AES_Decrypt(key.c_str(), 128, 0, data, n, data, n), n);
    EXPECT_EQ(buffer, kPlain);
}

TEST(AesExport, KeyTextIsCutOrZeroFilled)
{
    const std::string plain = "0123456789abcdef";
    std::string shortKey, forty, sixteen;
    // "abcde" and 11 zero bytes.
    ASSERT_EQ(run(true, "abcde", 128, plain, shortKey, 16), 16);
    EXPECT_EQ(shortKey, unhex("a3d0aad2b55d5bbb8eb80ebb74de6a8c"));
    const std::string key40 = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789abcd";
    ASSERT_EQ(run(true, key40, 128, plain, forty, 16), 16);
    ASSERT_EQ(run(true, key40.substr(0, 16), 128, plain, sixteen, 16), 16);
    // Equal results prove that a 128-bit key uses only the first 16 of the 40 characters.
    EXPECT_EQ(forty, sixteen);
}

TEST(AesExport, Refusals)
{
    const std::string key = unhex("2b7e151628aed2a6abf7158809cf4f3c");
    const std::string plain = kPlain.substr(0, 16);
    std::string out;
    // The 64-byte output is ample for one block, so the key size is the only cause of the refusal.
    for (int bits : {100, 0, -128, 64, 512})
        EXPECT_EQ(run(true, key, bits, plain, out, 64), 0) << bits;
    // Empty input returns 0 as well, so a caller cannot tell it from a refusal.
    EXPECT_EQ(run(true, key, 128, "", out, 64), 0);
    unsigned char buffer[16];
    // -16 is a multiple of the block size, which leaves the sign as the reason for the 0.
    EXPECT_EQ(QVIX_AES_Encrypt(key.c_str(), 128, 0, bytes(plain), -16, buffer, 16), 0);
    EXPECT_EQ(QVIX_AES_Encrypt(nullptr, 128, 0, bytes(plain), 16, buffer, 16), 0);
    EXPECT_EQ(QVIX_AES_Decrypt(key.c_str(), 128, 0, nullptr, 16, buffer, 16), 0);
    EXPECT_EQ(QVIX_AES_Decrypt(key.c_str(), 128, 0, bytes(plain), 16, nullptr, 16), 0);
}

// ---- Base64 -------------------------------------------------------------------

class Base64Export : public DeviceServiceTest
{
};

TEST_F(Base64Export, ThreeBytesGiveFourCharactersAndANul)
{
    // The bits regroup as 111110 111111 111100 000000, that is 62, 63, 60 and 0, or "+/8A". This
    // covers the two characters that differ in the URL alphabet.
    const unsigned char in[] = {0xFB, 0xFF, 0x00};
    char out[8];
    std::memset(out, 'X', sizeof(out));
    EXPECT_EQ(QVIX_Trans2base24Data(login, out, in, 3), 1);
    // Compared by length, so the closing NUL is checked too; out[5] then shows that writing
    // stopped there.
    EXPECT_EQ(std::string(out, 5), std::string("+/8A\0", 5));
    EXPECT_EQ(out[5], 'X');
    EXPECT_EQ(QVIX_Trans2base24Data(login, out, in, 1), 1);
    // 0xFB alone gives 62 and, with four zero bits added, 48: "+w" and two padding signs.
    EXPECT_STREQ(out, "+w==");
    // Unlike the AES calls, a negative length succeeds here and writes an empty string.
    EXPECT_EQ(QVIX_Trans2base24Data(login, out, in, -4), 1);
    EXPECT_STREQ(out, "");

    int notALogin = 0;
    // Filled again so that the last check can show a refused handle leaves the output alone.
    std::memset(out, 'X', sizeof(out));
    EXPECT_EQ(QVIX_Trans2base24Data(reinterpret_cast<QVIX_HANDLE>(&notALogin), out, in, 3), 0);
    EXPECT_EQ(out[0], 'X');
}

} // namespace

// Base64 and AES helpers: plain data transforms, no device involved.

#include <climits>
#include <cstring>

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include "api/HandleList.h"
#include "api/Login.h"
#include "api/Startup.h"
#include "lumastrel/Lumastrel.h"
#include "utils/Base64.h"

namespace {

const EVP_CIPHER* ecbCipher(int keyBits)
{
    switch (keyBits) {
    case 128:
        return EVP_aes_128_ecb();
    case 192:
        return EVP_aes_192_ecb();
    case 256:
        return EVP_aes_256_ecb();
    default:
        return nullptr;
    }
}

// AES-ECB over whole 16-byte blocks; a partial last block is zero-filled to
// 16 bytes first. No padding is added or removed, so the output has
// 16 x ceil(inputLength / 16) bytes. 0 on any failure; an output that is too
// small is not touched.
int aesEcb(bool encrypt, const char* key, int keyBits, const unsigned char* input,
           int inputLength, unsigned char* output, std::uint32_t outputSize)
{
    // The key length is checked before anything is allocated.
    const EVP_CIPHER* cipher = ecbCipher(keyBits);
    if (!cipher || !key || !input || !output || inputLength <= 0)
        return 0;
    const int block = 16;
    const long long total = (static_cast<long long>(inputLength) + block - 1) / block * block;
    if (total > INT_MAX || total > static_cast<long long>(outputSize))
        return 0;

    // The key text up to its NUL, cut to the key size; the rest stays zero.
    const std::size_t keyBytes = static_cast<std::size_t>(keyBits / 8);
    unsigned char keyBuffer[32] = {0};
    std::memcpy(keyBuffer, key, ::strnlen(key, keyBytes));

    const int whole = inputLength / block * block;
    const int rest = inputLength - whole;
    int written = 0;
    bool ok = false;
    // Straight into the caller's buffer (the input's own buffer will do; a
    // partial overlap will not): the checks above are the only failures a
    // caller can cause.
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    if (ctx && EVP_CipherInit_ex(ctx, cipher, nullptr, keyBuffer, nullptr, encrypt ? 1 : 0) == 1
        && EVP_CIPHER_CTX_set_padding(ctx, 0) == 1) {
        ok = true;
        int n = 0;
        if (whole > 0) {
            ok = EVP_CipherUpdate(ctx, output, &n, input, whole) == 1;
            written += n;
        }
        if (ok && rest > 0) {
            unsigned char last[16] = {0};
            std::memcpy(last, input + whole, static_cast<std::size_t>(rest));
            ok = EVP_CipherUpdate(ctx, output + written, &n, last, block) == 1;
            written += n;
            OPENSSL_cleanse(last, sizeof(last));
        }
        if (ok) {
            ok = EVP_CipherFinal_ex(ctx, output + written, &n) == 1;
            written += n;
        }
    }
    EVP_CIPHER_CTX_free(ctx);
    OPENSSL_cleanse(keyBuffer, sizeof(keyBuffer));
    if (!ok || written != total) {
        // Never half a result.
        OPENSSL_cleanse(output, static_cast<std::size_t>(total));
        return 0;
    }
    return written;
}

} // namespace

LUMA_API int QVIX_Trans2base24Data(QVIX_HANDLE loginId, char* output, const unsigned char* input,
                                   int inputLength)
{
    if (!ApiStartup::initialised(__func__))
        return 0;
    if (!checkLoginID(loginId) || !output)
        return 0;
    // A negative length is empty.
    if (inputLength < 0)
        inputLength = 0;
    if (inputLength > 0 && !input)
        return 0;
    Orvane::Infra::base64Encode(output, input, inputLength);
    return 1;
}

LUMA_API int QVIX_AES_Encrypt(const char* key, int keyBits, std::intptr_t, const unsigned char* input,
                              int inputLength, unsigned char* output, std::uint32_t outputSize)
{
    return aesEcb(true, key, keyBits, input, inputLength, output, outputSize);
}

LUMA_API int QVIX_AES_Decrypt(const char* key, int keyBits, std::intptr_t, const unsigned char* input,
                              int inputLength, unsigned char* output, std::uint32_t outputSize)
{
    return aesEcb(false, key, keyBits, input, inputLength, output, outputSize);
}

#ifndef LUMA_TESTS_SUPPORT_AUTHTESTSUPPORT_H
#define LUMA_TESTS_SUPPORT_AUTHTESTSUPPORT_H

// Independent (OpenSSL) hashing and encoding, and a reader of Digest and
// challenge parameters, for the tests of the HTTP and RTSP authentication.

#include <openssl/evp.h>

#include <string>
#include <vector>

namespace LumaTest {

inline std::string md5Hex(const std::string& text)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(text.data(), text.size(), digest, &n, EVP_md5(), nullptr);
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned i = 0; i < n; ++i) {
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 15];
    }
    return out;
}

inline std::string base64(const std::string& text)
{
    std::vector<unsigned char> out(4 * ((text.size() + 2) / 3) + 1);
    int n = EVP_EncodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                            static_cast<int>(text.size()));
    return std::string(reinterpret_cast<char*>(out.data()), static_cast<size_t>(n));
}

// The value of a parameter inside an Authorization or challenge line
// (quoted or bare), or "" when absent.
inline std::string authParam(const std::string& text, const std::string& name)
{
    size_t pos = 0;
    while ((pos = text.find(name + "=", pos)) != std::string::npos) {
        if (pos == 0 || text[pos - 1] == ' ' || text[pos - 1] == ',') {
            size_t v = pos + name.size() + 1;
            if (v < text.size() && text[v] == '"') {
                size_t e = text.find('"', v + 1);
                return text.substr(v + 1, e - v - 1);
            }
            size_t e = text.find_first_of(",\r\n", v);
            return text.substr(v, e - v);
        }
        pos += name.size();
    }
    return "";
}

} // namespace LumaTest

#endif

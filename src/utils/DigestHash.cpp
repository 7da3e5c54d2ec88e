#include "utils/DigestHash.h"

#include <cstdint>

#include "utils/Md5.h"

namespace Orvane {
namespace Utils {

std::string md5Hex(const std::string& text)
{
    CMd5 md5;
    md5.update(text.data(), static_cast<std::uint32_t>(text.size()));
    char hash[33];
    md5.hex(hash);
    return std::string(hash, 32);
}

std::string digestHa1(const std::string& user, const std::string& realm, const std::string& password)
{
    return md5Hex(user + ":" + realm + ":" + password);
}

std::string digestResponse(const std::string& ha1, const std::string& nonce, const std::string& nc,
                           const std::string& cnonce, const std::string& qop, const std::string& ha2)
{
    if (qop.empty())
        return md5Hex(ha1 + ":" + nonce + ":" + ha2);
    return md5Hex(ha1 + ":" + nonce + ":" + nc + ":" + cnonce + ":" + qop + ":" + ha2);
}

}  // namespace Utils
}  // namespace Orvane

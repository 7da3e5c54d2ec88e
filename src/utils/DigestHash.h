// The MD5 steps of HTTP Digest (RFC 2617), shared by the CGI client and the
// RTSP authentication.
#ifndef ORVANE_UTILS_DIGESTHASH_H
#define ORVANE_UTILS_DIGESTHASH_H

#include <string>

namespace Orvane {
namespace Utils {

// MD5 of text as 32 lower-case hex digits.
std::string md5Hex(const std::string& text);

// HA1 = MD5(user ":" realm ":" password).
std::string digestHa1(const std::string& user, const std::string& realm, const std::string& password);

// MD5(ha1 ":" nonce ":" nc ":" cnonce ":" qop ":" ha2), or without a qop
// MD5(ha1 ":" nonce ":" ha2). nc is the 8-digit hex count.
std::string digestResponse(const std::string& ha1, const std::string& nonce, const std::string& nc,
                           const std::string& cnonce, const std::string& qop, const std::string& ha2);

}  // namespace Utils
}  // namespace Orvane

#endif

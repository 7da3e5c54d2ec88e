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

// The value of parameter `name` (any case) of one challenge, the value of
// one WWW-Authenticate header: "scheme name=token, name="quoted string",
// ...", read by the quoted-string rules (a backslash escapes the next
// character). 1 with the value; 0 when the parameter is absent; -1 when the
// list is broken before or at it (an unterminated quote, a parameter
// without '=') or its value holds a control character (CR and LF among
// them), a quote or a backslash: the value is copied between quotes into a
// request, where it must stay inside its header line and its quotes.
// quoted (when given) tells whether the value stood in quotes.
int challengeParam(const std::string& challenge, const char* name, std::string& value, bool* quoted = nullptr);

// True when text holds no CR, LF or NUL: it may be written into a header line.
bool fitsHeaderLine(const std::string& text);

}  // namespace Utils
}  // namespace Orvane

#endif

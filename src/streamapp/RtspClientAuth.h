// Client side of HTTP-style authentication for the RTSP session and the
// talkback client: Basic, and Digest with MD5, MD5-sess and qop "auth" or
// "auth-int". The owner sets the credentials, the URI and the method, hands
// in the server's challenge (a WWW-Authenticate value) and asks for the
// Authorization value.
#ifndef ORVANE_STREAMAPP_RTSPCLIENTAUTH_H
#define ORVANE_STREAMAPP_RTSPCLIENTAUTH_H

#include <cstdint>
#include <string>

namespace Orvane {
namespace StreamApp {

class RtspClientAuth
{
public:
    enum Scheme { SCHEME_NONE = 0, SCHEME_BASIC = 1, SCHEME_DIGEST = 2 };

    RtspClientAuth();
    virtual ~RtspClientAuth();
    RtspClientAuth(const RtspClientAuth&) = delete;
    RtspClientAuth& operator=(const RtspClientAuth&) = delete;

    void setUser(const std::string& user) { m_user = user; }
    void setPassword(const std::string& password);
    // The URI of the protected request; "/" when empty.
    void setUri(const std::string& uri) { m_uri = uri; }
    // The method word Digest hashes, as text (the talkback client's "POST").
    void setMethodText(const std::string& method) { m_method = method; }
    // From a method code: DESCRIBE, SETUP, PLAY, PAUSE, TEARDOWN,
    // SET_PARAMETER, GET_PARAMETER; every other code gives "OPTIONS".
    void setMethod(int method);
    // Stores the challenge and detects its scheme.
    void setChallenge(const std::string& challenge);

    // The Authorization header value ("Basic ..." or "Digest ..."), or false.
    bool getAuthorization(std::string& value);

    int scheme() const { return m_scheme; }
    const std::string& method() const { return m_method; }
    const std::string& uri() const { return m_uri; }

protected:
    // A fresh client nonce: MD5 of the microsecond clock (its 8 bytes,
    // little-endian). Tests replace it.
    virtual std::string newCnonce();

private:
    struct Param
    {
        bool set = false;
        std::string value;
    };

    static int detectScheme(const std::string& challenge);
    bool basic(std::string& value);
    bool digest(std::string& value);
    bool readChallenge();

    std::string m_user;
    std::string m_password;
    std::string m_uri;
    std::string m_challenge;
    std::string m_method;
    Param m_realm, m_domain, m_nonce, m_opaque, m_stale, m_algorithm, m_qop;
    std::uint32_t m_nc;
    Param m_cnonce;
    Param m_sessionHa1;
    int m_scheme;
};

}  // namespace StreamApp
}  // namespace Orvane

#endif

// Basic and Digest answers, checked against OpenSSL's MD5 and Base64.
#include <gtest/gtest.h>

#include <string>

#include "support/AuthTestSupport.h"
#include "streamapp/RtspClientAuth.h"
#include "streamapp/RtspMethod.h"

using namespace Orvane::StreamApp;
using LumaTest::authParam;
using LumaTest::base64;
using LumaTest::md5Hex;

namespace {

// Replaces the source of client nonces with a known value, so that a Digest answer can be
// predicted to the last character.
class FixedCnonceAuth : public RtspClientAuth
{
public:
    explicit FixedCnonceAuth(std::string cnonce) : m_cnonce(std::move(cnonce)) {}
    // Counts the calls to newCnonce(). As each call returns the same text, a surplus draw could
    // not be seen in the answer itself.
    int drawn = 0;

protected:
    std::string newCnonce() override
    {
        ++drawn;
        return m_cnonce;
    }

private:
    std::string m_cnonce;
};

// The challenge offers two qop values, so an answer to it also has to choose between them.
const char kRfcChallenge[] =
    "Digest realm=\"testrealm@host.com\", qop=\"auth,auth-int\", nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", "
    "opaque=\"5ccc069c403ebaf9f0171e9517f40e41\"";

}  // namespace

TEST(RtspClientAuth, RfcVector)
{
    FixedCnonceAuth auth("0a4f113b");
    auth.setUser("Mufasa");
    auth.setPassword("Circle Of Life");
    auth.setUri("/dir/index.html");
    // GET is not among the words setMethod() can give, so the method is set as text.
    auth.setMethodText("GET");
    auth.setChallenge(kRfcChallenge);
    EXPECT_EQ(auth.scheme(), RtspClientAuth::SCHEME_DIGEST);
    std::string value;
    ASSERT_TRUE(auth.getAuthorization(value));
    // The whole value is compared, which fixes the order of the parts and the quotes around qop
    // and nc as well as the hash. Of the two qop values offered, auth is taken.
    EXPECT_EQ(value,
              "Digest username=\"Mufasa\", realm=\"testrealm@host.com\", nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", "
              "uri=\"/dir/index.html\", response=\"6629fae49393a05397450978507c4ef1\", cnonce=\"0a4f113b\", "
              "opaque=\"5ccc069c403ebaf9f0171e9517f40e41\", qop=\"auth\", nc=\"00000001\"");
}

TEST(RtspClientAuth, QopChoice)
{
    // The cases spell out the choice: auth wins wherever it stands in the list, with or without a
    // space before it; auth-int is taken only when auth is absent; a match ignores case but is
    // sent back as the server wrote it; an unknown value is passed over.
    struct Case
    {
        const char* qop;
        const char* sent;  // "" for none
    } cases[] = {
        {"auth", "auth"}, {"auth-int", "auth-int"}, {"auth-int,auth", "auth"}, {"auth-int, auth", "auth"},
        {"AUTH", "AUTH"}, {"other", ""},        {"auth-conf,auth-int", "auth-int"},
    };
    for (const Case& c : cases) {
        FixedCnonceAuth auth("c0ffee");
        auth.setUser("u");
        auth.setPassword("p");
        auth.setUri("rtsp://h/x");
        auth.setMethod(RTSP_DESCRIBE);
        auth.setChallenge(std::string("Digest realm=\"r\", nonce=\"n\", qop=\"") + c.qop + "\"");
        std::string value;
        // An offer with no known qop is still answered, in the form that has no qop.
        ASSERT_TRUE(auth.getAuthorization(value)) << c.qop;
        EXPECT_EQ(authParam(value, "qop"), c.sent) << c.qop;
        std::string ha1 = md5Hex("u:r:p");
        std::string sent = c.sent;
        bool authInt = sent == "auth-int";
        // For auth-int the hash of the message body is joined to method and URI; in the other
        // cases these two are hashed alone.
        std::string ha2 = md5Hex("DESCRIBE:rtsp://h/x" + (authInt ? ":" + md5Hex("") : std::string()));
        // With a qop the hash also covers the count, the client nonce and the qop word as sent.
        // For "auth-int,auth" that is ha1:n:00000001:c0ffee:auth:ha2, and for "AUTH" the capitals
        // go into the hash; without a qop only ha1:n:ha2 is left.
        std::string expected = sent.empty() ? md5Hex(ha1 + ":n:" + ha2)
                                            : md5Hex(ha1 + ":n:00000001:c0ffee:" + sent + ":" + ha2);
        EXPECT_EQ(authParam(value, "response"), expected) << c.qop;
        if (sent.empty()) {
            // Client nonce and count may appear only together with a qop here. The search for
            // "nc=" cannot hit "nonce=", which has an e before its equals sign.
            EXPECT_EQ(value.find("cnonce"), std::string::npos);
            EXPECT_EQ(value.find("nc="), std::string::npos);
        }
    }
}

TEST(RtspClientAuth, Md5SessCrossChecked)
{
    FixedCnonceAuth auth("abcdef0123456789");
    auth.setUser("admin");
    auth.setPassword("pw");
    auth.setUri("rtsp://10.0.0.1/live");
    auth.setMethod(RTSP_SETUP);
    auth.setChallenge("Digest realm=\"cam\", nonce=\"N1\", algorithm=\"MD5-sess\", qop=\"auth\"");
    std::string value;
    ASSERT_TRUE(auth.getAuthorization(value));
    // The fixed nonce would hide a second draw in the text, so only the counter can show it. A
    // real second draw would put different nonces into the key and the response, and the server
    // could not reproduce the hash.
    EXPECT_EQ(auth.drawn, 1);  // one client nonce for both steps
    // The session key hashes the usual user, realm and password hash once more, together with the
    // server's and the client's nonce.
    std::string ha1 = md5Hex(md5Hex("admin:cam:pw") + ":N1:abcdef0123456789");
    std::string ha2 = md5Hex("SETUP:rtsp://10.0.0.1/live");
    EXPECT_EQ(authParam(value, "response"), md5Hex(ha1 + ":N1:00000001:abcdef0123456789:auth:" + ha2));
    EXPECT_EQ(authParam(value, "algorithm"), "MD5-sess");
    // Without qop the session key still needs a client nonce and count.
    auth.setChallenge("Digest realm=\"cam\", nonce=\"N2\", algorithm=\"MD5-sess\"");
    ASSERT_TRUE(auth.getAuthorization(value));
    // The same object answers a second challenge. Method and URI are unchanged, so ha2 is still
    // valid; the new nonce N2 alters only the key and the response.
    ha1 = md5Hex(md5Hex("admin:cam:pw") + ":N2:abcdef0123456789");
    EXPECT_EQ(authParam(value, "response"), md5Hex(ha1 + ":N2:" + ha2));
    // The count is still 1 on the second answer, which uses a new nonce.
    EXPECT_EQ(authParam(value, "nc"), "00000001");
}

TEST(RtspClientAuth, NoQopAndHeaderParts)
{
    FixedCnonceAuth auth("x");
    auth.setUser("admin");
    auth.setPassword("secret");
    auth.setMethod(RTSP_PLAY);
    auth.setChallenge("Digest realm=\"r\", nonce=\"n\", algorithm=MD5");
    std::string value;
    ASSERT_TRUE(auth.getAuthorization(value));
    // Unquoted algorithm: not found, plain MD5, no algorithm part; empty uri is "/".
    EXPECT_EQ(value, "Digest username=\"admin\", realm=\"r\", nonce=\"n\", uri=\"/\", response=\"" +
                         md5Hex(md5Hex("admin:r:secret") + ":n:" + md5Hex("PLAY:/")) + "\"");
    // With neither qop nor a session key there is no use for a client nonce, so none may be drawn.
    EXPECT_EQ(auth.drawn, 0);

    // The scheme word is accepted in lower case too.
    auth.setChallenge("digest realm=\"r\", nonce=\"n\", qop=\"auth\"");
    ASSERT_TRUE(auth.getAuthorization(value));
    EXPECT_EQ(value.find("opaque"), std::string::npos);
    // The tail compared is 15 characters: a comma and a space, nc=, two quotes and eight digits.
    // It shows that nothing follows the count.
    EXPECT_EQ(value.substr(value.size() - 15), ", nc=\"00000001\"");
    EXPECT_EQ(auth.drawn, 1);
}

// Uses the real class, whose nonce is not known beforehand, so only its length and its lower-case
// hexadecimal digits can be checked.
TEST(RtspClientAuth, RealClientNonceIs32HexDigits)
{
    RtspClientAuth auth;
    auth.setUser("u");
    auth.setChallenge("Digest realm=\"r\", nonce=\"n\", qop=\"auth\"");
    std::string value;
    ASSERT_TRUE(auth.getAuthorization(value));
    std::string cnonce = authParam(value, "cnonce");
    EXPECT_EQ(cnonce.size(), 32u);
    EXPECT_EQ(cnonce.find_first_not_of("0123456789abcdef"), std::string::npos);
}

TEST(RtspClientAuth, Basic)
{
    RtspClientAuth auth;
    auth.setUser("admin");
    auth.setChallenge("basic realm=\"x\"");
    std::string value;
    ASSERT_TRUE(auth.getAuthorization(value));
    // A password that was never set counts as empty, and the colon is still written. Neither
    // method nor URI is needed for Basic.
    EXPECT_EQ(value, "Basic " + base64("admin:"));
    auth.setPassword("p@ss:w0rd");
    ASSERT_TRUE(auth.getAuthorization(value));
    // A colon inside the password is kept as it is; only the first one separates the user.
    EXPECT_EQ(value, "Basic " + base64("admin:p@ss:w0rd"));
    // Long credentials are refused, never cut.
    auth.setPassword(std::string(1600, 'p'));
    // With "admin:" in front, 1606 characters are refused while the 1206 tried next are accepted,
    // so the limit lies between the two.
    EXPECT_FALSE(auth.getAuthorization(value));
    auth.setPassword(std::string(1200, 'p'));
    ASSERT_TRUE(auth.getAuthorization(value));
    EXPECT_EQ(value, "Basic " + base64("admin:" + std::string(1200, 'p')));
}

TEST(RtspClientAuth, Failures)
{
    std::string value;
    // The user is required even for Basic, unlike the password.
    RtspClientAuth noUser;
    noUser.setChallenge("Basic realm=\"x\"");
    EXPECT_FALSE(noUser.getAuthorization(value));
    // Realm and nonce are both required, and the algorithm must be a known one. "md5-sess" in
    // lower case is refused, although "md5" in lower case is accepted further down.
    for (const char* challenge :
         {"Digest nonce=\"n\"", "Digest realm=\"r\"", "Digest realm=\"r\", nonce=\"n\", algorithm=\"SHA-256\"",
          "Digest realm=\"r\", nonce=\"n\", algorithm=\"md5-sess\"", "Bearer x", "",
          // Values that would leave their header line or their quotes in
          // the request, and broken lists: nothing of them is sent.
          "Digest realm=\"r\", nonce=\"n\rX-Injected: 1\"", "Digest realm=\"a\nb\", nonce=\"n\"",
          "Digest realm=\"a\\\"b\", nonce=\"n\"", "Digest realm=\"r\", nonce=\"n\", opaque=\"o\x01\"",
          "Digest realm=\"r\", nonce=\"n", "Digest realm, nonce=\"n\""}) {
        // A new object for each challenge, so that nothing left from an earlier one can influence
        // the result.
        RtspClientAuth auth;
        auth.setUser("u");
        auth.setChallenge(challenge);
        EXPECT_FALSE(auth.getAuthorization(value)) << challenge;
    }
    RtspClientAuth md5;
    md5.setUser("u");
    md5.setChallenge("Digest realm=\"r\", nonce=\"n\", algorithm=\"md5\"");
    EXPECT_TRUE(md5.getAuthorization(value));
    RtspClientAuth lineEnd;
    lineEnd.setUser("u\r\nX-Injected: 1");
    lineEnd.setChallenge("Digest realm=\"r\", nonce=\"n\"");
    EXPECT_FALSE(lineEnd.getAuthorization(value));
    // A valid user is put back first, so that the carriage return in the URI is the only reason
    // left for the second refusal.
    lineEnd.setUser("u");
    lineEnd.setUri("rtsp://h/a\rb");
    EXPECT_FALSE(lineEnd.getAuthorization(value));
    // A parameter is its own name, not the end of another one; an escaped
    // ordinary character is that character.
    md5.setChallenge("Digest xrealm=\"bad\", nonce=\"n\", realm=\"g\\ood\"");
    ASSERT_TRUE(md5.getAuthorization(value));
    // The C++ literal holds one backslash, so the challenge says g\ood, which reads as good.
    // Taking "bad" would mean that the end of xrealm had matched.
    EXPECT_EQ(authParam(value, "realm"), "good");
}

TEST(RtspClientAuth, MethodTable)
{
    // Codes without a word of their own, here 2, 5, 10 and -1, fall back to OPTIONS, the word that
    // also belongs to code 0.
    struct Case
    {
        int code;
        const char* word;
    } cases[] = {{0, "OPTIONS"},       {1, "DESCRIBE"},       {2, "OPTIONS"}, {3, "SETUP"},
                 {4, "PLAY"},          {5, "OPTIONS"},        {6, "PAUSE"},   {7, "TEARDOWN"},
                 {8, "SET_PARAMETER"}, {9, "GET_PARAMETER"}, {10, "OPTIONS"}, {-1, "OPTIONS"}};
    RtspClientAuth auth;
    for (const Case& c : cases) {
        // The object is reused, so each call must replace the word left by the one before.
        auth.setMethod(c.code);
        EXPECT_EQ(auth.method(), c.word) << c.code;
    }
}

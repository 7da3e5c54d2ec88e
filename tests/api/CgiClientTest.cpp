// CCGClient against a scripted HTTP server on loopback: the request bytes of
// every form, the authenticated retries, the answer parsing, the final
// notices and the redirect to TLS.
#include "api/CGClient.h"

#include <fcntl.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/NetTestSupport.h"
#include "support/HttpTestPeer.h"

using namespace HttpPeer;

namespace {

::testing::Environment* const g_pool = ::testing::AddGlobalTestEnvironment(new PoolEnvironment);

// Written out here rather than taken from the client, so that a changed boundary fails the byte
// comparisons below.
const char* const kBoundary = "ZnGpDtePMx0KrHh_G0X99Yef9r8JZsRJSXC";
// The first CRLF ends the file's bytes and belongs to the delimiter, not to the data.
const std::string kTrailer = std::string("\r\n--") + kBoundary + "\r\n";
// The 2-byte body matches its Content-Length, so the exchange can complete without the server
// closing the connection.
const char* const kOk = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";

// One client and what its callback saw; closed at the end of the test.
struct Client
{
    // Held as a plain pointer and never deleted here: Close() gives the object up to the reactor,
    // which deletes it.
    CCGClient* c = new CCGClient;
    Recorder rec;

    // Ties the callback to the address of rec, so a Client has to stay where it was made while an
    // exchange runs.
    CGIDataProc proc() { return CGIDataProc(&Recorder::onCgi, &rec); }
    bool cgi(uint16_t port, const std::string& url, const char* host = "127.0.0.1")
    {
        // The credentials are the ones expectedDigest() and the Basic checks assume, and 77 is the
        // user value that must come back in the events.
        return c->startCgiRequest(host, port, "admin", "secret", url.c_str(), proc(), 77);
    }
    bool http(uint16_t port, const std::string& url, const char* session)
    {
        return c->startHttpRequest("127.0.0.1", port, "admin", "secret", url.c_str(), session,
                                   proc(), 77);
    }
    bool post(uint16_t port, const std::string& url, const char* file, const std::string& body,
              const char* session = "sess9")
    {
        // The body goes as pointer and size, so NUL bytes inside it count as data.
        return c->startPostRequest("127.0.0.1", port, "admin", "secret", url.c_str(), file,
                                   reinterpret_cast<const unsigned char*>(body.data()),
                                   static_cast<unsigned>(body.size()), session, proc(), 77);
    }
    // The single final notice (status other than 200 and 1), or -100.
    int finalStatus()
    {
        // -100 stands for "no final notice". Statuses 200 and 1 are passed over because they come
        // with delivered bodies; a second final notice fails the expectation below.
        int status = -100;
        int finals = 0;
        for (const Event& e : rec.events())
            if (e.status != 200 && e.status != 1) {
                status = e.status;
                ++finals;
            }
        EXPECT_LE(finals, 1);
        return status;
    }
    // Runs before rec is destroyed, since members go only after the destructor's body.
    ~Client() { c->Close(); }
};

// The text in front of the file's bytes, up to and including the blank line. Its size is part of
// the expected Content-Length.
std::string partHeader(const std::string& field, const std::string& file, const std::string& type)
{
    return std::string("--") + kBoundary + "\r\nContent-Disposition: form-data; name=\"" + field +
           "\"; filename=\"" + file + "\"\r\nContent-Type: " + type + "\r\n\r\n";
}

// The Basic line stands first, so a client that took the first challenge it met would answer with
// the wrong scheme and the wrong realm.
std::string digestChallenge(const std::string& realm, const std::string& nonce)
{
    return "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"not this one\"\r\n"
           "WWW-Authenticate: Digest realm=\"" + realm + "\", qop=\"auth\", nonce=\"" + nonce +
           "\", opaque=\"5ccc\"\r\nContent-Length: 0\r\n\r\n";
}

// Offers no Digest, which leaves Basic as the only scheme to answer with.
const char* const kBasicChallenge =
    "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"cam\"\r\nContent-Length: 0\r\n\r\n";

// The Digest response as RFC 2617 computes it for qop "auth", from the
// values the client put on the wire.
std::string expectedDigest(const std::string& method, const std::string& authorization)
{
    // The client nonce differs from run to run, so the response cannot be a constant. User and
    // password are fixed here, while realm, nonce and the rest are read back from the request,
    // which also checks that the client hashed what it sent.
    std::string ha1 = md5Hex("admin:" + authParam(authorization, "realm") + ":secret");
    std::string ha2 = md5Hex(method + ":" + authParam(authorization, "uri"));
    return md5Hex(ha1 + ":" + authParam(authorization, "nonce") + ":" +
                  authParam(authorization, "nc") + ":" + authParam(authorization, "cnonce") + ":" +
                  authParam(authorization, "qop") + ":" + ha2);
}

// Finds a header only at the start of a line and only in this exact spelling with ": ", and
// returns an empty string when it is absent. "Cookie:" without a space is therefore not found.
std::string headerLine(const std::string& request, const std::string& name)
{
    size_t p = request.find("\r\n" + name + ": ");
    if (p == std::string::npos)
        return "";
    // Skips the CRLF and the ": " along with the name: for "Host" that is 4 + 4 = 8 characters,
    // which lands on the value.
    p += name.size() + 4;
    return request.substr(p, request.find("\r\n", p) - p);
}

} // namespace

// Compares whole requests byte for byte, so a header added, dropped or moved in the client fails
// here. The URLs are passed without a leading slash and the request must have it.
TEST(CgiRequest, RequestBytesOfTheThreeForms)
{
    {
        Server s({Reply::of(kOk)});
        Client c;
        ASSERT_TRUE(c.cgi(s.port, "cgi-bin/magicBox.cgi?action=getSystemInfo"));
        // The port is not part of the Host line, although the server listens on a port of its own.
        EXPECT_EQ(s.request(0),
                  "GET /cgi-bin/magicBox.cgi?action=getSystemInfo HTTP/1.0\r\nHost: 127.0.0.1\r\n"
                  "Connection: Keep-Alive\r\nUser-Agent: HTMLGET 1.0\r\n\r\n");
        ASSERT_TRUE(c.rec.waitEnd());
        std::vector<Event> ev = c.rec.events();
        ASSERT_EQ(ev.size(), 1u);
        // The handle in the event is the client's own address, by which a callback can tell
        // several clients apart.
        EXPECT_EQ(ev[0].handle, reinterpret_cast<intptr_t>(c.c));
        EXPECT_EQ(ev[0].status, 200);
        EXPECT_EQ(ev[0].bytes, "ok");
        EXPECT_EQ(ev[0].user, 77);
    }
    {
        Server s({Reply::of(kOk)});
        Client c;
        ASSERT_TRUE(c.http(s.port, "web/config.html", "0f1e2d"));
        // The session form speaks HTTP/1.1 and sends the cookie, but neither Connection nor
        // User-Agent.
        EXPECT_EQ(s.request(0), "GET /web/config.html HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                "Cookie:OvWebClientSessionID=0f1e2d;\r\n\r\n");
        EXPECT_TRUE(c.rec.waitEnd());
    }
    {
        Server s({Reply::of(kOk)});
        Client c;
        // The explicit size of 11 matters: without it the string would end at the NUL after
        // "RIFF", and the upload of binary data would not be tested.
        std::string body("RIFF\0\1\2WAVE", 11);
        ASSERT_TRUE(c.post(s.port, "cgi-bin/audioUpload.cgi", "bell.wav", body));
        std::string part = partHeader("audio_orvaneupload", "bell.wav", "audio/wav");
        // 2 for the CRLF, 2 for the dashes, 35 for the boundary and 2 for the last CRLF. The
        // figure is used as a plain 41 in the length checks.
        EXPECT_EQ(kTrailer.size(), 41u);
        // Content-Length covers the part header, the file's bytes and the trailer together.
        EXPECT_EQ(s.request(0),
                  "POST /cgi-bin/audioUpload.cgi HTTP/1.0\r\nHost: 127.0.0.1\r\nConnection: Keep-Alive\r\n"
                  "Content-Length: " + std::to_string(part.size() + body.size() + 41) +
                      "\r\nContent-Type:multipart/form-data;boundary=" + kBoundary +
                      "\r\nCookie:OvWebClientSessionID=sess9\r\nUser-Agent: HTMLGET 1.0\r\n\r\n" +
                      part + body + kTrailer);
        EXPECT_TRUE(c.rec.waitEnd());
    }
}

TEST(CgiRequest, UploadFieldByExtensionAndRefusedNames)
{
    // The extension decides the field name and the type. It is what follows the last dot, as
    // "a.b.backup" shows, and its case counts: "x.WAV" is refused while "x.wav" is accepted.
    struct Case
    {
        const char* file;
        const char* field;  // null: refused
        const char* type;
    } cases[] = {
        {"x.wav", "audio_orvaneupload", "audio/wav"},
        {"a.b.backup", "imp_import", "application/octet-stream"},
        {"notes.txt", nullptr, nullptr},
        {"README", nullptr, nullptr},
        {"x.WAV", nullptr, nullptr},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.file);
        Server s({Reply::of(kOk)});
        Client c;
        // Starting succeeds even for a refused name; the refusal arrives later through the
        // callback as status 3.
        ASSERT_TRUE(c.post(s.port, "cgi-bin/up.cgi", k.file, "0123456789"));
        std::string request = s.request(0);
        if (k.field == nullptr) {
            ASSERT_TRUE(c.rec.waitEnd());
            EXPECT_EQ(c.finalStatus(), 3);
            // Nothing at all may have been sent, not even a request without the file.
            EXPECT_EQ(request, "");
            continue;
        }
        std::string part = partHeader(k.field, k.file, k.type);
        // 10 is the size of the test body "0123456789" and 41 that of the trailer.
        EXPECT_EQ(headerLine(request, "Content-Length"), std::to_string(part.size() + 10 + 41));
        // The search begins with the blank line that ends the headers, so the part has to follow
        // it directly.
        EXPECT_NE(request.find("\r\n\r\n" + part + "0123456789" + kTrailer), std::string::npos);
        EXPECT_TRUE(c.rec.waitEnd());
    }
}

TEST(CgiRequest, OversizeRequestsAreNotSent)
{
    // 524 287 bytes at most: a long URL, and an upload whose body cannot fit.
    Server s({Reply::of(kOk), Reply::of(kOk)});
    {
        Client c;
        // The URL alone has as many bytes as the limit, so the request line and the headers around
        // it push the request over.
        ASSERT_TRUE(c.cgi(s.port, std::string(CCGClient::REQUEST_LIMIT, 'a')));
        ASSERT_TRUE(c.rec.waitEnd());
        EXPECT_EQ(c.finalStatus(), 3);
        EXPECT_EQ(s.request(0), "");
    }
    {
        Client c;
        // The file alone would stay 100 bytes under the limit. The trailer's 41 bytes and the part
        // header take it over, so this fails if only the file's size is checked.
        ASSERT_TRUE(c.post(s.port, "up.cgi", "big.backup", std::string(CCGClient::REQUEST_LIMIT - 100, 'b')));
        ASSERT_TRUE(c.rec.waitEnd());
        EXPECT_EQ(c.finalStatus(), 3);
        // The second client is the server's second connection, hence index 1.
        EXPECT_EQ(s.request(1), "");
    }
}

TEST(CgiRequest, HostFamilies)
{
    Server s6({Reply::of(kOk)}, nullptr, true);
    Client c6;
    ASSERT_TRUE(c6.cgi(s6.port, "a.cgi", "::1"));
    // The Host value is the address just as the caller gave it.
    EXPECT_EQ(headerLine(s6.request(0), "Host"), "::1");
    EXPECT_TRUE(c6.rec.waitEnd());

    Client none;
    // A missing host is refused by the return value, unlike a bad file name, which is reported
    // through the callback.
    EXPECT_FALSE(none.c->startCgiRequest(nullptr, 80, "u", "p", "a", none.proc(), 0));
}

TEST(CgiRetry, DigestForEveryGetForm)
{
    std::vector<std::string> cnonces;
    // Both GET forms must give the same retry text, although their first requests differ: the
    // retry is HTTP/1.0 and carries no session cookie.
    for (int mode : {CCGClient::MODE_CGI, CCGClient::MODE_HTTP}) {
        SCOPED_TRACE(mode);
        Server s({Reply::of(digestChallenge("Login to 2J0", "dcd98b7102dd2f0e8b11d0f600bfb0c0")),
                  Reply::of(kOk)});
        Client c;
        // The query string is part of the URL on purpose, because the uri parameter, and with it
        // the hash, has to include it.
        ASSERT_TRUE(mode == CCGClient::MODE_CGI ? c.cgi(s.port, "cgi-bin/configManager.cgi?a=1")
                                                : c.http(s.port, "cgi-bin/configManager.cgi?a=1", "s1"));
        std::string retry = s.request(1);
        std::string auth = headerLine(retry, "Authorization");
        std::string cnonce = authParam(auth, "cnonce");
        // The client nonce is 16 lower-case hex digits. Its value is then put into the expected
        // text, since it cannot be known beforehand.
        EXPECT_EQ(cnonce.size(), 16u);
        EXPECT_EQ(cnonce.find_first_not_of("0123456789abcdef"), std::string::npos);
        cnonces.push_back(cnonce);
        // qop and nc stand without quotes, the other parameters with them. The response is worked
        // out again from the values in the same line.
        EXPECT_EQ(retry,
                  "GET /cgi-bin/configManager.cgi?a=1 HTTP/1.0\r\nHost: 127.0.0.1\r\n"
                  "Authorization: Digest username=\"admin\", realm=\"Login to 2J0\", "
                  "nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c0\", uri=\"/cgi-bin/configManager.cgi?a=1\", "
                  "response=\"" + expectedDigest("GET", auth) +
                      "\", qop=auth, nc=00000001, cnonce=\"" + cnonce +
                      "\"\r\nUser-Agent: HTMLGET 1.0\r\n\r\n");
        ASSERT_TRUE(c.rec.waitEnd());
        EXPECT_EQ(c.rec.body(), "ok");
    }
    // A new client nonce for every retry.
    ASSERT_EQ(cnonces.size(), 2u);
    EXPECT_NE(cnonces[0], cnonces[1]);
}

TEST(CgiRetry, UploadRetriesKeepTheMultipartBody)
{
    // Holds a CRLF and two dashes, which look like the start of a delimiter. The retry must repeat
    // these bytes unchanged and not cut the body there.
    std::string body = "backup-bytes\r\n--not-a-boundary";
    std::string part = partHeader("imp_import", "cfg.backup", "application/octet-stream");
    // One figure serves both retries, because the authentication changes only the headers and not
    // the multipart body.
    std::string length = std::to_string(part.size() + body.size() + 41);
    {
        Server s({Reply::of(digestChallenge("r1", "n1")), Reply::of(kOk)});
        Client c;
        ASSERT_TRUE(c.post(s.port, "cgi-bin/import.cgi", "cfg.backup", body));
        std::string retry = s.request(1);
        std::string auth = headerLine(retry, "Authorization");
        // The method is part of the Digest hash, so the response is checked with POST. The session
        // cookie of the first request is not repeated.
        EXPECT_EQ(retry,
                  "POST /cgi-bin/import.cgi HTTP/1.0\r\nHost: 127.0.0.1\r\nAuthorization: Digest "
                  "username=\"admin\", realm=\"r1\", nonce=\"n1\", uri=\"/cgi-bin/import.cgi\", response=\"" +
                      expectedDigest("POST", auth) + "\", qop=auth, nc=00000001, cnonce=\"" +
                      authParam(auth, "cnonce") + "\"\r\nContent-Length: " + length +
                      "\r\nContent-Type:multipart/form-data;boundary=" + kBoundary +
                      "\r\nUser-Agent: HTMLGET 1.0\r\n\r\n" + part + body + kTrailer);
        EXPECT_TRUE(c.rec.waitEnd());
    }
    {
        Server s({Reply::of(kBasicChallenge), Reply::of(kOk)});
        Client c;
        ASSERT_TRUE(c.post(s.port, "cgi-bin/import.cgi", "cfg.backup", body));
        // The Basic retry has the same layout as the Digest one, with only the Authorization value
        // replaced.
        EXPECT_EQ(s.request(1),
                  "POST /cgi-bin/import.cgi HTTP/1.0\r\nHost: 127.0.0.1\r\nAuthorization: Basic " +
                      base64("admin:secret") + "\r\nContent-Length: " + length +
                      "\r\nContent-Type:multipart/form-data;boundary=" + kBoundary +
                      "\r\nUser-Agent: HTMLGET 1.0\r\n\r\n" + part + body + kTrailer);
        EXPECT_TRUE(c.rec.waitEnd());
    }
}

TEST(CgiRetry, ChallengeValuesAreReadWithinTheirHeaderLine)
{
    // A challenge value is read by the quoted-string rules inside its own
    // header line; one that would carry the device's bytes out of its line
    // or its quotes refuses the retry (status 3), it never reaches a request.
    struct Case
    {
        // Label of the row in failure messages.
        const char* what;
        std::string challenge;  // the 401's header lines behind the status line
        const char* realm;      // of the retry; null: no retry
        const char* nonce;
    } cases[] = {
        {"realm running across lines",
         "WWW-Authenticate: Digest realm=\"a\r\nX-Injected: 1\r\n\", nonce=\"n\"\r\n", nullptr, nullptr},
        {"nonce with a bare CR", "WWW-Authenticate: Digest realm=\"r\", nonce=\"n\rX-Injected: 1\"\r\n", nullptr,
         nullptr},
        {"escaped quote", "WWW-Authenticate: Digest realm=\"a\\\"b\", nonce=\"n\"\r\n", nullptr, nullptr},
        {"unterminated nonce", "WWW-Authenticate: Digest realm=\"r\", nonce=\"n\r\n", nullptr, nullptr},
        {"any case", "www-authenticate: digest REALM=\"dev\", nonce=\"abc\"\r\n", "dev", "abc"},
        {"unquoted values are not read", "WWW-Authenticate: Digest realm=dev, nonce=\"n2\"\r\n", "", "n2"},
        {"a name ending in realm is another parameter",
         "WWW-Authenticate: Digest xrealm=\"bad\", nonce=\"n1\", realm=\"good\"\r\n", "good", "n1"},
        {"escaped ordinary character", "WWW-Authenticate: Digest realm=\"c\\am\", nonce=\"n\"\r\n", "cam", "n"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        // A row brings its own line ends, so it can break or split the header lines as a device
        // might. The second reply is there in case a retry comes.
        Server s({Reply::of("HTTP/1.1 401 Unauthorized\r\n" + k.challenge + "Content-Length: 0\r\n\r\n"),
                  Reply::of(kOk)});
        Client c;
        ASSERT_TRUE(c.cgi(s.port, "a.cgi"));
        // The end is awaited before the requests are looked at, so a missing retry means that none
        // was made and not that it is still on its way.
        ASSERT_TRUE(c.rec.waitEnd());
        if (k.realm == nullptr) {
            EXPECT_EQ(c.finalStatus(), CCGClient::STATUS_BUILD);
            EXPECT_EQ(s.request(1, 200), "");
            continue;
        }
        std::string retry = s.request(1);
        std::string auth = headerLine(retry, "Authorization");
        EXPECT_EQ(authParam(auth, "realm"), k.realm);
        // Realm and nonce are checked as they reached the wire, after unescaping: realm "c\am"
        // must have become "cam".
        EXPECT_EQ(authParam(auth, "nonce"), k.nonce);
        // The hash must use the same values as the line shows. With the unquoted realm, which is
        // read as empty, HA1 is taken over "admin::secret".
        EXPECT_EQ(authParam(auth, "response"), expectedDigest("GET", auth));
        EXPECT_EQ(c.rec.body(), "ok");
    }
    // "Digest" outside the challenge lines (here in the body) offers nothing.
    const std::string body = "Digest realm=\"x\", nonce=\"y\"";
    // The body holds a complete Digest challenge, so a search through the whole answer would find
    // it. The expected Basic retry shows that only the header lines count.
    Server s({Reply::of("HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"cam\"\r\nContent-Length: " +
                        std::to_string(body.size()) + "\r\n\r\n" + body),
              Reply::of(kOk)});
    Client c;
    ASSERT_TRUE(c.cgi(s.port, "a.cgi"));
    EXPECT_EQ(headerLine(s.request(1), "Authorization"), "Basic " + base64("admin:secret"));
    EXPECT_TRUE(c.rec.waitEnd());
}

TEST(CgiRetry, BasicWithoutDigestAndSecondRefusal)
{
    for (int mode : {CCGClient::MODE_CGI, CCGClient::MODE_HTTP}) {
        SCOPED_TRACE(mode);
        // The third reply would accept a further attempt, so a client that kept trying would be
        // served and the count below would show it.
        Server s({Reply::of(kBasicChallenge), Reply::of(kBasicChallenge), Reply::of(kOk)});
        Client c;
        ASSERT_TRUE(mode == CCGClient::MODE_CGI ? c.cgi(s.port, "a.cgi") : c.http(s.port, "a.cgi", "s"));
        // Both forms give the same Basic retry, and it is HTTP/1.1, where the Digest retry is
        // HTTP/1.0.
        EXPECT_EQ(s.request(1), "GET /a.cgi HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Basic " +
                                    base64("admin:secret") + "\r\nUser-Agent: HTMLGET 1.0\r\n\r\n");
        ASSERT_TRUE(c.rec.waitEnd());
        // A second 401 after the credentials were sent ends the exchange with status 2 rather than
        // with 401.
        EXPECT_EQ(c.finalStatus(), 2);
        // No event tells that nothing more comes: a pause for a wrong one.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_EQ(s.finished(), 2u);  // no third request
    }
}

TEST(CgiResponse, BodyDelivery)
{
    {
        // Header and 10 body bytes in one read: one call, and the socket goes.
        Server s({Reply::of("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n0123456789")});
        Client c;
        ASSERT_TRUE(c.cgi(s.port, "a"));
        ASSERT_TRUE(c.rec.waitEnd());
        ASSERT_TRUE(s.waitFinished(1));
        std::vector<Event> ev = c.rec.events();
        ASSERT_EQ(ev.size(), 1u);
        EXPECT_EQ(ev[0].status, 200);
        // Progress is the part of Content-Length delivered so far, here 10 of 10.
        EXPECT_DOUBLE_EQ(ev[0].progress, 1.0);
        EXPECT_EQ(ev[0].length, 10);
        EXPECT_EQ(ev[0].bytes, "0123456789");
        // The client closes its end itself once the body is complete. The wait above comes first
        // so that the server has already recorded it.
        EXPECT_TRUE(s.connections()[0].clientClosed);
    }
    {
        // Any spelling of Content-Length; the body streams, one call per read.
        Server s({Reply::of("HTTP/1.1 200 OK\r\ncontent-length: 8\r\n\r\nabcd").then(150, "efgh")});
        // The pause makes the body arrive in two reads: 4 of 8 bytes give 0.5, then 8 of 8 give
        // 1.0.
        Client c;
        ASSERT_TRUE(c.cgi(s.port, "a"));
        ASSERT_TRUE(c.rec.waitEnd());
        std::vector<Event> ev = c.rec.events();
        ASSERT_EQ(ev.size(), 2u);
        EXPECT_DOUBLE_EQ(ev[0].progress, 0.5);
        EXPECT_DOUBLE_EQ(ev[1].progress, 1.0);
        EXPECT_EQ(c.rec.body(), "abcdefgh");
    }
    {
        // A length of 0 completes at once with progress 1.0.
        Server s({Reply::of("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n")});
        Client c;
        ASSERT_TRUE(c.cgi(s.port, "a"));
        ASSERT_TRUE(c.rec.waitEnd());
        std::vector<Event> ev = c.rec.events();
        // An empty body still makes one call, or the caller would never learn that the exchange
        // ended well.
        ASSERT_EQ(ev.size(), 1u);
        EXPECT_EQ(ev[0].length, 0);
        EXPECT_DOUBLE_EQ(ev[0].progress, 1.0);
    }
    {
        // The device's failure page is status 1.
        Server s({Reply::of("HTTP/1.1 200 OK\r\nContent-Length: 22\r\n\r\n<h1>Upload failed!<h1>")});
        // The HTTP status is 200, so only the text of the body tells that the upload failed. It
        // has 4 + 14 + 4 = 22 bytes, matching the header.
        Client c;
        ASSERT_TRUE(c.cgi(s.port, "a"));
        ASSERT_TRUE(c.rec.waitEnd());
        ASSERT_EQ(c.rec.events().size(), 1u);
        EXPECT_EQ(c.rec.events()[0].status, 1);
    }
}

// The chunked transfer coding is taken off: the callback gets the body only,
// with the chunk headers split anywhere across reads.
TEST(CgiResponse, ChunkedBodyIsDecoded)
{
    // Carries both framings. The chunked one must win, as a client that followed the
    // Content-Length would stop after 3 bytes. "Chunked" with a capital checks that case is
    // ignored.
    const std::string header =
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: Chunked\r\nContent-Length: 3\r\n\r\n";
    // The blank line inside the data must not be taken for the end of a chunk or of the header.
    const std::string body = "Wikipedia in\r\n\r\nchunks.";
    {
        // The cuts fall inside the CRLF of a size line, right after a size digit, within the data
        // and inside the trailer's last line ends, so the decoder has to keep its state between
        // reads. The chunks are 4, 5 and 0xe = 14 bytes, 23 together.
        Server s({Reply::of(header + "4\r")
                      .then(120, "\nWiki\r\n5")
                      .then(120, "\r\npedia\r\ne;ext=1\r\n in\r\n\r\nch")
                      .then(120, "unks.\r\n0\r\nX-Trailer: 1\r")
                      .then(120, "\n\r\n")});
        Client c;
        ASSERT_TRUE(c.cgi(s.port, "a"));
        ASSERT_TRUE(c.rec.waitEnd());
        ASSERT_TRUE(s.waitFinished(1));
        std::vector<Event> ev = c.rec.events();
        // Only a lower bound, because how the bytes are grouped into reads is not fixed.
        ASSERT_GE(ev.size(), 2u);
        EXPECT_EQ(c.rec.body(), body);
        int total = 0;
        for (size_t i = 0; i < ev.size(); ++i) {
            EXPECT_EQ(ev[i].status, 200);
            // With chunks the full size is unknown until the end, so progress stays 0.0 and
            // becomes 1.0 with the last call.
            EXPECT_DOUBLE_EQ(ev[i].progress, i + 1 == ev.size() ? 1.0 : 0.0);
            total += ev[i].length;
        }
        EXPECT_EQ(total, static_cast<int>(body.size()));
        EXPECT_TRUE(s.connections()[0].clientClosed);
    }
    {
        // All in the first read: one delivery.
        Server s({Reply::of(header + "1a\r\n" + std::string(26, 'z') + "\r\n0\r\n\r\n")});
        Client c;
        ASSERT_TRUE(c.cgi(s.port, "a"));
        ASSERT_TRUE(c.rec.waitEnd());
        std::vector<Event> ev = c.rec.events();
        ASSERT_EQ(ev.size(), 1u);
        EXPECT_EQ(ev[0].bytes, std::string(26, 'z'));
        EXPECT_DOUBLE_EQ(ev[0].progress, 1.0);
    }
    // In order: a size that is not hex, an empty size line, an X where the CRLF after the data
    // belongs, and a size of nine hex digits, which does not fit in 32 bits.
    struct Broken
    {
        const char* chunks;
    } broken[] = {{"zz\r\nab\r\n"}, {"\r\n"}, {"2\r\nabX\r\n"}, {"fffffffff\r\n"}};
    for (const Broken& b : broken) {
        // A framing error ends the exchange as a receive error.
        SCOPED_TRACE(b.chunks);
        // The header goes out first and the faulty chunk later, so the error turns up in a later
        // read, after the header was accepted.
        Server s({Reply::of(header).then(100, b.chunks)});
        Client c;
        ASSERT_TRUE(c.cgi(s.port, "a"));
        ASSERT_TRUE(c.rec.waitEnd());
        EXPECT_EQ(c.finalStatus(), CCGClient::STATUS_SOCKET);
    }
    std::string h = header;
    EXPECT_TRUE(CCGClient::isChunked(h.c_str(), static_cast<int>(h.size())));
    // 0 although the header names a length of 3: for a chunked answer the Content-Length is left
    // out of account.
    EXPECT_EQ(CCGClient::parseHeader(h.c_str(), static_cast<int>(h.size())), 0);
    // The header name has to match as a whole; one that merely ends in Transfer-Encoding does not
    // count.
    std::string plain = "HTTP/1.1 200 OK\r\nX-Transfer-Encoding: chunked\r\n\r\n";
    EXPECT_FALSE(CCGClient::isChunked(plain.c_str(), static_cast<int>(plain.size())));
}

TEST(CgiResponse, HtmlWithoutLengthWaitsForScriptEnd)
{
    // Without a Content-Length the closing script tag marks the end of an HTML page. The first
    // piece stops inside the script, so the client has to hold it back.
    Server s({Reply::of("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n<html><script>var a;")
                  .then(400, "</script></html>")});
    Client c;
    ASSERT_TRUE(c.cgi(s.port, "index.html"));
    ASSERT_TRUE(c.rec.waitEnd());
    // One delivery, after the script's end came: nothing went out before.
    std::vector<Event> ev = c.rec.events();
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].bytes, "<html><script>var a;</script></html>");
    EXPECT_DOUBLE_EQ(ev[0].progress, 1.0);
}

TEST(CgiResponse, StatusAndHeaderParsing)
{
    struct Code
    {
        // The code must be three digits followed by a space: "2000" and "404" right before the
        // line end both count as 500, as does text without a status line. An empty field between
        // two spaces gives 0.
        const char* text;
        int code;
    } codes[] = {
        {"HTTP/1.1 200 OK\r\n", 200}, {"HTTP/1.1 2000 OK\r\n", 500}, {"HTTP/1.1 404\r\n", 500},
        {"HTTP/1.1  OK\r\n", 0},      {"garbage", 500},              {"HTTP/1.1 ", 500},
        {"HTTP/1.0 302 Found\r\n", 302},
    };
    for (const Code& k : codes)
        EXPECT_EQ(CCGClient::responseCode(k.text, static_cast<int>(std::strlen(k.text))), k.code)
            << k.text;

    struct Header
    {
        // The expected values tell three cases apart: -1 asks for more data, 0 means that no
        // length is known, and a positive value is the body length. For HTML without a length it
        // is the size of what has come up to the script's end, 8 + 9 = 17. A declared length takes
        // precedence, and one that stands in the body is ignored.
        const char* text;
        int expected;
    } headers[] = {
        {"HTTP/1.1 200 OK\r\nContent-Length: 12\r\n", -1},
        {"HTTP/1.1 200 OK\r\nCONTENT-LENGTH: 12\r\n\r\n", 12},
        {"HTTP/1.1 200 OK\r\ncontent-length:7\r\n\r\n", 7},
        {"HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n<p>", -1},
        {"HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n<script></script>", 17},
        {"HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 3\r\n\r\n<p>", 3},
        {"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\nContent-Length: 9", 0},
        {"HTTP/1.1 200 OK\r\n\r\n", 0},
    };
    for (const Header& k : headers)
        EXPECT_EQ(CCGClient::parseHeader(k.text, static_cast<int>(std::strlen(k.text))), k.expected)
            << k.text;
}

TEST(CgiResponse, FinalNotices)
{
    // The malformed code 2000 is reported as 500, and a redirect to plain http is not followed but
    // handed to the caller as 302.
    struct Case
    {
        const char* answer;
        int status;
    } cases[] = {
        {"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n", 404},
        {"HTTP/1.1 2000 OK\r\n\r\n", 500},
        {"HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1/x\r\n\r\n", 302},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.answer);
        Server s({Reply::of(k.answer)});
        Client c;
        ASSERT_TRUE(c.cgi(s.port, "a"));
        ASSERT_TRUE(c.rec.waitEnd());
        EXPECT_EQ(c.finalStatus(), k.status);
        // The client must drop the connection after such a notice, even where the answer gave no
        // length.
        ASSERT_TRUE(s.waitFinished(1));
        EXPECT_TRUE(s.connections()[0].clientClosed);
    }
    {
        // A header that never ends fills the buffer: status 6 with the fill.
        Server s({Reply::of("HTTP/1.1 200 OK\r\nX-Pad: " + std::string(600000, 'p'))});
        Client c;
        ASSERT_TRUE(c.cgi(s.port, "a"));
        ASSERT_TRUE(c.rec.waitEnd());
        EXPECT_EQ(c.finalStatus(), 6);
        // The notice comes last, and its length field carries the number of bytes in the buffer.
        EXPECT_EQ(c.rec.events().back().length, CCGClient::RECV_LIMIT);
    }
    {
        // The device closes in the middle of the body.
        Reply r = Reply::of("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nabc");
        // The server closes right after sending, so the client sees the end of the stream with 97
        // of the 100 bytes still missing.
        r.holdMs = 0;
        Server s({r});
        Client c;
        ASSERT_TRUE(c.cgi(s.port, "a"));
        ASSERT_TRUE(c.rec.waitEnd());
        EXPECT_EQ(c.finalStatus(), 6);
        // The 3 bytes that did arrive are delivered before the error notice, so a caller may hold
        // part of a body when the exchange fails.
        EXPECT_EQ(c.rec.body(), "abc");
    }
}

TEST(CgiResponse, TimeOuts)
{
    // The time-outs are set on the class and not on one client, so they hold for the clients made
    // after this too, until they are set again at the end of the test.
    CCGClient::setTimeouts(300000, 300000);
    {
        // A silent device: no answer within the answer time-out.
        Reply r;
        Server s({r});
        Client c;
        ASSERT_TRUE(c.cgi(s.port, "a"));
        ASSERT_TRUE(c.rec.waitEnd());
        // 5 means connected but without an answer; the two cases below end with 4 because no
        // connection came about.
        EXPECT_EQ(c.finalStatus(), 5);
    }
    {
        // A connect that never completes: the listener's backlog is full, so
        // the SYN is dropped.
        LumaTest::FullListener pending;
        Client c;
        ASSERT_TRUE(c.cgi(pending.port, "a"));
        ASSERT_TRUE(c.rec.waitEnd());
        EXPECT_EQ(c.finalStatus(), 4);
    }
    {
        // A refused connect ends at once instead of spinning on writability.
        uint16_t port;
        {
            // Creating a server and letting it go yields a port that was free a moment ago and has
            // no listener now.
            Server gone({});
            port = gone.port;
        }
        Client c;
        ASSERT_TRUE(c.cgi(port, "a"));
        ASSERT_TRUE(c.rec.waitEnd(2000));
        EXPECT_EQ(c.finalStatus(), 4);
    }
    // Longer values again for the tests that follow, which share them.
    CCGClient::setTimeouts(5000000, 30000000);
}

TEST(CgiResponse, CloseStopsTheExchange)
{
    Reply r;
    // The server keeps its end open for long, so the close it records has to come from the client.
    r.holdMs = 3000;
    Server s({r});
    // Recorder and client are made separately here, because the destructor of Client would call
    // Close() a second time.
    Recorder rec;
    CCGClient* c = new CCGClient;
    ASSERT_TRUE(c->startCgiRequest("127.0.0.1", s.port, "u", "p", "a",
                                   CGIDataProc(&Recorder::onCgi, &rec), 0));
    // Leaves time for the connection and the request to go out, as a silent server gives no event
    // to wait for.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    c->Close();  // the reactor deletes it
    ASSERT_TRUE(s.waitFinished(1));
    EXPECT_TRUE(s.connections()[0].clientClosed);
    // A closed client makes no callback, not even a final notice, so the caller may not wait for
    // one after Close().
    EXPECT_EQ(rec.count(), 0u);
}

TEST(CgiRedirect, HttpsReconnectsOverTls)
{
    // Declared outside the inner blocks, so that it outlives the servers that use its context.
    TlsContext tls;
    {
        // The TLS server comes first because its port has to be written into the plain server's
        // Location line.
        Server secure({Reply::of("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello")}, tls.ctx);
        Server plain({Reply::of("HTTP/1.1 302 Found\r\nLocation: https://127.0.0.1:" +
                                std::to_string(secure.port) + "/cgi-bin/x.cgi\r\nContent-Length: 0\r\n\r\n")});
        Client c;
        ASSERT_TRUE(c.cgi(plain.port, "cgi-bin/x.cgi"));
        // The same request goes out again over TLS in its first form, without an Authorization
        // line.
        EXPECT_EQ(secure.request(0), "GET /cgi-bin/x.cgi HTTP/1.0\r\nHost: 127.0.0.1\r\n"
                                     "Connection: Keep-Alive\r\nUser-Agent: HTMLGET 1.0\r\n\r\n");
        ASSERT_TRUE(c.rec.waitEnd());
        EXPECT_EQ(c.rec.body(), "hello");
        // -100 means that there was no final notice: the caller never hears of the redirect that
        // was followed.
        EXPECT_EQ(c.finalStatus(), -100);
    }
    {
        // The count of requests starts again over TLS: a 401 there still gets
        // its retry, on the TLS port.
        Server secure({Reply::of(digestChallenge("tls", "n2")), Reply::of(kOk)}, tls.ctx);
        Server plain({Reply::of("HTTP/1.1 302 Found\r\nLocation: https://127.0.0.1:" +
                                std::to_string(secure.port) + "/\r\n\r\n")});
        Client c;
        ASSERT_TRUE(c.cgi(plain.port, "a.cgi"));
        std::string retry = secure.request(1);
        // Only the TLS server offered the realm "tls", so this shows that the retry answers its
        // challenge and was sent to its port.
        EXPECT_EQ(authParam(headerLine(retry, "Authorization"), "realm"), "tls");
        ASSERT_TRUE(c.rec.waitEnd());
        EXPECT_EQ(c.rec.body(), "ok");
    }
    {
        // Default port 443 without ":port"; and a TLS port that refuses: status 0.
        uint16_t closed;
        {
            // Takes a port and frees it again, so that the redirect leads to a place where nothing
            // listens.
            Server gone({});
            closed = gone.port;
        }
        Server plain({Reply::of("HTTP/1.1 302 Found\r\nLocation: https://127.0.0.1:" +
                                std::to_string(closed) + "/\r\n\r\n")});
        Client c;
        ASSERT_TRUE(c.cgi(plain.port, "a.cgi"));
        ASSERT_TRUE(c.rec.waitEnd(12000));
        EXPECT_EQ(c.finalStatus(), 0);
    }
    // No port after the host means 443, also when the text ends right behind the host, as in the
    // next case. The third case has a number there, and that one is used.
    const char* text = "HTTP/1.1 302 Found\r\nLocation: https://10.1.2.3/x\r\n\r\n";
    EXPECT_EQ(CCGClient::redirectPort(text, static_cast<int>(std::strlen(text)), "10.1.2.3"), 443u);
    const char* cut = "Location: https://10.1.2.3";
    EXPECT_EQ(CCGClient::redirectPort(cut, static_cast<int>(std::strlen(cut)), "10.1.2.3"), 443u);
    const char* port = "Location: https://10.1.2.3:8443/";
    EXPECT_EQ(CCGClient::redirectPort(port, static_cast<int>(std::strlen(port)), "10.1.2.3"), 8443u);
}

// A device that redirects to TLS again and again: five redirects are
// followed, the sixth ends the exchange with the 302.
TEST(CgiRedirect, RedirectsStopAfterFive)
{
    TlsContext tls;
    // Chosen before the server exists, because the reply it is built with must already name its
    // own port.
    const uint16_t port = freePort();
    const std::string again = "HTTP/1.1 302 Found\r\nLocation: https://127.0.0.1:" + std::to_string(port) +
                              "/\r\nContent-Length: 0\r\n\r\n";
    Reply r = Reply::of(again);
    r.holdMs = 50;  // one connection after the other on the same server
    // Eight replies are more than the five connections expected, so a client that went on would
    // still be answered and would be caught by the count.
    Server secure(std::vector<Reply>(8, r), tls.ctx, false, port);
    ASSERT_EQ(secure.port, port);
    // Gives the first redirect from the plain port; the TLS server gives the later ones.
    Server plain({Reply::of(again)});
    Client c;
    ASSERT_TRUE(c.cgi(plain.port, "a.cgi"));
    ASSERT_TRUE(c.rec.waitEnd(12000));
    EXPECT_EQ(c.finalStatus(), 302);
    // No event tells that nothing more comes: a pause for a wrong one.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // The plain server's redirect leads to TLS connection 1, and those of connections 1 to 4 lead
    // to 2 to 5. The one from connection 5 would be the sixth and is reported instead.
    EXPECT_EQ(secure.finished(), 5u);
}

TEST(CgiRedirect, CertificateDirectoryIsTheModulesOwn)
{
    // Linked statically here, the module holding the code is this program.
    std::string dir = CDataStream::ModuleDirectory();
    ASSERT_FALSE(dir.empty());
    // Callers add the slash themselves, as the path built below does.
    EXPECT_NE(dir.back(), '/');
    // A glibc variable holding the name the program was started with. It may contain a path, so
    // only the part after the last slash is used.
    const char* self = program_invocation_name;
    const char* base = std::strrchr(self, '/');
    std::string file = dir + "/" + (base != nullptr ? base + 1 : self);
    // access() gives 0 only if the file exists and may be executed, which shows that the directory
    // is the one this program lies in.
    EXPECT_EQ(::access(file.c_str(), X_OK), 0) << file;
}

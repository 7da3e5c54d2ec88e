/*
 * Runs one HTTP exchange with a device as a socket handler driven by reactor events, handing the
 * answer's body to the application callback piece by piece. A start method stores the request's
 * texts and connects; the write event then builds and sends the request, and the read event
 * collects the header and passes on the body. A 401 or a 302 to a TLS target reconnects and goes
 * through the write event again, with credentials or over TLS. The event handlers share the
 * buffers, m_state and m_phase under m_mutex. Failures release the socket first and then give the
 * application a final notice with a status.
 */
#include "api/CGClient.h"

#include <atomic>
#include <climits>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <new>
#include <vector>

#include <openssl/rand.h>

#include "api/CallbackGate.h"
#include "infra/Log.h"
#include "netframework/Sock.h"
#include "netframework/SockAddrIPv4.h"
#include "netframework/SockAddrIPv6.h"
#include "utils/Base64.h"
#include "utils/DigestHash.h"

using Orvane::Infra::CGuard;
using Orvane::NetFramework::CNetHandler;
using Orvane::NetFramework::CSockAddr;
using Orvane::NetFramework::CSockAddrIPv4;
using Orvane::NetFramework::CSockAddrIPv6;

namespace {

const char* const kUserAgent = "HTMLGET 1.0";
// The POST formats in buildRetry spell this boundary out, while uploadParts takes it from here.
// Change them together, or the retried body no longer matches its Content-Type header.
const char* const kBoundary = "ZnGpDtePMx0KrHh_G0X99Yef9r8JZsRJSXC";
// Redirects followed in one exchange; the next one ends it.
const int kMaxRedirects = 5;
// Room kept for the authorization values when sizing the retries.
const long kAuthMargin = 1024;
// Microseconds, so 5 s to connect and 30 s to answer. They are shared by all clients and atomic
// because setTimeouts takes no lock.
std::atomic<int> g_connectTimeout(5000000);
std::atomic<int> g_answerTimeout(30000000);
// Size of both the request and the receive buffer, 524289 bytes. REQUEST_LIMIT has to stay below
// it, so that snprintf has room for its zero byte and never cuts a request that passed the bound.
const int kBufferSize = 0x80001;

// Searches by length, so zero bytes in a received body do not end the search.
const char* findIn(const char* text, int length, const char* needle)
{
    if (length <= 0)
        return nullptr;
    return static_cast<const char*>(
        memmem(text, static_cast<size_t>(length), needle, std::strlen(needle)));
}

bool equalsNoCase(const char* a, size_t n, const char* b)
{
    return std::strlen(b) == n && strncasecmp(a, b, n) == 0;
}

// The length bound of a format: the format text plus every inserted text.
long formatCount(const char* format, std::initializer_list<const char*> args)
{
    // Each "%s" is counted as well as the text replacing it, so the result is never too small:
    // "GET /%s" with "a.cgi" counts 7 + 5 = 12 for 10 characters written.
    long n = static_cast<long>(std::strlen(format));
    for (const char* a : args)
        n += static_cast<long>(std::strlen(a));
    return n;
}

// The formatted length written into `out`, or -1 when the format and its
// texts, plus `margin`, exceed the request limit.
template <class... Texts>
int formatBounded(char* out, long margin, const char* format, Texts... texts)
{
    if (formatCount(format, {texts...}) + margin > CCGClient::REQUEST_LIMIT)
        return -1;
    return std::snprintf(out, kBufferSize, format, texts...);
}

// False for a challenge value that must not be copied; an absent or
// unquoted one reads empty.
bool quotedParam(const std::string& challenge, const char* name, std::string& value)
{
    bool quoted = false;
    int found = Orvane::Utils::challengeParam(challenge, name, value, &quoted);
    if (found != 1 || !quoted)
        value.clear();
    return found >= 0;
}

std::string basicCredentials(const std::string& user, const std::string& password)
{
    // The pair is joined by a colon and encoded, "a:b" becoming "YTpi". The result is read up to
    // its zero byte, so the encoded length must include that terminator.
    std::string plain = user + ":" + password;
    std::vector<char> out(static_cast<size_t>(Orvane::Infra::base64EncodeLen(static_cast<int>(plain.size()))));
    Orvane::Infra::base64Encode(out.data(), reinterpret_cast<const unsigned char*>(plain.data()),
                                static_cast<int>(plain.size()));
    return std::string(out.data());
}

const char* orEmpty(const char* text)
{
    return text != nullptr ? text : "";
}

// The values of every header `name` (any case) in the header block, in order.
std::vector<std::string> headerValues(const char* text, int headerLength, const char* name)
{
    std::vector<std::string> values;
    const char* end = text + headerLength;
    size_t nameLen = std::strlen(name);
    // `line` stands on the line feed before the header to be examined. Starting at the first line
    // feed skips the status line.
    for (const char* line = static_cast<const char*>(std::memchr(text, '\n', static_cast<size_t>(headerLength)));
         line != nullptr && line + 1 < end;) {
        const char* start = line + 1;
        const char* eol = static_cast<const char*>(std::memchr(start, '\n', static_cast<size_t>(end - start)));
        if (eol == nullptr)
            eol = end;
        const char* colon = static_cast<const char*>(std::memchr(start, ':', static_cast<size_t>(eol - start)));
        // The name must fill everything before the colon, so a longer header name that merely
        // begins with `name` does not match.
        if (colon != nullptr && static_cast<size_t>(colon - start) == nameLen &&
            strncasecmp(start, name, nameLen) == 0) {
            const char* v = colon + 1;
            const char* e = eol;
            // Blanks on both sides and the carriage return are trimmed, so ":  Digest x\r" yields
            // "Digest x".
            while (v < e && (*v == ' ' || *v == '\t'))
                ++v;
            while (e > v && (e[-1] == '\r' || e[-1] == ' ' || e[-1] == '\t'))
                --e;
            values.emplace_back(v, e);
        }
        line = eol < end ? eol : nullptr;
    }
    return values;
}

// The value of header `name` (any case) in the header block, or empty.
std::string headerValue(const char* text, int headerLength, const char* name)
{
    std::vector<std::string> values = headerValues(text, headerLength, name);
    return values.empty() ? std::string() : values.front();
}

// The first WWW-Authenticate value of the answer's header that offers Digest.
bool digestChallenge(const char* text, int length, std::string& challenge)
{
    const char* blank = findIn(text, length, "\r\n\r\n");
    if (blank == nullptr)
        return false;
    // The + 2 keeps the line end of the last header inside the block. All values are tried because
    // a server may offer Basic before Digest, in separate headers.
    for (const std::string& value : headerValues(text, static_cast<int>(blank - text) + 2, "WWW-Authenticate")) {
        // The scheme must end after six characters or be followed by a blank, so a longer word
        // starting with "Digest" is not taken.
        if (value.size() >= 6 && strncasecmp(value.c_str(), "Digest", 6) == 0 &&
            (value.size() == 6 || value[6] == ' ' || value[6] == '\t')) {
            challenge = value;
            return true;
        }
    }
    return false;
}

} // namespace

// Both buffers start zeroed, and m_body starts null so that the destructor and startPostRequest
// can delete it unconditionally.
CCGClient::CCGClient()
    : m_state(STATE_FIRST), m_port(80), m_request(new char[kBufferSize]()), m_requestLen(0),
      m_body(nullptr), m_bodyLen(0), m_recvBuf(new char[kBufferSize]()), m_recvFill(0),
      m_received(0), m_expected(-1), m_phase(0), m_headerLen(0), m_userValue(0), m_sentCount(0),
      m_mode(MODE_CGI), m_https(0), m_redirects(0), m_chunked(false), m_requestSent(false),
      m_closed(false)
{
    // Keyed by the file name's suffix including the dot; the value holds the form field name and
    // the content type. A suffix without an entry makes uploadParts fail, and with it the POST.
    m_uploadTypes[".wav"] = std::make_pair(std::string("audio_orvaneupload"), std::string("audio/wav"));
    m_uploadTypes[".backup"] =
        std::make_pair(std::string("imp_import"), std::string("application/octet-stream"));
}

CCGClient::~CCGClient()
{
    delete[] m_request;
    delete[] m_recvBuf;
    delete[] m_body;
}

// The values are read when a socket is registered, so a change applies from the next connect or
// completed send onwards, for every client in the process.
void CCGClient::setTimeouts(int connectMicros, int answerMicros)
{
    g_connectTimeout = connectMicros;
    g_answerTimeout = answerMicros;
}

// Needs the complete header and gives false until the blank line has arrived. The search inside
// the value also accepts a list such as "gzip, chunked".
bool CCGClient::isChunked(const char* text, int length)
{
    const char* blank = findIn(text, length, "\r\n\r\n");
    if (blank == nullptr)
        return false;
    std::string coding = headerValue(text, static_cast<int>(blank - text) + 2, "Transfer-Encoding");
    return strcasestr(coding.c_str(), "chunked") != nullptr;
}

// Takes the chunk framing off the bytes from `from` to the fill.
bool CCGClient::decodeChunks(int from)
{
    int n = m_recvFill - from;
    // `n` goes in as the count of raw bytes and comes back as the count of body bytes: the 10
    // bytes "5\r\nhello\r\n" leave 5, and the fill becomes from + 5.
    bool ok = m_chunks.decode(m_recvBuf + from, n);
    m_recvFill = from + n;
    return ok;
}

// Without chunking, the byte count decides. A header without a length leaves m_expected at 0, so
// such an answer is complete as soon as its header is; surplus bytes also count as complete.
bool CCGClient::bodyComplete() const
{
    return m_chunked ? m_chunks.finished() : m_expected - m_received <= 0;
}

// Copies every text, because the request is built later, in the write event, when the caller's
// pointers may be gone. Null texts become empty, but a null host or a closed client is refused.
// True means only that the connect was started and registered; the outcome arrives through the
// callback.
bool CCGClient::startCommon(const char* host, unsigned port, const char* user,
                            const char* password, const char* url, const char* session,
                            CGIDataProc proc, intptr_t userValue)
{
    CGuard g(m_mutex);
    if (host == nullptr || m_closed)
        return false;
    m_host = host;
    m_port = port;
    m_userName = orEmpty(user);
    m_password = orEmpty(password);
    m_url = orEmpty(url);
    m_session = orEmpty(session);
    m_dataProc = proc;
    m_userValue = userValue;
    return connectTo(m_host, m_port);
}

bool CCGClient::startCgiRequest(const char* host, unsigned port, const char* user,
                                const char* password, const char* url, CGIDataProc proc,
                                intptr_t userValue)
{
    m_mode = MODE_CGI;
    return startCommon(host, port, user, password, url, nullptr, proc, userValue);
}

bool CCGClient::startHttpRequest(const char* host, unsigned port, const char* user,
                                 const char* password, const char* url, const char* session,
                                 CGIDataProc proc, intptr_t userValue)
{
    m_mode = MODE_HTTP;
    return startCommon(host, port, user, password, url, session, proc, userValue);
}

bool CCGClient::startPostRequest(const char* host, unsigned port, const char* user,
                                 const char* password, const char* url, const char* fileName,
                                 const unsigned char* body, unsigned bodyLength,
                                 const char* session, CGIDataProc proc, intptr_t userValue)
{
    // The mode selects the format in buildRequest and buildRetry, so it is set before the connect
    // can lead to a write event.
    m_mode = MODE_POST;
    m_fileName = orEmpty(fileName);
    delete[] m_body;
    m_body = nullptr;
    m_bodyLen = 0;
    if (bodyLength > static_cast<unsigned>(REQUEST_LIMIT) || (body == nullptr && bodyLength > 0)) {
        // Cannot be sent: the request fails to build (status 3).
        m_bodyLen = -1;
    } else if (bodyLength > 0) {
        // The body is copied since it is sent after this call returns, and kept after sending
        // because an authorization retry sends it again.
        m_body = new unsigned char[bodyLength];
        std::memcpy(m_body, body, bodyLength);
        m_bodyLen = static_cast<int>(bodyLength);
    }
    return startCommon(host, port, user, password, url, session, proc, userValue);
}

// Tries the host as both families and picks one by its spelling: a colon means IPv6, otherwise a
// dot means IPv4, and a text with neither prefers IPv6. The colon is tested first because a mapped
// IPv6 literal contains both. If the preferred family gave no valid address, the other is used.
bool CCGClient::connectTo(const std::string& host, unsigned port)
{
    CSockAddrIPv6 v6;
    CSockAddrIPv4 v4;
    uint16_t p = static_cast<uint16_t>(port);
    bool ok6 = v6.SetAddr(host.c_str(), p) == 0 && v6.IsValid();
    bool ok4 = v4.SetAddr(host.c_str(), p) == 0 && v4.IsValid();
    if (!ok6 && !ok4)
        return false;
    bool useV6;
    if (host.find(':') != std::string::npos)
        useV6 = true;
    else if (host.find('.') != std::string::npos)
        useV6 = false;
    else
        useV6 = true;
    if (useV6 && !ok6)
        useV6 = false;
    else if (!useV6 && !ok4)
        useV6 = true;
    const CSockAddr& remote = useV6 ? static_cast<const CSockAddr&>(v6) : v4;
    if (m_stream.Connect(remote) < 0)
        return false;
    // Must be cleared for each new connection: handle_output skips building while it is set, so a
    // retry would never be sent.
    m_requestSent = false;
    // The end of a connect shows as the socket becoming writable, so waiting for WRITE_MASK leads
    // to handle_output, where the request is built.
    return RegisterSock(m_stream.GetSocket(), WRITE_MASK, g_connectTimeout.load()) >= 0;
}

// m_https is set by redirectTls and never cleared here, so a 401 that follows a redirect
// reconnects over TLS as well. The module directory is needed only for the TLS stream.
bool CCGClient::newStream()
{
    std::string dir;
    if (m_https == 1)
        dir = CDataStream::ModuleDirectory();
    return m_stream.Create(m_https == 1 ? CDataStream::STREAM_TLS : CDataStream::STREAM_TCP,
                           dir.c_str());
}

// A new stream of the current kind, connected to the host. The old socket
// closes only after the new one has its descriptor: the reactor must never
// see this handler register the descriptor it is calling back for.
bool CCGClient::reconnect(unsigned port)
{
    // Has to come before ReleaseStream, after which m_stream no longer leads to the old socket.
    if (m_stream.IsValid())
        RemoveSock(m_stream.GetSocket());
    // Ownership of the old socket passes to this method, which closes and deletes it whether or
    // not the new connect worked.
    Orvane::NetFramework::CSock* old = m_stream.ReleaseStream();
    newStream();
    bool ok = connectTo(m_host, port);
    if (old != nullptr) {
        old->Close();
        delete old;
    }
    return ok;
}

// After a reconnect m_stream has a different descriptor, so an event for the previous one fails
// this test.
bool CCGClient::isOwnHandle(int handle) const
{
    return m_stream.IsValid() && handle == m_stream.GetHandle();
}

void CCGClient::releaseSocket()
{
    // Deregistered before it is closed: the system may give a closed descriptor's number to
    // another socket, which the reactor would then take for this one.
    if (m_stream.IsValid())
        RemoveSock(m_stream.GetSocket());
    m_stream.CloseStream();
}

// Tells the application that the exchange has ended. Callers hold m_mutex and have released the
// socket, so no further event of this socket follows. The third callback argument is m_expected
// here, whereas deliver passes a progress fraction. The callback may call Close, so code that
// continues afterwards has to look at m_closed again.
void CCGClient::finalNotice(int status, int length)
{
    if (status != 200 && status != STATUS_FAILED_BODY)
        m_state = STATE_FAILED;
    CCallbackGate::ApplicationScope scope;
    m_dataProc(reinterpret_cast<intptr_t>(this), status, static_cast<double>(m_expected),
               m_recvBuf, length, m_userValue);
}

// Builds the text before and after the file's bytes in the multipart body. The type is found by
// the suffix from the last dot, so "a.b.wav" is looked up as ".wav"; a name without a dot, or with
// an unlisted suffix, gives false.
bool CCGClient::uploadParts(std::string& partHeader, std::string& trailer) const
{
    std::string::size_type dot = m_fileName.rfind('.');
    if (dot == std::string::npos)
        return false;
    auto it = m_uploadTypes.find(m_fileName.substr(dot));
    if (it == m_uploadTypes.end())
        return false;
    partHeader = std::string("--") + kBoundary + "\r\nContent-Disposition: form-data; name=\"" +
                 it->second.first + "\"; filename=\"" + m_fileName + "\"\r\nContent-Type: " +
                 it->second.second + "\r\n\r\n";
    trailer = std::string("\r\n--") + kBoundary + "\r\n";
    return true;
}

// Appends part header, body and trailer behind the header already in the
// request buffer; the total length, or -1 when it does not fit.
int CCGClient::appendUpload(int headerLength, const std::string& partHeader,
                            const std::string& trailer)
{
    // The total is checked before the first byte is written. A header length of -1 from
    // formatBounded ends up in the same refusal, so callers need not test it.
    long total = static_cast<long>(headerLength) + static_cast<long>(partHeader.size()) + m_bodyLen +
                 static_cast<long>(trailer.size());
    if (headerLength < 0 || total > REQUEST_LIMIT)
        return -1;
    char* p = m_request + headerLength;
    std::memcpy(p, partHeader.data(), partHeader.size());
    p += partHeader.size();
    // The file may contain zero bytes, so it is copied by length and not formatted as text.
    if (m_bodyLen > 0)
        std::memcpy(p, m_body, static_cast<size_t>(m_bodyLen));
    p += m_bodyLen;
    std::memcpy(p, trailer.data(), trailer.size());
    return static_cast<int>(total);
}

// Keeps a built request, or clears the buffer when it could not be built.
int CCGClient::finishRequest(int length)
{
    if (length < 0 || length > REQUEST_LIMIT) {
        // A POST header, possibly with credentials, can already be in the buffer when the upload
        // turns out too long, so the whole buffer is wiped.
        std::memset(m_request, 0, kBufferSize);
        m_requestLen = 0;
        return -1;
    }
    m_requestLen = length;
    return length;
}

// Builds the first request of a connection in m_request and returns its length, or -1 when it
// cannot be built. `length` stays -1 for a POST whose body was refused at the start or whose
// suffix is not listed.
int CCGClient::buildRequest()
{
    const char* url = m_url.c_str();
    const char* host = m_host.c_str();
    int length = -1;
    // These texts are inserted into header lines unescaped, so each must pass fitsHeaderLine
    // before anything is formatted.
    for (const std::string* text : {&m_url, &m_host, &m_session, &m_fileName})
        if (!Orvane::Utils::fitsHeaderLine(*text))
            return finishRequest(-1);
    if (m_mode == MODE_CGI) {
        static const char* const f =
            "GET /%s HTTP/1.0\r\nHost: %s\r\nConnection: Keep-Alive\r\nUser-Agent: %s\r\n\r\n";
        length = formatBounded(m_request, 0, f, url, host, kUserAgent);
    } else if (m_mode == MODE_HTTP) {
        static const char* const f =
            "GET /%s HTTP/1.1\r\nHost: %s\r\nCookie:OvWebClientSessionID=%s;\r\n\r\n";
        length = formatBounded(m_request, 0, f, url, host, m_session.c_str());
    } else if (m_mode == MODE_POST) {
        std::string partHeader, trailer;
        if (m_bodyLen >= 0 && uploadParts(partHeader, trailer)) {
            static const char* const f =
                "POST /%s HTTP/1.0\r\nHost: %s\r\nConnection: Keep-Alive\r\nContent-Length: %s\r\n"
                "Content-Type:multipart/form-data;boundary=%s\r\n"
                "Cookie:OvWebClientSessionID=%s\r\nUser-Agent: %s\r\n\r\n";
            // Content-Length covers everything after the blank line: with a part header of 200
            // bytes, a file of 1000 and the trailer of 41, it is 1241.
            std::string contentLength =
                std::to_string(partHeader.size() + static_cast<size_t>(m_bodyLen) + trailer.size());
            int header = formatBounded(m_request, 0, f, url, host, contentLength.c_str(),
                                       kBoundary, m_session.c_str(), kUserAgent);
            length = appendUpload(header, partHeader, trailer);
        }
    }
    return finishRequest(length);
}

// Builds the request that answers a 401, with Digest if the server offered it and otherwise Basic.
// The challenge is read from m_recvBuf, so this has to run before sendRequest clears that buffer.
// The retry carries no session cookie.
int CCGClient::buildRetry()
{
    const char* url = m_url.c_str();
    const char* host = m_host.c_str();
    std::string challenge;
    const bool digest = digestChallenge(m_recvBuf, m_recvFill, challenge);
    std::string partHeader, trailer;
    if (m_mode == MODE_POST && (m_bodyLen < 0 || !uploadParts(partHeader, trailer))) {
        m_requestLen = 0;
        return -1;
    }
    // What the application gave goes into header lines as it stands.
    for (const std::string* text : {&m_url, &m_host, &m_userName, &m_session, &m_fileName})
        if (!Orvane::Utils::fitsHeaderLine(*text))
            return finishRequest(-1);
    std::string contentLength =
        std::to_string(partHeader.size() + static_cast<size_t>(m_bodyLen > 0 ? m_bodyLen : 0) +
                       trailer.size());
    int length = -1;
    if (digest) {
        // Realm and nonce of the challenge that offered Digest, quoted
        // values read within its header line (a missing one is empty); a
        // value that would leave the line (or the quotes it is written
        // between) refuses the retry.
        std::string realm, nonce;
        if (!quotedParam(challenge, "realm", realm) || !quotedParam(challenge, "nonce", nonce))
            return finishRequest(-1);
        // The method is part of the hashed text, so it must be the one on the request line.
        const char* method = m_mode == MODE_POST ? "POST" : "GET";
        // The uri is the request-target exactly as on the request line: the
        // server compares the two.
        const std::string uri = "/" + m_url;
        // A fresh client nonce for every retry.
        unsigned char random[8];
        if (RAND_bytes(random, sizeof random) != 1)
            return finishRequest(-1);
        // Eight bytes give 16 hex digits and a zero byte, 17 in all. Each snprintf writes two
        // digits and a zero that the next round overwrites; %02x keeps the leading zero, so the
        // byte 10 becomes "0a".
        char cnonce[2 * sizeof random + 1];
        for (size_t i = 0; i < sizeof random; ++i)
            std::snprintf(cnonce + 2 * i, 3, "%02x", random[i]);
        std::string ha1 = Orvane::Utils::digestHa1(m_userName, realm, m_password);
        std::string ha2 = Orvane::Utils::md5Hex(std::string(method) + ":" + uri);
        // The count "00000001" and "auth" are hashed here and also written as nc and qop in the
        // formats below. The server recomputes the hash from the header, so both places must stay
        // equal.
        std::string response =
            Orvane::Utils::digestResponse(ha1, nonce, "00000001", cnonce, "auth", ha2);
        if (m_mode == MODE_POST) {
            static const char* const f =
                "POST /%s HTTP/1.0\r\nHost: %s\r\nAuthorization: Digest username=\"%s\", "
                "realm=\"%s\", nonce=\"%s\", uri=\"%s\", response=\"%s\", qop=auth, "
                "nc=00000001, cnonce=\"%s\"\r\nContent-Length: %s\r\n"
                "Content-Type:multipart/form-data;boundary=ZnGpDtePMx0KrHh_G0X99Yef9r8JZsRJSXC\r\n"
                "User-Agent: %s\r\n\r\n";
            int header = formatBounded(m_request, kAuthMargin, f, url, host, m_userName.c_str(),
                                       realm.c_str(), nonce.c_str(), uri.c_str(), response.c_str(),
                                       cnonce, contentLength.c_str(), kUserAgent);
            length = appendUpload(header, partHeader, trailer);
        } else {
            static const char* const f =
                "GET /%s HTTP/1.0\r\nHost: %s\r\nAuthorization: Digest username=\"%s\", "
                "realm=\"%s\", nonce=\"%s\", uri=\"%s\", response=\"%s\", qop=auth, "
                "nc=00000001, cnonce=\"%s\"\r\nUser-Agent: %s\r\n\r\n";
            length = formatBounded(m_request, kAuthMargin, f, url, host, m_userName.c_str(),
                                   realm.c_str(), nonce.c_str(), uri.c_str(), response.c_str(),
                                   cnonce, kUserAgent);
        }
    } else {
        // Also used when the 401 brought no usable challenge at all. The password is not among the
        // texts checked above because it enters a request only hashed or Base64-encoded.
        std::string credentials = basicCredentials(m_userName, m_password);
        if (m_mode == MODE_POST) {
            static const char* const f =
                "POST /%s HTTP/1.0\r\nHost: %s\r\nAuthorization: Basic %s\r\nContent-Length: %s\r\n"
                "Content-Type:multipart/form-data;boundary=ZnGpDtePMx0KrHh_G0X99Yef9r8JZsRJSXC\r\n"
                "User-Agent: %s\r\n\r\n";
            int header = formatBounded(m_request, kAuthMargin, f, url, host, credentials.c_str(),
                                       contentLength.c_str(), kUserAgent);
            length = appendUpload(header, partHeader, trailer);
        } else {
            static const char* const f =
                "GET /%s HTTP/1.1\r\nHost: %s\r\nAuthorization: Basic %s\r\nUser-Agent: %s\r\n\r\n";
            length = formatBounded(m_request, kAuthMargin, f, url, host, credentials.c_str(),
                                   kUserAgent);
        }
    }
    return finishRequest(length);
}

// Sends what the socket accepts and returns the number of bytes left, 0 when all are gone or -1 on
// failure. With 1200 bytes waiting and 800 accepted, the last 400 move to the front of the buffer
// for the next write event.
int CCGClient::sendRequest()
{
    int n = m_stream.Send(m_request, m_requestLen);
    if (n < 0)
        return -1;
    std::memmove(m_request, m_request + n, static_cast<size_t>(m_requestLen - n));
    m_requestLen -= n;
    if (m_requestLen == 0) {
        // Keeps a late write event from building and sending the same request again.
        m_requestSent = true;
        std::memset(m_request, 0, kBufferSize);
        // A connected socket is writable nearly all the time, so leaving WRITE_MASK set would call
        // the handler over and over.
        RemoveSockMask(m_stream.GetSocket(), WRITE_MASK | EXCEPT_MASK);
        // Until here the buffer may have held the 401 challenge. Clearing it and the counters lets
        // the next answer be parsed from offset 0 as a new header.
        std::memset(m_recvBuf, 0, kBufferSize);
        m_recvFill = 0;
        m_received = 0;
        m_headerLen = 0;
        m_expected = 0;
        m_phase = 0;
        m_chunked = false;
        // The wait for an answer starts only now, with its own longer time-out in place of the
        // connect one.
        RegisterSock(m_stream.GetSocket(), READ_MASK | EXCEPT_MASK, g_answerTimeout.load());
    }
    return m_requestLen;
}

// Write event: finishes the connect, builds the request once and sends it, over several events if
// the socket takes only part. FIRST and RETRY build a request, the PARTIAL states only continue
// sending. Returns -1 when the exchange failed or the client is closed.
int CCGClient::handle_output(int handle)
{
    CGuard g(m_mutex);
    if (m_closed)
        return -1;
    if (!isOwnHandle(handle)) {
        releaseSocket();
        finalNotice(STATUS_FOREIGN_OUTPUT, m_recvFill);
        return 0;
    }
    switch (m_state) {
    case STATE_FIRST:
    case STATE_RETRY: {
        if (m_requestSent)
            break;
        if (m_state == STATE_FIRST) {
            int status = m_stream.GetConnectStatus();
            // The connect is still under way; the registration stays and a later event checks
            // again.
            if (status == -1)
                return 0;
            if (status == -2) {
                // A refused connect stays writable: waiting for the time-out
                // would spin, so it ends now as "not connected".
                releaseSocket();
                finalNotice(STATUS_OUTPUT_TIMEOUT, m_received);
                return -1;
            }
        }
        int length = m_state == STATE_FIRST ? buildRequest() : buildRetry();
        if (length <= 0) {
            releaseSocket();
            finalNotice(STATUS_BUILD, m_recvFill);
            return -1;
        }
        // Counts requests, not write events. onHeader uses it to tell a first 401 from a refused
        // retry.
        ++m_sentCount;
        int left = sendRequest();
        if (left < 0) {
            releaseSocket();
            finalNotice(STATUS_SOCKET, m_recvFill);
            return -1;
        }
        // Part of the request is still in the buffer, so the next event must go on sending and
        // must not build over it.
        if (left > 0)
            m_state = m_state == STATE_FIRST ? STATE_FIRST_PARTIAL : STATE_RETRY_PARTIAL;
        break;
    }
    case STATE_FIRST_PARTIAL:
    case STATE_RETRY_PARTIAL: {
        int left = sendRequest();
        if (left < 0) {
            releaseSocket();
            finalNotice(STATUS_SOCKET, m_recvFill);
            return -1;
        }
        // Returning to the base state is harmless because m_requestSent now stops a second build.
        if (left == 0)
            m_state = m_state == STATE_FIRST_PARTIAL ? STATE_FIRST : STATE_RETRY;
        break;
    }
    default:
        break;
    }
    return 0;
}

unsigned CCGClient::redirectPort(const char* text, int length, const std::string& host)
{
    const char* https = findIn(text, length, "https://");
    if (https == nullptr)
        return 443;
    long at = static_cast<long>(https - text) + 8 + static_cast<long>(host.size());
    if (at >= length || text[at] != ':')
        return 443;
    unsigned value = 0;
    int digits = 0;
    // At most six digits are read, so the value cannot overflow; 70000 is read in full and then
    // falls back to 443.
    for (long i = at + 1; i < length && digits < 6; ++i, ++digits) {
        char c = text[i];
        if (c < '0' || c > '9')
            break;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    return digits > 0 && value > 0 && value <= 65535 ? value : 443;
}

// Starts the exchange again over TLS with the same host; only the port comes from the redirect.
// m_sentCount returns to 0 so that the TLS server may ask for credentials once, while m_redirects
// is kept so that the limit covers the whole exchange.
bool CCGClient::redirectTls()
{
    m_https = 1;
    // Read before the receive buffer is cleared below, since the target stands in it.
    unsigned port = redirectPort(m_recvBuf, m_recvFill, m_host);
    std::memset(m_request, 0, kBufferSize);
    std::memset(m_recvBuf, 0, kBufferSize);
    m_recvFill = 0;
    m_received = 0;
    m_headerLen = 0;
    m_expected = -1;
    m_requestLen = 0;
    m_sentCount = 0;
    m_phase = 0;
    m_port = port;
    if (!reconnect(m_port)) {
        if (m_stream.IsValid())
            RemoveSockMask(m_stream.GetSocket(), WRITE_MASK | EXCEPT_MASK);
        releaseSocket();
        finalNotice(STATUS_RETRY_CONNECT, m_received);
        return false;
    }
    return true;
}

// Decides by the status what follows a complete header: a retry for 401, the body for 200, TLS for
// 302, and the final notice for anything else. It is called only after parseHeader succeeded, so
// the blank line is certain to be found.
void CCGClient::onHeader()
{
    const char* blank = findIn(m_recvBuf, m_recvFill, "\r\n\r\n");
    m_headerLen = static_cast<int>(blank - m_recvBuf) + 4;
    int status = responseCode(m_recvBuf, m_recvFill);
    if (status == 401) {
        // The second refused request was the one with credentials, so another try would only
        // repeat it.
        if (m_sentCount >= 2) {
            releaseSocket();
            finalNotice(STATUS_AUTH_REFUSED, m_received);
            return;
        }
        m_state = STATE_RETRY;
        RemoveSockMask(m_stream.GetSocket(), READ_MASK | WRITE_MASK | EXCEPT_MASK | TIMEOUT_MASK);
        // The challenge stays in the receive buffer until the retry is built.
        if (!reconnect(m_port)) {
            if (m_stream.IsValid())
                RemoveSockMask(m_stream.GetSocket(), WRITE_MASK | EXCEPT_MASK);
            releaseSocket();
            finalNotice(STATUS_RETRY_CONNECT, m_received);
        }
        return;
    }
    if (status == 200) {
        m_chunked = isChunked(m_recvBuf, m_recvFill);
        int body = m_recvFill - m_headerLen;
        // Body bytes that came with the header move to the front and the space they leave is
        // zeroed: with 300 bytes and a header of 200, 100 bytes move and positions 100 to 299 are
        // cleared.
        std::memmove(m_recvBuf, m_recvBuf + m_headerLen, static_cast<size_t>(body));
        std::memset(m_recvBuf + body, 0, static_cast<size_t>(m_headerLen));
        m_recvFill = m_received = body;
        if (m_chunked) {
            m_chunks.reset();
            if (!decodeChunks(0)) {
                releaseSocket();
                finalNotice(STATUS_SOCKET, 0);
                return;
            }
            // For a chunked answer m_received counts decoded bytes, without the framing.
            m_received = m_recvFill;
        }
        if (bodyComplete()) {
            // m_phase stays 0 here; STATE_DONE alone makes handle_input deliver the body and
            // release the socket.
            m_state = STATE_DONE;
            RemoveSockMask(m_stream.GetSocket(), READ_MASK | EXCEPT_MASK);
        } else {
            // From now on reads are body bytes and are no longer parsed as a header.
            m_phase = 1;
        }
        return;
    }
    if (status == 302) {
        m_state = STATE_FIRST;
        RemoveSockMask(m_stream.GetSocket(), READ_MASK | WRITE_MASK | EXCEPT_MASK | TIMEOUT_MASK);
        // Without a TLS target, or one redirect too many: the exchange ends.
        if (findIn(m_recvBuf, m_recvFill, "https://") == nullptr || ++m_redirects > kMaxRedirects) {
            releaseSocket();
            finalNotice(302, m_received);
            return;
        }
        redirectTls();
        return;
    }
    releaseSocket();
    finalNotice(status, m_received);
}

void CCGClient::deliver()
{
    // Reads that brought nothing are not handed on; the completing one is,
    // even when empty, so the application sees the end.
    if (m_recvFill == 0 && m_state != STATE_DONE)
        return;
    // Each piece is searched on its own, so the status belongs to this delivery: it can be 200 for
    // one and STATUS_FAILED_BODY for another.
    int status = findIn(m_recvBuf, m_recvFill, "failed!<h1>") != nullptr ? STATUS_FAILED_BODY : 200;
    // A chunked body's length is known only at its end.
    double progress = m_chunked ? (m_state == STATE_DONE ? 1.0 : 0.0)
                      : m_expected > 0 ? static_cast<double>(m_received) / m_expected
                                       : 1.0;
    // With 250 of 1000 bytes received the progress is 0.25. The data lies in m_recvBuf and is
    // wiped after the callback, so the application must copy what it wants to keep.
    CCallbackGate::ApplicationScope scope;
    m_dataProc(reinterpret_cast<intptr_t>(this), status, progress,
               m_recvBuf, m_recvFill, m_userValue);
    std::memset(m_recvBuf, 0, static_cast<size_t>(m_recvFill));
    // Only the fill restarts; m_received keeps the total on which bodyComplete relies.
    m_recvFill = 0;
}

// Read event: collects bytes until the header is complete, lets onHeader choose the course, then
// delivers body bytes as they arrive. The socket is released after the last delivery.
int CCGClient::handle_input(int handle)
{
    CGuard g(m_mutex);
    if (m_closed)
        return -1;
    if (!isOwnHandle(handle)) {
        releaseSocket();
        finalNotice(STATUS_SOCKET, m_recvFill);
        return -1;
    }
    // A full buffer is treated like a failed read, as a read of zero bytes would make no progress.
    int n = m_recvFill < RECV_LIMIT ? m_stream.Recv(m_recvBuf + m_recvFill, RECV_LIMIT - m_recvFill)
                                    : -1;
    if (n < 0) {
        releaseSocket();
        finalNotice(STATUS_SOCKET, m_recvFill);
        return -1;
    }
    // Marks where the new raw bytes begin, so that only they go through the chunk decoder.
    const int before = m_recvFill;
    m_recvFill += n;
    if (m_phase == 1 && m_chunked) {
        // Body bytes only: the chunk framing is taken out here.
        if (!decodeChunks(before)) {
            releaseSocket();
            finalNotice(STATUS_SOCKET, m_received);
            return -1;
        }
        m_received += m_recvFill - before;
    } else {
        m_received += n;
    }
    if (m_phase == 0) {
        // A negative result means more bytes are needed; they stay in the buffer and the next read
        // is appended to them.
        int expected = parseHeader(m_recvBuf, m_recvFill);
        if (expected < 0) {
            if (m_recvFill >= RECV_LIMIT) {
                // No room left for the rest of the header.
                releaseSocket();
                finalNotice(STATUS_SOCKET, m_recvFill);
                return -1;
            }
            return 0;
        }
        m_expected = expected;
        onHeader();
        // onHeader may have called the application, which may have closed this client.
        if (m_closed)
            return -1;
        // Covers a failed exchange and a 401 or 302 that has just reconnected: there is no body to
        // deliver, and the new socket waits for its write event.
        if (m_state == STATE_FAILED || (m_state != STATE_DONE && m_phase == 0))
            return 0;
    }
    // An answer completed together with its header has m_phase 0 and is already STATE_DONE, so
    // this handles only later reads.
    if (m_phase == 1 && bodyComplete()) {
        m_state = STATE_DONE;
        RemoveSockMask(m_stream.GetSocket(), READ_MASK | EXCEPT_MASK);
    }
    if (m_phase == 1 || m_state == STATE_DONE) {
        deliver();
        if (m_closed)
            return -1;
    }
    if (m_state == STATE_DONE)
        releaseSocket();
    return 0;
}

// The socket failed or timed out: for this object's socket, the final
// notice with the given status.
int CCGClient::endOnOwnHandle(int handle, int status)
{
    // An event for another descriptor is ignored here, whereas handle_input and handle_output end
    // the exchange on one.
    CGuard g(m_mutex);
    if (m_closed)
        return -1;
    if (!isOwnHandle(handle))
        return 0;
    releaseSocket();
    finalNotice(status, m_received);
    return -1;
}

int CCGClient::handle_exception(int handle)
{
    return endOnOwnHandle(handle, STATUS_SOCKET);
}

int CCGClient::handle_input_timeout(int handle)
{
    return endOnOwnHandle(handle, STATUS_INPUT_TIMEOUT);
}

// A refused connect is reported with this same status by handle_output, so the application sees
// one result for "not connected".
int CCGClient::handle_output_timeout(int handle)
{
    return endOnOwnHandle(handle, STATUS_OUTPUT_TIMEOUT);
}

// The object deletes itself, so it must have been created with new, and nothing may touch it after
// this call.
int CCGClient::handle_close(CNetHandler*)
{
    delete this;
    return 0;
}

// Ends the client without a final notice. m_closed is set under the lock, so a handler that gets
// the lock later returns -1 without calling the application. The inner block frees m_mutex before
// the base class call, because the mutex is deleted with the object.
void CCGClient::Close()
{
    {
        CGuard g(m_mutex);
        if (!m_closed) {
            m_closed = true;
            releaseSocket();
        }
    }
    // handle_close may delete the object as soon as this returns.
    CNetHandler::Close();
}

// Reads the text between the first two spaces, so "HTTP/1.1 200 OK" gives 200. A missing space or
// more than three characters between them gives 500; reading stops at the first character that is
// not a digit.
int CCGClient::responseCode(const char* text, int length)
{
    const char* end = text + (length > 0 ? length : 0);
    const char* first = length > 0 ? static_cast<const char*>(std::memchr(text, ' ', static_cast<size_t>(length))) : nullptr;
    if (first == nullptr || first + 1 >= end)
        return 500;
    const char* start = first + 1;
    const char* second = static_cast<const char*>(std::memchr(start, ' ', static_cast<size_t>(end - start)));
    if (second == nullptr || second - start > 3)
        return 500;
    int code = 0;
    for (const char* p = start; p < second; ++p) {
        if (*p < '0' || *p > '9')
            break;
        code = code * 10 + (*p - '0');
    }
    return code;
}

// Returns the body length to expect, or -1 while more bytes are needed. 0 stands for a chunked
// body as well as for an answer that names no length.
int CCGClient::parseHeader(const char* text, int length)
{
    const char* blank = findIn(text, length, "\r\n\r\n");
    if (blank == nullptr)
        return -1;
    const int headerLen = static_cast<int>(blank - text) + 4;
    // A chunked body brings its own lengths, whatever else the header says.
    if (isChunked(text, length))
        return 0;
    // Keeps the line end of the last header and leaves out the blank line. The walk below begins
    // after the first line feed, which skips the status line.
    const char* headerEnd = blank + 2;
    const char* line = static_cast<const char*>(std::memchr(text, '\n', static_cast<size_t>(headerLen)));
    bool html = false;
    while (line != nullptr && line + 1 < headerEnd) {
        const char* name = line + 1;
        const char* eol = static_cast<const char*>(std::memchr(name, '\n', static_cast<size_t>(headerEnd - name)));
        if (eol == nullptr)
            eol = headerEnd;
        const char* colon = static_cast<const char*>(std::memchr(name, ':', static_cast<size_t>(eol - name)));
        if (colon != nullptr) {
            size_t nameLen = static_cast<size_t>(colon - name);
            // Blanks between the name and the colon are not counted as part of the name.
            while (nameLen > 0 && (name[nameLen - 1] == ' ' || name[nameLen - 1] == '\t'))
                --nameLen;
            if (equalsNoCase(name, nameLen, "Content-Length")) {
                const char* v = colon + 1;
                while (v < eol && (*v == ' ' || *v == '\t'))
                    ++v;
                long value = 0;
                for (; v < eol && *v >= '0' && *v <= '9'; ++v) {
                    value = value * 10 + (*v - '0');
                    // Cut back after every digit, so a long run of digits cannot grow the value:
                    // 3000000000 gives 2147483647.
                    if (value > INT_MAX)
                        value = INT_MAX;
                }
                // The first Content-Length ends the walk at once, so the HTML rule below applies
                // only to answers without one. A value without digits gives 0.
                return static_cast<int>(value);
            }
            if (nameLen == 12 && std::strncmp(name, "Content-Type", 12) == 0 &&
                findIn(colon + 1, static_cast<int>(eol - colon - 1), "text/html") != nullptr)
                html = true;
        }
        line = eol < headerEnd ? eol : nullptr;
    }
    if (html) {
        // An HTML answer without a length is complete once its script ends.
        if (findIn(text, length, "</script>") == nullptr)
            return -1;
        // Everything received so far counts as the body, so onHeader finds it complete at once:
        // 900 bytes with a header of 200 give 700.
        return length - headerLen;
    }
    return 0;
}

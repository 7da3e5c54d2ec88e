/*
 * Runs a TLS client connection over a TCP socket with OpenSSL. Connect makes the TCP connection
 * with a temporary CSockStream and passes it to Handshake, which sets up certificates,
 * verification and session reuse, runs the TLS handshake and takes over the descriptor. Settings
 * such as certificates, host name and ciphers are read during Handshake, so they must be made
 * before it. Afterwards Send and Recv work without blocking under the mutex m_io, which guards the
 * SSL object and the held record; Send_n and Recv_n add waiting with a time limit in microseconds.
 */
#include "netframework/SslStream.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

#include "infra/Time.h"
#include "netframework/NetError.h"
#include "netframework/NetLog.h"
#include "netframework/SessionCache.h"
#include "netframework/SockAddr.h"
#include "netframework/SockAddrStorage.h"
#include "netframework/SockStream.h"

namespace Orvane {
namespace NetFramework {

namespace {

const char* const kDefaultCiphers = "ALL:!EXPORT:!LOW:!aNULL:!eNULL:!SSLv2:!DES:!RC4";

// Plain bytes of one TLS record: a write of at most this much that would
// block is one record that OpenSSL holds whole.
const int kRecordBytes = SSL3_RT_MAX_PLAIN_LENGTH;

// Either direction can come up in a read or a write, since TLS may have to send protocol messages
// while reading and the reverse.
bool wouldBlock(int err) { return err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE; }

// The socket BIO writes with write(2), which raises SIGPIPE on a reset peer.
// This one is the socket BIO with its write done by send(MSG_NOSIGNAL).
int noSignalWrite(BIO* bio, const char* data, int length)
{
    int fd = -1;
    BIO_get_fd(bio, &fd);
    // Retry flags left from an earlier call would make OpenSSL take a hard error for a blocked
    // write.
    BIO_clear_retry_flags(bio);
    ssize_t n = ::send(fd, data, static_cast<size_t>(length < 0 ? 0 : length), MSG_NOSIGNAL);
    // The flag is what turns a full socket buffer into SSL_ERROR_WANT_WRITE; without it
    // SSL_get_error would report a fatal system error.
    if (n <= 0 && BIO_sock_should_retry(static_cast<int>(n)))
        BIO_set_retry_write(bio);
    return static_cast<int>(n);
}

// Copies the standard socket BIO's callbacks and replaces only the write. Built once, at the first
// call, and shared by all connections, so it must not be freed with one of them.
BIO_METHOD* noSignalSocketMethod()
{
    static BIO_METHOD* method = [] {
        const BIO_METHOD* base = BIO_s_socket();
        BIO_METHOD* m = BIO_meth_new(BIO_TYPE_SOCKET, "socket (no SIGPIPE)");
        BIO_meth_set_write(m, noSignalWrite);
        BIO_meth_set_read(m, BIO_meth_get_read(base));
        BIO_meth_set_puts(m, BIO_meth_get_puts(base));
        BIO_meth_set_ctrl(m, BIO_meth_get_ctrl(base));
        BIO_meth_set_create(m, BIO_meth_get_create(base));
        BIO_meth_set_destroy(m, BIO_meth_get_destroy(base));
        return m;
    }();
    return method;
}

struct TicketKey
{
    unsigned char name[16];
    unsigned char hmacKey[16];
    unsigned char aesKey[16];
    bool filled = false;
    std::mutex mutex;
};

// Allocated once and not deleted, so it stays usable while static objects are being destroyed.
TicketKey& ticketKey()
{
    static TicketKey* key = new TicketKey;
    return *key;
}

// Zero removes the limits. 2500 gives 2 seconds and 500000 microseconds. The limit applies to each
// single socket call, not to their sum.
void setSocketTimeouts(int fd, int milliseconds)
{
    struct timeval tv;
    tv.tv_sec = milliseconds / 1000;
    tv.tv_usec = (milliseconds % 1000) * 1000;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

bool fileExists(const char* path)
{
    struct stat st;
    return ::stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

// One process-wide slot in which each SSL object carries its CSslStream, so that the static
// session callback can find it.
int sslIndex()
{
    static int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

// Milliseconds for poll from the microseconds left, rounded up.
int pollMilliseconds(int64_t micros)
{
    // Rounding up keeps a short remainder from becoming a poll of 0 that spins: 1 microsecond
    // gives 1 ms and 1500 give 2.
    if (micros <= 0)
        return 0;
    int64_t ms = (micros + 999) / 1000;
    return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

int64_t nowMicros() { return static_cast<int64_t>(Infra::CTime::getCurrentMicroSecond()); }

// The copy comes from malloc and is released with std::free. Null for null text or when memory
// runs out.
char* copyText(const char* text)
{
    if (!text)
        return nullptr;
    size_t n = std::strlen(text) + 1;
    char* copy = static_cast<char*>(std::malloc(n));
    if (copy)
        std::memcpy(copy, text, n);
    return copy;
}

} // namespace

CSslStream::CSslStream()
    : CSock(SOCK_TYPE_SSL_STREAM), m_ssl(nullptr), m_ctx(nullptr), m_certPath(nullptr),
      m_sessionReused(false), m_sessionOptions(0), m_certOptions(0), m_cert(nullptr), m_key(nullptr),
      m_chain(nullptr), m_caCerts(nullptr), m_cipherFlag(0), m_cipherList(nullptr),
      m_handshakeTimeout(5000), m_holdWrites(false)
{
}

// The order matters: SSL_shutdown still writes its close_notify through the descriptor, so the SSL
// object goes first and the socket is closed last.
CSslStream::~CSslStream()
{
    if (m_ssl)
        SSL_shutdown(m_ssl);
    FreeConnection();
    std::free(m_certPath);
    X509_free(m_cert);
    EVP_PKEY_free(m_key);
    sk_X509_pop_free(m_chain, X509_free);
    sk_X509_pop_free(m_caCerts, X509_free);
    std::free(m_cipherList);
    Close();
}

void CSslStream::FreeConnection()
{
    if (m_ssl) {
        // The back pointer is cleared first, so a session callback that came during SSL_free would
        // find null and do nothing.
        SSL_set_ex_data(m_ssl, sslIndex(), nullptr);
        SSL_free(m_ssl);
        m_ssl = nullptr;
    }
    if (m_ctx) {
        SSL_CTX_free(m_ctx);
        m_ctx = nullptr;
    }
}

// Null clears the path. The copy is made before the old path is released, so a failed allocation
// returns -1 and keeps the old one.
int CSslStream::SetCertPath(const char* directory)
{
    char* copy = nullptr;
    if (directory) {
        copy = copyText(directory);
        if (!copy)
            return -1;
    }
    std::free(m_certPath);
    m_certPath = copy;
    return 0;
}

// Takes ownership of all four arguments; they are freed by the next call or the destructor. The
// old objects are released before the new ones are stored, so do not pass a pointer already held
// here without an extra reference.
void CSslStream::SetCertificates(X509* cert, EVP_PKEY* key, STACK_OF(X509)* chain,
                                 STACK_OF(X509)* caCerts)
{
    X509_free(m_cert);
    EVP_PKEY_free(m_key);
    sk_X509_pop_free(m_chain, X509_free);
    sk_X509_pop_free(m_caCerts, X509_free);
    m_cert = cert;
    m_key = key;
    m_chain = chain;
    m_caCerts = caCerts;
}

void CSslStream::SetVerifyHost(const char* host) { m_verifyHost = host ? host : ""; }

// A null list, or a failed copy, clears the flag and the next handshake uses only the default
// list.
void CSslStream::SetCipherList(const char* list)
{
    std::free(m_cipherList);
    m_cipherList = copyText(list);
    m_cipherFlag = m_cipherList ? 1 : 0;
}

// Emptying the thread's error queue also keeps these entries from being blamed on a later OpenSSL
// call.
void CSslStream::LogErrorQueue()
{
    unsigned long err;
    while ((err = ERR_get_error()) != 0) {
        char text[256];
        ERR_error_string_n(err, text, sizeof text);
        NET_LOG_OBJ(Infra::logLevelError, "%s\n", text);
    }
}

// Makes the TCP connection, then the TLS session; each phase gets the handshake time-out for
// itself. The temporary stream is deleted here on failure, while a successful Handshake deletes it
// itself.
int CSslStream::Connect(const CSockAddr& remote, const CSockAddr* local)
{
    int type = remote.GetType();
    if (type != CSockAddr::SOCKADDR_TYPE_IPV4 && type != CSockAddr::SOCKADDR_TYPE_IPV6 &&
        type != CSockAddr::SOCKADDR_TYPE_STORAGE) {
        NET_LOG_OBJF(Infra::logLevelWarn, "connect error, address type error!\n");
        return -1;
    }
    CSockStream* stream = new CSockStream;
    // The connect is bounded by the handshake time-out as well: a blocking
    // connect to a silent address would hold the thread for minutes.
    stream->SetBlockOpt(false);
    int result = stream->Connect(remote, local);
    if (result == 0) {
        struct pollfd p;
        p.fd = stream->GetHandle();
        p.events = POLLOUT;
        p.revents = 0;
        // Milliseconds to microseconds: the preset 5000 gives 5 seconds. The deadline is fixed
        // once, so polls restarted after a signal do not extend the wait.
        int64_t deadline = nowMicros() + int64_t(m_handshakeTimeout) * 1000;
        int ready;
        do {
            int64_t left = deadline - nowMicros();
            ready = ::poll(&p, 1, pollMilliseconds(left));
        } while (ready < 0 && errno == EINTR);
        // A refused connect wakes poll as well, so readiness alone is not success;
        // GetConnectStatus tells them apart.
        if (ready <= 0 || stream->GetConnectStatus() != 0)
            result = -1;
    }
    if (result != 0) {
        NET_LOG_OBJ(Infra::logLevelWarn, "connect error!\n");
        delete stream;
        return -1;
    }
    if (Handshake(stream) != 0) {
        delete stream;
        return -1;
    }
    return 0;
}

// Loads the client certificate either from the objects given to SetCertificates or from two files
// under the certificate path. With no path, or with a file absent, it returns 0 and the handshake
// goes on without a client certificate; files that exist but do not load or match give -1.
int CSslStream::SetupCertificates(SSL_CTX* ctx)
{
    if (m_certOptions & CERT_VERIFY_PEER) {
        SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
        if (m_caCerts) {
            X509_STORE* store = SSL_CTX_get_cert_store(ctx);
            // The store takes its own reference to each certificate, so m_caCerts remains owned by
            // this object.
            for (int i = 0; i < sk_X509_num(m_caCerts); ++i)
                X509_STORE_add_cert(store, sk_X509_value(m_caCerts, i));
        }
    }
    bool objects = m_cert || m_key || m_chain || m_caCerts;
    if (objects && (m_certOptions & CERT_USE_OBJECTS)) {
        if (SSL_CTX_use_certificate(ctx, m_cert) != 1) {
            NET_LOG_OBJF(Infra::logLevelError, "SSL_CTX_use_certificate failed\n");
            ERR_print_errors_fp(stderr);
            return -1;
        }
        if (SSL_CTX_use_PrivateKey(ctx, m_key) != 1) {
            NET_LOG_OBJF(Infra::logLevelError, "SSL_CTX_use_PrivateKey failed\n");
            ERR_print_errors_fp(stderr);
            return -1;
        }
        if (SSL_CTX_check_private_key(ctx) != 1) {
            NET_LOG_OBJF(Infra::logLevelError, "SSL_CTX_check_private_key failed\n");
            ERR_print_errors_fp(stderr);
            return -1;
        }
        for (int i = 0; m_chain && i < sk_X509_num(m_chain); ++i) {
            // The context takes ownership of an added chain certificate, so it gets a copy;
            // m_chain is still freed by this object. The copy is freed here only when adding it
            // failed.
            X509* copy = X509_dup(sk_X509_value(m_chain, i));
            if (!copy || SSL_CTX_add_extra_chain_cert(ctx, copy) != 1) {
                X509_free(copy);
                ERR_print_errors_fp(stderr);
                return -1;
            }
        }
        return 0;
    }
    if (!m_certPath) {
        NET_LOG_OBJ(Infra::logLevelWarn, "set path:[NULL] at init_ssl_ctx() failed!\n");
        return 0;
    }
    char certFile[PATH_MAX];
    char keyFile[PATH_MAX];
    // In spite of its name, cacert.pem is loaded below as this side's own certificate, not as a CA
    // to verify the peer with.
    int n1 = std::snprintf(certFile, sizeof certFile, "%s/cacert.pem", m_certPath);
    int n2 = std::snprintf(keyFile, sizeof keyFile, "%s/privkey.pem", m_certPath);
    // snprintf returns the length the full text would need, so a result equal to the buffer size
    // already means it was cut.
    if (n1 < 0 || n2 < 0 || n1 >= int(sizeof certFile) || n2 >= int(sizeof keyFile)) {
        NET_LOG_OBJ(Infra::logLevelWarn, "certificate path too long: %.64s...\n", m_certPath);
        return -1;
    }
    if (!fileExists(certFile) || !fileExists(keyFile)) {
        NET_LOG_OBJ(Infra::logLevelWarn, "cacert.pem or privkey.pem is inexistent!\n");
        return 0;
    }
    if (SSL_CTX_use_certificate_file(ctx, certFile, SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx, keyFile, SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_check_private_key(ctx) != 1) {
        ERR_print_errors_fp(stderr);
        return -1;
    }
    return 0;
}

// Name or address check of a verified peer.
int CSslStream::SetupVerification(CSockStream* stream)
{
    if (!(m_certOptions & CERT_VERIFY_PEER)) {
        NET_LOG_OBJ(Infra::logLevelWarn, "peer certificate is not verified!\n");
        return 0;
    }
    X509_VERIFY_PARAM* param = SSL_get0_param(m_ssl);
    // Refuses patterns such as www*.example.com; a whole-label wildcard such as *.example.com
    // still matches.
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    // The expected name must be set before SSL_connect, which does the checking. Without a name
    // the peer's IP address has to appear in the certificate instead.
    if (!m_verifyHost.empty())
        return X509_VERIFY_PARAM_set1_host(param, m_verifyHost.c_str(), 0) == 1 ? 0 : -1;
    struct sockaddr_storage ss;
    socklen_t len = sizeof ss;
    if (::getpeername(stream->GetHandle(), reinterpret_cast<sockaddr*>(&ss), &len) != 0)
        return -1;
    if (ss.ss_family == AF_INET) {
        const auto* a = reinterpret_cast<const sockaddr_in*>(&ss);
        return X509_VERIFY_PARAM_set1_ip(param, reinterpret_cast<const unsigned char*>(&a->sin_addr), 4) == 1
                   ? 0
                   : -1;
    }
    const auto* a6 = reinterpret_cast<const sockaddr_in6*>(&ss);
    // An IPv4 peer on an IPv6 socket shows up as ::ffff:10.0.0.5. Certificates list the plain IPv4
    // form, so only the last four bytes are compared.
    if (IN6_IS_ADDR_V4MAPPED(&a6->sin6_addr)) {
        return X509_VERIFY_PARAM_set1_ip(param, a6->sin6_addr.s6_addr + 12, 4) == 1 ? 0 : -1;
    }
    return X509_VERIFY_PARAM_set1_ip(param, a6->sin6_addr.s6_addr, 16) == 1 ? 0 : -1;
}

// OpenSSL calls this from within its own functions. For TLS 1.3 that can be an SSL_peek or
// SSL_read made by Recv with m_io locked, so nothing here may lock m_io again. It does nothing
// when a cached session was offered or no cache key was built.
int CSslStream::NewSessionCallback(SSL* ssl, SSL_SESSION* session)
{
    CSslStream* self = static_cast<CSslStream*>(SSL_get_ex_data(ssl, sslIndex()));
    if (!self || self->m_sessionOptions == 0 || self->m_sessionReused || self->m_sessionKey.empty())
        return 0;
    CSessionCache::instance((self->m_sessionOptions & SESSION_FIRST_CACHE) ? 0 : 1)
        .put(session, self->m_sessionKey);
    return 0; // the cache took its own reference
}

// Takes over the stream only on success, when it is deleted here and its descriptor moves to this
// object. On failure the caller still owns the stream, which is set back to non-blocking, and the
// SSL objects are freed so that another attempt can start from null.
int CSslStream::Handshake(CSockStream* stream)
{
    LUMA_ASSERT(m_ctx == NULL && m_ssl == NULL);
    if (!stream || stream->GetHandle() < 0)
        return -1;
    // SSL_connect is called just once below, so the socket has to block until the whole handshake
    // is through.
    stream->SetBlockOpt(true);

    m_sessionReused = false;
    m_sessionKey.clear();
    m_ctx = SSL_CTX_new(TLS_client_method());
    if (!m_ctx || SetupCertificates(m_ctx) != 0) {
        ERR_print_errors_fp(stderr);
        NET_LOG_OBJ(Infra::logLevelWarn, "init ssl_ctx_st error!\n");
        FreeConnection();
        stream->SetBlockOpt(false);
        return -1;
    }
    // Partial writes let SSL_write return after one record. The moving buffer mode lets a blocked
    // write be repeated from another address, which the copy in m_held depends on.
    SSL_CTX_set_mode(m_ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    // OpenSSL keeps no sessions itself; they reach CSessionCache through the callback and the put
    // after the handshake.
    SSL_CTX_set_session_cache_mode(m_ctx, SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL);
    SSL_CTX_sess_set_new_cb(m_ctx, NewSessionCallback);
    if (!(m_sessionOptions & SESSION_ALLOW_TICKET))
        SSL_CTX_set_options(m_ctx, SSL_OP_NO_TICKET);

    m_ssl = SSL_new(m_ctx);
    BIO* bio = m_ssl ? BIO_new(noSignalSocketMethod()) : nullptr;
    if (!m_ssl || !bio) {
        // The SSL object does not own the BIO yet, so it is freed separately here. After
        // SSL_set_bio, SSL_free takes care of it.
        BIO_free(bio);
        NET_LOG_OBJ(Infra::logLevelWarn, "init ssl_st error!\n");
        FreeConnection();
        stream->SetBlockOpt(false);
        return -1;
    }
    SSL_set_mode(m_ssl, SSL_MODE_SEND_FALLBACK_SCSV);
    // BIO_NOCLOSE leaves the descriptor to the socket objects, so freeing the SSL does not close
    // it.
    BIO_set_fd(bio, stream->GetHandle(), BIO_NOCLOSE);
    SSL_set_bio(m_ssl, bio, bio);
    SSL_set_ex_data(m_ssl, sslIndex(), this);

    if (SSL_set_cipher_list(m_ssl, kDefaultCiphers) == 1)
        NET_LOG_OBJ(Infra::logLevelWarn, " default setting add !DES !RC4 succeed!\n");
    else
        NET_LOG_OBJ(Infra::logLevelWarn, " default setting add !DES !RC4 failed!\n");
    // The caller's list replaces the default one set just before. One that is refused is only
    // logged and the handshake goes on. Neither list affects the TLS 1.3 suites, which OpenSSL
    // configures separately.
    if (m_cipherFlag == 1 && SSL_set_cipher_list(m_ssl, m_cipherList) != 1)
        NET_LOG_OBJ(Infra::logLevelWarn, "Cipher List Rule Set Wrong!\n");

    if (SetupVerification(stream) != 0) {
        NET_LOG_OBJ(Infra::logLevelWarn, "init ssl_st error!\n");
        FreeConnection();
        stream->SetBlockOpt(false);
        return -1;
    }

    CSessionCache* cache = nullptr;
    if (m_sessionOptions != 0) {
        cache = &CSessionCache::instance((m_sessionOptions & SESSION_FIRST_CACHE) ? 0 : 1);
        CSockAddrStorage peer;
        char ip[64] = {0};
        if (stream->GetRemoteAddr(peer) == 0 && peer.GetIpStr(ip, sizeof ip)) {
            m_sessionKey = std::string(ip) + ":" + std::to_string(peer.GetPort());
            SSL_SESSION* session = cache->get(m_sessionKey);
            if (session) {
                SSL_set_session(m_ssl, session);
                // SSL_set_session took its own reference, so the one from the cache is given back.
                SSL_SESSION_free(session);
                m_sessionReused = true;
            }
        }
    }

    int fd = stream->GetHandle();
    // These limits keep the blocking handshake from hanging: a read that waits too long fails and
    // SSL_connect with it. They are removed right afterwards, before the result is looked at.
    setSocketTimeouts(fd, m_handshakeTimeout);
    ERR_clear_error();
    int result = SSL_connect(m_ssl);
    setSocketTimeouts(fd, 0);
    if (result != 1) {
        NET_LOG_OBJ(Infra::logLevelWarn, "SSL_connect error:%d\n", SSL_get_error(m_ssl, result));
        NET_LOG_OBJ(Infra::logLevelWarn, "%s\n", SSL_state_string_long(m_ssl));
        char text[256] = "no error queued";
        unsigned long err = ERR_get_error();
        if (err)
            ERR_error_string_n(err, text, sizeof text);
        NET_LOG_OBJ(Infra::logLevelWarn, "%s\n", text);
        ERR_clear_error();
        FreeConnection();
        stream->SetBlockOpt(false);
        return -1;
    }
    // TLS 1.2 sessions are complete now; TLS 1.3 tickets arrive later and
    // reach the cache through the new-session callback.
    if (cache && !m_sessionReused && !m_sessionKey.empty()) {
        SSL_SESSION* session = SSL_get_session(m_ssl);
        if (session && SSL_SESSION_is_resumable(session))
            cache->put(session, m_sessionKey);
    }
    stream->SetBlockOpt(false);
    Close();
    // The descriptor moves over before the stream is deleted. The BIO keeps working because it is
    // the same descriptor.
    Attach(stream->Detach());
    delete stream;
    return 0;
}

// Asks OpenSSL whether the server accepted the session, whereas m_sessionReused only says that a
// cached one was offered.
bool CSslStream::IsSessionResumed() const { return m_ssl && SSL_session_reused(m_ssl) == 1; }

void CSslStream::SetHoldWrites(bool hold)
{
    std::lock_guard<std::mutex> lock(m_io);
    m_holdWrites = hold;
}

int CSslStream::HeldBytes() const
{
    std::lock_guard<std::mutex> lock(m_io);
    return static_cast<int>(m_held.size());
}

// Offers the held record again; call it with m_io locked. Returns 1 when nothing is held any more,
// 0 when it would still block, -1 on failure.
int CSslStream::SendHeld()
{
    while (!m_held.empty()) {
        ERR_clear_error();
        // The copy stays where it is until OpenSSL took it (a moving buffer
        // is allowed anyway, see the context's mode).
        int n = SSL_write(m_ssl, m_held.data(), static_cast<int>(m_held.size()));
        if (n > 0) {
            m_held.erase(0, static_cast<size_t>(n));
            continue;
        }
        int err = SSL_get_error(m_ssl, n);
        if (wouldBlock(err))
            return 0;
        NET_LOG_OBJ(Infra::logLevelError, "ssl send error! %d\n", err);
        LogErrorQueue();
        return -1;
    }
    return 1;
}

// Returns how many of the caller's bytes were taken, which may be fewer than length. A held record
// goes first to keep the byte order; while it is blocked the result is 0 and nothing new is taken.
// A length of 0 therefore serves as a plain flush, which Send_n uses.
int CSslStream::Send(const char* buffer, int length)
{
    if (!buffer)
        return -1;
    std::lock_guard<std::mutex> lock(m_io);
    if (!m_ssl)
        return -1;
    int held = SendHeld();
    if (held <= 0)
        return held;
    int taken = 0;
    // Works in steps of one record, 16384 bytes. With holding on, 40000 bytes whose second step
    // blocks return 32768: the first record was written, the second is held, and the last 7232 are
    // left to the caller.
    while (taken < length) {
        int chunk = length - taken < kRecordBytes ? length - taken : kRecordBytes;
        // SSL_get_error also looks at the thread's error queue, so an old entry could make a
        // blocked write look fatal.
        ERR_clear_error();
        int n = SSL_write(m_ssl, buffer + taken, chunk);
        if (n > 0) {
            taken += n;
            continue;
        }
        int err = SSL_get_error(m_ssl, n);
        if (!wouldBlock(err)) {
            NET_LOG_OBJ(Infra::logLevelError, "ssl send error! %d\n", err);
            LogErrorQueue();
            return -1;
        }
        // Without holding, the blocked chunk is not counted, and the caller must offer the same
        // bytes again first.
        if (m_holdWrites) {
            // OpenSSL may hold these bytes as a record already: they are
            // taken, and offered again before any other byte.
            m_held.assign(buffer + taken, static_cast<size_t>(chunk));
            taken += chunk;
        }
        break;
    }
    return taken;
}

int CSslStream::WriteV(const NetIoBuf* buffers, int count)
{
    if (!buffers)
        return -1;
    int total = 0;
    for (int i = 0; i < count; ++i) {
        int length = static_cast<int>(buffers[i].iov_len);
        int n = Send(static_cast<const char*>(buffers[i].iov_base), length);
        if (n < 0)
            return n;
        total += n;
        // Stops at a short send, since bytes of the next buffer would otherwise overtake the
        // remainder of this one.
        if (n < length)
            break;
    }
    return total;
}

// Call with m_io locked and length above 0. The one-byte peek makes OpenSSL decrypt a record
// without consuming it, so SSL_pending can then tell how much is ready.
int CSslStream::RecvLocked(char* buffer, int length)
{
    char probe;
    ERR_clear_error();
    int n = SSL_peek(m_ssl, &probe, 1);
    if (n <= 0) {
        int err = SSL_get_error(m_ssl, n);
        if (wouldBlock(err))
            return 0;
        if (err == SSL_ERROR_ZERO_RETURN) {
            // The peer's close_notify: an end, not a fault.
            NET_LOG_OBJ(Infra::logLevelInfo, "ssl peek error! %d\n", err);
            return -1;
        }
        NET_LOG_OBJ(Infra::logLevelError, "ssl peek error! %d\n", err);
        LogErrorQueue();
        return -1;
    }
    int pending = SSL_pending(m_ssl);
    // Asks only for what is already decrypted: with 300 bytes pending, a 4096-byte buffer gets 300
    // and a 100-byte buffer gets 100, the rest staying for the next call.
    int want = pending < length ? pending : length;
    if (want < 1)
        want = 1;
    n = SSL_read(m_ssl, buffer, want);
    if (n <= 0) {
        int err = SSL_get_error(m_ssl, n);
        if (wouldBlock(err))
            return 0;
        NET_LOG_OBJ(Infra::logLevelError, "ssl recv error! %d\n", err);
        LogErrorQueue();
        return -1;
    }
    return n;
}

int CSslStream::Recv(char* buffer, int length)
{
    if (!buffer)
        return -1;
    std::lock_guard<std::mutex> lock(m_io);
    if (!m_ssl)
        return -1;
    // A held record also goes out when the reader comes by (a failure is
    // the next Send's to report).
    if (!m_held.empty())
        SendHeld();
    if (length <= 0)
        return 0;
    return RecvLocked(buffer, length);
}

// Collects up to length bytes within timeout microseconds and returns what arrived, possibly fewer
// or 0. A time-out of 0 or less returns 0 without reading.
int CSslStream::Recv_n(char* buffer, int length, int64_t timeout)
{
    if (!buffer || length < 0)
        return -1;
    int64_t start = nowMicros();
    int got = 0;
    if (timeout <= 0)
        return 0;
    while (got < length) {
        int n = Recv(buffer + got, length - got);
        if (n < 0) {
            // What arrived before a close is delivered; the close itself
            // comes with the next call.
            return got > 0 ? got : -1;
        }
        if (n > 0) {
            // More may wait inside OpenSSL although the socket is dry.
            got += n;
            continue;
        }
        // Recv is tried before each wait because poll sees only the socket, not data already
        // decrypted. The time left is worked out anew each round, so interruptions do not lengthen
        // the total.
        int64_t left = timeout - (nowMicros() - start);
        if (left <= 0)
            break;
        struct pollfd p;
        p.fd = m_sockfd;
        p.events = POLLIN | POLLPRI;
        p.revents = 0;
        int ready = ::poll(&p, 1, pollMilliseconds(left));
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            return got > 0 ? got : -1;
        }
        if (ready == 0)
            break;
        if (p.revents & POLLPRI) {
            NET_LOG_OBJF(Infra::logLevelError, "Recv_n error, socket exception!\n");
            return -1;
        }
    }
    return got;
}

// Always makes one attempt, even with a time-out of 0, then waits for room and goes on until all
// is out or the time is up. On a time-out the count may include bytes still held, which a later
// Send or Recv offers again.
int CSslStream::Send_n(const char* buffer, int length, int64_t timeout)
{
    if (!buffer || length < 0)
        return -1;
    int64_t start = nowMicros();
    int sent = Send(buffer, length);
    if (sent < 0)
        return -1;
    // A held copy is the caller's bytes too: they should be out on return.
    while (sent < length || HeldBytes() > 0) {
        int64_t left = timeout - (nowMicros() - start);
        if (left <= 0)
            break;
        struct pollfd p;
        p.fd = m_sockfd;
        p.events = POLLOUT | POLLPRI;
        p.revents = 0;
        int ready = ::poll(&p, 1, pollMilliseconds(left));
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            char text[128];
            NET_LOG_OBJF(Infra::logLevelError, "Send_n failed, %s\n", errnoText(errno, text, sizeof text));
            return -1;
        }
        if (ready == 0)
            break;
        if (p.revents & POLLPRI) {
            NET_LOG_OBJF(Infra::logLevelError, "Send_n error, socket exception!\n");
            return -1;
        }
        // Once everything is taken but a record is still held, this is a call with length 0 that
        // only flushes.
        int n = Send(buffer + sent, length - sent);
        if (n < 0)
            return -1;
        sent += n;
    }
    return sent;
}

int CSslStream::InitTicketKey()
{
    TicketKey& key = ticketKey();
    std::lock_guard<std::mutex> lock(key.mutex);
    // The key is made once per process, and the lock keeps two threads from filling it together.
    // The flag is set only after all three parts succeeded, so a failed call can be repeated.
    if (key.filled)
        return 0;
    if (RAND_bytes(key.name, sizeof key.name) != 1 || RAND_bytes(key.hmacKey, sizeof key.hmacKey) != 1 ||
        RAND_bytes(key.aesKey, sizeof key.aesKey) != 1) {
        NET_LOG_STATF(Infra::logLevelError, "Generate SESSION TICKET KEY  failed\n");
        return -1;
    }
    key.filled = true;
    return 0;
}

} // namespace NetFramework
} // namespace Orvane

// TLS client connection (socket kind 3). Connect and the handshake run
// blocking under a time-out; afterwards the stream is non-blocking and Send
// and Recv report would-block as 0, like CSockStream.
//
// OpenSSL may turn the bytes of a write that would block into a record of
// its own; it must then be offered the same bytes again until it reports
// them sent. By default Send reports such a write as 0 and the caller
// retries with the same bytes. With SetHoldWrites(true) Send counts them as
// taken instead, keeps a copy (one record at most) and offers it before
// anything else on the next Send (an empty one will do) or Recv: for a
// caller that may write other bytes after a write that would block. Sends and receives
// may come from two threads: calls into the connection are serialised.
#ifndef ORVANE_NETFRAMEWORK_SSLSTREAM_H
#define ORVANE_NETFRAMEWORK_SSLSTREAM_H

#include <cstdint>
#include <mutex>
#include <string>

#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "netframework/Sock.h"

namespace Orvane {
namespace NetFramework {

class CSockStream;

class CSslStream : public CSock
{
public:
    // Session option bits.
    enum { SESSION_FIRST_CACHE = 1, SESSION_ALLOW_TICKET = 2 };
    // Certificate option bits.
    enum { CERT_VERIFY_PEER = 1, CERT_USE_OBJECTS = 2 };

    CSslStream();
    ~CSslStream() override;

    // Directory holding "cacert.pem" (the client's certificate) and
    // "privkey.pem" (its key). -1 when the copy cannot be made.
    int SetCertPath(const char* directory);

    // Any non-zero value turns session resumption on (see the bits above).
    void SetSessionOption(uint32_t options) { m_sessionOptions = options; }
    // Bit 0 verifies the server against the CA certificates given with
    // SetCertificates and checks its name (SetVerifyHost) or, without one,
    // the connected IP address. Bit 1 presents the given client certificate.
    void SetCertOption(uint32_t options) { m_certOptions = options; }
    // Takes ownership of every object given (each may be null).
    void SetCertificates(X509* cert, EVP_PKEY* key, STACK_OF(X509)* chain, STACK_OF(X509)* caCerts);
    // Name the server certificate must carry when verified.
    void SetVerifyHost(const char* host);
    // A list applied after the default one; null removes it.
    void SetCipherList(const char* list);
    void SetHandshakeTimeout(int milliseconds) { m_handshakeTimeout = milliseconds; }

    // TCP connect (at most the handshake time-out) and handshake; 0 or -1.
    int Connect(const CSockAddr& remote, const CSockAddr* local = nullptr);
    // Handshake on a connected stream. On success this object takes its
    // handle and deletes the stream; on failure the caller still owns it.
    int Handshake(CSockStream* stream);

    // Bytes taken, 0 when the socket takes nothing now, -1 on failure.
    int Send(const char* buffer, int length);
    int WriteV(const NetIoBuf* buffers, int count);
    // Never waits: 0 when no decrypted byte is there (the socket is then
    // dry as far as TLS goes: nothing stays buffered inside OpenSSL).
    int Recv(char* buffer, int length);
    // Time-outs in microseconds, counted from the start of the call. When
    // the peer closes during the call, the bytes read so far are returned
    // and the next call reports the close.
    int Recv_n(char* buffer, int length, int64_t timeout);
    int Send_n(const char* buffer, int length, int64_t timeout);
    void SetHoldWrites(bool hold);
    // Bytes counted as taken that OpenSSL still has to be offered again.
    int HeldBytes() const;

    // A cached session was offered at the last handshake.
    bool IsSessionReused() const { return m_sessionReused; }
    // The server accepted the offered session.
    bool IsSessionResumed() const;

    // Fills the process-wide session-ticket key material once; 0 or -1.
    static int InitTicketKey();

private:
    int SetupCertificates(SSL_CTX* ctx);
    int SetupVerification(CSockStream* stream);
    void FreeConnection();
    void LogErrorQueue();
    // Under m_io. 1 when nothing is held (any more), 0 when the copy must
    // wait, -1 on failure.
    int SendHeld();
    int RecvLocked(char* buffer, int length);
    static int NewSessionCallback(SSL* ssl, SSL_SESSION* session);

    SSL* m_ssl;
    SSL_CTX* m_ctx;
    char* m_certPath;
    bool m_sessionReused;
    uint32_t m_sessionOptions;
    uint32_t m_certOptions;
    X509* m_cert;
    EVP_PKEY* m_key;
    STACK_OF(X509)* m_chain;
    STACK_OF(X509)* m_caCerts;
    int m_cipherFlag;
    char* m_cipherList;
    int m_handshakeTimeout;
    std::string m_verifyHost;
    std::string m_sessionKey;
    mutable std::mutex m_io;  // calls into m_ssl once connected
    bool m_holdWrites;
    std::string m_held;       // taken bytes OpenSSL must be offered again
};

} // namespace NetFramework
} // namespace Orvane

#endif

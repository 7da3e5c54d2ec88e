#ifndef LUMA_TESTS_SUPPORT_TLSSERVEREND_H
#define LUMA_TESTS_SUPPORT_TLSSERVEREND_H

// The server end of a TLS connection to the library's own client stream
// (header only).

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "support/TlsTestSupport.h"
#include "netframework/SockStream.h"
#include "netframework/SslStream.h"

namespace LumaTest {

// The server end of a TLS connection whose client end is a CSslStream, on
// the two ends of a connected stream socket pair. Its reads and writes wait
// with poll, so a peer that stops in the middle of a record ends a read.
class TlsServerEnd
{
public:
    TlsServerEnd() = default;
    ~TlsServerEnd()
    {
        if (m_ssl)
            SSL_free(m_ssl);
        if (m_fd >= 0)
            ::close(m_fd);
    }
    TlsServerEnd(const TlsServerEnd&) = delete;
    TlsServerEnd& operator=(const TlsServerEnd&) = delete;

    // Both handshakes; on success `client` owns clientFd, this end serverFd.
    bool connect(Orvane::NetFramework::CSslStream& client, int clientFd, int serverFd)
    {
        m_fd = serverFd;
        m_ssl = SSL_new(m_ctx.ctx);
        SSL_set_fd(m_ssl, serverFd);
        int accepted = 0;
        std::thread server([&] { accepted = SSL_accept(m_ssl); });
        auto* stream = new Orvane::NetFramework::CSockStream;
        bool ok = stream->Attach(clientFd) == 0 && client.Handshake(stream) == 0;
        if (!ok)
            delete stream;
        server.join();
        ::fcntl(serverFd, F_SETFL, ::fcntl(serverFd, F_GETFL) | O_NONBLOCK);
        return ok && accepted == 1;
    }
    SSL* ssl() const { return m_ssl; }
    int fd() const { return m_fd; }
    bool write(const std::string& bytes)
    {
        std::size_t off = 0;
        while (off < bytes.size()) {
            int n = SSL_write(m_ssl, bytes.data() + off, static_cast<int>(bytes.size() - off));
            if (n > 0)
                off += static_cast<std::size_t>(n);
            else if (!wait(n, 5000))
                return false;
        }
        return true;
    }
    // Plain bytes until `want` arrived or nothing came for quietMs.
    std::string read(std::size_t want, int quietMs = 500)
    {
        std::string got;
        char buf[16384];
        while (got.size() < want) {
            int n = SSL_read(m_ssl, buf, sizeof buf);
            if (n > 0)
                got.append(buf, static_cast<std::size_t>(n));
            else if (!wait(n, quietMs))
                break;
        }
        return got;
    }

private:
    // After a failed call: waits for what OpenSSL wants; false on a failure
    // or when the time ran out.
    bool wait(int result, int ms)
    {
        int err = SSL_get_error(m_ssl, result);
        if (err != SSL_ERROR_WANT_READ && err != SSL_ERROR_WANT_WRITE)
            return false;
        struct pollfd p = {m_fd, static_cast<short>(err == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT), 0};
        return ::poll(&p, 1, ms) == 1;
    }

private:
    TlsContext m_ctx;
    SSL* m_ssl = nullptr;
    int m_fd = -1;
};

} // namespace LumaTest

#endif

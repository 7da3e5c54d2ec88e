/*
 * Sets up a listening TCP socket and hands accepted connections to stream objects. Open builds the
 * socket step by step and closes it again if a step fails, so a failed attempt leaves no
 * half-configured handle behind. Accept takes one connection from the queue, optionally reports
 * the peer, and passes ownership of the descriptor to the stream.
 */
#include "netframework/SockAcceptor.h"

#include <sys/socket.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

#include "netframework/NetError.h"
#include "netframework/NetLog.h"
#include "netframework/SockAddr.h"
#include "netframework/SockStream.h"

namespace Orvane {
namespace NetFramework {

CSockAcceptor::CSockAcceptor() : CSock(SOCK_TYPE_ACCEPTOR) {}

CSockAcceptor::~CSockAcceptor() = default;

int CSockAcceptor::Open(const CSockAddr& local)
{
    const int family = sockAddrFamily(local);
    // Checked before the old socket is closed, so an unusable address leaves a running listener
    // untouched. It also ensures that GetAddr below really fills ss, since a storage address
    // without a family gives AF_UNSPEC.
    if (family != AF_INET && family != AF_INET6)
    {
        NET_LOG_OBJF(2, "invalid local addresst type!\n");
        return -1;
    }
    if (m_sockfd >= 0)
        Close();

    char text[128];
    int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
    {
        setSocketErrno(errno);
        NET_LOG_OBJF(2, "socket failed, %s\n", socketErrorText(text, sizeof(text)));
        return -1;
    }
    m_sockfd = fd;
    int on = 1;
    // Must precede bind; it lets a restarted server take its port while old connections are still
    // in TIME_WAIT.
    if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)) != 0)
    {
        setSocketErrno(errno);
        NET_LOG_OBJF(2, "set reuseaddr failed! %s\n", socketErrorText(text, sizeof(text)));
        // Closed after the error is recorded and logged, because close may change errno.
        Close();
        return -1;
    }
    struct sockaddr_storage ss;
    local.GetAddr(reinterpret_cast<struct sockaddr*>(&ss));
    if (::bind(fd, reinterpret_cast<struct sockaddr*>(&ss), static_cast<socklen_t>(local.GetAddrLen())) != 0)
    {
        setSocketErrno(errno);
        NET_LOG_OBJF(2, "bind failed! %s\n", socketErrorText(text, sizeof(text)));
        Close();
        return -1;
    }
    if (::listen(fd, 1024) != 0)
    {
        setSocketErrno(errno);
        NET_LOG_OBJF(2, "listen failed! %s\n", socketErrorText(text, sizeof(text)));
        Close();
        return -1;
    }
    if (set_block_opt() < 0)
    {
        Close();
        return -1;
    }
    return 0;
}

int CSockAcceptor::Accept(CSockStream& out, CSockAddr* peer)
{
    // Tested before accept4 so that a wrong peer type does not use up a queued connection.
    if (peer != nullptr && peer->GetType() != CSockAddr::SOCKADDR_TYPE_IPV4 &&
        peer->GetType() != CSockAddr::SOCKADDR_TYPE_IPV6 &&
        peer->GetType() != CSockAddr::SOCKADDR_TYPE_STORAGE)
    {
        NET_LOG_OBJF(2, "invalid local addresst type!\n");
        return -1;
    }
    struct sockaddr_storage ss;
    socklen_t len = sizeof(ss);
    int fd = ::accept4(m_sockfd, reinterpret_cast<struct sockaddr*>(&ss), &len, SOCK_CLOEXEC);
    // A non-blocking listener with an empty queue also ends here, with EAGAIN recorded; the
    // recorded error tells it from a real failure.
    if (fd < 0)
    {
        setSocketErrno(errno);
        return -1;
    }
    // A peer address that does not fit the object does not reject the connection; peer then keeps
    // its former value.
    if (peer != nullptr)
    {
        if (peer->GetType() == CSockAddr::SOCKADDR_TYPE_IPV4 && ss.ss_family != AF_INET)
            NET_LOG_OBJF(3, "a ipv6 address can't be put into CSockAddrIPv4!\n");
        else
            storeAddress(ss, *peer);
    }
    if (out.IsValid())
    {
        // The target already holds a connection: do not leak the new one.
        ::close(fd);
        return -1;
    }
    if (out.Attach(fd) < 0)
    {
        // Attach keeps the handle even when it fails, so it is taken back first; otherwise the
        // destructor of out would close the same number again.
        out.Detach();
        ::close(fd);
        return -1;
    }
    return 0;
}

// The caller owns the returned stream and must delete it.
CSockStream* CSockAcceptor::Accept(CSockAddr* peer)
{
    CSockStream* stream = new CSockStream();
    if (Accept(*stream, peer) < 0)
    {
        delete stream;
        return nullptr;
    }
    return stream;
}

} // namespace NetFramework
} // namespace Orvane

/*
 * Runs a TCP client socket on top of CSock. Connect creates the socket and starts the connection,
 * which may still be under way when it returns 0; the caller then waits for writability and asks
 * GetConnectStatus for the outcome. Send, WriteV and Recv share one convention: a positive count
 * is progress, 0 means try again later, -1 means failure. The buffer size calls are thin wrappers
 * over a common setter and getter.
 */
#include "netframework/SockStream.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

#include "netframework/NetError.h"
#include "netframework/NetLog.h"
#include "netframework/SockAddr.h"

namespace Orvane {
namespace NetFramework {

CSockStream::CSockStream() : CSock(SOCK_TYPE_STREAM) {}

// Lets a derived class register its own socket kind with CSock.
CSockStream::CSockStream(int type) : CSock(type) {}

CSockStream::~CSockStream() = default;

// A local address, when given, must be of the remote's family, because one socket serves only one.
// Both are checked before the old socket is closed, so a refused call leaves an existing
// connection alone.
int CSockStream::Connect(const CSockAddr& remote, const CSockAddr* local)
{
    const int family = sockAddrFamily(remote);
    if (family == AF_UNSPEC || (local != nullptr && sockAddrFamily(*local) != family))
    {
        NET_LOG_OBJF(2, "SockAddr type error\n");
        return -1;
    }
    if (m_sockfd >= 0)
        Close();

    char text[128];
    if (createSocket(family, SOCK_STREAM) < 0)
    {
        NET_LOG_OBJF(2, "create socket failed! %s\n", socketErrorText(text, sizeof(text)));
        return -1;
    }

    struct sockaddr_storage ss;
    if (local != nullptr)
    {
        local->GetAddr(reinterpret_cast<struct sockaddr*>(&ss));
        // Has to precede connect, which would otherwise choose the local address and port itself.
        if (::bind(m_sockfd, reinterpret_cast<struct sockaddr*>(&ss),
                   static_cast<socklen_t>(local->GetAddrLen())) != 0)
        {
            setSocketErrno(errno);
            NET_LOG_OBJF(2, "bind failed! %s\n", socketErrorText(text, sizeof(text)));
            Close();
            return -1;
        }
    }

    remote.GetAddr(reinterpret_cast<struct sockaddr*>(&ss));
    if (::connect(m_sockfd, reinterpret_cast<struct sockaddr*>(&ss),
                  static_cast<socklen_t>(remote.GetAddrLen())) != 0)
    {
        setSocketErrno(errno);
        int err = getSocketError();
        // These two codes mean that a non-blocking connect is under way: the socket stays open and
        // the call returns 0.
        if (err != ORVANE_EWOULDBLOCK && err != ORVANE_EINPROGRESS)
        {
            // The caller reports the failure with its address (one line).
            NET_LOG_OBJF(6, "connect faield! %s, errno=%d, ORVANE_EWOULDBLOCK=%d\n",
                         socketErrorText(text, sizeof(text)), err, ORVANE_EWOULDBLOCK);
            Close();
            return -1;
        }
    }
    return 0;
}

// Combines three tests, since none settles the matter alone: the socket's pending error, the
// presence of a peer and writability.
int CSockStream::GetConnectStatus()
{
    char text[128];
    int err = 0;
    socklen_t len = sizeof(err);
    // Reading SO_ERROR also clears it. A second call after a failure finds no error here, but then
    // finds no peer on a socket that poll reports as ready, and so still returns -2.
    if (::getsockopt(m_sockfd, SOL_SOCKET, SO_ERROR, &err, &len) != 0)
    {
        setSocketErrno(errno);
        NET_LOG_OBJF(2, "getsockopt error, %s\n", socketErrorText(text, sizeof(text)));
        return -2;
    }
    if (err != 0)
    {
        setSocketErrno(err);
        NET_LOG_OBJF(6, "error: %d\n", getSocketError());
        return -2;
    }
    // No error yet: connected, or still under way when there is no peer and
    // the socket is not writable.
    struct sockaddr_storage ss;
    socklen_t slen = sizeof(ss);
    if (::getpeername(m_sockfd, reinterpret_cast<struct sockaddr*>(&ss), &slen) == 0)
        return 0;
    struct pollfd p;
    p.fd = m_sockfd;
    p.events = POLLOUT;
    p.revents = 0;
    // A zero time-out makes this a query, not a wait. No event means the connect is still pending;
    // an event without a peer means it failed.
    if (::poll(&p, 1, 0) == 0)
        return -1;
    return -2;
}

int CSockStream::setBufferOption(int option, int bytes)
{
    int rc = ::setsockopt(m_sockfd, SOL_SOCKET, option, &bytes, sizeof(bytes));
    if (rc != 0)
    {
        setSocketErrno(errno);
        char text[128];
        NET_LOG_OBJF(2, "setsockopt failed! %s\n", socketErrorText(text, sizeof(text)));
    }
    return rc;
}

// Returns the size the system really uses, or -1. Linux reports double the value set: 65536 reads
// back as 131072 when no limit cuts it.
int CSockStream::getBufferOption(int option)
{
    int bytes = 0;
    socklen_t len = sizeof(bytes);
    if (::getsockopt(m_sockfd, SOL_SOCKET, option, &bytes, &len) != 0)
    {
        setSocketErrno(errno);
        char text[128];
        NET_LOG_OBJF(2, "getsockopt failed! %s\n", socketErrorText(text, sizeof(text)));
        return -1;
    }
    return bytes;
}

int CSockStream::SetSockRecvBuf(int bytes)
{
    return setBufferOption(SO_RCVBUF, bytes);
}

int CSockStream::SetSockSendBuf(int bytes)
{
    return setBufferOption(SO_SNDBUF, bytes);
}

int CSockStream::GetSockRecvBuf()
{
    return getBufferOption(SO_RCVBUF);
}

int CSockStream::GetSockSendBuf()
{
    return getBufferOption(SO_SNDBUF);
}

// May take only part of the bytes; the caller has to send the rest.
int CSockStream::Send(const char* buffer, int length)
{
    if (buffer == nullptr || length < 0)
        return -1;
    ssize_t n = ::send(m_sockfd, buffer, static_cast<size_t>(length), MSG_NOSIGNAL);
    if (n >= 0)
        return static_cast<int>(n);
    if (socketCallWouldBlock())
        return 0;
    char text[128];
    NET_LOG_OBJF(2, "send failed! %s\n", socketErrorText(text, sizeof(text)));
    return -1;
}

// The count runs across all buffers and may end inside one: with buffers of 100 and 200 bytes, 150
// means that the second still has 150 to go.
int CSockStream::WriteV(const NetIoBuf* buffers, int count)
{
    if (buffers == nullptr || count < 0)
        return -1;
    struct msghdr msg;
    std::memset(&msg, 0, sizeof(msg));
    msg.msg_iov = const_cast<NetIoBuf*>(buffers);
    msg.msg_iovlen = static_cast<size_t>(count);
    ssize_t n = ::sendmsg(m_sockfd, &msg, MSG_NOSIGNAL);
    if (n >= 0)
        return static_cast<int>(n);
    if (socketCallWouldBlock())
        return 0;
    char text[128];
    NET_LOG_OBJF(2, "send failed! %s\n", socketErrorText(text, sizeof(text)));
    return -1;
}

int CSockStream::Recv(char* buffer, int length)
{
    if (buffer == nullptr || length < 0)
        return -1;
    // Answered here because recv returns 0 for an empty buffer too, which would be read below as a
    // close by the peer.
    if (length == 0)
        return 0;
    ssize_t n = ::recv(m_sockfd, buffer, static_cast<size_t>(length), 0);
    if (n > 0)
        return static_cast<int>(n);
    if (n == 0)
    {
        // Orderly close by the peer.
        setSocketError(ORVANE_ECONNRESET);
        return -1;
    }
    if (socketCallWouldBlock())
        return 0;
    // A reset is returned without a log line, like the orderly close above, which is given the
    // same error code.
    if (getSocketError() == ORVANE_ECONNRESET)
        return -1;
    char text[128];
    NET_LOG_OBJF(2, "recv failed, %s\n", socketErrorText(text, sizeof(text)));
    return -1;
}

} // namespace NetFramework
} // namespace Orvane

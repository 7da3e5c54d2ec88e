/*
 * Owns one socket descriptor together with its blocking option, and converts system addresses into
 * the address classes. The option is stored in the object and pushed to the descriptor whenever
 * one is attached or created, so it can be chosen before a socket exists. System call failures are
 * recorded through setSocketErrno and returned as -1.
 */
#include "netframework/Sock.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cerrno>

#include "netframework/NetError.h"
#include "netframework/NetLog.h"
#include "netframework/SockAddrIPv4.h"
#include "netframework/SockAddrIPv6.h"
#include "netframework/SockAddrStorage.h"

namespace Orvane {
namespace NetFramework {

// The type tag of out selects the cast, so it has to match the real class of the object.
int CSock::storeAddress(const struct sockaddr_storage& ss, CSockAddr& out)
{
    switch (out.GetType())
    {
    case CSockAddr::SOCKADDR_TYPE_IPV4:
        if (ss.ss_family != AF_INET)
            return -1;
        return static_cast<CSockAddrIPv4&>(out).SetAddr(
            reinterpret_cast<const struct sockaddr_in&>(ss));
    case CSockAddr::SOCKADDR_TYPE_IPV6:
        if (ss.ss_family != AF_INET6)
            return -1;
        return static_cast<CSockAddrIPv6&>(out).SetAddr(
            reinterpret_cast<const struct sockaddr_in6&>(ss));
    case CSockAddr::SOCKADDR_TYPE_STORAGE:
        return static_cast<CSockAddrStorage&>(out).SetAddr(
            reinterpret_cast<const struct sockaddr*>(&ss));
    default: return -1;
    }
}

CSock::CSock() : m_sockfd(-1), m_type(SOCK_TYPE_SOCK), m_block(false) {}

CSock::CSock(int type) : m_sockfd(-1), m_type(type), m_block(false) {}

CSock::~CSock()
{
    if (m_sockfd >= 0)
        ::close(m_sockfd);
}

int CSock::Attach(int handle)
{
    if (m_sockfd != -1)
        return -1;
    m_sockfd = handle;
    if (handle >= 1)
        return set_block_opt();
    return 0;
}

int CSock::Detach()
{
    int fd = m_sockfd;
    m_sockfd = -1;
    return fd;
}

// The handle is forgotten even when close fails: Linux has released the number by then, and a
// second close could hit a descriptor opened meanwhile by another thread.
int CSock::Close()
{
    int rc = -1;
    if (m_sockfd >= 0)
        rc = ::close(m_sockfd) == 0 ? 0 : -1;
    m_sockfd = -1;
    return rc;
}

int CSock::SetBlockOpt(bool blocking)
{
    if (blocking == m_block)
        return 0;
    m_block = blocking;
    return set_block_opt();
}

// Without a handle this succeeds and m_block waits for the next Attach or createSocket. Other
// status flags are preserved because the current ones are read first and only O_NONBLOCK is
// changed.
int CSock::set_block_opt()
{
    if (m_sockfd < 0)
        return 0;
    int flags = ::fcntl(m_sockfd, F_GETFL, 0);
    if (flags >= 0)
    {
        int wanted = m_block ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
        // The second system call is skipped when the flag already has the wanted state.
        if (wanted == flags || ::fcntl(m_sockfd, F_SETFL, wanted) == 0)
            return 0;
    }
    setSocketErrno(errno);
    char text[128];
    NET_LOG_OBJF(2, "set socket block failed! %s\n", socketErrorText(text, sizeof(text)));
    return -1;
}

// Overwrites m_sockfd without closing it, so a held handle must be closed or detached beforehand.
int CSock::createSocket(int family, int type)
{
    int fd = ::socket(family, type | SOCK_CLOEXEC, 0);
    if (fd < 0)
    {
        setSocketErrno(errno);
        return -1;
    }
    m_sockfd = fd;
    // set_block_opt records its error before returning, so the close below cannot disturb it.
    if (set_block_opt() < 0)
    {
        ::close(fd);
        m_sockfd = -1;
        return -1;
    }
    return 0;
}

int CSock::sockAddrFamily(const CSockAddr& addr)
{
    return addr.GetNativeFamily();
}

// Works through a sockaddr_storage, which has room for either family, and lets storeAddress check
// that the result fits out. The socket error is set here only if getsockname itself fails.
int CSock::GetLocalAddr(CSockAddr& out) const
{
    struct sockaddr_storage ss;
    socklen_t len = sizeof(ss);
    if (::getsockname(m_sockfd, reinterpret_cast<struct sockaddr*>(&ss), &len) != 0)
    {
        setSocketErrno(errno);
        return -1;
    }
    return storeAddress(ss, out) == 0 ? 0 : -1;
}

int CSock::GetRemoteAddr(CSockAddr& out) const
{
    struct sockaddr_storage ss;
    socklen_t len = sizeof(ss);
    if (::getpeername(m_sockfd, reinterpret_cast<struct sockaddr*>(&ss), &len) != 0)
    {
        setSocketErrno(errno);
        return -1;
    }
    return storeAddress(ss, out) == 0 ? 0 : -1;
}

} // namespace NetFramework
} // namespace Orvane

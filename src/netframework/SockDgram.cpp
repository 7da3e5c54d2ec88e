/*
 * Runs a UDP socket for IPv4 or IPv6 on top of CSock, whose descriptor m_sockfd it uses. Open
 * creates and binds the socket and, for a multicast address, joins the group; SetRemote then
 * stores a destination and connects to it where one fixed peer makes sense. Send falls back on
 * that stored remote and WriteV needs it, while Recv can report who sent a datagram. m_remoteLen
 * and m_groupLen double as flags: zero means no remote or no group, and Open resets both.
 * SetMulticastIF works only after Open has joined a group.
 */
#include "netframework/SockDgram.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

#include "netframework/NetError.h"
#include "netframework/NetLog.h"
#include "netframework/SockAddr.h"

#ifndef IP_MULTICAST_ALL
// Linux option numbers, for system headers that do not declare them.
#define IP_MULTICAST_ALL 49
#endif
#ifndef IPV6_MULTICAST_ALL
#define IPV6_MULTICAST_ALL 29
#endif

namespace Orvane {
namespace NetFramework {

namespace {

bool isMulticast(const struct sockaddr_storage& ss)
{
    if (ss.ss_family == AF_INET)
    {
        std::uint32_t ip = ntohl(reinterpret_cast<const struct sockaddr_in&>(ss).sin_addr.s_addr);
        return (ip >> 28) == 0xE;
    }
    if (ss.ss_family == AF_INET6)
        return reinterpret_cast<const struct sockaddr_in6&>(ss).sin6_addr.s6_addr[0] == 0xFF;
    return false;
}

// 255.255.255.255, or the directed broadcast address of a local interface.
bool isTrueBroadcast(std::uint32_t netOrderIp)
{
    // All ones reads the same in either byte order, so no conversion is needed here.
    if (netOrderIp == 0xFFFFFFFFu)
        return true;
    struct ifaddrs* list = nullptr;
    // Without the interface list the address counts as an ordinary host, and SetRemote will
    // connect to it.
    if (::getifaddrs(&list) != 0)
        return false;
    bool found = false;
    for (struct ifaddrs* p = list; p != nullptr && !found; p = p->ifa_next)
    {
        // An interface may have no address at all. The broadcast field shares its storage with the
        // point-to-point peer address, so it means a broadcast address only when IFF_BROADCAST is
        // set.
        if (p->ifa_addr == nullptr || p->ifa_addr->sa_family != AF_INET ||
            (p->ifa_flags & IFF_BROADCAST) == 0 || p->ifa_broadaddr == nullptr)
            continue;
        const struct sockaddr_in* b = reinterpret_cast<const struct sockaddr_in*>(p->ifa_broadaddr);
        found = b->sin_addr.s_addr == netOrderIp;
    }
    ::freeifaddrs(list);
    return found;
}

} // namespace

CSockDgram::CSockDgram() : CSock(SOCK_TYPE_DGRAM), m_remoteLen(0), m_groupLen(0), m_ipv4(true)
{
    std::memset(&m_remote, 0, sizeof(m_remote));
    std::memset(&m_group, 0, sizeof(m_group));
}

CSockDgram::~CSockDgram() = default;

// Returns 0 with the socket ready or -1. Reuse without an address is refused before the current
// socket is touched; every later failure comes after the old socket is closed and the remote and
// group are forgotten.
int CSockDgram::Open(const CSockAddr* local, bool reuse)
{
    if (reuse && local == nullptr)
        return -1;
    if (m_sockfd >= 0)
        Close();
    m_remoteLen = 0;
    m_groupLen = 0;

    const int family = local != nullptr ? sockAddrFamily(*local) : AF_INET;
    if (family == AF_UNSPEC)
        return -1;
    char text[128];
    if (createSocket(family, SOCK_DGRAM) < 0)
    {
        NET_LOG_OBJF(2, "create socket failed! %s\n", socketErrorText(text, sizeof(text)));
        return -1;
    }
    // Kept for the multicast setters, which choose between the IPv4 and IPv6 options by it.
    m_ipv4 = family == AF_INET;

    // A refused buffer size is only logged: the socket still works with the system's default.
    int size = 256000;
    if (::setsockopt(m_sockfd, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size)) != 0)
    {
        setSocketErrno(errno);
        NET_LOG_OBJF(2, "udp RCVBUF setsockopt failed! %s\n", socketErrorText(text, sizeof(text)));
    }
    if (::setsockopt(m_sockfd, SOL_SOCKET, SO_SNDBUF, &size, sizeof(size)) != 0)
    {
        setSocketErrno(errno);
        NET_LOG_OBJF(2, "udp SNDBUF setsockopt failed! %s\n", socketErrorText(text, sizeof(text)));
    }
    // Left unbound: the system picks a local port at the first send or connect.
    if (local == nullptr)
        return 0;

    struct sockaddr_storage addr;
    std::memset(&addr, 0, sizeof(addr));
    local->GetAddr(reinterpret_cast<struct sockaddr*>(&addr));
    const socklen_t addrLen = static_cast<socklen_t>(local->GetAddrLen());
    const bool group = isMulticast(addr);
    struct sockaddr_storage bindAddr = addr;
    std::uint16_t port = 0;
    if (family == AF_INET)
    {
        struct sockaddr_in& b = reinterpret_cast<struct sockaddr_in&>(bindAddr);
        port = ntohs(b.sin_port);
        if (group)
            b.sin_addr.s_addr = htonl(INADDR_ANY);
    }
    else
    {
        struct sockaddr_in6& b = reinterpret_cast<struct sockaddr_in6&>(bindAddr);
        port = ntohs(b.sin6_port);
        if (group)
        {
            b.sin6_addr = in6addr_any;
            b.sin6_scope_id = 0;
        }
    }

    // Must come before bind to have an effect on it. Port 0 asks the system for a free port, so
    // there is nothing to share.
    if (reuse && port != 0)
    {
        int on = 1;
        if (::setsockopt(m_sockfd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)) != 0)
        {
            setSocketErrno(errno);
            NET_LOG_OBJF(2, "set reuseaddr failed!, %s\n", socketErrorText(text, sizeof(text)));
            Close();
            return -1;
        }
    }
    if (::bind(m_sockfd, reinterpret_cast<struct sockaddr*>(&bindAddr), addrLen) != 0)
    {
        // A port in use is what a caller probing for free ports expects to
        // meet; it decides whether that is a fault.
        const int level = errno == EADDRINUSE ? 3 : 2;
        // Saved before the logging and Close, which may overwrite errno.
        setSocketErrno(errno);
        NET_LOG_OBJF(level, "bind failed! %s\n", socketErrorText(text, sizeof(text)));
        Close();
        return -1;
    }
    if (!group)
        return 0;

    // A socket bound to the any-address would otherwise also receive every
    // other group that any socket of this host joined on that port.
    int off = 0;
    // The result is not checked: where the option is refused the group still works, only the
    // filtering is missing.
    if (family == AF_INET)
        ::setsockopt(m_sockfd, IPPROTO_IP, IP_MULTICAST_ALL, &off, sizeof(off));
    else
        ::setsockopt(m_sockfd, IPPROTO_IPV6, IPV6_MULTICAST_ALL, &off, sizeof(off));

    // joinGroup reads the group from m_group, so it is set first. The length goes back to zero on
    // failure so that HasGroup does not report a group that was not joined.
    m_group = addr;
    m_groupLen = addrLen;
    if (joinGroup(htonl(INADDR_ANY), false) < 0)
    {
        m_groupLen = 0;
        Close();
        return -1;
    }
    return 0;
}

// Joins or leaves the group in m_group, chosen by its family. The interface counts for IPv4 only;
// IPv6 passes index 0, which leaves the choice to the system. A failed drop is returned but not
// logged, since SetMulticastIF tolerates it.
int CSockDgram::joinGroup(std::uint32_t interfaceNetOrder, bool drop)
{
    char text[128];
    if (m_group.ss_family == AF_INET)
    {
        struct ip_mreq mreq;
        mreq.imr_multiaddr = reinterpret_cast<const struct sockaddr_in&>(m_group).sin_addr;
        mreq.imr_interface.s_addr = interfaceNetOrder;
        if (::setsockopt(m_sockfd, IPPROTO_IP, drop ? IP_DROP_MEMBERSHIP : IP_ADD_MEMBERSHIP, &mreq,
                         sizeof(mreq)) != 0)
        {
            setSocketErrno(errno);
            if (!drop)
                NET_LOG_OBJF(2, "IP_ADD_MEMBERSHIP failed, %s\n", socketErrorText(text, sizeof(text)));
            return -1;
        }
        return 0;
    }
    struct ipv6_mreq mreq6;
    mreq6.ipv6mr_multiaddr = reinterpret_cast<const struct sockaddr_in6&>(m_group).sin6_addr;
    mreq6.ipv6mr_interface = 0;
    if (::setsockopt(m_sockfd, IPPROTO_IPV6, drop ? IPV6_DROP_MEMBERSHIP : IPV6_ADD_MEMBERSHIP,
                     &mreq6, sizeof(mreq6)) != 0)
    {
        setSocketErrno(errno);
        if (!drop)
            NET_LOG_OBJF(2, "IPV6_JOIN_GROUP failed, %s\n", socketErrorText(text, sizeof(text)));
        return -1;
    }
    return 0;
}

// Stores the remote before any connect, so Send and WriteV can use it even when the socket stays
// unconnected. A connect that fails outright closes the socket, and Open is needed again.
int CSockDgram::SetRemote(const CSockAddr& remote)
{
    const int family = sockAddrFamily(remote);
    if (family != AF_INET && family != AF_INET6)
    {
        NET_LOG_OBJF(2, "invalid remote addresst type!\n");
        return -1;
    }
    std::memset(&m_remote, 0, sizeof(m_remote));
    if (remote.GetAddr(reinterpret_cast<struct sockaddr*>(&m_remote)) == nullptr)
    {
        m_remoteLen = 0;
        NET_LOG_OBJF(2, "CSockDgram::SetRemote error!\n");
        return -1;
    }
    m_remoteLen = static_cast<socklen_t>(remote.GetAddrLen());

    bool broadcast = false;
    if (family == AF_INET)
    {
        std::uint32_t net = reinterpret_cast<const struct sockaddr_in&>(m_remote).sin_addr.s_addr;
        if ((ntohl(net) & 0xF) == 0xF)
        {
            // Low bits all set may be a broadcast address: allow sending to
            // it, but only a real broadcast address stays unconnected, so an
            // ordinary host such as 10.0.0.15 still filters its senders.
            int on = 1;
            ::setsockopt(m_sockfd, SOL_SOCKET, SO_BROADCAST, &on, sizeof(on));
            broadcast = isTrueBroadcast(net);
        }
    }
    // A connected UDP socket receives only from its peer's address. Replies to a group or
    // broadcast come from the members' own addresses and would be dropped, so these remotes are
    // left unconnected.
    if (broadcast || isMulticast(m_remote))
        return 0;

    // For UDP this sends nothing; it only fixes the peer inside the kernel.
    if (::connect(m_sockfd, reinterpret_cast<struct sockaddr*>(&m_remote), m_remoteLen) != 0)
    {
        setSocketErrno(errno);
        int err = getSocketError();
        if (err != ORVANE_EWOULDBLOCK && err != ORVANE_EINPROGRESS)
        {
            char text[128];
            NET_LOG_OBJF(2, "connect faield! %s\n", socketErrorText(text, sizeof(text)));
            Close();
            return -1;
        }
    }
    return 0;
}

// Sends one datagram; an explicit address takes precedence over the stored remote. Returns the
// byte count, 0 when the call would block, -1 on failure. A length of 0 is allowed and also
// returns 0, so that result alone does not tell an empty datagram from a blocked one.
int CSockDgram::Send(const char* buffer, int length, const CSockAddr* to)
{
    if (buffer == nullptr || length < 0)
        return -1;
    struct sockaddr_storage dest;
    socklen_t destLen = 0;
    if (to != nullptr)
    {
        if (!to->IsValid() || to->GetAddr(reinterpret_cast<struct sockaddr*>(&dest)) == nullptr)
            return -1;
        destLen = static_cast<socklen_t>(to->GetAddrLen());
    }
    else
    {
        if (m_remoteLen == 0)
            return -1;
        dest = m_remote;
        destLen = m_remoteLen;
    }
    ssize_t n = ::sendto(m_sockfd, buffer, static_cast<size_t>(length), MSG_NOSIGNAL,
                         reinterpret_cast<struct sockaddr*>(&dest), destLen);
    if (n >= 0)
        return static_cast<int>(n);
    if (socketCallWouldBlock())
        return 0;
    char text[128];
    NET_LOG_OBJF(2, "send to failed! %s\n", socketErrorText(text, sizeof(text)));
    return -1;
}

// Gathers all buffers into a single datagram: buffers of 10, 20 and 30 bytes leave as one of 60.
// It goes only to the stored remote and fails without one.
int CSockDgram::WriteV(const NetIoBuf* buffers, int count)
{
    if (buffers == nullptr || count < 0 || m_remoteLen == 0)
        return -1;
    struct msghdr msg;
    std::memset(&msg, 0, sizeof(msg));
    msg.msg_name = &m_remote;
    msg.msg_namelen = m_remoteLen;
    // msghdr wants a non-const pointer, but sendmsg only reads the buffers.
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

// Takes one datagram per call. What does not fit is discarded by the system: 1500 bytes read into
// a 1000-byte buffer return 1000 and the other 500 are lost. An empty datagram returns 0, just as
// a blocked call does.
int CSockDgram::Recv(char* buffer, int length, CSockAddr* from)
{
    if (buffer == nullptr || length <= 0)
        return -1;
    // Checked before receiving, so an unsuitable address object does not cost a datagram.
    if (from != nullptr && from->GetType() != CSockAddr::SOCKADDR_TYPE_IPV4 &&
        from->GetType() != CSockAddr::SOCKADDR_TYPE_IPV6 &&
        from->GetType() != CSockAddr::SOCKADDR_TYPE_STORAGE)
        return -1;
    struct sockaddr_storage src;
    socklen_t srcLen = sizeof(src);
    std::memset(&src, 0, sizeof(src));
    ssize_t n = ::recvfrom(m_sockfd, buffer, static_cast<size_t>(length), 0,
                           reinterpret_cast<struct sockaddr*>(&src), &srcLen);
    if (n < 0)
    {
        if (socketCallWouldBlock())
            return 0;
        char text[128];
        NET_LOG_OBJF(2, "recv from failed! %s\n", socketErrorText(text, sizeof(text)));
        return static_cast<int>(n);
    }
    if (from != nullptr)
    {
        // The data is still returned; only the sender is withheld and the caller's object is left
        // as it was.
        if (from->GetType() == CSockAddr::SOCKADDR_TYPE_IPV4 && src.ss_family != AF_INET)
            NET_LOG_OBJF(2, "a ipv6 address can not put into CSockAddrIPv4!\n");
        else
            storeAddress(src, *from);
    }
    return static_cast<int>(n);
}

int CSockDgram::SetMulticastIF(std::uint32_t hostOrderInterface)
{
    if (m_groupLen == 0 || m_group.ss_family != AF_INET)
        return -1;
    // The membership made by Open is dropped first so that the group is not joined twice. The
    // result is ignored and the new join decides.
    joinGroup(htonl(INADDR_ANY), true);
    if (joinGroup(htonl(hostOrderInterface), false) < 0)
        return -1;
    struct in_addr iface;
    iface.s_addr = htonl(hostOrderInterface);
    // Membership governs receiving only; the interface for outgoing group datagrams is a separate
    // setting.
    if (::setsockopt(m_sockfd, IPPROTO_IP, IP_MULTICAST_IF, &iface, sizeof(iface)) != 0)
    {
        setSocketErrno(errno);
        char text[128];
        NET_LOG_OBJF(2, "IP_MULTICAST_IF failed, %s\n", socketErrorText(text, sizeof(text)));
        return -1;
    }
    return 0;
}

int CSockDgram::SetMulticastIF(const char* interfaceText)
{
    if (interfaceText == nullptr || m_groupLen == 0)
        return -1;
    char text[128];
    if (m_ipv4)
    {
        struct in_addr iface;
        if (inet_pton(AF_INET, interfaceText, &iface) != 1)
        {
            // inet_pton does not set errno for malformed text, so a code is supplied for the
            // message.
            setSocketErrno(EINVAL);
            NET_LOG_OBJF(2, "inet_addr failed,, %s\n", socketErrorText(text, sizeof(text)));
            return -1;
        }
        // The other overload takes host order, while inet_pton delivers network order.
        return SetMulticastIF(ntohl(iface.s_addr));
    }
    unsigned int index = 0;
    if (::setsockopt(m_sockfd, IPPROTO_IPV6, IPV6_MULTICAST_IF, &index, sizeof(index)) != 0)
    {
        setSocketErrno(errno);
        NET_LOG_OBJF(2, "IPV6_MULTICAST_IF faied, %s\n", socketErrorText(text, sizeof(text)));
        return -1;
    }
    return 0;
}

// Only the low eight bits count in either family: 300 becomes 44 and -1 becomes 255. Without the
// mask IPv6 would take -1 as a request for the system's default.
int CSockDgram::SetMulticastTTL(int ttl)
{
    char text[128];
    if (m_ipv4)
    {
        unsigned char value = static_cast<unsigned char>(ttl);
        if (::setsockopt(m_sockfd, IPPROTO_IP, IP_MULTICAST_TTL, &value, sizeof(value)) != 0)
        {
            setSocketErrno(errno);
            NET_LOG_OBJF(2, "IP_MULTICAST_TTL failed, %s\n", socketErrorText(text, sizeof(text)));
            return -1;
        }
        return 0;
    }
    int hops = ttl & 255;
    if (::setsockopt(m_sockfd, IPPROTO_IPV6, IPV6_MULTICAST_HOPS, &hops, sizeof(hops)) != 0)
    {
        setSocketErrno(errno);
        NET_LOG_OBJF(2, "IP_MULTICAST_HOPS failed, %s\n", socketErrorText(text, sizeof(text)));
        return -1;
    }
    return 0;
}

} // namespace NetFramework
} // namespace Orvane

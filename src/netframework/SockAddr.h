#ifndef ORVANE_NETFRAMEWORK_SOCKADDR_H
#define ORVANE_NETFRAMEWORK_SOCKADDR_H

#include <sys/socket.h>

namespace Orvane {
namespace NetFramework {

// Base of the socket addresses. The kind decides how sockets are created and
// bound: IPv4, IPv6, or a storage address of either family chosen from text.
// Family values inside the system socket addresses are the native AF_INET and
// AF_INET6.
class CSockAddr
{
public:
    enum
    {
        SOCKADDR_TYPE_IPV4 = 1,
        SOCKADDR_TYPE_IPV6 = 2,
        SOCKADDR_TYPE_STORAGE = 3,
    };

    virtual ~CSockAddr();

    // Copies the system socket address into the caller's buffer (which must
    // hold GetAddrLen() bytes) and returns it; null when there is none.
    virtual struct sockaddr* GetAddr(struct sockaddr* buffer) const = 0;
    // 16 for IPv4, 28 for IPv6, 0 when no family is set.
    virtual int GetAddrLen() const = 0;
    virtual bool IsValid() const = 0;

    int GetType() const { return m_type; }

    // The native address family (AF_INET, AF_INET6) this address stands for,
    // AF_UNSPEC when none.
    int GetNativeFamily() const;

protected:
    explicit CSockAddr(int type) : m_type(type) {}
    CSockAddr(const CSockAddr&) = default;
    CSockAddr& operator=(const CSockAddr&) = default;

    int m_type;
};

} // namespace NetFramework
} // namespace Orvane

#endif

#ifndef ORVANE_NETFRAMEWORK_SOCKADDRIPV6_H
#define ORVANE_NETFRAMEWORK_SOCKADDRIPV6_H

#include <netinet/in.h>
#include <cstdint>

#include "netframework/SockAddr.h"

namespace Orvane {
namespace NetFramework {

// An IPv6 socket address (28 bytes: family, port, flow information, address,
// scope id).
class CSockAddrIPv6 : public CSockAddr
{
public:
    CSockAddrIPv6();
    // A copy when the family is AF_INET6, else all zero.
    explicit CSockAddrIPv6(const struct sockaddr_in6& addr);
    CSockAddrIPv6(const char* text, std::uint16_t port);
    CSockAddrIPv6(const CSockAddrIPv6&) = default;
    CSockAddrIPv6& operator=(const CSockAddrIPv6&) = default;
    ~CSockAddrIPv6() override;

    struct sockaddr* GetAddr(struct sockaddr* buffer) const override;
    int GetAddrLen() const override;
    // True when the port is not 0 and the address is not all zero.
    bool IsValid() const override;

    // Numeric IPv6 text (also "%scope" and the bracketed "[addr]:port"
    // form), else an IPv6 host name, else an IPv4 host name stored as
    // ::ffff:a.b.c.d. -1 when all fail.
    int SetIp(const char* text);
    int SetAddr(const struct sockaddr_in6& addr);
    int SetAddr(const char* text, std::uint16_t port);
    int SetPort(std::uint16_t port);
    std::uint16_t GetPort() const;

    // The address text; with a port other than 0 the bracketed form with the
    // port ("[fe80::1]:554"). Null for a null buffer, a size below 17, or a
    // text that does not fit (logged).
    char* GetIpStr(char* buffer, int size) const;

private:
    struct sockaddr_in6 m_addr;
};

} // namespace NetFramework
} // namespace Orvane

#endif

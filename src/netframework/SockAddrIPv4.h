#ifndef ORVANE_NETFRAMEWORK_SOCKADDRIPV4_H
#define ORVANE_NETFRAMEWORK_SOCKADDRIPV4_H

#include <netinet/in.h>
#include <cstdint>

#include "netframework/SockAddr.h"

namespace Orvane {
namespace NetFramework {

// An IPv4 socket address (16 bytes, address and port in network order).
class CSockAddrIPv4 : public CSockAddr
{
public:
    CSockAddrIPv4();
    explicit CSockAddrIPv4(const struct sockaddr_in& addr);
    CSockAddrIPv4(std::uint32_t hostOrderIp, std::uint16_t port);
    // A text that cannot be used leaves the address 0.0.0.0.
    CSockAddrIPv4(const char* text, std::uint16_t port);
    CSockAddrIPv4(const CSockAddrIPv4&) = default;
    CSockAddrIPv4& operator=(const CSockAddrIPv4&) = default;
    ~CSockAddrIPv4() override;

    struct sockaddr* GetAddr(struct sockaddr* buffer) const override;
    int GetAddrLen() const override;
    // False only for 255.255.255.255 with port 0.
    bool IsValid() const override;

    // Dotted text, IPv4-mapped IPv6 text, or a host name (resolved); an
    // empty or null text is the any-address. The port stays. 0 or -1.
    int SetIp(const char* text);
    int SetIp(std::uint32_t hostOrderIp);
    int SetPort(std::uint16_t port);
    std::uint16_t GetPort() const;
    int SetAddr(const char* text, std::uint16_t port);
    int SetAddr(const struct sockaddr_in& addr);

    // Dotted text cut to size - 1 characters; null for a null buffer or a
    // size below 7.
    char* GetIpStr(char* buffer, int size) const;
    std::uint32_t GetIpHost() const;

private:
    struct sockaddr_in m_addr;
};

} // namespace NetFramework
} // namespace Orvane

#endif

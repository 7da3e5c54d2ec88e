/*
 * Holds an IPv4 endpoint as a ready-to-use sockaddr_in and converts it from and to text and
 * host-order numbers. Text goes through SetIp, which tries the numeric forms before asking the
 * host resolver, so plain addresses cost no lookup. Address and port are set independently, and
 * values are swapped to network order on the way in and back on the way out.
 */
#include "netframework/SockAddrIPv4.h"

#include <arpa/inet.h>
#include <cstring>

#include "netframework/GetHostByName.h"

namespace Orvane {
namespace NetFramework {

// The family stays 0 until SetIp or SetAddr provides one; SetPort does not touch it.
CSockAddrIPv4::CSockAddrIPv4() : CSockAddr(SOCKADDR_TYPE_IPV4)
{
    std::memset(&m_addr, 0, sizeof(m_addr));
}

CSockAddrIPv4::CSockAddrIPv4(const struct sockaddr_in& addr) : CSockAddr(SOCKADDR_TYPE_IPV4)
{
    m_addr = addr;
}

// Takes the address as a host-order number: 0x7F000001 becomes 127.0.0.1.
CSockAddrIPv4::CSockAddrIPv4(std::uint32_t hostOrderIp, std::uint16_t port)
    : CSockAddr(SOCKADDR_TYPE_IPV4)
{
    std::memset(&m_addr, 0, sizeof(m_addr));
    m_addr.sin_family = AF_INET;
    m_addr.sin_addr.s_addr = htonl(hostOrderIp);
    m_addr.sin_port = htons(port);
}

// The result of SetIp is dropped, so the port is set even if the text could not be used.
CSockAddrIPv4::CSockAddrIPv4(const char* text, std::uint16_t port) : CSockAddr(SOCKADDR_TYPE_IPV4)
{
    std::memset(&m_addr, 0, sizeof(m_addr));
    SetIp(text);
    SetPort(port);
}

CSockAddrIPv4::~CSockAddrIPv4() = default;

struct sockaddr* CSockAddrIPv4::GetAddr(struct sockaddr* buffer) const
{
    if (buffer == nullptr)
        return nullptr;
    std::memcpy(buffer, &m_addr, sizeof(m_addr));
    return buffer;
}

int CSockAddrIPv4::GetAddrLen() const
{
    return sizeof(struct sockaddr_in);
}

bool CSockAddrIPv4::IsValid() const
{
    return !(m_addr.sin_addr.s_addr == 0xFFFFFFFFu && m_addr.sin_port == 0);
}

// Collects the result in a local and writes m_addr at the end, so a failed call leaves the earlier
// address in place.
int CSockAddrIPv4::SetIp(const char* text)
{
    struct in_addr ip;
    if (text == nullptr || text[0] == '\0')
    {
        ip.s_addr = htonl(INADDR_ANY);
    }
    else
    {
        struct in6_addr ip6;
        if (inet_pton(AF_INET6, text, &ip6) == 1)
        {
            // Only the IPv4-mapped form names an IPv4 address.
            if (!IN6_IS_ADDR_V4MAPPED(&ip6))
                return -1;
            std::memcpy(&ip.s_addr, &ip6.s6_addr[12], 4);
        }
        else if (inet_pton(AF_INET, text, &ip) != 1)
        {
            // Neither numeric form matched, so the text is treated as a host name, and the call
            // may wait for the resolver.
            struct sockaddr_in resolved;
            std::memset(&resolved, 0, sizeof(resolved));
            if (!CGetHostByName::instance()->GetAddressInfo(
                    text, AF_INET, reinterpret_cast<struct sockaddr*>(&resolved), sizeof(resolved),
                    2000))
                return -1;
            ip = resolved.sin_addr;
        }
    }
    m_addr.sin_family = AF_INET;
    m_addr.sin_addr = ip;
    return 0;
}

int CSockAddrIPv4::SetIp(std::uint32_t hostOrderIp)
{
    m_addr.sin_family = AF_INET;
    m_addr.sin_addr.s_addr = htonl(hostOrderIp);
    return 0;
}

int CSockAddrIPv4::SetPort(std::uint16_t port)
{
    m_addr.sin_port = htons(port);
    return 0;
}

std::uint16_t CSockAddrIPv4::GetPort() const
{
    return ntohs(m_addr.sin_port);
}

int CSockAddrIPv4::SetAddr(const char* text, std::uint16_t port)
{
    if (SetIp(text) < 0)
        return -1;
    return SetPort(port);
}

// Copies without checking sin_family; CSock::storeAddress tests it before calling.
int CSockAddrIPv4::SetAddr(const struct sockaddr_in& addr)
{
    m_addr = addr;
    return 0;
}

char* CSockAddrIPv4::GetIpStr(char* buffer, int size) const
{
    if (buffer == nullptr || size < 7)
        return nullptr;
    char text[INET_ADDRSTRLEN];
    if (inet_ntop(AF_INET, &m_addr.sin_addr, text, sizeof(text)) == nullptr)
        return nullptr;
    std::size_t len = std::strlen(text);
    if (len > static_cast<std::size_t>(size - 1))
        len = static_cast<std::size_t>(size - 1);
    std::memcpy(buffer, text, len);
    buffer[len] = '\0';
    return buffer;
}

std::uint32_t CSockAddrIPv4::GetIpHost() const
{
    return ntohl(m_addr.sin_addr.s_addr);
}

} // namespace NetFramework
} // namespace Orvane

/*
 * Holds an endpoint of either family, chosen from the text it is given, along with that text and
 * the port. Separate IPv4 and IPv6 structures are kept, and m_family decides which of them GetAddr
 * and GetAddrLen expose. SetAddr with text does the parsing through the IPv4 and IPv6 classes, and
 * the other SetAddr overloads end up there too. The port lives in m_port and is copied into the
 * active structure, so it can be set before or after the address.
 */
#include "netframework/SockAddrStorage.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <cstring>

#include "netframework/SockAddrIPv4.h"
#include "netframework/SockAddrIPv6.h"

namespace Orvane {
namespace NetFramework {

CSockAddrStorage::CSockAddrStorage()
    : CSockAddr(SOCKADDR_TYPE_STORAGE), m_ipType(IP_TYPE_NONE), m_family(FAMILY_NONE), m_port(0)
{
    std::memset(m_host, 0, sizeof(m_host));
    std::memset(&m_addr6, 0, sizeof(m_addr6));
    std::memset(&m_addr4, 0, sizeof(m_addr4));
}

CSockAddrStorage::CSockAddrStorage(const char* text, std::uint16_t port) : CSockAddrStorage()
{
    SetAddr(text, port);
}

CSockAddrStorage::~CSockAddrStorage() = default;

// With no family set the result is null and the buffer is not written, so callers have to check
// before using it.
struct sockaddr* CSockAddrStorage::GetAddr(struct sockaddr* buffer) const
{
    if (buffer == nullptr)
        return nullptr;
    switch (m_family)
    {
    case FAMILY_IPV4: std::memcpy(buffer, &m_addr4, sizeof(m_addr4)); return buffer;
    case FAMILY_IPV6: std::memcpy(buffer, &m_addr6, sizeof(m_addr6)); return buffer;
    default: return nullptr;
    }
}

int CSockAddrStorage::GetAddrLen() const
{
    switch (m_family)
    {
    case FAMILY_IPV4: return sizeof(struct sockaddr_in);
    case FAMILY_IPV6: return sizeof(struct sockaddr_in6);
    default: return 0;
    }
}

bool CSockAddrStorage::IsValid() const
{
    return (m_family == FAMILY_IPV4 || m_family == FAMILY_IPV6) && m_port != 0 && m_host[0] != '\0';
}

// Keeps the current port, even when the text contains one: "[::1]:554" is stored with m_port. On
// failure the text stays in m_host, but the cleared family makes the address invalid.
int CSockAddrStorage::SetAddr(const char* text)
{
    if (text == nullptr)
        return -1;
    std::strncpy(m_host, text, HOST_TEXT_MAX);
    // strncpy adds no terminator when the text fills the whole length.
    m_host[HOST_TEXT_MAX] = '\0';

    const bool wantV6 = std::strchr(m_host, ':') != nullptr;
    m_family = wantV6 ? FAMILY_IPV6 : FAMILY_NONE;

    if (!wantV6)
    {
        CSockAddrIPv4 v4;
        if (v4.SetIp(m_host) == 0)
        {
            m_ipType = IP_TYPE_IPV4;
            m_family = FAMILY_IPV4;
            std::memset(&m_addr4, 0, sizeof(m_addr4));
            m_addr4.sin_family = AF_INET;
            m_addr4.sin_addr.s_addr = htonl(v4.GetIpHost());
            m_addr4.sin_port = htons(m_port);
            return 0;
        }
    }

    // Also reached by a name without a colon whose IPv4 lookup failed, so hosts that have just an
    // IPv6 address still work.
    CSockAddrIPv6 v6;
    if (v6.SetIp(m_host) < 0)
    {
        // Nothing usable: neither form may be sent to a socket.
        m_ipType = IP_TYPE_NONE;
        m_family = FAMILY_NONE;
        return -1;
    }
    // Replaces any port the parser took from the text, before the structure is copied out.
    v6.SetPort(m_port);
    v6.GetAddr(reinterpret_cast<struct sockaddr*>(&m_addr6));
    m_ipType = IP_TYPE_IPV6;
    m_family = FAMILY_IPV6;
    return 0;
}

int CSockAddrStorage::SetAddr(const char* text, std::uint16_t port)
{
    // The new port is stored only after the address was accepted, so a failed call keeps the old
    // one.
    if (SetAddr(text) < 0)
        return -1;
    m_port = port;
    writePort();
    return 0;
}

// Goes through text rather than copying the structure, because IsValid and GetIpStr depend on
// m_host being filled. For AF_INET6 the caller must supply a full sockaddr_in6, since the family
// alone decides how much is read.
int CSockAddrStorage::SetAddr(const struct sockaddr* addr)
{
    if (addr == nullptr)
        return -1;
    char text[INET6_ADDRSTRLEN + 32];
    if (addr->sa_family == AF_INET)
    {
        const struct sockaddr_in* a = reinterpret_cast<const struct sockaddr_in*>(addr);
        if (inet_ntop(AF_INET, &a->sin_addr, text, sizeof(text)) == nullptr)
            return -1;
        return SetAddr(text, ntohs(a->sin_port));
    }
    if (addr->sa_family == AF_INET6)
    {
        const struct sockaddr_in6* a = reinterpret_cast<const struct sockaddr_in6*>(addr);
        // Unlike inet_ntop, getnameinfo can include the scope in the text.
        if (getnameinfo(addr, sizeof(struct sockaddr_in6), text, sizeof(text), nullptr, 0,
                        NI_NUMERICHOST) != 0)
            return -1;
        if (SetAddr(text, ntohs(a->sin6_port)) < 0)
            return -1;
        // Takes the scope id straight from the source, so it does not depend on how the text was
        // parsed.
        if (m_ipType == IP_TYPE_IPV6)
            m_addr6.sin6_scope_id = a->sin6_scope_id;
        return 0;
    }
    return -1;
}

void CSockAddrStorage::writePort()
{
    if (m_ipType == IP_TYPE_IPV4)
        m_addr4.sin_port = htons(m_port);
    else if (m_ipType == IP_TYPE_IPV6)
        m_addr6.sin6_port = htons(m_port);
}

int CSockAddrStorage::SetPort(std::uint16_t port)
{
    m_port = port;
    writePort();
    return 0;
}

// Reports 0 while the address is incomplete, even if SetPort has already stored a port.
std::uint16_t CSockAddrStorage::GetPort() const
{
    return IsValid() ? m_port : 0;
}

char* CSockAddrStorage::GetIpStr(char* buffer, int size) const
{
    if (buffer == nullptr || m_ipType == IP_TYPE_NONE)
        return nullptr;
    std::size_t len = std::strlen(m_host);
    if (size <= 0 || static_cast<std::size_t>(size) <= len)
        return nullptr;
    std::memcpy(buffer, m_host, len + 1);
    return buffer;
}

// The value is one of this class's own family codes, not AF_INET or AF_INET6; GetNativeFamily
// gives those.
int CSockAddrStorage::GetFamily() const
{
    return IsValid() ? m_family : FAMILY_NONE;
}

} // namespace NetFramework
} // namespace Orvane

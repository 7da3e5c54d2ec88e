/*
 * Holds an IPv6 endpoint as a sockaddr_in6 and converts it from and to text, including scope ids
 * and bracketed ports. SetIp works through three stages: numeric text, an IPv6 lookup, then an
 * IPv4 lookup stored in mapped form, and each later stage runs only when the earlier ones failed.
 * SetIp leaves the stored address alone on failure, whereas the SetAddr that takes text clears it
 * first.
 */
#include "netframework/SockAddrIPv6.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "netframework/GetHostByName.h"
#include "netframework/NetError.h"
#include "netframework/NetLog.h"
#include "netframework/SockAddrIPv4.h"

namespace Orvane {
namespace NetFramework {

namespace {

// Numeric IPv6 text, with an optional "%scope" and optionally bracketed as
// "[addr]" or "[addr]:port" (the port is then taken too).
bool parseNumeric(const char* text, struct sockaddr_in6& out)
{
    // Leaves 109 characters for address and scope; longer text is refused rather than cut.
    char host[INET6_ADDRSTRLEN + 64];
    const char* portText = nullptr;
    if (text[0] == '[')
    {
        const char* close = std::strchr(text, ']');
        if (close == nullptr)
            return false;
        // For "[fe80::1]:554" the closing bracket is at index 8, so len is 7, host becomes
        // "fe80::1" and portText points at "554".
        std::size_t len = static_cast<std::size_t>(close - text - 1);
        if (len >= sizeof(host))
            return false;
        std::memcpy(host, text + 1, len);
        host[len] = '\0';
        if (close[1] == ':')
            portText = close + 2;
        else if (close[1] != '\0')
            return false;
    }
    else
    {
        if (std::strlen(text) >= sizeof(host))
            return false;
        std::strcpy(host, text);
    }

    unsigned long port = 0;
    if (portText != nullptr)
    {
        char* end = nullptr;
        // strtoul reports overflow through errno but never resets it, so an old value would look
        // like a failure.
        errno = 0;
        port = std::strtoul(portText, &end, 10);
        // The whole rest must be a number: an empty port, "55x" and "70000" are all refused.
        if (portText[0] == '\0' || *end != '\0' || errno != 0 || port > 65535)
            return false;
    }

    struct addrinfo hints;
    std::memset(&hints, 0, sizeof(hints));
    hints.ai_family = AF_INET6;
    // Keeps getaddrinfo from doing a name lookup. It is used here because, unlike inet_pton, it
    // also understands the "%scope" suffix and returns the scope id.
    hints.ai_flags = AI_NUMERICHOST;
    struct addrinfo* result = nullptr;
    if (getaddrinfo(host, nullptr, &hints, &result) != 0 || result == nullptr)
        return false;
    bool ok = false;
    if (result->ai_family == AF_INET6 && result->ai_addrlen >= sizeof(struct sockaddr_in6))
    {
        const struct sockaddr_in6* a = reinterpret_cast<const struct sockaddr_in6*>(result->ai_addr);
        std::memcpy(&out.sin6_addr, &a->sin6_addr, sizeof(out.sin6_addr));
        out.sin6_scope_id = a->sin6_scope_id;
        out.sin6_family = AF_INET6;
        // Without a port in the text, the port already in out stays.
        if (portText != nullptr)
            out.sin6_port = htons(static_cast<std::uint16_t>(port));
        ok = true;
    }
    freeaddrinfo(result);
    return ok;
}

} // namespace

CSockAddrIPv6::CSockAddrIPv6() : CSockAddr(SOCKADDR_TYPE_IPV6)
{
    std::memset(&m_addr, 0, sizeof(m_addr));
}

CSockAddrIPv6::CSockAddrIPv6(const struct sockaddr_in6& addr) : CSockAddr(SOCKADDR_TYPE_IPV6)
{
    if (addr.sin6_family == AF_INET6)
        m_addr = addr;
    else
        std::memset(&m_addr, 0, sizeof(m_addr));
}

// Unusable text leaves everything zero, which IsValid reports as false.
CSockAddrIPv6::CSockAddrIPv6(const char* text, std::uint16_t port) : CSockAddr(SOCKADDR_TYPE_IPV6)
{
    std::memset(&m_addr, 0, sizeof(m_addr));
    SetAddr(text, port);
}

CSockAddrIPv6::~CSockAddrIPv6() = default;

struct sockaddr* CSockAddrIPv6::GetAddr(struct sockaddr* buffer) const
{
    if (buffer == nullptr)
        return nullptr;
    std::memcpy(buffer, &m_addr, sizeof(m_addr));
    return buffer;
}

int CSockAddrIPv6::GetAddrLen() const
{
    return sizeof(struct sockaddr_in6);
}

bool CSockAddrIPv6::IsValid() const
{
    return m_addr.sin6_port != 0 && !IN6_IS_ADDR_UNSPECIFIED(&m_addr.sin6_addr);
}

int CSockAddrIPv6::SetIp(const char* text)
{
    if (text == nullptr)
        return -1;
    // Parsing works on a copy, so the port and flow information survive and a failed parse changes
    // nothing.
    struct sockaddr_in6 parsed = m_addr;
    if (parseNumeric(text, parsed))
    {
        m_addr = parsed;
        return 0;
    }

    struct sockaddr_in6 resolved;
    std::memset(&resolved, 0, sizeof(resolved));
    if (CGetHostByName::instance()->GetAddressInfo(
            text, AF_INET6, reinterpret_cast<struct sockaddr*>(&resolved), sizeof(resolved), 2000))
    {
        // Only address, scope and family are taken from the lookup; the port set earlier is kept.
        std::memcpy(&m_addr.sin6_addr, &resolved.sin6_addr, sizeof(m_addr.sin6_addr));
        m_addr.sin6_scope_id = resolved.sin6_scope_id;
        m_addr.sin6_family = AF_INET6;
        return 0;
    }

    struct sockaddr_in v4;
    std::memset(&v4, 0, sizeof(v4));
    if (CGetHostByName::instance()->GetAddressInfo(
            text, AF_INET, reinterpret_cast<struct sockaddr*>(&v4), sizeof(v4), 2000))
    {
        std::memset(&m_addr.sin6_addr, 0, sizeof(m_addr.sin6_addr));
        m_addr.sin6_addr.s6_addr[10] = 0xff;
        m_addr.sin6_addr.s6_addr[11] = 0xff;
        std::memcpy(&m_addr.sin6_addr.s6_addr[12], &v4.sin_addr.s_addr, 4);
        m_addr.sin6_scope_id = 0;
        m_addr.sin6_family = AF_INET6;
        return 0;
    }
    return -1;
}

int CSockAddrIPv6::SetAddr(const struct sockaddr_in6& addr)
{
    if (addr.sin6_family != AF_INET6)
        return -1;
    m_addr = addr;
    return 0;
}

// The port argument wins over a port inside the text: "[::1]:554" with port 80 ends up with 80.
// After a failure the object is all zero, not its former value.
int CSockAddrIPv6::SetAddr(const char* text, std::uint16_t port)
{
    std::memset(&m_addr, 0, sizeof(m_addr));
    if (SetIp(text) < 0)
        return -1;
    m_addr.sin6_family = AF_INET6;
    m_addr.sin6_port = htons(port);
    return 0;
}

// Sets the family as well, so an object given just a port is the any-address of AF_INET6, although
// IsValid stays false for it.
int CSockAddrIPv6::SetPort(std::uint16_t port)
{
    m_addr.sin6_family = AF_INET6;
    m_addr.sin6_port = htons(port);
    return 0;
}

std::uint16_t CSockAddrIPv6::GetPort() const
{
    return ntohs(m_addr.sin6_port);
}

// Gives the complete text or null, never a cut one. The text is formatted into a local buffer
// first, so the caller's buffer is untouched on failure.
char* CSockAddrIPv6::GetIpStr(char* buffer, int size) const
{
    if (buffer == nullptr || size < 17)
        return nullptr;
    char ip[INET6_ADDRSTRLEN];
    char text[INET6_ADDRSTRLEN + 32];
    int err = 0;
    if (inet_ntop(AF_INET6, &m_addr.sin6_addr, ip, sizeof(ip)) == nullptr)
    {
        err = errno;
    }
    else
    {
        char scope[16] = "";
        // The scope is written as a number after a percent sign: fe80::1 with scope 2 and port 554
        // gives "[fe80::1%2]:554". The longest scope, a percent sign and ten digits, fits in the
        // 16 bytes.
        if (m_addr.sin6_scope_id != 0)
            std::snprintf(scope, sizeof(scope), "%%%u", static_cast<unsigned>(m_addr.sin6_scope_id));
        int n;
        if (m_addr.sin6_port != 0)
            n = std::snprintf(text, sizeof(text), "[%s%s]:%u", ip, scope, GetPort());
        else
            n = std::snprintf(text, sizeof(text), "%s%s", ip, scope);
        // n excludes the terminator, so it must be strictly below size; the copy then takes n + 1
        // bytes.
        if (n >= 0 && n < size)
        {
            std::memcpy(buffer, text, static_cast<std::size_t>(n) + 1);
            return buffer;
        }
        err = ENOSPC;
    }
    char msg[128];
    NET_LOG_OBJ(2, "WSAAddressToString error:%s\n", errnoText(err, msg, sizeof(msg)));
    return nullptr;
}

} // namespace NetFramework
} // namespace Orvane

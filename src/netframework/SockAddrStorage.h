#ifndef ORVANE_NETFRAMEWORK_SOCKADDRSTORAGE_H
#define ORVANE_NETFRAMEWORK_SOCKADDRSTORAGE_H

#include <netinet/in.h>
#include <cstdint>

#include "netframework/SockAddr.h"

namespace Orvane {
namespace NetFramework {

// An address of either family chosen from text: IPv6 when the text holds ':',
// else IPv4 (dotted text or a name), falling back to IPv6 resolution.
class CSockAddrStorage : public CSockAddr
{
public:
    enum { HOST_TEXT_MAX = 47 };

    // Parsed forms (GetIpType).
    enum { IP_TYPE_NONE = 0, IP_TYPE_IPV4 = 1, IP_TYPE_IPV6 = 2 };
    // Families (GetFamily); these are the storage's own numbers, not AF_*.
    enum { FAMILY_NONE = 0, FAMILY_IPV4 = 1, FAMILY_IPV6 = 2 };

    CSockAddrStorage();
    CSockAddrStorage(const char* text, std::uint16_t port);
    CSockAddrStorage(const CSockAddrStorage&) = default;
    CSockAddrStorage& operator=(const CSockAddrStorage&) = default;
    ~CSockAddrStorage() override;

    // Null when no family is set.
    struct sockaddr* GetAddr(struct sockaddr* buffer) const override;
    int GetAddrLen() const override;
    // Family set, port not 0, host text not empty.
    bool IsValid() const override;

    // The text is kept (first 47 characters). 0 or -1.
    int SetAddr(const char* text);
    int SetAddr(const char* text, std::uint16_t port);
    // From a system socket address (AF_INET or AF_INET6); -1 for others.
    int SetAddr(const struct sockaddr* addr);
    int SetPort(std::uint16_t port);
    // The port when valid, else 0.
    std::uint16_t GetPort() const;

    // The stored host text (as given, not the resolved address); null for a
    // null buffer, a size not above the text's length, or no parsed form.
    char* GetIpStr(char* buffer, int size) const;
    int GetIpType() const { return m_ipType; }
    // FAMILY_IPV4 or FAMILY_IPV6 when valid, else 0.
    int GetFamily() const;

private:
    void writePort();

    int m_ipType;
    int m_family;
    char m_host[HOST_TEXT_MAX + 1];
    std::uint16_t m_port;
    struct sockaddr_in6 m_addr6;
    struct sockaddr_in m_addr4;
};

} // namespace NetFramework
} // namespace Orvane

#endif

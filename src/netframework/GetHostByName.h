#ifndef ORVANE_NETFRAMEWORK_GETHOSTBYNAME_H
#define ORVANE_NETFRAMEWORK_GETHOSTBYNAME_H

#include <sys/socket.h>

#include <string>

namespace Orvane {
namespace NetFramework {

// Synchronous name resolution shared by the whole process. It holds no
// shared state (only the calling thread's last error), so any thread may use
// it at any time.
class CGetHostByName
{
public:
    static CGetHostByName* instance();

    // family AF_INET or AF_INET6; out must hold 16 (IPv4) or 28 (IPv6)
    // bytes. IPv6 falls back to the IPv4-mapped form of an IPv4 address.
    // The time-out is accepted and not used: the call blocks as long as the
    // resolver takes.
    bool GetAddressInfo(const char* text, int family, struct sockaddr* out, int outSize,
                        int timeoutMs);

    // The numeric text of a host, in the order a connect to it tries: an
    // IPv4 literal or a text with ':' (IPv6) as it stands, brackets dropped;
    // a name as its first IPv4 address, else its first IPv6 address. False
    // when a name resolves to neither; numeric is then left as it was.
    bool GetNumericHost(const char* text, std::string& numeric);

    // The getaddrinfo code of the calling thread's last failed lookup (0 when
    // the last lookup found its address), for the failure's log line.
    static int LastError();

private:
    CGetHostByName() = default;
};

} // namespace NetFramework
} // namespace Orvane

#endif

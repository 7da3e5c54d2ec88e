/*
 * Turns host names into socket addresses or numeric text through getaddrinfo. Both public lookups
 * go through firstAddress, which picks the first result of one family and records the resolver's
 * code for the calling thread. GetAddressInfo fills a caller's sockaddr and can express an IPv4
 * address in IPv6 form, while GetNumericHost returns text and prefers IPv4.
 */
#include "netframework/GetHostByName.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <cerrno>
#include <cstring>

#include "netframework/NetError.h"
#include "netframework/NetLog.h"

namespace Orvane {
namespace NetFramework {

namespace {

// Written by firstAddress alone, so an address recognised by inet_pton leaves the code of the
// previous lookup in place.
thread_local int t_lastError = 0;

// First address of the family for a name; getaddrinfo is thread-safe, unlike
// the static-buffer resolver calls.
bool firstAddress(const char* text, int family, void* out, std::size_t outLen, int* gaiError)
{
    struct addrinfo hints;
    std::memset(&hints, 0, sizeof(hints));
    hints.ai_family = family;
    // Naming one socket type keeps getaddrinfo from listing the same address once for each type.
    hints.ai_socktype = SOCK_STREAM;
    struct addrinfo* result = nullptr;
    int rc = getaddrinfo(text, nullptr, &hints, &result);
    if (gaiError != nullptr)
        *gaiError = rc;
    t_lastError = rc;
    if (rc != 0)
        return false;
    bool found = false;
    for (struct addrinfo* p = result; p != nullptr; p = p->ai_next)
    {
        // The length test makes sure the copy below doesn't read past the end of the entry.
        if (p->ai_family == family && p->ai_addr != nullptr && p->ai_addrlen >= outLen)
        {
            std::memcpy(out, p->ai_addr, outLen);
            found = true;
            break;
        }
    }
    freeaddrinfo(result);
    // The resolver succeeded but had no usable entry, so LastError must not report 0. The caller's
    // gaiError keeps its 0 in this case.
    if (!found)
        t_lastError = EAI_NONAME;
    return found;
}

// Builds the IPv4-mapped form: ten zero bytes, two of 0xff, then the four address bytes in network
// order. An IPv4 address with the bytes 1, 2, 3, 4 puts them at positions 12 to 15. Family and
// port are left alone.
void storeMapped(struct sockaddr_in6* out, const struct in_addr& v4)
{
    std::memset(&out->sin6_addr, 0, sizeof(out->sin6_addr));
    out->sin6_addr.s6_addr[10] = 0xff;
    out->sin6_addr.s6_addr[11] = 0xff;
    std::memcpy(&out->sin6_addr.s6_addr[12], &v4.s_addr, 4);
}

} // namespace

CGetHostByName* CGetHostByName::instance()
{
    static CGetHostByName s_instance;
    return &s_instance;
}

bool CGetHostByName::GetAddressInfo(const char* text, int family, struct sockaddr* out,
                                    int outSize, int /*timeoutMs*/)
{
    if (text == nullptr || out == nullptr)
        return false;

    if (family == AF_INET)
    {
        if (outSize < static_cast<int>(sizeof(struct sockaddr_in)))
            return false;
        struct sockaddr_in* a = reinterpret_cast<struct sockaddr_in*>(out);
        struct in_addr ip;
        // A literal is answered without the resolver. In the IPv4 branch only family and address
        // are written, so a port already in out survives.
        if (inet_pton(AF_INET, text, &ip) == 1)
        {
            a->sin_family = AF_INET;
            a->sin_addr = ip;
            return true;
        }
        struct sockaddr_in found;
        if (!firstAddress(text, AF_INET, &found, sizeof(found), nullptr))
            return false;
        a->sin_family = AF_INET;
        a->sin_addr = found.sin_addr;
        return true;
    }

    if (family != AF_INET6 || outSize < static_cast<int>(sizeof(struct sockaddr_in6)))
        return false;

    struct sockaddr_in6* a6 = reinterpret_cast<struct sockaddr_in6*>(out);
    a6->sin6_family = AF_INET6;

    int rc = 0;
    // A found IPv6 result is copied over the whole structure, the port field included, so the port
    // has to be set after this call.
    if (firstAddress(text, AF_INET6, out, sizeof(struct sockaddr_in6), &rc) || rc == 0)
        return true;

    // errno carries the reason only for EAI_SYSTEM, and it is read before the lookups below can
    // change it.
    setSocketErrno(rc == EAI_SYSTEM ? errno : EINVAL);
    struct in_addr ip;
    if (inet_pton(AF_INET, text, &ip) == 1)
    {
        storeMapped(a6, ip);
        return true;
    }
    struct sockaddr_in found;
    if (firstAddress(text, AF_INET, &found, sizeof(found), nullptr))
    {
        storeMapped(a6, found.sin_addr);
        return true;
    }
    // rc still belongs to the IPv6 lookup; LastError now gives the code of the IPv4 one.
    NET_LOG_OBJF(2, "getaddrinfo error:%s\n", gai_strerror(rc));
    return false;
}

int CGetHostByName::LastError()
{
    return t_lastError;
}

bool CGetHostByName::GetNumericHost(const char* text, std::string& numeric)
{
    if (text == nullptr || *text == '\0')
        return false;
    std::string host = text;
    // Brackets go first, so that a bracketed IPv6 literal is recognised by its ':' below.
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    // A ':' makes an IPv6 literal (a zone suffix included), as for a connect.
    struct in_addr literal;
    if (host.find(':') != std::string::npos || inet_pton(AF_INET, host.c_str(), &literal) == 1)
    {
        numeric = host;
        return true;
    }
    // Sized for IPv6 text, which is also long enough for the IPv4 form.
    char out[INET6_ADDRSTRLEN];
    struct sockaddr_in v4;
    if (firstAddress(host.c_str(), AF_INET, &v4, sizeof(v4), nullptr))
    {
        if (inet_ntop(AF_INET, &v4.sin_addr, out, sizeof(out)) == nullptr)
            return false;
        numeric = out;
        return true;
    }
    struct sockaddr_in6 v6;
    int rc = 0;
    if (firstAddress(host.c_str(), AF_INET6, &v6, sizeof(v6), &rc))
    {
        if (inet_ntop(AF_INET6, &v6.sin6_addr, out, sizeof(out)) == nullptr)
            return false;
        numeric = out;
        return true;
    }
    // An rc of 0 means the lookup worked but held no IPv6 entry, so there is no resolver message
    // to print.
    NET_LOG_OBJF(2, "no address for %s: %s\n", host.c_str(),
                 rc != 0 ? gai_strerror(rc) : "no IPv4 or IPv6 address");
    return false;
}

} // namespace NetFramework
} // namespace Orvane

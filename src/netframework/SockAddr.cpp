#include "netframework/SockAddr.h"

#include "netframework/SockAddrStorage.h"

namespace Orvane {
namespace NetFramework {

CSockAddr::~CSockAddr() = default;

int CSockAddr::GetNativeFamily() const
{
    switch (m_type)
    {
    case SOCKADDR_TYPE_IPV4: return AF_INET;
    case SOCKADDR_TYPE_IPV6: return AF_INET6;
    case SOCKADDR_TYPE_STORAGE:
    {
        // The storage's family word is its own 1/2, never a native value.
        const CSockAddrStorage* s = static_cast<const CSockAddrStorage*>(this);
        switch (s->GetAddrLen())
        {
        case sizeof(struct sockaddr_in): return AF_INET;
        case sizeof(struct sockaddr_in6): return AF_INET6;
        default: return AF_UNSPEC;
        }
    }
    default: return AF_UNSPEC;
    }
}

} // namespace NetFramework
} // namespace Orvane
